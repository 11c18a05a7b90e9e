// The task platform with tasks of our own: foreground tasks wake the loop
// and run on its thread inside a ScriptCallScope, delayed ones after their
// delay without keeping the loop alive, detaching drops pending work and
// runs the finished callbacks once the loop closed the queue's handles, and
// a drain runs until nothing is left.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/death_test.h"
#include "platform_test_util.h"

namespace fesk {
namespace {

using Clock = std::chrono::steady_clock;

class TaskPlatformTest : public PlatformTest {};

TEST_F(TaskPlatformTest, CountsAndCapabilities) {
  // The two counts differ by one, as with a WorkerPool of 4, which reports 5 threads because the
  // one for delayed tasks counts too.
  EXPECT_EQ(platform()->WorkerThreadCount(), 5);
  EXPECT_EQ(platform()->NumberOfWorkerThreads(), 4u);
  EXPECT_FALSE(platform()->IdleTasksSupported(isolate()));
  EXPECT_FALSE(platform()->ForegroundRunner(isolate())->IdleTasksEnabled());
  EXPECT_NE(platform()->Tracing(), nullptr);
  double before = TaskPlatform::MonotonicSeconds();
  EXPECT_GE(TaskPlatform::MonotonicSeconds(), before);
  EXPECT_GT(TaskPlatform::WallClockMillis(), 1.6e12);  // after 2020
}

TEST_F(TaskPlatformTest, AForegroundTaskWakesTheLoopAndRunsOnItsThread) {
  std::thread::id loop_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  uint64_t depth = 0;
  // The post comes from a second thread, so it has to reach a loop that may already be blocked
  // waiting for events. The locals the task writes are only touched on the loop thread.
  std::thread poster([&] {
    EXPECT_TRUE(platform()->PostForegroundTask(isolate(), MakeTask([&] {
      ran_on = std::this_thread::get_id();
      depth = env()->script_call_depth();
      // Microtasks run when the task's scope closes.
      RunChecked("Promise.resolve().then(() => { globalThis.after = 'drained'; })");
      uv_stop(loop());
    })));
  });
  EXPECT_TRUE(RunLoopUntilStopped());
  poster.join();
  EXPECT_EQ(ran_on, loop_thread);
  // The task's own scope is the only one open, hence a depth of exactly 1.
  EXPECT_EQ(depth, 1u);
  EXPECT_EQ(Text("globalThis.after"), "drained");
}

TEST_F(TaskPlatformTest, ADelayedForegroundTaskRunsAfterItsDelay) {
  Clock::time_point posted, ran;
  std::thread poster([&] {
    posted = Clock::now();
    platform()->ForegroundRunner(isolate())->PostDelayedTask(MakeTask([&] {
      ran = Clock::now();
      uv_stop(loop());
    }),
                                                             0.05);
  });
  // Joining first makes the write to `posted` visible here and guarantees that the task is queued
  // before the loop starts.
  poster.join();
  EXPECT_TRUE(RunLoopUntilStopped());
  // One millisecond of slack, because loop timers count in whole milliseconds while `Clock` is
  // finer.
  EXPECT_GE(ran - posted, std::chrono::milliseconds(49));
}

TEST_F(TaskPlatformTest, PendingWorkDoesNotKeepTheLoopAlive) {
  std::atomic<int> destroyed{0};
  bool ran = false;
  platform()->ForegroundRunner(isolate())->PostDelayedTask(MakeTask([&] { ran = true; }, &destroyed),
                                                           60);
  // The first call moves the task from the queue to a timer and reports that it did something; the
  // second finds the queue empty and returns false.
  EXPECT_TRUE(platform()->RunForegroundTasks(isolate()));  // starts its timer
  EXPECT_FALSE(platform()->RunForegroundTasks(isolate()));
  auto start = Clock::now();
  // Returns although the 60 second timer is still pending. If that timer held the loop, the run
  // would last a minute and miss the 5 second bound.
  uv_run(loop(), UV_RUN_DEFAULT);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(ran);
  Detach();
  // The timer's handle closes on the loop, so the loop has to run once more before the task is
  // sure to be gone.
  uv_run(loop(), UV_RUN_DEFAULT);
  EXPECT_EQ(destroyed, 1);
}

// Collects one letter per callback, so both the number and the order of the calls can be checked.
// It outlives a single test, which is why the test clears it first.
std::string released;
void ReleasedA(void*) { released += "A"; }
void ReleasedB(void*) { released += "B"; }

TEST_F(TaskPlatformTest, DetachingDropsPendingWorkAndReportsTheRelease) {
  std::atomic<int> destroyed{0};
  int runs = 0;
  std::shared_ptr<TaskRunner> runner = platform()->ForegroundRunner(isolate());
  runner->PostDelayedTask(MakeTask([&] { ++runs; }, &destroyed), 1);
  runner->PostDelayedTask(MakeTask([&] { ++runs; }, &destroyed), 2);
  EXPECT_TRUE(platform()->RunForegroundTasks(isolate()));  // both timers started
  // These last two stay in the queue: no flush follows before the detach, so even the one with a
  // delay of 0 gets no timer.
  runner->PostTask(MakeTask([&] { ++runs; }, &destroyed));
  runner->PostDelayedTask(MakeTask([&] { ++runs; }, &destroyed), 0);
  released.clear();
  platform()->OnIsolateReleased(isolate(), ReleasedA, nullptr);
  platform()->OnIsolateReleased(isolate(), ReleasedB, nullptr);

  Detach();
  EXPECT_EQ(destroyed, 2);  // the two never given a timer
  // A post after the detach destroys its task at once. Only this call can report the refusal; the
  // runner's PostTask returns nothing. Together they raise the count from 2 to 4.
  EXPECT_FALSE(platform()->PostForegroundTask(isolate(), MakeTask([&] { ++runs; }, &destroyed)));
  runner->PostTask(MakeTask([&] { ++runs; }, &destroyed));
  EXPECT_EQ(destroyed, 4);
  EXPECT_EQ(released, "");  // the handles close on the loop
  uv_run(loop(), UV_RUN_DEFAULT);
  // Callbacks run in the order they were registered, once the loop has closed the timers' handles.
  EXPECT_EQ(released, "AB");
  EXPECT_EQ(runs, 0);
  runner.reset();
  // The two tasks that had timers make up the rest. The count is read only after the test gave up
  // its own reference to the runner.
  EXPECT_EQ(destroyed, 6);

  // Not attached: at once.
  platform()->OnIsolateReleased(isolate(), ReleasedA, nullptr);
  EXPECT_EQ(released, "ABA");
}

TEST_F(TaskPlatformTest, ADrainRunsUntilNothingIsLeft) {
  std::atomic<int> worker_runs{0};
  int foreground_runs = 0;
  std::shared_ptr<TaskRunner> runner = platform()->ForegroundRunner(isolate());
  for (int i = 0; i < 8; ++i) {
    // The runner is captured by value, so each task holds its own reference; the counters outlive
    // the drain and go by reference.
    platform()->PostWorkerTask(MakeTask([&, runner] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ++worker_runs;
      // A foreground task that posts another: the drain flushes again.
      runner->PostTask(MakeTask([&, runner] {
        ++foreground_runs;
        runner->PostTask(MakeTask([&] { ++foreground_runs; }));
      }));
    }));
  }
  platform()->DrainIsolateTasks(isolate());
  EXPECT_EQ(worker_runs, 8);
  // Each of the 8 worker tasks leads to two foreground tasks, one posting the other. A single
  // flush after the workers finish could miss the second. The counter needs no atomic because
  // foreground tasks run on the draining thread.
  EXPECT_EQ(foreground_runs, 16);
}

TEST_F(TaskPlatformTest, PostsRacingADetachEitherRunOrAreDestroyed) {
  constexpr int kThreads = 4;
  // Each thread makes half of these posts before it waits for the detach. That is at least 4000
  // tasks in all, enough for the main thread to reach its 100 runs without a deadlock.
  constexpr int kPosts = 2000;
  std::atomic<int> destroyed{0};
  std::atomic<int> runs{0};
  std::atomic<bool> detached{false};
  std::vector<std::thread> posters;
  std::shared_ptr<TaskRunner> runner = platform()->ForegroundRunner(isolate());
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, runner] {
      for (int i = 0; i < kPosts; ++i) {
        // The second half always comes after the detach, however fast the
        // posters are; the first half races it.
        while (i == kPosts / 2 && !detached) std::this_thread::yield();
        runner->PostTask(MakeTask([&] { ++runs; }, &destroyed));
        if (i % 3 == 0) {
          platform()->PostForegroundTask(isolate(), MakeTask([&] { ++runs; }, &destroyed));
        }
      }
    });
  }
  // Run some, then detach while the posters still post.
  while (runs < 100) platform()->RunForegroundTasks(isolate());
  Detach();
  detached = true;
  for (std::thread& poster : posters) poster.join();
  // The posters' copies of the runner went with their threads, so this drops the last one the test
  // holds.
  runner.reset();
  uv_run(loop(), UV_RUN_DEFAULT);
  // The second post happens for i = 0, 3, ..., 1998, which is (2000 + 2) / 3 = 667 times, so each
  // thread posts 2667 tasks and the four together 10668.
  int posted = kThreads * (kPosts + (kPosts + 2) / 3);
  // Run, dropped by the detach or refused after it, each task is destroyed exactly once; a leak or
  // a double delete would change the sum.
  EXPECT_EQ(destroyed, posted);
  // The second halves are posted after the detach and can't run, so the two numbers must differ.
  EXPECT_LT(runs, posted);
}

// An embedder's delegate takes the isolate's foreground tasks.
class RecordingDelegate : public IsolateTaskDelegate, public TaskRunner {
 public:
  std::shared_ptr<TaskRunner> GetForegroundTaskRunner() override {
    // The aliasing constructor with an empty owner gives a pointer that is not null but owns
    // nothing, so releasing it never deletes the delegate, which lives on the test's stack.
    return std::shared_ptr<TaskRunner>(std::shared_ptr<TaskRunner>(), this);
  }
  bool IdleTasksSupported() override { return true; }
  // The task is destroyed unrun when the parameter goes out of scope; only the count matters.
  void PostTask(std::unique_ptr<engine::Task>) override { ++posted; }
  void PostDelayedTask(std::unique_ptr<engine::Task>, double) override {}
  void PostIdleTask(std::unique_ptr<engine::Task>) override {}
  bool IdleTasksEnabled() override { return true; }
  int posted = 0;
};

TEST(TaskPlatform, AnEmbedderDelegateTakesTheTasks) {
  TaskPlatform platform(1);
  RecordingDelegate delegate;
  // The key is never read through: a stand-in for the embedder's isolate.
  auto* isolate = reinterpret_cast<engine::Isolate*>(&delegate);
  platform.AttachIsolateDelegate(isolate, &delegate);
  EXPECT_TRUE(platform.PostForegroundTask(isolate, MakeTask([] {})));
  EXPECT_EQ(delegate.posted, 1);
  EXPECT_TRUE(platform.IdleTasksSupported(isolate));
  // The post went to the delegate, so the platform has nothing of its own to run.
  EXPECT_FALSE(platform.RunForegroundTasks(isolate));
  platform.DrainIsolateTasks(isolate);
  platform.DetachIsolate(isolate);
  EXPECT_FALSE(platform.PostForegroundTask(isolate, MakeTask([] {})));
}

TEST(TaskPlatform, ShutdownHappensOnce) {
  std::atomic<int> destroyed{0};
  auto platform = std::make_unique<TaskPlatform>(2);
  // The delay is far longer than the test, so the task can only be destroyed by the shutdown,
  // never run.
  platform->PostDelayedWorkerTask(MakeTask([] {}, &destroyed), 60);
  platform->Shutdown();
  EXPECT_EQ(destroyed, 1);
  platform->Shutdown();
  platform.reset();  // does not shut down again
}

TEST(TaskPlatform, ADelayedWorkerTaskRunsOffThreadAfterItsDelay) {
  TaskPlatform platform(2);
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  auto posted = Clock::now();
  Clock::time_point at;
  platform.PostDelayedWorkerTask(MakeTask([&] {
    ran_on = std::this_thread::get_id();
    at = Clock::now();
    // Set last: the loop below reads this atomic, and seeing it true makes the plain writes to
    // `ran_on` and `at` visible to the test's thread.
    ran = true;
  }),
                                 0.03);
  while (!ran) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_GE(at - posted, std::chrono::milliseconds(29));
}

class TaskPlatformDeathTest : public PlatformTest {
 protected:
  void SetUp() override {
    // In this style the child process runs the binary afresh up to the death statement, instead of
    // forking a process that already has worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PlatformTest::SetUp();
  }
};

TEST_F(TaskPlatformDeathTest, MisuseIsAFailedCheck) {
  // The fixture has attached this isolate already, so a second attach must abort.
  EXPECT_EXIT(platform()->AttachIsolate(isolate(), loop()), ExitedWithAbortStatus(), "find");
  EXPECT_EXIT(platform()->ForegroundRunner(isolate())->PostIdleTask(MakeTask([] {})),
              ExitedWithAbortStatus(), "idle tasks are not supported");
  // Its address serves as an isolate that was never attached; asking for its runner aborts instead
  // of returning null.
  int other;
  EXPECT_EXIT(platform()->ForegroundRunner(reinterpret_cast<engine::Isolate*>(&other)),
              ExitedWithAbortStatus(), "");
}

}  // namespace
}  // namespace fesk
