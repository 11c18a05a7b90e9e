// The fixture of the file-system tests: an environment with the "fs" and
// "fs_dir" bindings in the globals `fs` and `dir`, a buffer prototype (so
// the buffer encoding works), and a fresh temporary directory in the global
// `tmp`, removed with everything in it afterwards.
//
// In script, `req()` makes a callback request whose completion appends its
// arguments to the global `results`, and `ctx()` a fresh sync context.
// Eval gives a snippet's value as text, or "throws CODE".
#ifndef FESK_TEST_FS_FS_TEST_H_
#define FESK_TEST_FS_FS_TEST_H_

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <uv.h>

#include <cstdio>
#include <string>

#include "core/buffer_allocator.h"
#include "core/env_test.h"

class FsTest : public EnvTest {
 protected:
  void SetUp() override {
    static fesk::BufferAllocator* allocator = new fesk::BufferAllocator();
    buffer_allocator_ = allocator;
    EnvTest::SetUp();
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/fesk-fs-test-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    tmp_ = pattern;
    SetGlobal("fs", LoadBinding("fs"));
    SetGlobal("dir", LoadBinding("fs_dir"));
    SetGlobal("buffer", LoadBinding("buffer"));
    SetGlobal("tmp", Str(tmp_.c_str()));
    RunChecked(
        "buffer.setBufferPrototype(Object.create(Uint8Array.prototype));"
        "var results = [];"
        "var req = (bigint = false) => { const r = new fs.FsCallbackReq(bigint);"
        "  r.oncomplete = (...args) => results.push(args); return r; };"
        "var ctx = () => ({});");
  }

  void TearDown() override {
    EnvTest::TearDown();
    nftw(
        tmp_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }

  const std::string& tmp() const { return tmp_; }
  std::string Path(const std::string& name) const { return tmp_ + "/" + name; }

  void WriteFile(const std::string& name, const std::string& contents) {
    FILE* file = fopen(Path(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(contents.data(), 1, contents.size(), file);
    fclose(file);
  }

  // Runs the loop until no request is left.
  void RunLoop() { uv_run(loop(), UV_RUN_DEFAULT); }

  std::string Eval(const std::string& snippet) {
    engine::TryCatch try_catch(isolate());
    engine::Local<engine::Value> value;
    if (!Run(("(() => { const r = (" + snippet + "); return String(r); })()").c_str())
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

 private:
  std::string tmp_;
};

#endif  // FESK_TEST_FS_FS_TEST_H_
