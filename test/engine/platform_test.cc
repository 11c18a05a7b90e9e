// The task-platform bridge: the engine's helper tasks run on the bridge's
// pool, results come back as foreground tasks that run on the loop thread,
// and an isolate disposed with results in flight neither hangs nor runs them
// late.
//
// The bridge must be set before the process's first isolate, so these tests
// need a process of their own (ctest runs each test alone); run as part of a
// whole binary after other tests they skip. The bridge is never freed: its
// pool must outlive Engine::Shutdown, which the test main calls at exit.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_test.h"

using namespace engine;

namespace {

class TestBridge : public TaskPlatformBridge {
 public:
  explicit TestBridge(int threads) {
    for (int i = 0; i < threads; ++i) {
      pool_.emplace_back([this] {
        for (;;) {
          std::unique_ptr<Task> task;
          {
            std::unique_lock<std::mutex> lock(mutex_);
            worker_ready_.wait(lock, [this] { return !worker_tasks_.empty(); });
            task = std::move(worker_tasks_.front());
            worker_tasks_.pop_front();
          }
          // Counted first: a helper task delivers its result before it returns.
          ++worker_tasks_run;
          task->Run();
        }
      });
      pool_.back().detach();
    }
  }

  size_t NumberOfWorkerThreads() override { return pool_.size(); }
  size_t WorkerThreadStackSize() override { return 8 * 1024 * 1024; }

  void PostWorkerTask(std::unique_ptr<Task> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    worker_tasks_.push_back(std::move(task));
    worker_ready_.notify_one();
  }

  bool PostForegroundTask(Isolate*, std::unique_ptr<Task> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    foreground_.push_back(std::move(task));
    foreground_ready_.notify_one();
    return true;
  }

  // The loop: runs foreground tasks on the calling thread until `count` have
  // run or the time is up.
  void RunForeground(int count, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (foreground_run < count) {
      std::unique_ptr<Task> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!foreground_ready_.wait_until(lock, deadline,
                                          [this] { return !foreground_.empty(); })) {
          return;
        }
        task = std::move(foreground_.front());
        foreground_.pop_front();
      }
      task->Run();
      ++foreground_run;
    }
  }

  // Waits until `count` foreground tasks wait in the queue.
  bool WaitForeground(size_t count, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return foreground_ready_.wait_for(lock, limit,
                                      [&] { return foreground_.size() >= count; });
  }

  // Foreground tasks posted but not run, taken out of the queue.
  std::deque<std::unique_ptr<Task>> TakeForeground() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(foreground_);
  }

  std::atomic<int> worker_tasks_run{0};
  int foreground_run = 0;

 private:
  std::vector<std::thread> pool_;
  std::mutex mutex_;
  std::condition_variable worker_ready_;
  std::condition_variable foreground_ready_;
  std::deque<std::unique_ptr<Task>> worker_tasks_;
  std::deque<std::unique_ptr<Task>> foreground_;
};

TestBridge* Bridge() {
  static TestBridge* bridge = new TestBridge(4);
  return bridge;
}

// (module (func (export "spin") (loop (br 0))))
const char kCompile[] =
    "WebAssembly.compile(new Uint8Array([0,97,115,109,1,0,0,0,1,4,1,96,0,0,3,2,1,0,7,8,1,"
    "4,115,112,105,110,0,0,10,9,1,7,0,3,64,12,0,11,11]))";

class PlatformTest : public EngineTest {
 protected:
  void SetUp() override {
    if (!Engine::SetPlatform(Bridge())) {
      GTEST_SKIP() << "an isolate was created before: run this test in a process of its own";
    }
    EngineTest::SetUp();
  }
  void TearDown() override {
    if (!IsSkipped()) EngineTest::TearDown();
  }
};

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
