// The root certificate store: the system's root certificates built into the
// executable (a table made at build time), the certificate stores the TLS
// contexts verify peers against, and the process-wide shared store that
// contexts asking for the default trust use, which also holds the
// certificates of the file that FESK_EXTRA_CA_CERTS names.
//
// Easy to get wrong: the extra certificates live only in the shared store;
// a store built for a context that adds its own CAs holds the built-in roots
// alone. The table is parsed once per process, under a mutex, since worker
// threads build stores too.
#ifndef FESK_TLS_ROOT_STORE_H_
#define FESK_TLS_ROOT_STORE_H_

#include <openssl/x509.h>

#include <cstddef>

namespace fesk {

// The built-in PEM texts, in table order.
size_t BuiltinRootCount();
const char* BuiltinRootText(size_t index);

// Start-up: use OpenSSL's default locations (the system store) instead of
// the built-in table. Set before any store is built.
void SetUseSystemRootStore(bool on);

// A new store (the caller owns its one reference) with the built-in roots,
// or OpenSSL's default locations; null when OpenSSL cannot make one.
X509_STORE* BuildRootCertificateStore();

// The shared store, made once (thread-safe); null when it cannot be made.
// The caller gets no reference of its own.
X509_STORE* SharedRootStore();

// Whether `store` is the shared store; never builds it.
bool IsSharedRootStore(const X509_STORE* store);

// Start-up, once, with the extra-CA variable's value: builds the shared
// store and adds the file's certificates to it. A file that cannot be read,
// or that holds anything but certificates, gets a warning on standard
// error; certificates read before a bad one stay trusted.
void LoadExtraRootCertificates(const char* file);
// Whether an extra file was read to its clean end.
bool ExtraRootsLoaded();

}  // namespace fesk

#endif  // FESK_TLS_ROOT_STORE_H_
