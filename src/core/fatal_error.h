// Fatal errors: the end of the process when the engine or native code finds
// a state it cannot go on from. Prints the fatal-error line, writes a
// diagnostic report when --report-on-fatal-error asks for one, prints the
// native backtrace and exits with status 134.
//
// Easy to get wrong: a fatal error may be raised by a thread that holds the
// options lock (an option check that fails while it reads the options), so
// the flag is read with a try-lock; when the lock is taken, no report is
// written rather than waiting forever. The report writer belongs to the
// diagnostics code, which installs it once it exists; without one, or when
// it is not installed, only the line and the backtrace are printed.
#ifndef FESK_CORE_FATAL_ERROR_H_
#define FESK_CORE_FATAL_ERROR_H_

#include "engine/engine.h"

namespace fesk {

class Environment;

// The trigger text handed to the report writer for a fatal error; the writer
// compares its trigger against it.
inline constexpr char kFatalErrorReportTrigger[] = "FatalError";

// Writes a diagnostic report: (isolate or null, environment or null, message,
// trigger). Called on the failing thread, which may be any thread.
using FatalErrorReportWriter = void (*)(engine::Isolate* isolate, Environment* env,
                                        const char* message, const char* trigger);
void SetFatalErrorReportWriter(FatalErrorReportWriter writer);

// The engine's fatal-error callback and the end of every fatal error
// (FatalError forwards here). `location` may be null. Any thread.
[[noreturn]] void FatalErrorExit(const char* location, const char* message);

}  // namespace fesk

#endif  // FESK_CORE_FATAL_ERROR_H_
