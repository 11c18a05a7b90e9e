// The process entry: the arguments as libuv wants them (it may move them to
// set the process title later), the stored arguments behind the program
// name, and the start function's result as the exit code.
//
// There is no operating-system version to check on this platform, and the
// arguments already arrive as UTF-8 bytes, so neither can fail here.
#include <cstdlib>

#include "startup/run_main.h"
#include "startup/stored_args.h"

int main(int argc, char** argv) {
  argv = uv_setup_args(argc, argv);
  const char* extra = fesk::ShouldAddExtraStoredArgument(
                          getenv(fesk::kStoredArgumentSwitchVariable))
                          ? fesk::kExtraStoredArgument
                          : nullptr;
  fesk::StartArguments start =
      fesk::BuildStartArguments(argc, argv, fesk::kStoredArgumentBlock, extra);
  return fesk::RunMain(start.count, start.argv);
}
