// FIPS mode at start-up (--enable-fips, --force-fips): loads OpenSSL's FIPS
// provider and makes FIPS properties the default.
#ifndef FESK_CRYPTO_FIPS_STARTUP_H_
#define FESK_CRYPTO_FIPS_STARTUP_H_

namespace fesk {

// True when neither option is given or FIPS mode is now on; false (with the
// reasons on OpenSSL's error queue) when it could not be turned on.
bool ApplyFipsStartupOptions();

}  // namespace fesk

#endif  // FESK_CRYPTO_FIPS_STARTUP_H_
