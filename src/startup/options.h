// The option records: where the values of fesk's options live.
//
// Four record types nest: PerProcessOptions (one process-wide instance) holds a
// PerIsolateOptions, which holds an EnvironmentOptions, which embeds a
// DebuggerOptions. The nesting is by shared pointer on purpose: a per-isolate
// record copied for an isolate shares the process-wide EnvironmentOptions, and
// each environment then takes its own copy of that (later changes to the
// process-wide record do not reach existing environments).
//
// Field names follow the design's names; a field named after its position
// (envBool4, procBool5) has no native reader, and its role is what its option
// says in option_table.cc, which also gives every option name, kind and help.
// Initial values here and the registry's defaultIsTrue flags must agree; the
// one deliberate exception is useSnapshot (starts true, reported false).
//
// Readers of the process-wide record hold OptionsMutex() while other threads
// may exist.
#ifndef FESK_STARTUP_OPTIONS_H_
#define FESK_STARTUP_OPTIONS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fesk {

// A host and a port, the value type of host-and-port options. A negative port
// means "not given": Update keeps the stored port then.
struct HostAndPort {
  std::string host;
  int32_t port = -1;

  // Merges a parsed value into this one: a non-empty host replaces the host,
  // a port that is not negative replaces the port.
  void Update(const HostAndPort& other);
};

// The base of every option record: the parser runs Validate after each parse.
// Validate appends messages and never stops early.
class OptionsRecord {
 public:
  virtual void Validate(std::vector<std::string>* errors) = 0;
  virtual ~OptionsRecord() = default;
};

// The debugger's settings. No option sets them yet; the endpoint is what each
// environment copies as its debug host and port.
class DebuggerOptions : public OptionsRecord {
 public:
  void Validate(std::vector<std::string>* errors) override;

  bool debuggerFlag1 = false;  // the debugger is enabled
  bool debuggerFlag2 = false;  // the old debugger protocol was asked for
  std::string debuggerTargets = "stderr,http";
  bool targetStderr = false;
  bool targetHttp = false;
  HostAndPort debuggerEndpoint{"127.0.0.1", 9229};
};

class EnvironmentOptions : public OptionsRecord {
 public:
  void Validate(std::vector<std::string>* errors) override;

  bool engineFlagMirror = false;
  std::vector<std::string> envList1;
  std::string envString1;
  bool envBool1 = false;
  bool streamingCompileCallback = true;
  bool envBool2 = false;
  bool envBool3 = false;
  std::string envChoice1;
  bool envBool4 = false;
  bool envBool5 = false;
  std::string moduleType;
  std::string envString2;
  std::string envString3;
  bool envBool6 = false;
  bool envBool7 = true;
  bool envBool8 = false;
  bool envBool9 = false;
  bool addonExceptionsUncaught = false;
  bool envBool10 = false;
  int64_t heapSnapshotNearLimit = 0;
  std::string envString4;
  uint64_t httpHeaderLimit = 16384;
  bool envBool11 = true;
  bool asyncIdChecks = true;
  bool addonsAllowed = true;
  bool envBool13 = true;
  bool envBool14 = true;
  bool envBool15 = false;
  bool envBool16 = false;
  bool envBool17 = false;
  bool envBool18 = false;
  bool scriptSelect1 = false;
  std::string envString5;
  std::string envString6;
  bool scriptSelect4 = false;
  bool envBool19 = false;
  bool envBool20 = false;
  bool envBool21 = false;
  bool traceAtomicsWait = false;
  bool envBool22 = false;
  bool traceExit = false;
  bool envBool23 = false;
  bool envBool24 = false;
  bool uncaughtStackTraces = false;
  bool envBool25 = false;
  bool envBool26 = true;
  std::string envChoice2;
  std::string envString7;
  bool verifyBindingObjects = false;
  bool scriptSelect3 = false;
  bool scriptSelect2 = false;
  bool envBool27 = false;
  std::string envString8;
  bool envBool28 = false;
  bool forceInteractive = false;
  bool envBool29 = false;
  bool envBool30 = false;
  bool envBool31 = false;
  bool envBool32 = false;
  bool envBool33 = false;
  bool envBool34 = false;
  bool envBool35 = false;
  std::string envString9;
  std::vector<std::string> envList2;
  std::vector<std::string> envList3;
  DebuggerOptions debuggerOptions;
};

class PerIsolateOptions : public OptionsRecord {
 public:
  void Validate(std::vector<std::string>* errors) override;

  std::shared_ptr<EnvironmentOptions> environmentOptions =
      std::make_shared<EnvironmentOptions>();
  bool isolateBool1 = false;
  bool isolateBool2 = false;
  bool isolateBool3 = false;
  std::string isolateString1 = "SIGUSR2";
};

class PerProcessOptions : public OptionsRecord {
 public:
  void Validate(std::vector<std::string>* errors) override;

  std::shared_ptr<PerIsolateOptions> isolateOptions =
      std::make_shared<PerIsolateOptions>();
  std::string processTitle;
  std::string traceCategories;
  std::string traceFilePattern = "fesk-trace-${rotation}.json";
  int64_t threadPoolSize = 4;
  bool zeroFillBuffers = false;
  bool trackBufferAllocations = false;
  std::string contextGlobalMode;
  bool procBool1 = false;
  bool useSnapshot = true;
  std::vector<std::string> procList1;
  bool listOptionNames = false;
  bool printHelp = false;
  bool engineHelp = false;
  bool printVersion = false;
  std::string unicodeDataDirectory;
  std::string opensslConfigFile;
  std::string procString1 = kDefaultCipherList;
  int64_t procSize1 = 0;
  int64_t procSize2 = 2;
  bool systemRootStore = false;
  bool procBool3 = false;
  bool procBool4 = false;
  bool fipsMode1 = false;
  bool fipsMode2 = false;
  bool opensslExtraProvider = false;
  bool opensslSharedSection = false;
  bool reportOnFatalError = false;
  bool reportFlag2 = false;
  std::string reportDirectory;
  std::string reportFileName;
  std::string codeRemapMode = "off";
  bool procBool5 = false;
  std::vector<std::string> commandLine;

  // The default TLS cipher list (procString1).
  static const char kDefaultCipherList[];
};

// The bounds of the engine's worker-thread count (threadPoolSize). Below one
// the task platform would start no thread and every wait for a background
// task would hang; the upper bound is the thread pool's own limit.
constexpr int64_t kMinThreadPoolSize = 1;
constexpr int64_t kMaxThreadPoolSize = 1024;

// The process-wide record and the mutex that guards it and every record
// reachable from it.
const std::shared_ptr<PerProcessOptions>& ProcessOptions();
std::mutex& OptionsMutex();

// Set at the end of the per-process option processing; from then on the
// binding registry treats every registration as an add-on's own.
bool OptionsInitialized();
void SetOptionsInitialized();

// The environment variables that set option fields besides the command line:
// the three booleans are set by the value "1" exactly, the text only when the
// command line left it empty (the variables are applied before the parse).
inline constexpr char kPendingDeprecationEnvVar[] = "FESK_PENDING_DEPRECATION";
inline constexpr char kPreserveSymlinksEnvVar[] = "FESK_PRESERVE_SYMLINKS";
inline constexpr char kPreserveSymlinksMainEnvVar[] = "FESK_PRESERVE_SYMLINKS_MAIN";
inline constexpr char kWarningsFileEnvVar[] = "FESK_WARNINGS_FILE";

// Maps a variable name to its value, or to the empty text when it is unset.
using EnvVarReader = std::function<std::string(const char* name)>;

void ApplyEnvironmentFlags(EnvironmentOptions* options, const EnvVarReader& read);
// ApplyEnvironmentFlags over the process environment.
void ApplyProcessEnvironmentFlags(EnvironmentOptions* options);

}  // namespace fesk

#endif  // FESK_STARTUP_OPTIONS_H_
