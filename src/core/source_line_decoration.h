// Attaching the source line of a script error to the error: the line of
// code with a caret under the failing columns, kept in the error's
// arrow-message private value so that the reports and the stack text can
// show it; a value that cannot carry it gets it printed instead.
//
// Easy to get wrong: the printed form appears at most once per environment
// (a rethrown primitive must not print its line again), and it is printed
// under one process-wide lock so that the lines of two threads' errors do
// not interleave. In fatal mode only an error made by the engine's Error
// constructors keeps the text; any other thrown object gets it printed,
// since its own stack text (if any) would not show it.
#ifndef FESK_CORE_SOURCE_LINE_DECORATION_H_
#define FESK_CORE_SOURCE_LINE_DECORATION_H_

#include "engine/engine.h"

namespace fesk {

class Environment;

enum class DecorationMode { kNormal = 0, kFatal = 1, kModule = 2 };

// Does nothing without a message or when the error already carries the text.
void DecorateWithSourceLine(Environment* env, engine::Local<engine::Value> error,
                            engine::Local<engine::Message> message, DecorationMode mode);

// For an error object caught by `try_catch`: attaches the source line and
// puts it in front of the error's stack text, once (the decorated private
// value marks it). Exceptions thrown while reading or writing the stack are
// dropped.
void DecorateErrorStack(Environment* env, const engine::TryCatch& try_catch);

}  // namespace fesk

#endif  // FESK_CORE_SOURCE_LINE_DECORATION_H_
