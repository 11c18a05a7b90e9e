// Finite-field Diffie-Hellman for the crypto binding: the DiffieHellmanKey
// class, made from a prime size and generator, from a prime and generator
// given as bytes or a number, or (DiffieHellmanGroupKey) from the name of
// one of the MODP groups of RFC 2409 and RFC 3526; it makes keys, takes
// keys, gives every number as bytes and derives the shared secret. The
// jobs work on key objects instead: DhKeyPairGenJob makes a DH key pair
// over a named group, a given prime or a fresh prime of a given size;
// DhKeyExportJob writes a DH key as PKCS #8 or SubjectPublicKeyInfo;
// DhBitsJob derives the shared secret of a private and a public key.
//
// Easy to get wrong: a secret is always DH_size bytes, its leading zeros
// put back when OpenSSL's result is shorter. A peer key outside 2 to p - 2
// is a RangeError of its own, checked before use (OpenSSL itself would
// compute with a key of p or more); group names match without
// regard to ASCII case, never the process locale. OpenSSL errors this code
// raises itself go on the queue, so the thrown error names them. A bits
// job whose derivation fails (keys of different groups, a peer key out of
// range) is an error, never an empty secret.
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/err.h>

#include <cstring>
#include <vector>

#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/value_bytes.h"
#include "crypto/byte_block.h"
#include "crypto/crypto_bindings.h"
#include "crypto/key_export_job.h"
#include "crypto/key_io.h"
#include "crypto/key_pair_job.h"
#include "crypto/openssl_ptr.h"
#include "crypto/update_input.h"
#include "encoding/buffer_helpers.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;
using DhPtr = OpenSslPtr<DH, DH_free>;

namespace dh_messages {
constexpr char kInitFailed[] = "Diffie-Hellman initialisation failed";
constexpr char kKeyGenFailed[] = "Diffie-Hellman key generation failed";
constexpr char kComputeFailed[] = "Diffie-Hellman secret computation failed";
constexpr char kKeyTooSmall[] = "Supplied key is too small";
constexpr char kKeyTooLarge[] = "Supplied key is too large";
constexpr char kInvalidKey[] = "The peer key is not valid for this group";
constexpr char kGroupNotString[] = "The group name must be a string";
constexpr char kUnknownGroup[] = "Unknown Diffie-Hellman group name";
constexpr char kTooLarge[] = "The value must be shorter than 2^31 bytes";
constexpr char kNoPrime[] = "No prime is set";
constexpr char kNoGenerator[] = "No generator is set";
constexpr char kNoPublicKey[] = "No public key - did you forget to generate one?";
constexpr char kNoPrivateKey[] = "No private key - did you forget to generate one?";
constexpr char kNegativePrimeLength[] = "The prime length must not be negative";
}  // namespace dh_messages

// The groups by name: MODP groups 1 and 2 of RFC 2409 and 5, 14 to 18 of
// RFC 3526, all with generator 2.
struct DhGroup {
  const char* name;
  BIGNUM* (*prime)(BIGNUM*);
};
const DhGroup kDhGroups[] = {
    {"modp1", BN_get_rfc2409_prime_768},   {"modp2", BN_get_rfc2409_prime_1024},
    {"modp5", BN_get_rfc3526_prime_1536},  {"modp14", BN_get_rfc3526_prime_2048},
    {"modp15", BN_get_rfc3526_prime_3072}, {"modp16", BN_get_rfc3526_prime_4096},
    {"modp17", BN_get_rfc3526_prime_6144}, {"modp18", BN_get_rfc3526_prime_8192},
};

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const DhGroup* FindDhGroup(const char* name) {
  for (const DhGroup& group : kDhGroups) {
    size_t i = 0;
    while (group.name[i] != '\0' && AsciiLower(name[i]) == group.name[i]) ++i;
    if (group.name[i] == '\0' && name[i] == '\0') return &group;
  }
  return nullptr;
}

void RaiseError(int library, int reason) {
  ERR_new();
  ERR_set_debug(__FILE__, __LINE__, __func__);
  ERR_set_error(library, reason, nullptr);
}

// A number's natural-length big-endian bytes as a Buffer.
void ReturnNumber(const Info& info, const BIGNUM* number) {
  Environment* env = GetCallerEnvironment(info);
  const int size = BN_num_bytes(number);
  CHECK_GE(size, 0);
  engine::Local<engine::Uint8Array> buffer;
  if (!BufferAllocate(env, static_cast<size_t>(size)).ToLocal(&buffer)) return;
  CHECK_EQ(BN_bn2binpad(number, reinterpret_cast<unsigned char*>(BufferData(buffer)), size),
           size);
  info.GetReturnValue().Set(buffer);
}

class DiffieHellmanKey final : public BindingObject {
 public:
  DiffieHellmanKey(Environment* env, engine::Local<engine::Object> object)
      : BindingObject(env, object) {
    MakeWeak();
  }

  // (prime length, generator) as numbers, or (prime bytes, generator as a
  // number or bytes)
  static void New(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    auto* self = new DiffieHellmanKey(GetCallerEnvironment(info), info.This());
    ERR_clear_error();
    bool ok = false;
    if (info.Length() == 2) {
      if (info[0]->IsInt32()) {
        if (info[1]->IsInt32()) {
          self->dh_.reset(DH_new());
          ok = self->dh_ &&
               DH_generate_parameters_ex(self->dh_.get(), info[0].As<engine::Int32>()->Value(),
                                         info[1].As<engine::Int32>()->Value(), nullptr) == 1 &&
               DH_check(self->dh_.get(), &self->check_flags_) == 1;
        }
      } else {
        BufferSourceContents prime(isolate, info[0]);
        if (!CheckInputSize(isolate, prime.size(), dh_messages::kTooLarge)) return;
        if (info[1]->IsInt32()) {
          ok = self->SetGroup(prime.data(), prime.size(), info[1].As<engine::Int32>()->Value());
        } else {
          BufferSourceContents generator(isolate, info[1]);
          if (!CheckInputSize(isolate, generator.size(), dh_messages::kTooLarge)) return;
          ok = self->SetNumbers(prime.data(), prime.size(), generator.data(), generator.size());
        }
      }
    }
    if (!ok) {
      // A half-made group is never used.
      self->dh_.reset();
      ThrowCryptoError(isolate, ERR_get_error(), dh_messages::kInitFailed);
    }
  }

  // (group name)
  static void NewFromGroup(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    CHECK_ARG_COUNT(info, 1);
    auto* self = new DiffieHellmanKey(GetCallerEnvironment(info), info.This());
    if (!info[0]->IsString()) {
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kInvalidArgType, "%s",
                                             dh_messages::kGroupNotString));
      return;
    }
    Utf8Text name(isolate, info[0]);
    const DhGroup* group = FindDhGroup(name.out());
    if (group == nullptr) {
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoUnknownDhGroup, "%s",
                                             dh_messages::kUnknownGroup));
      return;
    }
    BignumPtr prime(group->prime(nullptr));
    CHECK(prime);
    const int size = BN_num_bytes(prime.get());
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    CHECK_EQ(BN_bn2binpad(prime.get(), bytes.data(), size), size);
    if (!self->SetGroup(bytes.data(), bytes.size(), 2)) {
      self->dh_.reset();
      ThrowCryptoError(isolate, ERR_get_error(), dh_messages::kInitFailed);
    }
  }

  static void CreateKeys(const Info& info) {
    DiffieHellmanKey* self = From(info);
    if (self == nullptr) return;
    if (DH_generate_key(self->dh_.get()) != 1) {
      ThrowCryptoError(info.GetIsolate(), ERR_get_error(), dh_messages::kKeyGenFailed);
      return;
    }
    const BIGNUM* public_key = nullptr;
    DH_get0_key(self->dh_.get(), &public_key, nullptr);
    ReturnNumber(info, public_key);
  }

  // (peer public key bytes)
  static void DeriveSecret(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    engine::Isolate* isolate = info.GetIsolate();
    DiffieHellmanKey* self = From(info);
    if (self == nullptr) return;
    CHECK_ARG_COUNT(info, 1);
    CHECK_ARG_IF(info, 0, BufferSourceContents::IsBufferSource(info[0]), "BufferSource");
    BignumPtr peer;
    {
      BufferSourceContents bytes(isolate, info[0]);
      if (!CheckInputSize(isolate, bytes.size(), dh_messages::kTooLarge)) return;
      peer.reset(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    }
    CHECK(peer);
    const int size = DH_size(self->dh_.get());
    engine::Local<engine::Uint8Array> buffer;
    if (!BufferAllocate(env, static_cast<size_t>(size)).ToLocal(&buffer)) return;
    auto* data = reinterpret_cast<unsigned char*>(BufferData(buffer));
    // OpenSSL computes with a peer key of p - 1 or more without complaint;
    // such a key is refused before it is used, as a too-small one is.
    int range_flags = 0;
    const bool out_of_range =
        DH_check_pub_key(self->dh_.get(), peer.get(), &range_flags) == 1 &&
        (range_flags & (DH_CHECK_PUBKEY_TOO_SMALL | DH_CHECK_PUBKEY_TOO_LARGE)) != 0;
    const int written = out_of_range ? -1 : DH_compute_key(data, peer.get(), self->dh_.get());
    if (written == -1) {
      int flags = 0;
      if (DH_check_pub_key(self->dh_.get(), peer.get(), &flags) == 0) {
        ThrowCryptoError(isolate, ERR_get_error(), dh_messages::kComputeFailed);
      } else if (flags & DH_CHECK_PUBKEY_TOO_SMALL) {
        isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoInvalidKeyLength, "%s",
                                               dh_messages::kKeyTooSmall));
      } else if (flags & DH_CHECK_PUBKEY_TOO_LARGE) {
        isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoInvalidKeyLength, "%s",
                                               dh_messages::kKeyTooLarge));
      } else {
        isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoInvalidKeyType, "%s",
                                               dh_messages::kInvalidKey));
      }
      ERR_clear_error();
      return;
    }
    CHECK_GE(written, 0);
    CHECK_LE(written, size);
    if (written < size) {
      // The secret lost leading zero bytes: put them back.
      memmove(data + (size - written), data, static_cast<size_t>(written));
      memset(data, 0, static_cast<size_t>(size - written));
    }
    ERR_clear_error();
    info.GetReturnValue().Set(buffer);
  }

  template <int kField>
  static void GetField(const Info& info) {
    DiffieHellmanKey* self = From(info);
    if (self == nullptr) return;
    const BIGNUM* numbers[4] = {};
    DH_get0_pqg(self->dh_.get(), &numbers[0], nullptr, &numbers[1]);
    DH_get0_key(self->dh_.get(), &numbers[2], &numbers[3]);
    static constexpr const char* kNotSet[] = {dh_messages::kNoPrime, dh_messages::kNoGenerator,
                                              dh_messages::kNoPublicKey,
                                              dh_messages::kNoPrivateKey};
    if (numbers[kField] == nullptr) {
      engine::Isolate* isolate = info.GetIsolate();
      isolate->ThrowException(
          MakeCodedError(isolate, ErrorCode::kCryptoInvalidState, "%s", kNotSet[kField]));
      return;
    }
    ReturnNumber(info, numbers[kField]);
  }

  template <bool kPublic>
  static void SetKey(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    DiffieHellmanKey* self = From(info);
    if (self == nullptr) return;
    CHECK_ARG_COUNT(info, 1);
    CHECK_ARG_IF(info, 0, BufferSourceContents::IsBufferSource(info[0]), "BufferSource");
    BufferSourceContents bytes(isolate, info[0]);
    if (!CheckInputSize(isolate, bytes.size(), dh_messages::kTooLarge)) return;
    BIGNUM* number = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
    CHECK_NOT_NULL(number);
    CHECK_EQ(kPublic ? DH_set0_key(self->dh_.get(), number, nullptr)
                     : DH_set0_key(self->dh_.get(), nullptr, number),
             1);
  }

  static void GetCheckFlags(const Info& info) {
    DiffieHellmanKey* self = From(info);
    if (self == nullptr) return;
    info.GetReturnValue().Set(self->check_flags_);
  }

  // The receiver's object, or null when there is none or its construction
  // failed (and it holds no group).
  static DiffieHellmanKey* From(const Info& info) {
    DiffieHellmanKey* self = Unwrap<DiffieHellmanKey>(info.Holder());
    return self != nullptr && self->dh_ ? self : nullptr;
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    if (dh_) graph->AddVertex("dh", DH_size(dh_.get()), "dh");
  }
  const char* MemoryInfoName() const override { return "DiffieHellmanKey"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  bool SetGroup(const uint8_t* prime_bytes, size_t size, int generator_value) {
    dh_.reset(DH_new());
    CHECK(dh_);
    if (size == 0) {
      RaiseError(ERR_LIB_BN, BN_R_BITS_TOO_SMALL);
      return false;
    }
    if (generator_value < 2) {
      RaiseError(ERR_LIB_DH, DH_R_BAD_GENERATOR);
      return false;
    }
    BignumPtr prime(BN_bin2bn(prime_bytes, static_cast<int>(size), nullptr));
    BignumPtr generator(BN_new());
    if (!prime || !generator || BN_set_word(generator.get(), generator_value) != 1 ||
        DH_set0_pqg(dh_.get(), prime.get(), nullptr, generator.get()) != 1) {
      return false;
    }
    prime.release();
    generator.release();
    return DH_check(dh_.get(), &check_flags_) == 1;
  }

  bool SetNumbers(const uint8_t* prime_bytes, size_t prime_size, const uint8_t* generator_bytes,
                  size_t generator_size) {
    dh_.reset(DH_new());
    CHECK(dh_);
    if (prime_size == 0) {
      RaiseError(ERR_LIB_BN, BN_R_BITS_TOO_SMALL);
      return false;
    }
    BignumPtr generator(
        BN_bin2bn(generator_bytes, static_cast<int>(generator_size), nullptr));
    if (generator_size == 0 || !generator || BN_is_zero(generator.get()) ||
        BN_is_one(generator.get())) {
      RaiseError(ERR_LIB_DH, DH_R_BAD_GENERATOR);
      return false;
    }
    BignumPtr prime(BN_bin2bn(prime_bytes, static_cast<int>(prime_size), nullptr));
    if (!prime || DH_set0_pqg(dh_.get(), prime.get(), nullptr, generator.get()) != 1) {
      return false;
    }
    prime.release();
    generator.release();
    return DH_check(dh_.get(), &check_flags_) == 1;
  }

  DhPtr dh_;
  int check_flags_ = 0;
};

namespace {

const BindingMethod kDhMethods[] = {
    {"createKeys", DiffieHellmanKey::CreateKeys},
    {"deriveSecret", DiffieHellmanKey::DeriveSecret},
    {"primeBytes", DiffieHellmanKey::GetField<0>},
    {"generatorBytes", DiffieHellmanKey::GetField<1>},
    {"publicKeyBytes", DiffieHellmanKey::GetField<2>},
    {"privateKeyBytes", DiffieHellmanKey::GetField<3>},
    {"assignPublicKey", DiffieHellmanKey::SetKey<true>},
    {"assignPrivateKey", DiffieHellmanKey::SetKey<false>},
    {"checkFlags", DiffieHellmanKey::GetCheckFlags},
};

}  // namespace

// Key pairs over a named group, a given prime, or a fresh prime of a given
// size; the generator is the group's or the one given.
struct DhKeyPair {
  struct Params final : HeapRetainer {
    BignumPtr prime;
    int32_t prime_bits = 0;
    int32_t generator = 2;

    void MemoryInfo(MemoryGraph* graph) const override {
      if (prime) graph->AddVertex("prime", static_cast<size_t>(BN_num_bytes(prime.get())), "prime");
    }
    const char* MemoryInfoName() const override { return "DhKeyPairParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "DhKeyPairGenJob";

  // (group name) or (prime length or prime bytes, generator)
  static bool Parse(Environment* env, const Info& info, int* index, Params* params) {
    engine::Isolate* isolate = env->isolate();
    engine::Local<engine::Value> first = info[*index];
    if (first->IsString()) {
      Utf8Text name(isolate, first);
      const DhGroup* group = FindDhGroup(name.out());
      if (group == nullptr) {
        isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoUnknownDhGroup, "%s",
                                               dh_messages::kUnknownGroup));
        return false;
      }
      params->prime.reset(group->prime(nullptr));
      CHECK(params->prime);
      params->generator = 2;
      *index += 1;
      return true;
    }
    if (first->IsInt32()) {
      const int32_t bits = first.As<engine::Int32>()->Value();
      if (bits < 0) {
        isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kOutOfRange, "%s",
                                               dh_messages::kNegativePrimeLength));
        return false;
      }
      params->prime.reset();
      params->prime_bits = bits;
    } else {
      CHECK_ARG_IF(info, *index, BufferSourceContents::IsBufferSource(first),
                   "group name, prime length or prime", false);
      BufferSourceContents bytes(isolate, first);
      if (!CheckInputSize(isolate, bytes.size(), dh_messages::kTooLarge)) return false;
      params->prime.reset(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
      CHECK(params->prime);
    }
    CHECK_ARG(info, *index + 1, IsInt32, false);
    params->generator = info[*index + 1].As<engine::Int32>()->Value();
    *index += 2;
    return true;
  }

  static EvpPkeyPtr ParametersOf(const Params& params) {
    if (!params.prime) {
      OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new_id(EVP_PKEY_DH, nullptr));
      EVP_PKEY* parameters = nullptr;
      if (!context || EVP_PKEY_paramgen_init(context.get()) <= 0 ||
          EVP_PKEY_CTX_set_dh_paramgen_prime_len(context.get(), params.prime_bits) <= 0 ||
          EVP_PKEY_CTX_set_dh_paramgen_generator(context.get(), params.generator) <= 0 ||
          EVP_PKEY_paramgen(context.get(), &parameters) <= 0) {
        return nullptr;
      }
      return EvpPkeyPtr(parameters);
    }
    DhPtr dh(DH_new());
    if (!dh) return nullptr;
    // The parameters stay whole, so the job could run again.
    BignumPtr prime(BN_dup(params.prime.get()));
    BignumPtr generator(BN_new());
    if (!prime || !generator || params.generator < 0 ||
        BN_set_word(generator.get(), static_cast<BN_ULONG>(params.generator)) != 1 ||
        DH_set0_pqg(dh.get(), prime.get(), nullptr, generator.get()) != 1) {
      return nullptr;
    }
    prime.release();
    generator.release();
    EvpPkeyPtr parameters(EVP_PKEY_new());
    CHECK(parameters);
    CHECK_EQ(EVP_PKEY_assign(parameters.get(), EVP_PKEY_DH, dh.get()), 1);
    dh.release();
    return parameters;
  }

  static EVP_PKEY_CTX* CreateContext(const Params& params) {
    EvpPkeyPtr parameters = ParametersOf(params);
    if (!parameters) return nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(parameters.get(), nullptr);
    if (context != nullptr && EVP_PKEY_keygen_init(context) <= 0) {
      EVP_PKEY_CTX_free(context);
      return nullptr;
    }
    return context;
  }
};

using DhKeyPairGenJob = KeyPairGenJob<DhKeyPair>;

struct DhKeyExport {
  struct Params final : HeapRetainer {
    void MemoryInfo(MemoryGraph*) const override {}
    const char* MemoryInfoName() const override { return "DhKeyExportParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "DhKeyExportJob";

  static engine::Maybe<bool> Parse(Environment*, const Info&, int, Params*) {
    return engine::Just(true);
  }

  // DH keys have no raw or JWK form.
  static KeyExportStatus ExportOther(const Params&, const KeyData&, WebKeyFormat, ByteBlock*) {
    return KeyExportStatus::kFailed;
  }
};

using DhKeyExportJob = KeyExportJob<DhKeyExport>;

// The shared secret of a private and a public key, on the thread pool.
struct DhBits : DeliversArrayBuffer {
  struct Params final : HeapRetainer {
    std::shared_ptr<KeyData> private_key;
    std::shared_ptr<KeyData> public_key;

    void MemoryInfo(MemoryGraph* graph) const override {
      if (public_key) graph->TrackField("publicKey", public_key.get());
      if (private_key) graph->TrackField("privateKey", private_key.get());
    }
    const char* MemoryInfoName() const override { return "DhBitsParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "DhBitsJob";
  static constexpr AsyncProviderType kProvider = PROVIDER_DERIVEBITSJOB;

  // (public key handle, private key handle)
  static engine::Maybe<bool> Parse(Environment* env, JobMode, const Info& info,
                                   Params* params) {
    return ReadAgreementKeys(env, info, 1, &params->public_key, &params->private_key);
  }

  // A failed derivation is the job's error (OpenSSL's reason, or the
  // generic failure text), not an empty secret.
  static bool Work(Params* params, ByteBlock* result) {
    KeyRecord own = params->private_key->GetAsymmetricKey();
    KeyRecord peer = params->public_key->GetAsymmetricKey();
    *result = DeriveSharedSecret(own.get(), peer.get());
    return !result->empty();
  }
};

using DhBitsJob = ResultJob<DhBits>;

}  // namespace

engine::Maybe<bool> GetDhKeyDetail(Environment*, const KeyData& key, engine::Local<engine::Object>) {
  KeyRecord record = key.GetAsymmetricKey();
  CHECK_EQ(EVP_PKEY_get_id(record.get()), EVP_PKEY_DH);
  return engine::Just(true);
}

namespace {

// The job classes, by class name and constructor.
const BindingMember kJobs[] = {
    CryptoJobMember(DhKeyPair::kClassName, DhKeyPairGenJob::New),
    CryptoJobMember(DhKeyExport::kClassName, DhKeyExportJob::New),
    CryptoJobMember(DhBits::kClassName, DhBitsJob::New),
};

// Keys made from a prime and generator, or from a named group.
const BindingClass kDhKeyClass = {"DiffieHellmanKey", BindingObject::ClassTemplate,
                                  DiffieHellmanKey::New, kDhMethods};
const BindingClass kDhGroupKeyClass = {"DiffieHellmanGroupKey", BindingObject::ClassTemplate,
                                       DiffieHellmanKey::NewFromGroup, kDhMethods};

const BindingMember kMembers[] = {
    BindingClassMember(kDhKeyClass),
    BindingClassMember(kDhGroupKeyClass),
    BindingInclude(kJobs),
};

}  // namespace

const BindingTable kDhMembers = kMembers;

}  // namespace fesk
