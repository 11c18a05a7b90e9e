// JWK export and import of RSA and EC keys (RFC 7518, sections 6.2 and
// 6.3), the steps the key handle's exportJwkInto and setFromJwk dispatch to
// (key_io.cc).
//
// Easy to get wrong: an EC private key's d must belong to its x and y; a
// JWK whose d does not is refused as invalid rather than imported as a
// mismatched pair. EC coordinates and d are written at the curve's full
// size (P-521 numbers take 66 bytes); RSA numbers at their natural length.
// Members are read once each, before any OpenSSL object is made.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/value_bytes.h"
#include "crypto/crypto_errors.h"
#include "crypto/crypto_util.h"
#include "crypto/key_io.h"
#include "crypto/keys.h"
#include "crypto/openssl_ptr.h"

namespace fesk {

namespace {

// Converts RSA and EC keys to and from JWK objects. Each export takes the key's mutex, borrows
// OpenSSL's numbers and writes them into the caller's target, the private ones just for a private
// key. Each import reads the members it needs into an array, checks their types, decodes them to
// big numbers, builds an RSA or EC_KEY object and wraps it in an EVP_PKEY for a new KeyData. A
// string d makes the key private, an undefined d public. A refused JWK throws and gives null; a
// failed export gives Nothing.
constexpr char kCoordinatesFailed[] = "Failed to read the public point's coordinates";
constexpr char kUnsupportedCurve[] = "Unsupported JWK EC curve: %s";
constexpr char kInvalidCurve[] = "Invalid EC curve name";

engine::Maybe<bool> SetString(engine::Isolate* isolate, engine::Local<engine::Object> target,
                              const char* name, const char* value) {
  engine::Local<engine::String> key;
  engine::Local<engine::String> text;
  // Both strings are made before the target is touched, so a failure here leaves it without the
  // member.
  if (!engine::String::NewFromUtf8(isolate, name, engine::NewStringType::kInternalized)
           .ToLocal(&key) ||
      !engine::String::NewFromUtf8(isolate, value, engine::NewStringType::kNormal)
           .ToLocal(&text)) {
    return engine::Nothing<bool>();
  }
  return target->Set(isolate->GetCurrentContext(), key, text);
}

// The shared refusal for wrong member types and for numbers OpenSSL rejects; it just sets the
// exception, so the caller must return right after it. An unknown curve name has its own error.
void ThrowInvalidJwk(engine::Isolate* isolate) {
  isolate->ThrowException(
      MakeCodedError(isolate, ErrorCode::kCryptoInvalidJwk, "%s", key_messages::kInvalidJwk));
}

// The members `names` of a JWK, read once each: false after a read threw.
template <size_t N>
[[nodiscard]] bool ReadMembers(engine::Isolate* isolate, engine::Local<engine::Object> jwk,
                 const char* const (&names)[N], engine::Local<engine::Value> (&values)[N]) {
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  for (size_t i = 0; i < N; ++i) {
    engine::Local<engine::String> key =
        engine::String::NewFromUtf8(isolate, names[i], engine::NewStringType::kInternalized)
            .ToLocalChecked();
    // A read can run script, such as a getter, and throw. That exception is then pending, so
    // importers return null without throwing another. Keeping the values means the type checks and
    // the decoding see the same ones.
    if (!jwk->Get(context, key).ToLocal(&values[i])) return false;
  }
  return true;
}

// A base64 (or base64url) member as a number; null for an empty text.
BignumPtr DecodeNumber(engine::Isolate* isolate, engine::Local<engine::Value> value) {
  // The decoded bytes are taken as a big-endian number: "AQAB" gives 01 00 01, which is 65537.
  ByteBlock bytes = ByteBlock::FromEncodedString(isolate, value, ByteEncoding::kBase64);
  return BignumPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

using RsaPtr = OpenSslPtr<RSA, RSA_free>;
using EcKeyPtr = OpenSslPtr<EC_KEY, EC_KEY_free>;

}  // namespace

engine::Maybe<bool> ExportRsaJwk(Environment* env, const KeyData& key,
                                 engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  KeyRecord record = key.GetAsymmetricKey();
  // Held to the end of the function, as the RSA pointer and the numbers got from it below are
  // borrowed from the key and must not be freed here.
  KeyMutexLock lock(record.mutex());
  const RSA* rsa = EVP_PKEY_get0_RSA(record.get());
  CHECK_NOT_NULL(rsa);
  const BIGNUM* n = nullptr;
  const BIGNUM* e = nullptr;
  const BIGNUM* d = nullptr;
  RSA_get0_key(rsa, &n, &e, &d);
  if (SetString(isolate, target, "kty", "RSA").IsNothing() ||
      SetJwkBigNumField(isolate, target, "n", n, 0).IsNothing() ||
      SetJwkBigNumField(isolate, target, "e", e, 0).IsNothing()) {
    return engine::Nothing<bool>();
  }
  // A public key ends here, so d, though fetched above, is never written for it.
  if (key.type() != KeyType::kPrivate) return engine::Just(true);
  const BIGNUM* p = nullptr;
  const BIGNUM* q = nullptr;
  const BIGNUM* dp = nullptr;
  const BIGNUM* dq = nullptr;
  const BIGNUM* qi = nullptr;
  RSA_get0_factors(rsa, &p, &q);
  RSA_get0_crt_params(rsa, &dp, &dq, &qi);
  const std::pair<const char*, const BIGNUM*> members[] = {
      {"d", d}, {"p", p}, {"q", q}, {"dp", dp}, {"dq", dq}, {"qi", qi}};
  for (const auto& [name, number] : members) {
    // A private key may lack its primes or CRT values. It is refused then, but members already
    // written stay in the target, so callers must not use the target after a failure.
    if (number == nullptr) {
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoJwkUnsupportedKeyType,
                                             "%s", key_messages::kJwkUnsupportedKeyType));
      return engine::Nothing<bool>();
    }
    if (SetJwkBigNumField(isolate, target, name, number, 0).IsNothing()) {
      return engine::Nothing<bool>();
    }
  }
  return engine::Just(true);
}

std::shared_ptr<KeyData> ImportRsaJwk(Environment* env, engine::Local<engine::Object> jwk,
                                      const KeyArgs&, int) {
  engine::Isolate* isolate = env->isolate();
  static const char* const kNames[] = {"n", "e", "d", "p", "q", "dp", "dq", "qi"};
  engine::Local<engine::Value> values[8];
  if (!ReadMembers(isolate, jwk, kNames, values)) return nullptr;
  // The type of d decides the kind of key. A d that is neither a string nor undefined, such as
  // null, is invalid rather than taken as a public key.
  const bool is_private = values[2]->IsString();
  if (!values[0]->IsString() || !values[1]->IsString() ||
      !(is_private || values[2]->IsUndefined())) {
    ThrowInvalidJwk(isolate);
    return nullptr;
  }
  if (is_private) {
    // Indexes 3 to 7 are p, q, dp, dq and qi: a private key must bring them all, as none is
    // computed from the others.
    for (int i = 3; i < 8; ++i) {
      if (!values[i]->IsString()) {
        ThrowInvalidJwk(isolate);
        return nullptr;
      }
    }
  }
  BignumPtr numbers[8];
  for (int i = 0; i < (is_private ? 8 : 2); ++i) {
    numbers[i] = DecodeNumber(isolate, values[i]);
    if (!numbers[i]) {
      ThrowInvalidJwk(isolate);
      return nullptr;
    }
  }
  RsaPtr rsa(RSA_new());
  CHECK(rsa);
  // The set0 calls take ownership only when they succeed. The numbers are therefore released after
  // each success: releasing earlier would leak them on failure, not releasing would free them
  // twice.
  if (RSA_set0_key(rsa.get(), numbers[0].get(), numbers[1].get(), nullptr) != 1) {
    ThrowInvalidJwk(isolate);
    return nullptr;
  }
  numbers[0].release();
  numbers[1].release();
  if (is_private) {
    // Null for n and e keeps the two set above; OpenSSL accepts that only once they are present.
    if (RSA_set0_key(rsa.get(), nullptr, nullptr, numbers[2].get()) != 1) {
      ThrowInvalidJwk(isolate);
      return nullptr;
    }
    numbers[2].release();
    if (RSA_set0_factors(rsa.get(), numbers[3].get(), numbers[4].get()) != 1) {
      ThrowInvalidJwk(isolate);
      return nullptr;
    }
    numbers[3].release();
    numbers[4].release();
    if (RSA_set0_crt_params(rsa.get(), numbers[5].get(), numbers[6].get(), numbers[7].get()) !=
        1) {
      ThrowInvalidJwk(isolate);
      return nullptr;
    }
    numbers[5].release();
    numbers[6].release();
    numbers[7].release();
  }
  EVP_PKEY* key = EVP_PKEY_new();
  CHECK_NOT_NULL(key);
  // set1 takes its own reference, so the smart pointer still drops its own at return.
  CHECK_EQ(EVP_PKEY_set1_RSA(key, rsa.get()), 1);
  return KeyData::CreateAsymmetric(is_private ? KeyType::kPrivate : KeyType::kPublic,
                                   KeyRecord(key));
}

engine::Maybe<bool> ExportEcJwk(Environment* env, const KeyData& key,
                                engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  KeyRecord record = key.GetAsymmetricKey();
  KeyMutexLock lock(record.mutex());
  CHECK_EQ(EVP_PKEY_get_id(record.get()), EVP_PKEY_EC);
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(record.get());
  CHECK_NOT_NULL(ec);
  const EC_GROUP* group = EC_KEY_get0_group(ec);
  // Bits rounded up to whole bytes: 521 gives 528 / 8 = 66, 256 gives 263 / 8 = 32. Passing this
  // size keeps leading zero bytes that a shorter number would lose.
  const size_t size = (EC_GROUP_get_degree(group) + 7) / 8;
  BignumPtr x(BN_new());
  BignumPtr y(BN_new());
  CHECK(x && y);
  if (EC_POINT_get_affine_coordinates(group, EC_KEY_get0_public_key(ec), x.get(), y.get(),
                                      nullptr) != 1) {
    ThrowCryptoError(isolate, ERR_get_error(), kCoordinatesFailed);
    return engine::Nothing<bool>();
  }
  if (SetString(isolate, target, "kty", "EC").IsNothing() ||
      SetJwkBigNumField(isolate, target, "x", x.get(), size).IsNothing() ||
      SetJwkBigNumField(isolate, target, "y", y.get(), size).IsNothing()) {
    return engine::Nothing<bool>();
  }
  const char* crv = nullptr;
  const int nid = EC_GROUP_get_curve_name(group);
  // The name comes from the group's NID, not from the key's origin. Any other curve is refused,
  // with kty, x and y already in the target.
  switch (nid) {
    case NID_X9_62_prime256v1:
      crv = "P-256";
      break;
    case NID_secp256k1:
      crv = "secp256k1";
      break;
    case NID_secp384r1:
      crv = "P-384";
      break;
    case NID_secp521r1:
      crv = "P-521";
      break;
    default:
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoJwkUnsupportedCurve,
                                             kUnsupportedCurve, OBJ_nid2sn(nid)));
      return engine::Nothing<bool>();
  }
  if (SetString(isolate, target, "crv", crv).IsNothing()) return engine::Nothing<bool>();
  if (key.type() != KeyType::kPrivate) return engine::Just(true);
  // d is padded to the same size as x and y. It is borrowed from the key, and the lock is still
  // held while it is written.
  return SetJwkBigNumField(isolate, target, "d", EC_KEY_get0_private_key(ec), size);
}

// The curve comes from the argument at offset; the JWK's own crv is not read here.
std::shared_ptr<KeyData> ImportEcJwk(Environment* env, engine::Local<engine::Object> jwk,
                                     const KeyArgs& args, int offset) {
  engine::Isolate* isolate = env->isolate();
  CHECK_ARG(args, offset, IsString, nullptr);
  Utf8Text curve(isolate, args[offset]);
  // NIST names such as "P-256" are tried first, then OpenSSL short names such as "secp256k1" or
  // "prime256v1".
  int nid = EC_curve_nist2nid(curve.out());
  if (nid == NID_undef) nid = OBJ_sn2nid(curve.out());
  if (nid == NID_undef) {
    isolate->ThrowException(
        MakeCodedError(isolate, ErrorCode::kCryptoInvalidCurve, "%s", kInvalidCurve));
    return nullptr;
  }
  static const char* const kNames[] = {"x", "y", "d"};
  engine::Local<engine::Value> values[3];
  if (!ReadMembers(isolate, jwk, kNames, values)) return nullptr;
  const bool is_private = values[2]->IsString();
  if (!values[0]->IsString() || !values[1]->IsString() ||
      !(is_private || values[2]->IsUndefined())) {
    ThrowInvalidJwk(isolate);
    return nullptr;
  }
  // The short-name lookup also knows objects that are not curves, such as "SHA256"; for those no
  // key can be made, and the JWK is refused here.
  EcKeyPtr ec(EC_KEY_new_by_curve_name(nid));
  if (!ec) {
    ThrowInvalidJwk(isolate);
    return nullptr;
  }
  BignumPtr x = DecodeNumber(isolate, values[0]);
  BignumPtr y = DecodeNumber(isolate, values[1]);
  // OpenSSL also checks the point here, so coordinates out of range or off the curve are refused
  // for public keys too.
  if (!x || !y ||
      EC_KEY_set_public_key_affine_coordinates(ec.get(), x.get(), y.get()) != 1) {
    ThrowInvalidJwk(isolate);
    return nullptr;
  }
  if (is_private) {
    BignumPtr d = DecodeNumber(isolate, values[2]);
    // A d that does not belong to x and y would make a key pair whose
    // halves disagree: refused.
    if (!d || EC_KEY_set_private_key(ec.get(), d.get()) != 1 || EC_KEY_check_key(ec.get()) != 1) {
      ThrowInvalidJwk(isolate);
      return nullptr;
    }
  }
  EVP_PKEY* key = EVP_PKEY_new();
  CHECK_NOT_NULL(key);
  // As with RSA, the EVP_PKEY gets its own reference and ec releases the local one.
  CHECK_EQ(EVP_PKEY_set1_EC_KEY(key, ec.get()), 1);
  return KeyData::CreateAsymmetric(is_private ? KeyType::kPrivate : KeyType::kPublic,
                                   KeyRecord(key));
}

}  // namespace fesk
