// The argument parser against fesk's own option table: one table of command
// lines with what each must leave in the argument lists, the records and the
// error list. A small registry of its own covers what the table does not use
// (host-and-port options, single-dash names, environment mode).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "startup/arg_parser.h"
#include "startup/option_registry.h"
#include "startup_test_util.h"

namespace fesk {
namespace {

using Strings = std::vector<std::string>;

// One row of the table. Rows are filled by position, and four neighbouring fields share the type
// Strings, so a swapped pair still compiles and shows up only as a failing comparison.
struct ParserCase {
  const char* what;
  Strings argv;  // after the program name
  Strings args;  // left after the program name
  // Every argument the parser consumed, spelled as the user typed it: aliases stay unexpanded (-pe
  // stays -pe) and arguments passed on to the engine are listed here too. Unlike the other two
  // lists it has no program name.
  Strings execArgs;
  Strings engineArgs;  // after the program name
  // Null also demands an exit code of 0; a text demands exactly one error and kExitBadArguments.
  const char* error;   // substring of the one error expected, or null for none
  // Looks at the option records after the lists have been compared. It may be empty, and it runs
  // for rows that expect an error too.
  std::function<void(ParseOutcome&)> check;
};

const ParserCase kParserCases[] = {
    {"options stop at the script, which keeps its own options",
     {"--zero-fill-buffers", "--trace-exit", "app.js", "--check"},
     {"app.js", "--check"},
     {"--zero-fill-buffers", "--trace-exit"},
     {},
     nullptr,
     [](ParseOutcome& o) {
       EXPECT_TRUE(o.options->zeroFillBuffers);
       EXPECT_TRUE(o.env().traceExit);
       // --check stands after app.js, so it belongs to the script: it stays in args and must not
       // reach the record.
       EXPECT_FALSE(o.env().checkSyntax);
     }},
    {"-- ends the options and is dropped",
     {"--trace-exit", "--", "--check"},
     {"--check"},
     {"--trace-exit"},
     {},
     nullptr,
     [](ParseOutcome& o) { EXPECT_FALSE(o.env().checkSyntax); }},
    {"a lone - is the script argument", {"-", "--check"}, {"-", "--check"}, {}, {}, nullptr, {}},
    {"= splits name and value in -- arguments only, at the first =",
     {"--title=a=b", "-e=1"},
     {},
     {"--title=a=b", "-e=1"},
     {"-e=1"},
     nullptr,
     [](ParseOutcome& o) {
       EXPECT_EQ(o.options->processTitle, "a=b");
       // With a single dash -e=1 is not split, so it does not match -e. It is an unknown name that
       // goes to the engine whole, and no eval text is recorded.
       EXPECT_FALSE(o.env().evalGiven);
     }},
    {"underscores read as hyphens from the third character",
     {"--trace_exit", "--max_http_header_size=10", "-_x"},
     {},
     {"--trace_exit", "--max_http_header_size=10", "-_x"},
     {"-_x"},
     nullptr,
     [](ParseOutcome& o) {
       // --trace_exit is looked up as --trace-exit. In -_x the underscore is the second character,
       // so it is kept and the name goes to the engine as an unknown option.
       EXPECT_TRUE(o.env().traceExit);
       EXPECT_EQ(o.env().httpHeaderLimit, 10u);
     }},
    {"--no- clears a boolean that defaults to true",
     {"--no-warnings", "--no_deprecation"},
     {},
     {"--no-warnings", "--no_deprecation"},
     {},
     nullptr,
     [](ParseOutcome& o) {
       EXPECT_FALSE(o.env().warnings);
       // The underscore after "no" is turned into a hyphen before the prefix is recognised, so
       // --no_deprecation negates just as --no-deprecation does.
       EXPECT_FALSE(o.env().deprecation);
     }},
    {"engine options and unknown options go to the engine as written",
     {"--no-jit", "--max-heap-size=512", "--no-frobnicate", "--frob=1"},
     {},
     {"--no-jit", "--max-heap-size=512", "--no-frobnicate", "--frob=1"},
     {"--no-jit", "--max-heap-size=512", "--no-frobnicate", "--frob=1"},
     nullptr,
     {}},
    {"--no- on a text option is refused", {"--no-title", "app.js"}, {"app.js"}, {"--no-title"},
     {}, "--no-title cannot be negated", {}},
    {"--no- on a number with a value is refused",
     {"--no-engine-threads=3"}, {}, {"--no-engine-threads=3"}, {},
     "--no-engine-threads=3 cannot be negated", {}},
    {"--no- on an option that does nothing is refused",
     {"--no-enable-workers"}, {}, {"--no-enable-workers"}, {}, "cannot be negated", {}},
    {"a value may be the next argument, which counts as consumed",
     {"--title", "x", "app.js"},
     {"app.js"},
     {"--title", "x"},
     {},
     nullptr,
     [](ParseOutcome& o) { EXPECT_EQ(o.options->processTitle, "x"); }},
    {"a next argument starting with - is no value, and is consumed",
     {"--title", "-x", "app.js"}, {"app.js"}, {"--title", "-x"}, {},
     "--title requires an argument", {}},
    {"a backslash lets a value start with -",
     {"--title", "\\-x"},
     {},
     {"--title", "\\-x"},
     {},
     nullptr,
     [](ParseOutcome& o) { EXPECT_EQ(o.options->processTitle, "-x"); }},
    {"an empty next argument is an empty value",
     {"--diagnostic-dir", "", "app.js"},
     {"app.js"},
     {"--diagnostic-dir", ""},
     {},
     nullptr,
     [](ParseOutcome& o) { EXPECT_EQ(o.env().diagnosticDir, ""); }},
    {"a value is missing at the end", {"--title"}, {}, {"--title"}, {},
     "--title requires an argument", {}},
    {"an empty inline value is missing", {"--title="}, {}, {"--title="}, {},
     "--title= requires an argument", {}},
    {"a boolean ignores an inline value",
     {"--trace-exit=false"},
     {},
     {"--trace-exit=false"},
     {},
     nullptr,
     [](ParseOutcome& o) { EXPECT_TRUE(o.env().traceExit); }},
    {"-e is --eval, which implies that eval text was given",
     {"-e", "1+1", "x"},
     {"x"},
     {"-e", "1+1"},
     {},
     nullptr,
     [](ParseOutcome& o) {
       EXPECT_EQ(o.env().evalText, "1+1");
       EXPECT_TRUE(o.env().evalGiven);
       // Staying false is what tells -e from -pe, which sets the same eval fields and printing as
       // well.
       EXPECT_FALSE(o.env().printEval);
     }},
    {"-pe expands into two options given together",
     {"-pe", "2"},
     {},
     {"-pe", "2"},
     {},
     nullptr,
     [](ParseOutcome& o) {
       EXPECT_TRUE(o.env().printEval);
       // The value after the alias goes to the eval half of the expansion, since --print takes
       // none of its own.
       EXPECT_EQ(o.env().evalText, "2");
       EXPECT_TRUE(o.env().evalGiven);
     }},
    {"-p with a value goes through the value-marker alias to -pe",
     {"-p", "3"},
     {},
     {"-p", "3"},
     {},
     nullptr,
     [](ParseOutcome& o) {
       // The 3 does not start with a hyphen, so -p counts as having a value and ends in the same
       // state as -pe 3. The argument list still records the -p that was typed.
       EXPECT_TRUE(o.env().printEval);
       EXPECT_EQ(o.env().evalText, "3");
     }},
    {"-p before another option is --print alone",
     {"-p", "--trace-exit", "app.js"},
     {"app.js"},
     {"-p", "--trace-exit"},
     {},
     nullptr,
     [](ParseOutcome& o) {
       EXPECT_TRUE(o.env().printEval);
       // The next argument starts with a hyphen, so the alias for a -p with a value does not
       // apply. --trace-exit is then parsed as an option in its own right, not taken as eval text.
       EXPECT_FALSE(o.env().evalGiven);
     }},
    {"--profile-report ends the options after itself",
     {"--profile-report", "-c", "--title", "x"},
     {"-c", "--title", "x"},
     {"--profile-report"},
     {},
     nullptr,
     [](ParseOutcome& o) {
       EXPECT_TRUE(o.env().profileReport);
       // -c and --title are known options, but the walk has already ended without needing a --, so
       // both stay in args and leave their fields at the defaults.
       EXPECT_FALSE(o.env().checkSyntax);
       EXPECT_EQ(o.options->processTitle, "");
     }},
    {"an alias may carry the value",
     {"--trace", "app.js"},
     {"app.js"},
     {"--trace"},
     {},
     nullptr,
     [](ParseOutcome& o) { EXPECT_EQ(o.options->traceCategories, "fesk,fesk.async_hooks,engine"); }},
    {"one-name aliases",
     {"-v", "-h", "-r", "m", "-i", "--loader", "l.js"},
     {},
     {"-v", "-h", "-r", "m", "-i", "--loader", "l.js"},
     {},
     "--module-loader is not available",
     [](ParseOutcome& o) {
       EXPECT_TRUE(o.options->printVersion);
       EXPECT_TRUE(o.options->printHelp);
       EXPECT_EQ(o.env().preloadModules, Strings{"m"});
       EXPECT_TRUE(o.env().forceInteractive);
       // The loader is reported as not available, yet its value is stored and all the other
       // aliases have taken effect. An error does not mean the records are untouched.
       EXPECT_EQ(o.env().moduleLoader, "l.js");
     }},
    {"implications reach booleans of other records",
     {"--debug-memory", "--use-system-ca"},
     {},
     {"--debug-memory", "--use-system-ca"},
     {},
     nullptr,
     [](ParseOutcome& o) {
       // None of these three fields is named on the command line: two options set three booleans,
       // some in the process record and one in the record that env() gives.
       EXPECT_TRUE(o.options->trackBufferAllocations);
       EXPECT_TRUE(o.env().verifyBindingObjects);
       EXPECT_TRUE(o.options->systemRootStore);
     }},
    {"an implication can clear a boolean",
     {"--system-root-store", "--use-builtin-ca"},
     {},
     {"--system-root-store", "--use-builtin-ca"},
     {},
     nullptr,
     [](ParseOutcome& o) { EXPECT_FALSE(o.options->systemRootStore); }},
    {"list options append each use",
     {"--preload", "a", "-r", "b", "--conditions=x", "-C", "y"},
     {},
     {"--preload", "a", "-r", "b", "--conditions=x", "-C", "y"},
     {},
     nullptr,
     [](ParseOutcome& o) {
       // -r and --preload feed one list, as do -C and --conditions, so the entries come out in
       // command-line order whichever spelling was used.
       EXPECT_EQ(o.env().preloadModules, (Strings{"a", "b"}));
       EXPECT_EQ(o.env().conditions, (Strings{"x", "y"}));
     }},
    {"a signed number is read whole", {"--engine-threads", " +8"}, {},
     {"--engine-threads", " +8"}, {}, nullptr,
     [](ParseOutcome& o) { EXPECT_EQ(o.options->threadPoolSize, 8); }},
    {"a signed option refuses text", {"--engine-threads=8x"}, {}, {"--engine-threads=8x"}, {},
     "--engine-threads: \"8x\" is not a whole number", {}},
    {"unsigned numbers read a leading number",
     {"--max-http-header-size=12kb"},
     {},
     {"--max-http-header-size=12kb"},
     {},
     nullptr,
     [](ParseOutcome& o) { EXPECT_EQ(o.env().httpHeaderLimit, 12u); }},
    {"an unsigned option refuses text", {"--max-http-header-size=abc"}, {},
     {"--max-http-header-size=abc"}, {}, "--max-http-header-size: \"abc\" is not a whole number",
     {}},
    {"an unsigned option refuses a negative number instead of wrapping it",
     {"--max-http-header-size=-1"}, {}, {"--max-http-header-size=-1"}, {},
     "is not a whole number",
     [](ParseOutcome& o) { EXPECT_EQ(o.env().httpHeaderLimit, 16384u); }},
    {"an unsigned option refuses a number that does not fit",
     {"--max-http-header-size=18446744073709551616"}, {},
     {"--max-http-header-size=18446744073709551616"}, {}, "is not a whole number", {}},
    {"an option that does nothing is consumed", {"--enable-workers", "a"}, {"a"},
     {"--enable-workers"}, {}, nullptr, {}},
    {"the walk stops at the first error", {"--title", "--trace-exit", "--zero-fill-buffers"},
     {"--zero-fill-buffers"}, {"--title", "--trace-exit"}, {}, "--title requires an argument",
     [](ParseOutcome& o) { EXPECT_FALSE(o.options->zeroFillBuffers); }},
};

// Runs each row through ParseCommandLine and compares the lists first, then the errors and exit
// code, then the records.
TEST(ArgParser, CommandLines) {
  for (const ParserCase& c : kParserCases) {
    SCOPED_TRACE(c.what);
    Strings argv{"fesk"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    ParseOutcome o = ParseCommandLine(argv);

    Strings args{"fesk"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The engine list starts with the program name even when nothing is passed on, so a row with
    // empty engineArgs expects {"fesk"} and not an empty list.
    Strings engineArgs{"fesk"};
    engineArgs.insert(engineArgs.end(), c.engineArgs.begin(), c.engineArgs.end());
    EXPECT_EQ(o.args, args);
    EXPECT_EQ(o.execArgs, c.execArgs);
    EXPECT_EQ(o.engineArgs, engineArgs);
    if (c.error == nullptr) {
      EXPECT_EQ(o.errors, Strings{});
      EXPECT_EQ(o.exitCode, 0);
    } else {
      // An ASSERT, because the next line reads errors[0]. The message has its own test for an
      // empty list, as it is built exactly when the count is wrong and may be 0.
      ASSERT_EQ(o.errors.size(), 1u) << (o.errors.empty() ? "" : o.errors[0]);
      EXPECT_NE(o.errors[0].find(c.error), std::string::npos) << o.errors[0];
      EXPECT_EQ(o.exitCode, kExitBadArguments);
    }
    // Calling an empty std::function throws, hence the test. Running it after an error too is what
    // lets the row for --max-http-header-size=-1 show that the limit kept its default of 16384.
    if (c.check) c.check(o);
  }
}

// A list that already has entries is appended to and does not get the program name put in front.
// The null argument shows that a caller may do without the consumed arguments.
TEST(ArgParser, EngineArgumentsKeepWhatTheyHold) {
  PerProcessOptions options;
  Strings args{"fesk", "--jit"};
  Strings engineArgs{"first"};
  Strings errors;
  ParseProcessArgs(&args, nullptr, &engineArgs, &options, kCommandLineMode, &errors);
  EXPECT_EQ(engineArgs, (Strings{"first", "--jit"}));
  EXPECT_EQ(args, Strings{"fesk"});
}

TEST(ArgParser, ChecksRunWithoutArguments) {
  PerProcessOptions options;
  // Set directly in the record, with no option on the command line, so the error expected below
  // can come only from the check of the finished record.
  options.threadPoolSize = 0;
  Strings args{"fesk"};
  Strings engineArgs;
  Strings errors;
  ParseProcessArgs(&args, nullptr, &engineArgs, &options, kCommandLineMode, &errors);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("--engine-threads"), std::string::npos);
  // An engine list that starts out empty receives the program name, even though there was no
  // argument to pass on.
  EXPECT_EQ(engineArgs, Strings{"fesk"});
}

// Parses against the per-isolate record. Consumed options are removed from args in place, which
// leaves the program name and the script.
TEST(ArgParser, WorkerArgumentsFillTheirOwnRecord) {
  PerIsolateOptions options;
  Strings args{"fesk", "--unhandled-rejections=warn", "--trace-exit", "--title=x", "w.js"};
  Strings execArgs, engineArgs, errors;
  ParseIsolateArgs(&args, &execArgs, &engineArgs, &options, kCommandLineMode, &errors);
  EXPECT_EQ(errors, Strings{});
  EXPECT_EQ(options.environmentOptions->unhandledRejections, "warn");
  EXPECT_TRUE(options.environmentOptions->traceExit);
  // Per-process options are unknown to a worker: they go to the engine.
  EXPECT_EQ(engineArgs, (Strings{"fesk", "--title=x"}));
  EXPECT_EQ(args, (Strings{"fesk", "w.js"}));
}

// A record and registry of the test's own, for what fesk's table leaves out.
class TestRecord : public OptionsRecord {
 public:
  // Adds no error of its own, so whatever a test finds in its error list comes from the parsing.
  // The counter shows that a parse calls this exactly once.
  void Validate(std::vector<std::string>* errors) override { ++validations; }
  bool flag = false;
  bool dashFlag = false;
  std::string text;
  // The port differs on purpose from 9229, the port a lone host resets to, so the two outcomes can
  // be told apart.
  HostAndPort endpoint{"localhost", 4000};
  int validations = 0;
};

// Options are bound to members and not to one object, so a single registry can parse into any
// number of TestRecords.
OptionRegistry TestRegistry() {
  OptionRegistry r;
  r.AddOption("--flag", "", &TestRecord::flag);
  r.AddOption("-_x", "", &TestRecord::dashFlag);
  // The one option here that environment mode refuses by its flag.
  r.AddOption("--text", "", &TestRecord::text, kDisallowedInEnvironment);
  r.AddOption("--endpoint", "", &TestRecord::endpoint);
  // Has no member to fill: when matched, it is added to the engine arguments.
  r.AddOption("--engine", "", kEngineOption);
  return r;
}

// -_x is registered with its underscore, so it would never match if the parser turned that second
// character into a hyphen.
TEST(ArgParser, SingleDashNamesKeepTheirUnderscore) {
  OptionRegistry registry = TestRegistry();
  TestRecord record;
  Strings args{"prog", "-_x", "--flag"}, engineArgs, errors;
  registry.Parse(&args, nullptr, &engineArgs, &record, kCommandLineMode, &errors);
  EXPECT_TRUE(record.dashFlag);
  EXPECT_TRUE(record.flag);
  EXPECT_EQ(record.validations, 1);
}

// A colon with nothing after it gives port 0, while no colon at all gives 9229. The rows with an
// error still expect the host and the port that was read to be stored: 80 for ":80", 12 for
// ":12x".
TEST(ArgParser, HostAndPortOptionsUpdateTheStoredValue) {
  struct Case {
    const char* value;
    const char* host;
    int32_t port;
    bool error;
  } cases[] = {
      {"[::1]", "::1", 9229, false},
      {"[::1]:9230", "::1", 9230, false},
      {"example.com:0", "example.com", 0, false},
      {"example.com:", "example.com", 0, false},
      {"example.com:1024", "example.com", 1024, false},
      {"example.com:65535", "example.com", 65535, false},
      {"example.com:80", "example.com", 80, true},
      {"example.com:65536", "example.com", 65536, true},
      {"example.com:12x", "example.com", 12, true},
      {"9230", "localhost", 9230, false},  // port only: the stored host stays
      {"example.com", "example.com", 9229, false},  // host only: the port resets
  };
  OptionRegistry registry = TestRegistry();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A new record for each row, because the option updates what is stored: the row "9230" expects
    // localhost, which an earlier row would have replaced.
    TestRecord record;
    Strings args{"prog", "--endpoint", c.value}, engineArgs, errors;
    registry.Parse(&args, nullptr, &engineArgs, &record, kCommandLineMode, &errors);
    EXPECT_EQ(record.endpoint.host, c.host);
    EXPECT_EQ(record.endpoint.port, c.port);
    EXPECT_EQ(errors.size(), c.error ? 1u : 0u);
  }
}

// Accepts 0 and 1024 to 65535, with an empty text read as 0. The long run of digits must be
// refused and not wrapped into the range.
TEST(ArgParser, PortsAreZeroOrUnprivileged) {
  Strings errors;
  EXPECT_EQ(ParsePort("", &errors), 0);
  EXPECT_EQ(ParsePort("0", &errors), 0);
  EXPECT_EQ(ParsePort("65535", &errors), 65535);
  EXPECT_TRUE(errors.empty());
  for (const char* bad : {"1", "1023", "65536", "-1", "99999999999999999999999", "80 "}) {
    // A fresh list for each text, so the count of 1 belongs to that text alone.
    Strings some;
    ParsePort(bad, &some);
    EXPECT_EQ(some.size(), 1u) << bad;
  }
}

// Stricter than command-line mode, where an unknown option goes to the engine and -- ends the
// options: here both are errors. Engine options that are registered still pass.
TEST(ArgParser, EnvironmentModeAllowsOnlyEnvironmentOptions) {
  OptionRegistry registry = TestRegistry();
  struct Case {
    Strings args;
    const char* error;
  } cases[] = {
      {{"prog", "--flag", "--engine"}, nullptr},
      {{"prog", "--text", "x"}, "--text is not allowed here"},
      {{"prog", "--text=x"}, "--text= is not allowed here"},
      {{"prog", "--unknown"}, "--unknown is not allowed here"},
      {{"prog", "--", "x"}, "-- is not allowed here"},
  };
  for (Case& c : cases) {
    // Read before Parse, which removes consumed arguments from this same list.
    SCOPED_TRACE(c.args[1]);
    TestRecord record;
    Strings engineArgs, errors;
    registry.Parse(&c.args, nullptr, &engineArgs, &record, kEnvironmentMode, &errors);
    if (c.error == nullptr) {
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(engineArgs, (Strings{"prog", "--engine"}));
    } else {
      ASSERT_EQ(errors.size(), 1u);
      // Position 0, so the message must begin with the name. An inline value is cut off but its =
      // is kept: --text=x is reported as "--text=".
      EXPECT_EQ(errors[0].find(c.error), 0u) << errors[0];
      // The option is refused before its value is stored.
      EXPECT_EQ(record.text, "");
    }
    // The record is validated once even when an error ended the walk early.
    EXPECT_EQ(record.validations, 1);
  }
}

}  // namespace
}  // namespace fesk
