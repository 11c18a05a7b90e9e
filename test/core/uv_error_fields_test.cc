/*
 * Checks how a libuv error is written onto a script object as separate fields. A helper runs
 * SetUvErrorFields on a fresh object and turns the result into one line of text, so a case can
 * compare which fields exist, their order and their values together. Targets that are not objects
 * must be left alone without an exception.
 */
#include "core/uv_error_fields.h"

#include <gtest/gtest.h>
#include <uv.h>

#include "core/formatter.h"
#include "engine/engine_test.h"

namespace fesk {
namespace {

class UvErrorFieldsTest : public EngineTest {
 protected:
  // The fields written into a fresh object, as "key=value" pairs.
  std::string Fields(int error, const char* syscall, const char* message, const char* path,
                     const char* dest) {
    // The object is also a global, because the script below has to read it back. Each call
    // replaces it, so no field survives from an earlier case.
    engine::Local<engine::Value> target = Run("globalThis.ctx = {}").ToLocalChecked();
    SetUvErrorFields(context(), target, error, syscall, message, path, dest);
    return Utf8(Run("Object.entries(ctx).map(([k, v]) => k + '=' +"
                    " (v instanceof Uint8Array ? '[' + Array.from(v) + ']' : v)).join(' ')")
                    .ToLocalChecked());
  }
};

TEST_F(UvErrorFieldsTest, WritesTheFieldsThatAreGiven) {
  const std::string enoent = FormatString("errno=%d code=ENOENT", UV_ENOENT);
  const std::string libuv_message = std::string(" message=") + uv_strerror(UV_ENOENT);
  struct Case {
    std::string fields;
    std::string expected;
  };
  // Error 0 writes nothing, even with every other argument given. A null or empty message falls
  // back to libuv's text. Paths are kept as raw bytes, so the invalid UTF-8 "\xff\xc3" survives as
  // [255,195]; an empty path still makes a field, a null one does not.
  const Case cases[] = {
      {Fields(0, "open", "m", "p", "d"), ""},
      {Fields(UV_ENOENT, nullptr, "gone", nullptr, nullptr), enoent + " message=gone"},
      {Fields(UV_ENOENT, nullptr, "", nullptr, nullptr), enoent + libuv_message},
      {Fields(UV_ENOENT, nullptr, nullptr, nullptr, nullptr), enoent + libuv_message},
      {Fields(UV_ENOENT, "rename", "m", "a", "\xff\xc3"),
       enoent + " message=m path=[97] dest=[255,195] syscall=rename"},
      {Fields(UV_ENOENT, "open", "m", "", nullptr), enoent + " message=m path=[] syscall=open"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fields, c.expected);
}

TEST_F(UvErrorFieldsTest, LeavesNonObjectsAlone) {
  engine::TryCatch try_catch(isolate());
  SetUvErrorFields(context(), engine::Undefined(isolate()), UV_EBADF, "close", nullptr, nullptr,
                   nullptr);
  SetUvErrorFields(context(), engine::Number::New(isolate(), 3), UV_EBADF, "close", nullptr,
                   nullptr, nullptr);
  // An empty handle is accepted too, not just undefined and a number.
  SetUvErrorFields(context(), engine::Local<engine::Value>(), UV_EBADF, nullptr, nullptr,
                   nullptr, nullptr);
  EXPECT_FALSE(try_catch.HasCaught());
}

}  // namespace
}  // namespace fesk
