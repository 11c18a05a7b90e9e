// The source-line text with its caret, the fatal report in its forms, and
// the frame lines.
#include "core/exception_print.h"

#include <gtest/gtest.h>

#include <string>

#include "core/source_line_decoration.h"
#include "error_test.h"
#include "startup/options.h"

namespace fesk {
namespace {

class ExceptionPrintTest : public ErrorTest {
 protected:
  std::string SourceLineText(const Caught& caught, bool* added) {
    return FormatSourceLineText(isolate(), context(), caught.message, added);
  }
  std::string FatalReport(const Caught& caught,
                          FatalStackMode mode = FatalStackMode::kAsIs) {
    return Stderr([&] { PrintFatalException(env(), caught.exception, caught.message, mode); });
  }
};

constexpr char kVersionLine[] = "\nfesk v" FESK_TEST_VERSION "\n";
constexpr char kHint[] =
    "(Run `fesk --trace-uncaught ...` to show where the exception was thrown)\n";

TEST_F(ExceptionPrintTest, SourceLineTextPutsTheCaretUnderTheFailingColumns) {
  const std::string wide(1500, ' ');
  const std::string near(1010, ' ');
  std::string emoji;
  for (int i = 0; i < 60; ++i) emoji += "\xf0\x9f\x98\x80";
  struct Case {
    std::string source;
    std::string expected;
    bool added;
  } cases[] = {
      {"var a = 1;\n  null.x;", "test.js:2\n  null.x;\n  ^^^^\n", true},
      // Tabs stay tabs so that the carets line up.
      {"\t\tnull.x;", "test.js:1\n\t\tnull.x;\n\t\t^^^^\n", true},
      {"let x = ;", "test.js:1\nlet x = ;\n        ^\n", true},
      // A long line (minified code) shows the 80 columns around the error,
      // cut at both ends, or only at one near an end.
      {wide + "null.x;" + std::string(493, ' '),
       "test.js:1\n..." + std::string(40, ' ') + "null.x;" + std::string(33, ' ') + "...\n" +
           std::string(43, ' ') + "^^^^\n",
       true},
      {near + "undefinedVariable123;",
       "test.js:1\n..." + std::string(59, ' ') + "undefinedVariable123;\n" +
           std::string(62, ' ') + std::string(20, '^') + "\n",
       true},
      {"null.x;" + wide,
       "test.js:1\nnull.x;" + std::string(73, ' ') + "...\n^^^^\n", true},
      // The cut does not split a character of two UTF-16 units.
      {"null.x; //" + std::string(69, ' ') + emoji,
       "test.js:1\nnull.x; //" + std::string(69, ' ') + "\xf0\x9f\x98\x80...\n^^^^\n", true},
      // The marker leaves the line bare.
      {"null.x; /* fesk: no source location */", "null.x; /* fesk: no source location */",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.substr(0, 40));
    bool added = !c.added;
    EXPECT_EQ(SourceLineText(Throw(c.source.c_str()), &added), c.expected);
    EXPECT_EQ(added, c.added);
  }
}

TEST_F(ExceptionPrintTest, SourceLineTextHonoursOffsetsAndSourceMaps) {
  engine::TryCatch try_catch(isolate());
  engine::ScriptOrigin origin(isolate(), Str("offset.js"), 10, 4);
  engine::Local<engine::Script> script =
      engine::Script::Compile(context(), Str("null.y;\n//# sourceMappingURL=offset.js.map"),
                              &origin)
          .ToLocalChecked();
  EXPECT_TRUE(script->Run(context()).IsEmpty());
  Caught caught{try_catch.Exception(), try_catch.Message()};
  bool added = false;
  // The column offset of the first line is not part of the shown line.
  EXPECT_EQ(SourceLineText(caught, &added), "offset.js:11\nnull.y;\n^^^^\n");
  EXPECT_TRUE(added);
  env()->diagnostics().source_maps_enabled = true;
  EXPECT_EQ(SourceLineText(caught, &added), "null.y;");
  EXPECT_FALSE(added);
}

TEST_F(ExceptionPrintTest, ThrownErrorShowsSourceLineStackAndVersion) {
  Caught caught = Throw(
      "function inner() {\n"
      "  throw new Error('boom');\n"
      "}\n"
      "function outer() { inner(); }\n"
      "outer();\n");
  EXPECT_EQ(FatalReport(caught),
            "test.js:2\n  throw new Error('boom');\n        ^^^\n\n"
            "Error: boom\n"
            "    at inner (test.js:2:9)\n"
            "    at outer (test.js:4:20)\n"
            "    at test.js:5:1\n" +
                std::string(kVersionLine));
  // The text stays attached to the error, so a second report shows it once.
  EXPECT_EQ(FatalReport(caught).find("test.js:2\n"), 0u);
}

TEST_F(ExceptionPrintTest, ThrownValuesThatAreNotErrors) {
  // A primitive cannot carry its source line: it is printed, once per
  // environment.
  EXPECT_EQ(FatalReport(Throw("\nthrow 'a string';")),
            "test.js:2\nthrow 'a string';\n^^^^^\n\na string\n" + std::string(kHint) +
                kVersionLine);
  EXPECT_EQ(FatalReport(Throw("throw 42;")), "42\n" + std::string(kHint) + kVersionLine);

  // An object with a name and a message is shown by them.
  EXPECT_EQ(FatalReport(Throw("throw {name: 'Custom', message: 'odd'};")),
            "Custom: odd\n" + std::string(kHint) + kVersionLine);
  // Anything else by its string form.
  EXPECT_EQ(FatalReport(Throw("throw {toString() { return 'mine'; }};")),
            "mine\n" + std::string(kHint) + kVersionLine);
}

TEST_F(ExceptionPrintTest, ErrorWithoutStackShowsNameAndMessageAfterItsCaret) {
  Caught caught = Throw("const e = new TypeError('bad');\ne.stack = undefined;\nthrow e;");
  EXPECT_EQ(FatalReport(caught),
            "test.js:1\nconst e = new TypeError('bad');\n          ^^^\n\nTypeError: bad\n" +
                std::string(kHint) + kVersionLine);
}

TEST_F(ExceptionPrintTest, EnhancersWriteTheStackAndTheSecondWins) {
  Caught caught = Throw("throw new RangeError('far');");
  env()->set_prepare_fatal_stack_function(Fn("(e => 'first: ' + e.message)"));
  env()->set_finish_fatal_stack_function(Fn("(e => 'second: ' + e.message)"));
  const std::string caret = "test.js:1\nthrow new RangeError('far');\n      ^^^\n\n";
  EXPECT_EQ(FatalReport(caught, FatalStackMode::kEnhanced),
            caret + "second: far\n" + kVersionLine);
  // A failing enhancer leaves the other one's text; the failure goes nowhere.
  env()->set_finish_fatal_stack_function(Fn("(e => { throw new Error('no'); })"));
  EXPECT_EQ(FatalReport(caught, FatalStackMode::kEnhanced), caret + "first: far\n" + kVersionLine);
  // As it is: the error's own stack.
  EXPECT_EQ(FatalReport(caught, FatalStackMode::kAsIs),
            caret + "RangeError: far\n    at test.js:1:7\n" + kVersionLine);
}

TEST_F(ExceptionPrintTest, DecoratedStackIsNotGivenTheCaretAgain) {
  engine::TryCatch try_catch(isolate());
  EXPECT_TRUE(Run("function f() { throw new Error('once'); }\nf();").IsEmpty());
  DecorateErrorStack(env(), try_catch);
  DecorateErrorStack(env(), try_catch);  // changes nothing the second time
  EXPECT_TRUE(HasDecoratedStack(env(), try_catch.Exception()));
  const std::string stack =
      "test.js:1\nfunction f() { throw new Error('once'); }\n                     ^^^\n\n"
      "Error: once\n    at f (test.js:1:22)\n    at test.js:2:1";
  engine::Local<engine::Value> value =
      try_catch.Exception().As<engine::Object>()->Get(context(), Str("stack")).ToLocalChecked();
  EXPECT_EQ(*engine::String::Utf8Value(isolate(), value), stack);
  EXPECT_EQ(FatalReport({try_catch.Exception(), try_catch.Message()}),
            stack + "\n" + kVersionLine);
}

TEST_F(ExceptionPrintTest, OptionsChooseTheTrailingLines) {
  // Isolate set-up asks the engine for the frames when the option is on.
  env()->options()->uncaughtStackTraces = true;
  isolate()->SetCaptureStackTraceForUncaughtExceptions(true, 10);
  env()->options()->fatalExceptionDetails = false;
  // The throw site instead of the hint, and no version line.
  EXPECT_EQ(FatalReport(Throw("function thrower() {\n  throw null;\n}\nthrower();")),
            "test.js:2\n  throw null;\n  ^^^^^\n\nnull\nThrown at:\n"
            "    at thrower (test.js:2:3)\n    at test.js:4:1\n");
}

TEST_F(ExceptionPrintTest, FrameLinesNameFunctionsAndEvalCode) {
  Caught caught = Throw(
      "const named = () => eval('\\n  new Error(\"e\")');\n"
      "function make() { return named(); }\n"
      "throw (() => make())();");
  EXPECT_EQ(Stderr([&] {
              PrintStackFrames(isolate(), engine::Exception::GetStackTrace(caught.exception));
            }),
            "    at [eval]:2:3\n"
            "    at named (test.js:1:21)\n"
            "    at make (test.js:2:26)\n"
            "    at test.js:3:14\n"
            "    at test.js:3:21\n");
}

TEST_F(ExceptionPrintTest, CaughtExceptionDetailsRunNoScript) {
  engine::TryCatch try_catch(isolate());
  EXPECT_TRUE(Run("throw {toString() { globalThis.ran = true; return 'x'; }};").IsEmpty());
  std::string text =
      Stderr([&] { PrintCaughtException(isolate(), context(), try_catch); });
  EXPECT_EQ(text.find("#<Object>\n"), text.size() - 10) << text;
  EXPECT_EQ(Text("typeof ran"), "undefined");
}

}  // namespace
}  // namespace fesk
