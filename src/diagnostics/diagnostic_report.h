// The diagnostic report: one JSON document describing the whole process at
// one moment (who asked and why, the runtime, the system, the script stack
// and error, the heap, the native stack, resource use, every loop handle,
// the workers' own reports, the environment and the loaded libraries), and
// where it goes.
//
// The document's keys, in order (texts of our choosing, kept together here):
//   header: reportVersion 2, event, trigger, filename (null when none),
//     localTime ("YYYY-MM-DDTHH:MM:SS"), timestamp (milliseconds, a quoted
//     decimal), processId, threadId (null without an environment),
//     workingDirectory, commandLine, runtimeVersion, wordSize, arch,
//     platform, componentVersions (the version record in its order; the
//     engine under its own name, "spidermonkey"), release (name,
//     headersUrl, sourceUrl, libUrl), osName, osRelease, osVersion,
//     osMachine, cpus (model, speed, user, nice, sys, idle, irq),
//     networkInterfaces (name, internal, mac "aa:bb:..", address, netmask,
//     family "IPv4" / "IPv6" / "unknown", scopeid for IPv6), host;
//   scriptStack: message, stack (the following lines), errorProperties;
//   heap: the engine's statistics and heapSpaces by name (the engine
//     layer's figures, approximations documented there);
//   nativeStack: [{pc, symbol}];
//   resourceUsage: userSeconds, kernelSeconds, cpuPercent (processor
//     seconds per elapsed second x 100), maxRss (bytes), pageFaults
//     {withIo, withoutIo}, fsActivity {reads, writes};
//   loopHandles: one object per handle (type, active, referenced, address,
//     then by type: filename; localEndpoint / remoteEndpoint as {host,
//     port} for sockets and as a name for pipes; pid; sendBufferSize,
//     receiveBufferSize; repeat, msUntilFire, expired; width, height;
//     signal, signalName; writeQueueSize, readable, writable), then the
//     loop itself {type "loop", active, address, idleTimeMs};
//   workers: each worker's own report, always indented;
//   environmentVariables; sharedObjects.
// Addresses read "0x" and 16 lower-case hexadecimal digits. Generated file
// names are "report.<date>.<time>.<pid>.<thread>.<sequence>.json", the
// sequence shared with every other diagnostic file of the process.
//
// Easy to get wrong: a report may be written on the fatal-error road, from
// any thread and with the engine in a bad state, so the fatal and signal
// triggers never read the error, and nothing here calls into script except
// the error's own properties. Report files hold every environment variable
// and the whole command line: they are created with mode 0600.
#ifndef FESK_DIAGNOSTICS_DIAGNOSTIC_REPORT_H_
#define FESK_DIAGNOSTICS_DIAGNOSTIC_REPORT_H_

#include <optional>
#include <ostream>
#include <string>

#include "engine/engine.h"

namespace fesk {

class Environment;

// The trigger of reports written on a signal: the class name of the signal
// handle wrapper. (The fatal-error trigger is kFatalErrorReportTrigger.)
inline constexpr char kSignalReportTrigger[] = "Signal";

// Writes the document onto `out`, whose format settings are kept.
// `isolate` may be null (no script stack or heap); `env` may be null (no
// thread id, loop handles or workers); `error` may be empty.
void DiagnosticReport(engine::Isolate* isolate, Environment* env, const char* message,
                      const char* trigger, const std::string& file_name, std::ostream& out,
                      engine::Local<engine::Value> error, bool compact);

// A report of the calling isolate as indented text, for script.
void ReportToText(engine::Isolate* isolate, Environment* env, const char* message,
                  const char* trigger, engine::Local<engine::Value> error, std::ostream& out);

// Chooses the destination (`file_name`, else the configured name, else a
// generated one; "stdout" and "stderr" name those streams), announces it
// on standard error and writes the report. Returns the file name, or ""
// when the file could not be opened (one line on standard error says why).
std::string WriteDiagnosticReport(engine::Isolate* isolate, Environment* env,
                                  const char* message, const char* trigger,
                                  const std::string& file_name,
                                  engine::Local<engine::Value> error);

// The error's text for the script stack section; none for the fatal and
// signal triggers or when the error gives no text.
std::optional<std::string> ErrorStackText(engine::Isolate* isolate,
                                          engine::Local<engine::Context> context,
                                          engine::Local<engine::Value> error);

}  // namespace fesk

#endif  // FESK_DIAGNOSTICS_DIAGNOSTIC_REPORT_H_
