// The default exit handler; see exit_handler.h.
//
// The process ends through _exit after flushing the C streams: exit() would
// run the engine library's static destructors while the engine is still
// running, and those abort on locks its helper threads hold. The task
// platform's queues are stopped after the workers (which use them) and
// before libuv, without waiting for its threads, which _exit ends: one may
// be inside an engine task that waits for others the stopped queue will
// never run. The environment's isolate is detached from the platform first.
//
// The standard descriptors are shared with the shell and whatever else
// writes to the same terminal or pipe, so the process leaves them as it
// found them on every way out: a normal end, process.exit, an uncaught
// exception (all through here or the atexit hook) and SIGINT or SIGTERM
// (through a handler that restores, then lets the signal end the process).
// A terminal a program put in raw mode is the case users see: their shell
// would be left without echo. Everything the restore does is safe in a
// signal handler.
#include "startup/exit_handler.h"

#include <signal.h>
#include <unistd.h>
#include <uv.h>

#include <cstdio>

#include "core/environment.h"
#include "core/std_stream.h"
#include "core/task_platform.h"
#include "net/signal_watchers.h"
#include "startup/init_process.h"

namespace fesk {

void DefaultExitHandler(Environment* env, int32_t code) {
  env->set_can_call_into_script(false);
  env->StopWorkers();
  if (TaskPlatform* platform = env->isolate_data()->platform()) {
    platform->DetachIsolate(env->isolate());
  }
  PlatformHolder& holder = ProcessPlatformHolder();
  if (holder.initialized) {
    // The trace file is written on libuv's thread pool, which goes next.
    holder.FinishTracing();
    holder.platform->StopWorkerQueuesForExit();
  }
  uv_library_shutdown();
  fflush(nullptr);
  ResetStdio();
  _exit(code);
}

namespace {

// Whether SIGINT and SIGTERM got the restoring handler at start (they did
// not when the parent made the process ignore them).
bool reset_on[2] = {false, false};
constexpr int kResetSignals[2] = {SIGINT, SIGTERM};

void ResetAndRaise(int signal_number) {
  ResetStdio();
  // The handler was installed with SA_RESETHAND: the default action ends
  // the process once the signal is delivered again.
  raise(signal_number);
}

void InstallResetHandler(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = ResetAndRaise;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// A script's watchers of SIGINT or SIGTERM replaced the restoring handler;
// when the last one stops, libuv leaves the bare default action, and the
// restoring handler goes back in its place. A signal the parent made the
// process ignore goes back to being ignored.
void OnLastSignalWatcherGone(int32_t signal_number) {
  for (int i = 0; i < 2; ++i) {
    if (kResetSignals[i] != signal_number) continue;
    if (reset_on[i]) {
      InstallResetHandler(signal_number);
    } else {
      signal(signal_number, SIG_IGN);
    }
  }
}

}  // namespace

void SaveStdioAndResetOnSignals() {
  SaveStdioFlags();
  for (int i = 0; i < 2; ++i) {
    struct sigaction current = {};
    // A signal the parent made the process ignore stays ignored.
    if (sigaction(kResetSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
      continue;
    }
    InstallResetHandler(kResetSignals[i]);
    reset_on[i] = true;
  }
  SetLastSignalWatcherGoneHook(OnLastSignalWatcherGone);
}

}  // namespace fesk
