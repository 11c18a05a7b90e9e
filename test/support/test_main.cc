// The main of every native test binary: the engine is initialised once per
// process, before any test, and shut down after the last (the engine's
// library refuses to unload otherwise). FESK_TEST_GC_STRESS runs the tests
// under one of the collector's stress modes (engine/gc_testing.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "engine/isolate.h"
#include "engine/gc_testing.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* stress = getenv("FESK_TEST_GC_STRESS");
  if (!engine::gc_testing::SetGCStressFromName(stress)) {
    fprintf(stderr, "FESK_TEST_GC_STRESS: unknown mode '%s'\n", stress);
    return 1;
  }
  if (!engine::Engine::Initialize()) return 1;
  int result = RUN_ALL_TESTS();
  engine::Engine::Shutdown();
  return result;
}
