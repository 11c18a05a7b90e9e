// The main of every native test binary: the engine is initialised once per
// process, before any test, and shut down after the last (the engine's
// library refuses to unload otherwise).
#include <gtest/gtest.h>

#include "engine/isolate.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!engine::Engine::Initialize()) return 1;
  int result = RUN_ALL_TESTS();
  engine::Engine::Shutdown();
  return result;
}
