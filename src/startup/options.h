// Start-up's side of the options: whether option processing has finished,
// and the environment variables that set option fields. The records
// themselves are core types (core/options.h).
#ifndef FESK_STARTUP_OPTIONS_H_
#define FESK_STARTUP_OPTIONS_H_

#include <functional>
#include <string>

#include "core/options.h"

namespace fesk {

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
