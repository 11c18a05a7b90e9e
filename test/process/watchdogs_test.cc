// Watchdogs: timed runs, runs broken off by SIGINT, the interrupt registry
// and the interrupt tracer. Scripts raise SIGINT themselves (sendSigint) so
// that the interrupt always arrives while they run.
#include "process/watchdogs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "core/binding_object.h"
#include "core/death_test.h"
#include "error_test.h"

namespace fesk {
namespace {

bool SigintIsDefault() {
  struct sigaction action;
  sigaction(SIGINT, nullptr, &action);
  return action.sa_handler == SIG_DFL;
}

// Polls `done` for up to five seconds.
template <typename Fn>
bool Eventually(Fn done) {
  for (int i = 0; i < 500 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class Probe final : public SigintListener {
 public:
  explicit Probe(bool stop) : stop_(stop) {}
  bool OnSigint() override {
    ++calls;
    return stop_;
  }
  std::atomic<int> calls{0};

 private:
  const bool stop_;
};

class WatchdogTest : public ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    SetGlobal("sendSigint", engine::Function::New(context(), [](const engine::FunctionCallbackInfo<
                                                                 engine::Value>&) {
                              kill(getpid(), SIGINT);
                            }).ToLocalChecked());
  }
  // Runs the loop for a few milliseconds, with whatever is due.
  void RunLoopBriefly() {
    uv_timer_t timer;
    uv_timer_init(loop(), &timer);
    uv_timer_start(&timer, [](uv_timer_t*) {}, 10, 0);
    uv_run(loop(), UV_RUN_DEFAULT);
    uv_close(reinterpret_cast<uv_handle_t*>(&timer), nullptr);
    uv_run(loop(), UV_RUN_NOWAIT);
  }
  // Runs `source`; true when the run was terminated. A termination that
  // arrived after the run ended is cancelled too, as callers of watchdogs do.
  bool RunTerminated(const char* source) {
    engine::TryCatch try_catch(isolate());
    bool terminated = Run(source).IsEmpty() && try_catch.HasTerminated();
    isolate()->CancelTerminateExecution();
    return terminated;
  }
};

TEST_F(WatchdogTest, TimedRunIsTerminatedAndTheNextRunWorks) {
  std::atomic<bool> timed_out{false};
  {
    TimeoutWatchdog watchdog(isolate(), 50, &timed_out);
    EXPECT_TRUE(RunTerminated("for (;;) {}"));
  }
  EXPECT_TRUE(timed_out.load());
  EXPECT_EQ(Number("6 * 7"), 42);

  // A limit of 0 fires at once; a run that ends in time leaves the flag.
  std::atomic<bool> at_once{false};
  {
    TimeoutWatchdog watchdog(isolate(), 0, &at_once);
    EXPECT_TRUE(Eventually([&] { return at_once.load(); }));
  }
  isolate()->CancelTerminateExecution();
  std::atomic<bool> in_time{false};
  {
    TimeoutWatchdog watchdog(isolate(), 60000, &in_time);
    EXPECT_FALSE(RunTerminated("1 + 1"));
  }
  EXPECT_FALSE(in_time.load());
}

TEST_F(WatchdogTest, SigintBreaksTheNewestRunOnly) {
  std::atomic<bool> older{false};
  std::atomic<bool> newer{false};
  {
    SigintWatchdog outer(isolate(), &older);
    {
      SigintWatchdog inner(isolate(), &newer);
      EXPECT_TRUE(RunTerminated("sendSigint(); for (;;) {}"));
    }
    EXPECT_TRUE(newer.load());
    EXPECT_FALSE(older.load());
    EXPECT_EQ(Number("6 * 7"), 42);
    EXPECT_TRUE(RunTerminated("sendSigint(); for (;;) {}"));
    EXPECT_TRUE(older.load());
  }
  // With no watchdog left, SIGINT has its default disposition again.
  EXPECT_TRUE(SigintIsDefault());
  EXPECT_EQ(Number("6 * 7"), 42);
}

TEST(SigintRegistry, InterruptWithoutListenerIsPendingUntilStop) {
  SigintRegistry::Start();
  SigintRegistry::Start();
  kill(getpid(), SIGINT);
  EXPECT_TRUE(Eventually([] { return SigintRegistry::HasPendingSignal(); }));
  // A stop that leaves the registry started still reports and clears it.
  EXPECT_TRUE(SigintRegistry::Stop());
  EXPECT_FALSE(SigintRegistry::HasPendingSignal());
  EXPECT_FALSE(SigintIsDefault());
  EXPECT_FALSE(SigintRegistry::Stop());
  EXPECT_TRUE(SigintIsDefault());
}

TEST(SigintRegistry, ListenersAreCalledNewestFirstUntilOneStops) {
  Probe oldest(false), stopper(true), newest(false);
  for (Probe* probe : {&oldest, &stopper, &newest}) SigintRegistry::Register(probe);
  SigintRegistry::Start();
  kill(getpid(), SIGINT);
  EXPECT_TRUE(Eventually([&] { return stopper.calls.load() == 1; }));
  EXPECT_EQ(newest.calls.load(), 1);
  EXPECT_EQ(oldest.calls.load(), 0);
  SigintRegistry::Stop();
  for (Probe* probe : {&oldest, &stopper, &newest}) SigintRegistry::Unregister(probe);
}

// Stopping more often than starting neither takes the count below zero nor
// drops the listeners that others registered.
TEST(SigintRegistry, UnbalancedStopsKeepListeners) {
  Probe probe(true);
  SigintRegistry::Register(&probe);
  EXPECT_FALSE(SigintRegistry::Stop());
  EXPECT_FALSE(SigintRegistry::Stop());
  EXPECT_TRUE(SigintRegistry::IsRegistered(&probe));
  // One start is enough to listen again.
  SigintRegistry::Start();
  kill(getpid(), SIGINT);
  EXPECT_TRUE(Eventually([&] { return probe.calls.load() == 1; }));
  SigintRegistry::Stop();
  EXPECT_TRUE(SigintIsDefault());
  SigintRegistry::Unregister(&probe);
}

class TraceWatchdogTest : public WatchdogTest {
 protected:
  void SetUp() override {
    WatchdogTest::SetUp();
    SetGlobal("watchdog", LoadBinding("watchdog"));
  }
};

TEST_F(TraceWatchdogTest, ClosedWhileStartedLeavesTheRegistry) {
  engine::Local<engine::Value> object =
      RunChecked("globalThis.w = new watchdog.TraceSigintWatchdog(); w.start(); w");
  ASSERT_NE(BindingObject::Unwrap(object.As<engine::Object>()), nullptr);
  EXPECT_FALSE(SigintIsDefault());
  RunChecked("w.close(); w = undefined");
  RunLoopBriefly();  // the close completes; the wrapper goes
  // It gave SIGINT back, and the interrupt thread no longer finds it.
  EXPECT_TRUE(SigintIsDefault());
  Probe probe(true);
  SigintRegistry::Register(&probe);
  SigintRegistry::Start();
  kill(getpid(), SIGINT);
  EXPECT_TRUE(Eventually([&] { return probe.calls.load() == 1; }));
  SigintRegistry::Stop();
  SigintRegistry::Unregister(&probe);
}

// The side that runs inside the running script prints its stack; the other
// side, when its turn comes, finds the report made and does nothing.
TEST_F(TraceWatchdogTest, ReportsOnceWithTheRunningStack) {
  SigintRegistry::Start();  // keeps SIGINT ours after the tracer stops
  RunChecked("globalThis.w = new watchdog.TraceSigintWatchdog(); w.start()");
  SetGlobal("pending", engine::Function::New(context(), [](const engine::FunctionCallbackInfo<
                                                             engine::Value>& info) {
                         info.GetReturnValue().Set(SigintRegistry::HasPendingSignal());
                       }).ToLocalChecked());
  std::string text = Stderr([&] {
    // Spins until the report has raised SIGINT again (or five seconds).
    RunChecked(R"JS(
      function spin() {
        sendSigint();
        const end = Date.now() + 5000;
        while (!pending() && Date.now() < end) {}
      }
      spin();
    )JS");
    RunLoopBriefly();  // the loop side's turn
  });
  // The interrupt lands somewhere in the loop's line.
  EXPECT_TRUE(std::regex_match(text, std::regex("Script execution was interrupted by SIGINT\n"
                                                "    at spin \\(test\\.js:5:[0-9]+\\)\n"
                                                "    at test\\.js:7:7\n")))
      << text;
  // The re-raised interrupt found nobody and is pending.
  EXPECT_TRUE(SigintRegistry::Stop());
  EXPECT_TRUE(SigintIsDefault());
}

using TraceWatchdogDeathTest = TraceWatchdogTest;

TEST_F(TraceWatchdogDeathTest, ReportThenTheDefaultEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RunChecked("const w = new watchdog.TraceSigintWatchdog(); w.start();");
        // Raised once no script runs (raised inside the script, the
        // interrupt could be served before it returned, with a stack): an
        // idle loop, so the loop side reports, without a stack.
        kill(getpid(), SIGINT);
        uv_timer_t keep_alive;
        uv_timer_init(loop(), &keep_alive);
        uv_timer_start(&keep_alive, [](uv_timer_t*) {}, 5000, 0);
        uv_run(loop(), UV_RUN_DEFAULT);
      },
      testing::KilledBySignal(SIGINT), "^Script execution was interrupted by SIGINT\n$");
}

}  // namespace
}  // namespace fesk
