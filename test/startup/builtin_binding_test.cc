// The built-in scripts binding and the snapshot binding, as the built-in
// scripts see them.
#include <gtest/gtest.h>

#include "builtin_test_util.h"
#include "core/death_test.h"
#include "core/env_test.h"
#include "startup/builtin_table.h"

namespace fesk {
namespace {

// The binding is installed as a global, so each test's scripts can reach it by the plain name
// `builtins`.
class BuiltinBindingTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    SetGlobal("builtins", LoadBinding("builtins"));
  }
};

TEST_F(BuiltinBindingTest, TheExportsAreFrozenAndReadTheStore) {
  AddLatin1Source("test/binding/listed", "return 1;");
  EXPECT_TRUE(RunChecked("Object.isFrozen(builtins)")->IsTrue());
  // In strict mode a write to a frozen object throws, so each attempt has its own try and the loop
  // reaches all three keys. The checks that follow show that the values survived.
  RunChecked(R"JS(
    'use strict';
    for (const key of ['config', 'scriptIds', 'compileScript']) {
      try { builtins[key] = 1; } catch {}
    }
  )JS");
  EXPECT_TRUE(RunChecked("typeof builtins.compileScript === 'function'")->IsTrue());
  EXPECT_TRUE(RunChecked("builtins.scriptIds.includes('test/binding/listed')")->IsTrue());
  // Arrays compare by identity in script, so both are joined into one text first. The copy matters
  // too: sort() works in place and would otherwise reorder the list being checked.
  EXPECT_TRUE(RunChecked("builtins.scriptIds.join('\\n') === [...builtins.scriptIds].sort().join('\\n')")
                  ->IsTrue());
  EXPECT_EQ(Number("builtins.scriptIds.length"), GetBuiltinStore().GetIds().size());
  // An unknown id and the empty id answer false instead of throwing or ending the process, which
  // makes this the call to use before compileScript.
  EXPECT_EQ(Text("['test/binding/listed', 'bootstrap/loader', 'test/binding/none', '']"
                  ".map((id) => builtins.hasScript(id)).join()"),
            "true,true,false,false");
  // This id is added after the binding was built, so hasScript has to ask the store at each call
  // and not a list taken at set-up.
  AddLatin1Source("test/binding/late", "return 2;");
  EXPECT_TRUE(RunChecked("builtins.hasScript('test/binding/late')")->IsTrue());
  size_t length;
  const char* config = BuiltinConfigText(&length);
  SetGlobal("expectedConfig", engine::String::NewFromUtf8(isolate(), config,
                                                          engine::NewStringType::kNormal,
                                                          static_cast<int>(length))
                                  .ToLocalChecked());
  EXPECT_TRUE(RunChecked("builtins.config === expectedConfig")->IsTrue());
  // The store belongs to the process, so a code cache may or may not be installed by now. The test
  // therefore compares with the store's own answer and expects no fixed value.
  EXPECT_EQ(RunChecked("builtins.codeCacheInstalled()")->IsTrue(),
            GetBuiltinStore().code_cache_installed());
  // Even an empty list counts as an installation.
  InstallBuiltinCodeCache({});
  EXPECT_TRUE(RunChecked("builtins.codeCacheInstalled()")->IsTrue());
}

TEST_F(BuiltinBindingTest, CompilingRecordsHowTheCacheServed) {
  AddLatin1Source("test/binding/twice",
                  "return [typeof exports, typeof require, typeof module, typeof process,\n"
                  "        typeof internalBinding, typeof intrinsics].join();");
  AddLatin1Source("test/binding/broken", "return (;");
  // The first compile finds no record and leaves one behind, and the second is served from it. The
  // six arguments follow the order of the script's parameters, so the typeof list shows that each
  // name is bound to its own position.
  EXPECT_EQ(Text(R"JS(
    const fn = builtins.compileScript('test/binding/twice');
    builtins.compileScript('test/binding/twice');
    fn({}, () => {}, {}, {}, () => {}, {});
  )JS"),
            "object,function,object,object,function,object");
  // The results go on globalThis because the checks below run as separate scripts.
  RunChecked(R"JS(
    globalThis.thrown = '';
    try { builtins.compileScript('test/binding/broken'); } catch (e) { thrown = e.name; }
    globalThis.usage = builtins.cacheUsage();
  )JS");
  EXPECT_EQ(Text("thrown"), "SyntaxError");
  // The same id is in both sets, once for the miss and once for the hit. The exact text also shows
  // that the broken script was recorded in neither.
  EXPECT_EQ(Text("[...usage.cacheMissed].join()"), "test/binding/twice");
  EXPECT_EQ(Text("[...usage.cacheUsed].join()"), "test/binding/twice");
  EXPECT_TRUE(RunChecked("Array.isArray(usage.fromSnapshot) && usage.fromSnapshot.length === 0")
                  ->IsTrue());
}

TEST_F(BuiltinBindingTest, OnlyTheProcessOwnerMayLoadTraceEvents) {
  BuiltinSourceStore& store = GetBuiltinStore();
  // These are copies, taken before the second environment exists, so that the end of the test can
  // tell whether building its binding changed the store's sets.
  std::set<std::string> loadable = store.GetLoadableIds();
  std::set<std::string> internal = store.GetInternalIds();
  RunChecked("globalThis.owner = builtins.scriptCategories");
  EXPECT_TRUE(RunChecked("owner.internal instanceof Set && owner.loadable instanceof Set")
                  ->IsTrue());
  EXPECT_TRUE(RunChecked("owner.internal.has('wasi')")->IsTrue());
  EXPECT_EQ(Number("owner.loadable.size"), loadable.size());
  EXPECT_EQ(Number("owner.internal.size"), internal.size());

  // An environment that does not own the process, in a context of its own.
  engine::Local<engine::Context> other_context = engine::Context::New(isolate());
  auto* other = new Environment(env()->isolate_data(), other_context, {"fesk"}, {}, 0);
  {
    engine::Context::Scope scope(other_context);
    other->StartLoopHandles();
    fesk::BindingModule* module = ProcessBindingRegistry().FindInternal("builtins");
    engine::Local<engine::Object> exports = engine::Object::New(isolate());
    // The initialiser is called directly with the other context, so the exports are made for the
    // environment that belongs to that context and not for the fixture's.
    module->contextRegisterFunction(exports, engine::Undefined(isolate()), other_context, nullptr);
    engine::Local<engine::Value> categories =
        exports->Get(other_context, Str("scriptCategories")).ToLocalChecked();
    // The sets are put on the other context's global as `c`, where the script compiled below can
    // read them.
    other_context->Global()->Set(other_context, Str("c"), categories).Check();
    engine::Local<engine::Script> script =
        engine::Script::Compile(other_context,
                                Str("c.internal.has('trace_events') && !c.loadable.has('trace_events')"))
            .ToLocalChecked();
    // For this environment trace_events has moved from the loadable set to the internal one.
    EXPECT_TRUE(script->Run(other_context).ToLocalChecked()->IsTrue());
  }
  // The test made this environment with new, so it also takes it down: it is marked as stopping,
  // its cleanup and exit callbacks run while it is still whole, and the delete comes last.
  other->set_stopping(true);
  other->RunCleanup();
  other->RunAtExitCallbacks();
  delete other;
  // The store's own sets are as they were.
  EXPECT_EQ(store.GetLoadableIds(), loadable);
  EXPECT_EQ(store.GetInternalIds(), internal);
}

TEST_F(BuiltinBindingTest, TheSnapshotBindingCompilesFunctions) {
  SetGlobal("snapshot", LoadBinding("snapshot"));
  // The name given at compile time and the __filename passed at the call are separate: 'main.js'
  // does not show up in the result, which holds only what the caller passed.
  EXPECT_EQ(Text(R"JS(
    const fn = snapshot.compileSnapshotFunction('main.js',
        'return [typeof require, __filename, __dirname].join();');
    fn(() => {}, '/a/main.js', '/a');
  )JS"),
            "function,/a/main.js,/a");
  EXPECT_TRUE(RunChecked("Array.isArray(snapshot.cleanups) && snapshot.cleanups.length === 0")
                  ->IsTrue());
  // A syntax error reaches the calling script as an ordinary exception it can catch.
  EXPECT_EQ(Text(R"JS(
    let name = '';
    try { snapshot.compileSnapshotFunction('bad.js', 'return (;'); } catch (e) { name = e.name; }
    name;
  )JS"),
            "SyntaxError");
}

class BuiltinBindingDeathTest : public BuiltinBindingTest {
 protected:
  // In the "threadsafe" style the child process runs the test program again from the start, so
  // this set-up runs there too and the child gets an environment of its own.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BuiltinBindingTest::SetUp();
  }
};

TEST_F(BuiltinBindingDeathTest, CallersMustPassKnownIds) {
  // Unlike hasScript, compileScript does not report an unknown id to its caller: the process
  // aborts, so no catch block in script can handle it.
  EXPECT_EXIT((void)Run("builtins.compileScript('test/binding/none')"), ExitedWithAbortStatus(),
              "No such built-in script: test/binding/none");
}

TEST_F(BuiltinBindingTest, ArgumentsThatAreNotStringsThrow) {
  SetGlobal("snapshot", LoadBinding("snapshot"));
  // The cases cover a missing argument, a number where an id is expected, and a number as the
  // first of two arguments.
  for (const char* call : {"builtins.compileScript()", "builtins.hasScript(1)",
                           "snapshot.compileSnapshotFunction(1, 'return 1')"}) {
    // The value of the whole try statement is the result: e.code when the call throws, or 'no
    // error' when it does not, so a failure shows a readable text.
    EXPECT_EQ(Text((std::string("try { ") + call + "; 'no error' } catch (e) { e.code }").c_str()),
              "ERR_INVALID_ARG_TYPE")
        << call;
  }
}

}  // namespace
}  // namespace fesk
