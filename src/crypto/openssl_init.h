// The once-only OpenSSL set-up of the crypto code, engines, and the
// random generator's seeding.
//
// OpenSSL's configuration file waits for the first crypto or TLS binding (a
// program that never uses them does not pay for reading it); start-up only
// records which file and section to read, and loads it at once only when
// an option asks for OpenSSL at start (FIPS, the legacy provider, extra
// root certificates). Every OpenSSL call that could fetch an algorithm
// must come after the load: OpenSSL loads its default configuration by
// itself on first use, once, and would then ignore ours. A configuration
// that fails to load is never skipped: each first use reports it and ends
// the environment with the failure's exit code.
//
// The rest of the set-up runs once per process, under the options mutex and
// then the FIPS mutex (always in that order): the legacy provider when
// asked for, OpenSSL's SSL and engine initialisation.
//
// Easy to get wrong: RAND_bytes returns 1 for random bytes; both 0 and -1
// mean failure, and a buffer filled on such a return must not be used.
#ifndef FESK_CRYPTO_OPENSSL_INIT_H_
#define FESK_CRYPTO_OPENSSL_INIT_H_

#include <openssl/engine.h>

#include <cstddef>
#include <string>

#include "engine/engine.h"

namespace fesk {

class CryptoErrorList;
class Environment;

// The configuration sections: fesk's own, and the library's default one
// (--openssl-shared-config).
inline constexpr char kOwnOpenSslSection[] = "fesk_conf";
inline constexpr char kSharedOpenSslSection[] = "openssl_conf";

// Start-up records the configuration to load: `file` (empty for OpenSSL's
// default file in its folder) and whether to read the shared section. Until this is
// called, nothing is loaded and OpenSSL keeps its own defaults.
void RecordOpenSslConfiguration(std::string file, bool shared_section);

// Loads the recorded configuration, then enters FIPS mode when a start-up
// option asks for it; once per process, any thread. Returns 0, or the exit
// code of the failure with *report set to its text (a heading and OpenSSL's
// errors); every later call returns the same.
int LoadOpenSslConfiguration(const std::string** report);

// The exit code of an OpenSSL failure whose earliest error is `error`: its
// reason, or 1 when the reason's low 8 bits are zero (an exit status keeps
// only 8 bits, and such a failure would read as success).
int OpenSslFailureExitCode(unsigned long error);

// Runs the set-up once, the configuration first. False when it left an
// exception pending (which is then pending again for the caller), or when
// the configuration failed to load: the report then went to standard error
// and `env` is exiting with the failure's code (the process, when there is
// no environment yet).
[[nodiscard]] bool CheckOpenSslInitialized(engine::Isolate* isolate, Environment* env);
// The same for `env`, as the guard at the top of the crypto and TLS binding
// tables: when it fails, its error is pending and the binding is not filled.
[[nodiscard]] bool OpenSslReady(Environment* env);

// A held ENGINE, released with ENGINE_finish when it was initialised for
// use (finish flag) and with ENGINE_free otherwise.
class EngineRef {
 public:
  EngineRef() = default;
  EngineRef(ENGINE* engine, bool finish) : engine_(engine), finish_(finish) {}
  EngineRef(EngineRef&& other) noexcept : engine_(other.engine_), finish_(other.finish_) {
    other.engine_ = nullptr;
  }
  EngineRef& operator=(EngineRef&& other) noexcept;
  EngineRef(const EngineRef&) = delete;
  EngineRef& operator=(const EngineRef&) = delete;
  ~EngineRef() { Reset(); }

  ENGINE* get() const { return engine_; }
  explicit operator bool() const { return engine_ != nullptr; }
  void set_finish(bool finish) { finish_ = finish; }
  void Reset(ENGINE* engine = nullptr, bool finish = false);

 private:
  ENGINE* engine_ = nullptr;
  bool finish_ = false;
};

// The engine with that id, built in or loaded as a shared object of that
// name through OpenSSL's dynamic engine; empty when there is none. Leaves
// OpenSSL's error queue as it was; the reason goes to `errors` when given.
// Any shared object a script names can be loaded this way.
EngineRef LoadOpenSslEngine(const char* id, CryptoErrorList* errors);

// Seeds OpenSSL's generator when it is not; false when seeding failed
// (the reasons are on the calling thread's error queue).
bool EnsureEntropy();

// `length` random bytes; false (with the reasons queued) when OpenSSL could
// not give bytes it counts as random.
bool FillRandomBytes(unsigned char* data, size_t length);

}  // namespace fesk

#endif  // FESK_CRYPTO_OPENSSL_INIT_H_
