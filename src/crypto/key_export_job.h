// KeyExportJob: the shape of every key-export job. The job holds a share
// of a key's KeyData and, in its work step, writes it in one WebKeyFormat:
// PKCS#8 for private keys and SubjectPublicKeyInfo for public keys are the
// same for every algorithm; raw (and any other form) is the algorithm's,
// given by Traits:
//   struct Params : HeapRetainer { ... };
//   static constexpr const char* kClassName;
//   static engine::Maybe<bool> Parse(Environment*, const Info&, int offset, Params*);
//   static KeyExportStatus ExportOther(const Params&, const KeyData&, WebKeyFormat,
//                                      ByteBlock* out);      (any thread)
//
// Easy to get wrong: the work step may run on a pool thread while the loop
// thread uses the same key; the export steps hold the key's mutex for that.
// A key of the wrong type is an error with the invalid-key-type text, never
// an empty success.
#ifndef FESK_CRYPTO_KEY_EXPORT_JOB_H_
#define FESK_CRYPTO_KEY_EXPORT_JOB_H_

#include <memory>
#include <utility>

#include "crypto/crypto_job.h"
#include "crypto/key_io.h"
#include "crypto/keys.h"

namespace fesk {

template <typename Traits>
class KeyExportJob final : public CryptoJob {
 public:
  using Params = typename Traits::Params;

  // (mode, format, key handle, ...algorithm slots)
  static void New(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    JobMode mode;
    if (!GetJobMode(info, &mode)) return;
    CHECK_ARG(info, 1, IsUint32);
    const auto format = static_cast<WebKeyFormat>(info[1].As<engine::Uint32>()->Value());
    KeyHandle* handle = KeyHandle::FromArgument(info, 2, KeyHandle::kAsymmetricKey);
    if (handle == nullptr) return;
    Params params;
    if (Traits::Parse(env, info, 3, &params).IsNothing()) return;
    new KeyExportJob(env, info.This(), mode, format, handle->Data(), std::move(params));
  }

  void DoWork() override {
    KeyExportStatus status;
    switch (format_) {
      case WebKeyFormat::kPkcs8:
        status = key_->type() == KeyType::kPrivate ? ExportPrivateKeyPkcs8(*key_, &output_)
                                                   : KeyExportStatus::kInvalidKeyType;
        break;
      case WebKeyFormat::kSpki:
        status = key_->type() == KeyType::kPublic ? ExportPublicKeySpki(*key_, &output_)
                                                  : KeyExportStatus::kInvalidKeyType;
        break;
      default:
        status = Traits::ExportOther(params_, *key_, format_, &output_);
    }
    if (status == KeyExportStatus::kOk) return;
    output_ = ByteBlock();
    errors()->Capture();
    if (errors()->empty()) {
      errors()->Append(status == KeyExportStatus::kInvalidKeyType ? key_messages::kInvalidKeyType
                                                                   : crypto_messages::kJobFailed);
    }
  }

  engine::Maybe<bool> ToResult(engine::Local<engine::Value>* error,
                               engine::Local<engine::Value>* result) override {
    engine::Isolate* isolate = env()->isolate();
    *error = engine::Undefined(isolate);
    *result = engine::Undefined(isolate);
    if (errors()->empty()) {
      engine::Local<engine::ArrayBuffer> buffer;
      if (!output_.ToArrayBuffer(isolate).ToLocal(&buffer)) return engine::Nothing<bool>();
      *result = buffer;
      return engine::Just(true);
    }
    if (!errors()->ToException(isolate).ToLocal(error)) return engine::Nothing<bool>();
    return engine::Just(true);
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    graph->TrackField("key", key_.get());
    if (!output_.empty()) graph->AddVertex("output", output_.size(), "output");
    graph->TrackField("params", &params_);
    graph->TrackField("errors", &errors());
  }
  const char* MemoryInfoName() const override { return Traits::kClassName; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  KeyExportJob(Environment* env, engine::Local<engine::Object> object, JobMode mode,
               WebKeyFormat format, std::shared_ptr<KeyData> key, Params params)
      : CryptoJob(env, object, PROVIDER_KEYEXPORTJOB, mode),
        params_(std::move(params)),
        key_(std::move(key)),
        format_(format) {}

  Params params_;
  std::shared_ptr<KeyData> key_;
  const WebKeyFormat format_;
  ByteBlock output_;
};

}  // namespace fesk

#endif  // FESK_CRYPTO_KEY_EXPORT_JOB_H_
