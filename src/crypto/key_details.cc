// The key details of RSA, RSA-PSS, DSA and EC keys, which the key handle's
// fillKeyDetail dispatches to by OpenSSL key id (key_io.cc): the modulus
// size and public exponent (with the PSS parameters a restricted RSA-PSS key
// carries), the sizes of DSA's p and q, and the name of an EC key's curve.
//
// Easy to get wrong: the sizes are in bits rounded up to whole bytes, so a
// 2047-bit modulus reports 2048. An RSA-PSS key may carry no parameters at
// all, and then it reports none; a parameter set without a hash or mask
// means SHA-1, and without a salt length 20.
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "core/environment.h"
#include "crypto/crypto_errors.h"
#include "crypto/key_io.h"
#include "crypto/keys.h"

namespace fesk {

namespace {

constexpr char kSaltLengthUnreadable[] = "The PSS salt length of the key cannot be read";

// The other setters end here, so each detail is written the same way. Nothing means that making
// the key string or setting the property failed, and callers stop at once. The names are fixed and
// recur for each key, which suits internalized strings.
engine::Maybe<bool> SetDetail(engine::Isolate* isolate, engine::Local<engine::Object> target,
                              const char* name, engine::Local<engine::Value> value) {
  engine::Local<engine::String> key;
  if (!engine::String::NewFromUtf8(isolate, name, engine::NewStringType::kInternalized)
           .ToLocal(&key)) {
    return engine::Nothing<bool>();
  }
  return target->Set(isolate->GetCurrentContext(), key, value);
}

engine::Maybe<bool> SetNumber(engine::Isolate* isolate, engine::Local<engine::Object> target,
                              const char* name, double value) {
  return SetDetail(isolate, target, name, engine::Number::New(isolate, value));
}

// Uses OpenSSL's long name, which for digests is the lower-case form: NID_sha256 gives "sha256",
// where the short name would be "SHA256".
engine::Maybe<bool> SetName(engine::Isolate* isolate, engine::Local<engine::Object> target,
                            const char* name, int nid) {
  const char* text = OBJ_nid2ln(nid);
  engine::Local<engine::String> value;
  if (text == nullptr ||
      !engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kNormal).ToLocal(&value)) {
    return engine::Nothing<bool>();
  }
  return SetDetail(isolate, target, name, value);
}

// Integer division after adding 7 rounds up to whole bytes. For 2049 bits, 2056 / 8 = 257 bytes,
// reported as 2056; 2048 bits give 2055 / 8 = 256 bytes and stay 2048.
int RoundedBits(const BIGNUM* number) { return ((BN_num_bits(number) + 7) / 8) * 8; }

}  // namespace

// Serves plain RSA and RSA-PSS keys alike. Details are written to target one by one, so a failure
// midway leaves the earlier ones set.
engine::Maybe<bool> GetRsaKeyDetail(Environment* env, const KeyData& key,
                                    engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  KeyRecord record = key.GetAsymmetricKey();
  // Held for the whole read, since a pool thread may be using the same key. The lock is declared
  // after the record and so is released before the record that owns the mutex goes away.
  KeyMutexLock lock(record.mutex());
  const RSA* rsa = EVP_PKEY_get0_RSA(record.get());
  CHECK_NOT_NULL(rsa);
  const BIGNUM* n = nullptr;
  const BIGNUM* e = nullptr;
  // The get0 calls lend pointers that belong to the key: nothing here frees n or e, and they must
  // not outlive the record. The private exponent is not requested.
  RSA_get0_key(rsa, &n, &e, nullptr);
  if (SetNumber(isolate, target, "modulusBits", RoundedBits(n)).IsNothing()) {
    return engine::Nothing<bool>();
  }
  const int exponent_size = BN_num_bytes(e);
  std::unique_ptr<engine::BackingStore> store =
      engine::ArrayBuffer::NewBackingStore(isolate, static_cast<size_t>(exponent_size));
  // Writes the exponent big-endian, filling the buffer exactly. The common 65537 takes 3 bytes: 01
  // 00 01.
  CHECK_EQ(BN_bn2binpad(e, static_cast<unsigned char*>(store->Data()), exponent_size),
           exponent_size);
  engine::Local<engine::ArrayBuffer> exponent;
  if (!engine::ArrayBuffer::New(isolate, std::move(store)).ToLocal(&exponent) ||
      SetDetail(isolate, target, "exponentBytes", exponent).IsNothing()) {
    return engine::Nothing<bool>();
  }
  // The parameters are looked up for RSA-PSS key ids alone. Plain RSA keys and unrestricted
  // RSA-PSS keys both end up with null and return with just the modulus size and exponent.
  const RSA_PSS_PARAMS* params =
      EVP_PKEY_get_id(record.get()) == EVP_PKEY_RSA_PSS ? RSA_get0_pss_params(rsa) : nullptr;
  if (params == nullptr) return engine::Just(true);
  // DER leaves out fields that hold their default value, so a missing hash is a definite SHA-1 and
  // not an unknown.
  const int hash = params->hashAlgorithm != nullptr
                       ? OBJ_obj2nid(params->hashAlgorithm->algorithm)
                       : NID_sha1;
  if (SetName(isolate, target, "pssHashName", hash).IsNothing()) return engine::Nothing<bool>();
  int mgf1_hash = NID_sha1;
  bool has_mgf1 = true;
  if (params->maskGenAlgorithm != nullptr) {
    // With a mask function other than MGF1 the flag goes false and pssMgf1HashName is left out,
    // because the SHA-1 default would be wrong for it. With MGF1 over SHA-256, maskHash supplies
    // the NID and the name becomes "sha256".
    has_mgf1 = OBJ_obj2nid(params->maskGenAlgorithm->algorithm) == NID_mgf1;
    if (has_mgf1 && params->maskHash != nullptr) {
      mgf1_hash = OBJ_obj2nid(params->maskHash->algorithm);
    }
  }
  if (has_mgf1 && SetName(isolate, target, "pssMgf1HashName", mgf1_hash).IsNothing()) {
    return engine::Nothing<bool>();
  }
  int64_t salt_length = 20;
  // The default of 20 survives when the field is absent. When present, the conversion overwrites
  // it, or fails if the integer does not fit in 64 bits.
  if (params->saltLength != nullptr &&
      ASN1_INTEGER_get_int64(&salt_length, params->saltLength) != 1) {
    ThrowCryptoError(isolate, ERR_get_error(), kSaltLengthUnreadable);
    return engine::Nothing<bool>();
  }
  return SetNumber(isolate, target, "pssSaltLength", static_cast<double>(salt_length));
}

engine::Maybe<bool> GetDsaKeyDetail(Environment* env, const KeyData& key,
                                    engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  KeyRecord record = key.GetAsymmetricKey();
  KeyMutexLock lock(record.mutex());
  // Reaching this function with another key type is a programming error in the dispatch, so it is
  // a check and not a thrown exception.
  CHECK_EQ(EVP_PKEY_get_id(record.get()), EVP_PKEY_DSA);
  const DSA* dsa = EVP_PKEY_get0_DSA(record.get());
  CHECK_NOT_NULL(dsa);
  const BIGNUM* p = nullptr;
  const BIGNUM* q = nullptr;
  // The generator is not needed, hence the null. A key with a 2048-bit p and a 256-bit q reports
  // 2048 and 256.
  DSA_get0_pqg(dsa, &p, &q, nullptr);
  if (SetNumber(isolate, target, "modulusBits", RoundedBits(p)).IsNothing()) {
    return engine::Nothing<bool>();
  }
  return SetNumber(isolate, target, "divisorBits", RoundedBits(q));
}

engine::Maybe<bool> GetEcKeyDetail(Environment* env, const KeyData& key,
                                   engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  KeyRecord record = key.GetAsymmetricKey();
  KeyMutexLock lock(record.mutex());
  CHECK_EQ(EVP_PKEY_get_id(record.get()), EVP_PKEY_EC);
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(record.get());
  CHECK_NOT_NULL(ec);
  // Curves use the short name, unlike the digests in SetName: P-256 comes out as "prime256v1". A
  // group with no curve id has NID_undef, for which OpenSSL's short name is "UNDEF".
  const char* name = OBJ_nid2sn(EC_GROUP_get_curve_name(EC_KEY_get0_group(ec)));
  engine::Local<engine::String> value;
  // OpenSSL's short names are plain ASCII, so each byte is one character and no UTF-8 decoding is
  // needed.
  if (!engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(name),
                                      engine::NewStringType::kNormal)
           .ToLocal(&value)) {
    return engine::Nothing<bool>();
  }
  return SetDetail(isolate, target, "namedCurve", value);
}

}  // namespace fesk
