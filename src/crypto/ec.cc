// Elliptic curves in the crypto binding: EcKeyPairGenJob makes a key pair
// on a named curve, with its parameters written by name or explicitly;
// EcKeyExportJob writes EC and OKP keys as PKCS #8, SubjectPublicKeyInfo or,
// for public keys, the raw (uncompressed) point or key bytes;
// EcdhBitsJob derives the shared secret of a private and a public EC, X25519
// or X448 key; deriveSecretFromKeys does the same at once for any key type
// OpenSSL derives with.
//
// Easy to get wrong: curve names are looked up NIST first ("P-256"), then
// as OpenSSL short names ("prime256v1"); the OKP curves (X25519, X448,
// Ed25519, Ed448) have key types of their own and no parameter encoding.
// An EC secret is as long as the curve's field, leading zero bytes kept; a
// peer key that is not on the curve fails the derivation, never yields a
// secret.
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <cstring>

#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/value_bytes.h"
#include "crypto/crypto_bindings.h"
#include "crypto/key_export_job.h"
#include "crypto/key_pair_job.h"

namespace fesk {

ByteBlock DeriveSharedSecret(EVP_PKEY* own, EVP_PKEY* peer) {
  OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new(own, nullptr));
  size_t length = 0;
  if (!context || EVP_PKEY_derive_init(context.get()) <= 0 ||
      EVP_PKEY_derive_set_peer(context.get(), peer) <= 0 ||
      EVP_PKEY_derive(context.get(), nullptr, &length) <= 0 || length == 0) {
    return ByteBlock();
  }
  auto* bytes = static_cast<unsigned char*>(OPENSSL_malloc(length));
  CHECK_NOT_NULL(bytes);
  ByteBlock secret = ByteBlock::Allocated(bytes, length);
  size_t written = length;
  if (EVP_PKEY_derive(context.get(), bytes, &written) <= 0) return ByteBlock();
  CHECK_LE(written, length);
  if (written < length) {
    // A secret that came out short has lost leading zeros: put them back.
    memmove(bytes + (length - written), bytes, written);
    memset(bytes, 0, length - written);
  }
  return secret;
}

engine::Maybe<bool> ReadAgreementKeys(Environment* env, const KeyArgs& args, int first,
                                      std::shared_ptr<KeyData>* public_key,
                                      std::shared_ptr<KeyData>* private_key) {
  KeyHandle* public_handle = KeyHandle::FromArgument(args, first);
  if (public_handle == nullptr) return engine::Nothing<bool>();
  KeyHandle* private_handle = KeyHandle::FromArgument(args, first + 1);
  if (private_handle == nullptr) return engine::Nothing<bool>();
  *public_key = public_handle->Data();
  *private_key = private_handle->Data();
  if (!*public_key || !*private_key || (*private_key)->type() != KeyType::kPrivate ||
      (*public_key)->type() != KeyType::kPublic) {
    engine::Isolate* isolate = env->isolate();
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoInvalidKeyType, "%s",
                                           "The keys must be a private and a public key"));
    return engine::Nothing<bool>();
  }
  return engine::Just(true);
}

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kInvalidCurve[] = "Invalid EC curve name";
constexpr char kInvalidParamEncoding[] = "The parameter encoding must be 0 or 1";

int CurveNid(const char* name) {
  const int nid = EC_curve_nist2nid(name);
  return nid != NID_undef ? nid : OBJ_sn2nid(name);
}

struct EcKeyPair {
  struct Params final : HeapRetainer {
    int curve = NID_undef;
    int param_encoding = OPENSSL_EC_NAMED_CURVE;

    void MemoryInfo(MemoryGraph*) const override {}
    const char* MemoryInfoName() const override { return "EcKeyPairParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "EcKeyPairGenJob";

  // (curve name, parameter encoding)
  static bool Parse(Environment* env, const Info& info, int* index, Params* params) {
    engine::Isolate* isolate = env->isolate();
    CHECK_ARG(info, *index, IsString, false);
    CHECK_ARG(info, *index + 1, IsInt32, false);
    Utf8Text name(isolate, info[*index]);
    params->curve = CurveNid(name.out());
    if (params->curve == NID_undef) {
      isolate->ThrowException(
          MakeCodedError(isolate, ErrorCode::kCryptoInvalidCurve, "%s", kInvalidCurve));
      return false;
    }
    const uint32_t encoding =
        static_cast<uint32_t>(info[*index + 1].As<engine::Int32>()->Value());
    if (encoding > 1) {
      isolate->ThrowException(
          MakeCodedError(isolate, ErrorCode::kOutOfRange, "%s", kInvalidParamEncoding));
      return false;
    }
    params->param_encoding = static_cast<int>(encoding);
    *index += 2;
    return true;
  }

  static EVP_PKEY_CTX* CreateContext(const Params& params) {
    EVP_PKEY_CTX* context = nullptr;
    switch (params.curve) {
      case EVP_PKEY_X25519:
      case EVP_PKEY_X448:
      case EVP_PKEY_ED25519:
      case EVP_PKEY_ED448:
        context = EVP_PKEY_CTX_new_id(params.curve, nullptr);
        break;
      default: {
        // The curve and its encoding go straight to the key-generation
        // context: a separate parameter key would build the curve's group
        // twice for every key.
        OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> key_context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
        if (!key_context || EVP_PKEY_keygen_init(key_context.get()) <= 0 ||
            EVP_PKEY_CTX_set_ec_paramgen_curve_nid(key_context.get(), params.curve) <= 0 ||
            EVP_PKEY_CTX_set_ec_param_enc(key_context.get(), params.param_encoding) <= 0) {
          return nullptr;
        }
        return key_context.release();
      }
    }
    if (context != nullptr && EVP_PKEY_keygen_init(context) <= 0) {
      EVP_PKEY_CTX_free(context);
      return nullptr;
    }
    return context;
  }
};

using EcKeyPairGenJob = KeyPairGenJob<EcKeyPair>;

constexpr char kAgreementFailed[] = "The shared secret could not be derived";

// The shared secret of a private and a public key of one curve, on the
// thread pool.
struct EcdhBits : DeliversArrayBuffer {
  struct Params final : HeapRetainer {
    int id = 0;
    std::shared_ptr<KeyData> private_key;
    std::shared_ptr<KeyData> public_key;

    void MemoryInfo(MemoryGraph* graph) const override {
      if (public_key) graph->TrackField("publicKey", public_key.get());
      if (private_key) graph->TrackField("privateKey", private_key.get());
    }
    const char* MemoryInfoName() const override { return "EcdhBitsParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "EcdhBitsJob";
  static constexpr AsyncProviderType kProvider = PROVIDER_DERIVEBITSJOB;

  // (curve name, public key handle, private key handle)
  static engine::Maybe<bool> Parse(Environment* env, JobMode, const Info& info,
                                   Params* params) {
    engine::Isolate* isolate = env->isolate();
    CHECK_ARG(info, 1, IsString, engine::Nothing<bool>());
    if (ReadAgreementKeys(env, info, 2, &params->public_key, &params->private_key).IsNothing()) {
      return engine::Nothing<bool>();
    }
    Utf8Text curve(isolate, info[1]);
    params->id = GetOkpCurveId(curve.out());
    return engine::Just(true);
  }

  static bool Work(Params* params, ByteBlock* result) {
    KeyRecord own = params->private_key->GetAsymmetricKey();
    KeyRecord peer = params->public_key->GetAsymmetricKey();
    if (params->id == EVP_PKEY_X25519 || params->id == EVP_PKEY_X448) {
      KeyMutexLock lock(peer.mutex());
      *result = DeriveSharedSecret(own.get(), peer.get());
      return !result->empty();
    }
    const EC_KEY* private_ec = nullptr;
    {
      KeyMutexLock lock(own.mutex());
      private_ec = EVP_PKEY_get0_EC_KEY(own.get());
    }
    KeyMutexLock lock(peer.mutex());
    const EC_KEY* public_ec = EVP_PKEY_get0_EC_KEY(peer.get());
    const EC_GROUP* group = private_ec != nullptr ? EC_KEY_get0_group(private_ec) : nullptr;
    if (group == nullptr || public_ec == nullptr || EC_KEY_check_key(private_ec) != 1 ||
        EC_KEY_check_key(public_ec) != 1) {
      return false;
    }
    const size_t length = (EC_GROUP_get_degree(group) + 7) / 8;
    auto* bytes = static_cast<unsigned char*>(OPENSSL_malloc(length));
    CHECK_NOT_NULL(bytes);
    ByteBlock secret = ByteBlock::Allocated(bytes, length);
    if (ECDH_compute_key(bytes, length, EC_KEY_get0_public_key(public_ec), private_ec, nullptr) <
        1) {
      return false;
    }
    *result = std::move(secret);
    return true;
  }
};

using EcdhBitsJob = ResultJob<EcdhBits>;

struct EcKeyExport {
  struct Params final : HeapRetainer {
    void MemoryInfo(MemoryGraph*) const override {}
    const char* MemoryInfoName() const override { return "EcKeyExportParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "EcKeyExportJob";

  static engine::Maybe<bool> Parse(Environment*, const Info&, int, Params*) {
    return engine::Just(true);
  }

  // Raw: the public point of an EC key, uncompressed; the key bytes of an
  // OKP key. Only public keys have a raw form.
  static KeyExportStatus ExportOther(const Params&, const KeyData& key, WebKeyFormat format,
                                     ByteBlock* out) {
    if (format != WebKeyFormat::kRaw) return KeyExportStatus::kFailed;
    KeyRecord record = key.GetAsymmetricKey();
    CHECK(record.HasKey());
    KeyMutexLock lock(record.mutex());
    if (key.type() != KeyType::kPublic) return KeyExportStatus::kInvalidKeyType;
    if (const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(record.get())) {
      const EC_GROUP* group = EC_KEY_get0_group(ec);
      const EC_POINT* point = EC_KEY_get0_public_key(ec);
      const size_t length =
          EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
      if (length == 0) return KeyExportStatus::kFailed;
      auto* bytes = static_cast<unsigned char*>(OPENSSL_malloc(length));
      CHECK_NOT_NULL(bytes);
      *out = ByteBlock::Allocated(bytes, length);
      if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, bytes, length,
                             nullptr) != length) {
        return KeyExportStatus::kFailed;
      }
      return KeyExportStatus::kOk;
    }
    size_t length = 0;
    if (EVP_PKEY_get_raw_public_key(record.get(), nullptr, &length) != 1 || length == 0) {
      return KeyExportStatus::kFailed;
    }
    auto* bytes = static_cast<unsigned char*>(OPENSSL_malloc(length));
    CHECK_NOT_NULL(bytes);
    *out = ByteBlock::Allocated(bytes, length);
    return EVP_PKEY_get_raw_public_key(record.get(), bytes, &length) == 1
               ? KeyExportStatus::kOk
               : KeyExportStatus::kFailed;
  }
};

using EcKeyExportJob = KeyExportJob<EcKeyExport>;

// (private key handle, peer key handle): the shared secret as a Buffer.
void DeriveSecretFromKeys(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  KeyHandle* own = KeyHandle::FromArgument(info, 0, KeyHandle::kPrivateKey);
  if (own == nullptr) return;
  KeyHandle* peer = KeyHandle::FromArgument(info, 1, KeyHandle::kAsymmetricKey);
  if (peer == nullptr) return;
  KeyRecord own_key = own->Data()->GetAsymmetricKey();
  KeyRecord peer_key = peer->Data()->GetAsymmetricKey();
  ByteBlock secret = DeriveSharedSecret(own_key.get(), peer_key.get());
  if (secret.empty()) {
    ThrowCryptoError(isolate, ERR_get_error(), kAgreementFailed);
    return;
  }
  engine::Local<engine::Uint8Array> buffer;
  if (secret.ToBuffer(env).ToLocal(&buffer)) info.GetReturnValue().Set(buffer);
}

// The job classes, by class name and constructor.
const BindingMember kJobs[] = {
    CryptoJobMember(EcKeyPair::kClassName, EcKeyPairGenJob::New),
    CryptoJobMember(EcdhBits::kClassName, EcdhBitsJob::New),
    CryptoJobMember(EcKeyExport::kClassName, EcKeyExportJob::New),
};

const BindingMethod kMethods[] = {
    {"deriveSecretFromKeys", DeriveSecretFromKeys, true},
};

const BindingMember kMembers[] = {
    BindingInclude(kJobs),
    BindingInclude(kMethods),
    BindingConstant("OPENSSL_EC_NAMED_CURVE", OPENSSL_EC_NAMED_CURVE),
    BindingConstant("OPENSSL_EC_EXPLICIT_CURVE", OPENSSL_EC_EXPLICIT_CURVE),
};

}  // namespace

const BindingTable kEcMembers = kMembers;

}  // namespace fesk
