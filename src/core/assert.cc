// The failure path: the assertion report, the backtrace and the exit.
//
// Everything here may run on any thread, takes no lock and ends the process.
// The exit is _exit(134) after the report, not abort(): a parent then sees
// exit status 134, and no at-exit handler runs in a process whose invariants
// are broken. The report format is
//   "<label>: <file>:<line>: <function>: Assertion failed: <expression>"
// with the function part (and its ": ") left out when the site has none.
#include "core/assert.h"

#include <unistd.h>

#include <cstdio>

#include "core/fatal_error.h"
#include "core/native_symbols.h"
#include "core/process_utils.h"

namespace fesk {

void ReportAssertionFailure(const AssertionRecord& record) {
  std::string label = ProcessLabel();
  const char* separator = record.function[0] != '\0' ? ": " : "";
  fprintf(stderr, "%s: %s: %s%sAssertion failed: %s\n", label.c_str(), record.location,
          record.function, separator, record.expression);
  fflush(stderr);
  AbortWithBacktrace();
}

void AbortWithBacktrace() {
  PrintNativeBacktrace(stderr);
  fflush(stderr);
  _exit(134);
}

void FatalError(const char* location, const char* message) { FatalErrorExit(location, message); }

}  // namespace fesk
