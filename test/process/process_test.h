// The fixture of the process-services tests: an environment (see
// core/env_test.h) whose bindings are loaded into script globals, so that a
// test reads as the script a built-in script would run.
#ifndef FESK_TEST_PROCESS_PROCESS_TEST_H_
#define FESK_TEST_PROCESS_PROCESS_TEST_H_

#include <string>

#include "core/env_test.h"

class ProcessTest : public EnvTest {
 protected:
  // Loads binding `name` into the global `global`.
  void Expose(const char* name, const char* global) { SetGlobal(global, LoadBinding(name)); }

  // The message of what `source` threw ("" when it did not throw).
  std::string Thrown(const char* source) {
    engine::TryCatch try_catch(isolate());
    if (!Run(source).IsEmpty()) return "";
    engine::String::Utf8Value text(isolate(), try_catch.Exception());
    return *text == nullptr ? "?" : std::string(*text, text.length());
  }

  bool Bool(const char* source) { return RunChecked(source)->BooleanValue(isolate()); }
  bool Bool(const std::string& source) { return Bool(source.c_str()); }
  double Number(const std::string& source) { return EnvTest::Number(source.c_str()); }
  using EnvTest::Number;
};

#endif  // FESK_TEST_PROCESS_PROCESS_TEST_H_
