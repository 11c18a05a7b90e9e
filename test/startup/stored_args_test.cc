// The start array: stored arguments behind the program name, the switch that
// leaves the extra one out, and one block holding every string.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "startup/stored_args.h"
#include "startup_test_util.h"

namespace fesk {
namespace {

// Copies the strings out of the array, which lets a whole array be compared and printed as one
// list.
std::vector<std::string> Strings(const StartArguments& start) {
  return std::vector<std::string>(start.argv, start.argv + start.count);
}

TEST(StoredArguments, GoBehindTheProgramNameAndBeforeTheUsersArguments) {
  char name[] = "fesk", script[] = "app.js", option[] = "-x";
  char* argv[] = {name, script, option};
  // Each string carries its own NUL and the literal adds one more, so an empty string ends the
  // block.
  const char block[] = "--first\0--second=2\0";
  StartArguments start = BuildStartArguments(3, argv, block, "--extra");
  EXPECT_EQ(Strings(start), (std::vector<std::string>{"fesk", "--first", "--second=2", "--extra",
                                                       "app.js", "-x"}));
  // Back to back in one block, in array order.
  for (int i = 1; i < start.count; ++i) {
    // For example "fesk" takes 5 bytes with its NUL, so "--first" must start 5 bytes after it.
    EXPECT_EQ(start.argv[i], start.argv[i - 1] + strlen(start.argv[i - 1]) + 1);
  }
  EXPECT_NE(start.argv[1], block);
  // Two arguments from the block plus the extra one.
  EXPECT_EQ(InsertedStoredArgumentCount(), 3);  // what execArgv leaves out

  char* alone[] = {name};
  EXPECT_EQ(Strings(BuildStartArguments(1, alone, "", nullptr)),
            (std::vector<std::string>{"fesk"}));
  // The count describes the latest call: the 3 of the first array must not linger.
  EXPECT_EQ(InsertedStoredArgumentCount(), 0);
}

TEST(StoredArguments, TheSwitchLeavesTheExtraArgumentOutByItsPrefix) {
  // The match is case-sensitive and needs the whole prefix; whatever follows it is ignored, as
  // "fesk_conf_2" shows.
  const struct {
    const char* value;
    bool added;
  } cases[] = {
      {nullptr, true},      {"", true},           {"fesk_con", true}, {"FESK_CONF", true},
      {"fesk_conf", false}, {"fesk_conf_2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShouldAddExtraStoredArgument(c.value), c.added) << (c.value ? c.value : "unset");
  }
}

TEST(StoredArguments, TheBuildsOwnAreValidOptions) {
  std::vector<std::string> argv = {"fesk"};
  // Steps from string to string until the empty one that ends the block.
  for (const char* cursor = kStoredArgumentBlock; *cursor != '\0';
       cursor += strlen(cursor) + 1) {
    argv.push_back(cursor);
  }
  argv.push_back(kExtraStoredArgument);
  argv.push_back("script.js");
  ParseOutcome outcome = ParseCommandLine(argv);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(outcome.errors.empty());
  // The parser must take each stored argument as an option; one it did not consume would remain
  // here before the script.
  EXPECT_EQ(outcome.args, (std::vector<std::string>{"fesk", "script.js"}));
}

}  // namespace
}  // namespace fesk
