// The fixture of the buffer tests: an environment whose isolate has the
// runtime's allocator, the buffer and string-decoder bindings loaded into
// the globals `binding` and `decoder`, and a buffer prototype installed
// (the global `proto`, inheriting Uint8Array.prototype). `B(bytes)` in
// script makes a buffer of the given bytes with that prototype.
#ifndef FESK_TEST_ENCODING_BUFFER_TEST_H_
#define FESK_TEST_ENCODING_BUFFER_TEST_H_

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/buffer_allocator.h"
#include "core/env_test.h"

class BufferTest : public EnvTest {
 protected:
  void SetUp() override {
    // Never destroyed: backing stores may be freed after the isolate goes.
    static fesk::BufferAllocator* allocator = new fesk::BufferAllocator();
    allocator->set_zero_fill(true);
    buffer_allocator_ = allocator;
    EnvTest::SetUp();
    SetGlobal("binding", LoadBinding("buffer"));
    SetGlobal("decoder", LoadBinding("string_decoder"));
    RunChecked(
        "var proto = Object.create(Uint8Array.prototype);"
        "binding.setBufferPrototype(proto);"
        "var B = (bytes) => { const u = new Uint8Array(bytes);"
        "  Object.setPrototypeOf(u, proto); return u; };");
  }

  fesk::BufferAllocator* allocator() { return buffer_allocator_; }

  // What a snippet gives: its value as text (arrays and views as their
  // elements joined by ","), or "throws CODE" (or the message when the
  // error has no code).
  std::string Eval(const std::string& snippet) {
    engine::TryCatch try_catch(isolate());
    engine::Local<engine::Value> value;
    if (!Run(("(() => { const r = (" + snippet +
              "); return ArrayBuffer.isView(r) ? Array.from(r).join() : String(r); })()")
                 .c_str())
             .ToLocal(&value)) {
      engine::Local<engine::Value> error = try_catch.Exception();
      engine::Local<engine::Value> code;
      if (error->IsObject() &&
          error.As<engine::Object>()->Get(context(), Str("code")).ToLocal(&code) &&
          code->IsString()) {
        return "throws " + ToUtf8(code);
      }
      return "throws " + ToUtf8(error);
    }
    return ToUtf8(value);
  }

  std::string ToUtf8(engine::Local<engine::Value> value) {
    engine::String::Utf8Value text(isolate(), value);
    return *text == nullptr ? std::string("(not text)") : std::string(*text, text.length());
  }

  // A table of snippets and what each gives (as Eval reports it).
  struct ScriptCase {
    const char* snippet;
    const char* result;
  };
  void ExpectAll(std::initializer_list<ScriptCase> cases) {
    for (const ScriptCase& c : cases) EXPECT_EQ(Eval(c.snippet), c.result) << c.snippet;
  }

  // The UTF-16 code units of a string.
  static std::u16string Units(engine::Isolate* isolate, engine::Local<engine::Value> value) {
    engine::Local<engine::String> string = value.As<engine::String>();
    std::u16string units(static_cast<size_t>(string->Length()), u'\0');
    string->Write(isolate, reinterpret_cast<uint16_t*>(&units[0]), 0, string->Length(),
                  engine::String::NO_NULL_TERMINATION);
    return units;
  }

  // A script array literal of the bytes, e.g. "[1,2,255]".
  static std::string ArrayLiteral(const std::string& bytes) {
    std::string text = "[";
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) text += ",";
      text += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    return text + "]";
  }
};

#endif  // FESK_TEST_ENCODING_BUFFER_TEST_H_
