// Per-process initialisation; see init_process.h.
//
// The order matters: debug categories first (everything after may print
// debug lines), then the standard descriptors (before anything opens a
// file), the bindings (before the option records are used), the options,
// the early options, OpenSSL's configuration (recorded; loaded now only
// when an option needs OpenSSL at start), the task platform, and the engine
// last.
// Nothing that was set up is undone on an early return: the process ends
// right after it.
#include "startup/init_process.h"

#include <uv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/assert.h"
#include "core/binding_registry.h"
#include "core/context_preparer.h"
#include "core/debug_categories.h"
#include "core/env_var_store.h"
#include "core/fatal_error.h"
#include "core/formatter.h"
#include "core/process_state.h"
#include "core/std_stream.h"
#include "core/task_platform.h"
#include "core/unicode_startup.h"
#include "crypto/openssl_init.h"
#include "diagnostics/diagnostic_report.h"
#include "diagnostics/trace_agent.h"
#include "engine/engine.h"
#include "platform/stdio.h"
#include "process/version_info.h"
#include "startup/arg_parser.h"
#include "startup/binding_list.h"
#include "startup/exit_handler.h"
#include "startup/isolate_setup.h"
#include "startup/option_descriptions.h"
#include "startup/options.h"
#include "startup/per_context.h"
#include "startup/stored_args.h"
#include "tls/root_store.h"

namespace fesk {

namespace {

// Turns the argument array and the environment into option records, then brings up OpenSSL, the
// task platform and the engine as the settings ask. Control descends from InitProcess through
// InitProcessOptions to ProcessArguments; a nonzero code travels back up the same way and ends
// start-up, with messages gathered in one shared vector. The platform and trace agent live in the
// process-wide PlatformHolder. InitPlatform has to precede Engine::Initialize because it hands the
// engine its platform, and PlatformHolder::Shutdown later takes both down.
constexpr char kRejectedEngineFlag[] = "bad option: ";
constexpr char kUnicodeDataMessage[] =
    "The Unicode data could not be loaded (see --unicode-data-dir and FESK_UNICODE_DATA_DIR)";

std::atomic<bool> options_initializing{false};

void PrintLine(FILE* stream, const std::string& text) {
  WriteToStdStream(stream, FormatString("%s\n", text));
}

// The result of GetEnvVarSafe is dropped, so callers cannot tell an unset variable from an empty
// one. InitProcess calls GetEnvVarSafe directly for the extra certificates, where presence itself
// matters.
std::string GetEnv(const char* name) {
  std::string value;
  GetEnvVarSafe(name, &value);
  return value;
}

// The report on the fatal-error road (--report-on-fatal-error): no error
// value, a destination chosen as for every other report.
void WriteFatalErrorReport(engine::Isolate* isolate, Environment* env, const char* message,
                           const char* trigger) {
  if (isolate == nullptr) {
    WriteDiagnosticReport(nullptr, env, message, trigger, std::string(),
                          engine::Local<engine::Value>());
    return;
  }
  engine::HandleScope scope(isolate);
  WriteDiagnosticReport(isolate, env, message, trigger, std::string(),
                        engine::Local<engine::Value>());
}

int ReportOpenSslFailure(const std::string& report, int code) {
  WriteToStdStream(stderr, report);
  return code;
}

}  // namespace

int RemapProgramCode() { return ENOTSUP; }

const char* RemapProgramCodeErrorText(int code) {
  switch (code) {
    case 0:
      return "fesk's code was moved onto huge pages";
    case ENOENT:
      return "fesk's code could not be moved onto huge pages: its mapping was not found";
    case EACCES:
      return "fesk's code could not be moved onto huge pages: permission denied";
    case ENOTSUP:
      return "Moving fesk's code onto huge pages is not supported on this platform";
    case -1:
      return "fesk's code could not be moved onto huge pages: the system refused";
    default:
      return "fesk's code could not be moved onto huge pages";
  }
}

void InitProcess(InitResult* result, int argc, char** argv, uint32_t settings, uint32_t flags) {
  // The default replaces the other bits rather than adding to them: 1 becomes 2 | 4 | 8 = 14, and
  // so does 1 | 2.
  if (settings & kInitDefault) settings = kInitEngine | kInitRepairStdio | kInitOpenSsl;
  ParseDebugCategories(&ProcessDebugCategories());
  atexit(ResetStdio);
  // A closed standard descriptor would be reused by the next file opened, and output meant for
  // stderr would land in that file. The state is saved after the reopening, so it covers the
  // replacements too.
  if (settings & kInitRepairStdio) {
    if (!platform::ReopenClosedStdioOnNullDevice()) AbortWithBacktrace();
    platform::IgnoreBrokenPipeSignal();
    SaveStdioAndResetOnSignals();
  }
  // Entry 0 must exist: it is the program name that prefixes the error messages below.
  CHECK_GT(argc, 0);
  result->args.assign(argv, argv + argc);
  result->execArgs.clear();

  std::vector<std::string> errors;
  result->exitCode = InitProcessOptions(&result->args, &result->execArgs, &errors, flags);
  for (const std::string& error : errors) {
    WriteToStdStream(stderr, FormatString("%s: %s\n", result->args[0], error));
  }
  if (result->exitCode != 0) {
    result->earlyReturn = true;
    return;
  }
  SetFatalErrorReportWriter(WriteFatalErrorReport);
  // The stored arguments were parsed first, so they lead execArgs; the
  // user did not type them.
  const size_t stored = std::min(static_cast<size_t>(InsertedStoredArgumentCount()),
                                 result->execArgs.size());
  // The clamp keeps the end of the erased range inside the vector: 3 stored arguments with 2
  // execArgs erase 2, while 1 stored with 4 leaves 3.
  result->execArgs.erase(result->execArgs.begin(), result->execArgs.begin() + stored);

  std::shared_ptr<PerProcessOptions> options = ProcessOptions();
  const std::string& remap = options->codeRemapMode;
  // Neither mode ends start-up: "on" prints the text for a nonzero code and "silent" drops it.
  if (remap == "on" || remap == "silent") {
    int code = RemapProgramCode();
    if (remap == "on" && code != 0) PrintLine(stderr, RemapProgramCodeErrorText(code));
  }

  // The first match wins, so version and engine help together print just the version. exitCode is
  // still 0 here, and no platform has been started yet.
  if (options->printVersion) {
    PrintLine(stdout, RuntimeVersionText());
    result->earlyReturn = true;
    return;
  }
  if (options->listOptionNames) {
    PrintLine(stdout, ListOptionNames());
    result->earlyReturn = true;
    return;
  }
  if (options->engineHelp) {
    WriteToStdStream(stdout, engine::Engine::FlagHelp());
    result->earlyReturn = true;
    return;
  }

  if (settings & kInitOpenSsl) {
    SetUseSystemRootStore(options->systemRootStore);
    std::string config_file = GetEnv(kOpenSslConfigVariable);
    // The command-line option beats the environment variable.
    if (!options->opensslConfigFile.empty()) config_file = options->opensslConfigFile;
    RecordOpenSslConfiguration(std::move(config_file), options->opensslSharedSection);
    // The configuration waits for the first crypto or TLS use, unless an
    // option asks for OpenSSL now: then its failures end start-up as they
    // always did, and the extra roots are read under the configuration.
    std::string extra_certs;
    const bool has_extra_certs = GetEnvVarSafe(kExtraCaCertsVariable, &extra_certs);
    if (has_extra_certs || options->enableFips || options->forceFips ||
        options->opensslExtraProvider) {
      const std::string* report;
      if (int code = LoadOpenSslConfiguration(&report); code != 0) {
        result->exitCode = ReportOpenSslFailure(*report, code);
        result->earlyReturn = true;
        return;
      }
    }
    if (has_extra_certs) LoadExtraRootCertificates(extra_certs.c_str());
  }

  InitPlatform(&ProcessPlatformHolder(), static_cast<int>(options->threadPoolSize));
  if (settings & kInitEngine) {
    if (!engine::Engine::Initialize()) {
      // The earlier returns come before InitPlatform; this one has a platform and a trace agent to
      // take down.
      ProcessPlatformHolder().Shutdown();
      result->exitCode = 1;
      result->earlyReturn = true;
      return;
    }
  }
  MarkEngineInitialized();
}

int InitProcessOptions(std::vector<std::string>* args, std::vector<std::string>* execArgs,
                       std::vector<std::string>* errors, uint32_t flags) {
  // exchange returns the previous value, so the first call passes and a second one aborts, even if
  // the first ended with an error. The flag is not cleared again.
  CHECK(!options_initializing.exchange(true));
  MarkPerProcessSetupStart();
  RegisterAllBindings();
  SetContextPreparer(PrepareContextGlobals);
  if (!(flags & kKeepStdioInheritance)) uv_disable_stdio_inheritance();

  PerProcessOptions* options = ProcessOptions().get();
  // The copy is taken before parsing edits args, so commandLine keeps the full command line. The
  // address test skips copying the record's vector onto itself.
  if (&options->commandLine != args) options->commandLine = *args;
  ApplyProcessEnvironmentFlags(options->isolateOptions->environmentOptions.get());

  if (!(flags & kSkipArgumentProcessing)) {
    int code = ProcessArguments(args, execArgs, errors);
    if (code != 0) return code;
  }
  // libuv needs uv_setup_args to have run before it can change the title; main calls it first.
  if (!options->processTitle.empty()) uv_set_process_title(options->processTitle.c_str());

  if (!(flags & kSkipUnicodeData)) {
    if (options->unicodeDataDirectory.empty()) {
      // Written back to the record, so the redirected test below covers the option and the
      // variable alike.
      options->unicodeDataDirectory = GetEnv(kUnicodeDataVariable);
    }
    if (!InitUnicodeData(options->unicodeDataDirectory)) {
      errors->push_back(kUnicodeDataMessage);
      return kExitBadArguments;
    }
    // The library's own variables point it at other data too.
    const bool redirected = !options->unicodeDataDirectory.empty() ||
                            !GetEnv(kUnicodeLibraryDataVariable).empty() ||
                            !GetEnv(kUnicodeLibraryZoneFilesVariable).empty();
    ProcessVersionInfo().SetUnicodeVersions(BuiltUnicodeDataVersions(), redirected);
  }
  std::string zone = GetEnv(kTimeZoneVariable);
  if (!zone.empty()) SetUnicodeTimeZone(zone.c_str());

  // Reached on success alone; each failure above returns first.
  SetOptionsInitialized();
  return 0;
}

int ProcessArguments(std::vector<std::string>* args, std::vector<std::string>* execArgs,
                     std::vector<std::string>* errors) {
  std::vector<std::string> engine_args;
  int code = ParseProcessOptions(ProcessOptions().get(), args, execArgs, &engine_args, errors);
  if (code != 0) return code;

  std::lock_guard<std::mutex> lock(OptionsMutex());
  // Besides saving work, this protects TakeHostEngineOptions, which starts at begin() + 1 and so
  // needs at least the program name. The lock covers its writes to the shared option record.
  if (engine_args.empty()) return 0;
  TakeHostEngineOptions(&engine_args);
  // With {"fesk", "--expose-gc", "--foo"}, the host's option is already gone and just --foo
  // reaches SetFlag. Refused flags are collected, so one run reports them all.
  for (size_t i = 1; i < engine_args.size(); ++i) {
    if (!engine::Engine::SetFlag(engine_args[i].c_str())) {
      errors->push_back(kRejectedEngineFlag + engine_args[i]);
    }
  }
  return errors->empty() ? 0 : kExitBadArguments;
}

PlatformHolder& ProcessPlatformHolder() {
  // Allocated and not deleted, so no static destructor tears the holder down while exit handlers
  // may still use it.
  static PlatformHolder* const holder = new PlatformHolder();
  return *holder;
}

void InitPlatform(PlatformHolder* holder, int thread_pool_size) {
  CHECK(!holder->initialized);
  holder->initialized = true;
  holder->traceAgent = std::make_unique<TraceAgent>();
  InstallTraceAgent(holder->traceAgent.get());
  bool trace_at_start;
  {
    std::lock_guard<std::mutex> lock(OptionsMutex());
    // Only the read needs the mutex; the local carries the answer out, and the trace writer starts
    // with the lock released.
    trace_at_start = !ProcessOptions()->traceCategories.empty();
  }
  if (trace_at_start) EnsureDefaultTraceWriter();
  holder->platform = std::make_unique<TaskPlatform>(thread_pool_size);
  // The engine receives a raw pointer while the holder keeps ownership, so the platform has to
  // outlive the engine's use of it.
  CHECK(engine::Engine::SetPlatform(holder->platform.get()));
}

void PlatformHolder::FinishTracing() { DisconnectDefaultTraceWriter(); }

void PlatformHolder::Shutdown() {
  if (!initialized) return;
  // Cleared before the work, so a repeated call returns at once. Tracing finishes while agent and
  // platform both exist, and the agent is uninstalled before it is destroyed, leaving no dangling
  // pointer installed.
  initialized = false;
  FinishTracing();
  platform->Shutdown();
  platform.reset();
  InstallTraceAgent(nullptr);
  traceAgent.reset();
}

}  // namespace fesk
