// The choice of the main script: each row of the order under its condition.
#include <gtest/gtest.h>

#include "startup/bootstrap.h"

namespace fesk {
namespace {

// Runs ChooseMainScript over a table of start-up conditions and compares the script it names. Rows
// that set several conditions pin which one wins: a worker beats "inspect", which in turn beats
// printHelp. Rows that set one condition, or none, pin the script chosen when nothing competes.
TEST(MainScript, TheFirstConditionThatHoldsChooses) {
  using C = MainScriptConditions;
  auto with = [](auto change) {
    C c;
    change(c);
    return c;
  };
  // A condition can also switch another off: evalGiven beats checkSyntax, but with
  // forceInteractive added the eval row no longer applies and checkSyntax wins. The first argument
  // "inspect" must match exactly; "Inspect" and "inspector" count as modules to run.
  const struct {
    C conditions;
    const char* script;
  } cases[] = {
      {with([](C& c) { c.isWorker = true; c.firstScriptArgument = "inspect"; }),
       kWorkerMainScript},
      {with([](C& c) { c.firstScriptArgument = "inspect"; c.printHelp = true; }),
       kInspectMainScript},
      {with([](C& c) { c.firstScriptArgument = "inspector"; }), kRunMainModuleScript},
      {with([](C& c) { c.firstScriptArgument = "Inspect"; }), kRunMainModuleScript},
      {with([](C& c) { c.buildSnapshot = true; c.printHelp = true; }), kBuildSnapshotMainScript},
      {with([](C& c) { c.printHelp = true; c.profileReport = true; }), kHelpMainScript},
      {with([](C& c) { c.profileReport = true; c.evalGiven = true; }), kProfileReportMainScript},
      {with([](C& c) { c.evalGiven = true; c.checkSyntax = true; }), kEvalStringMainScript},
      {with([](C& c) { c.evalGiven = true; c.forceInteractive = true; c.checkSyntax = true; }),
       kCheckSyntaxMainScript},
      {with([](C& c) { c.evalGiven = true; c.forceInteractive = true; }), kReplMainScript},
      {with([](C& c) { c.checkSyntax = true; c.runTests = true; }), kCheckSyntaxMainScript},
      {with([](C& c) { c.runTests = true; c.firstScriptArgument = "a.js"; }),
       kTestRunnerMainScript},
      {with([](C& c) { c.firstScriptArgument = "a.js"; c.stdinIsTerminal = true; }),
       kRunMainModuleScript},
      {with([](C& c) { c.firstScriptArgument = "-"; c.stdinIsTerminal = true; }),
       kReplMainScript},
      {with([](C& c) { c.firstScriptArgument = "-"; }), kEvalStdinMainScript},
      {with([](C& c) { c.stdinIsTerminal = true; }), kReplMainScript},
      {with([](C& c) { c.forceInteractive = true; }), kReplMainScript},
      {C(), kEvalStdinMainScript},
  };
  for (const auto& c : cases) {
    // Compares the characters, so the result may be a different pointer to equal text.
    EXPECT_STREQ(ChooseMainScript(c.conditions), c.script)
        << "first argument \"" << c.conditions.firstScriptArgument << "\"";
  }
}

}  // namespace
}  // namespace fesk
