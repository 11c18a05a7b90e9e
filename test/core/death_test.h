// Death tests re-execute the test binary for the dying statement instead of
// forking a process that already runs the engine's threads.
#ifndef FESK_TEST_CORE_DEATH_TEST_H_
#define FESK_TEST_CORE_DEATH_TEST_H_

#include <gtest/gtest.h>

class DeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The exit status of every assertion failure and abort.
inline ::testing::ExitedWithCode ExitedWithAbortStatus() {
  return ::testing::ExitedWithCode(134);
}

#endif  // FESK_TEST_CORE_DEATH_TEST_H_
