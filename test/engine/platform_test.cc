// The task-platform bridge: the engine's helper tasks run on the bridge's
// pool, results come back as foreground tasks that run on the loop thread,
// and an isolate disposed with results in flight neither hangs nor runs them
// late. The bridge (test_bridge.h) needs a process of its own per test.
#include <chrono>
#include <string>
#include <thread>

#include "engine/engine_test.h"
#include "engine/test_bridge.h"

using namespace engine;

namespace {

// (module (func (export "spin") (loop (br 0))))
const char kCompile[] =
    "WebAssembly.compile(new Uint8Array([0,97,115,109,1,0,0,0,1,4,1,96,0,0,3,2,1,0,7,8,1,"
    "4,115,112,105,110,0,0,10,9,1,7,0,3,64,12,0,11,11]))";

using PlatformTest = BridgedEngineTest;

TEST_F(PlatformTest, HelperTasksRunOnThePoolAndResultsOnTheLoopThread) {
  TestBridge* bridge = Bridge();
  int workers_before = bridge->worker_tasks_run;
  std::string source = std::string(kCompile) +
                       ".then((m) => { globalThis.compiled = m instanceof WebAssembly.Module; })";
  ASSERT_FALSE(Run(source.c_str()).IsEmpty());
  bridge->RunForeground(1, std::chrono::seconds(20));
  EXPECT_GT(bridge->worker_tasks_run, workers_before);
  EXPECT_EQ(bridge->foreground_run, 1);
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(Utf8(Run("compiled").ToLocalChecked()), "true");

  // The bridge is the process's for good.
  TestBridge other(0);
  EXPECT_FALSE(Engine::SetPlatform(&other));
  EXPECT_TRUE(Engine::SetPlatform(bridge));
}

TEST_F(PlatformTest, DisposingWithResultsInFlightNeitherHangsNorRunsThemLate) {
  TestBridge* bridge = Bridge();
  std::thread([bridge] {
    Isolate* iso = Isolate::New(Isolate::CreateParams());
    {
      Isolate::Scope isolate_scope(iso);
      HandleScope scope(iso);
      Local<Context> context = Context::New(iso);
      context->Enter();
      for (int i = 0; i < 4; ++i) {
        Local<String> source = String::NewFromUtf8(iso, kCompile).ToLocalChecked();
        ASSERT_FALSE(Script::Compile(context, source)
                         .ToLocalChecked()->Run(context).IsEmpty());
      }
      // Some results are delivered (and wait unrun), others may still be in
      // flight.
      EXPECT_TRUE(bridge->WaitForeground(2, std::chrono::seconds(20)));
      Local<String> source = String::NewFromUtf8(iso, kCompile).ToLocalChecked();
      ASSERT_FALSE(Script::Compile(context, source).ToLocalChecked()->Run(context).IsEmpty());
      context->Exit();
    }
    iso->Dispose();
  }).join();
  // Whatever was posted for the disposed isolate does nothing now.
  for (auto& task : bridge->TakeForeground()) task->Run();
}

}  // namespace
