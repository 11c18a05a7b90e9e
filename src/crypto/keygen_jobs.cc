// Key generation jobs: IdKeyPairGenJob makes a key pair of a type OpenSSL
// chooses by key id (Ed25519, Ed448, X25519, X448) and delivers each half
// as a key handle, PEM text, DER bytes or a JWK object; SecretKeyGenJob
// makes random secret-key bytes and delivers a key handle. OkpKeyExportJob
// writes such an id-chosen key as PKCS#8, SubjectPublicKeyInfo or, for
// public keys, its raw bytes.
//
// Easy to get wrong: a job reports success only with a key in hand; an id
// OpenSSL cannot generate, or random bytes OpenSSL cannot give, is an error
// and never a key-less or unfilled result. Fewer than 8 bits would make an
// empty secret, so such a length is refused at construction.
#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/environment.h"
#include "core/external_refs.h"
#include "crypto/crypto_bindings.h"
#include "crypto/crypto_job.h"
#include "crypto/key_export_job.h"
#include "crypto/key_io.h"
#include "crypto/key_pair_job.h"
#include "crypto/keys.h"
#include "crypto/openssl_init.h"
#include "crypto/openssl_ptr.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kSecretTooShort[] = "A secret key must have at least 8 bits";

// Key pairs of a type OpenSSL chooses by key id.
struct IdKeyPair {
  struct Params final : HeapRetainer {
    int32_t id = 0;

    void MemoryInfo(MemoryGraph*) const override {}
    const char* MemoryInfoName() const override { return "IdKeyPairParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "IdKeyPairGenJob";

  // (id)
  static bool Parse(Environment*, const Info& info, int* index, Params* params) {
    CHECK_ARG(info, *index, IsInt32, false);
    params->id = info[*index].As<engine::Int32>()->Value();
    *index += 1;
    return true;
  }

  static EVP_PKEY_CTX* CreateContext(const Params& params) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(params.id, nullptr);
    if (context != nullptr && EVP_PKEY_keygen_init(context) <= 0) {
      EVP_PKEY_CTX_free(context);
      return nullptr;
    }
    return context;
  }
};

struct SecretKeyTraits {
  struct Params final : HeapRetainer {
    size_t length = 0;

    void MemoryInfo(MemoryGraph*) const override {}
    const char* MemoryInfoName() const override { return "SecretKeyParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "SecretKeyGenJob";
  static constexpr AsyncProviderType kProvider = PROVIDER_SECRETKEYGENJOB;

  // (length in bits)
  static engine::Maybe<bool> Parse(Environment* env, JobMode, const Info& info, Params* params) {
    CHECK_ARG(info, 1, IsUint32, engine::Nothing<bool>());
    const uint32_t bits = info[1].As<engine::Uint32>()->Value();
    if (bits < 8) {
      engine::Isolate* isolate = env->isolate();
      isolate->ThrowException(
          MakeCodedError(isolate, ErrorCode::kCryptoInvalidKeyLength, "%s", kSecretTooShort));
      return engine::Nothing<bool>();
    }
    params->length = bits / 8;
    return engine::Just(true);
  }

  static bool Work(Params* params, ByteBlock* result) {
    if (!EnsureEntropy()) return false;
    CHECK_LE(params->length, 0x7fffffffu);
    void* bytes = OPENSSL_malloc(params->length);
    CHECK_NOT_NULL(bytes);
    *result = ByteBlock::Allocated(bytes, params->length);
    if (!FillRandomBytes(result->writable_data(), params->length)) {
      // Unfilled memory is never handed out as a key.
      *result = ByteBlock();
      return false;
    }
    return true;
  }

  static engine::Maybe<bool> Finish(CryptoJob* job, Params*, ByteBlock* result,
                                    engine::Local<engine::Value>*,
                                    engine::Local<engine::Value>* value) {
    engine::Local<engine::Object> handle;
    if (!KeyHandle::Create(job->env(), KeyData::CreateSecret(std::move(*result)))
             .ToLocal(&handle)) {
      return engine::Nothing<bool>();
    }
    *value = handle;
    return engine::Just(true);
  }
};

struct OkpKeyExportTraits {
  struct Params final : HeapRetainer {
    void MemoryInfo(MemoryGraph*) const override {}
    const char* MemoryInfoName() const override { return "OkpKeyExportParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "OkpKeyExportJob";

  static engine::Maybe<bool> Parse(Environment*, const Info&, int, Params*) {
    return engine::Just(true);
  }

  // Raw: the public key's bytes (a private key has no raw export).
  static KeyExportStatus ExportOther(const Params&, const KeyData& key, WebKeyFormat format,
                                     ByteBlock* out) {
    CHECK(format == WebKeyFormat::kRaw);
    if (key.type() != KeyType::kPublic) return KeyExportStatus::kInvalidKeyType;
    KeyRecord record = key.GetAsymmetricKey();
    KeyMutexLock lock(record.mutex());
    size_t length = 0;
    if (EVP_PKEY_get_raw_public_key(record.get(), nullptr, &length) != 1) {
      return KeyExportStatus::kFailed;
    }
    void* bytes = OPENSSL_malloc(length == 0 ? 1 : length);
    CHECK_NOT_NULL(bytes);
    *out = ByteBlock::Allocated(bytes, length);
    if (EVP_PKEY_get_raw_public_key(record.get(), static_cast<unsigned char*>(bytes), &length) !=
        1) {
      return KeyExportStatus::kFailed;
    }
    return KeyExportStatus::kOk;
  }
};

using IdKeyPairGenJob = KeyPairGenJob<IdKeyPair>;
using OkpKeyExportJob = KeyExportJob<OkpKeyExportTraits>;
using SecretKeyGenJob = ResultJob<SecretKeyTraits>;

// The job classes, by class name and constructor.
const BindingMember kJobs[] = {
    CryptoJobMember(IdKeyPair::kClassName, IdKeyPairGenJob::New),
    CryptoJobMember(SecretKeyTraits::kClassName, SecretKeyGenJob::New),
    CryptoJobMember(OkpKeyExportTraits::kClassName, OkpKeyExportJob::New),
};

}  // namespace

const BindingTable kKeyGenJobMembers = kJobs;

}  // namespace fesk
