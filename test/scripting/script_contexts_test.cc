// The script-contexts binding driven from script as lib/vm.js drives it:
// many contexts, compiled scripts and queues made and dropped (every native
// object goes once, with the context list kept short), contexts still alive
// at tear-down, the interrupt watch, and the trace events of compiles and
// runs.
#include <signal.h>
#include <uv.h>

#include <string>
#include <vector>

#include "core/env_test.h"
#include "core/trace_events.h"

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
  uint64_t objects_before = env()->resources().live_binding_objects();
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
  EXPECT_GT(env()->resources().live_binding_objects(), objects_before);
  CollectAll();
  EXPECT_EQ(env()->resources().live_binding_objects(), objects_before);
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

// Records the events of the compiled scripts' category (on from the start:
// a trace site looks its category up once, so the controller goes in before
// any compile).
class ScriptTraceController : public NullTracingController {
 public:
  const uint8_t* GetCategoryGroupEnabled(const char* category) override {
    return std::string(category) == "fesk.vm.script" ? &on_ : &off_;
  }
  uint64_t AddTraceEvent(char phase, const uint8_t*, const char* name, const char*, uint64_t,
                         uint64_t, int32_t num_args, const char**, const uint8_t*,
                         const uint64_t*, std::unique_ptr<TraceStructuredValue>* structured,
                         uint32_t) override {
    std::string event = std::string(1, phase) + " " + name;
    if (num_args == 1 && structured[0] != nullptr) structured[0]->AppendJson(&event);
    events.push_back(event);
    return events.size();
  }
  void UpdateTraceEventDuration(const uint8_t*, const char*, uint64_t handle) override {
    events.push_back("duration of " + std::to_string(handle));
  }

  std::vector<std::string> events;

 private:
  const uint8_t on_ = 1;
  const uint8_t off_ = 0;
};

TEST_F(ScriptContextsTest, CompilesAndRunsAreTraced) {
  // Static: the trace site keeps the address of its enabled byte.
  static ScriptTraceController controller;
  ReplaceTraceController(&controller);
  RunChecked(
      "var sandbox = {}; sc.makeContext(sandbox, 'c', undefined, true, true, undefined);"
      "var script = new sc.CompiledScript('1', 'traced.js', 0, 0, undefined, false, undefined,"
      "                                   false);"
      "script.runInThisContext(-1, true, false, false);"
      "script.runInContext(sandbox, -1, true, false, false);"
      "try { new sc.CompiledScript('(', 'broken.js'); } catch {}");
  ReplaceTraceController(nullptr);
  const std::vector<std::string> expected = {
      "B CompiledScript::New{\"filename\":\"traced.js\"}",
      "E CompiledScript::New",
      "X CompiledScript::RunInThisContext",
      "duration of 3",
      "X CompiledScript::RunInContext",
      "duration of 5",
      "B CompiledScript::New{\"filename\":\"broken.js\"}",
      "E CompiledScript::New",
  };
  EXPECT_EQ(controller.events, expected);
}

}  // namespace
}  // namespace fesk
