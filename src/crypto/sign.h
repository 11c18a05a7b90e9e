// The pieces of the signature code that stand on their own: the size of
// the r and s halves of a DSA or ECDSA signature, the conversions between
// the DER form OpenSSL makes and the IEEE P1363 form r || s, and the key
// sizes FIPS mode allows for DSA signing.
//
// Easy to get wrong: a P1363 half is left-padded to the size of the group
// order, not to the length of the number, and a half that does not fit in
// that size is an error, never a truncation.
#ifndef FESK_CRYPTO_SIGN_H_
#define FESK_CRYPTO_SIGN_H_

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

#include "crypto/byte_block.h"

namespace fesk {

// Bytes of one of r and s for a DSA or EC key; -1 for any other key.
int GetBytesOfRs(const EVP_PKEY* key);

// The DER form of a P1363 signature for `key`: the signature unchanged
// (copied) for keys without r and s, an empty block when the length is not
// twice GetBytesOfRs.
ByteBlock ConvertSignatureToDer(const EVP_PKEY* key, const uint8_t* signature, size_t size);

// Writes r and s of the DER signature, n bytes each, into `out` (2n
// bytes). False when the DER is malformed or a half needs more than n
// bytes.
bool ExtractP1363(const uint8_t* der, size_t der_size, uint8_t* out, size_t n);

// Whether FIPS 186-4 allows signing with a DSA key whose p has `p_bits`
// and q `q_bits`.
bool FipsAllowsDsaSize(int p_bits, int q_bits);

// The same rule for a key: true for any key that is not DSA.
bool FipsAllowsSigningKey(const EVP_PKEY* key);

}  // namespace fesk

#endif  // FESK_CRYPTO_SIGN_H_
