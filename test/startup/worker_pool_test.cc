// The worker pool and its blocking queue: tasks run on the pool's threads,
// delayed tasks after their delay, a stopped pool runs nothing more, a
// drain does not wait for tasks that wait for the draining thread, and a
// worker thread that cannot be started is not waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "core/death_test.h"
#include "core/worker_pool.h"

namespace fesk {
namespace {

// Counts runs and destructions; records the running thread.
struct Counters {
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
};

class CountingTask : public engine::Task {
 public:
  explicit CountingTask(Counters* counters) : counters_(counters) {}
  ~CountingTask() override { ++counters_->destroyed; }
  void Run() override {
    {
      std::lock_guard<std::mutex> lock(counters_->mutex);
      counters_->threads.insert(std::this_thread::get_id());
    }
    ++counters_->runs;
  }

 private:
  Counters* counters_;
};

std::unique_ptr<engine::Task> Counting(Counters* counters) {
  return std::make_unique<CountingTask>(counters);
}

TEST(WorkerPool, DelaysAreRoundedToTheNearestMillisecond) {
  const struct {
    double seconds;
    uint64_t ms;
  } kCases[] = {{0.0004, 0}, {0.0016, 2}, {0, 0}, {-1, 0}, {1.5, 1500}, {0.0025, 3}};
  for (const auto& c : kCases) EXPECT_EQ(DelayToTimeoutMs(c.seconds), c.ms) << c.seconds;
}

TEST(WorkerPool, TasksRunOnThePoolThreadsAndADrainWaitsForThem) {
  EXPECT_EQ(WorkerPool(0).ThreadCount(), 2);  // a size below 1 runs one worker
  WorkerPool pool(4);
  EXPECT_EQ(pool.ThreadCount(), 5);
  pool.WaitUntilDrained();  // nothing outstanding: returns at once
  Counters counters;
  for (int i = 0; i < 200; ++i) pool.PostTask(Counting(&counters));
  pool.WaitUntilDrained();
  EXPECT_EQ(counters.runs, 200);
  EXPECT_EQ(counters.destroyed, 200);
  EXPECT_EQ(counters.threads.count(std::this_thread::get_id()), 0u);
  EXPECT_LE(counters.threads.size(), 4u);
}

// A task that runs until the test's thread lets it go.
class GateTask : public engine::Task {
 public:
  explicit GateTask(std::atomic<bool>* open) : open_(open) {}
  void Run() override {
    while (!*open_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  std::atomic<bool>* open_;
};

TEST(WorkerPool, ADrainDoesNotWaitForATaskThatWaitsForTheDrainingThread) {
  WorkerPool pool(2);
  std::atomic<bool> open{false};
  Counters counters;
  pool.PostTask(std::make_unique<GateTask>(&open));
  pool.TasksWaitForHost(1);
  for (int i = 0; i < 20; ++i) pool.PostTask(Counting(&counters));
  // Waits for the others only; without the count it would never return.
  pool.WaitUntilDrained();
  EXPECT_EQ(counters.runs, 20);
  // Once the task no longer waits for this thread, a drain waits for it.
  pool.TasksWaitForHost(-1);
  open = true;
  pool.WaitUntilDrained();
}

TEST(WorkerPool, ADelayedTaskRunsAfterItsDelayOnAWorker) {
  WorkerPool pool(2);
  Counters counters;
  auto start = std::chrono::steady_clock::now();
  pool.PostDelayedTask(Counting(&counters), 0.05);
  // Outstanding only once its timer moved it onto the worker queue.
  pool.WaitUntilDrained();
  EXPECT_EQ(counters.runs, 0);
  while (counters.runs == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(49));
  EXPECT_EQ(counters.threads.count(std::this_thread::get_id()), 0u);
}

TEST(WorkerPool, AStoppedPoolRunsNothingMore) {
  Counters counters;
  {
    WorkerPool pool(2);
    pool.PostDelayedTask(Counting(&counters), 60);
    pool.Stop();
    pool.Stop();  // once
    pool.PostTask(Counting(&counters));
    pool.PostDelayedTask(Counting(&counters), 0);
  }
  EXPECT_EQ(counters.runs, 0);
  EXPECT_EQ(counters.destroyed, 3);

  // A stopped queue hands out nothing, even with elements left.
  PlatformTaskQueue<engine::Task> queue;
  queue.Push(Counting(&counters));
  queue.Stop();
  EXPECT_EQ(queue.PopOrWait(), nullptr);
  EXPECT_EQ(queue.TakeAll().size(), 1u);
}

std::atomic<int> starts{0};

// Starts the delayed-task thread (which does not come through here) and two
// workers, then fails.
int StartTwoWorkers(uv_thread_t* thread, const uv_thread_options_t* options, uv_thread_cb entry,
                    void* arg) {
  if (++starts > 2) return UV_EAGAIN;
  return uv_thread_create_ex(thread, options, entry, arg);
}

TEST(WorkerPool, AWorkerThatCannotStartIsNotWaitedFor) {
  WorkerPool pool(4, StartTwoWorkers);  // used to wait for ever
  EXPECT_EQ(pool.ThreadCount(), 3);
  Counters counters;
  for (int i = 0; i < 20; ++i) pool.PostTask(Counting(&counters));
  pool.WaitUntilDrained();
  EXPECT_EQ(counters.runs, 20);
}

int StartNothing(uv_thread_t*, const uv_thread_options_t*, uv_thread_cb, void*) {
  return UV_EAGAIN;
}

using WorkerPoolDeathTest = DeathTest;

TEST_F(WorkerPoolDeathTest, APoolWithoutWorkersIsAFailedCheck) {
  EXPECT_EXIT(WorkerPool(2, StartNothing), ExitedWithAbortStatus(), "no worker thread");
}

}  // namespace
}  // namespace fesk
