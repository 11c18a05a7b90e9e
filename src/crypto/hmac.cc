// Keyed message authentication for the crypto binding: the incremental Hmac
// class (init with a digest name and a key, fed any number of times,
// finished once) and the one-shot HmacJob, which makes the MAC of one
// buffer with a secret key handle or checks a given MAC.
//
// Easy to get wrong: digest() releases the context, so a second digest()
// gives an empty result and update() afterwards answers false; init() may
// restart the object at any time. An empty key is a key like any other and
// is passed to OpenSSL as a pointer to an empty text, never as null (which
// would mean "keep the previous key").
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "crypto/crypto_bindings.h"
#include "crypto/crypto_job.h"
#include "crypto/fips.h"
#include "crypto/keys.h"
#include "crypto/update_input.h"
#include "encoding/byte_encoding.h"
#include "encoding/encoding_names.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

const unsigned char kEmptyKey[] = "";

// The job's sub-modes, shared with the signature job.
constexpr uint32_t kSignModeSign = 0;
constexpr uint32_t kSignModeVerify = 1;

class Hmac final : public BindingObject {
 public:
  Hmac(Environment* env, engine::Local<engine::Object> object) : BindingObject(env, object) {
    // The context: three digest states and the provider's behind them.
    AddNativeMemory(1024);
    MakeWeak();
  }
  ~Hmac() override { HMAC_CTX_free(context_); }

  static void New(const Info& info) {
    new Hmac(GetCallerEnvironment(info), info.This());
  }

  // (digest name, key: a buffer source, a string taken as UTF-8, or a
// secret key's handle)
  static void Init(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    Hmac* self = Unwrap<Hmac>(info.Holder());
    if (self == nullptr) return;
    Utf8Text name(isolate, info[0]);
    ByteBlock key;
    if (info[1]->IsString() || BufferSourceContents::IsBufferSource(info[1])) {
      key = ByteBlock::FromStringOrBuffer(isolate, info[1]);
    } else {
      // A secret key's handle: its bytes, borrowed from the shared key data
      // that the handle keeps alive for this call.
      KeyHandle* handle = KeyHandle::FromArgument(info, 1, KeyHandle::kSecretKey);
      if (handle == nullptr) return;
      key = ByteBlock::Foreign(handle->Data()->SymmetricKey(), handle->Data()->SymmetricKeySize());
    }
    if (!CheckInputSize(isolate, key.size(), digest_messages::kKeyTooLarge)) return;
    const EVP_MD* md = FetchedDigest(name.out());
    if (md == nullptr) {
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoInvalidDigest,
                                             digest_messages::kInvalidDigest, name.out()));
      return;
    }
    HMAC_CTX_free(self->context_);
    self->context_ = HMAC_CTX_new();
    const unsigned char* key_data = key.empty() ? kEmptyKey : key.data();
    if (self->context_ == nullptr ||
        HMAC_Init_ex(self->context_, key_data, static_cast<int>(key.size()), md, nullptr) == 0) {
      HMAC_CTX_free(self->context_);
      self->context_ = nullptr;
      ThrowCryptoError(isolate, ERR_get_error());
    }
  }

  static void Update(const Info& info) { DecodeUpdateInput<Hmac>(info, UpdateBytes); }

  static void UpdateBytes(Hmac* self, const Info& info, const char* data, size_t size) {
    if (!CheckInputSize(info.GetIsolate(), size, digest_messages::kUpdateTooLarge)) return;
    const bool ok =
        self->context_ != nullptr &&
        HMAC_Update(self->context_, reinterpret_cast<const unsigned char*>(data), size) == 1;
    info.GetReturnValue().Set(ok);
  }

  static void Digest(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    Hmac* self = Unwrap<Hmac>(info.Holder());
    if (self == nullptr) return;
    const ByteEncoding encoding = ParseEncodingArg(isolate, info[0], kBuffer);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (self->context_ != nullptr) {
      const int ok = HMAC_Final(self->context_, mac, &length);
      HMAC_CTX_free(self->context_);
      self->context_ = nullptr;
      if (ok == 0) {
        OPENSSL_cleanse(mac, sizeof(mac));
        ThrowCryptoError(isolate, ERR_get_error(), digest_messages::kMacFinalFailed);
        return;
      }
    }
    engine::Local<engine::Value> error;
    engine::Local<engine::Value> value;
    const bool made = EncodeBytes(isolate, reinterpret_cast<const char*>(mac), length, encoding,
                                  &error)
                          .ToLocal(&value);
    OPENSSL_cleanse(mac, sizeof(mac));
    if (made) {
      info.GetReturnValue().Set(value);
      return;
    }
    CHECK(!error.IsEmpty());
    isolate->ThrowException(error);
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    if (context_ != nullptr) graph->AddVertex("context", 32, "context");
  }
  const char* MemoryInfoName() const override { return "Hmac"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  HMAC_CTX* context_ = nullptr;
};

// The one-shot MAC of one buffer with a secret key handle, or the check of
// a given MAC against it. The check compares in constant time.
struct HmacJobTraits {
  struct Params final : HeapRetainer {
    JobMode mode = JobMode::kSync;
    uint32_t sub_mode = 0;
    std::shared_ptr<KeyData> key;
    ByteBlock data;
    ByteBlock signature;
    bool has_signature = false;
    const EVP_MD* md = nullptr;

    void MemoryInfo(MemoryGraph* graph) const override {
      if (key) graph->TrackField("key", key.get());
      if (mode == JobMode::kAsync && !data.empty()) graph->AddVertex("data", data.size(), "data");
      if (mode == JobMode::kAsync && !signature.empty()) {
        graph->AddVertex("signature", signature.size(), "signature");
      }
    }
    const char* MemoryInfoName() const override { return "HmacJobParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "HmacJob";
  static constexpr AsyncProviderType kProvider = PROVIDER_SIGNJOB;

  // (sub-mode, digest name, key handle, data, MAC to check or undefined)
  static engine::Maybe<bool> Parse(Environment* env, JobMode mode, const Info& info,
                                   Params* params) {
    engine::Isolate* isolate = env->isolate();
    params->mode = mode;
    CHECK_ARG(info, 1, IsUint32, engine::Nothing<bool>());
    params->sub_mode = info[1].As<engine::Uint32>()->Value();
    CHECK_ARG(info, 3, IsObject, engine::Nothing<bool>());
    params->md = ReadDigest(isolate, info[2]);
    if (params->md == nullptr) return engine::Nothing<bool>();
    KeyHandle* handle = KeyHandle::FromArgument(info, 3, KeyHandle::kSecretKey);
    if (handle == nullptr) return engine::Nothing<bool>();
    params->key = handle->Data();
    if (!ReadJobBytes(isolate, info[4], mode, digest_messages::kDataTooLarge, &params->data)) {
      return engine::Nothing<bool>();
    }
    if (info[5]->IsUndefined()) return engine::Just(true);
    params->has_signature = true;
    if (!ReadJobBytes(isolate, info[5], mode, digest_messages::kSignatureTooLarge,
                      &params->signature)) {
      return engine::Nothing<bool>();
    }
    return engine::Just(true);
  }

  static bool Work(Params* params, ByteBlock* result) {
    HMAC_CTX* context = HMAC_CTX_new();
    const uint8_t* key = params->key->SymmetricKey();
    const size_t key_size = params->key->SymmetricKeySize();
    bool ok = context != nullptr && key_size <= kMaxCryptoInput &&
              HMAC_Init_ex(context, key, static_cast<int>(key_size), params->md, nullptr) == 1 &&
              HMAC_Update(context, params->data.data(), params->data.size()) == 1;
    if (ok) {
      void* mac = OPENSSL_malloc(EVP_MAX_MD_SIZE);
      CHECK_NOT_NULL(mac);
      unsigned int length = 0;
      ok = HMAC_Final(context, static_cast<unsigned char*>(mac), &length) == 1;
      if (ok && length > 0) {
        CHECK_LE(length, static_cast<unsigned int>(EVP_MAX_MD_SIZE));
        *result = ByteBlock::Allocated(mac, length);
      } else {
        OPENSSL_clear_free(mac, EVP_MAX_MD_SIZE);
      }
    }
    HMAC_CTX_free(context);
    return ok;
  }

  static engine::Maybe<bool> Finish(CryptoJob* job, Params* params, ByteBlock* result,
                                    engine::Local<engine::Value>*,
                                    engine::Local<engine::Value>* value) {
    engine::Isolate* isolate = job->env()->isolate();
    if (params->sub_mode == kSignModeSign) {
      engine::Local<engine::ArrayBuffer> buffer;
      if (!result->ToArrayBuffer(isolate).ToLocal(&buffer)) return engine::Nothing<bool>();
      *value = buffer;
      return engine::Just(true);
    }
    CHECK_EQ(params->sub_mode, kSignModeVerify);
    // Equal lengths are compared in constant time, so that the time taken
    // tells nothing of how much of a forged MAC was right.
    const bool match = params->has_signature && !result->empty() &&
                       result->size() == params->signature.size() &&
                       CRYPTO_memcmp(result->data(), params->signature.data(), result->size()) == 0;
    *value = engine::Boolean::New(isolate, match);
    return engine::Just(true);
  }
};

using HmacJob = ResultJob<HmacJobTraits>;

const BindingMethod kHmacMethods[] = {
    {"init", Hmac::Init},
    {"update", Hmac::Update},
    {"digest", Hmac::Digest},
};

const BindingClass kHmacClass = {"Hmac", BindingObject::ClassTemplate, Hmac::New, kHmacMethods};

const BindingMember kMembers[] = {
    BindingClassMember(kHmacClass),
    CryptoJobMember("HmacJob", HmacJob::New),
    BindingConstant("SIGN_MODE_SIGN", kSignModeSign),
    BindingConstant("SIGN_MODE_VERIFY", kSignModeVerify),
};

}  // namespace

const BindingTable kHmacMembers = kMembers;

}  // namespace fesk
