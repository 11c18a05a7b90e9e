// Helpers of the built-in script tests: texts added to the process-wide
// store at run time under ids of the test's own.
#ifndef FESK_TEST_STARTUP_BUILTIN_TEST_UTIL_H_
#define FESK_TEST_STARTUP_BUILTIN_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>

#include "startup/builtin_store.h"

namespace fesk {

// Adds a Latin-1 text under `id` (the store copies it).
inline void AddLatin1Source(const std::string& id, const std::string& text) {
  TextSpan span;
  span.oneByte = reinterpret_cast<const uint8_t*>(text.data());
  span.length = text.size();
  ASSERT_TRUE(AddBuiltinSource(id.c_str(), span)) << id;
}

}  // namespace fesk

#endif  // FESK_TEST_STARTUP_BUILTIN_TEST_UTIL_H_
