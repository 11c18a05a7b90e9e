// Keys as the crypto code holds them: KeyRecord (one EVP_PKEY reference and
// the mutex that serialises its use across threads), KeyData (the
// immutable, shared contents of one key: secret bytes or a public or
// private record), KeyHandle (the binding object that holds one KeyData
// for the built-in scripts) and NativeKey (the base of the script key
// classes, the form in which keys are cloned into messages).
//
// Easy to get wrong: a KeyData never changes once made; giving a handle a
// key replaces its share, and jobs holding the old share go on using it.
// A secret KeyData is never empty: every path that could make one from
// zero bytes refuses first with a coded RangeError. Copying a record takes
// the source's mutex while the key reference and the mutex share are
// taken.
#ifndef FESK_CRYPTO_KEYS_H_
#define FESK_CRYPTO_KEYS_H_

#include <openssl/evp.h>
#include <uv.h>

#include <cstdint>
#include <memory>

#include "core/binding_object.h"
#include "crypto/byte_block.h"
#include "engine/engine.h"

namespace fesk {

enum class KeyType : int32_t { kSecret = 0, kPublic = 1, kPrivate = 2 };

// The mutex shared by a record and all its copies.
struct KeyMutex {
  KeyMutex();
  ~KeyMutex();
  KeyMutex(const KeyMutex&) = delete;
  KeyMutex& operator=(const KeyMutex&) = delete;
  uv_mutex_t mutex;
};

class KeyMutexLock {
 public:
  explicit KeyMutexLock(const std::shared_ptr<KeyMutex>& mutex) : mutex_(mutex) {
    uv_mutex_lock(&mutex_->mutex);
  }
  ~KeyMutexLock() { uv_mutex_unlock(&mutex_->mutex); }
  KeyMutexLock(const KeyMutexLock&) = delete;
  KeyMutexLock& operator=(const KeyMutexLock&) = delete;

 private:
  std::shared_ptr<KeyMutex> mutex_;
};

class KeyRecord final : public HeapRetainer {
 public:
  // An empty record with a mutex of its own.
  KeyRecord();
  // Adopts `key` (no extra reference) with a new mutex.
  explicit KeyRecord(EVP_PKEY* key);
  KeyRecord(const KeyRecord& other);
  KeyRecord& operator=(const KeyRecord& other);
  ~KeyRecord() override;

  bool HasKey() const { return key_ != nullptr; }
  EVP_PKEY* get() const { return key_; }
  const std::shared_ptr<KeyMutex>& mutex() const { return mutex_; }

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "KeyRecord"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  EVP_PKEY* key_ = nullptr;
  std::shared_ptr<KeyMutex> mutex_;
};

class KeyData final : public HeapRetainer {
 public:
  // `secret` must hold at least one byte.
  static std::shared_ptr<KeyData> CreateSecret(ByteBlock secret);
  // `record` must hold a key; `type` is public or private.
  static std::shared_ptr<KeyData> CreateAsymmetric(KeyType type, const KeyRecord& record);

  KeyType type() const { return type_; }
  // A copy taken under the record's mutex (asymmetric keys only).
  KeyRecord GetAsymmetricKey() const;
  // Secret keys only.
  const uint8_t* SymmetricKey() const;
  size_t SymmetricKeySize() const;

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "KeyData"; }
  size_t SelfSize() const override { return sizeof(*this); }

  KeyData(KeyType type, ByteBlock secret, const KeyRecord& record);

 private:
  const KeyType type_;
  ByteBlock secret_;
  const size_t secret_length_;
  KeyRecord record_;
};

class KeyHandle final : public BindingObject {
 public:
  using Info = engine::FunctionCallbackInfo<engine::Value>;

  KeyHandle(Environment* env, engine::Local<engine::Object> object);

  // The environment's KeyHandle constructor (made on first use).
  static engine::Local<engine::Function> GetConstructor(Environment* env);
  // A new handle holding `data`; empty with an exception pending on failure.
  static engine::MaybeLocal<engine::Object> Create(Environment* env,
                                                   std::shared_ptr<KeyData> data);
  // The native handle of a script value, or null.
  static KeyHandle* FromValue(engine::Local<engine::Value> value) {
    return BindingObject::Unwrap<KeyHandle>(value);
  }
  // Which kinds of key an argument may hold: bits of 1 << KeyType.
  static constexpr unsigned kSecretKey = 1u << static_cast<int>(KeyType::kSecret);
  static constexpr unsigned kPublicKey = 1u << static_cast<int>(KeyType::kPublic);
  static constexpr unsigned kPrivateKey = 1u << static_cast<int>(KeyType::kPrivate);
  static constexpr unsigned kAsymmetricKey = kPublicKey | kPrivateKey;
  static constexpr unsigned kAnyKey = kSecretKey | kAsymmetricKey;
  // The handle in argument `index` when it holds a key of a kind in
  // `kinds`; otherwise throws ERR_INVALID_ARG_TYPE and gives null.
  static KeyHandle* FromArgument(const Info& info, int index, unsigned kinds = kAnyKey);

  const std::shared_ptr<KeyData>& Data() const { return data_; }
  void set_data(std::shared_ptr<KeyData> data) { data_ = std::move(data); }

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "KeyHandle"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  std::shared_ptr<KeyData> data_;
};

class NativeKey final : public BindingObject {
 public:
  NativeKey(Environment* env, engine::Local<engine::Object> object, std::shared_ptr<KeyData> data);

  const std::shared_ptr<KeyData>& Data() const { return data_; }

  TransferMode GetTransferMode() const override { return TransferMode::kCloneable; }
  std::unique_ptr<TransferData> CloneForMessage() const override;

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "NativeKey"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  std::shared_ptr<KeyData> data_;
};

// What a message carries for a key object: a share of the same KeyData.
class KeyTransferData final : public TransferData {
 public:
  explicit KeyTransferData(std::shared_ptr<KeyData> data) : data_(std::move(data)) {}
  // A key object of the right class in `env`, pinned by the result; none,
  // with an exception pending, on failure (a context other than the
  // environment's own among them).
  StrongRef Deserialize(Environment* env, engine::Local<engine::Context> context) override;

 private:
  std::shared_ptr<KeyData> data_;
};

// The id of the built-in script that defines the key classes.
inline constexpr char kKeyClassesModule[] = "internal/crypto/keys";

}  // namespace fesk

#endif  // FESK_CRYPTO_KEYS_H_
