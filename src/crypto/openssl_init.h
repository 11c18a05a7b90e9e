// The once-only OpenSSL set-up of the crypto code, engines, and the
// random generator's seeding.
//
// The set-up runs once per process, under the options mutex and then the
// FIPS mutex (always in that order): the legacy provider when asked for,
// OpenSSL's SSL and engine initialisation. The configuration file was
// loaded before, at process start.
//
// Easy to get wrong: RAND_bytes returns 1 for random bytes; both 0 and -1
// mean failure, and a buffer filled on such a return must not be used.
#ifndef FESK_CRYPTO_OPENSSL_INIT_H_
#define FESK_CRYPTO_OPENSSL_INIT_H_

#include <openssl/engine.h>

#include <cstddef>

#include "engine/engine.h"

namespace fesk {

class CryptoErrorList;

// Runs the set-up once; false when it left an exception pending (which is
// then pending again for the caller).
bool CheckOpenSslInitialized(engine::Isolate* isolate);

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
