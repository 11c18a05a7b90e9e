// The three option registries of fesk (the table itself is option_table.cc)
// and the option names that native code refers to.
#ifndef FESK_STARTUP_OPTION_TABLE_H_
#define FESK_STARTUP_OPTION_TABLE_H_

#include "startup/option_registry.h"

namespace fesk {

// Built on first use and never changed afterwards, so readers need no lock.
// Each contains the one before it: the isolate registry holds every
// environment option, the process registry every option of fesk.
const OptionRegistry& EnvironmentOptionRegistry();
const OptionRegistry& IsolateOptionRegistry();
const OptionRegistry& ProcessOptionRegistry();

// The engine option that EnvironmentOptions::engineFlagMirror mirrors.
inline constexpr char kAbortOnUncaughtOption[] = "--abort-on-uncaught-exception";
// The help option's name; engine help hands this same text to the engine.
inline constexpr char kHelpOption[] = "--help";

// What fesk lacks for an option whose feature is not built, or null: the
// parser refuses such an option when it asks for its feature
// (option_checks.cc holds the table).
const char* MissingFeatureOf(const std::string& option);

}  // namespace fesk

#endif  // FESK_STARTUP_OPTION_TABLE_H_
