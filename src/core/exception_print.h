// Printing script errors to standard error: the report of an exception that
// ends the program, the source line of a message with a caret under the
// failing columns, and the frames of a captured stack trace.
//
// The report of an exception that ends the program is, in order: the source
// line text when the thrown value cannot carry it (printed by
// DecorateWithSourceLine); the stack text, or "name: message", or the
// value's string form, with the error's stored source line in front unless
// its stack already carries it; the hint line naming the program (when no
// stack text was printed), or with --trace-uncaught the frames where the
// value was thrown; then the version line, unless
// --no-fatal-exception-details.
//
// Easy to get wrong: the printers run while an exception is being reported,
// usually with no script on the stack. Whatever they call into (stack
// enhancers, property getters, toString) may throw, and an exception that
// escaped here would be reported as uncaught again. So every read that may
// run script happens inside a local TryCatch and a failure only drops that
// piece of the report.
#ifndef FESK_CORE_EXCEPTION_PRINT_H_
#define FESK_CORE_EXCEPTION_PRINT_H_

#include <cstdio>
#include <string>
#include <utility>

#include "core/formatter.h"
#include "core/std_stream.h"
#include "engine/engine.h"

namespace fesk {

class Environment;

// How the fatal report finds the stack text. kEnhanced asks the stack
// enhancers that the built-in scripts installed (the second one's result
// wins); with neither installed, the error's own `stack` is used, so that an
// exception thrown before the scripts set them still shows its stack.
// kAsIs reads the error's own `stack`.
enum class FatalStackMode { kEnhanced = 0, kAsIs = 1 };

// The report of an exception that ends the program (see above). Outside
// script (the environment may not call into script) the mode is kAsIs.
void PrintFatalException(Environment* env, engine::Local<engine::Value> error,
                         engine::Local<engine::Message> message, FatalStackMode mode);

// The source line text of `message`, the error's detail text (never runs
// script) and the message's frames.
void PrintExceptionDetails(engine::Isolate* isolate, engine::Local<engine::Context> context,
                           engine::Local<engine::Value> error,
                           engine::Local<engine::Message> message);

// PrintExceptionDetails for what `try_catch` caught (it must have caught).
void PrintCaughtException(engine::Isolate* isolate, engine::Local<engine::Context> context,
                          const engine::TryCatch& try_catch);

// One "    at name (file:line:column)" line per frame, numbers from 1.
void PrintStackFrames(engine::Isolate* isolate, engine::Local<engine::StackTrace> stack);

// "file:line\n<source line>\n<caret line>\n" for `message`. `added` tells
// whether the location line was added; without it the text is the bare
// source line (a line carrying kNoSourceLocationMarker, or a script with a
// source map while source maps are on). The caret line is left out when
// the message's columns lie outside the line.
std::string FormatSourceLineText(engine::Isolate* isolate, engine::Local<engine::Context> context,
                                 engine::Local<engine::Message> message, bool* added);

// A source line containing this text is shown without location or caret.
inline constexpr char kNoSourceLocationMarker[] = "/* fesk: no source location */";

// True when `value` is an error object whose stack text already carries its
// source line (DecorateErrorStack marked it).
bool HasDecoratedStack(Environment* env, engine::Local<engine::Value> value);

}  // namespace fesk

#endif  // FESK_CORE_EXCEPTION_PRINT_H_
