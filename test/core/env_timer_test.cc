// The environment timer: one libuv timer driven by the script's answer.
#include <gtest/gtest.h>

#include "core/environment.h"
#include "env_test.h"

namespace fesk {
namespace {

class EnvTimerTest : public EnvTest {
 protected:
  // The source must evaluate to a function, since Fn casts the result without a check of its own.
  void SetTimersCallback(const char* source) {
    env()->set_timers_callback_function(Fn(source));
  }
  uv_handle_t* timer() { return reinterpret_cast<uv_handle_t*>(&env()->loop_handles().timer); }
};

TEST_F(EnvTimerTest, ScriptAnswersDriveTheTimer) {
  RunChecked("globalThis.times = []");
  // A positive answer is the loop time of the next expiry, and 0 means nothing is pending. Two
  // answers of now + 5 followed by 0 give three calls at least about 10 ms apart in total; the
  // check below allows one less.
  SetTimersCallback("(function (now) { times.push(now); return times.length < 3 ? now + 5 : 0; })");
  env()->ScheduleTimer(1);
  env()->SetTimerKeepAlive(true);
  uv_run(loop(), UV_RUN_DEFAULT);
  EXPECT_EQ(Number("times.length"), 3);
  EXPECT_TRUE(RunChecked("times[0] <= times[1] && times[1] <= times[2] && times[2] - times[0] >= 9")
                  ->IsTrue());
  // Answer 0: nothing pending, the handle is left unreferenced.
  EXPECT_FALSE(uv_has_ref(timer()));
}

TEST_F(EnvTimerTest, ANegativeAnswerArmsAnUnreferencedTimer) {
  SetTimersCallback("(function () { return -100000; })");
  env()->ScheduleTimer(0);
  env()->SetTimerKeepAlive(true);
  uv_run(loop(), UV_RUN_DEFAULT);  // one expiry, then nothing keeps the loop alive
  // The next expiry is still pending, yet uv_run has returned, because an unreferenced handle does
  // not hold the loop.
  EXPECT_TRUE(uv_is_active(timer()));
  EXPECT_FALSE(uv_has_ref(timer()));
}

TEST_F(EnvTimerTest, AThrowingCallbackIsCalledAgain) {
  // Static because the listener is a lambda without captures; it is reset so that a repeated run
  // in the same process starts from 0.
  static int reported = 0;
  reported = 0;
  isolate()->AddMessageListener([](engine::Local<engine::Message>, engine::Local<engine::Value>) {
    ++reported;
  });
  RunChecked("globalThis.calls = 0");
  // The first call throws and gives no answer, so the timer must fire again by itself; the second
  // answers 0 and lets the loop end.
  SetTimersCallback("(function () { if (++calls === 1) throw new Error('first'); return 0; })");
  env()->ScheduleTimer(0);
  env()->SetTimerKeepAlive(true);
  uv_run(loop(), UV_RUN_DEFAULT);
  EXPECT_EQ(Number("calls"), 2);
  EXPECT_EQ(reported, 1);
}

TEST_F(EnvTimerTest, SchedulingDuringCleanupDoesNothing) {
  SetTimersCallback("(function () { return 0; })");
  // The hook runs when TearDown destroys the environment, so its expectation is checked after the
  // test body has returned.
  env()->AddCleanupHook(
      [](void* arg) {
        auto* e = static_cast<Environment*>(arg);
        e->ScheduleTimer(1);
        e->SetTimerKeepAlive(true);
        EXPECT_FALSE(uv_is_active(reinterpret_cast<uv_handle_t*>(&e->loop_handles().timer)));
      },
      env());
}

}  // namespace
}  // namespace fesk
