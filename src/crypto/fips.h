// FIPS mode: entered at start-up (--enable-fips, --force-fips) or switched
// by scripts, always with OpenSSL's FIPS provider loaded and kept loaded,
// so that FIPS properties never point at a provider that is not there
// (every fetch, random bytes included, would then fail).
//
// Lock order: the options mutex first, then FipsMutex(). Start-up runs
// before any other thread and takes only what it needs.
#ifndef FESK_CRYPTO_FIPS_H_
#define FESK_CRYPTO_FIPS_H_

#include <openssl/evp.h>

#include <cstdint>
#include <mutex>

#include "engine/engine.h"

namespace fesk {

std::mutex& FipsMutex();

// True when neither start-up option is given or FIPS mode is now on; false
// (with the reasons on OpenSSL's error queue) when it could not be entered.
bool ApplyFipsStartupOptions();

// Whether OpenSSL's default properties ask for FIPS; takes both mutexes.
bool IsFipsEnabled();

// The digest `name` names (any of OpenSSL's names for it), fetched once
// from the providers with the default properties then in force and kept:
// a digest given to EVP_DigestInit_ex by its legacy method is fetched
// again on every init, which costs more than hashing a few bytes. Null
// when OpenSSL knows no such name; the legacy method when it cannot be
// fetched (the init then fails with the reason). Switching FIPS mode
// starts afresh; what was fetched before stays alive, as contexts and jobs
// on other threads may still hold it.
const EVP_MD* FetchedDigest(const char* name);
// A number for a digest name that FetchedDigest knows, for callers that ask
// for the same digest over and over: the same name always gets the same
// number, for the life of the process; -1 for a name OpenSSL does not know.
int DigestIndex(const char* name);
// FetchedDigest of the name `index` stands for; null for a number
// DigestIndex never gave.
const EVP_MD* FetchedDigestAt(uint32_t index);

// Switches FIPS mode; throws (and changes nothing) when the provider cannot
// be loaded, OpenSSL refuses, or FIPS mode was forced at start-up. Takes
// both mutexes.
void SetFipsEnabled(engine::Isolate* isolate, bool enable);

}  // namespace fesk

#endif  // FESK_CRYPTO_FIPS_H_
