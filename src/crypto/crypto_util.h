// Small helpers shared by the crypto code: the OpenSSL password callback
// and the writer of one big-number member of a JSON Web Key.
#ifndef FESK_CRYPTO_CRYPTO_UTIL_H_
#define FESK_CRYPTO_CRYPTO_UTIL_H_

#include <openssl/bn.h>

#include <cstddef>

#include "engine/engine.h"

namespace fesk {

class ByteBlock;

// OpenSSL's password callback: `user` points to a `const ByteBlock*` (the
// passphrase) or to null. Copies the passphrase, without a terminator, and
// returns its length; -1 when there is none or it does not fit.
int ProvidePassphrase(char* buffer, int size, int rwflag, void* user);

// Sets `name` on `target` to the number as unpadded base64url of its
// big-endian bytes, left-padded with zeros to `size` bytes (its own length
// when `size` is 0). Nothing after throwing.
engine::Maybe<bool> SetJwkBigNumField(engine::Isolate* isolate,
                                      engine::Local<engine::Object> target, const char* name,
                                      const BIGNUM* number, size_t size);

}  // namespace fesk

#endif  // FESK_CRYPTO_CRYPTO_UTIL_H_
