// A fixture for the error tests: the runtime-core fixture plus
// what the error tests need: a caught exception with its message, the text a
// block writes to standard error, and an exit handler that records the code
// instead of ending the process.
#ifndef FESK_TEST_PROCESS_ERROR_TEST_H_
#define FESK_TEST_PROCESS_ERROR_TEST_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/env_test.h"

class ErrorTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    env()->set_exit_handler([this](fesk::Environment*, int32_t code) { exits_.push_back(code); });
  }

  struct Caught {
    engine::Local<engine::Value> exception;
    engine::Local<engine::Message> message;
  };
  // Runs `source` (compiled as `name`), which must throw.
  Caught Throw(const char* source, const char* name = "test.js") {
    engine::TryCatch try_catch(isolate());
    engine::ScriptOrigin origin(isolate(), Str(name));
    engine::Local<engine::Script> script;
    if (engine::Script::Compile(context(), Str(source), &origin).ToLocal(&script)) {
      EXPECT_TRUE(script->Run(context()).IsEmpty());
    }
    EXPECT_TRUE(try_catch.HasCaught());
    return {try_catch.Exception(), try_catch.Message()};
  }

  // What `block` writes to standard error.
  std::string Stderr(const std::function<void()>& block) {
    testing::internal::CaptureStderr();
    block();
    return testing::internal::GetCapturedStderr();
  }

  // Sets a property of the process object.
  void SetProcess(const char* name, engine::Local<engine::Value> value) {
    env()->process_object()->Set(context(), Str(name), value).Check();
  }

  // The exit codes the environment asked for, oldest first.
  const std::vector<int32_t>& exits() const { return exits_; }

 private:
  std::vector<int32_t> exits_;
};

#endif  // FESK_TEST_PROCESS_ERROR_TEST_H_
