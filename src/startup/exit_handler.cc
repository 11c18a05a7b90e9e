// The default exit handler; see exit_handler.h.
//
// The process ends through _exit after flushing the C streams: exit() would
// run the engine library's static destructors while the engine is still
// running, and those abort on locks its helper threads hold. The task
// platform is shut down after the workers (which use it) and before libuv;
// the environment's isolate is detached from it first, because the
// platform releases only the task queues of detached isolates.
#include "startup/exit_handler.h"

#include <unistd.h>
#include <uv.h>

#include <cstdio>

#include "core/environment.h"
#include "startup/init_process.h"
#include "startup/task_platform.h"

namespace fesk {

void DefaultExitHandler(Environment* env, int32_t code) {
  env->set_can_call_into_script(false);
  env->StopWorkers();
  if (TaskPlatform* platform = env->isolate_data()->platform()) {
    platform->DetachIsolate(env->isolate());
  }
  ProcessPlatformHolder().Shutdown();
  uv_library_shutdown();
  fflush(nullptr);
  _exit(code);
}

void ResetStdio() {}

}  // namespace fesk
