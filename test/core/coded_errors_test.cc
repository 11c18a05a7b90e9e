/*
 * Checks that coded errors reach script with the right class, message and code property, and that
 * a code converts to its text and back. The fixture binds an error to the global e and runs a
 * script on it, so the expectations compare text that script itself computed. One test walks the
 * whole code table; the others cover arguments that contain percent signs and two ready-made
 * errors.
 */
#include "core/coded_errors.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <set>

#include "engine/engine_test.h"

namespace fesk {
namespace {

class CodedErrorTest : public EngineTest {
 protected:
  // Runs `script` with `e` bound to the error; the script's value as text.
  std::string Inspect(engine::Local<engine::Value> error, const char* script) {
    context()->Global()->Set(context(), Str("e"), error).Check();
    engine::Local<engine::Value> result;
    // A script that throws yields this marker, so the comparison fails with readable text instead
    // of converting an empty handle.
    if (!Run(script).ToLocal(&result)) return "<threw>";
    return Utf8(result);
  }
};

TEST_F(CodedErrorTest, EachCodeHasItsClassAndAnOrdinaryCodeProperty) {
  const ErrorCode codes[] = {
#define V(name, text, error_class) ErrorCode::name,
      FESK_CODED_ERRORS(V)
#undef V
  };
  std::set<std::string> texts;
  // The counts and kClassNames are indexed by the numeric value of ErrorClass, so its values must
  // run from 0 to 3 in the order Error, TypeError, RangeError, URIError.
  int per_class[4] = {0, 0, 0, 0};
  for (ErrorCode code : codes) {
    const std::string text = ErrorCodeText(code);
    // The second member is false when the text was already in the set, which catches two codes
    // sharing one text.
    EXPECT_TRUE(texts.insert(text).second) << "duplicate " << text;
    EXPECT_EQ(text.rfind("ERR_", 0), 0u) << text;
    const char* const kClassNames[] = {"Error", "TypeError", "RangeError", "URIError"};
    // Only scripts raise URIError codes; made here, before the scripts'
    // maker is registered, such a code is an Error.
    const char* class_name = ErrorCodeClass(code) == ErrorClass::URIError
                                 ? "Error"
                                 : kClassNames[static_cast<int>(ErrorCodeClass(code))];
    per_class[static_cast<int>(ErrorCodeClass(code))]++;
    ErrorCode found;
    ASSERT_TRUE(ErrorCodeFromText(text, &found)) << text;
    EXPECT_EQ(found, code) << text;
    engine::Local<engine::Object> error =
        MakeCodedError(isolate(), code, "went %s (%d%%)", "wrong", 50);
    EXPECT_EQ(Inspect(error,
                      "var d = Object.getOwnPropertyDescriptor(e, 'code');"
                      "[e.constructor.name, e instanceof Error, e.message, e.code,"
                      " d.enumerable, d.writable, d.configurable].join('|')"),
              std::string(class_name) + "|true|went wrong (50%)|" + text + "|true|true|true");
  }
  // The totals pin the table: 133 + 65 + 30 + 1 = 229. Adding, removing or reclassifying a code
  // means changing these numbers too.
  EXPECT_EQ(texts.size(), 229u);
  EXPECT_EQ(per_class[static_cast<int>(ErrorClass::Error)], 133);
  EXPECT_EQ(per_class[static_cast<int>(ErrorClass::TypeError)], 65);
  EXPECT_EQ(per_class[static_cast<int>(ErrorClass::RangeError)], 30);
  EXPECT_EQ(per_class[static_cast<int>(ErrorClass::URIError)], 1);
  ErrorCode none;
  EXPECT_FALSE(ErrorCodeFromText("ECONNRESET", &none));
  // The trailing space must prevent a match, so the lookup compares whole texts and not prefixes.
  EXPECT_FALSE(ErrorCodeFromText("ERR_INVALID_ARG_TYPE ", &none));
}

TEST_F(CodedErrorTest, OutsideTextArrivesIntactAndIsNeverAFormat) {
  // A UTF-8 path reaches script as the characters it spells.
  engine::Local<engine::Object> error =
      MakeCodedError(isolate(), ErrorCode::kAddonOpenFailed, "Cannot open %s",
                     "/tmp/caf\xc3\xa9/\xe6\x97\xa5%d.addon");
  EXPECT_EQ(Inspect(error, "e.message === 'Cannot open /tmp/caf\\u00e9/\\u65e5%d.addon'"),
            "true");
  // The directives inside the argument must come out as they are; a second formatting pass would
  // look for arguments that do not exist.
  error = MakeCodedError(isolate(), ErrorCode::kModuleLinkFailed, "Cannot link '%s'",
                         std::string("mod%s%x"));
  EXPECT_EQ(Inspect(error, "e.message"), "Cannot link 'mod%s%x'");
}

TEST_F(CodedErrorTest, StringTooLongIsThrownWithTheEngineLimit) {
  engine::TryCatch try_catch(isolate());
  ThrowStringTooLongError(isolate());
  ASSERT_TRUE(try_catch.HasCaught());
  // 0x3ffffffe is 1073741822, two less than 2 to the power 30.
  EXPECT_EQ(Inspect(try_catch.Exception(), "e.code + ': ' + e.message"),
            "ERR_STRING_TOO_LONG: Cannot create a string longer than 0x3ffffffe characters");
}

TEST_F(CodedErrorTest, WorkerStartErrorCarriesTheLibraryTextAsAnArgument) {
  EXPECT_EQ(Inspect(MakeWorkerStartError(isolate(), UV_EAGAIN), "e.code + ': ' + e.message"),
            "ERR_WORKER_START_FAILED: Could not start the worker thread: EAGAIN");
}

}  // namespace
}  // namespace fesk
