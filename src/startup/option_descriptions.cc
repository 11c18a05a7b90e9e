// The shell-completion listing and the option descriptions for the options
// binding (which wraps CollectOptionDescriptions and CollectEnvironmentFlags
// into its two script methods).
//
// The listing names each option and alias once and leaves out internal names
// (beginning with "[") and the alias keys that carry the value marker, which
// would offer "<arg>" as a word to type.
//
// Easy to get wrong: the description must show the calling environment's
// values, so it points the process-wide record at that environment's records
// for its run and puts the old pointers back on every way out; the mutex is
// held throughout because other threads read those pointers under it.
#include "startup/option_descriptions.h"

#include "startup/option_table.h"

namespace fesk {
namespace {

constexpr char kCompletionHeader[] =
    "_fesk_complete() {\n"
    "  local word=\"${COMP_WORDS[COMP_CWORD]}\"\n"
    "  COMPREPLY=($(compgen -W '";
constexpr char kCompletionSeparator = ' ';
constexpr char kCompletionFooter[] =
    "' -- \"$word\"))\n"
    "}\n"
    "complete -o bashdefault -o default -F _fesk_complete fesk\n";

// Environment flag bits that the description reads (see the Environment).
constexpr uint64_t kSkipModuleLoaderFlag = 8;
constexpr uint64_t kNoGlobalSearchPathsFlag = 128;

// Points the process-wide record at one environment's records for as long as
// it lives.
class RecordRedirection {
 public:
  RecordRedirection(PerProcessOptions* process, std::shared_ptr<PerIsolateOptions> isolate,
                    std::shared_ptr<EnvironmentOptions> environment)
      : process_(process),
        savedIsolate_(std::exchange(process->isolateOptions, std::move(isolate))),
        savedEnvironment_(std::exchange(process->isolateOptions->environmentOptions,
                                        std::move(environment))) {}
  ~RecordRedirection() {
    process_->isolateOptions->environmentOptions = std::move(savedEnvironment_);
    process_->isolateOptions = std::move(savedIsolate_);
  }
  RecordRedirection(const RecordRedirection&) = delete;
  RecordRedirection& operator=(const RecordRedirection&) = delete;

 private:
  PerProcessOptions* process_;
  std::shared_ptr<PerIsolateOptions> savedIsolate_;
  std::shared_ptr<EnvironmentOptions> savedEnvironment_;
};

OptionValue ReadValue(const std::string& name, const OptionSpec& spec,
                      PerProcessOptions* record) {
  void* field = spec.field ? spec.field->Lookup(record) : nullptr;
  switch (spec.kind) {
    case kNoOp:
      return std::monostate();
    case kEngineOption:
      if (name == kAbortOnUncaughtOption) {
        return record->isolateOptions->environmentOptions->engineFlagMirror;
      }
      return std::monostate();
    case kBoolean:
      return *static_cast<bool*>(field);
    case kInteger:
      return *static_cast<int64_t*>(field);
    case kUInteger:
      return *static_cast<uint64_t*>(field);
    case kString:
      return *static_cast<std::string*>(field);
    case kHostPort: {
      const HostAndPort& value = *static_cast<HostAndPort*>(field);
      if (value.port < 0) OptionTableFault("a host-and-port option without a port", name.c_str());
      return value;
    }
    case kStringList:
      return *static_cast<std::vector<std::string>*>(field);
  }
  OptionTableFault("an option of unknown kind", name.c_str());
}

}  // namespace

std::string ListOptionNames() {
  std::lock_guard<std::mutex> lock(OptionsMutex());
  const OptionRegistry& registry = ProcessOptionRegistry();
  std::string text = kCompletionHeader;
  bool first = true;
  auto add = [&](const std::string& name) {
    if (name.empty() || name[0] == '[') return;
    if (!first) text += kCompletionSeparator;
    text += name;
    first = false;
  };
  for (const auto& entry : registry.options()) add(entry.first);
  for (const auto& entry : registry.aliases()) {
    // A key with the value marker ("--print <arg>") is how "--print" is looked
    // up when a value follows; it is nothing a user types. A key that is an
    // option's own name is listed already.
    if (entry.first.find(OptionRegistry::kValueMarker) != std::string::npos) continue;
    if (registry.FindOption(entry.first) != nullptr) continue;
    add(entry.first);
  }
  text += kCompletionFooter;
  return text;
}

OptionsDescription CollectOptionDescriptions(
    const std::shared_ptr<PerIsolateOptions>& isolateOptions,
    const std::shared_ptr<EnvironmentOptions>& environmentOptions) {
  std::lock_guard<std::mutex> lock(OptionsMutex());
  PerProcessOptions* record = ProcessOptions().get();
  RecordRedirection redirection(record, isolateOptions, environmentOptions);

  const OptionRegistry& registry = ProcessOptionRegistry();
  OptionsDescription description;
  description.options.reserve(registry.options().size());
  for (const auto& [name, spec] : registry.options()) {
    description.options.push_back(OptionDescription{name, spec.kind, spec.envSetting,
                                                    spec.helpText, spec.defaultIsTrue,
                                                    ReadValue(name, spec, record)});
  }
  description.aliases.assign(registry.aliases().begin(), registry.aliases().end());
  return description;
}

bool CollectOptionValue(const std::shared_ptr<PerIsolateOptions>& isolateOptions,
                        const std::shared_ptr<EnvironmentOptions>& environmentOptions,
                        const std::string& name, OptionValue* value) {
  std::lock_guard<std::mutex> lock(OptionsMutex());
  const OptionSpec* spec = ProcessOptionRegistry().FindOption(name);
  if (spec == nullptr) return false;
  PerProcessOptions* record = ProcessOptions().get();
  RecordRedirection redirection(record, isolateOptions, environmentOptions);
  *value = ReadValue(name, *spec, record);
  return true;
}

EnvironmentFlagsDescription CollectEnvironmentFlags(uint64_t environmentFlags,
                                                    const EnvironmentOptions& options) {
  EnvironmentFlagsDescription flags;
  flags.skipModuleLoader = (environmentFlags & kSkipModuleLoaderFlag) != 0;
  flags.noGlobalSearchPaths =
      !((environmentFlags & kNoGlobalSearchPathsFlag) == 0 && options.globalSearchPaths);
  return flags;
}

}  // namespace fesk
