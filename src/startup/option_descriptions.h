// What the option system tells the outside: the shell-completion listing of
// every option name, and the description of every option with its current
// value, which the options binding turns into script objects.
#ifndef FESK_STARTUP_OPTION_DESCRIPTIONS_H_
#define FESK_STARTUP_OPTION_DESCRIPTIONS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "startup/option_registry.h"
#include "startup/options.h"

namespace fesk {

// A bash completion script listing every option and alias of fesk, except
// internal names (those beginning with "[") and value-marker alias keys.
// Takes OptionsMutex().
std::string ListOptionNames();

// The value of one option as scripts see it: nothing for kNoOp and engine
// options (except the abort-on-uncaught engine option, which reports
// engineFlagMirror as a boolean), else the field's value.
using OptionValue = std::variant<std::monostate, bool, int64_t, uint64_t, std::string,
                                 HostAndPort, std::vector<std::string>>;

struct OptionDescription {
  std::string name;
  OptionKind kind;
  OptionEnvSetting envSetting;
  std::string helpText;
  bool defaultIsTrue;
  OptionValue value;
};

struct OptionsDescription {
  std::vector<OptionDescription> options;  // in name order
  std::vector<std::pair<std::string, std::vector<std::string>>> aliases;
};

// Every option and alias of ProcessOptionRegistry(), with the values one
// environment sees: its own per-isolate record and its own copy of the
// environment options, and the process-wide record for the rest. Holds
// OptionsMutex() while it points the process-wide record at those two records,
// and puts the process-wide record's own back before it returns.
OptionsDescription CollectOptionDescriptions(
    const std::shared_ptr<PerIsolateOptions>& isolateOptions,
    const std::shared_ptr<EnvironmentOptions>& environmentOptions);

// The value of the one option `name` as CollectOptionDescriptions gives it;
// false (and *value untouched) when no option has that name.
bool CollectOptionValue(const std::shared_ptr<PerIsolateOptions>& isolateOptions,
                        const std::shared_ptr<EnvironmentOptions>& environmentOptions,
                        const std::string& name, OptionValue* value);

// The two facts about an environment that the options binding reports.
struct EnvironmentFlagsDescription {
  bool skipModuleLoader;      // the environment flag of value 8 is set
  bool noGlobalSearchPaths;   // flag 128 is set, or --no-global-search-paths
};
EnvironmentFlagsDescription CollectEnvironmentFlags(uint64_t environmentFlags,
                                                    const EnvironmentOptions& options);

}  // namespace fesk

#endif  // FESK_STARTUP_OPTION_DESCRIPTIONS_H_
