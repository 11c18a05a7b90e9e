// Engine tests written as tables: each case is a script snippet and the
// string form of what it gives ("throws <exception>" when it throws).
#ifndef FESK_TEST_ENGINE_SCRIPT_TABLE_H_
#define FESK_TEST_ENGINE_SCRIPT_TABLE_H_

#include <string>
#include <utility>
#include <vector>

#include "engine/engine_test.h"

class ScriptTableTest : public EngineTest {
 protected:
  // Makes `value` a global of the test's context.
  void Expose(const char* name, engine::Local<engine::Value> value) {
    ASSERT_TRUE(context()->Global()->Set(context(), Str(name), value).FromJust());
  }

  void ExpectAll(const std::vector<std::pair<const char*, const char*>>& cases) {
    for (const auto& c : cases) {
      engine::TryCatch try_catch(isolate());
      engine::Local<engine::Value> result;
      std::string got = Run(c.first).ToLocal(&result)
                            ? Utf8(result)
                            : "throws " + Utf8(try_catch.Exception());
      EXPECT_EQ(got, c.second) << "in: " << c.first;
    }
  }
};

#endif  // FESK_TEST_ENGINE_SCRIPT_TABLE_H_
