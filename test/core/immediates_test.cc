// Native and thread-safe immediates, interrupts, and stopping an
// environment from another thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/environment.h"
#include "env_test.h"

namespace fesk {
namespace {

class ImmediatesTest : public EnvTest {
 protected:
  // Makes the process object's fatal-exception handler record messages.
  void CatchUncaught() {
    RunChecked("globalThis.caught = []");
    env()
        ->process_object()
        ->Set(context(), env()->isolate_data()->fatal_exception_string(),
              Fn("(function (error) { caught.push(error.message); return true; })"))
        .Check();
  }
};

TEST_F(ImmediatesTest, NativeImmediatesRunInOrderAndSurviveAThrow) {
  CatchUncaught();
  engine::Local<engine::Function> thrower = Fn("(function () { throw new Error('boom'); })");
  std::vector<int> order;
  env()->SetImmediate([&](Environment* e) {
    order.push_back(1);
    e->SetImmediate([&](Environment*) { order.push_back(4); });
  });
  env()->SetImmediate([&](Environment* e) {
    order.push_back(2);
    (void)thrower->Call(context(), engine::Undefined(isolate()), 0, nullptr);
  });
  env()->SetImmediate([&](Environment*) { order.push_back(3); }, false);
  EXPECT_EQ(env()->immediate_info()->ref_count(), 2u);

  uv_run(loop(), UV_RUN_DEFAULT);  // ends once no referenced immediate is left
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(env()->immediate_info()->ref_count(), 0u);
  EXPECT_EQ(Text("caught.join()"), "boom");
}

TEST_F(ImmediatesTest, ThreadsafeImmediatesFromAnotherThread) {
  std::atomic<int> ran{0};
  env()->ModifyAsyncRefCount(1);  // keeps the loop alive until the last one ran
  std::thread pusher([&] {
    for (int i = 0; i < 5; ++i) {
      env()->SetImmediateThreadsafe([&](Environment* e) {
        if (++ran == 5) e->ModifyAsyncRefCount(-1);
      });
    }
  });
  uv_run(loop(), UV_RUN_DEFAULT);
  pusher.join();
  EXPECT_EQ(ran.load(), 5);
}

std::atomic<bool> interrupted{false};

TEST_F(ImmediatesTest, InterruptsRunInsideRunningScript) {
  // The script asks native code each turn: a loop that only read a script
  // value could have that read hoisted out of it by the engine's compiler.
  interrupted = false;
  SetGlobal("interrupted", engine::Function::New(context(), [](const auto& info) {
                             info.GetReturnValue().Set(interrupted.load());
                           }).ToLocalChecked());
  std::thread requester([&] {
    usleep(20 * 1000);
    env()->QueueInterrupt([](Environment* e) { interrupted = true; });
  });
  EXPECT_FALSE(Run("while (!interrupted()) {}").IsEmpty());
  requester.join();
}

TEST_F(ImmediatesTest, ManyInterruptRequestsRunTogether) {
  int ran = 0;
  for (int i = 0; i < 10; ++i) env()->QueueInterrupt([&](Environment*) { ++ran; });
  // The engine interrupt requested by the first runs all ten as script runs.
  EXPECT_FALSE(Run("1").IsEmpty());
  EXPECT_EQ(ran, 10);
  // Without script, the next native-immediate pass runs them.
  for (int i = 0; i < 3; ++i) env()->QueueInterrupt([&](Environment*) { ++ran; });
  RunImmediates();
  EXPECT_EQ(ran, 13);
}

TEST_F(ImmediatesTest, StopFromAnotherThreadEndsAnEndlessScript) {
  std::thread stopper([&] {
    usleep(20 * 1000);
    env()->Stop();
  });
  engine::TryCatch try_catch(isolate());
  EXPECT_TRUE(Run("for (;;) {}").IsEmpty());
  EXPECT_TRUE(try_catch.HasTerminated());
  stopper.join();
  EXPECT_TRUE(env()->is_stopping());
  EXPECT_FALSE(env()->can_call_into_script());
  // The stop immediate ends the loop run.
  env()->ModifyAsyncRefCount(1);
  uv_run(loop(), UV_RUN_DEFAULT);
  env()->ModifyAsyncRefCount(-1);
}

}  // namespace
}  // namespace fesk
