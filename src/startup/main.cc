// The process entry: the arguments as libuv wants them (it may move them to
// set the process title later), the stored arguments behind the program
// name, and the start function's result as the exit code.
//
// There is no operating-system version to check on this platform, and the
// arguments already arrive as UTF-8 bytes, so neither can fail here.
//
// The C heap serves blocks of up to 32 MiB from its own memory from the
// start, instead of mapping each block of 128 KiB and more apart: a mapped
// block begins 16 bytes past a page boundary, and the kernel copies file
// data about three times slower into memory 16 to 31 bytes past the page
// offset it reads from, so every read from a page-aligned position into a
// fresh typed array of that size (the engine allocates those itself) paid
// that. The heap raises its threshold this far anyway once a mapped block
// is freed; fixing it keeps the heap from also raising the point from which
// it gives freed memory back.
//
// That point, the free memory at the heap's top it keeps rather than give
// back, is 16 MiB instead of 128 KiB. A collection frees the buffers that
// died since the last one all at once; given back, the next buffers made
// fault their pages in afresh, and fresh pages are dear on a virtual
// machine: 16 KiB cipher updates ran at 0.6-0.7 of the speed they reach
// when the memory is kept. A setting the user made through the environment
// stands, for either threshold.
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "startup/run_main.h"
#include "startup/stored_args.h"

namespace {

// Whether the user set the heap's `tunable` through the environment.
bool UserSet(const char* variable, const char* tunable) {
  const char* tunables = getenv("GLIBC_TUNABLES");
  return getenv(variable) != nullptr || (tunables != nullptr && strstr(tunables, tunable) != nullptr);
}

void SetHeapThresholds() {
  if (!UserSet("MALLOC_MMAP_THRESHOLD_", "mmap_threshold")) mallopt(M_MMAP_THRESHOLD, 32 << 20);
  if (!UserSet("MALLOC_TRIM_THRESHOLD_", "trim_threshold")) mallopt(M_TRIM_THRESHOLD, 16 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  SetHeapThresholds();
  argv = uv_setup_args(argc, argv);
  const char* extra = fesk::ShouldAddExtraStoredArgument(
                          getenv(fesk::kStoredArgumentSwitchVariable))
                          ? fesk::kExtraStoredArgument
                          : nullptr;
  fesk::StartArguments start =
      fesk::BuildStartArguments(argc, argv, fesk::kStoredArgumentBlock, extra);
  return fesk::RunMain(start.count, start.argv);
}
