// Start-up's side of the options: the end of option processing, and the
// environment variables that set option fields.
//
// The variables are applied before the command line is parsed, so the command
// line wins: FESK_PENDING_DEPRECATION=1 with --no-pending-deprecation leaves
// the flag off. A boolean variable counts only when its value is exactly "1";
// an unset variable clears the flag (a worker's fresh record starts clear
// anyway, and the process-wide one is applied once).
#include "startup/options.h"

#include <atomic>
#include <cstdlib>

#include "core/binding_registry.h"

namespace fesk {

namespace {
std::atomic<bool> options_initialized{false};
}  // namespace

bool OptionsInitialized() { return options_initialized.load(); }
void SetOptionsInitialized() {
  options_initialized.store(true);
  MarkBindingStartupFinished();
}

void ApplyEnvironmentFlags(EnvironmentOptions* options, const EnvVarReader& read) {
  options->pendingDeprecation = read(kPendingDeprecationEnvVar) == "1";
  options->preserveSymlinks = read(kPreserveSymlinksEnvVar) == "1";
  options->preserveSymlinksMain = read(kPreserveSymlinksMainEnvVar) == "1";
  if (options->warningsFile.empty()) options->warningsFile = read(kWarningsFileEnvVar);
}

void ApplyProcessEnvironmentFlags(EnvironmentOptions* options) {
  // Start-up runs this before any other thread exists, so a plain read of the
  // process environment cannot race with a change to it.
  ApplyEnvironmentFlags(options, [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  });
}

}  // namespace fesk
