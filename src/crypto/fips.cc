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
// The names DigestIndex numbered, and each one's digest once fetched (null
// again after a switch of FIPS mode).
std::vector<std::string>* indexed_names = nullptr;
std::vector<const EVP_MD*>* indexed_digests = nullptr;

// FetchedDigest with digest_mutex held.
const EVP_MD* FetchedDigestLocked(const char* name) {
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

void RetireFetchedDigests() {
  std::lock_guard<std::mutex> lock(digest_mutex);
  if (fetched_digests == nullptr) return;
  if (retired_digests == nullptr) retired_digests = new std::vector<EVP_MD*>();
  for (const auto& [name, md] : *fetched_digests) retired_digests->push_back(md);
  fetched_digests->clear();
  if (indexed_digests != nullptr) indexed_digests->assign(indexed_digests->size(), nullptr);
}

}  // namespace

const EVP_MD* FetchedDigest(const char* name) {
  std::lock_guard<std::mutex> lock(digest_mutex);
  return FetchedDigestLocked(name);
}

int DigestIndex(const char* name) {
  std::lock_guard<std::mutex> lock(digest_mutex);
  if (indexed_names == nullptr) {
    indexed_names = new std::vector<std::string>();
    indexed_digests = new std::vector<const EVP_MD*>();
  }
  for (size_t i = 0; i < indexed_names->size(); ++i) {
    if ((*indexed_names)[i] == name) return static_cast<int>(i);
  }
  const EVP_MD* md = FetchedDigestLocked(name);
  if (md == nullptr) return -1;
  indexed_names->emplace_back(name);
  indexed_digests->push_back(md);
  return static_cast<int>(indexed_names->size() - 1);
}

const EVP_MD* FetchedDigestAt(uint32_t index) {
  std::lock_guard<std::mutex> lock(digest_mutex);
  if (indexed_names == nullptr || index >= indexed_names->size()) return nullptr;
  const EVP_MD*& md = (*indexed_digests)[index];
  if (md == nullptr) md = FetchedDigestLocked((*indexed_names)[index].c_str());
  return md;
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
