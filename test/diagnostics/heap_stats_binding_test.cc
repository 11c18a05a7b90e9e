// The heap-statistics binding as the engine module uses it: the numbers it
// writes into its arrays, the space table, a space index past the last, the
// flag text, and arrays of their own for every environment.
#include <gtest/gtest.h>

#include "core/env_test.h"

namespace fesk {
namespace {

class HeapStatsBindingTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    SetGlobal("stats", LoadBinding("heap_stats"));
  }
};

TEST_F(HeapStatsBindingTest, StatisticsHoldTogether) {
  RunChecked("globalThis.keep = Array.from({ length: 10000 }, (_, i) => ({ i }))");
  RunChecked("stats.updateHeapStats(); globalThis.h = stats.heapStatsBuffer");
  EXPECT_EQ(Number("h.length"), 14);
  EXPECT_GT(Number("h[stats.HEAP_STAT_USED_SIZE]"), 0);
  EXPECT_TRUE(RunChecked("h[stats.HEAP_STAT_USED_SIZE] <= h[stats.HEAP_STAT_TOTAL_SIZE]")->IsTrue());
  EXPECT_TRUE(RunChecked("h[stats.HEAP_STAT_TOTAL_SIZE] <= h[stats.HEAP_STAT_SIZE_LIMIT]")->IsTrue());
  EXPECT_TRUE(RunChecked("[0, 1].includes(h[stats.HEAP_STAT_ZAP_GARBAGE])")->IsTrue());
  EXPECT_GE(Number("h[stats.HEAP_STAT_NATIVE_CONTEXTS]"), 1);
  EXPECT_TRUE(RunChecked("h[stats.HEAP_STAT_MALLOCED] <= h[stats.HEAP_STAT_PEAK_MALLOCED]")->IsTrue());

  RunChecked("stats.updateHeapCodeStats()");
  EXPECT_EQ(Number("stats.heapCodeStatsBuffer.length"), 4);
  EXPECT_TRUE(RunChecked("typeof stats.getCodeCacheVersionTag() === 'number' && "
                         "stats.getCodeCacheVersionTag() >>> 0 === stats.getCodeCacheVersionTag()")
                  ->IsTrue());
}

TEST_F(HeapStatsBindingTest, OneSpaceNamePerIndexAndZerosPastTheLast) {
  size_t count = isolate()->NumberOfHeapSpaces();
  EXPECT_EQ(Number("stats.heapSpaceNames.length"), count);
  for (size_t i = 0; i < count; ++i) {
    engine::HeapSpaceStatistics expected;
    ASSERT_TRUE(isolate()->GetHeapSpaceStatistics(&expected, i));
    SetGlobal("i", engine::Integer::New(isolate(), static_cast<int>(i)));
    EXPECT_EQ(Text("stats.heapSpaceNames[i]"), expected.space_name());
    RunChecked("stats.updateHeapSpaceStats(i); globalThis.s = Array.from(stats.heapSpaceStatsBuffer)");
    EXPECT_EQ(Number("s[stats.HEAP_SPACE_STAT_SIZE]"), expected.space_size());
    EXPECT_LE(Number("s[stats.HEAP_SPACE_STAT_USED]"), Number("s[stats.HEAP_SPACE_STAT_SIZE]"));
  }
  RunChecked("stats.heapSpaceStatsBuffer.fill(7); stats.updateHeapSpaceStats(stats.heapSpaceNames.length)");
  EXPECT_EQ(Text("stats.heapSpaceStatsBuffer.join()"), "0,0,0,0");
  // A binding checks its own arguments: no abort for a script that reaches it.
  EXPECT_TRUE(Run("stats.updateHeapSpaceStats(-1)").IsEmpty());
  EXPECT_TRUE(Run("stats.setEngineFlags(5)").IsEmpty());
}

TEST_F(HeapStatsBindingTest, AnEmptyFlagTextChangesNothing) {
  RunChecked("stats.setEngineFlags(''); stats.setEngineFlags('   ')");
  RunChecked("stats.setEngineFlags('--no-such-engine-flag')");
  RunChecked("stats.updateHeapStats()");
  EXPECT_GT(Number("stats.heapStatsBuffer[stats.HEAP_STAT_SIZE_LIMIT]"), 0);
}

// Every environment (a worker's too) loads the binding into arrays of its
// own: an update in one leaves the other's as it was.
TEST_F(HeapStatsBindingTest, EachEnvironmentHasArraysOfItsOwn) {
  engine::Local<engine::Context> other_context = engine::Context::New(isolate());
  auto* other = new Environment(env()->isolate_data(), other_context, {"fesk", "other.js"}, {});
  {
    engine::Context::Scope scope(other_context);
    BindingModule* module = ProcessBindingRegistry().FindInternal("heap_stats");
    engine::Local<engine::Object> exports = engine::Object::New(isolate());
    module->contextRegisterFunction(exports, engine::Undefined(isolate()), other_context, nullptr);
    SetGlobal("otherStats", exports);
  }
  RunChecked("otherStats.heapStatsBuffer.fill(-1); stats.updateHeapStats()");
  EXPECT_FALSE(RunChecked("otherStats.heapStatsBuffer === stats.heapStatsBuffer")->IsTrue());
  EXPECT_EQ(Text("[...new Set(otherStats.heapStatsBuffer)].join()"), "-1");
  EXPECT_GT(Number("stats.heapStatsBuffer[stats.HEAP_STAT_SIZE_LIMIT]"), 0);
  other->set_can_call_into_script(false);
  other->set_stopping(true);
  other->RunCleanup();
  delete other;
}

}  // namespace
}  // namespace fesk
