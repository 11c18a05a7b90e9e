// Keyed message authentication for the crypto binding: the incremental Hmac
// class (init with a digest name and a key, fed any number of times,
// finished once).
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
#include "crypto/crypto_bindings.h"
#include "crypto/keys.h"
#include "crypto/update_input.h"
#include "encoding/byte_encoding.h"
#include "startup/encoding_names.h"
#include "startup/external_refs.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

const unsigned char kEmptyKey[] = "";

class Hmac final : public BindingObject {
 public:
  Hmac(Environment* env, engine::Local<engine::Object> object) : BindingObject(env, object) {
    MakeWeak();
  }
  ~Hmac() override { HMAC_CTX_free(context_); }

  static void New(const Info& info) {
    CHECK(info.IsConstructCall());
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
      KeyHandle* handle = KeyHandle::FromValue(self->env(), info[1]);
      CHECK_NOT_NULL(handle);
      CHECK(handle->Data()->type() == KeyType::kSecret);
      key = ByteBlock::Foreign(handle->Data()->SymmetricKey(), handle->Data()->SymmetricKeySize());
    }
    if (!CheckInputSize(isolate, key.size(), digest_messages::kKeyTooLarge)) return;
    const EVP_MD* md = EVP_get_digestbyname(name.out());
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

}  // namespace

void InitializeHmac(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::FunctionTemplate> hmac =
      NewClassTemplate(env, "Hmac", BindingObject::ClassTemplate(env));
  hmac->SetCallHandler(Hmac::New);
  hmac->InstanceTemplate()->SetInternalFieldCount(1);
  SetPrototypeMethod(env, hmac, "init", Hmac::Init);
  SetPrototypeMethod(env, hmac, "update", Hmac::Update);
  SetPrototypeMethod(env, hmac, "digest", Hmac::Digest);
  CHECK(target
            ->Set(context,
                  engine::String::NewFromUtf8(isolate, "Hmac", engine::NewStringType::kInternalized)
                      .ToLocalChecked(),
                  hmac->GetFunction(context).ToLocalChecked())
            .FromMaybe(false));
}

void RegisterHmacExternals(ExternalRefRegistry* registry) {
  registry->Push(Hmac::New);
  registry->Push(Hmac::Init);
  registry->Push(Hmac::Update);
  registry->Push(Hmac::Digest);
}

}  // namespace fesk
