// The completion listing and the option descriptions that the options binding
// will hand to scripts.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "startup/option_descriptions.h"
#include "startup/option_table.h"

namespace fesk {

// For comparing option values in this test.
bool operator==(const HostAndPort& a, const HostAndPort& b) {
  return a.host == b.host && a.port == b.port;
}

namespace {

// Returns a pointer into description.options, so it is good only while that description lives and
// its vector is left alone. A name that is not there gives null, which callers check before
// dereferencing.
const OptionDescription* Find(const OptionsDescription& description, const std::string& name) {
  for (const OptionDescription& option : description.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// CollectOptionDescriptions is handed an isolate and an environment record that do not belong
// together or to the process record. The test checks that their values show up in the result, and
// that all three owners point at their former records afterwards.
TEST(OptionDescriptions, ShowOneEnvironmentsValuesAndPutTheRecordsBack) {
  PerProcessOptions* process = ProcessOptions().get();
  // Holding shared pointers to the original records keeps them alive, so the equality checks after
  // the call cannot match a new record that reuses a freed address.
  std::shared_ptr<PerIsolateOptions> ownIsolate = process->isolateOptions;
  std::shared_ptr<EnvironmentOptions> ownEnvironment = ownIsolate->environmentOptions;

  auto isolate = std::make_shared<PerIsolateOptions>();
  isolate->reportSignal = "SIGHUP";
  auto environment = std::make_shared<EnvironmentOptions>();
  environment->traceExit = true;
  environment->preloadModules = {"a.js", "b.js"};
  environment->engineFlagMirror = true;
  environment->httpHeaderLimit = 100;
  environment->heapSnapshotNearLimit = -2;

  OptionsDescription description = CollectOptionDescriptions(isolate, environment);
  EXPECT_EQ(process->isolateOptions, ownIsolate);
  EXPECT_EQ(process->isolateOptions->environmentOptions, ownEnvironment);
  EXPECT_NE(isolate->environmentOptions, environment);  // the isolate's own is back too

  EXPECT_EQ(description.options.size(), ProcessOptionRegistry().options().size());
  // Variant equality compares the held alternative before the value, so each row spells out its
  // exact type: int64_t{4} would not equal uint64_t{4}. A std::monostate row means the option is
  // listed but carries no value.
  struct Expected {
    const char* name;
    OptionValue value;
  } expected[] = {
      {"--trace-exit", true},
      {"--preload", std::vector<std::string>{"a.js", "b.js"}},
      {"--report-signal", std::string("SIGHUP")},
      {"--max-http-header-size", uint64_t{100}},
      {"--heap-snapshots-near-limit", int64_t{-2}},
      {"--engine-threads", int64_t{4}},
      {kAbortOnUncaughtOption, true},
      {"--jit", std::monostate()},
      {"--enable-workers", std::monostate()},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const OptionDescription* option = Find(description, e.name);
    // The assertion ends the whole test, not just this row, because the next line dereferences the
    // pointer.
    ASSERT_NE(option, nullptr);
    EXPECT_TRUE(option->value == e.value);
  }

  const OptionDescription* snapshot = Find(description, "--startup-snapshot");
  ASSERT_NE(snapshot, nullptr);
  // The description carries a default and a current value separately, and for this option they
  // differ on purpose. std::get throws if the value is not held as a bool.
  EXPECT_FALSE(snapshot->defaultIsTrue);
  EXPECT_TRUE(std::get<bool>(snapshot->value));
  const OptionDescription* help = Find(description, "--help");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->kind, kBoolean);
  EXPECT_EQ(help->envSetting, kDisallowedInEnvironment);
  EXPECT_FALSE(help->helpText.empty());

  EXPECT_EQ(description.aliases.size(), ProcessOptionRegistry().aliases().size());
  bool foundPe = false;
  for (const auto& [key, expansion] : description.aliases) {
    if (key == "-pe") {
      foundPe = true;
      EXPECT_EQ(expansion, (std::vector<std::string>{"--print", "--eval"}));
    }
  }
  EXPECT_TRUE(foundPe);
}

TEST(OptionDescriptions, EnvironmentFlags) {
  // The rows show that noGlobalSearchPaths has two sources: it is true when 128 is in the flags or
  // when the option globalSearchPaths is false. skipModuleLoader follows 8 alone, whatever the
  // option says.
  struct Case {
    uint64_t flags;
    bool globalSearchPaths;
    bool skipModuleLoader;
    bool noGlobalSearchPaths;
  } cases[] = {
      {0, true, false, false},
      {8, true, true, false},
      {128, true, false, true},
      {0, false, false, true},
      {8 | 128, false, true, true},
  };
  for (const Case& c : cases) {
    EnvironmentOptions options;
    options.globalSearchPaths = c.globalSearchPaths;
    EnvironmentFlagsDescription flags = CollectEnvironmentFlags(c.flags, options);
    EXPECT_EQ(flags.skipModuleLoader, c.skipModuleLoader) << c.flags;
    EXPECT_EQ(flags.noGlobalSearchPaths, c.noGlobalSearchPaths) << c.flags;
  }
}

TEST(OptionDescriptions, CompletionListsEveryNameOnce) {
  std::string text = ListOptionNames();
  size_t start = text.find("compgen -W '");
  ASSERT_NE(start, std::string::npos);
  start += std::string("compgen -W '").size();
  size_t end = text.find('\'', start);
  ASSERT_NE(end, std::string::npos);
  // The added spaces let the first and last names match as whole words too, so "--print" is not
  // found inside a longer name.
  std::string words = " " + text.substr(start, end - start) + " ";
  EXPECT_EQ(words.find("  "), std::string::npos);  // single separators, none at the ends

  const OptionRegistry& registry = ProcessOptionRegistry();
  size_t names = 0;
  auto expectOnce = [&](const std::string& name) {
    std::string word = " " + name + " ";
    size_t at = words.find(word);
    EXPECT_NE(at, std::string::npos) << name;
    // Searching resumes just past the leading space of the first match. In " --a --a " the first
    // hit is at 0 and the next search starts at 1, so it still sees the shared space at 4 and
    // reports the duplicate.
    EXPECT_EQ(words.find(word, at + 1), std::string::npos) << name;
    ++names;
  };
  for (const auto& entry : registry.options()) expectOnce(entry.first);
  for (const auto& entry : registry.aliases()) {
    // "--print <arg>" is a lookup key for "--print" with a value, not a name.
    if (entry.first.find(OptionRegistry::kValueMarker) == std::string::npos &&
        registry.FindOption(entry.first) == nullptr) {
      expectOnce(entry.first);
    }
  }
  // The 118 options plus 14 of the 16 aliases; the filter above leaves out the other two.
  EXPECT_EQ(names, 132u);
}

}  // namespace
}  // namespace fesk
