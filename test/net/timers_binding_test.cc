// The timers binding: what script reaches of the environment's timer and
// immediate check through it.
#include <gtest/gtest.h>

#include "core/env_test.h"
#include "core/environment.h"
#include "core/script_call_scope.h"

namespace fesk {
namespace {

// Checks the timers binding by driving it from script and comparing the outcome with the
// environment's own loop handles and counters. The fixture publishes the binding, the process
// object and an empty `calls` log as globals. A test then arms the timer or raises a counter in
// script, runs the loop, and looks at what the callbacks recorded.
class TimersBindingTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    SetGlobal("timers", LoadBinding("timers"));
    SetGlobal("process", env()->process_object());
    RunChecked("globalThis.calls = []");
  }
  uv_handle_t* timer() { return reinterpret_cast<uv_handle_t*>(&env()->loop_handles().timer); }
  uv_handle_t* idle() {
    return reinterpret_cast<uv_handle_t*>(&env()->loop_handles().immediate_idle);
  }
};

TEST_F(TimersBindingTest, TheLoopTimeCountsFromTheTimerBase) {
  uv_update_time(loop());
  const double expected = static_cast<double>(uv_now(loop()) - env()->timer_base());
  const double now = Number("timers.loopNow()");
  // The native time is read first and `loopNow()` may bring the loop's clock forward, so the
  // answer can be later than `expected` but not earlier.
  EXPECT_GE(now, expected);
  EXPECT_LT(now, expected + 1000);
  EXPECT_TRUE(RunChecked("Number.isInteger(timers.loopNow())")->IsTrue());
}

// The shared slot follows the loop's cached time: brought up to date when
// the loop enters script (a timer here; any callback scope likewise), and
// by loopNow(), never by script reading it.
TEST_F(TimersBindingTest, TheSharedLoopTimeIsTheLoopsTimeAtEachEntry) {
  RunChecked(R"JS(
    globalThis.seen = [];
    timers.installCallbacks(() => {}, (now) => {
      seen.push(now, timers.loopTime[0]);
      return 0;
    });
    timers.startTimer(30);
    timers.setTimerRef(true);
  )JS");
  uv_run(loop(), UV_RUN_DEFAULT);
  EXPECT_TRUE(RunChecked("seen.length === 2 && seen[0] === seen[1] && seen[1] >= 30")->IsTrue());

  // Moves the loop's clock on without entering script through a call scope, so the shared slot
  // must lag behind `cached`.
  uv_sleep(20);
  uv_update_time(loop());
  const double cached = static_cast<double>(uv_now(loop()) - env()->timer_base());
  EXPECT_LT(Number("timers.loopTime[0]"), cached);
  {
    engine::HandleScope scope(isolate());
    // Constructing the scope is what refreshes the slot; no callback has to run inside it.
    ScriptCallScope call(env(), engine::Object::New(isolate()), AsyncContext{0, 0});
    EXPECT_EQ(Number("timers.loopTime[0]"), cached);
  }
  EXPECT_TRUE(RunChecked("timers.loopNow() === timers.loopTime[0]")->IsTrue());
}

TEST_F(TimersBindingTest, TheLastInstalledCallbacksAreTheOnesCalled) {
  RunChecked(R"JS(
    timers.installCallbacks(() => calls.push('old immediates'), () => calls.push('old timers'));
    timers.installCallbacks(() => {
      calls.push('immediates');
      timers.immediateCounters[0] = 0;
    }, (now) => {
      calls.push(`timers ${typeof now}`);
      return 0;
    });
    timers.immediateCounters[0] = 1;
    timers.setImmediateRef(true);
    timers.startTimer('1');  // converted to an integer
    timers.setTimerRef(true);
  )JS");
  uv_run(loop(), UV_RUN_DEFAULT);
  // Sorted because a 1 ms timer may or may not be due on the first pass, so either callback can
  // come first.
  EXPECT_EQ(Text("calls.sort().join(', ')"), "immediates, timers number");
  EXPECT_EQ(env()->immediate_info()->count(), 0u);
}

TEST_F(TimersBindingTest, OnlyTheValueTrueRefers) {
  // Far enough off that the timer stays active, yet never fires, while its reference is switched.
  RunChecked("timers.startTimer(100000)");
  const struct {
    const char* flag;
    bool refers;
  } cases[] = {{"true", true}, {"1", false}, {"'yes'", false}, {"undefined", false}};
  for (const auto& c : cases) {
    RunChecked((std::string("timers.setTimerRef(") + c.flag + ")").c_str());
    EXPECT_EQ(uv_has_ref(timer()) != 0, c.refers) << c.flag;
    RunChecked((std::string("timers.setImmediateRef(") + c.flag + ")").c_str());
    // For immediates, referring shows as the idle handle running, not as its reference flag. The
    // last case leaves it stopped, which the loop check below relies on.
    EXPECT_EQ(uv_is_active(idle()) != 0, c.refers) << c.flag;
  }
  RunChecked("timers.setTimerRef(false)");
  EXPECT_EQ(uv_run(loop(), UV_RUN_NOWAIT), 0) << "an unreferenced timer keeps nothing alive";
}

TEST_F(TimersBindingTest, TheCountersAreTheEnvironments) {
  EXPECT_EQ(Number("timers.immediateCounters.length"), 3);
  // Slot 1 is the reference count and slot 2 the outstanding flag, in memory shared with native
  // code.
  RunChecked("timers.immediateCounters[1] = 4; timers.immediateCounters[2] = 1");
  EXPECT_EQ(env()->immediate_info()->ref_count(), 4u);
  EXPECT_TRUE(env()->immediate_info()->has_outstanding());
  env()->immediate_info()->ref_count_dec(4);
  EXPECT_EQ(Number("timers.immediateCounters[1]"), 0);
  RunChecked("timers.immediateCounters[2] = 0");
}

}  // namespace
}  // namespace fesk
