// Contexts whose global template has interceptors: scripts run there ask the
// interceptors for every name before the global's own properties, their
// declarations reach the definer, and top-level lexical bindings persist
// between runs. The interceptors here forward to a plain "backing" object,
// as a sandbox's context does.
#include "engine_test.h"

namespace {

using engine::Local;
using engine::Name;
using engine::Object;
using engine::PropertyCallbackInfo;
using engine::Value;

// The object passed as the last argument of the handler configuration in SetUp comes back as the
// callback's data. That is how the free functions Get, Set and Define reach the fixture's object,
// and it requires the data to be an object.
Local<Object> Backing(const engine::PropertyCallbackInfo<Value>& info) {
  return info.Data().As<Object>();
}

// A key the backing object lacks leaves the return value unset, so the engine goes on to the
// global's own property. Built-ins depend on this: setting undefined here instead would hide
// Object from every script in the sandbox.
void Get(Local<Name> key, const PropertyCallbackInfo<Value>& info) {
  Local<engine::Context> context = info.GetIsolate()->GetCurrentContext();
  Local<Value> value;
  if (Backing(info)->GetRealNamedProperty(context, key).ToLocal(&value)) {
    info.GetReturnValue().Set(value);
  }
}

// Setting the return value marks the assignment as handled. It is left unset when the store on the
// backing object fails.
void Set(Local<Name> key, Local<Value> value, const PropertyCallbackInfo<Value>& info) {
  Local<engine::Context> context = info.GetIsolate()->GetCurrentContext();
  if (Backing(info)->Set(context, key, value).IsJust()) info.GetReturnValue().Set(value);
}

// Builds a fresh data descriptor and applies it to the backing object. No return value is set, so
// the definition is not reported as handled, unlike a successful Set.
void Define(Local<Name> key, const engine::PropertyDescriptor& desc,
            const PropertyCallbackInfo<Value>& info) {
  Local<engine::Context> context = info.GetIsolate()->GetCurrentContext();
  Local<Value> value = desc.has_value() ? desc.value() : engine::Undefined(info.GetIsolate()).As<Value>();
  // A missing writable becomes true. Configurable and enumerable have no such default: they are
  // copied only when present, so an absent one stays absent for DefineProperty to settle.
  engine::PropertyDescriptor copy(value, !desc.has_writable() || desc.writable());
  if (desc.has_configurable()) copy.set_configurable(desc.configurable());
  if (desc.has_enumerable()) copy.set_enumerable(desc.enumerable());
  (void)Backing(info)->DefineProperty(context, key, copy);
}

class ScopeObjectTest : public EngineTest {
 protected:
  // The order matters: the base fixture supplies the isolate, backing_ must exist before the
  // configuration takes it as data, and the template must carry its handler before a context is
  // made from it.
  void SetUp() override {
    EngineTest::SetUp();
    backing_ = Object::New(isolate());
    Local<engine::ObjectTemplate> global = engine::ObjectTemplate::New(isolate());
    // The callbacks are positional. The null slots leave the other operations without an
    // interceptor, so a callback moved by one place would serve a different operation.
    global->SetHandler(engine::NamedPropertyHandlerConfiguration(
        Get, Set, nullptr, nullptr, nullptr, Define, nullptr, backing_));
    sandbox_ = engine::Context::New(isolate(), global);
    ASSERT_FALSE(sandbox_.IsEmpty());
  }

  // Runs `source` in the sandbox's context; empty when it threw.
  engine::MaybeLocal<Value> RunThere(const char* source, const char* name = "there.js") {
    // BindToCurrentContext below binds to whichever context is entered, so the sandbox must be
    // entered first. There is no TryCatch here: an exception stays visible to one the calling test
    // has opened.
    engine::Context::Scope scope(sandbox_);
    engine::ScriptOrigin origin(isolate(), Str(name));
    engine::ScriptCompiler::Source compiler_source(Str(source), origin);
    Local<engine::UnboundScript> unbound;
    if (!engine::ScriptCompiler::CompileUnboundScript(isolate(), &compiler_source)
             .ToLocal(&unbound)) {
      // A syntax error ends here and a runtime error at the Run below. Callers see the same empty
      // result for both.
      return engine::MaybeLocal<Value>();
    }
    return unbound->BindToCurrentContext()->Run(sandbox_);
  }

  std::string Text(const char* source) {
    Local<Value> value;
    if (!RunThere(source).ToLocal(&value)) return "<threw>";
    return Utf8(value);
  }

  // Reads the object directly from the test's context, without passing through the interceptors. A
  // missing key gives the text "undefined".
  std::string BackingText(const char* key) {
    return Utf8(backing_->Get(context(), Str(key)).ToLocalChecked());
  }

  Local<Object> backing_;
  Local<engine::Context> sandbox_;
};

TEST_F(ScopeObjectTest, DeclarationsAndAssignmentsLandOnTheBackingObject) {
  engine::TryCatch try_catch(isolate());
  EXPECT_EQ(Text("var declared = 1; function fn() { return 'f'; } sloppy = 3; "
                 "globalThis.viaGlobal = 4; 'ok'"),
            "ok");
  EXPECT_EQ(BackingText("declared"), "1");
  EXPECT_EQ(BackingText("sloppy"), "3");
  EXPECT_EQ(BackingText("viaGlobal"), "4");
  // Only the type is checked, as the declared function is stored as a function object and not as
  // text.
  EXPECT_TRUE(backing_->Get(context(), Str("fn")).ToLocalChecked()->IsFunction());
  // A strict assignment to an unknown name still fails as in a global.
  EXPECT_TRUE(RunThere("'use strict'; nowhere = 1").IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
}

TEST_F(ScopeObjectTest, BackingPropertiesWinOverTheGlobalsOwn) {
  EXPECT_EQ(Text("var v = 1; v"), "1");
  // A later change made outside is what the next run reads, though the
  // declaration may have left a property of its own behind.
  ASSERT_TRUE(backing_->Set(context(), Str("v"), Str("outside")).FromJust());
  EXPECT_EQ(Text("v"), "outside");
  ASSERT_TRUE(backing_->Set(context(), Str("Array"), Str("shadowed")).FromJust());
  EXPECT_EQ(Text("Array"), "shadowed");
  // Object was never put on the backing object, so Get declines and the built-in is found, while
  // Array just above is shadowed.
  EXPECT_EQ(Text("typeof globalThis.Object.keys"), "function");
  EXPECT_EQ(Text("typeof missing"), "undefined");
}

TEST_F(ScopeObjectTest, LexicalBindingsPersistAcrossRuns) {
  EXPECT_EQ(Text("let kept = 'k'; const fixed = 2; kept"), "k");
  // The script that declared the bindings has finished, so the collection shows that they outlive
  // it.
  FullGC();
  EXPECT_EQ(Text("kept + fixed"), "k2");
  EXPECT_EQ(Text("function inner() { return kept; } inner()"), "k");
}

TEST_F(ScopeObjectTest, CompletionValueThisIsTheGlobal) {
  Local<Value> value = RunThere("this").ToLocalChecked();
  EXPECT_TRUE(value->StrictEquals(sandbox_->Global()));
}

TEST_F(ScopeObjectTest, ErrorsKeepTheirLines) {
  engine::TryCatch try_catch(isolate());
  EXPECT_TRUE(RunThere("1;\nnull.boom", "lines.js").IsEmpty());
  ASSERT_TRUE(try_catch.HasCaught());
  Local<engine::Message> message = try_catch.Message();
  ASSERT_FALSE(message.IsEmpty());
  EXPECT_EQ(message->GetLineNumber(sandbox_).FromJust(), 2);
  EXPECT_EQ(Utf8(message->GetSourceLine(sandbox_).ToLocalChecked()), "null.boom");
}

TEST_F(ScopeObjectTest, FunctionsCompiledThereSeeTheBackingObject) {
  ASSERT_TRUE(backing_->Set(context(), Str("base"), engine::Number::New(isolate(), 40)).FromJust());
  engine::Context::Scope scope(sandbox_);
  // The two names resolve by different routes: extra comes from the extension object, and base is
  // found on neither the function nor the extension, so it reaches the global's interceptor. 40 +
  // 2 gives 42.
  engine::ScriptCompiler::Source source(Str("return base + extra;"));
  Local<Object> extension = Object::New(isolate());
  ASSERT_TRUE(
      extension->Set(sandbox_, Str("extra"), engine::Number::New(isolate(), 2)).FromJust());
  Local<engine::Function> fn =
      engine::ScriptCompiler::CompileFunction(sandbox_, &source, 0, nullptr, 1, &extension)
          .ToLocalChecked();
  Local<Value> result = fn->Call(sandbox_, engine::Undefined(isolate()), 0, nullptr).ToLocalChecked();
  EXPECT_EQ(Utf8(result), "42");
}

TEST_F(ScopeObjectTest, ContextsWithoutInterceptorsRunAsBefore) {
  // The same unbound script, run in a plain context, declares on its global.
  engine::ScriptOrigin origin(isolate(), Str("plain.js"));
  engine::ScriptCompiler::Source source(Str("var plainVar = 5; this === globalThis"), origin);
  Local<engine::UnboundScript> unbound =
      engine::ScriptCompiler::CompileUnboundScript(isolate(), &source).ToLocalChecked();
  // No sandbox scope is open here, so the script binds to the test's context. The later run passes
  // sandbox_ to Run without entering it first, and that argument alone decides where the
  // declaration lands.
  EXPECT_TRUE(unbound->BindToCurrentContext()->Run(context()).ToLocalChecked()->IsTrue());
  EXPECT_EQ(Utf8(context()->Global()->Get(context(), Str("plainVar")).ToLocalChecked()), "5");
  // Run in the sandbox's context, the same script declares on the backing.
  EXPECT_FALSE(unbound->BindToCurrentContext()->Run(sandbox_).IsEmpty());
  EXPECT_EQ(BackingText("plainVar"), "5");
}

}  // namespace
