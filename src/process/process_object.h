// The process object: the object the built-in scripts turn into the
// script-visible `process`. It is built in two stages. BuildProcessObject,
// run when the environment makes its values and before any script, gives it
// the version facts and `rawDebug`; the process-methods binding's
// `attachProcessAccessors` (AttachProcessAccessors) later adds the title,
// the argument lists, the process ids, the executable path and the debug
// port.
//
// The title and debug-port setters exist only on the process object of an
// environment that owns the process state; elsewhere both can be read but
// not assigned.
#ifndef FESK_PROCESS_PROCESS_OBJECT_H_
#define FESK_PROCESS_PROCESS_OBJECT_H_

#include "engine/engine.h"

namespace fesk {

class Environment;

// A new process object for `env`, made in its context; empty when the
// engine could not make it.
engine::MaybeLocal<engine::Object> BuildProcessObject(Environment* env);

// Native bodies of process-methods binding methods.
void AttachProcessAccessors(const engine::FunctionCallbackInfo<engine::Value>& info);
// Writes its one string argument and a newline to standard error.
void StderrPrint(const engine::FunctionCallbackInfo<engine::Value>& info);

}  // namespace fesk

#endif  // FESK_PROCESS_PROCESS_OBJECT_H_
