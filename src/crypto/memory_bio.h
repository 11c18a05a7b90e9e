// A memory BIO to read a script value from, for the readers of PEM and
// DER input (certificates here, and the TLS contexts later).
#ifndef FESK_CRYPTO_MEMORY_BIO_H_
#define FESK_CRYPTO_MEMORY_BIO_H_

#include "crypto/openssl_ptr.h"
#include "engine/engine.h"

namespace fesk {

class Environment;

// A BIO holding a copy of a string's UTF-8 bytes or of a view's bytes; null
// for any other value, for input of 2^31 bytes or more, and when OpenSSL
// cannot make one. The copy keeps the BIO valid whatever script does to the
// view afterwards.
BioPtr MakeBioFromValue(Environment* env, engine::Local<engine::Value> value);

}  // namespace fesk

#endif  // FESK_CRYPTO_MEMORY_BIO_H_
