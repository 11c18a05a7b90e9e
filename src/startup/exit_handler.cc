// The default exit handler; see exit_handler.h.
//
// The process ends through _exit after flushing the C streams: exit() would
// run the engine library's static destructors while the engine is still
// running, and those abort on locks its helper threads hold. The
// process-wide task platform does not exist yet; when it does, it is shut
// down here, after the workers and before libuv.
#include "startup/exit_handler.h"

#include <unistd.h>
#include <uv.h>

#include <cstdio>

#include "core/environment.h"

namespace fesk {

void DefaultExitHandler(Environment* env, int32_t code) {
  env->set_can_call_into_script(false);
  env->StopWorkers();
  uv_library_shutdown();
  fflush(nullptr);
  _exit(code);
}

void ResetStdio() {}

}  // namespace fesk
