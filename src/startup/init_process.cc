// Per-process initialisation; see init_process.h.
//
// The order matters: debug categories first (everything after may print
// debug lines), then the standard descriptors (before anything opens a
// file), the bindings (before the option records are used), the options,
// the early options, OpenSSL, the task platform, and the engine last.
// Nothing that was set up is undone on an early return: the process ends
// right after it.
#include "startup/init_process.h"

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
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
#include "core/formatter.h"
#include "core/process_state.h"
#include "core/std_stream.h"
#include "core/task_platform.h"
#include "core/unicode_startup.h"
#include "crypto/fips.h"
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

constexpr char kRejectedEngineFlag[] = "bad option: ";
constexpr char kUnicodeDataMessage[] =
    "The Unicode data could not be loaded (see --unicode-data-dir and FESK_UNICODE_DATA_DIR)";
constexpr char kOpenSslConfigMessage[] = "OpenSSL configuration error:\n";
constexpr char kFipsMessage[] = "OpenSSL error when trying to enable FIPS:\n";

std::atomic<bool> options_initializing{false};

void PrintLine(FILE* stream, const std::string& text) {
  WriteToStdStream(stream, FormatString("%s\n", text));
}

std::string GetEnv(const char* name) {
  std::string value;
  GetEnvVarSafe(name, &value);
  return value;
}

// Loads OpenSSL's configuration; false (with the errors queued) when it
// fails.
bool ConfigureOpenSsl(bool shared_section, const std::string& config_file) {
  std::string file = GetEnv(kOpenSslConfigVariable);
  if (!config_file.empty()) file = config_file;
  OPENSSL_INIT_SETTINGS* settings = OPENSSL_INIT_new();
  OPENSSL_INIT_set_config_filename(settings, file.empty() ? nullptr : file.c_str());
  OPENSSL_INIT_set_config_appname(settings,
                                  shared_section ? kSharedOpenSslSection : kOwnOpenSslSection);
  OPENSSL_INIT_set_config_file_flags(settings, CONF_MFLAGS_IGNORE_MISSING_FILE);
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, settings);
  OPENSSL_INIT_free(settings);
  return ERR_peek_error() == 0;
}

int ReportOpenSslFailure(const char* message) {
  int code = OpenSslFailureExitCode(ERR_peek_error());
  WriteToStdStream(stderr, message);
  ERR_print_errors_fp(stderr);
  return code;
}

}  // namespace

int OpenSslFailureExitCode(unsigned long error) {
  int reason = ERR_GET_REASON(error);
  return (reason & 0xFF) != 0 ? reason : 1;
}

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
  if (settings & kInitDefault) settings = kInitEngine | kInitRepairStdio | kInitOpenSsl;
  ParseDebugCategories(&ProcessDebugCategories());
  atexit(ResetStdio);
  if (settings & kInitRepairStdio) {
    if (!platform::ReopenClosedStdioOnNullDevice()) AbortWithBacktrace();
    platform::IgnoreBrokenPipeSignal();
    SaveStdioAndResetOnSignals();
  }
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
  // The stored arguments were parsed first, so they lead execArgs; the
  // user did not type them.
  const size_t stored = std::min(static_cast<size_t>(InsertedStoredArgumentCount()),
                                 result->execArgs.size());
  result->execArgs.erase(result->execArgs.begin(), result->execArgs.begin() + stored);

  std::shared_ptr<PerProcessOptions> options = ProcessOptions();
  const std::string& remap = options->codeRemapMode;
  if (remap == "on" || remap == "silent") {
    int code = RemapProgramCode();
    if (remap == "on" && code != 0) PrintLine(stderr, RemapProgramCodeErrorText(code));
  }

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
    std::string extra_certs;
    if (GetEnvVarSafe(kExtraCaCertsVariable, &extra_certs)) {
      LoadExtraRootCertificates(extra_certs.c_str());
    }
    if (!ConfigureOpenSsl(options->opensslSharedSection, options->opensslConfigFile)) {
      result->exitCode = ReportOpenSslFailure(kOpenSslConfigMessage);
      result->earlyReturn = true;
      return;
    }
    if (!ApplyFipsStartupOptions()) {
      result->exitCode = ReportOpenSslFailure(kFipsMessage);
      result->earlyReturn = true;
      return;
    }
  }

  InitPlatform(&ProcessPlatformHolder(), static_cast<int>(options->threadPoolSize));
  if (settings & kInitEngine) {
    if (!engine::Engine::Initialize()) {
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
  CHECK(!options_initializing.exchange(true));
  MarkPerProcessSetupStart();
  RegisterAllBindings();
  SetContextPreparer(PrepareContextGlobals);
  if (!(flags & kKeepStdioInheritance)) uv_disable_stdio_inheritance();

  PerProcessOptions* options = ProcessOptions().get();
  if (&options->commandLine != args) options->commandLine = *args;
  ApplyProcessEnvironmentFlags(options->isolateOptions->environmentOptions.get());

  if (!(flags & kSkipArgumentProcessing)) {
    int code = ProcessArguments(args, execArgs, errors);
    if (code != 0) return code;
  }
  if (!options->processTitle.empty()) uv_set_process_title(options->processTitle.c_str());

  if (!(flags & kSkipUnicodeData)) {
    if (options->unicodeDataDirectory.empty()) {
      options->unicodeDataDirectory = GetEnv(kUnicodeDataVariable);
    }
    if (!InitUnicodeData(options->unicodeDataDirectory)) {
      errors->push_back(kUnicodeDataMessage);
      return kExitBadArguments;
    }
    ProcessVersionInfo().SetUnicodeVersions();
  }
  std::string zone = GetEnv(kTimeZoneVariable);
  if (!zone.empty()) SetUnicodeTimeZone(zone.c_str());

  SetOptionsInitialized();
  return 0;
}

int ProcessArguments(std::vector<std::string>* args, std::vector<std::string>* execArgs,
                     std::vector<std::string>* errors) {
  std::vector<std::string> engine_args;
  int code = ParseProcessOptions(ProcessOptions().get(), args, execArgs, &engine_args, errors);
  if (code != 0) return code;

  std::lock_guard<std::mutex> lock(OptionsMutex());
  if (engine_args.empty()) return 0;
  TakeHostEngineOptions(&engine_args);
  for (size_t i = 1; i < engine_args.size(); ++i) {
    if (!engine::Engine::SetFlag(engine_args[i].c_str())) {
      errors->push_back(kRejectedEngineFlag + engine_args[i]);
    }
  }
  return errors->empty() ? 0 : kExitBadArguments;
}

PlatformHolder& ProcessPlatformHolder() {
  static PlatformHolder* const holder = new PlatformHolder();
  return *holder;
}

void InitPlatform(PlatformHolder* holder, int thread_pool_size) {
  CHECK(!holder->initialized);
  holder->initialized = true;
  holder->platform = std::make_unique<TaskPlatform>(thread_pool_size);
  CHECK(engine::Engine::SetPlatform(holder->platform.get()));
}

void PlatformHolder::Shutdown() {
  if (!initialized) return;
  initialized = false;
  platform->Shutdown();
  platform.reset();
}

}  // namespace fesk
