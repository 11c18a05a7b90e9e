// Owning pointers for OpenSSL objects: one unique_ptr type per object kind,
// each releasing with the library's own free function, so that no crypto
// code frees by hand on its error paths.
#ifndef FESK_CRYPTO_OPENSSL_PTR_H_
#define FESK_CRYPTO_OPENSSL_PTR_H_

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace fesk {

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
  void operator()(T* pointer) const { Free(pointer); }
};

template <typename T, void (*Free)(T*)>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<T, Free>>;

// BIO_free returns an int, so it gets a wrapper of the deleter's shape.
inline void FreeBio(BIO* bio) { BIO_free_all(bio); }

using BignumPtr = OpenSslPtr<BIGNUM, BN_clear_free>;
using BignumCtxPtr = OpenSslPtr<BN_CTX, BN_CTX_free>;
using BioPtr = OpenSslPtr<BIO, FreeBio>;
using EvpPkeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using NetscapeSpkiPtr = OpenSslPtr<NETSCAPE_SPKI, NETSCAPE_SPKI_free>;

}  // namespace fesk

#endif  // FESK_CRYPTO_OPENSSL_PTR_H_
