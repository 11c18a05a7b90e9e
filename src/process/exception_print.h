// Printing script errors to standard error: the source line of a message
// with a caret under the failing columns, an error's stack or text, and the
// frames of a captured stack trace.
//
// Printing never calls into script: an error is shown by its own `stack`
// property when that is a string, else by the engine's detail text of the
// value, which runs no user code.
#ifndef FESK_PROCESS_EXCEPTION_PRINT_H_
#define FESK_PROCESS_EXCEPTION_PRINT_H_

#include <string>

#include "engine/engine.h"

namespace fesk {

class Environment;

// "resource:line\n<source line>\n<caret line>\n"; `added` tells whether a
// source line was found (else the text is only the location, or empty).
std::string FormatSourceLineText(engine::Isolate* isolate, engine::Local<engine::Context> context,
                                 engine::Local<engine::Message> message, bool* added);

// The source line of `message` (when given) and the error's stack or text.
void PrintExceptionDetails(engine::Isolate* isolate, engine::Local<engine::Context> context,
                           engine::Local<engine::Value> error, engine::Local<engine::Message> message);

// The caught exception of `try_catch` (which must have caught) with its
// source line.
void PrintCaughtException(engine::Isolate* isolate, engine::Local<engine::Context> context,
                          const engine::TryCatch& try_catch);

// The report of an exception that ends the program. `no_script` forbids
// calling into script while it is made (execution cannot continue).
void PrintFatalException(Environment* env, engine::Local<engine::Value> error,
                         engine::Local<engine::Message> message, bool no_script);

// One "    at name (file:line:column)" line per frame.
void PrintStackFrames(engine::Isolate* isolate, engine::Local<engine::StackTrace> stack);

// True when `value` is an error whose stack already carries its source line.
bool HasDecoratedStack(Environment* env, engine::Local<engine::Value> value);

}  // namespace fesk

#endif  // FESK_PROCESS_EXCEPTION_PRINT_H_
