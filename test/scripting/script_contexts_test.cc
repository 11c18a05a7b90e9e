// The script-contexts binding driven from script as lib/vm.js drives it:
// many contexts, compiled scripts and queues made and dropped (every native
// object goes once, with the context list kept short), contexts still alive
// at tear-down, and the interrupt watch.
#include <signal.h>
#include <uv.h>

#include "core/env_test.h"

namespace fesk {
namespace {

class ScriptContextsTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    SetGlobal("sc", LoadBinding("script_contexts"));
  }

  void CollectAll() {
    for (int i = 0; i < 3; ++i) FullGC();
  }
};

TEST_F(ScriptContextsTest, ContextsAndScriptsGoWhenDropped) {
  uint64_t objects_before = env()->live_binding_objects();
  size_t contexts_before = env()->async_hooks()->registered_context_count();
  RunChecked(
      "for (let i = 0; i < 1000; i++) {"
      "  const sandbox = { i };"
      "  sc.makeContext(sandbox, 'c' + i, undefined, true, true,"
      "                 i % 2 ? new sc.MicrotaskQueue() : undefined);"
      "  const script = new sc.CompiledScript('var twice = i * 2; twice', 'x.js', 0, 0,"
      "                                       undefined, false, undefined, false);"
      "  if (script.runInContext(sandbox, -1, true, false, false) !== i * 2) throw new Error(i);"
      "  sc.compileFunction('return 1', 'f.js', 0, 0, undefined, false, sandbox, undefined, [])"
      "    .function();"
      "}");
  EXPECT_GT(env()->live_binding_objects(), objects_before);
  CollectAll();
  EXPECT_EQ(env()->live_binding_objects(), objects_before);
  // One more context drops the entries of the collected ones.
  RunChecked("var kept = {}; sc.makeContext(kept, 'kept', undefined, true, true, undefined);");
  EXPECT_EQ(env()->async_hooks()->registered_context_count(), contexts_before + 1);
  EXPECT_EQ(Text("new sc.CompiledScript('typeof kept', 'y.js').runInContext(kept, -1, true,"
                 " false, false)"),
            "undefined");
}

TEST_F(ScriptContextsTest, LiveContextsAreReleasedAtTearDown) {
  RunChecked(
      "var sandboxes = [];"
      "for (let i = 0; i < 20; i++) {"
      "  const sandbox = {}; sandboxes.push(sandbox);"
      "  sc.makeContext(sandbox, 'c', undefined, true, true, new sc.MicrotaskQueue());"
      "  new sc.CompiledScript('Promise.resolve().then(() => 1)', 'z.js', 0, 0, undefined, false,"
      "                        undefined, false).runInContext(sandbox, -1, true, false, false);"
      "}");
  EXPECT_EQ(Text("sc.isContext(sandboxes[3]) + ',' + sc.isContext({})"), "true,false");
  DestroyEnvironment();
}

TEST_F(ScriptContextsTest, InterruptWatch) {
  EXPECT_TRUE(RunChecked("sc.startInterruptWatch()")->IsTrue());
  ASSERT_EQ(raise(SIGINT), 0);
  // The registry's thread marks the interrupt; wait for it to have.
  while (!RunChecked("sc.interruptWatchPending()")->IsTrue()) uv_sleep(1);
  EXPECT_TRUE(RunChecked("sc.stopInterruptWatch()")->IsTrue());
  EXPECT_TRUE(RunChecked("sc.startInterruptWatch()")->IsTrue());
  EXPECT_FALSE(RunChecked("sc.interruptWatchPending()")->IsTrue());
  EXPECT_FALSE(RunChecked("sc.stopInterruptWatch()")->IsTrue());
}

TEST_F(ScriptContextsTest, MeasureMemoryConstantsAreFixed) {
  EXPECT_EQ(Text("const m = sc.constants.measureMemory; m.mode.SUMMARY = 5; delete m.mode;"
                 "[m.mode.SUMMARY, m.mode.DETAILED, m.execution.DEFAULT, m.execution.EAGER].join()"),
            "0,1,0,1");
  EXPECT_EQ(Text("typeof sc.measureMemory(1, 0).then"), "function");
}

}  // namespace
}  // namespace fesk
