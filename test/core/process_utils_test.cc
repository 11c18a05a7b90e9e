/*
 * Checks text splitting, diagnostic file names, the process title and the wall clock. Two of these
 * touch state that lasts for the whole process: file names draw on a running sequence, so the
 * first test compares two names instead of expecting a fixed number, and the title stays changed
 * once set, so the unset case is checked first.
 */
#include "core/process_utils.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <regex>
#include <set>

#include "core/formatter.h"

namespace fesk {
namespace {

TEST(SplitText, DropsEmptyPieces) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  };
  // Leading, trailing and doubled separators yield nothing, but spaces are kept: "a b, c" gives "a
  // b" and " c".
  const Case cases[] = {
      {"", {}},
      {",", {}},
      {"one", {"one"}},
      {",a,,b,", {"a", "b"}},
      {"a b, c", {"a b", " c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitText(c.text, ','), c.pieces) << c.text;
}

TEST(MakeDiagnosticFileName, HasTheDocumentedFormAndAFreshSequence) {
  std::string first = MakeDiagnosticFileName(7, "heap", "heapsnapshot");
  std::string second = MakeDiagnosticFileName(7, "heap", "heapsnapshot");
  const std::string pid = FormatString("%d", static_cast<int32_t>(uv_os_getpid()));
  std::smatch match;
  // The groups are date, time and sequence; the process id and the 7 passed in must match exactly.
  const std::regex form("heap\\.(\\d{8})\\.(\\d{6})\\." + pid + "\\.7\\.(\\d{3,})\\.heapsnapshot");
  ASSERT_TRUE(std::regex_match(first, match, form)) << first;
  // Taken out now because the next match overwrites the groups.
  const int first_sequence = std::stoi(match[3]);
  ASSERT_TRUE(std::regex_match(second, match, form)) << second;
  EXPECT_EQ(std::stoi(match[3]), first_sequence + 1);

  LocalTime now;
  ReadLocalTime(&now);
  EXPECT_GE(now.year, 2024);
  // Months count from 1 here, unlike tm_mon in the C library.
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  EXPECT_LT(now.milliseconds, 1000);
}

TEST(MakeDiagnosticFileName, SequenceGrowsPastThreeDigits) {
  std::string name;
  for (int i = 0; i < 1000; ++i) name = MakeDiagnosticFileName(0, "r", "json");
  // The three digits are a minimum width: a larger sequence number is written in full, not cut or
  // wrapped.
  EXPECT_TRUE(std::regex_search(name, std::regex("\\.\\d{4}\\.json$"))) << name;
}

TEST(ProcessTitle, ReadsLongTitlesAndFallsBackWhenUnset) {
  // Has to run before uv_setup_args, while libuv has no title to give and the fallback is used.
  EXPECT_EQ(ReadProcessTitle("fallback"), "fallback");
  EXPECT_EQ(ProcessLabel(), FormatString("fesk[%d]", static_cast<int32_t>(uv_os_getpid())));

  // libuv keeps the title in the argument block it was given, so the block
  // must be longer than the title.
  static std::string argument(200, 'a');
  // Static like the block it points to, because libuv goes on using that memory after the test has
  // returned.
  static char* argv[] = {&argument[0], nullptr};
  uv_setup_args(1, argv);
  const std::string title(100, 't');
  ASSERT_EQ(uv_set_process_title(title.c_str()), 0);
  EXPECT_EQ(ReadProcessTitle("fallback"), title);
  EXPECT_EQ(ProcessLabel(), FormatString("%s[%d]", title, static_cast<int32_t>(uv_os_getpid())));
}

TEST(WallClockMicros, IsMicrosecondsSinceTheEpoch) {
  uv_timeval64_t now;
  ASSERT_EQ(uv_gettimeofday(&now), 0);
  double micros = WallClockMicros();
  // The tolerance of two seconds covers the fraction that tv_sec drops and the time between the
  // two readings.
  EXPECT_NEAR(micros / 1e6, static_cast<double>(now.tv_sec), 2.0);
}

}  // namespace
}  // namespace fesk
