// Fatal errors; see fatal_error.h.
//
// try_lock on the options mutex by the thread that already holds it fails
// at once (the mutex is a plain POSIX mutex underneath); that is the case
// this file exists to survive.
#include "core/fatal_error.h"

#include <atomic>
#include <cstdio>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/options.h"
#include "core/std_stream.h"

namespace fesk {

namespace {

std::atomic<FatalErrorReportWriter> report_writer{nullptr};

// Whether --report-on-fatal-error is on; false when the options are locked.
bool ReportOnFatalError() {
  std::unique_lock<std::mutex> lock(OptionsMutex(), std::try_to_lock);
  return lock.owns_lock() && ProcessOptions()->reportOnFatalError;
}

}  // namespace

void SetFatalErrorReportWriter(FatalErrorReportWriter writer) { report_writer.store(writer); }

void FatalErrorExit(const char* location, const char* message) {
  if (location != nullptr) {
    PrintToStream(stderr, "FATAL ERROR: %s %s\n", location, message);
  } else {
    PrintToStream(stderr, "FATAL ERROR: %s\n", message);
  }
  fflush(stderr);

  engine::Isolate* isolate = engine::Isolate::TryGetCurrent();
  Environment* env = nullptr;
  if (isolate != nullptr) {
    engine::HandleScope scope(isolate);
    env = GetIsolateEnvironment(isolate);
  }
  FatalErrorReportWriter writer = report_writer.load();
  if (writer != nullptr && ReportOnFatalError()) {
    writer(isolate, env, message, kFatalErrorReportTrigger);
  }
  fflush(stderr);
  AbortWithBacktrace();
}

}  // namespace fesk
