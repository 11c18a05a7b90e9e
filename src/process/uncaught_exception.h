// The uncaught-exception road: an exception that no script handler took is
// handed to the process object's fatal-exception function, which the
// built-in scripts install; when that function says the exception was not
// handled, the report is printed and the program ends with the process
// object's exit code.
//
// Exit codes: 6 when the fatal-exception property is not a function (also
// while the environment is stopping), 7 when that function throws (the
// fatal ExceptionGuard prints the new exception), the process object's
// exit code when it is a 32-bit integer, else 1; 134 when the context has
// no environment. Otherwise, while the environment is stopping or may not
// call into script, uncaught exceptions are dropped.
//
// The engine reaches this road through IsolateMessageListener, which the
// isolate set-up adds as a message listener: every exception that escapes
// a call from native code into script with no TryCatch arrives there. The
// engine reports no warnings to listeners, so only errors arrive.
#ifndef FESK_PROCESS_UNCAUGHT_EXCEPTION_H_
#define FESK_PROCESS_UNCAUGHT_EXCEPTION_H_

#include "engine/engine.h"

namespace fesk {

constexpr int kNoFatalExceptionHandlerExitCode = 6;

// `message` may be empty; one is made from the error then.
void RaiseUncaughtException(engine::Isolate* isolate, engine::Local<engine::Value> error,
                            engine::Local<engine::Message> message, bool from_promise);
// Hands what a native try-catch caught (not a termination) to the road
// above; a verbose try-catch was reported by the engine already.
void RaiseCaughtAsUncaught(engine::Isolate* isolate, const engine::TryCatch& try_catch);

// The engine message listener (engine::MessageCallback): `error` is the
// exception when the listener was added without data.
void IsolateMessageListener(engine::Local<engine::Message> message,
                            engine::Local<engine::Value> error);

}  // namespace fesk

#endif  // FESK_PROCESS_UNCAUGHT_EXCEPTION_H_
