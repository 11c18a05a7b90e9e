// The signal binding: a raised signal reaches onsignal on the loop thread,
// and the process-wide watcher counts follow starts, stops and closes.
#include <gtest/gtest.h>
#include <signal.h>

#include "core/env_test.h"
#include "core/environment.h"
#include "net/signal_watchers.h"

namespace fesk {
namespace {

// Signal watchers are started from script, and their effect is seen in two ways: the number passed
// to onsignal and the process-wide HasSignalWatcher. Delivery needs turns of the event loop, while
// the watcher count changes as soon as a start, stop or close returns.
class SignalTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    SetGlobal("sig", LoadBinding("signal_wrap"));
    // Signal numbers differ between platforms, so script gets the value from the C header.
    SetGlobal("SIGUSR2", engine::Integer::New(isolate(), SIGUSR2));
  }
};

TEST_F(SignalTest, ARaisedSignalReachesOnsignal) {
  RunChecked("var got = []; var s = new sig.Signal(); s.onsignal = (n) => got.push(n);"
             "var started = s.start(SIGUSR2)");
  EXPECT_EQ(Number("started"), 0);
  // The watcher must be started by now, since the default action of SIGUSR2 ends the process.
  raise(SIGUSR2);
  for (int i = 0; i < 1000 && Number("got.length") == 0; ++i) uv_run(loop(), UV_RUN_ONCE);
  EXPECT_EQ(Text("got.join()"), std::to_string(SIGUSR2));
  RunChecked("s.close()");
  uv_run(loop(), UV_RUN_NOWAIT);
}

TEST_F(SignalTest, WatcherCountsFollowStartsStopsAndCloses) {
  // The count is shared by the whole process, so a watcher left over from elsewhere would spoil
  // the checks below.
  ASSERT_FALSE(HasSignalWatcher(SIGUSR2));
  RunChecked("var a = new sig.Signal(), b = new sig.Signal(), idle = new sig.Signal();"
             "a.start(SIGUSR2); b.start(SIGUSR2)");
  EXPECT_TRUE(HasSignalWatcher(SIGUSR2));
  // `idle` was never started, so its stop must not lower the count: two watchers less the one of
  // `a` leaves one.
  RunChecked("a.stop(); idle.stop()");
  EXPECT_TRUE(HasSignalWatcher(SIGUSR2)) << "one watcher is left";
  RunChecked("b.close()");
  EXPECT_FALSE(HasSignalWatcher(SIGUSR2)) << "closing an active watcher gives its count back";
  EXPECT_EQ(Number("a.start(-1)"), UV_EINVAL);
  EXPECT_FALSE(HasSignalWatcher(-1)) << "a failed start counts nothing";
  RunChecked("a.close(); idle.close()");
  uv_run(loop(), UV_RUN_NOWAIT);
}

}  // namespace
}  // namespace fesk
