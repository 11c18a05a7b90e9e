// The record checks and the exit codes of option processing, as start-up sees
// them: every rule with a command line that breaks it (exit code 9, or 12 for
// the two checks start-up makes after the parse) and one that passes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "startup_test_util.h"

namespace fesk {
namespace {

using Strings = std::vector<std::string>;

// Feeds whole command lines through option parsing and compares the exit code, the messages and,
// where a row asks for it, the resulting options. A CheckCase is one such row; the loop in the
// first test puts a program name before its arguments, parses them and matches the messages by
// position. The other two tests bypass the command line: they set fields of the option records and
// call Validate, which reports through the list it is given.
struct CheckCase {
  Strings argv;  // after the program name
  int exitCode;
  Strings errors;  // substrings, one per expected message, in order
  // Optional extra look at the outcome; rows with nothing more to test leave it empty.
  std::function<void(ParseOutcome&)> check;
};

// Messages met while arguments are read come before those of the record checks: --secure-heap=3000
// first reports the missing feature, then the power of 2. A number that is read but out of range
// differs from one that cannot be read: --engine-threads=1025 breaks the limit of 1024, while
// 99999999999999999999 is "not a whole number". Messages use an option's main name even if another
// spelling was given, so --loader is reported as --module-loader. Of two rejected reverts only the
// first is reported.
const CheckCase kCheckCases[] = {
    {{"--use-system-ca", "--use-builtin-ca"}, 9,
     {"--use-system-ca and --use-builtin-ca cannot be used together"}, {}},
    {{"--secure-heap=1", "--secure-heap-min=3"}, 9, {"--secure-heap is not available"}, {}},
    {{"--secure-heap=4096", "--secure-heap-min=8192"}, 9,
     {"--secure-heap is not available"}, {}},
    {{"--secure-heap=3000"}, 9,
     {"--secure-heap is not available", "--secure-heap must be a power of 2"},
     [](ParseOutcome& o) { EXPECT_EQ(o.options->secureHeapMin, 2); }},
    {{"--secure-heap=lots"}, 9, {"--secure-heap: \"lots\" is not a whole number"}, {}},
    {{"--secure-heap-min=3"}, 9,
     {"--secure-heap-min is not available", "--secure-heap-min must be a power of 2"}, {}},
    {{"--secure-heap=0"}, 0, {}, {}},
    {{"--huge-code-pages=ON"}, 9, {"--huge-code-pages must be"}, {}},
    {{"--huge-code-pages=on"}, 0, {}, {}},
    {{"--huge-code-pages=silent"}, 0, {}, {}},
    {{"--engine-threads=abc"}, 9, {"--engine-threads: \"abc\" is not a whole number"}, {}},
    {{"--engine-threads=0"}, 9, {"--engine-threads must be"}, {}},
    {{"--engine-threads=-3"}, 9, {"--engine-threads must be"}, {}},
    {{"--engine-threads=1025"}, 9, {"--engine-threads must be"}, {}},
    {{"--engine-threads=99999999999999999999"}, 9, {"is not a whole number"}, {}},
    {{"--engine-threads=1"}, 0, {}, {}},
    {{"--engine-threads=1024"}, 0, {},
     [](ParseOutcome& o) { EXPECT_EQ(o.options->threadPoolSize, 1024); }},
    {{"--policy-integrity=sha384-x"}, 9, {"--policy-integrity needs --policy"},
     [](ParseOutcome& o) { EXPECT_TRUE(o.env().policyIntegrityGiven); }},
    {{"--policy-integrity-given"}, 9,
     {"--policy-integrity needs --policy", "--policy-integrity must not be empty"}, {}},
    // Options whose feature is not built refuse to start rather than run
    // without what they ask for, as they are met; asking for nothing (a
    // negated boolean, a number of 0) is no use of the feature.
    {{"--policy=/dev/null", "--policy-integrity=sha384-x"}, 9,
     {"--policy is not available: fesk has no policy manifests"}, {}},
    {{"--frozen-intrinsics"}, 9, {"--frozen-intrinsics is not available"}, {}},
    {{"--no-frozen-intrinsics"}, 0, {}, {}},
    {{"--loader=some-package/loader"}, 9, {"--module-loader is not available"}, {}},
    {{"--report-signal=SIGUSR1"}, 0, {},
     [](ParseOutcome& o) { EXPECT_TRUE(o.options->isolateOptions->reportOnSignal); }},
    {{"--heap-snapshot-signal=SIGUSR2"}, 0, {}, {}},
    {{"--track-heap-objects"}, 9, {"--track-heap-objects is not available"}, {}},
    {{"--trace"}, 0, {}, {}},
    {{"--source-maps"}, 9, {"--source-maps is not available"}, {}},
    {{"--heap-snapshots-near-limit=x"}, 9,
     {"--heap-snapshots-near-limit: \"x\" is not a whole number"}, {}},
    // Files that options name must be there; a path to a module loader too.
    {{"--policy=/no/such/policy.json"}, 9,
     {"--policy is not available",
      "--policy names a file that cannot be read: /no/such/policy.json"},
     {}},
    {{"--openssl-config=/no/such.cnf"}, 9,
     {"--openssl-config names a file that cannot be read: /no/such.cnf"}, {}},
    {{"--module-loader=./no/such/loader.mjs"}, 9,
     {"--module-loader is not available",
      "--module-loader names a file that cannot be read: ./no/such/loader.mjs"},
     {}},
    {{"--dns-order=verbatim"}, 0, {}, {}},
    {{"--dns-order=ipv6first"}, 0, {}, {}},
    {{"--dns-order=bogus"}, 9,
     {"--dns-order must be \"ipv4first\", \"ipv6first\" or \"verbatim\""}, {}},
    {{"--input-type=module"}, 0, {}, {}},
    {{"--input-type=esm"}, 9, {"--input-type must be \"commonjs\" or \"module\""}, {}},
    {{"--specifier-resolution=fesk"}, 9, {"--specifier-resolution is not available"}, {}},
    {{"--module-resolution=classic"}, 9, {"--specifier-resolution must be"}, {}},
    {{"-c", "-e", "1"}, 9, {"--check and --eval cannot be used together"}, {}},
    {{"--unhandled-rejections=warn"}, 0, {}, {}},
    {{"--unhandled-rejections=warn-with-error-code"}, 0, {}, {}},
    {{"--unhandled-rejections=warning"}, 9, {"--unhandled-rejections must be"}, {}},
    {{"--tls-min-1.3", "--tls-max-1.2"}, 9,
     {"--tls-min-1.3 and --tls-max-1.2 cannot be used together"}, {}},
    {{"--tls-min-1.3", "--tls-max-1.3"}, 0, {}, {}},
    {{"--heap-snapshots-near-limit=-1"}, 9, {"--heap-snapshots-near-limit must not be negative"}, {}},
    {{"--heap-snapshots-near-limit=2"}, 0, {}, {}},
    {{"--heap-snapshots-near-limit=0"}, 0, {}, {}},
    {{"--test", "-c"}, 9, {"--test cannot be used with --check"}, {}},
    {{"--test", "-c", "-e", "1"}, 9,
     {"--check and --eval cannot be used together", "--test cannot be used with --check",
      "--test cannot be used with --eval"},
     {}},
    {{"--test", "-i"}, 9, {"--test cannot be used with --interactive"}, {}},
    {{"--revert", "CVE-1", "--security-revert", "CVE-2"}, 12,
     {"there is no security fix to revert [CVE-1]"}, {}},
    {{"--proto-access=delete"}, 0, {}, {}},
    {{"--proto-access=throw"}, 0, {}, {}},
    {{"--proto-access=keep"}, 12, {"--proto-access must be \"delete\" or \"throw\""}, {}},
    // Parse errors win over the later checks.
    {{"--proto-access=keep", "--engine-threads=0"}, 9, {"--engine-threads must be"}, {}},
};

TEST(OptionChecks, EveryRuleWithItsExitCode) {
  for (const CheckCase& c : kCheckCases) {
    std::string line;
    // The joined line serves only as the trace printed with a failure; the parser gets the
    // arguments as separate strings, so spaces inside one would not split it.
    for (const std::string& arg : c.argv) line += arg + " ";
    SCOPED_TRACE(line);
    Strings argv{"fesk"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    ParseOutcome o = ParseCommandLine(argv);
    EXPECT_EQ(o.exitCode, c.exitCode);
    // This must be an ASSERT, since the loop below indexes o.errors by the length of c.errors. A
    // wrong count leaves the whole test, so the rows after it do not run.
    ASSERT_EQ(o.errors.size(), c.errors.size());
    for (size_t i = 0; i < c.errors.size(); ++i) {
      // A substring is enough, so a row can quote just the start of a message, such as
      // "--engine-threads must be", without repeating the limits.
      EXPECT_NE(o.errors[i].find(c.errors[i]), std::string::npos) << o.errors[i];
    }
    // Calling an empty std::function would throw, hence the test first.
    if (c.check) c.check(o);
  }
}

// With the fields set directly, Validate alone has to find the conflict, and has to report it
// exactly once.
TEST(OptionChecks, TestRunnerExcludesTheDebugger) {
  EnvironmentOptions options;
  options.runTests = true;
  options.debuggerOptions.debuggerEnabled = true;
  Strings errors;
  options.Validate(&errors);
  // Stops the test before errors[0] is read from an empty list.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("--test cannot be used while the debugger is on"), std::string::npos);
}

// Validate reads debuggerTargets as a comma-separated list and sets both target flags from it.
// Empty pieces are no error: ",http,," turns http on and stderr off. An unknown name costs one
// error without ending the scan: in "http,file,stderr,x" stderr is still turned on after "file",
// and "file" and "x" make 2 errors. Case matters, so "HTTP" is one error and turns nothing on.
TEST(OptionChecks, DebuggerTargets) {
  struct Case {
    const char* targets;
    bool stderrTarget;
    bool httpTarget;
    size_t errors;
  } cases[] = {
      {"stderr,http", true, true, 0},
      {"", false, false, 0},
      {",http,,", false, true, 0},
      {"http,file,stderr,x", true, true, 2},
      {"HTTP", false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.targets);
    DebuggerOptions options;
    // Both flags start as true, so a false afterwards proves that Validate cleared them rather
    // than left a default alone.
    options.targetStderr = options.targetHttp = true;
    options.debuggerTargets = c.targets;
    Strings errors;
    options.Validate(&errors);
    EXPECT_EQ(options.targetStderr, c.stderrTarget);
    EXPECT_EQ(options.targetHttp, c.httpTarget);
    EXPECT_EQ(errors.size(), c.errors);
  }
  // The old protocol switch is an error by itself. As exactly one message is expected, the
  // targets, left at their defaults here, must add none.
  DebuggerOptions old;
  old.oldDebuggerProtocol = true;
  Strings errors;
  old.Validate(&errors);
  EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
}  // namespace fesk
