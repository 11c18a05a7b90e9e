/*
 * Checks how a comma-separated list switches debug categories on and how those switches decide
 * what DebugPrint writes to stderr. The parsing tests turn the switches back into a set of names
 * and compare it with the expected set, first from literal lists and then from the environment
 * variable. The printing test uses small fake resources, so it needs neither an isolate nor a
 * loop.
 */
#include "core/debug_categories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "core/debug_print.h"

namespace fesk {
namespace {

std::set<std::string> Enabled(const DebugCategorySwitches& switches) {
  std::set<std::string> names;
  for (int i = 0; i < kDebugCategoryCount; ++i) {
    auto id = static_cast<DebugCategoryId>(i);
    if (switches.enabled(id)) names.insert(DebugCategoryName(id));
  }
  return names;
}

// The text tcp is a substring of all three names, so that single entry switches on all of them.
const std::set<std::string> kTcp = {"TCP", "TCPSERVER", "TCPCONNECTREQ"};

TEST(ParseDebugCategoryList, EntriesMatchNamesAsSubstringsIgnoringCase) {
  std::set<std::string> all;
  for (int i = 0; i < kDebugCategoryCount; ++i) {
    all.insert(DebugCategoryName(static_cast<DebugCategoryId>(i)));
  }
  ASSERT_EQ(all.size(), 65u);
  struct Case {
    const char* list;
    std::set<std::string> enabled;
  };
  // An entry that is empty matches every name, because the empty text is a substring of each:
  // ",tcp" and "udp,,tty" enable everything. A comma at the end adds no such entry, nor does an
  // empty list. Spaces are not trimmed, so " tcp" matches nothing.
  const Case cases[] = {
      {"", {}},
      {"tcp", kTcp},
      {"TcP", kTcp},
      {"tcp,", kTcp},
      {"none", {"NONE"}},
      {"http2,Wasi", {"HTTP2SESSION", "HTTP2STREAM", "HTTP2PING", "HTTP2SETTINGS", "WASI"}},
      {"debugger", {"DEBUGGER_SERVER", "DEBUGGER_PROFILER"}},
      {" tcp", {}},
      {"unknown", {}},
      {",tcp", all},
      {"udp,,tty", all},
  };
  for (const Case& c : cases) {
    DebugCategorySwitches switches;
    ParseDebugCategoryList(&switches, c.list);
    EXPECT_EQ(Enabled(switches), c.enabled) << "list \"" << c.list << "\"";
  }
}

TEST(ParseDebugCategoryList, NeverSwitchesOff) {
  DebugCategorySwitches switches;
  ParseDebugCategoryList(&switches, "tcp");
  // The second list adds to the first; only Clear takes categories away.
  ParseDebugCategoryList(&switches, "udp");
  EXPECT_TRUE(switches.enabled(DebugCategoryId::TCP));
  EXPECT_TRUE(switches.enabled(DebugCategoryId::UDPSENDREQ));
  switches.Clear();
  EXPECT_EQ(Enabled(switches), std::set<std::string>());
}

TEST(ParseDebugCategories, ReadsTheEnvironmentVariable) {
  ASSERT_STREQ(kDebugCategoryVariable, "FESK_DEBUG_NATIVE");
  unsetenv(kDebugCategoryVariable);
  DebugCategorySwitches unset;
  ParseDebugCategories(&unset);
  EXPECT_EQ(Enabled(unset), std::set<std::string>());

  setenv(kDebugCategoryVariable, "SNAPSHOT,Tcp", 1);
  // This object is shared by the whole process and parsing only adds to it, so the exact
  // comparison below holds only if no earlier test in the process switched on other categories.
  DebugCategorySwitches& process = ProcessDebugCategories();
  ParseDebugCategories(&process);
  std::set<std::string> expected = kTcp;
  expected.insert({"SNAPSHOT", "HEAPSNAPSHOT", "WORKERHEAPSNAPSHOT"});
  EXPECT_EQ(Enabled(ProcessDebugCategories()), expected);
  unsetenv(kDebugCategoryVariable);
}

struct FakeEnvironment {
  DebugCategorySwitches switches;
  const DebugCategorySwitches& debug_categories() const { return switches; }
};

// Carries what a printed line depends on: the environment whose switches are consulted, and the
// provider type that selects the category and the name in front of the line.
struct FakeResource {
  FakeEnvironment* environment;
  int32_t type;
  FakeEnvironment* env() const { return environment; }
  int32_t provider_type() const { return type; }
  std::string DiagnosticName() const { return AsyncProviderName(type); }
};

TEST(DebugPrint, WritesPrefixedLinesOnlyForSwitchedOnCategories) {
  FakeEnvironment first, second;
  ParseDebugCategoryList(&first.switches, "tcp");
  ParseDebugCategoryList(&second.switches, "udp");
  FakeResource tcp{&first, PROVIDER_TCP};
  FakeResource udp{&first, PROVIDER_UDP};
  FakeResource udp_elsewhere{&second, PROVIDER_UDP};

  testing::internal::CaptureStderr();
  // Without arguments the text is written as it stands, so the percent signs are not read as
  // directives.
  DebugPrint(&tcp, "100% plain, %d untouched");
  DebugPrint(&tcp, "read %d bytes from %s", int32_t{42}, "fd%s");
  DebugPrint(&udp, "not written %d", 1);
  // Has the same provider type as the resource before it, but its environment has udp on, so the
  // line appears: switches belong to an environment.
  DebugPrint(&udp_elsewhere, "sent %u", uint64_t{7});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TCP 100% plain, %d untouched\n"
            "TCP read 42 bytes from fd%s\n"
            "UDP sent 7\n");
}

}  // namespace
}  // namespace fesk
