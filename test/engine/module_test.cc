// Module records: compile, link through a resolve callback, evaluate (with
// top-level await), namespaces, the tracked status, and the import() and
// import.meta hooks. Collections are forced between linking and evaluation,
// because the engine asks the resolve hook again while evaluating and the
// layer must still have every answer.
#include <map>
#include <string>
#include <vector>

#include "engine/module.h"
#include "engine_test.h"

namespace {

using engine::Local;
using engine::Module;

// Takes modules from source text through compiling, linking and evaluating, against a name table
// held in memory. Add compiles a source and files it under its name; Resolve answers the engine's
// link questions from that table and logs each name asked; the tests then compare statuses,
// namespaces and the log. Resolve is passed as a plain function with no data argument, so it
// reaches the running fixture through the static current_, which SetUp sets. A module must be in
// the table before a link asks for it, or that link fails.
class ModuleTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    current_ = this;
  }
  void TearDown() override {
    // The stored handles belong to the isolate, so they are dropped before the base class tears
    // down. Left alone, they would live on until the fixture object itself is destroyed.
    modules_.clear();
    current_ = nullptr;
    EngineTest::TearDown();
  }

  // Compiles `text` as module `name` and makes it resolvable by that name.
  Local<Module> Add(const std::string& name, const char* text) {
    // The last argument marks the source as a module; the classic script in the import() test
    // passes false there. Both offsets are 0, so reported positions match those in the text.
    engine::ScriptOrigin origin(isolate(), Str(name.c_str()), 0, 0, false, -1, Local<engine::Value>(),
                                false, false, true);
    engine::ScriptCompiler::Source source(Str(text), origin);
    Local<Module> module;
    // On a syntax error the name is not registered and the exception stays with the caller's
    // TryCatch. Callers that expect success check the handle with IsEmpty or use it at once.
    if (!Module::Compile(isolate(), &source).ToLocal(&module)) return Local<Module>();
    // Adding a name a second time replaces the earlier module for later questions.
    modules_[name] = engine::Global<Module>(isolate(), module);
    return module;
  }

  // The name is logged before the lookup, so failed questions count too. A miss throws and returns
  // an empty handle, which makes InstantiateModule give Nothing. The referrer is ignored: names
  // form one flat space.
  static engine::MaybeLocal<Module> Resolve(Local<engine::Context>, Local<engine::String> specifier,
                                            Local<Module>) {
    std::string name = current_->Utf8(specifier);
    current_->asked_.push_back(name);
    auto it = current_->modules_.find(name);
    if (it == current_->modules_.end()) {
      current_->isolate()->ThrowError(("no module " + name).c_str());
      return engine::MaybeLocal<Module>();
    }
    // Repeated questions about one name get the same record, which is what closes the cycle
    // between two modules that import each other.
    return it->second.Get(current_->isolate());
  }

  // Returns the property as text, so numbers are compared as strings such as "2". The property
  // must be readable: ToLocalChecked aborts on a getter or binding that throws.
  std::string Get(Local<engine::Value> object, const char* key) {
    return Utf8(object.As<engine::Object>()->Get(context(), Str(key)).ToLocalChecked());
  }

  static ModuleTest* current_;
  // Strong handles, so the modules outlive the forced collections and can be looked up again to
  // read a dependency's status.
  std::map<std::string, engine::Global<Module>> modules_;
  // Names in the order Resolve was asked. It grows over all links of a test unless the test clears
  // it.
  std::vector<std::string> asked_;
};

ModuleTest* ModuleTest::current_ = nullptr;

TEST_F(ModuleTest, LinksEvaluatesAndKeepsResolvedRequestsAcrossCollections) {
  Add("b", "export let x = 1; export function bump() { x++; }");
  Add("c", "globalThis.order = (globalThis.order || '') + 'c';");
  // 'b' is requested twice here, by the import and by the re-export. Evaluation goes b, c, a: x
  // starts at 1, 'c' sets order to "c", then the body of 'a' bumps x to 2, copies it into seen and
  // makes order "ca".
  Local<Module> a = Add("a",
                        "import { x, bump } from 'b';\n"
                        "export * from 'b';\n"
                        "import 'c';\n"
                        "bump();\n"
                        "export const seen = x;\n"
                        "globalThis.order += 'a';");
  ASSERT_FALSE(a.IsEmpty());
  // The engine lists a specifier once, however often it is imported.
  ASSERT_EQ(a->GetModuleRequestsLength(), 2);
  EXPECT_EQ(Utf8(a->GetModuleRequest(0)), "b");
  EXPECT_EQ(Utf8(a->GetModuleRequest(1)), "c");
  EXPECT_EQ(a->GetStatus(), Module::kUninstantiated);

  ASSERT_TRUE(a->InstantiateModule(context(), Resolve).FromJust());
  // One question per distinct specifier, however often the engine asks.
  EXPECT_EQ(asked_, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(a->GetStatus(), Module::kInstantiated);
  // Linking the root links what it imports; 'b' never gets an InstantiateModule call of its own.
  EXPECT_EQ(modules_["b"].Get(isolate())->GetStatus(), Module::kInstantiated);

  MinorGC();
  FullGC();
  Local<engine::Value> result;
  ASSERT_TRUE(a->Evaluate(context()).ToLocal(&result));
  ASSERT_TRUE(result->IsPromise());
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(result.As<engine::Promise>()->State(), engine::Promise::kFulfilled);
  EXPECT_EQ(a->GetStatus(), Module::kEvaluated);
  // The dependencies ran with their root, and say so.
  EXPECT_EQ(modules_["b"].Get(isolate())->GetStatus(), Module::kEvaluated);
  EXPECT_EQ(modules_["c"].Get(isolate())->GetStatus(), Module::kEvaluated);
  // Still two: evaluation, even after both collections, did not come back to Resolve.
  EXPECT_EQ(asked_.size(), 2u);

  Local<engine::Value> ns = a->GetModuleNamespace();
  EXPECT_TRUE(ns->IsModuleNamespaceObject());
  EXPECT_EQ(Get(ns, "seen"), "2");
  // 'a' passes on b's x through the re-export. It is a live binding, so it shows 2 after the bump,
  // not the initial 1.
  EXPECT_EQ(Get(ns, "x"), "2");
  EXPECT_EQ(Utf8(Run("order").ToLocalChecked()), "ca");
  EXPECT_NE(a->GetIdentityHash(), modules_["b"].Get(isolate())->GetIdentityHash());
}

// 'b' runs first, while the export a is still uninitialized. It therefore reads a only inside
// later, which nobody calls; a read at its top level would throw a ReferenceError.
TEST_F(ModuleTest, ACycleIsInstantiatedAndEvaluatedAsOneGraph) {
  Local<Module> a = Add("a", "import { b } from 'b'; export const a = 'a'; globalThis.got = b;");
  Add("b", "import { a } from 'a'; export const b = 'b'; export const later = () => a;");
  ASSERT_TRUE(a->InstantiateModule(context(), Resolve).FromJust());
  EXPECT_EQ(modules_["b"].Get(isolate())->GetStatus(), Module::kInstantiated);
  ASSERT_FALSE(a->Evaluate(context()).IsEmpty());
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(Utf8(Run("got").ToLocalChecked()), "b");
  EXPECT_EQ(a->GetStatus(), Module::kEvaluated);
  EXPECT_EQ(modules_["b"].Get(isolate())->GetStatus(), Module::kEvaluated);
}

TEST_F(ModuleTest, FailedLinkLeavesTheModuleUninstantiatedAndCanBeRetried) {
  Local<Module> a = Add("a", "import { y } from 'later'; export const z = y * 2;");
  {
    // Each attempt has its own TryCatch, so HasCaught speaks of that attempt alone.
    engine::TryCatch try_catch(isolate());
    EXPECT_TRUE(a->InstantiateModule(context(), Resolve).IsNothing());
    ASSERT_TRUE(try_catch.HasCaught());
    // The exact text shows that the resolver's own exception comes out of the link unchanged.
    EXPECT_EQ(Utf8(try_catch.Exception()), "Error: no module later");
  }
  EXPECT_EQ(a->GetStatus(), Module::kUninstantiated);

  // A module without the imported name fails to link with the engine's error.
  Add("later", "export const notY = 1;");
  {
    engine::TryCatch try_catch(isolate());
    EXPECT_TRUE(a->InstantiateModule(context(), Resolve).IsNothing());
    EXPECT_TRUE(try_catch.HasCaught());
  }
  modules_.erase("later");
  asked_.clear();

  // The link that succeeds uses a new root and a new dependency: z is 21 * 2 = 42.
  Local<Module> b = Add("b", "import { y } from 'later2'; export const z = y * 2;");
  Add("later2", "export const y = 21;");
  ASSERT_TRUE(b->InstantiateModule(context(), Resolve).FromJust());
  ASSERT_FALSE(b->Evaluate(context()).IsEmpty());
  EXPECT_EQ(Get(b->GetModuleNamespace(), "z"), "42");
}

TEST_F(ModuleTest, ThrowingAndRejectingModulesReportErrored) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"throw new TypeError('at once');", "TypeError: at once"},
      {"await null; throw new RangeError('after await');", "RangeError: after await"},
  };
  // Numbers the modules m0 and m1, so the second case does not replace the first in the table.
  int n = 0;
  for (const Case& c : cases) {
    Local<Module> m = Add("m" + std::to_string(n++), c.text);
    ASSERT_TRUE(m->InstantiateModule(context(), Resolve).FromJust());
    engine::TryCatch try_catch(isolate());
    engine::MaybeLocal<engine::Value> result = m->Evaluate(context());
    // The second case fails only when its await resumes, so the queue must run before the promise
    // state and the status are read.
    isolate()->PerformMicrotaskCheckpoint();
    // Either form of failure passes: a rejected promise, or an empty result with the exception in
    // try_catch. Status and exception must agree with both.
    if (!result.IsEmpty()) {
      Local<engine::Promise> p = result.ToLocalChecked().As<engine::Promise>();
      EXPECT_EQ(p->State(), engine::Promise::kRejected) << c.text;
    } else {
      EXPECT_TRUE(try_catch.HasCaught()) << c.text;
    }
    EXPECT_EQ(m->GetStatus(), Module::kErrored) << c.text;
    EXPECT_EQ(Utf8(m->GetException()), c.error) << c.text;
  }
}

TEST_F(ModuleTest, TopLevelAwaitSettlesTheEvaluationPromiseLater) {
  // 'main' waits for the await in 'dep', so it copies v after the second assignment and got is
  // "late". Had it run without waiting, it would have seen "early".
  Add("dep", "export let v = 'early'; await Promise.resolve(); v = 'late';");
  Local<Module> m = Add("main", "import { v } from 'dep'; export const got = v;");
  ASSERT_TRUE(m->InstantiateModule(context(), Resolve).FromJust());
  Local<engine::Value> result;
  // With explicit checkpoints, the promise is seen pending first.
  isolate()->SetMicrotasksPolicy(engine::MicrotasksPolicy::kExplicit);
  // The policy has to be explicit by now; under kAuto the queue could run as Evaluate returns, and
  // the pending state would be missed.
  ASSERT_TRUE(m->Evaluate(context()).ToLocal(&result));
  EXPECT_EQ(result.As<engine::Promise>()->State(), engine::Promise::kPending);
  // kEvaluated does not mean finished: the promise is still pending. Code that needs completion
  // has to look at the promise.
  EXPECT_EQ(m->GetStatus(), Module::kEvaluated);
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(result.As<engine::Promise>()->State(), engine::Promise::kFulfilled);
  EXPECT_EQ(Get(m->GetModuleNamespace(), "got"), "late");
}

TEST_F(ModuleTest, SyntaxErrorsNameTheFileAndLine) {
  engine::TryCatch try_catch(isolate());
  EXPECT_TRUE(Add("bad.mjs", "export const a = 1;\nexport const = 2;\n").IsEmpty());
  ASSERT_TRUE(try_catch.HasCaught());
  EXPECT_EQ(Utf8(try_catch.Message()->GetScriptResourceName()), "bad.mjs");
  EXPECT_EQ(try_catch.Message()->GetLineNumber(context()).FromJust(), 2);
}

// Builds the url from the script id, which the test can read from the module as well, so both
// sides compute the same text without sharing state.
void FillMeta(Local<engine::Context> context, Local<Module> module, Local<engine::Object> meta) {
  engine::Isolate* isolate = engine::Isolate::GetCurrent();
  std::string url = "file:///m/" + std::to_string(module->ScriptId());
  (void)meta->Set(context, engine::String::NewFromUtf8(isolate, "url").ToLocalChecked(),
                  engine::String::NewFromUtf8(isolate, url.c_str()).ToLocalChecked());
}

TEST_F(ModuleTest, ImportMetaIsFilledOnceByTheCallback) {
  engine::SetHostInitializeImportMetaObjectCallback(isolate(), FillMeta);
  // same is true only if both mentions of import.meta give the identical object.
  Local<Module> m = Add("meta", "export const url = import.meta.url; export const same = import.meta === import.meta;");
  ASSERT_TRUE(m->InstantiateModule(context(), Resolve).FromJust());
  ASSERT_FALSE(m->Evaluate(context()).IsEmpty());
  Local<engine::Value> ns = m->GetModuleNamespace();
  EXPECT_EQ(Get(ns, "url"), "file:///m/" + std::to_string(m->ScriptId()));
  EXPECT_EQ(Get(ns, "same"), "true");
}

// What one import() call passed to the callback, copied to text so that no handle has to outlive
// the call.
struct ImportSeen {
  std::string options;
  std::string resource;
  std::string specifier;
};
std::vector<ImportSeen> g_imports;

// Records the request, then answers without loading a module: "missing" throws and returns an
// empty handle, which import() turns into a rejection; other specifiers resolve to a plain object
// whose name is the specifier.
engine::MaybeLocal<engine::Promise> DynamicImport(Local<engine::Context> context,
                                                  Local<engine::Data> options,
                                                  Local<engine::Value> resource,
                                                  Local<engine::String> specifier) {
  engine::Isolate* isolate = engine::Isolate::GetCurrent();
  auto text = [&](Local<engine::Value> v) {
    engine::String::Utf8Value utf8(isolate, v);
    return std::string(*utf8, utf8.length());
  };
  ImportSeen seen;
  // The options are Data, which need not be a script value, so they are tested before the cast.
  // IsEmpty comes first because an empty handle has nothing to ask IsValue of.
  seen.options = options.IsEmpty() || !options->IsValue() ? "none" : text(options.As<engine::Value>());
  seen.resource = text(resource);
  seen.specifier = text(specifier);
  g_imports.push_back(seen);
  if (seen.specifier == "missing") {
    isolate->ThrowError("cannot find missing");
    return engine::MaybeLocal<engine::Promise>();
  }
  Local<engine::Promise::Resolver> resolver =
      engine::Promise::Resolver::New(context).ToLocalChecked();
  Local<engine::Object> ns = engine::Object::New(isolate);
  (void)ns->Set(context, engine::String::NewFromUtf8(isolate, "name").ToLocalChecked(), specifier);
  (void)resolver->Resolve(context, ns);
  return resolver->GetPromise();
}

TEST_F(ModuleTest, DynamicImportAsksTheCallbackWithTheReferrersOptions) {
  g_imports.clear();
  engine::SetHostImportModuleDynamicallyCallback(isolate(), DynamicImport);

  // The last argument holds the options that an import() in this script hands to the callback.
  engine::ScriptOrigin origin(isolate(), Str("classic.js"), 0, 0, false, -1,
                              Local<engine::Value>(), false, false, false, Str("script-opts"));
  engine::ScriptCompiler::Source source(
      Str("import('from-script').then((ns) => { globalThis.r1 = ns.name; });\n"
          "import('missing').catch((e) => { globalThis.r2 = e.message; });"),
      origin);
  Local<engine::Script> script =
      engine::ScriptCompiler::Compile(context(), &source).ToLocalChecked();
  ASSERT_FALSE(script->Run(context()).IsEmpty());

  engine::ScriptOrigin module_origin(isolate(), Str("mod.mjs"), 0, 0, false, -1,
                                     Local<engine::Value>(), false, false, true, Str("module-opts"));
  engine::ScriptCompiler::Source module_source(
      Str("globalThis.r3 = (await import('from-module')).name;"), module_origin);
  Local<Module> m = Module::Compile(isolate(), &module_source).ToLocalChecked();
  ASSERT_TRUE(m->InstantiateModule(context(), Resolve).FromJust());
  ASSERT_FALSE(m->Evaluate(context()).IsEmpty());
  // After this drain the script's two reactions and the module's await have finished, so r1, r2
  // and r3 can be read.
  isolate()->PerformMicrotaskCheckpoint();

  EXPECT_EQ(Utf8(Run("r1").ToLocalChecked()), "from-script");
  EXPECT_EQ(Utf8(Run("r2").ToLocalChecked()), "cannot find missing");
  EXPECT_EQ(Utf8(Run("r3").ToLocalChecked()), "from-module");
  // The script's imports come first, 'from-script' at 0 and 'missing' at 1; the module's import is
  // at 2.
  ASSERT_EQ(g_imports.size(), 3u);
  EXPECT_EQ(g_imports[0].options, "script-opts");
  EXPECT_EQ(g_imports[0].resource, "classic.js");
  EXPECT_EQ(g_imports[2].options, "module-opts");
  EXPECT_EQ(g_imports[2].resource, "mod.mjs");
  EXPECT_EQ(m->GetStatus(), Module::kEvaluated);
}

}  // namespace
