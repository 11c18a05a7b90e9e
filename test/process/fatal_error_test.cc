// Fatal errors: the line, the report when asked for, the 134 exit, and no
// wait on an options lock that the failing thread holds.
#include "core/fatal_error.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/assert.h"
#include "core/death_test.h"
#include "startup/options.h"

namespace fesk {
namespace {

using FatalErrorDeathTest = DeathTest;

void ReportToStderr(engine::Isolate*, Environment*, const char* message, const char* trigger) {
  fprintf(stderr, "report: %s (%s)\n", message, trigger);
}

TEST_F(FatalErrorDeathTest, LineReportAndBacktrace) {
  EXPECT_EXIT(FatalErrorExit("Where", "what broke"), ExitedWithAbortStatus(),
              "^FATAL ERROR: Where what broke\n  1: ");
  // With a writer and the option: the report comes between line and trace.
  EXPECT_EXIT(
      {
        SetFatalErrorReportWriter(ReportToStderr);
        ProcessOptions()->reportOnFatalError = true;
        FatalErrorExit(nullptr, "out of luck");
      },
      ExitedWithAbortStatus(),
      "^FATAL ERROR: out of luck\nreport: out of luck \\(FatalError\\)\n  1: ");
  EXPECT_EXIT(
      {
        SetFatalErrorReportWriter(ReportToStderr);
        FatalErrorExit(nullptr, "no report asked for");
      },
      ExitedWithAbortStatus(), "^FATAL ERROR: no report asked for\n  1: ");
}

// A fatal error raised while the failing thread holds the options lock ends
// the process without a report instead of waiting for itself.
TEST_F(FatalErrorDeathTest, HeldOptionsLockDoesNotHang) {
  EXPECT_EXIT(
      {
        SetFatalErrorReportWriter(ReportToStderr);
        std::lock_guard<std::mutex> lock(OptionsMutex());
        ProcessOptions()->reportOnFatalError = true;
        FatalError("option check", "inconsistent options");
      },
      ExitedWithAbortStatus(), "^FATAL ERROR: option check inconsistent options\n  1: ");
}

}  // namespace
}  // namespace fesk
