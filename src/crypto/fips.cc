// FIPS mode; see fips.h.
#include "crypto/fips.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <string>
#include <unordered_map>
#include <vector>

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

// The fetched digests by the name asked for; the ones of earlier FIPS
// settings are retired, never freed.
std::mutex digest_mutex;
std::unordered_map<std::string, EVP_MD*>* fetched_digests = nullptr;
std::vector<EVP_MD*>* retired_digests = nullptr;

void RetireFetchedDigests() {
  std::lock_guard<std::mutex> lock(digest_mutex);
  if (fetched_digests == nullptr) return;
  if (retired_digests == nullptr) retired_digests = new std::vector<EVP_MD*>();
  for (const auto& [name, md] : *fetched_digests) retired_digests->push_back(md);
  fetched_digests->clear();
}

}  // namespace

const EVP_MD* FetchedDigest(const char* name) {
  std::lock_guard<std::mutex> lock(digest_mutex);
  if (fetched_digests == nullptr) fetched_digests = new std::unordered_map<std::string, EVP_MD*>();
  auto found = fetched_digests->find(name);
  if (found != fetched_digests->end()) return found->second;
  const EVP_MD* legacy = EVP_get_digestbyname(name);
  if (legacy == nullptr) return nullptr;
  ERR_set_mark();
  EVP_MD* fetched = EVP_MD_fetch(nullptr, EVP_MD_get0_name(legacy), nullptr);
  ERR_pop_to_mark();
  if (fetched == nullptr) return legacy;
  fetched_digests->emplace(name, fetched);
  return fetched;
}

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
    return;
  }
  RetireFetchedDigests();
}

}  // namespace fesk
