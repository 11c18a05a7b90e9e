// The once-only OpenSSL set-up, engines and seeding; see openssl_init.h.
#include "crypto/openssl_init.h"

#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <uv.h>

#include <climits>
#include <cstdio>
#include <mutex>

#include "core/assert.h"
#include "core/formatter.h"
#include "core/options.h"
#include "core/std_stream.h"
#include "crypto/crypto_errors.h"
#include "crypto/fips.h"

namespace fesk {

namespace {

uv_once_t openssl_once = UV_ONCE_INIT;

void InitializeOpenSslOnce() {
  std::lock_guard<std::mutex> options_lock(OptionsMutex());
  std::lock_guard<std::mutex> fips_lock(FipsMutex());
  // try_load keeps the default provider, which an explicit load would
  // otherwise keep from loading by itself.
  if (ProcessOptions()->opensslExtraProvider &&
      OSSL_PROVIDER_try_load(nullptr, "legacy", 1) == nullptr) {
    WriteToStdStream(stderr, crypto_messages::kLegacyProviderMissing);
    ERR_clear_error();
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

bool CheckOpenSslInitialized(engine::Isolate* isolate) {
  engine::TryCatch try_catch(isolate);
  uv_once(&openssl_once, InitializeOpenSslOnce);
  if (try_catch.HasCaught() && !try_catch.HasTerminated()) {
    try_catch.ReThrow();
    return false;
  }
  return true;
}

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

EngineRef LoadOpenSslEngine(const char* id, CryptoErrorList* errors) {
  ERR_set_mark();
  EngineRef result(ENGINE_by_id(id), false);
  if (!result) {
    ENGINE* dynamic = ENGINE_by_id("dynamic");
    if (dynamic != nullptr) {
      if (ENGINE_ctrl_cmd_string(dynamic, "SO_PATH", id, 0) == 0 ||
          ENGINE_ctrl_cmd_string(dynamic, "LOAD", nullptr, 0) == 0) {
        ENGINE_free(dynamic);
      } else {
        result.Reset(dynamic, false);
      }
    }
  }
  if (!result && errors != nullptr) {
    errors->Capture();
    if (errors->empty()) errors->Append(FormatString(crypto_messages::kEngineNotFound, id));
  }
  ERR_pop_to_mark();
  return result;
}

bool EnsureEntropy() {
  if (RAND_status() == 1) return true;
  // One poll: a generator that cannot be made (no provider offers one)
  // reports success from RAND_poll and stays unseeded, and polling again
  // would never end.
  return RAND_poll() == 1 && RAND_status() == 1;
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
