// A task-platform bridge for engine-layer tests: a small pool runs the
// engine's helper tasks, and the test's own thread plays the loop, running
// the foreground tasks the engine posts when it asks for them.
//
// The bridge must be set before the process's first isolate, so tests that
// use it need a process of their own (ctest runs each test alone); the
// fixture skips them when run as part of a whole binary after other tests.
// The bridge is never freed: its pool must outlive Engine::Shutdown, which
// the test main calls at exit.
#ifndef FESK_TEST_ENGINE_TEST_BRIDGE_H_
#define FESK_TEST_ENGINE_TEST_BRIDGE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engine_test.h"

class TestBridge : public engine::TaskPlatformBridge {
 public:
  explicit TestBridge(int threads) {
    for (int i = 0; i < threads; ++i) {
      pool_.emplace_back([this] {
        for (;;) {
          std::unique_ptr<engine::Task> task;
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

  void PostWorkerTask(std::unique_ptr<engine::Task> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    worker_tasks_.push_back(std::move(task));
    worker_ready_.notify_one();
  }

  bool PostForegroundTask(engine::Isolate*, std::unique_ptr<engine::Task> task) override {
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
      std::unique_ptr<engine::Task> task;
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
  std::deque<std::unique_ptr<engine::Task>> TakeForeground() {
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
  std::deque<std::unique_ptr<engine::Task>> worker_tasks_;
  std::deque<std::unique_ptr<engine::Task>> foreground_;
};

inline TestBridge* Bridge() {
  static TestBridge* bridge = new TestBridge(4);
  return bridge;
}

// The fixture of tests that need the bridge.
class BridgedEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    if (!engine::Engine::SetPlatform(Bridge())) {
      GTEST_SKIP() << "an isolate was created before: run this test in a process of its own";
    }
    EngineTest::SetUp();
  }
  void TearDown() override {
    if (!IsSkipped()) EngineTest::TearDown();
  }
};

#endif  // FESK_TEST_ENGINE_TEST_BRIDGE_H_
