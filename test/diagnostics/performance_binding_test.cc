// The performance binding as the performance module uses it: the shared
// state, milestones, time origins, garbage-collection entries and entry
// delivery.
#include <gtest/gtest.h>
#include <uv.h>

#include "core/env_test.h"
#include "core/process_state.h"

namespace fesk {
namespace {

// Each test starts with the binding in the global perf and an entry callback that appends its
// argument list to the global calls. Tests check deliveries by reading calls, where one element is
// one callback invocation.
class PerformanceBindingTest : public EnvTest {
 protected:
  // The base fixture is set up first, since the binding and the script below run in what it
  // provides.
  void SetUp() override {
    EnvTest::SetUp();
    SetGlobal("perf", LoadBinding("performance"));
    RunChecked(R"JS(
      globalThis.calls = [];
      perf.setEntryCallback(function (...args) { calls.push(args); });
    )JS");
  }
};

TEST_F(PerformanceBindingTest, MilestonesAndCountsShareOneBuffer) {
  // Slots 3 to 5 still hold -1, the value of a milestone not reached; the first three are left out
  // of the check.
  EXPECT_EQ(Text("perf.milestones.slice(3).join()"), "-1,-1,-1");
  EXPECT_EQ(Text("perf.entryObserverCounts.join()"), "0,0,0,0,0");
  EXPECT_TRUE(RunChecked("perf.milestones.buffer === perf.entryObserverCounts.buffer")->IsTrue());
  // Six milestones of 8 bytes fill bytes 0 to 47, so byte 48 is where the observer counts begin.
  EXPECT_EQ(Number("new Uint8Array(perf.milestones.buffer)[48] = 7; perf.entryObserverCounts[0]"),
            7);

  // Only the six slots exist: other indexes change nothing.
  std::string before = Text("perf.milestones.join()");
  // 6 is the first index past the end; were it written, it would land in the observer counts that
  // follow in the same buffer.
  RunChecked("perf.markMilestone(6); perf.markMilestone(99); perf.markMilestone(-1)");
  EXPECT_EQ(Text("perf.milestones.join()"), before);
  // Clock readings on both sides bracket the stamp, which is in the nanoseconds of uv_hrtime.
  double start = static_cast<double>(uv_hrtime());
  RunChecked("perf.markMilestone(perf.perfConstants.PERF_MILESTONE_BOOTSTRAP_DONE)");
  double stamped = Number("perf.milestones[5]");
  EXPECT_GE(stamped, start);
  EXPECT_LE(stamped, static_cast<double>(uv_hrtime()));
}

TEST_F(PerformanceBindingTest, TimeOriginsAreTheProcesss) {
  // Script sees milliseconds: the monotonic origin is divided down from nanoseconds, the wall
  // clock below from microseconds.
  EXPECT_EQ(Number("perf.getTimeOrigin()"), static_cast<double>(ProcessTimeOrigin()) / 1e6);
  EXPECT_EQ(Number("perf.getTimeOriginWallClock()"), ProcessTimeOriginWallClock() / 1e3);
  EXPECT_TRUE(RunChecked("perf.getTimeOriginWallClock() <= Date.now()")->IsTrue());
  // This loop never waited.
  EXPECT_EQ(Number("perf.getLoopIdleTime()"), 0);
}

TEST_F(PerformanceBindingTest, CollectionsBecomeEntriesOnlyWhileObserved) {
  // A hook registered twice would show up below as more than two calls for two collections.
  RunChecked("perf.startGcTracking(); perf.startGcTracking()");  // the second changes nothing
  FullGC();
  // Entries reach the callback from an immediate, not during the collection, so each check has to
  // run the immediates first.
  RunImmediates();
  EXPECT_EQ(Number("calls.length"), 0);

  // Slot 0 counts the observers of gc entries.
  RunChecked("perf.entryObserverCounts[0] = 1");
  double before = static_cast<double>(uv_hrtime()) / 1e6;
  FullGC();
  isolate()->RequestGarbageCollectionForTesting(engine::Isolate::GarbageCollectionType::kMinor);
  RunImmediates();
  ASSERT_EQ(Number("calls.length"), 2);
  // Five arguments each: name, type, start, duration and details. The full collection reports type
  // 4 and the minor one type 1, in the order they ran.
  EXPECT_EQ(Text("calls.map((c) => [c.length, c[0], c[1], c[4].gcType].join(' ')).join()"),
            "5 gc gc 4,5 gc gc 1");
  EXPECT_GE(Number("calls[0][2]"), before);
  EXPECT_TRUE(RunChecked("calls.every((c) => c[3] >= 0)")->IsTrue());
  EXPECT_EQ(Number("calls[0][4].gcFlags & perf.perfConstants.PERF_GC_FLAG_FORCED"), 4);

  // Queued while observed, dropped when nobody observes any more.
  FullGC();
  // The count falls to zero between the collection and its immediate, so it must be read again at
  // delivery.
  RunChecked("perf.entryObserverCounts[0] = 0");
  RunImmediates();
  // Observed again but with the hook removed: one stop is enough after two starts, and the count
  // of calls stays at 2.
  RunChecked("perf.entryObserverCounts[0] = 1; perf.stopGcTracking()");
  FullGC();
  RunImmediates();
  EXPECT_EQ(Number("calls.length"), 2);
}

// Of four deliveries two arrive. A count of 2 still means one call, and an unknown type is ignored
// even with every count set.
TEST_F(PerformanceBindingTest, DeliverEntryHonoursTheCounts) {
  RunChecked(R"JS(
    const x = {};
    perf.deliverEntry('gc', x);            // not observed
    perf.entryObserverCounts[0] = 2;
    perf.deliverEntry('gc', x);            // once, with x
    perf.entryObserverCounts.fill(1);
    perf.deliverEntry('mark', x);          // not a type native code knows
    perf.deliverEntry('http2');            // undefined
    globalThis.delivered = calls.map((c) => [c.length, c[0] === x ? 'x' : String(c[0])].join(' '));
  )JS");
  EXPECT_EQ(Text("delivered.join()"), "1 x,1 undefined");
}

TEST_F(PerformanceBindingTest, TeardownRemovesTheHooks) {
  // Tracking is left running on purpose, with gc observed, so that teardown alone has to remove
  // the hook.
  RunChecked("perf.entryObserverCounts[0] = 1; perf.startGcTracking()");
  DestroyEnvironment();
  // A hook left behind would reach the deleted environment.
  FullGC();
}

}  // namespace
}  // namespace fesk
