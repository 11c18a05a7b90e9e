// Running a started environment to its end: the loop turns until no work is
// left, the platform's tasks for the isolate run between turns, the process
// object's "beforeExit" event is emitted each time both run dry (listeners
// may schedule more work, and the loop goes on), then the live binding
// objects are listed and checked for leaks (each only when asked for), and
// finally the "exit" event is emitted and the exit code read back from
// process.exitCode.
//
// Easy to get wrong: another thread may stop the environment at any moment;
// a stopped environment emits no further event and has no exit code.
#ifndef FESK_STARTUP_RUN_LOOP_H_
#define FESK_STARTUP_RUN_LOOP_H_

#include <cstdint>

#include "engine/engine.h"

namespace fesk {

class Environment;

// The exit code; nothing when the environment was stopped or a step of the
// exit event failed.
engine::Maybe<int32_t> RunEventLoopUntilDone(Environment* env);

// True when "beforeExit" was emitted.
engine::Maybe<bool> EmitBeforeExitEvent(Environment* env);
// Marks the process as exiting, emits "exit" with process.exitCode and
// returns process.exitCode as read afterwards (a listener may change it).
engine::Maybe<int32_t> EmitExitEvent(Environment* env);

void NotifyBeforeExit(Environment* env);
// EmitExitEvent, or 1 when it gave nothing.
int32_t NotifyExit(Environment* env);

}  // namespace fesk

#endif  // FESK_STARTUP_RUN_LOOP_H_
