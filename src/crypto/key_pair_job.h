// The shape every key-pair job shares: the algorithm's own arguments from
// index 1, then the public and the private key encoding for generation;
// work that makes one key with a context the algorithm sets up; a result of
// [public half, private half], each a key handle, PEM text, DER bytes or a
// JWK object. An algorithm gives
//   struct Params : HeapRetainer { ... };
//   static constexpr const char* kClassName;
//   static bool Parse(Environment*, const Info&, int* index, Params*);
//       (false after throwing; the index moves past its arguments)
//   static EVP_PKEY_CTX* CreateContext(const Params&);
//       (any thread; ready for EVP_PKEY_keygen, or null)
//
// Easy to get wrong: the parameters outlive the work only as long as the
// job does, and the generated key may still be in use by a result step, so
// the destructor waits on the key's mutex before the record goes.
#ifndef FESK_CRYPTO_KEY_PAIR_JOB_H_
#define FESK_CRYPTO_KEY_PAIR_JOB_H_

#include <openssl/evp.h>

#include <optional>
#include <utility>

#include "crypto/crypto_job.h"
#include "crypto/key_io.h"
#include "crypto/keys.h"
#include "crypto/openssl_init.h"
#include "crypto/openssl_ptr.h"

namespace fesk {

template <typename Algorithm>
struct KeyPairTraits {
  using Info = engine::FunctionCallbackInfo<engine::Value>;

  struct Params final : HeapRetainer {
    PublicKeyEncoding public_encoding;
    PrivateKeyEncoding private_encoding;
    KeyRecord key;
    typename Algorithm::Params algorithm;

    Params() = default;
    Params(Params&&) = default;
    Params& operator=(Params&&) = default;
    // Waits for any step that still holds the generated key.
    ~Params() override { KeyMutexLock lock(key.mutex()); }

    void MemoryInfo(MemoryGraph* graph) const override {
      graph->TrackField("key", &key);
      const auto& passphrase = private_encoding.passphrase;
      if (passphrase && !passphrase->empty()) {
        graph->AddVertex("passphrase", passphrase->size(), "passphrase");
      }
      graph->TrackField("algorithm", &algorithm);
    }
    const char* MemoryInfoName() const override { return "KeyPairJobParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = Algorithm::kClassName;
  static constexpr AsyncProviderType kProvider = PROVIDER_KEYPAIRGENJOB;

  static engine::Maybe<bool> Parse(Environment* env, JobMode, const Info& info, Params* params) {
    int index = 1;
    if (!Algorithm::Parse(env, info, &index, &params->algorithm)) return engine::Nothing<bool>();
    std::optional<PublicKeyEncoding> public_encoding =
        ParsePublicKeyEncoding(info, &index, KeyContext::kGenerate);
    if (!public_encoding) return engine::Nothing<bool>();
    params->public_encoding = *public_encoding;
    std::optional<PrivateKeyEncoding> encoding =
        ParsePrivateKeyEncoding(info, &index, KeyContext::kGenerate);
    if (!encoding) return engine::Nothing<bool>();
    params->private_encoding = std::move(*encoding);
    return engine::Just(true);
  }

  static bool Work(Params* params, ByteBlock*) {
    if (!EnsureEntropy()) return false;
    OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(Algorithm::CreateContext(params->algorithm));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen(context.get(), &key) <= 0 || key == nullptr) return false;
    params->key = KeyRecord(key);
    return true;
  }

  static engine::Maybe<bool> Finish(CryptoJob* job, Params* params, ByteBlock*,
                                    engine::Local<engine::Value>*,
                                    engine::Local<engine::Value>* value) {
    Environment* env = job->env();
    engine::Local<engine::Value> halves[2];
    if (EncodePublicKeyResult(env, params->key, params->public_encoding, &halves[0])
            .IsNothing() ||
        EncodePrivateKeyResult(env, params->key, params->private_encoding, &halves[1])
            .IsNothing()) {
      return engine::Nothing<bool>();
    }
    *value = engine::Array::New(env->isolate(), halves, 2);
    return engine::Just(true);
  }
};

template <typename Algorithm>
using KeyPairGenJob = ResultJob<KeyPairTraits<Algorithm>>;

}  // namespace fesk

#endif  // FESK_CRYPTO_KEY_PAIR_JOB_H_
