/*
 * Checks the text that fatal paths write to stderr and that they abort. Each failing call runs in
 * a death-test child, whose output is matched against a regular expression while the parent
 * carries on. The loop cases cover both outcomes of closing a libuv loop: silence when it is
 * empty, a handle listing and a failed assertion when it is not.
 */
#include "core/assert.h"

#include <gtest/gtest.h>
#include <uv.h>

#include "core/death_test.h"
#include "core/loop_report.h"

// Outside any anonymous namespace, so that its virtual table has a symbol
// the loop report can name.
struct LoopOwnerForTest {
  virtual ~LoopOwnerForTest() = default;
  uv_timer_t timer;
};

namespace fesk {
namespace {

using AssertDeathTest = DeathTest;

void FailingCheck() {
  int apples = 2;
  // 2 + 1 is 3, not 4, so this fails; the report quotes the operand expressions, not their values.
  CHECK_EQ(apples + 1, 4);
}

TEST_F(AssertDeathTest, FailedCheckReportsLabelLocationAndBacktrace) {
  EXPECT_EXIT(FailingCheck(), ExitedWithAbortStatus(),
              "^fesk\\[[0-9]+\\]: [^\n]*assert_test\\.cc:[0-9]+: FailingCheck: "
              "Assertion failed: \\(apples \\+ 1\\) == \\(4\\)\n"
              "  1: 0x[0-9a-f]+ [^\n]*\n"
              ".*fesk::ReportAssertionFailure");
}

TEST_F(AssertDeathTest, EmptyFunctionTextDropsItsSeparator) {
  static const AssertionRecord record = {"here.cc:7", "what broke", ""};
  EXPECT_EXIT(ReportAssertionFailure(record), ExitedWithAbortStatus(),
              "^fesk\\[[0-9]+\\]: here\\.cc:7: Assertion failed: what broke\n");
}

TEST_F(AssertDeathTest, FatalErrorPrintsLocationWhenGiven) {
  EXPECT_EXIT(FatalError("Where", "what"), ExitedWithAbortStatus(),
              "^FATAL ERROR: Where what\n  1: ");
  // The percent sign must come out verbatim, so the message cannot serve as a format string.
  EXPECT_EXIT(FatalError(nullptr, "100% gone"), ExitedWithAbortStatus(),
              "^FATAL ERROR: 100% gone\n");
}

TEST(CloseLoopOrReportHandles, EmptyLoopClosesQuietly) {
  uv_loop_t loop;
  ASSERT_EQ(uv_loop_init(&loop), 0);
  testing::internal::CaptureStderr();
  CloseLoopOrReportHandles(&loop);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

void LeaveHandlesOpen(bool with_owner) {
  // Each death test calls this in its own child process, so the static loop is initialised once
  // per process.
  static uv_loop_t loop;
  uv_loop_init(&loop);
  auto* owner = new LoopOwnerForTest();
  // Initialising is enough: a timer never started still counts as open until uv_close, so the loop
  // cannot close.
  uv_timer_init(&loop, &owner->timer);
  owner->timer.data = with_owner ? owner : nullptr;
  CloseLoopOrReportHandles(&loop);
}

TEST_F(AssertDeathTest, LoopWithOpenHandleIsReportedThenAborts) {
  EXPECT_EXIT(LeaveHandlesOpen(true), ExitedWithAbortStatus(),
              "Loop 0x[0-9a-f]+ cannot close, these handles are still open:\n"
              "  handle 0x[0-9a-f]+: timer\n"
              "    close callback \\(nil\\) \n"
              "    data 0x[0-9a-f]+ [^\n]*\n"
              "    first word of data 0x[0-9a-f]+ vtable for LoopOwnerForTest[^\n]*\n"
              "Loop 0x[0-9a-f]+: 1 open handle\\(s\\)\n"
              "[^\n]*Assertion failed: \\(status\\) == \\(0\\)");
  // A handle without data has no fourth line.
  EXPECT_EXIT(LeaveHandlesOpen(false), ExitedWithAbortStatus(),
              "    data \\(nil\\) \nLoop 0x[0-9a-f]+: 1 open handle");
}

}  // namespace
}  // namespace fesk
