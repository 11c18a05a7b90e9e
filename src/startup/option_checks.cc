// The checks every option record runs after a parse: combinations that make
// no sense and values outside their sets. Each failed rule appends its message
// and the checks go on; start-up turns any message into exit code 9. The
// table of options whose feature is not built is here too; the parser
// refuses them as it meets them.
//
// Easy to get wrong: comparisons are exact and case-sensitive ("ON" is not
// "on"); the secure-heap rule adjusts --secure-heap-min before checking it,
// even when --secure-heap itself was refused; and DebuggerOptions' own check
// is not part of the environment record's (nothing runs it yet).
#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>

#include <unistd.h>

#include "core/process_utils.h"
#include "startup/option_table.h"
#include "startup/options.h"

namespace fesk {
namespace {

bool IsPowerOfTwo(int64_t value) { return value > 0 && (value & (value - 1)) == 0; }

// A file an option names must be there to read: a security option whose
// file is missing must not start the program as if it had not been given.
void CheckReadableFile(const std::string& option, const std::string& path,
                       std::vector<std::string>* errors) {
  if (path.empty() || access(path.c_str(), R_OK) == 0) return;
  errors->push_back(option + " names a file that cannot be read: " + path);
}

// A module loader may be a package name, which only resolution can find; a
// path is checked at once.
bool IsPath(const std::string& value) {
  return value.rfind("/", 0) == 0 || value.rfind("./", 0) == 0 || value.rfind("../", 0) == 0;
}

// Options whose feature fesk does not have yet. An option here that asks
// for its feature (a boolean given, a text given, a number other than 0)
// refuses to start the program with one line naming what is missing: a
// program that asks for a policy manifest, frozen built-ins or a secure heap
// would otherwise run without that protection and not know it, and one
// that asks for a heap snapshot would find none. The change that builds a
// feature takes its rows out; test/script/main/options_table.js
// expects every other option in --help to change something.
struct UnbuiltOption {
  const char* name;
  const char* missing;
};
constexpr char kNoSecureHeap[] = "fesk keeps no secure heap for key material";
constexpr UnbuiltOption kUnbuiltOptions[] = {
    {"--policy", "fesk has no policy manifests"},
    {"--frozen-intrinsics", "fesk cannot freeze its built-in objects"},
    {"--module-loader", "fesk has no module loader hooks"},
    {"--secure-heap", kNoSecureHeap},
    {"--secure-heap-min", kNoSecureHeap},
    {"--source-maps", "fesk does not read source maps"},
    {"--wasm-modules", "fesk cannot import .wasm files as modules"},
    {"--repl-await", "the interactive prompt has no top-level await"},
    {"--test-only", "fesk's test runner has no tests marked \"only\""},
    {"--track-heap-objects", "fesk's heap snapshots do not record where objects were made"},
};

bool IsOneOf(const std::string& value, std::initializer_list<const char*> choices) {
  for (const char* choice : choices) {
    if (value == choice) return true;
  }
  return false;
}

}  // namespace

const char* MissingFeatureOf(const std::string& option) {
  for (const UnbuiltOption& unbuilt : kUnbuiltOptions) {
    if (option == unbuilt.name) return unbuilt.missing;
  }
  return nullptr;
}

void PerProcessOptions::Validate(std::vector<std::string>* errors) {
  if (useSystemCa && useBuiltinCa) {
    errors->push_back("--use-system-ca and --use-builtin-ca cannot be used together");
  }
  if (secureHeap >= 2) {
    if (!IsPowerOfTwo(secureHeap)) errors->push_back("--secure-heap must be a power of 2");
    secureHeapMin = std::max<int64_t>(2, std::min<int64_t>({secureHeap, secureHeapMin, INT32_MAX}));
  }
  if (!IsPowerOfTwo(secureHeapMin)) errors->push_back("--secure-heap-min must be a power of 2");
  CheckReadableFile("--openssl-config", opensslConfigFile, errors);
  if (!IsOneOf(codeRemapMode, {"off", "on", "silent"})) {
    errors->push_back("--huge-code-pages must be \"off\", \"on\" or \"silent\"");
  }
  // "--engine-threads=abc" reads as 0; a platform without threads would wait
  // for ever on its first background task.
  if (threadPoolSize < kMinThreadPoolSize || threadPoolSize > kMaxThreadPoolSize) {
    errors->push_back("--engine-threads must be a number from " +
                      std::to_string(kMinThreadPoolSize) + " to " +
                      std::to_string(kMaxThreadPoolSize));
  }
  isolateOptions->Validate(errors);
}

void PerIsolateOptions::Validate(std::vector<std::string>* errors) {
  environmentOptions->Validate(errors);
}

void EnvironmentOptions::Validate(std::vector<std::string>* errors) {
  CheckReadableFile("--policy", policy, errors);
  if (IsPath(moduleLoader)) CheckReadableFile("--module-loader", moduleLoader, errors);
  if (!dnsOrder.empty() && !IsOneOf(dnsOrder, {"ipv4first", "ipv6first", "verbatim"})) {
    errors->push_back("--dns-order must be \"ipv4first\", \"ipv6first\" or \"verbatim\"");
  }
  if (policyIntegrityGiven) {
    if (policy.empty()) {
      errors->push_back("--policy-integrity needs --policy to name the policy manifest");
    }
    if (policyIntegrity.empty()) errors->push_back("--policy-integrity must not be empty");
  }
  if (!moduleType.empty() && !IsOneOf(moduleType, {"commonjs", "module"})) {
    errors->push_back("--input-type must be \"commonjs\" or \"module\"");
  }
  if (moduleType == "module" && printEval) {
    errors->push_back("--print cannot be used with --input-type=module");
  }
  if (!specifierResolution.empty() && !IsOneOf(specifierResolution, {"fesk", "explicit"})) {
    errors->push_back("--specifier-resolution must be \"fesk\" or \"explicit\"");
  }
  // Module specifiers resolve only as given: "explicit" is what fesk does.
  if (specifierResolution == "fesk") {
    errors->push_back(
        "--specifier-resolution is not available: fesk tries no extensions or index files "
        "for ES modules");
  }
  if (checkSyntax && evalGiven) {
    errors->push_back("--check and --eval cannot be used together");
  }
  if (!unhandledRejections.empty() &&
      !IsOneOf(unhandledRejections, {"warn-with-error-code", "throw", "strict", "warn", "none"})) {
    errors->push_back(
        "--unhandled-rejections must be throw, strict, warn, none or warn-with-error-code");
  }
  if (tlsMin13 && tlsMax12) {
    errors->push_back("--tls-min-1.3 and --tls-max-1.2 cannot be used together");
  }
  if (heapSnapshotNearLimit < 0) {
    errors->push_back("--heap-snapshots-near-limit must not be negative");
  }
  if (runTests) {
    if (checkSyntax) errors->push_back("--test cannot be used with --check");
    if (evalGiven) errors->push_back("--test cannot be used with --eval");
    if (forceInteractive) errors->push_back("--test cannot be used with --interactive");
    if (debuggerOptions.debuggerEnabled) {
      errors->push_back("--test cannot be used while the debugger is on");
    }
  }
}

void DebuggerOptions::Validate(std::vector<std::string>* errors) {
  if (oldDebuggerProtocol) {
    errors->push_back(
        "The old debugger protocol is not supported; fesk's debugger speaks only the "
        "inspector protocol");
  }
  targetStderr = false;
  targetHttp = false;
  for (const std::string& target : SplitText(debuggerTargets, ',')) {
    if (target == "stderr") {
      targetStderr = true;
    } else if (target == "http") {
      targetHttp = true;
    } else {
      errors->push_back("Debugger publish targets must be \"stderr\" or \"http\"");
    }
  }
}

}  // namespace fesk
