// The option records: where the values of fesk's options live. They are
// core types because the environment and the areas read them; start-up fills
// them (the option table, the parser, the environment variables and the
// checks, whose Validate methods are in startup/option_checks.cc).
//
// Four record types nest: PerProcessOptions (one process-wide instance) holds a
// PerIsolateOptions, which holds an EnvironmentOptions, which embeds a
// DebuggerOptions. The nesting is by shared pointer on purpose: a per-isolate
// record copied for an isolate shares the process-wide EnvironmentOptions, and
// each environment then takes its own copy of that (later changes to the
// process-wide record do not reach existing environments).
//
// Each field is named after its option; startup/option_table.cc gives every
// option's name, kind and help. Initial values here and the registry's
// defaultIsTrue flags must agree; the one deliberate exception is useSnapshot
// (starts true, reported false).
//
// Readers of the process-wide record hold OptionsMutex() while other threads
// may exist.
#ifndef FESK_CORE_OPTIONS_H_
#define FESK_CORE_OPTIONS_H_

#include <cstdint>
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

  bool debuggerEnabled = false;  // the debugger is enabled
  bool oldDebuggerProtocol = false;  // the old debugger protocol was asked for
  std::string debuggerTargets = "stderr,http";
  bool targetStderr = false;
  bool targetHttp = false;
  HostAndPort debuggerEndpoint{"127.0.0.1", 9229};
};

class EnvironmentOptions : public OptionsRecord {
 public:
  void Validate(std::vector<std::string>* errors) override;

  bool engineFlagMirror = false;
  std::vector<std::string> conditions;
  std::string dnsOrder;
  bool sourceMaps = false;
  bool streamingCompileCallback = true;
  std::string specifierResolution;
  bool wasmModules = false;
  std::string moduleType;
  std::string policy;
  std::string policyIntegrity;
  bool policyIntegrityGiven = false;
  bool replAwait = false;
  bool vmModules = false;
  bool allowInternalModules = false;
  bool addonExceptionsUncaught = false;
  bool frozenIntrinsics = false;
  int64_t heapSnapshotNearLimit = 0;
  std::string heapSnapshotSignal;
  uint64_t httpHeaderLimit = 16384;
  bool deprecation = true;
  bool asyncIdChecks = true;
  bool addonsAllowed = true;
  bool globalSearchPaths = true;
  bool warnings = true;
  bool contextAwareAddons = false;
  bool pendingDeprecation = false;
  bool preserveSymlinks = false;
  bool preserveSymlinksMain = false;
  bool profileReport = false;
  std::string warningsFile;
  std::string diagnosticDir;
  bool runTests = false;
  bool testOnly = false;
  bool udpQueueSends = false;
  bool throwDeprecation = false;
  bool traceAtomicsWait = false;
  bool traceDeprecation = false;
  bool traceExit = false;
  bool traceSyncIo = false;
  bool traceTls = false;
  bool uncaughtStackTraces = false;
  bool traceWarnings = false;
  bool fatalExceptionDetails = true;
  std::string unhandledRejections;
  std::string moduleLoader;
  bool verifyBindingObjects = false;
  bool checkSyntax = false;
  bool evalGiven = false;
  bool wasi = false;
  std::string evalText;
  bool printEval = false;
  bool forceInteractive = false;
  bool lenientHttp = false;
  bool tlsMin10 = false;
  bool tlsMin11 = false;
  bool tlsMin12 = false;
  bool tlsMin13 = false;
  bool tlsMax12 = false;
  bool tlsMax13 = false;
  std::string tlsKeylog;
  std::vector<std::string> preloadModules;
  DebuggerOptions debuggerOptions;
};

class PerIsolateOptions : public OptionsRecord {
 public:
  void Validate(std::vector<std::string>* errors) override;

  std::shared_ptr<EnvironmentOptions> environmentOptions =
      std::make_shared<EnvironmentOptions>();
  bool trackHeapObjects = false;
  bool reportUncaughtException = false;
  bool reportOnSignal = false;
  std::string reportSignal = "SIGUSR2";
  // Set by script only (process.report.excludeNetwork): reports then list
  // no network interfaces and look up no endpoint's host name.
  bool reportExcludeNetwork = false;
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
  bool buildSnapshot = false;
  bool useSnapshot = true;
  std::vector<std::string> securityRevert;
  bool listOptionNames = false;
  bool printHelp = false;
  bool engineHelp = false;
  bool printVersion = false;
  std::string unicodeDataDirectory;
  std::string opensslConfigFile;
  std::string tlsCipherList = kDefaultCipherList;
  int64_t secureHeap = 0;
  int64_t secureHeapMin = 2;
  bool systemRootStore = false;
  bool useSystemCa = false;
  bool useBuiltinCa = false;
  bool enableFips = false;
  bool forceFips = false;
  bool opensslExtraProvider = false;
  bool opensslSharedSection = false;
  bool reportOnFatalError = false;
  bool reportCompact = false;
  std::string reportDirectory;
  std::string reportFileName;
  std::string codeRemapMode = "off";
  bool traceSigint = false;
  std::vector<std::string> commandLine;

  // The default TLS cipher list (tlsCipherList).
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

}  // namespace fesk

#endif  // FESK_CORE_OPTIONS_H_
