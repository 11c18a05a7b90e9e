// Process events and warnings raised by native code: events go through the
// process object's `emit` method, warnings through its warning function,
// which the built-in scripts install.
//
// The warning functions answer in three ways: true (the warning function ran
// and returned), false (nothing was emitted: the environment may not call
// into script, or the process object has no warning function), nothing (an
// exception is pending: a read, an argument or the call failed). A code is
// passed only together with a type.
#ifndef FESK_PROCESS_WARNINGS_H_
#define FESK_PROCESS_WARNINGS_H_

#include "engine/engine.h"

namespace fesk {

class Environment;

// The type of warnings about deprecated interfaces.
inline constexpr char kDeprecationWarningType[] = "DeprecationWarning";

// process.emit(event, value) inside a ScriptCallScope with the empty async
// context; empty when it threw. The caller opens the handle scope.
engine::MaybeLocal<engine::Value> DispatchProcessEvent(Environment* env, const char* event,
                                                       engine::Local<engine::Value> value);

// `message` is UTF-8; `type` and `code` are taken byte for byte.
engine::Maybe<bool> RaiseProcessWarning(Environment* env, const char* message,
                                        const char* type = nullptr, const char* code = nullptr);
engine::Maybe<bool> RaiseDeprecationWarning(Environment* env, const char* message,
                                            const char* code);

}  // namespace fesk

#endif  // FESK_PROCESS_WARNINGS_H_
