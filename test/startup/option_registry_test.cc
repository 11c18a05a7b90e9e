// The option registries: registration and merge rules, accessors that follow
// swapped records, fesk's table against its records, and the environment
// variables that set options.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "startup/option_registry.h"
#include "startup/option_table.h"
#include "startup/options.h"
#include "startup_test_util.h"

namespace fesk {
namespace {

using Strings = std::vector<std::string>;

class ChildRecord : public OptionsRecord {
 public:
  void Validate(std::vector<std::string>*) override {}
  bool flag = false;
  bool other = false;
  std::string text;
};

// Has a flag of the same name as the child's, so the merge test can tell which of the two records
// an option wrote to.
class ParentRecord : public OptionsRecord {
 public:
  void Validate(std::vector<std::string>*) override {}
  std::shared_ptr<ChildRecord> child = std::make_shared<ChildRecord>();
  bool flag = false;
};

// The step Merge is given for getting from a parent record to its child. The cast is unchecked, so
// the registry it is merged into must only be used with a ParentRecord. Ownership stays with the
// parent.
OptionsRecord* ChildOf(OptionsRecord* parent) {
  return static_cast<ParentRecord*>(parent)->child.get();
}

// Repeated names are settled in opposite ways: a second AddOption is ignored, while a second
// AddAlias replaces the expansion. Parsing then shows that the surviving option kept its field as
// well as its help text.
TEST(OptionRegistry, FirstOptionAndLastAliasWin) {
  OptionRegistry r;
  r.AddOption("--flag", "first", &ChildRecord::flag);
  r.AddOption("--flag", "second", &ChildRecord::other);
  r.AddAlias("-f", "--flag");
  r.AddAlias("-f", "--text");
  EXPECT_EQ(r.FindOption("--flag")->helpText, "first");
  EXPECT_EQ(*r.FindAlias("-f"), Strings{"--text"});

  ChildRecord record;
  Strings args{"prog", "--flag"}, engineArgs, errors;
  r.Parse(&args, nullptr, &engineArgs, &record, kCommandLineMode, &errors);
  EXPECT_TRUE(record.flag);
  EXPECT_FALSE(record.other);
}

// On a clash Merge keeps the parent's entry for options and aliases alike, unlike a repeated
// AddAlias, where the later one wins. Entries only the child has are taken over and reach its
// record through ChildOf.
TEST(OptionRegistry, MergeKeepsTheParentsOwnEntries) {
  OptionRegistry child;
  child.AddOption("--flag", "child", &ChildRecord::flag);
  child.AddOption("--other", "", &ChildRecord::other);
  child.AddOption("--text", "", &ChildRecord::text);
  child.Implies("--text", "--other");
  child.AddAlias("-f", "--flag");
  child.AddAlias("-o", "--other");

  OptionRegistry parent;
  parent.AddOption("--flag", "parent", &ParentRecord::flag);
  // The parent has no --other yet, which shows that AddAlias accepts an expansion naming an option
  // that is registered later.
  parent.AddAlias("-f", "--other");
  parent.Merge(child, ChildOf);

  EXPECT_EQ(parent.FindOption("--flag")->helpText, "parent");
  EXPECT_EQ(*parent.FindAlias("-f"), Strings{"--other"});
  EXPECT_EQ(*parent.FindAlias("-o"), Strings{"--other"});

  ParentRecord record;
  // --flag sets the parent's own field, "t" lands in child->text, and the implication carried over
  // from --text sets child->other although --other is not among the arguments.
  Strings args{"prog", "--flag", "--text", "t"}, engineArgs, errors;
  parent.Parse(&args, nullptr, &engineArgs, &record, kCommandLineMode, &errors);
  EXPECT_TRUE(record.flag);
  EXPECT_FALSE(record.child->flag);  // the child's --flag is out of reach
  EXPECT_EQ(record.child->text, "t");
  EXPECT_TRUE(record.child->other);  // the implication went through the child
}

// Lookup walks from the process record through the isolate record to the environment record at
// each call. That is why swapping a shared pointer is enough to redirect an option, and why an
// address from Lookup must not be kept across a swap.
TEST(OptionRegistry, AccessorsFollowSwappedRecords) {
  PerProcessOptions record;
  const OptionSpec* traceExit = ProcessOptionRegistry().FindOption("--trace-exit");
  ASSERT_NE(traceExit, nullptr);
  EXPECT_EQ(traceExit->field->Lookup(&record), &record.isolateOptions->environmentOptions->traceExit);

  auto replacement = std::make_shared<EnvironmentOptions>();
  record.isolateOptions->environmentOptions = replacement;
  EXPECT_EQ(traceExit->field->Lookup(&record), &replacement->traceExit);
}

TEST(OptionRegistryDeathTest, ImplicationsOntoTheWrongKindAreTableFaults) {
  // In this style the death-test child process starts the binary afresh and runs this test from
  // the top, so the set-up below has to succeed there as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  OptionRegistry r;
  r.AddOption("--flag", "", &ChildRecord::flag);
  r.AddOption("--text", "", &ChildRecord::text);
  r.AddOption("--engine", "", kEngineOption);
  // Implying an engine option is accepted, yet ImpliesNot onto the same option dies below. A
  // string option cannot be implied at all.
  r.Implies("--flag", "--engine");
  EXPECT_DEATH(r.Implies("--flag", "--text"), "wrong kind");
  EXPECT_DEATH(r.ImpliesNot("--flag", "--engine"), "wrong kind");
  EXPECT_DEATH(r.Implies("--flag", "--missing"), "unknown option");
}

// The shape of fesk's table: a name registered twice would vanish silently
// (the first registration wins), and this is where it shows.
TEST(OptionTable, HoldsEveryOption) {
  // The seven kind counts add up to the total: 12 + 10 + 65 + 4 + 1 + 23 + 3 = 118. A new option
  // therefore changes the total and one kind, and possibly the other counts too.
  const OptionRegistry& registry = ProcessOptionRegistry();
  std::map<OptionKind, int> kinds;
  int commandLineOnly = 0;
  int defaultTrue = 0;
  for (const auto& [name, spec] : registry.options()) {
    ++kinds[spec.kind];
    commandLineOnly += spec.envSetting == kDisallowedInEnvironment;
    defaultTrue += spec.defaultIsTrue;
    EXPECT_EQ(name.compare(0, 2, "--"), 0) << name;
  }
  EXPECT_EQ(registry.options().size(), 118u);
  EXPECT_EQ(kinds[kNoOp], 12);
  EXPECT_EQ(kinds[kEngineOption], 10);
  EXPECT_EQ(kinds[kBoolean], 65);
  EXPECT_EQ(kinds[kInteger], 4);
  EXPECT_EQ(kinds[kUInteger], 1);
  EXPECT_EQ(kinds[kString], 23);
  EXPECT_EQ(kinds[kStringList], 3);
  EXPECT_EQ(commandLineOnly, 18);
  EXPECT_EQ(defaultTrue, 7);
  EXPECT_EQ(registry.aliases().size(), 16u);
  size_t implications = 0;
  // Each entry groups the implications of one option, so the group sizes are summed rather than
  // the entries counted.
  for (const auto& entry : registry.implications()) implications += entry.second.size();
  EXPECT_EQ(implications, 7u);
  // Counting the inner registries separately catches an option that moved between the isolate and
  // environment levels while the process total stayed the same.
  EXPECT_EQ(IsolateOptionRegistry().options().size(), 85u);
  EXPECT_EQ(EnvironmentOptionRegistry().options().size(), 71u);
}

TEST(OptionTable, BooleanDefaultsMatchTheRecords) {
  PerProcessOptions record;
  for (const auto& [name, spec] : ProcessOptionRegistry().options()) {
    if (spec.kind != kBoolean) continue;
    // Lookup gives an untyped pointer; the cast to bool* is valid only because other kinds were
    // skipped above.
    bool initial = *static_cast<bool*>(spec.field->Lookup(&record));
    // The start-up snapshot is on by default but reported as not.
    if (name == "--startup-snapshot") {
      EXPECT_TRUE(initial);
      EXPECT_FALSE(spec.defaultIsTrue);
      continue;
    }
    EXPECT_EQ(initial, spec.defaultIsTrue) << name;
  }
}

TEST(OptionTable, FreshRecordDefaults) {
  PerProcessOptions record;
  EXPECT_EQ(record.threadPoolSize, 4);
  EXPECT_TRUE(record.useSnapshot);
  EXPECT_EQ(record.secureHeapMin, 2);
  EXPECT_EQ(record.codeRemapMode, "off");
  EXPECT_NE(record.traceFilePattern.find("${rotation}"), std::string::npos);
  const EnvironmentOptions& env = *record.isolateOptions->environmentOptions;
  EXPECT_EQ(env.httpHeaderLimit, 16384u);
  EXPECT_EQ(env.debuggerOptions.debuggerEndpoint.port, 9229);
  std::vector<std::string> errors;
  // The defaults have to pass the record's own validation, or a start without any options would
  // already report errors.
  record.Validate(&errors);
  EXPECT_EQ(errors, Strings{});
}

// A flag variable counts only when it is exactly "1": the second row's "true" and "11" both leave
// their options false. The lookup is passed in as a function, so these cases do not touch the real
// process environment.
TEST(OptionEnvironmentVariables, SetOptionsBeforeTheCommandLine) {
  struct Case {
    std::map<std::string, std::string> vars;
    bool pendingDeprecation;
    bool preserveSymlinks;
    bool preserveSymlinksMain;
    const char* warningsFile;
  } cases[] = {
      {{{kPendingDeprecationEnvVar, "1"}}, true, false, false, ""},
      {{{kPendingDeprecationEnvVar, "true"}, {kPreserveSymlinksEnvVar, "11"}}, false, false,
       false, ""},
      {{{kPreserveSymlinksEnvVar, "1"}, {kPreserveSymlinksMainEnvVar, "1"}}, false, true, true,
       ""},
      {{{kWarningsFileEnvVar, "w.log"}}, false, false, false, "w.log"},
  };
  for (const Case& c : cases) {
    EnvironmentOptions options;
    options.pendingDeprecation = true;  // an unset variable clears what was there
    ApplyEnvironmentFlags(&options, [&](const char* name) {
      auto it = c.vars.find(name);
      return it == c.vars.end() ? std::string() : it->second;
    });
    EXPECT_EQ(options.pendingDeprecation, c.pendingDeprecation);
    EXPECT_EQ(options.preserveSymlinks, c.preserveSymlinks);
    EXPECT_EQ(options.preserveSymlinksMain, c.preserveSymlinksMain);
    EXPECT_EQ(options.warningsFile, c.warningsFile);
  }

  // A warnings file already set stays, and the command line has the last word.
  ParseOutcome o;
  // Flags and the warnings file follow different rules: a flag is overwritten from its variable,
  // while a file name that is already set is kept.
  o.env().warningsFile = "given.log";
  ApplyEnvironmentFlags(&o.env(), [](const char* name) {
    return std::string(name == std::string(kWarningsFileEnvVar) ? "env.log" : "1");
  });
  EXPECT_EQ(o.env().warningsFile, "given.log");
  // The variables were applied first, so the command line can undo pendingDeprecation.
  // preserveSymlinks, which the arguments do not mention, keeps the value its variable gave it.
  o.args = {"fesk", "--no-pending-deprecation"};
  o.exitCode = ParseProcessOptions(o.options.get(), &o.args, &o.execArgs, &o.engineArgs, &o.errors);
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_FALSE(o.env().pendingDeprecation);
  EXPECT_TRUE(o.env().preserveSymlinks);
}

TEST(OptionEnvironmentVariables, ReadFromTheProcessEnvironment) {
  setenv(kPreserveSymlinksEnvVar, "1", 1);
  unsetenv(kPendingDeprecationEnvVar);
  EnvironmentOptions options;
  ApplyProcessEnvironmentFlags(&options);
  EXPECT_TRUE(options.preserveSymlinks);
  EXPECT_FALSE(options.pendingDeprecation);
  // Clears the variable so that later tests in the same process do not inherit it. The checks
  // above are non-fatal, so this line runs even when one of them fails.
  unsetenv(kPreserveSymlinksEnvVar);
}

}  // namespace
}  // namespace fesk
