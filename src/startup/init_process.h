// Per-process initialisation: from the argument array to an initialised
// engine. It turns the arguments into the option records, answers the
// options that end start-up at once (--version, --shell-completion,
// --engine-help), records OpenSSL's configuration (loaded at first use, or
// now when an option asks for OpenSSL at start), starts the task platform
// and initialises the engine.
//
// It never exits the process: the result says what the start function does
// next. Messages of option processing are collected and printed here, each
// after the program name, before the exit code takes effect.
//
// Exit codes of start-up: 9 for bad arguments (parse errors, failed option
// checks, engine flags the engine refuses, missing Unicode data), 12 for
// bad option values (--security-revert, --proto-access), 0 for the early
// options, and the OpenSSL error's reason for a failed OpenSSL configuration
// or FIPS set-up when it is loaded at start (OpenSslFailureExitCode).
#ifndef FESK_STARTUP_INIT_PROCESS_H_
#define FESK_STARTUP_INIT_PROCESS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fesk {

class TaskPlatform;
class TraceAgent;

struct InitResult {
  int exitCode = 0;
  std::vector<std::string> args;      // what is left for the script, program name first
  std::vector<std::string> execArgs;  // the runtime options that were consumed
  bool earlyReturn = false;
};

// What InitProcess does; kInitDefault stands for the other three.
enum InitSettings : uint32_t {
  kInitDefault = 1,
  kInitEngine = 2,
  kInitRepairStdio = 4,
  kInitOpenSsl = 8,
};

// What InitProcessOptions skips.
enum ProcessInitFlags : uint32_t {
  kKeepStdioInheritance = 1,
  kSkipArgumentProcessing = 4,
  kSkipUnicodeData = 8,
};

void InitProcess(InitResult* result, int argc, char** argv, uint32_t settings, uint32_t flags);
// Once per process; returns the exit code (0 when all went well).
int InitProcessOptions(std::vector<std::string>* args, std::vector<std::string>* execArgs,
                       std::vector<std::string>* errors, uint32_t flags);
// Parses, checks, and hands the engine arguments to the engine; 0, 9 or 12.
int ProcessArguments(std::vector<std::string>* args, std::vector<std::string>* execArgs,
                     std::vector<std::string>* errors);

// The process-wide platform state. Shutdown is idempotent: the first caller
// (the start function's tear-down or the default exit handler) does it.
// The trace agent comes first and goes last: the platform's threads name
// themselves to it. FinishTracing completes the trace file of
// --trace-categories (or of the trace_events module) and leaves the agent
// idle; every way out of the process calls it.
struct PlatformHolder {
  bool initialized = false;
  std::unique_ptr<TraceAgent> traceAgent;
  std::unique_ptr<TaskPlatform> platform;

  void FinishTracing();
  void Shutdown();
};
PlatformHolder& ProcessPlatformHolder();
void InitPlatform(PlatformHolder* holder, int thread_pool_size);

// Moving fesk's code onto huge pages is not supported on this platform:
// always ENOTSUP. The text explains a result code.
int RemapProgramCode();
const char* RemapProgramCodeErrorText(int code);

// The environment variables of start-up.
inline constexpr char kExtraCaCertsVariable[] = "FESK_EXTRA_CA_CERTS";
inline constexpr char kOpenSslConfigVariable[] = "OPENSSL_CONF";
inline constexpr char kUnicodeDataVariable[] = "FESK_UNICODE_DATA_DIR";
inline constexpr char kTimeZoneVariable[] = "TZ";
// The Unicode library's own: its data folder, and a folder of newer
// time-zone data.
inline constexpr char kUnicodeLibraryDataVariable[] = "ICU_DATA";
inline constexpr char kUnicodeLibraryZoneFilesVariable[] = "ICU_TIMEZONE_FILES_DIR";

}  // namespace fesk

#endif  // FESK_STARTUP_INIT_PROCESS_H_
