// FIPS mode at start-up; see fips_startup.h.
#include "crypto/fips_startup.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <mutex>

#include "startup/options.h"

namespace fesk {

// Reads both flags under the options mutex, released before OpenSSL is called; the provider loads
// before the defaults switch to FIPS, and the first failing step makes the result false.
bool ApplyFipsStartupOptions() {
  bool wanted;
  {
    std::lock_guard<std::mutex> lock(OptionsMutex());
    wanted = ProcessOptions()->fipsMode1 || ProcessOptions()->fipsMode2;
  }
  if (!wanted) return true;
  return OSSL_PROVIDER_load(nullptr, "fips") != nullptr &&
         EVP_default_properties_enable_fips(nullptr, 1) == 1 &&
         EVP_default_properties_is_fips_enabled(nullptr) == 1;
}

}  // namespace fesk
