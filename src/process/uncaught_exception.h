// The uncaught-exception road: an exception that no script handler took is
// handed to the process object's fatal-exception function, which the
// built-in scripts install; when that function says the exception was not
// handled, the program ends with the process object's exit code.
//
// Exit codes: 6 when the fatal-exception property is not a function, 7 when
// that function throws, otherwise the exit-code property when it is a 32-bit
// integer, else 1. While the environment is stopping or may not call into
// script, uncaught exceptions are dropped.
#ifndef FESK_PROCESS_UNCAUGHT_EXCEPTION_H_
#define FESK_PROCESS_UNCAUGHT_EXCEPTION_H_

#include "engine/engine.h"

namespace fesk {

constexpr int kNoFatalExceptionHandlerExitCode = 6;

void RaiseUncaughtException(engine::Isolate* isolate, engine::Local<engine::Value> error,
                            engine::Local<engine::Message> message, bool from_promise);
// Hands what a native try-catch caught (not a termination) to the road
// above; a verbose try-catch was reported by the engine already.
void RaiseCaughtAsUncaught(engine::Isolate* isolate, const engine::TryCatch& try_catch);

}  // namespace fesk

#endif  // FESK_PROCESS_UNCAUGHT_EXCEPTION_H_
