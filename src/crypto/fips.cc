// FIPS mode; see fips.h.
#include "crypto/fips.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "core/coded_errors.h"
#include "core/options.h"
#include "crypto/crypto_errors.h"

namespace fesk {

namespace {

// Loaded once and never unloaded; guarded by FipsMutex() after start-up.
OSSL_PROVIDER* fips_provider = nullptr;

// try_load keeps the default provider available: after an explicit load
// (even a failed one) OpenSSL would no longer load it by itself, and no
// generator or algorithm could be fetched at all.
bool LoadFipsProvider() {
  if (fips_provider == nullptr) fips_provider = OSSL_PROVIDER_try_load(nullptr, "fips", 1);
  return fips_provider != nullptr;
}

}  // namespace

std::mutex& FipsMutex() {
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}

bool ApplyFipsStartupOptions() {
  bool wanted;
  {
    std::lock_guard<std::mutex> lock(OptionsMutex());
    wanted = ProcessOptions()->enableFips || ProcessOptions()->forceFips;
  }
  if (!wanted) return true;
  return LoadFipsProvider() && EVP_default_properties_enable_fips(nullptr, 1) == 1 &&
         EVP_default_properties_is_fips_enabled(nullptr) == 1;
}

bool IsFipsEnabled() {
  std::lock_guard<std::mutex> options_lock(OptionsMutex());
  std::lock_guard<std::mutex> fips_lock(FipsMutex());
  return EVP_default_properties_is_fips_enabled(nullptr) == 1;
}

void SetFipsEnabled(engine::Isolate* isolate, bool enable) {
  std::lock_guard<std::mutex> options_lock(OptionsMutex());
  std::lock_guard<std::mutex> fips_lock(FipsMutex());
  if (ProcessOptions()->forceFips) {
    isolate->ThrowException(
        MakeCodedError(isolate, ErrorCode::kCryptoFipsForced, crypto_messages::kFipsForced));
    return;
  }
  if (enable == (EVP_default_properties_is_fips_enabled(nullptr) == 1)) return;
  if (enable && !LoadFipsProvider()) {
    const unsigned long code = ERR_get_error();
    ThrowCryptoError(isolate, code, code == 0 ? crypto_messages::kFipsProviderMissing : nullptr);
    return;
  }
  if (EVP_default_properties_enable_fips(nullptr, enable ? 1 : 0) != 1) {
    ThrowCryptoError(isolate, ERR_get_error());
  }
}

}  // namespace fesk
