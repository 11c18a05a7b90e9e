// The process-wide option record, its mutex, and the environment variables
// that set option fields.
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

const char PerProcessOptions::kDefaultCipherList[] =
    "TLS_AES_256_GCM_SHA384:"
    "TLS_CHACHA20_POLY1305_SHA256:"
    "TLS_AES_128_GCM_SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES128-GCM-SHA256:"
    "DHE-RSA-AES256-GCM-SHA384:"
    "DHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-SHA384:"
    "ECDHE-RSA-AES256-SHA384:"
    "ECDHE-ECDSA-AES128-SHA256:"
    "ECDHE-RSA-AES128-SHA256:"
    "!aNULL:!eNULL:!EXPORT:!DES:!RC4:!MD5:!PSK:!SRP:!CAMELLIA";

void HostAndPort::Update(const HostAndPort& other) {
  if (!other.host.empty()) host = other.host;
  if (other.port >= 0) port = other.port;
}

const std::shared_ptr<PerProcessOptions>& ProcessOptions() {
  static const std::shared_ptr<PerProcessOptions> options =
      std::make_shared<PerProcessOptions>();
  return options;
}

std::mutex& OptionsMutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {
std::atomic<bool> options_initialized{false};
}  // namespace

bool OptionsInitialized() { return options_initialized.load(); }
void SetOptionsInitialized() {
  options_initialized.store(true);
  MarkBindingStartupFinished();
}

void ApplyEnvironmentFlags(EnvironmentOptions* options, const EnvVarReader& read) {
  options->envBool16 = read(kPendingDeprecationEnvVar) == "1";
  options->envBool17 = read(kPreserveSymlinksEnvVar) == "1";
  options->envBool18 = read(kPreserveSymlinksMainEnvVar) == "1";
  if (options->envString5.empty()) options->envString5 = read(kWarningsFileEnvVar);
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
