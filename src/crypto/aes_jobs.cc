// AesJob: one buffer encrypted or decrypted with a secret AES key in
// counter mode, CBC, GCM or key wrap, synchronously or on the thread pool,
// and the twelve variant constants (mode by key size) the web crypto code
// passes.
//
// Easy to get wrong:
// - Counter mode counts only in the low `length` bits of the counter block
//   and wraps there, leaving the bits above alone; OpenSSL's counter mode
//   carries into the whole block. So the work is split in two passes where
//   the counter returns to 0, and data that needs more blocks than the
//   counter has values fails (a key stream must never repeat).
// - GCM tags are 4, 8 or 12 to 16 bytes; other lengths are refused when the
//   job is made, not left to fail in the work step. A GCM IV may have any
//   length from one byte, as createCipheriv takes.
// - The work step runs on a pool thread in asynchronous mode, over the
//   job's own copies of its inputs.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <cstring>
#include <memory>

#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "crypto/crypto_bindings.h"
#include "crypto/crypto_job.h"
#include "crypto/keys.h"
#include "crypto/openssl_ptr.h"
#include "crypto/update_input.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

namespace messages {
constexpr char kDataTooLarge[] = "The data to encipher must be shorter than 2^31 bytes";
constexpr char kIvTooLarge[] = "The IV must be shorter than 2^31 bytes";
constexpr char kInvalidCounter[] =
    "The counter block must be 16 bytes and its length between 1 and 128 bits";
constexpr char kTagLength[] = "The AES-GCM tag must be 4, 8, 12, 13, 14, 15 or 16 bytes long";
constexpr char kTagTooLarge[] = "The tag must be shorter than 2^31 bytes";
constexpr char kAdditionalDataTooLarge[] =
    "The additional data must be shorter than 2^31 bytes";
constexpr char kInvalidIv[] = "Invalid initialization vector";
}  // namespace messages

enum class AesMode { kCtr, kCbc, kGcm, kKw };

struct AesVariant {
  const char* constant;
  AesMode mode;
  int nid;
};

const AesVariant kVariants[] = {
    {"AES_CTR_128", AesMode::kCtr, NID_aes_128_ctr},
    {"AES_CTR_192", AesMode::kCtr, NID_aes_192_ctr},
    {"AES_CTR_256", AesMode::kCtr, NID_aes_256_ctr},
    {"AES_CBC_128", AesMode::kCbc, NID_aes_128_cbc},
    {"AES_CBC_192", AesMode::kCbc, NID_aes_192_cbc},
    {"AES_CBC_256", AesMode::kCbc, NID_aes_256_cbc},
    {"AES_GCM_128", AesMode::kGcm, NID_aes_128_gcm},
    {"AES_GCM_192", AesMode::kGcm, NID_aes_192_gcm},
    {"AES_GCM_256", AesMode::kGcm, NID_aes_256_gcm},
    {"AES_KW_128", AesMode::kKw, NID_id_aes128_wrap},
    {"AES_KW_192", AesMode::kKw, NID_id_aes192_wrap},
    {"AES_KW_256", AesMode::kKw, NID_id_aes256_wrap},
};

// RFC 3394's default initial value.
constexpr unsigned char kDefaultWrapIv[8] = {0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6};

bool IsValidGcmTagLength(uint64_t length) { return length <= 16 && ((1u << length) & 0x1F110u); }

engine::Maybe<bool> Fail(engine::Isolate* isolate, ErrorCode code, const char* message) {
  isolate->ThrowException(MakeCodedError(isolate, code, "%s", message));
  return engine::Nothing<bool>();
}

// The blocks a counter of `bits` bits can count from `block`'s low bits
// before it returns to 0; 0 stands for 2^128 (a full-width counter at 0).
unsigned __int128 BlocksBeforeWrap(const unsigned char* block, unsigned bits) {
  unsigned __int128 value = 0;
  for (int i = 0; i < 16; i++) value = (value << 8) | block[i];
  if (bits < 128) value &= (static_cast<unsigned __int128>(1) << bits) - 1;
  if (bits == 128) return -value;  // 2^128 - value, 0 for value 0
  return (static_cast<unsigned __int128>(1) << bits) - value;
}

struct AesTraits : DeliversArrayBuffer {
  struct Params final : HeapRetainer {
    JobMode mode = JobMode::kSync;
    const AesVariant* variant = nullptr;
    const EVP_CIPHER* cipher = nullptr;
    bool encrypt = true;
    uint64_t length = 0;  // CTR: counter bits; GCM encryption: tag bytes
    std::shared_ptr<KeyData> key;
    ByteBlock input;
    ByteBlock iv;
    ByteBlock additional_data;
    ByteBlock tag;

    void MemoryInfo(MemoryGraph* graph) const override {
      if (mode != JobMode::kAsync) return;
      if (!input.empty()) graph->AddVertex("input", input.size(), "input");
      if (!iv.empty() && variant->mode != AesMode::kKw) graph->AddVertex("iv", iv.size(), "iv");
      if (!additional_data.empty()) {
        graph->AddVertex("additionalData", additional_data.size(), "additionalData");
      }
      if (!tag.empty()) graph->AddVertex("tag", tag.size(), "tag");
    }
    const char* MemoryInfoName() const override { return "AesParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "AesJob";
  static constexpr AsyncProviderType kProvider = PROVIDER_CIPHERJOB;

  // (mode, direction, key handle, data, variant, ...per mode: CTR: counter
  // block, counter bits; CBC: IV; GCM: IV, tag length (encrypt) or tag
  // (decrypt), additional data or undefined; KW: nothing)
  static engine::Maybe<bool> Parse(Environment* env, JobMode mode, const Info& info,
                                   Params* params) {
    engine::Isolate* isolate = env->isolate();
    params->mode = mode;
    CHECK_ARG_IF(info, 1, info[1]->IsUint32() && info[1].As<engine::Uint32>()->Value() <= 1,
                 "0 or 1", engine::Nothing<bool>());
    params->encrypt = info[1].As<engine::Uint32>()->Value() == 0;
    KeyHandle* handle = KeyHandle::FromArgument(info, 2, KeyHandle::kSecretKey);
    if (handle == nullptr) return engine::Nothing<bool>();
    params->key = handle->Data();
    if (!ReadJobBytes(isolate, info[3], mode, messages::kDataTooLarge, &params->input)) {
      return engine::Nothing<bool>();
    }
    CHECK_ARG(info, 4, IsUint32, engine::Nothing<bool>());
    const uint32_t variant = info[4].As<engine::Uint32>()->Value();
    CHECK_LT(variant, sizeof(kVariants) / sizeof(kVariants[0]));
    params->variant = &kVariants[variant];

    const AesMode aes_mode = params->variant->mode;
    if (aes_mode == AesMode::kKw) {
      params->iv = ByteBlock::Foreign(kDefaultWrapIv, sizeof(kDefaultWrapIv));
    } else {
      if (!ReadJobBytes(isolate, info[5], mode, messages::kIvTooLarge, &params->iv)) {
        return engine::Nothing<bool>();
      }
    }
    if (aes_mode == AesMode::kCtr) {
      CHECK_ARG(info, 6, IsUint32, engine::Nothing<bool>());
      params->length = info[6].As<engine::Uint32>()->Value();
      if (params->iv.size() != 16 || params->length == 0 || params->length > 128) {
        return Fail(isolate, ErrorCode::kCryptoInvalidCounter, messages::kInvalidCounter);
      }
    }
    if (aes_mode == AesMode::kGcm) {
      if (params->encrypt) {
        if (!info[6]->IsUint32() || !IsValidGcmTagLength(info[6].As<engine::Uint32>()->Value())) {
          return Fail(isolate, ErrorCode::kCryptoInvalidTagLength, messages::kTagLength);
        }
        params->length = info[6].As<engine::Uint32>()->Value();
      } else {
        if (!BufferSourceContents::IsBufferSource(info[6])) {
          return Fail(isolate, ErrorCode::kCryptoInvalidTagLength, messages::kTagLength);
        }
        if (!ReadJobBytes(isolate, info[6], mode, messages::kTagTooLarge, &params->tag)) {
          return engine::Nothing<bool>();
        }
        if (!IsValidGcmTagLength(params->tag.size())) {
          return Fail(isolate, ErrorCode::kCryptoInvalidTagLength, messages::kTagLength);
        }
      }
      if (BufferSourceContents::IsBufferSource(info[7]) &&
          !ReadJobBytes(isolate, info[7], mode, messages::kAdditionalDataTooLarge,
                        &params->additional_data)) {
        return engine::Nothing<bool>();
      }
    }
    params->cipher = EVP_get_cipherbyname(OBJ_nid2sn(params->variant->nid));
    CHECK_NOT_NULL(params->cipher);
    // GCM takes an IV of any length from one byte (its length is set before
    // the key); the other modes read a whole block of it.
    const size_t least = aes_mode == AesMode::kGcm
                             ? 1
                             : static_cast<size_t>(EVP_CIPHER_get_iv_length(params->cipher));
    if (params->iv.size() < least) {
      return Fail(isolate, ErrorCode::kCryptoInvalidIv, messages::kInvalidIv);
    }
    return engine::Just(true);
  }

  static bool Work(Params* params, ByteBlock* result) {
    return params->variant->mode == AesMode::kCtr ? CtrCipher(params, result)
                                                  : BlockCipher(params, result);
  }

 private:
  using ContextPtr = OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

  // One run of OpenSSL's counter mode over [in, in + size) from `counter`.
  static bool CtrPass(const Params& params, const unsigned char* counter, const uint8_t* in,
                      size_t size, unsigned char* out) {
    ContextPtr context(EVP_CIPHER_CTX_new());
    const int encrypt = params.encrypt ? 1 : 0;
    if (!context ||
        !EVP_CipherInit_ex(context.get(), params.cipher, nullptr, nullptr, nullptr, encrypt) ||
        !EVP_CIPHER_CTX_set_key_length(context.get(),
                                       static_cast<int>(params.key->SymmetricKeySize())) ||
        !EVP_CipherInit_ex(context.get(), nullptr, nullptr, params.key->SymmetricKey(), counter,
                           encrypt)) {
      return false;
    }
    int written = 0;
    if (!EVP_CipherUpdate(context.get(), out, &written, in, static_cast<int>(size))) return false;
    int final_written = 0;
    if (!EVP_CipherFinal_ex(context.get(), out + written, &final_written)) return false;
    return static_cast<size_t>(written) + static_cast<size_t>(final_written) == size;
  }

  static bool CtrCipher(Params* params, ByteBlock* result) {
    const unsigned bits = static_cast<unsigned>(params->length);
    const size_t size = params->input.size();
    const uint64_t blocks = (size + 15) / 16;
    if (bits < 64 && blocks > (uint64_t{1} << bits)) return false;
    const unsigned __int128 remaining = BlocksBeforeWrap(params->iv.data(), bits);
    void* bytes = OPENSSL_malloc(size == 0 ? 1 : size);
    CHECK_NOT_NULL(bytes);
    ByteBlock output = ByteBlock::Allocated(bytes, size);
    unsigned char* out = static_cast<unsigned char*>(bytes);
    const uint8_t* in = params->input.data();
    bool ok;
    if (remaining == 0 || remaining >= blocks) {
      ok = CtrPass(*params, params->iv.data(), in, size, out);
    } else {
      const size_t first = static_cast<size_t>(remaining) * 16;
      unsigned char counter[16];
      memcpy(counter, params->iv.data(), 16);
      // Only the counter's own bits go back to 0.
      const unsigned whole = bits / 8;
      memset(counter + 16 - whole, 0, whole);
      if (bits % 8 != 0) counter[15 - whole] &= static_cast<unsigned char>(0xff << (bits % 8));
      ok = CtrPass(*params, params->iv.data(), in, first, out) &&
           CtrPass(*params, counter, in + first, size - first, out + first);
    }
    if (!ok) return false;
    if (size != 0) *result = std::move(output);
    return true;
  }

  static bool BlockCipher(Params* params, ByteBlock* result) {
    const bool gcm = params->variant->mode == AesMode::kGcm;
    const int encrypt = params->encrypt ? 1 : 0;
    ContextPtr context(EVP_CIPHER_CTX_new());
    if (!context) return false;
    if (EVP_CIPHER_get_mode(params->cipher) == EVP_CIPH_WRAP_MODE) {
      EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    }
    if (!EVP_CipherInit_ex(context.get(), params->cipher, nullptr, nullptr, nullptr, encrypt)) {
      return false;
    }
    if (gcm && !EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN,
                                    static_cast<int>(params->iv.size()), nullptr)) {
      return false;
    }
    if (!EVP_CIPHER_CTX_set_key_length(context.get(),
                                       static_cast<int>(params->key->SymmetricKeySize())) ||
        !EVP_CipherInit_ex(context.get(), nullptr, nullptr, params->key->SymmetricKey(),
                           params->iv.data(), encrypt)) {
      return false;
    }
    const size_t block = static_cast<size_t>(EVP_CIPHER_CTX_get_block_size(context.get()));
    size_t capacity = params->input.size() + block;
    if (gcm && !params->encrypt) {
      CHECK(!params->tag.empty());
      if (!EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG,
                               static_cast<int>(params->tag.size()),
                               const_cast<uint8_t*>(params->tag.data()))) {
        return false;
      }
    } else if (gcm) {
      capacity += params->length;
    }
    int count = 0;
    if (gcm && !params->additional_data.empty() &&
        !EVP_CipherUpdate(context.get(), nullptr, &count, params->additional_data.data(),
                          static_cast<int>(params->additional_data.size()))) {
      return false;
    }
    Scratch scratch(capacity);
    unsigned char* out = scratch.data;
    size_t total = 0;
    if (!params->input.empty()) {
      if (!EVP_CipherUpdate(context.get(), out, &count, params->input.data(),
                            static_cast<int>(params->input.size()))) {
        return false;
      }
      total = static_cast<size_t>(count);
      CHECK_LE(total, capacity);
    }
    if (!EVP_CipherFinal_ex(context.get(), out + total, &count)) return false;
    total += static_cast<size_t>(count);
    if (gcm && params->encrypt) {
      if (!EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG,
                               static_cast<int>(params->length), out + total)) {
        return false;
      }
      total += params->length;
    }
    CHECK_LE(total, capacity);
    if (total != 0) *result = scratch.TakeShrunk(total);
    return true;
  }

  // Output memory of the largest size a call can write, cleared when freed
  // unused; TakeShrunk hands over exactly the bytes written.
  struct Scratch {
    explicit Scratch(size_t size)
        : data(static_cast<unsigned char*>(OPENSSL_malloc(size))), capacity(size) {
      CHECK_NOT_NULL(data);
    }
    ~Scratch() {
      if (data != nullptr) OPENSSL_clear_free(data, capacity);
    }
    ByteBlock TakeShrunk(size_t size) {
      OPENSSL_cleanse(data + size, capacity - size);
      void* shrunk = OPENSSL_realloc(data, size);
      CHECK_NOT_NULL(shrunk);
      data = nullptr;
      return ByteBlock::Allocated(shrunk, size);
    }
    unsigned char* data;
    size_t capacity;
  };
};

using AesJob = ResultJob<AesTraits>;

// The variants' constants: each is its index in kVariants.
void DefineVariants(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  for (size_t i = 0; i < std::size(kVariants); i++) {
    DefineReadOnlyProperty(env->context(), target, kVariants[i].constant,
                           engine::Integer::NewFromUnsigned(isolate, static_cast<uint32_t>(i)));
  }
}

const BindingMember kMembers[] = {
    CryptoJobMember("AesJob", AesJob::New),
    BindingInstall(DefineVariants),
};

}  // namespace

const BindingTable kAesJobMembers = kMembers;

}  // namespace fesk
