// The extra root certificates that FESK_EXTRA_CA_CERTS names: read once, at
// start-up, and kept for the TLS contexts that trust fesk's root store.
#ifndef FESK_TLS_EXTRA_ROOT_CERTS_H_
#define FESK_TLS_EXTRA_ROOT_CERTS_H_

#include <openssl/x509.h>

#include <vector>

namespace fesk {

// Reads every PEM certificate of `file`. A file that cannot be read, or that
// holds no certificate, is reported on standard error and otherwise
// ignored. Only the first call reads anything.
void LoadExtraRootCertificates(const char* file);

// The certificates read (owned by this module; never freed).
const std::vector<X509*>& ExtraRootCertificates();

}  // namespace fesk

#endif  // FESK_TLS_EXTRA_ROOT_CERTS_H_
