// RSA in the crypto binding: RsaKeyPairGenJob makes RSA and RSA-PSS key
// pairs, RsaKeyExportJob writes an RSA key as PKCS #8 or
// SubjectPublicKeyInfo (RSA has no raw form), RsaCipherJob encrypts with a
// public key or decrypts with a private key under OAEP, with one digest for
// OAEP and MGF1 and an optional label; the RSA_VARIANT_* constants name
// what a job makes or takes.
//
// Easy to get wrong: an RSA-PSS key may be made with or without PSS
// parameters. Without a hash none is set; a given hash also sets the MGF1
// hash when none is named, and the salt length defaults to the hash's size.
// The exponent 65537 is OpenSSL's default and is not set again. An empty
// label is no label, and a decryption to zero bytes is an empty result,
// not a failure. The cipher job's input is a copy in asynchronous mode,
// since the script may change or detach its buffer meanwhile.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "crypto/crypto_bindings.h"
#include "crypto/key_export_job.h"
#include "crypto/key_pair_job.h"
#include "crypto/update_input.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// Scripts see these numbers as the RSA_VARIANT_* constants. Key generation treats everything but
// PSS as a plain RSA key, and the cipher job accepts nothing but OAEP.
constexpr uint32_t kVariantPlain = 0;
constexpr uint32_t kVariantPss = 1;
constexpr uint32_t kVariantOaep = 2;

constexpr char kInvalidMgf1Digest[] = "Invalid MGF1 digest: %s";
constexpr char kNegativeSaltLength[] = "The salt length must not be negative";
constexpr char kOaepOnly[] = "RSA encryption takes only the OAEP variant";
constexpr char kEncryptKeyType[] = "RSA-OAEP encrypts with a public key";
constexpr char kDecryptKeyType[] = "RSA-OAEP decrypts with a private key";
constexpr char kDataTooLarge[] = "The data must be shorter than 2^31 bytes";
constexpr char kLabelTooLarge[] = "The OAEP label must be shorter than 2^31 bytes";

// Parse turns the script's arguments into Params, and CreateContext turns Params alone into a
// key-generation context, so that second step needs no script value.
struct RsaKeyPair {
  struct Params final : HeapRetainer {
    uint32_t variant = kVariantPlain;
    uint32_t modulus_bits = 0;
    uint32_t exponent = 0;
    const EVP_MD* md = nullptr;
    const EVP_MD* mgf1_md = nullptr;
    // -1 stands for a salt length that was not given. Parse refuses negative numbers from the
    // script, so the marker cannot collide with a real value.
    int32_t salt_length = -1;

    void MemoryInfo(MemoryGraph*) const override {}
    const char* MemoryInfoName() const override { return "RsaKeyPairParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "RsaKeyPairGenJob";

  // A null return is ambiguous, since an undefined argument gives null without an error. ok
  // separates the cases: it is false only when an exception has been thrown, so callers test it
  // before they use the digest.
  static const EVP_MD* ReadOptionalDigest(engine::Isolate* isolate,
                                          engine::Local<engine::Value> value,
                                          const char* message, bool* ok) {
    *ok = true;
    if (value->IsUndefined()) return nullptr;
    if (!value->IsString()) {
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kInvalidArgType,
                                             "The digest must be the name of one"));
      *ok = false;
      return nullptr;
    }
    Utf8Text name(isolate, value);
    const EVP_MD* md = EVP_get_digestbyname(name.out());
    if (md == nullptr) {
      isolate->ThrowException(
          MakeCodedError(isolate, ErrorCode::kCryptoInvalidDigest, message, name.out()));
      *ok = false;
    }
    return md;
  }

  // (variant, modulus bits, public exponent[, hash, MGF1 hash, salt length])
  static bool Parse(Environment* env, const Info& info, int* index, Params* params) {
    engine::Isolate* isolate = env->isolate();
    for (int i = 0; i < 3; ++i) CHECK_ARG(info, *index + i, IsUint32, false);
    params->variant = info[*index].As<engine::Uint32>()->Value();
    // The count is of the whole call, not just of what is read here: PSS adds the hash, the MGF1
    // hash and the salt length, hence 13 rather than 10. Plain and OAEP keys share the short form.
    // The check comes before those three are read, so the reads below find real arguments.
    CHECK_ARG_IF(info, *index, info.Length() == (params->variant == kVariantPss ? 13 : 10),
                 "RSA variant matching the argument count", false);
    params->modulus_bits = info[*index + 1].As<engine::Uint32>()->Value();
    params->exponent = info[*index + 2].As<engine::Uint32>()->Value();
    *index += 3;
    if (params->variant != kVariantPss) return true;
    bool ok;
    params->md = ReadOptionalDigest(isolate, info[*index], digest_messages::kInvalidDigest, &ok);
    if (!ok) return false;
    params->mgf1_md = ReadOptionalDigest(isolate, info[*index + 1], kInvalidMgf1Digest, &ok);
    if (!ok) return false;
    engine::Local<engine::Value> salt = info[*index + 2];
    if (!salt->IsUndefined()) {
      CHECK(salt->IsInt32());
      params->salt_length = salt.As<engine::Int32>()->Value();
      if (params->salt_length < 0) {
        isolate->ThrowException(
            MakeCodedError(isolate, ErrorCode::kOutOfRange, "%s", kNegativeSaltLength));
        return false;
      }
    }
    *index += 3;
    return true;
  }

  // The caller owns the returned context and must free it. Until release() the smart pointer holds
  // it, so each early nullptr also frees the half-configured context.
  static EVP_PKEY_CTX* CreateContext(const Params& params) {
    OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new_id(
        params.variant == kVariantPss ? EVP_PKEY_RSA_PSS : EVP_PKEY_RSA, nullptr));
    // EVP_PKEY_keygen_init has to come first, because OpenSSL's setters for key generation work
    // only on a context already initialised for that operation.
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(params.modulus_bits)) <=
            0) {
      return nullptr;
    }
    if (params.exponent != 65537) {
      BIGNUM* exponent = BN_new();
      CHECK_NOT_NULL(exponent);
      CHECK_EQ(BN_set_word(exponent, params.exponent), 1);
      // On success the context takes the exponent over, and freeing it here as well would be a
      // double free. On failure it still belongs to this function.
      if (EVP_PKEY_CTX_set_rsa_keygen_pubexp(context.get(), exponent) <= 0) {
        BN_free(exponent);
        return nullptr;
      }
    }
    if (params.variant != kVariantPss) return context.release();
    if (params.md != nullptr && EVP_PKEY_CTX_set_rsa_pss_keygen_md(context.get(), params.md) <= 0) {
      return nullptr;
    }
    // With SHA-256 as md and no MGF1 digest, MGF1 gets SHA-256 as well. With neither, mgf1 is null
    // and OpenSSL keeps its own default. An MGF1 digest given without md is still applied.
    const EVP_MD* mgf1 = params.mgf1_md != nullptr ? params.mgf1_md : params.md;
    if (mgf1 != nullptr && EVP_PKEY_CTX_set_rsa_pss_keygen_mgf1_md(context.get(), mgf1) <= 0) {
      return nullptr;
    }
    int salt_length = params.salt_length;
    // For SHA-256 and no salt length the result is 32. Without a hash there is no size to derive
    // one from, so the context goes back with the salt length unset. A length given by the script,
    // 0 included, skips this block and is set even without a hash.
    if (salt_length == -1) {
      if (params.md == nullptr || EVP_MD_get_size(params.md) < 0) return context.release();
      salt_length = EVP_MD_get_size(params.md);
    }
    if (EVP_PKEY_CTX_set_rsa_pss_keygen_saltlen(context.get(), salt_length) <= 0) return nullptr;
    return context.release();
  }
};

using RsaKeyPairGenJob = KeyPairGenJob<RsaKeyPair>;

struct RsaKeyExport {
  struct Params final : HeapRetainer {
    uint32_t variant = kVariantPlain;

    void MemoryInfo(MemoryGraph*) const override {}
    const char* MemoryInfoName() const override { return "RsaKeyExportParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "RsaKeyExportJob";

  // (variant)
  static engine::Maybe<bool> Parse(Environment*, const Info& info, int offset, Params* params) {
    CHECK_ARG(info, offset, IsUint32, engine::Nothing<bool>());
    params->variant = info[offset].As<engine::Uint32>()->Value();
    return engine::Just(true);
  }

  // The format is not looked at: whatever reaches this function is reported as failed, and the
  // output block stays untouched.
  static KeyExportStatus ExportOther(const Params&, const KeyData&, WebKeyFormat,
                                     ByteBlock*) {
    return KeyExportStatus::kFailed;
  }
};

using RsaKeyExportJob = KeyExportJob<RsaKeyExport>;


// RSA-OAEP encryption (direction 0, public key) and decryption (direction
// 1, private key).
struct RsaCipher : DeliversArrayBuffer {
  struct Params final : HeapRetainer {
    JobMode mode = JobMode::kSync;
    bool encrypt = true;
    std::shared_ptr<KeyData> key;
    ByteBlock input;
    ByteBlock label;
    const EVP_MD* digest = nullptr;

    void MemoryInfo(MemoryGraph* graph) const override {
      // The input is reported in asynchronous mode only, as only then does the job hold its own
      // copy of it.
      if (mode != JobMode::kAsync) return;
      if (!input.empty()) graph->AddVertex("input", input.size(), "input");
      if (!label.empty()) graph->AddVertex("label", label.size(), "label");
    }
    const char* MemoryInfoName() const override { return "RsaCipherParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "RsaCipherJob";
  static constexpr AsyncProviderType kProvider = PROVIDER_CIPHERJOB;

  // (mode, direction, key handle, data, variant, digest name, label or
  // anything else for none)
  static engine::Maybe<bool> Parse(Environment* env, JobMode mode, const Info& info,
                                   Params* params) {
    engine::Isolate* isolate = env->isolate();
    params->mode = mode;
    CHECK_ARG_IF(info, 1, info[1]->IsUint32() && info[1].As<engine::Uint32>()->Value() <= 1,
                 "0 or 1", engine::Nothing<bool>());
    params->encrypt = info[1].As<engine::Uint32>()->Value() == 0;
    KeyHandle* handle = KeyHandle::FromArgument(info, 2);
    if (handle == nullptr) return engine::Nothing<bool>();
    params->key = handle->Data();
    // The direction fixes the one key type allowed. A private key is refused for encryption even
    // though the public half could be derived from it.
    if (
        params->key->type() != (params->encrypt ? KeyType::kPublic : KeyType::kPrivate)) {
      isolate->ThrowException(
          MakeCodedError(isolate, ErrorCode::kCryptoInvalidKeyType, "%s",
                         params->encrypt ? kEncryptKeyType : kDecryptKeyType));
      return engine::Nothing<bool>();
    }
    CHECK_ARG_IF(info, 3, BufferSourceContents::IsBufferSource(info[3]), "buffer source",
                 engine::Nothing<bool>());
    if (!ReadJobBytes(isolate, info[3], mode, kDataTooLarge, &params->input)) {
      return engine::Nothing<bool>();
    }
    CHECK_ARG(info, 4, IsUint32, engine::Nothing<bool>());
    if (info[4].As<engine::Uint32>()->Value() != kVariantOaep) {
      isolate->ThrowException(
          MakeCodedError(isolate, ErrorCode::kCryptoInvalidKeyType, "%s", kOaepOnly));
      return engine::Nothing<bool>();
    }
    CHECK_ARG(info, 5, IsString, engine::Nothing<bool>());
    params->digest = ReadDigest(isolate, info[5]);
    if (params->digest == nullptr) return engine::Nothing<bool>();
    if (BufferSourceContents::IsBufferSource(info[6])) {
      BufferSourceContents label(isolate, info[6]);
      // Work hands the label's size to OpenSSL as an int, so a size of 2^31 or more has to be
      // turned away before it gets there.
      if (!CheckInputSize(isolate, label.size(), kLabelTooLarge)) return engine::Nothing<bool>();
      params->label = label.ToByteBlock();
    }
    return engine::Just(true);
  }

  static bool Work(Params* params, ByteBlock* result) {
    // record is declared before the lock, so at the end of the function the mutex is unlocked
    // first and the record that supplied it goes afterwards. The key is used only while the lock
    // is held.
    KeyRecord record = params->key->GetAsymmetricKey();
    KeyMutexLock lock(record.mutex());
    OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new(record.get(), nullptr));
    if (!context) return false;
    const int init = params->encrypt ? EVP_PKEY_encrypt_init(context.get())
                                     : EVP_PKEY_decrypt_init(context.get());
    // The padding is set before the digests, because OpenSSL requires OAEP padding to be chosen
    // before the OAEP digest. A key that is not RSA fails somewhere in this chain too.
    if (init <= 0 || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), params->digest) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), params->digest) <= 0) {
      return false;
    }
    if (!params->label.empty()) {
      // The set0 call takes ownership of the buffer it is given and frees it later, so it gets a
      // copy of its own instead of the block that params still owns. Only when the call fails is
      // the copy freed here.
      void* copy = OPENSSL_memdup(params->label.data(), params->label.size());
      CHECK_NOT_NULL(copy);
      if (EVP_PKEY_CTX_set0_rsa_oaep_label(context.get(), copy,
                                           static_cast<int>(params->label.size())) <= 0) {
        OPENSSL_free(copy);
        return false;
      }
    }
    // The two functions have the same signature, so one path serves both directions: a first call
    // with a null output asks for the largest size, and the second does the work.
    const auto run = params->encrypt ? EVP_PKEY_encrypt : EVP_PKEY_decrypt;
    const ByteBlock& input = params->input;
    size_t length = 0;
    if (run(context.get(), nullptr, &length, input.data(), input.size()) <= 0) return false;
    // OPENSSL_malloc(0) returns null, which the check below would take for a failed allocation;
    // asking for one byte avoids that.
    auto* bytes = static_cast<unsigned char*>(OPENSSL_malloc(length == 0 ? 1 : length));
    CHECK_NOT_NULL(bytes);
    ByteBlock output = ByteBlock::Allocated(bytes, length);
    // written goes in as the room available and comes out as the bytes produced. With a 2048-bit
    // key length is 256: encryption fills all 256 and the block is passed on as it is, while
    // decrypting to a 5-byte message gives written = 5 and takes the copying branch. For written =
    // 0 neither branch runs and result is left as it came.
    size_t written = length;
    if (run(context.get(), bytes, &written, input.data(), input.size()) <= 0) return false;
    CHECK_LE(written, length);
    if (written == length) {
      *result = std::move(output);
    } else if (written != 0) {
      // A decryption is shorter than the modulus: keep exactly its bytes
      // (the longer block is cleared as it goes).
      void* exact = OPENSSL_memdup(bytes, written);
      CHECK_NOT_NULL(exact);
      *result = ByteBlock::Allocated(exact, written);
    }
    return true;
  }
};

using RsaCipherJob = ResultJob<RsaCipher>;

// The job classes, by class name and constructor, and the variants.
const BindingMember kMembers[] = {
    CryptoJobMember(RsaKeyPair::kClassName, RsaKeyPairGenJob::New),
    CryptoJobMember(RsaKeyExport::kClassName, RsaKeyExportJob::New),
    CryptoJobMember(RsaCipher::kClassName, RsaCipherJob::New),
    BindingConstant("RSA_VARIANT_PLAIN", kVariantPlain),
    BindingConstant("RSA_VARIANT_PSS", kVariantPss),
    BindingConstant("RSA_VARIANT_OAEP", kVariantOaep),
};

}  // namespace

const BindingTable kRsaMembers = kMembers;

}  // namespace fesk
