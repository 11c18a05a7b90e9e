// The task platform as the engine's bridge: the engine's helper tasks
// (here, compiling WebAssembly) run on the platform's worker pool, and their
// result comes back as a foreground task that the loop thread runs.
//
// The bridge must be in place before the process's first isolate, so this
// test needs a process of its own (ctest runs each test alone); run after
// other tests in one binary it skips. The platform is never freed: the
// engine needs its pool until Engine::Shutdown, which the test main calls at
// exit.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "platform_test_util.h"

namespace fesk {
namespace {

class CountingPlatform : public TaskPlatform {
 public:
  CountingPlatform() : TaskPlatform(4) {}

  void PostWorkerTask(std::unique_ptr<engine::Task> task) override {
    ++worker_tasks_posted;
    std::shared_ptr<engine::Task> inner(std::move(task));
    TaskPlatform::PostWorkerTask(MakeTask([this, inner] {
      {
        std::lock_guard<std::mutex> lock(mutex);
        worker_threads.insert(std::this_thread::get_id());
      }
      inner->Run();
    }));
  }
  bool PostForegroundTask(engine::Isolate* isolate, std::unique_ptr<engine::Task> task) override {
    ++foreground_tasks_posted;
    return TaskPlatform::PostForegroundTask(isolate, std::move(task));
  }

  std::atomic<int> worker_tasks_posted{0};
  std::atomic<int> foreground_tasks_posted{0};
  std::mutex mutex;
  std::set<std::thread::id> worker_threads;
};

CountingPlatform* ProcessPlatform() {
  static CountingPlatform* platform = new CountingPlatform();
  return platform;
}

class EnginePlatformTest : public PlatformTest {
 protected:
  TaskPlatform* MakePlatform() override { return ProcessPlatform(); }

  void SetUp() override {
    if (!engine::Engine::SetPlatform(ProcessPlatform())) {
      GTEST_SKIP() << "an isolate was created before: run this test in a process of its own";
    }
    PlatformTest::SetUp();
  }
  void TearDown() override {
    if (!IsSkipped()) PlatformTest::TearDown();
  }
};

// (module (func (export "spin") (loop (br 0))))
const char kCompile[] =
    "WebAssembly.compile(new Uint8Array([0,97,115,109,1,0,0,0,1,4,1,96,0,0,3,2,1,0,7,8,1,"
    "4,115,112,105,110,0,0,10,9,1,7,0,3,64,12,0,11,11]))"
    ".then((m) => { globalThis.compiled = m instanceof WebAssembly.Module; stopLoop(); })";

void StopLoop(const engine::FunctionCallbackInfo<engine::Value>& info) {
  uv_stop(static_cast<uv_loop_t*>(info.Data().As<engine::External>()->Value()));
}

TEST_F(EnginePlatformTest, HelperTasksRunOnThePoolAndResultsOnTheLoopThread) {
  CountingPlatform* platform = ProcessPlatform();
  SetGlobal("stopLoop", engine::Function::New(context(), StopLoop,
                                              engine::External::New(isolate(), loop()))
                            .ToLocalChecked());
  RunChecked(kCompile);
  // The loop blocks (a limit timer keeps it alive) until the result's task
  // wakes it; the reaction runs when the task's scope drains microtasks.
  EXPECT_TRUE(RunLoopUntilStopped(20000));
  EXPECT_TRUE(RunChecked("globalThis.compiled")->IsTrue());
  EXPECT_GT(platform->worker_tasks_posted, 0);
  EXPECT_GT(platform->foreground_tasks_posted, 0);
  std::lock_guard<std::mutex> lock(platform->mutex);
  EXPECT_FALSE(platform->worker_threads.empty());
  EXPECT_EQ(platform->worker_threads.count(std::this_thread::get_id()), 0u);
}

}  // namespace
}  // namespace fesk
