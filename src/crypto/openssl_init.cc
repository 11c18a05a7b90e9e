// The once-only OpenSSL set-up, engines and seeding; see openssl_init.h.
#include "crypto/openssl_init.h"

#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <uv.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "core/assert.h"
#include "core/environment.h"
#include "core/formatter.h"
#include "core/options.h"
#include "core/std_stream.h"
#include "crypto/crypto_errors.h"
#include "crypto/fips.h"

namespace fesk {

namespace {

constexpr char kConfigFailureHeading[] = "OpenSSL configuration error:\n";
constexpr char kFipsFailureHeading[] = "OpenSSL error when trying to enable FIPS:\n";

uv_once_t openssl_once = UV_ONCE_INIT;

// What start-up recorded, and the outcome of the one load.
struct ConfigurationState {
  bool recorded = false;
  std::string file;
  bool shared_section = false;
  std::once_flag loaded;
  int exit_code = 0;
  std::string report;
};

ConfigurationState& Configuration() {
  static ConfigurationState* const state = new ConfigurationState();
  return *state;
}

int AppendErrorLine(const char* text, size_t length, void* data) {
  static_cast<std::string*>(data)->append(text, length);
  return 1;
}

// Takes this thread's queued OpenSSL errors as the failure: its exit code,
// and the report's text.
void RecordFailure(ConfigurationState* state, const char* heading) {
  state->exit_code = OpenSslFailureExitCode(ERR_peek_error());
  state->report = heading;
  ERR_print_errors_cb(AppendErrorLine, &state->report);
}

void LoadConfigurationOnce(ConfigurationState* state) {
  if (!state->recorded) return;
  // Without a file named at start, the default one: OpenSSL itself would
  // look for it in the environment of this moment, which the program may
  // have changed since.
  if (state->file.empty()) state->file = std::string(X509_get_default_cert_area()) + "/openssl.cnf";
  OPENSSL_INIT_SETTINGS* settings = OPENSSL_INIT_new();
  OPENSSL_INIT_set_config_filename(settings, state->file.c_str());
  OPENSSL_INIT_set_config_appname(settings,
                                  state->shared_section ? kSharedOpenSslSection : kOwnOpenSslSection);
  OPENSSL_INIT_set_config_file_flags(settings, CONF_MFLAGS_IGNORE_MISSING_FILE);
  const bool loaded = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, settings) == 1;
  OPENSSL_INIT_free(settings);
  if (!loaded || ERR_peek_error() != 0) {
    RecordFailure(state, kConfigFailureHeading);
    return;
  }
  if (!ApplyFipsStartupOptions()) RecordFailure(state, kFipsFailureHeading);
}

void InitializeOpenSslOnce() {
  std::lock_guard<std::mutex> options_lock(OptionsMutex());
  std::lock_guard<std::mutex> fips_lock(FipsMutex());
  // try_load keeps the default provider, which an explicit load would
  // otherwise keep from loading by itself. The provider stays loaded for
  // the life of the process, held here where the leak checker sees it.
  static OSSL_PROVIDER* legacy = nullptr;
  if (ProcessOptions()->opensslExtraProvider && legacy == nullptr) {
    legacy = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
    if (legacy == nullptr) {
      WriteToStdStream(stderr, crypto_messages::kLegacyProviderMissing);
      ERR_clear_error();
    }
  }
  OPENSSL_INIT_SETTINGS* settings = OPENSSL_INIT_new();
  OPENSSL_init_ssl(0, settings);
  OPENSSL_INIT_free(settings);
  // No compression in TLS records: the list is empty in this build, but an
  // OpenSSL built with compression would otherwise offer it.
  sk_SSL_COMP_zero(SSL_COMP_get_compression_methods());
  ERR_load_ENGINE_strings();
  ENGINE_load_builtin_engines();
}

}  // namespace

void RecordOpenSslConfiguration(std::string file, bool shared_section) {
  ConfigurationState& state = Configuration();
  state.file = std::move(file);
  state.shared_section = shared_section;
  state.recorded = true;
}

int LoadOpenSslConfiguration(const std::string** report) {
  ConfigurationState& state = Configuration();
  std::call_once(state.loaded, LoadConfigurationOnce, &state);
  *report = &state.report;
  return state.exit_code;
}

int OpenSslFailureExitCode(unsigned long error) {
  int reason = ERR_GET_REASON(error);
  return (reason & 0xFF) != 0 ? reason : 1;
}

bool CheckOpenSslInitialized(engine::Isolate* isolate, Environment* env) {
  const std::string* report;
  if (int code = LoadOpenSslConfiguration(&report); code != 0) {
    WriteToStdStream(stderr, *report);
    // Start-up loads the configuration before there is an environment
    // only when an option asks for it, and ends on a failure there.
    if (env == nullptr) exit(code);
    env->Exit(code);
    return false;
  }
  engine::TryCatch try_catch(isolate);
  uv_once(&openssl_once, InitializeOpenSslOnce);
  if (try_catch.HasCaught() && !try_catch.HasTerminated()) {
    try_catch.ReThrow();
    return false;
  }
  return true;
}

bool OpenSslReady(Environment* env) { return CheckOpenSslInitialized(env->isolate(), env); }

EngineRef& EngineRef::operator=(EngineRef&& other) noexcept {
  if (this != &other) {
    Reset(other.engine_, other.finish_);
    other.engine_ = nullptr;
  }
  return *this;
}

void EngineRef::Reset(ENGINE* engine, bool finish) {
  if (engine_ != nullptr) {
    CHECK_EQ(finish_ ? ENGINE_finish(engine_) : ENGINE_free(engine_), 1);
  }
  engine_ = engine;
  finish_ = finish;
}

namespace {

// Engines loaded from shared objects, by the name a script gave, with the
// id each one bound. OpenSSL refuses to load one object a second time while
// its first engine lives, so a loaded engine goes into OpenSSL's list (which
// keeps it for the process's life) and later requests find it there.
std::mutex loaded_engines_mutex;
std::map<std::string, std::string>& LoadedEngines() {
  static auto* loaded = new std::map<std::string, std::string>();
  return *loaded;
}

void RememberEngine(const char* name, ENGINE* engine) {
  const char* id = ENGINE_get_id(engine);
  if (id == nullptr) return;
  ENGINE_add(engine);  // fails harmlessly when the id is listed already
  ENGINE* listed = ENGINE_by_id(id);
  // Another engine of the same id may have been listed first.
  if (listed == engine) LoadedEngines()[name] = id;
  if (listed != nullptr) ENGINE_free(listed);
}

ENGINE* LoadSharedEngine(const char* path) {
  ENGINE* dynamic = ENGINE_by_id("dynamic");
  if (dynamic == nullptr) return nullptr;
  if (ENGINE_ctrl_cmd_string(dynamic, "SO_PATH", path, 0) == 0 ||
      ENGINE_ctrl_cmd_string(dynamic, "LOAD", nullptr, 0) == 0) {
    ENGINE_free(dynamic);
    return nullptr;
  }
  return dynamic;
}

}  // namespace

EngineRef LoadOpenSslEngine(const char* id, CryptoErrorList* errors) {
  std::lock_guard<std::mutex> lock(loaded_engines_mutex);
  ERR_set_mark();
  auto loaded = LoadedEngines().find(id);
  EngineRef result(loaded != LoadedEngines().end() ? ENGINE_by_id(loaded->second.c_str()) : nullptr,
                   false);
  if (!result) {
    ENGINE* engine = ENGINE_by_id(id);
    if (engine == nullptr) engine = LoadSharedEngine(id);
    if (engine != nullptr) RememberEngine(id, engine);
    result.Reset(engine, false);
  }
  if (!result && errors != nullptr) {
    errors->Capture();
    if (errors->empty()) errors->Append(FormatString(crypto_messages::kEngineNotFound, id));
  }
  ERR_pop_to_mark();
  return result;
}

bool EnsureEntropy() {
  // Asking costs more than a short draw itself, and a generator once seeded
  // reseeds itself (a draw that then fails says so), so a yes is kept.
  static std::atomic<bool> seeded{false};
  if (seeded.load(std::memory_order_relaxed)) return true;
  // One poll: a generator that cannot be made (no provider offers one)
  // reports success from RAND_poll and stays unseeded, and polling again
  // would never end.
  if (RAND_status() != 1 && (RAND_poll() != 1 || RAND_status() != 1)) return false;
  seeded.store(true, std::memory_order_relaxed);
  return true;
}

bool FillRandomBytes(unsigned char* data, size_t length) {
  if (!EnsureEntropy()) return false;
  while (length > 0) {
    const int chunk = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    if (RAND_bytes(data, chunk) != 1) return false;
    data += chunk;
    length -= static_cast<size_t>(chunk);
  }
  return true;
}

}  // namespace fesk
