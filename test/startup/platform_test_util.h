// Shared pieces of the task-platform tests: a task made of a function that
// counts its destruction, and a fixture whose isolate is attached to a
// platform of its own with the environment's loop.
#ifndef FESK_TEST_STARTUP_PLATFORM_TEST_UTIL_H_
#define FESK_TEST_STARTUP_PLATFORM_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <uv.h>

#include <atomic>
#include <functional>
#include <memory>

#include "core/env_test.h"
#include "core/task_platform.h"

namespace fesk {

class FunctionTask : public engine::Task {
 public:
  FunctionTask(std::function<void()> run, std::atomic<int>* destroyed)
      : run_(std::move(run)), destroyed_(destroyed) {}
  ~FunctionTask() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  void Run() override { run_(); }

 private:
  std::function<void()> run_;
  std::atomic<int>* destroyed_;
};

inline std::unique_ptr<engine::Task> MakeTask(std::function<void()> run,
                                              std::atomic<int>* destroyed = nullptr) {
  return std::make_unique<FunctionTask>(std::move(run), destroyed);
}

class PlatformTest : public EnvTest {
 protected:
  // The platform to attach to: by default one of four threads for the test.
  virtual TaskPlatform* MakePlatform() {
    own_platform_ = std::make_unique<TaskPlatform>(4);
    return own_platform_.get();
  }

  void SetUp() override {
    EnvTest::SetUp();
    platform_ = MakePlatform();
    platform_->AttachIsolate(isolate(), loop());
  }

  // The order of start-up's tear-down: environment, detach, one more loop
  // run for the queue's handles, isolate.
  void TearDown() override {
    DestroyEnvironment();
    if (attached_) platform_->DetachIsolate(isolate());
    uv_run(loop(), UV_RUN_DEFAULT);
    own_platform_.reset();
    EnvTest::TearDown();
  }

  void Detach() {
    platform_->DetachIsolate(isolate());
    attached_ = false;
  }

  // Runs the loop until a task stops it; false when `limit_ms` passed first.
  // Only the limit's timer keeps the loop alive.
  bool RunLoopUntilStopped(uint64_t limit_ms = 10000) {
    uv_timer_t limit;
    bool timed_out = false;
    uv_timer_init(loop(), &limit);
    limit.data = &timed_out;
    uv_timer_start(
        &limit,
        [](uv_timer_t* timer) {
          *static_cast<bool*>(timer->data) = true;
          uv_stop(timer->loop);
        },
        limit_ms, 0);
    uv_run(loop(), UV_RUN_DEFAULT);
    uv_close(reinterpret_cast<uv_handle_t*>(&limit), nullptr);
    uv_run(loop(), UV_RUN_NOWAIT);
    return !timed_out;
  }

  TaskPlatform* platform() { return platform_; }

 private:
  std::unique_ptr<TaskPlatform> own_platform_;
  TaskPlatform* platform_ = nullptr;
  bool attached_ = true;
};

}  // namespace fesk

#endif  // FESK_TEST_STARTUP_PLATFORM_TEST_UTIL_H_
