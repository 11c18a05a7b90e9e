// Symmetric ciphers for the crypto binding: the streaming SymmetricCipher
// class over one EVP_CIPHER_CTX (set up once from a key and IV or from a
// password, fed any number of chunks, finished once; tags and additional
// data for GCM, CCM, OCB and ChaCha20-Poly1305; key wrap), the four
// one-shot public-key cipher functions, the cipher lists and the cipher
// description.
//
// Easy to get wrong:
// - The decrypting side gets its expected tag from setTag before OpenSSL
//   has a context that wants it; the tag is handed over later (first
//   update, CCM's additional data, or final), exactly once.
// - CCM is one-shot: OpenSSL computes and checks the tag in the update
//   step and its final checks nothing. A failed update is remembered and
//   reported by final; a message that never reached the update step (no
//   data) gets an empty one in final, so that a wrong tag can never pass
//   unchecked and an empty message still gets its tag.
// - The password set-up (EVP_BytesToKey: MD5, one round, no salt) is kept
//   because programs rely on its output, but it derives one IV per
//   password: the counter modes repeat their key stream with it, so
//   encrypting in them warns.
// - Outputs are allocated at their largest size with malloc, shrunk with
//   realloc to what OpenSSL wrote, and handed to the engine once.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/value_bytes.h"
#include "crypto/crypto_bindings.h"
#include "crypto/crypto_errors.h"
#include "crypto/key_io.h"
#include "crypto/keys.h"
#include "crypto/openssl_ptr.h"
#include "crypto/update_input.h"
#include "encoding/buffer_helpers.h"
#include "process/warnings.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

namespace messages {
// Texts with a placeholder, such as this one, are themselves the format string given to
// ThrowCoded; texts without one are passed as the argument of a plain "%s". A placeholder added to
// or removed from a text therefore needs the matching change at each call that uses it.
constexpr char kUnknownCipher[] = "Unknown cipher: %s";
constexpr char kInvalidIv[] = "Invalid initialization vector";
constexpr char kInvalidKeyLength[] = "Invalid key length";
constexpr char kInvalidTagLength[] = "Invalid authentication tag length: %u";
constexpr char kTagLengthRequired[] = "The authentication tag length is required for %s";
constexpr char kMessageTooLong[] = "The message is too long for this CCM nonce length";
constexpr char kPasswordInFips[] = "A cipher cannot be set up from a password in FIPS mode";
constexpr char kCcmDecryptInFips[] = "CCM decryption is not available in FIPS mode";
constexpr char kInitFailed[] = "The cipher could not be initialised";
constexpr char kWrongState[] = "The cipher is in the wrong state for this data";
constexpr char kUnsupportedState[] = "Unsupported state";
constexpr char kAuthFailed[] = "Unsupported state or unable to authenticate data";
constexpr char kNotSetUp[] = "The cipher has been finished or was never set up";
constexpr char kPlaintextLength[] = "The plaintext length is required for CCM";
constexpr char kPasswordTooLarge[] = "The password must be shorter than 2^31 bytes";
constexpr char kKeyTooLarge[] = "The key must be shorter than 2^31 bytes";
constexpr char kIvTooLarge[] = "The IV must be shorter than 2^31 bytes";
constexpr char kTagTooLarge[] = "The tag must be shorter than 2^31 bytes";
constexpr char kDataTooLarge[] = "The additional data must be shorter than 2^31 bytes";
constexpr char kUpdateTooLarge[] = "The data of one update must be shorter than 2^31 bytes";
constexpr char kInputTooLarge[] = "The input must be shorter than 2^31 bytes";
constexpr char kLabelTooLarge[] = "The OAEP label must be shorter than 2^31 bytes";
constexpr char kUnknownOaepDigest[] = "Unknown OAEP digest: %s";
constexpr char kTlsContext[] = "A TLS context could not be made";
constexpr char kTlsConnection[] = "A TLS connection could not be made";
// Holds one placeholder, the cipher name, and is expanded with FormatString in DeriveAndInit,
// since this text goes to a process warning and not to an exception.
constexpr char kPasswordWarning[] =
    "%s set up from a password uses one fixed IV per password, so every message "
    "under that password repeats the key stream. Use a random IV with a key instead.";
}  // namespace messages

// ChaCha20-Poly1305 reports the plain stream mode, so the mode alone cannot tell it from an
// unauthenticated stream cipher. The places that must know it compare this NID instead.
constexpr int kChaCha20Poly1305 = NID_chacha20_poly1305;
// Stands for "no tag length was given". Script passes -1 for it and ReadTagLength does the
// translation; tag_length_ keeps this value until a length has been accepted.
constexpr uint32_t kNoTagLength = 0xffffffffu;
// The size of the tag_ array in bytes. A length above it must be refused before anything is copied
// into that array.
constexpr size_t kMaxTagLength = 16;

// 4, 8 and 12 to 16 bytes.
bool IsValidGcmTagLength(uint32_t length) { return length <= 16 && ((1u << length) & 0x1F110u); }

// Decides whether the tag and additional-data paths apply to a cipher. A mode added here also has
// to be handled in InitAuthenticated, SetTag and RunFinal, which treat GCM as the one mode that
// may go without a tag length and CCM as the one that needs the message length.
bool IsSupportedAuthenticatedMode(const EVP_CIPHER* cipher) {
  switch (EVP_CIPHER_get_mode(cipher)) {
    case EVP_CIPH_GCM_MODE:
    case EVP_CIPH_CCM_MODE:
    case EVP_CIPH_OCB_MODE:
      return true;
    case EVP_CIPH_STREAM_CIPHER:
      // Other stream ciphers end here with false: they have no tag, and their IV must match the
      // expected length exactly.
      return EVP_CIPHER_get_nid(cipher) == kChaCha20Poly1305;
    default:
      return false;
  }
}

bool IsSupportedAuthenticatedMode(const EVP_CIPHER_CTX* context) {
  return IsSupportedAuthenticatedMode(EVP_CIPHER_CTX_get0_cipher(context));
}

// An error mark popped on leaving scope.
class ErrorMark {
 public:
  // The mark leaves errors queued earlier in place and lets the destructor drop those added since.
  // An error that is to be reported from inside the scope has to be taken with ERR_get_error
  // before the scope ends.
  ErrorMark() { ERR_set_mark(); }
  ~ErrorMark() { ERR_pop_to_mark(); }
  ErrorMark(const ErrorMark&) = delete;
  ErrorMark& operator=(const ErrorMark&) = delete;
};

// Leaves the exception pending and returns normally, so the caller must stop its own work right
// after the call.
template <typename... Args>
void ThrowCoded(engine::Isolate* isolate, ErrorCode code, const char* format,
                const Args&... args) {
  isolate->ThrowException(MakeCodedError(isolate, code, format, args...));
}

// Output memory sized for the most a call can write; Finish shrinks it to
// what was written and hands it to script as a Buffer.
class OutputBytes {
 public:
  // A capacity of 0 still allocates one byte, because malloc(0) may return null and the check
  // below would take that for an exhausted heap.
  explicit OutputBytes(size_t capacity)
      : capacity_(capacity), data_(static_cast<unsigned char*>(malloc(capacity ? capacity : 1))) {
    CHECK_NOT_NULL(data_);
  }
  ~OutputBytes() { free(data_); }
  OutputBytes(const OutputBytes&) = delete;
  OutputBytes& operator=(const OutputBytes&) = delete;

  unsigned char* data() { return data_; }
  size_t capacity() const { return capacity_; }

  // Ends this object's ownership: data_ is null afterwards, so the destructor frees nothing and
  // the memory cannot be released twice. It may be called once. For a capacity of 36 with 16 bytes
  // written, the block is shrunk to 16 before it is adopted; when nothing was written, the block
  // is freed and a null pointer with length 0 is handed over.
  engine::MaybeLocal<engine::Uint8Array> Finish(Environment* env, size_t written) {
    // A larger count would mean that OpenSSL has already written past the allocation, so the
    // process stops here rather than carry on with a damaged heap.
    CHECK_LE(written, capacity_);
    char* bytes = nullptr;
    if (written == 0) {
      free(data_);
    } else if (written == capacity_) {
      bytes = reinterpret_cast<char*>(data_);
    } else {
      bytes = static_cast<char*>(realloc(data_, written));
      if (bytes == nullptr) bytes = reinterpret_cast<char*>(data_);  // a shrink kept in place
    }
    data_ = nullptr;
    return BufferAdoptMemory(env, bytes, written);
  }

 private:
  size_t capacity_;
  unsigned char* data_;
};

// The numbers match the two direction constants at the end of the binding table. New takes a
// boolean instead, so the values themselves are never read from script.
enum class CipherKind : int32_t { kEncrypt = 0, kDecrypt = 1 };
// Moves one way only, from kUnknown to kKnown in SetTag and on to kPassed in PassAuthTagToOpenSsl.
// SetTag refuses every state but kUnknown, so a tag cannot be replaced once it has been accepted.
enum class AuthTagState { kUnknown = 0, kKnown = 1, kPassed = 2 };
// kMessageLength means that an exception is already pending, so UpdateBytes throws nothing more
// for it. kState means that nothing has been thrown yet.
enum class UpdateResult { kOk = 0, kMessageLength = 1, kState = 2 };
// kFailed leaves it to Final to throw; kThrown means that the cipher finished but making the
// result buffer left an exception pending.
enum class FinalResult { kOk, kFailed, kThrown };

class SymmetricCipher final : public BindingObject {
 public:
  SymmetricCipher(Environment* env, engine::Local<engine::Object> object, CipherKind kind)
      : BindingObject(env, object), kind_(kind) {
    // The cipher context with its key schedule and mode state.
    AddNativeMemory(1024);
    MakeWeak();
  }
  ~SymmetricCipher() override { FreeContext(); }

  static void New(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    // Only the boolean true selects encryption. Any other value, truthy ones such as 1 included,
    // gives a decrypting object.
    const bool encrypt = info[0]->IsTrue();
    new SymmetricCipher(env, info.This(), encrypt ? CipherKind::kEncrypt : CipherKind::kDecrypt);
  }

  // (cipher name, password, tag length or -1)
  static void InitWithPassword(const Info& info) {
    SymmetricCipher* self = Unwrap<SymmetricCipher>(info.Holder());
    if (self == nullptr) return;
    engine::Isolate* isolate = info.GetIsolate();
    CHECK_ARG_COUNT(info, 3);
    Utf8Text name(isolate, info[0]);
    CHECK_ARG_IF(info, 1, BufferSourceContents::IsBufferSource(info[1]),
                 "BufferSource");
    BufferSourceContents password(isolate, info[1]);
    // The length is later cast to the int that EVP_BytesToKey takes, so it has to be bounded
    // before that cast. The other size checks in this class guard the same kind of cast.
    if (!CheckInputSize(isolate, password.size(), messages::kPasswordTooLarge)) return;
    uint32_t tag_length;
    if (!ReadTagLength(info[2], &tag_length)) return;
    self->DeriveAndInit(name.out(), password.data(), password.size(), tag_length);
  }

  // (cipher name, key, IV or null, tag length or -1)
  static void InitWithKey(const Info& info) {
    SymmetricCipher* self = Unwrap<SymmetricCipher>(info.Holder());
    if (self == nullptr) return;
    engine::Isolate* isolate = info.GetIsolate();
    CHECK_ARG_COUNT(info, 4);
    Utf8Text name(isolate, info[0]);
    ByteBlock key;
    // Raw bytes and strings are accepted as they are; anything else must be a key handle holding a
    // secret key. A null handle ends the call before a key is read.
    if (info[1]->IsString() || BufferSourceContents::IsBufferSource(info[1])) {
      key = ByteBlock::FromStringOrBuffer(isolate, info[1]);
    } else {
      KeyHandle* handle = KeyHandle::FromArgument(info, 1, KeyHandle::kSecretKey);
      if (handle == nullptr) return;
      key = ByteBlock::Foreign(handle->Data()->SymmetricKey(), handle->Data()->SymmetricKeySize());
    }
    if (!CheckInputSize(isolate, key.size(), messages::kKeyTooLarge)) return;
    // Stays empty when script passes null, which reaches InitKeyIv as a null pointer with length
    // 0. An empty buffer also has length 0 and is treated there in the same way, as no IV.
    std::optional<BufferSourceContents> iv;
    if (!info[2]->IsNull()) {
      CHECK_ARG_IF(info, 2, BufferSourceContents::IsBufferSource(info[2]),
                   "BufferSource");
      iv.emplace(isolate, info[2]);
      if (!CheckInputSize(isolate, iv->size(), messages::kIvTooLarge)) return;
    }
    uint32_t tag_length;
    if (!ReadTagLength(info[3], &tag_length)) return;
    self->InitKeyIv(name.out(), key.data(), key.size(), iv ? iv->data() : nullptr,
                    iv ? iv->size() : 0, tag_length);
  }

  // DecodeUpdateInput sorts out the form of the argument and calls UpdateBytes with plain bytes,
  // so the code below never deals with strings or encodings.
  static void Update(const Info& info) { DecodeUpdateInput<SymmetricCipher>(info, UpdateBytes); }

  static void UpdateBytes(SymmetricCipher* self, const Info& info, const char* data, size_t size) {
    engine::Isolate* isolate = info.GetIsolate();
    if (!CheckInputSize(isolate, size, messages::kUpdateTooLarge)) return;
    engine::Local<engine::Uint8Array> out;
    const UpdateResult result =
        self->RunUpdate(reinterpret_cast<const unsigned char*>(data), size, &out);
    if (result == UpdateResult::kOk) {
      // The handle is empty when making the result buffer failed. The exception is then already
      // pending and no return value may be set over it.
      if (!out.IsEmpty()) info.GetReturnValue().Set(out);
      return;
    }
    if (result == UpdateResult::kState) {
      ThrowCryptoError(isolate, ERR_get_error(), messages::kWrongState);
    }
  }

  static void Final(const Info& info) {
    SymmetricCipher* self = Unwrap<SymmetricCipher>(info.Holder());
    if (self == nullptr) return;
    engine::Isolate* isolate = info.GetIsolate();
    // RunFinal uses the context without a check of its own, so this test has to come first. It
    // also catches a second final, because the first one freed the context.
    if (self->context_ == nullptr) {
      ThrowCoded(isolate, ErrorCode::kCryptoInvalidState, "%s", messages::kNotSetUp);
      return;
    }
    // Finishing frees the context, so the mode is noted first.
    const bool authenticated = IsSupportedAuthenticatedMode(self->context_);
    engine::Local<engine::Uint8Array> out;
    switch (self->RunFinal(&out)) {
      case FinalResult::kOk:
        info.GetReturnValue().Set(out);
        return;
      case FinalResult::kFailed:
        // The authenticated modes get a text that mentions authentication, since a wrong or absent
        // tag is the usual cause there. For other ciphers the failure is more often bad padding or
        // an incomplete last block.
        ThrowCryptoError(isolate, ERR_get_error(),
                         authenticated ? messages::kAuthFailed : messages::kUnsupportedState);
        return;
      case FinalResult::kThrown:
        return;
    }
  }

  static void SetPadding(const Info& info) {
    SymmetricCipher* self = Unwrap<SymmetricCipher>(info.Holder());
    if (self == nullptr) return;
    bool ok = false;
    if (self->context_ != nullptr) {
      ErrorMark mark;
      // Called without arguments, this turns padding on. With an argument, only the boolean true
      // does; everything else turns it off.
      const bool padding = info.Length() == 0 || info[0]->IsTrue();
      ok = EVP_CIPHER_CTX_set_padding(self->context_, padding ? 1 : 0) != 0;
    }
    info.GetReturnValue().Set(ok);
  }

  static void GetTag(const Info& info) {
    SymmetricCipher* self = Unwrap<SymmetricCipher>(info.Holder());
    if (self == nullptr) return;
    // The tag exists only after final, and final frees the context, so a live context means it is
    // too early. The result is undefined in that case, for a decrypting object and for a cipher
    // without a tag, rather than an exception.
    if (self->context_ != nullptr || self->kind_ == CipherKind::kDecrypt ||
        self->tag_length_ == kNoTagLength) {
      return;
    }
    engine::Local<engine::Uint8Array> tag;
    if (!BufferCopyOf(self->env(), reinterpret_cast<const char*>(self->tag_), self->tag_length_)
             .ToLocal(&tag)) {
      return;
    }
    info.GetReturnValue().Set(tag);
  }

  static void SetTag(const Info& info) {
    SymmetricCipher* self = Unwrap<SymmetricCipher>(info.Holder());
    if (self == nullptr) return;
    engine::Isolate* isolate = info.GetIsolate();
    // Misuse answers false instead of throwing: no live context, a cipher without tags, an
    // encrypting object, or a tag that was already accepted. A tag of the wrong length, in
    // contrast, throws below and leaves the state unchanged.
    if (self->context_ == nullptr || !IsSupportedAuthenticatedMode(self->context_) ||
        self->kind_ != CipherKind::kDecrypt || self->tag_state_ != AuthTagState::kUnknown) {
      info.GetReturnValue().Set(false);
      return;
    }
    CHECK_ARG_IF(info, 0, BufferSourceContents::IsBufferSource(info[0]), "BufferSource");
    BufferSourceContents tag(isolate, info[0]);
    if (!CheckInputSize(isolate, tag.size(), messages::kTagTooLarge)) return;
    const uint32_t length = static_cast<uint32_t>(tag.size());
    if (EVP_CIPHER_CTX_get_mode(self->context_) == EVP_CIPH_GCM_MODE) {
      // GCM may have been set up without a tag length, in which case the length of this tag counts
      // if it is a permitted one. With 16 agreed at set-up, a 12-byte tag is refused by the first
      // test; with nothing agreed, 12 is accepted because bit 12 is set in the mask, while 10 is
      // not.
      if ((self->tag_length_ != kNoTagLength && self->tag_length_ != length) ||
          !IsValidGcmTagLength(length)) {
        ThrowCoded(isolate, ErrorCode::kCryptoInvalidAuthTag, messages::kInvalidTagLength,
                   length);
        return;
      }
    } else {
      // Outside GCM, a successful InitAuthenticated has stored a length, either the caller's or
      // the 16 bytes that ChaCha20-Poly1305 defaults to, so the tag has to match it exactly.
      CHECK_NE(self->tag_length_, kNoTagLength);
      if (self->tag_length_ != length) {
        ThrowCoded(isolate, ErrorCode::kCryptoInvalidAuthTag, messages::kInvalidTagLength,
                   length);
        return;
      }
    }
    self->tag_length_ = length;
    self->tag_state_ = AuthTagState::kKnown;
    // Must stay ahead of the copy, which writes this many bytes into the fixed array.
    CHECK_LE(self->tag_length_, kMaxTagLength);
    memset(self->tag_, 0, sizeof(self->tag_));
    memcpy(self->tag_, tag.data(), std::min<size_t>(tag.size(), self->tag_length_));
    info.GetReturnValue().Set(true);
  }

  // (data, plaintext length: an int32; CCM needs it, -1 when not given)
  static void SetAdditionalData(const Info& info) {
    SymmetricCipher* self = Unwrap<SymmetricCipher>(info.Holder());
    if (self == nullptr) return;
    engine::Isolate* isolate = info.GetIsolate();
    CHECK_ARG_COUNT(info, 2);
    CHECK_ARG(info, 1, IsInt32);
    const int32_t plaintext_length = info[1].As<engine::Int32>()->Value();
    CHECK_ARG_IF(info, 0, BufferSourceContents::IsBufferSource(info[0]), "BufferSource");
    BufferSourceContents data(isolate, info[0]);
    if (!CheckInputSize(isolate, data.size(), messages::kDataTooLarge)) return;
    // A false result covers both a wrong state and an exception thrown by AddData, for instance
    // for a missing CCM plaintext length.
    info.GetReturnValue().Set(self->AddData(data.data(), data.size(), plaintext_length));
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    if (context_ != nullptr) graph->AddVertex("context", 168, "context");
  }
  const char* MemoryInfoName() const override { return "SymmetricCipher"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  // The value must be an unsigned 32-bit integer or exactly -1. Anything else is a mistake in the
  // calling script layer and aborts through the check instead of throwing. Whether the length
  // suits the cipher is decided later, in InitAuthenticated.
  static bool ReadTagLength(engine::Local<engine::Value> value, uint32_t* out) {
    if (value->IsUint32()) {
      *out = value.As<engine::Uint32>()->Value();
      return true;
    }
    CHECK(value->IsInt32() && value.As<engine::Int32>()->Value() == -1);
    *out = kNoTagLength;
    return true;
  }

  // Resets the pointer because a null context_ is how the other methods recognise a finished
  // cipher. EVP_CIPHER_CTX_free accepts null, so the destructor can call this after final has
  // already done so.
  void FreeContext() {
    EVP_CIPHER_CTX_free(context_);
    context_ = nullptr;
  }

  void DeriveAndInit(const char* name, const uint8_t* password, size_t size, uint32_t tag_length) {
    engine::Isolate* isolate = env()->isolate();
    engine::HandleScope scope(isolate);
    ErrorMark mark;
    // The derivation below relies on MD5, which is not an approved digest in FIPS mode, so the
    // call is refused before any key is made.
    if (EVP_default_properties_is_fips_enabled(nullptr)) {
      ThrowCoded(isolate, ErrorCode::kCryptoUnsupportedOperation, "%s", messages::kPasswordInFips);
      return;
    }
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(name);
    if (cipher == nullptr) {
      ThrowCoded(isolate, ErrorCode::kCryptoUnknownCipher, messages::kUnknownCipher, name);
      return;
    }
    unsigned char key[EVP_MAX_KEY_LENGTH];
    unsigned char iv[EVP_MAX_IV_LENGTH];
    // Fills both arrays, which are sized for the largest key and IV OpenSSL supports, and returns
    // the key length of the cipher. The null argument is the salt, so equal passwords give equal
    // keys and IVs for the same cipher.
    const int key_length = EVP_BytesToKey(cipher, EVP_md5(), nullptr, password,
                                          static_cast<int>(size), 1, key, iv);
    if (key_length == 0) {
      // A cipher without a key, or a digest that failed: no key to set up.
      OPENSSL_cleanse(key, sizeof(key));
      ThrowCryptoError(isolate, ERR_get_error(), messages::kInitFailed);
      return;
    }
    const int mode = EVP_CIPHER_get_mode(cipher);
    // Only encryption warns: decrypting old data creates no new message under the repeated key
    // stream.
    if (kind_ == CipherKind::kEncrypt &&
        (mode == EVP_CIPH_CTR_MODE || mode == EVP_CIPH_GCM_MODE || mode == EVP_CIPH_CCM_MODE)) {
      const std::string warning = FormatString(messages::kPasswordWarning, name);
      // Nothing comes back when raising the warning threw. The set-up is then abandoned with that
      // exception pending, after the derived key has been wiped.
      if (RaiseProcessWarning(env(), warning.c_str()).IsNothing()) {
        OPENSSL_cleanse(key, sizeof(key));
        return;
      }
    }
    CommonInit(name, cipher, key, key_length, iv, EVP_CIPHER_get_iv_length(cipher), tag_length);
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on an array that is not
    // read again. By now the context has its own key schedule and no longer needs these bytes.
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(iv, sizeof(iv));
  }

  // Checks the IV against the cipher before a context exists, then leaves the rest to CommonInit.
  // An IV length of 0 means that none was given.
  void InitKeyIv(const char* name, const uint8_t* key, size_t key_length, const uint8_t* iv,
                 size_t iv_length, uint32_t tag_length) {
    engine::Isolate* isolate = env()->isolate();
    engine::HandleScope scope(isolate);
    ErrorMark mark;
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(name);
    if (cipher == nullptr) {
      ThrowCoded(isolate, ErrorCode::kCryptoUnknownCipher, messages::kUnknownCipher, name);
      return;
    }
    const int expected = EVP_CIPHER_get_iv_length(cipher);
    const bool authenticated = IsSupportedAuthenticatedMode(cipher);
    const bool has_iv = iv_length != 0;
    // A cipher that expects an IV never runs without one. ECB, which expects 0 bytes, passes this
    // test with a null IV.
    if (!has_iv && expected != 0) {
      ThrowCoded(isolate, ErrorCode::kCryptoInvalidIv, "%s", messages::kInvalidIv);
      return;
    }
    // Plain modes take exactly the expected length: CBC with AES wants 16 bytes, so 12 are
    // refused, and ECB refuses any IV at all. Authenticated modes are let through because their IV
    // length can be set; a 16-byte IV for GCM, whose default is 12, is settled by the control call
    // in InitAuthenticated.
    if (!authenticated && has_iv && iv_length != static_cast<size_t>(expected)) {
      ThrowCoded(isolate, ErrorCode::kCryptoInvalidIv, "%s", messages::kInvalidIv);
      return;
    }
    if (EVP_CIPHER_get_nid(cipher) == kChaCha20Poly1305) {
      // Cannot fail as long as the test above stays in place, because this cipher expects a
      // non-empty IV.
      CHECK(has_iv);
      if (iv_length > 12) {
        ThrowCoded(isolate, ErrorCode::kCryptoInvalidIv, "%s", messages::kInvalidIv);
        return;
      }
    }
    CommonInit(name, cipher, key, static_cast<int>(key_length), iv, static_cast<int>(iv_length),
               tag_length);
  }

  // Sets the context up in a fixed order: cipher and direction, then IV and tag length, then key
  // length, and last the key and IV themselves. The lengths decide how many bytes the last step
  // reads and how the mode is prepared, so they have to be settled before it. An object takes one
  // set-up only; the check on context_ aborts on a second one while a context is alive.
  void CommonInit(const char* name, const EVP_CIPHER* cipher, const unsigned char* key,
                  int key_length, const unsigned char* iv, int iv_length, uint32_t tag_length) {
    engine::Isolate* isolate = env()->isolate();
    CHECK_NULL(context_);
    context_ = EVP_CIPHER_CTX_new();
    CHECK_NOT_NULL(context_);
    // OpenSSL refuses the key wrap modes unless this flag is on the context, so it has to be set
    // before the cipher is.
    if (EVP_CIPHER_get_mode(cipher) == EVP_CIPH_WRAP_MODE) {
      EVP_CIPHER_CTX_set_flags(context_, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    }
    const int encrypt = kind_ == CipherKind::kEncrypt ? 1 : 0;
    // No key or IV is passed yet. This call only attaches the cipher, which the length settings
    // below need.
    if (EVP_CipherInit_ex(context_, cipher, nullptr, nullptr, nullptr, encrypt) != 1) {
      ThrowCryptoError(isolate, ERR_get_error(), messages::kInitFailed);
      return;
    }
    if (IsSupportedAuthenticatedMode(cipher)) {
      CHECK_GE(iv_length, 0);
      if (!InitAuthenticated(name, iv_length, tag_length)) return;
    }
    // Ciphers with a fixed key length refuse any other: a 20-byte key for AES-256, which takes 32,
    // ends here. Without this step the next call would read the cipher's default length from the
    // key, whatever its real size.
    if (!EVP_CIPHER_CTX_set_key_length(context_, key_length)) {
      FreeContext();
      ThrowCoded(isolate, ErrorCode::kCryptoInvalidKeyLength, "%s", messages::kInvalidKeyLength);
      return;
    }
    // The null cipher keeps the one attached above together with the lengths set since.
    if (EVP_CipherInit_ex(context_, nullptr, nullptr, key, iv, encrypt) != 1) {
      ThrowCryptoError(isolate, ERR_get_error(), messages::kInitFailed);
    }
  }

  // Settles IV and tag length for an authenticated mode. On false an exception is pending and the
  // caller must stop. The IV length goes to OpenSSL for every mode, while the tag length is handed
  // over for all but GCM, where it is only remembered.
  bool InitAuthenticated(const char* name, int iv_length, uint32_t tag_length) {
    engine::Isolate* isolate = env()->isolate();
    CHECK(IsSupportedAuthenticatedMode(context_));
    ErrorMark mark;
    if (!EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_SET_IVLEN, iv_length, nullptr)) {
      ThrowCoded(isolate, ErrorCode::kCryptoInvalidIv, "%s", messages::kInvalidIv);
      return false;
    }
    const int mode = EVP_CIPHER_CTX_get_mode(context_);
    if (mode == EVP_CIPH_GCM_MODE) {
      // GCM can leave the length open: encryption then produces 16 bytes in RunFinal, and
      // decryption adopts the length of the tag given to SetTag.
      if (tag_length == kNoTagLength) return true;
      if (IsValidGcmTagLength(tag_length)) {
        tag_length_ = tag_length;
        return true;
      }
      ThrowCoded(isolate, ErrorCode::kCryptoInvalidAuthTag, messages::kInvalidTagLength,
                 tag_length);
      return false;
    }
    // CCM and OCB have no default here, since the tag length is an input to their computation and
    // must be known before the first byte is processed.
    if (tag_length == kNoTagLength) {
      if (EVP_CIPHER_CTX_get_nid(context_) == kChaCha20Poly1305) {
        tag_length = 16;
      } else {
        ThrowCoded(isolate, ErrorCode::kCryptoInvalidAuthTag, messages::kTagLengthRequired, name);
        return false;
      }
    }
    if (mode == EVP_CIPH_CCM_MODE && kind_ == CipherKind::kDecrypt &&
        EVP_default_properties_is_fips_enabled(nullptr)) {
      ThrowCoded(isolate, ErrorCode::kCryptoUnsupportedOperation, "%s",
                 messages::kCcmDecryptInFips);
      return false;
    }
    // With a null pointer this control sets only the length of the tag, not its value, which is
    // why it is also used when encrypting. OpenSSL rejects lengths that the mode does not allow.
    if (!EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag_length),
                             nullptr)) {
      ThrowCoded(isolate, ErrorCode::kCryptoInvalidAuthTag, messages::kInvalidTagLength,
                 tag_length);
      return false;
    }
    tag_length_ = tag_length;
    if (mode == EVP_CIPH_CCM_MODE) {
      CHECK(iv_length >= 7 && iv_length <= 13);
      // CCM shares 15 bytes between the nonce and the message length field. A 13-byte nonce leaves
      // 2 bytes, so at most 65535 bytes of message; a 12-byte nonce leaves 3, so 16777215. Shorter
      // nonces leave 4 or more, and there the int length of an OpenSSL call is the tighter limit.
      max_message_size_ = iv_length == 13 ? 0xFFFF : iv_length == 12 ? 0xFFFFFF : INT_MAX;
    }
    return true;
  }

  // Applies to CCM contexts only and throws by itself when the message is too long, so callers
  // just pass the failure on. The limit is 0 until InitAuthenticated has set it.
  bool CheckCcmMessageLength(int64_t length) {
    CHECK_NOT_NULL(context_);
    CHECK_EQ(EVP_CIPHER_CTX_get_mode(context_), EVP_CIPH_CCM_MODE);
    if (length > max_message_size_) {
      ThrowCoded(env()->isolate(), ErrorCode::kCryptoInvalidMessageLength, "%s",
                 messages::kMessageTooLong);
      return false;
    }
    return true;
  }

  // Can be called at every point where the tag might be due: it does something only in the kKnown
  // state and reports success when no tag was given or it was handed over before. Success is
  // therefore no sign that OpenSSL has a tag.
  bool PassAuthTagToOpenSsl() {
    if (tag_state_ != AuthTagState::kKnown) return true;
    if (!EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag_length_),
                             tag_)) {
      return false;
    }
    tag_state_ = AuthTagState::kPassed;
    return true;
  }

  // Processes one chunk. The CCM length test and the handing over of the tag both come before any
  // data, because CCM needs the expected tag by the time it decrypts.
  UpdateResult RunUpdate(const unsigned char* data, size_t size,
                         engine::Local<engine::Uint8Array>* out) {
    if (context_ == nullptr || size > INT_MAX) return UpdateResult::kState;
    ErrorMark mark;
    const int mode = EVP_CIPHER_CTX_get_mode(context_);
    const bool ccm_decrypt = mode == EVP_CIPH_CCM_MODE && kind_ == CipherKind::kDecrypt;
    if (mode == EVP_CIPH_CCM_MODE && !CheckCcmMessageLength(static_cast<int64_t>(size))) {
      return UpdateResult::kMessageLength;
    }
    if (kind_ == CipherKind::kDecrypt && IsSupportedAuthenticatedMode(context_)) {
      // The length was compared with the accepted one in SetTag, so a refusal by OpenSSL means a
      // broken invariant. When script gave no tag this still passes, and the missing tag shows up
      // in the data or final step.
      CHECK(PassAuthTagToOpenSsl());
    }
    // CCM takes an empty update as a decryption too (it checks the tag),
    // but only with an input pointer.
    static const unsigned char kNothing = 0;
    if (data == nullptr) data = &kNothing;
    // A block mode may add up to a block (a decryption holds back its last
    // one); a stream mode (block size 1) gives out exactly what it takes,
    // so its output is made to measure and never shrunk afterwards.
    const int block_size = EVP_CIPHER_CTX_get_block_size(context_);
    // With AES-CBC, a block size of 16 and a chunk of 20 bytes, 36 bytes are reserved. A first
    // encrypting update writes 16 of them and keeps 4 bytes in the context for the next call, and
    // Finish trims the buffer to 16.
    int capacity = static_cast<int>(size) + (block_size > 1 ? block_size : 0);
    // Key wrap can grow by more than one block, so OpenSSL is asked for the size by a call without
    // an output pointer. With padded AES key wrap, 20 bytes are filled up to 24 and gain 8 for the
    // check value, 32 in all, while the estimate above would be 28.
    if (kind_ == CipherKind::kEncrypt && mode == EVP_CIPH_WRAP_MODE &&
        EVP_CipherUpdate(context_, nullptr, &capacity, data, static_cast<int>(size)) != 1) {
      return UpdateResult::kState;
    }
    OutputBytes output(static_cast<size_t>(capacity));
    int written = 0;
    const int ok = EVP_CipherUpdate(context_, output.data(), &written, data, static_cast<int>(size));
    // Set after a failed call too. The update step has then already given its verdict, and final
    // must not run an empty one in its place.
    if (mode == EVP_CIPH_CCM_MODE) ccm_updated_ = true;
    if (ok != 1) {
      // CCM reports a wrong tag from final, as the other modes do.
      if (!ccm_decrypt) return UpdateResult::kState;
      // The caller gets an empty buffer and kOk, so no decrypted bytes leave this method when CCM
      // decryption fails. The flag makes RunFinal fail later.
      pending_auth_failed_ = true;
      written = 0;
    }
    // A failure to make the buffer leaves its exception pending and *out
    // empty.
    (void)output.Finish(env(), static_cast<size_t>(written)).ToLocal(out);
    return UpdateResult::kOk;
  }

  // Needs a live context and always frees it, whatever the outcome. The order inside matters: hand
  // over the expected tag, run the last step, fetch the new tag into tag_, and only then free the
  // context from which it is read.
  FinalResult RunFinal(engine::Local<engine::Uint8Array>* out) {
    const int mode = EVP_CIPHER_CTX_get_mode(context_);
    // The last step writes at most one block, namely the padded remainder or the block held back
    // by a decryption.
    OutputBytes output(static_cast<size_t>(EVP_CIPHER_CTX_get_block_size(context_)));
    if (kind_ == CipherKind::kDecrypt && IsSupportedAuthenticatedMode(context_)) {
      (void)PassAuthTagToOpenSsl();
    }
    bool ok;
    size_t written = 0;
    // OpenSSL's CCM computes and checks the tag in the update step only,
    // which runs here for a message without data.
    if (mode == EVP_CIPH_CCM_MODE && !ccm_updated_) {
      static const unsigned char kNothing = 0;
      int none = 0;
      ErrorMark mark;
      if (EVP_CipherUpdate(context_, output.data(), &none, &kNothing, 0) != 1) {
        // An encryption that fails here has no tag to give, so it ends at once. A decryption only
        // notes the failure and takes the common path below, where the flag becomes the result.
        if (kind_ == CipherKind::kEncrypt) {
          FreeContext();
          return FinalResult::kFailed;
        }
        pending_auth_failed_ = true;
      }
    }
    if (kind_ == CipherKind::kDecrypt && mode == EVP_CIPH_CCM_MODE) {
      // Its final checks nothing.
      ok = !pending_auth_failed_;
    } else {
      int count = 0;
      ok = EVP_CipherFinal_ex(context_, output.data(), &count) == 1;
      if (ok) written = static_cast<size_t>(count);
      // The tag is read after a successful final step because it covers all data and additional
      // data. It is stored in the object, since GetTag runs when the context is gone.
      if (ok && kind_ == CipherKind::kEncrypt && IsSupportedAuthenticatedMode(context_)) {
        // Only GCM can get this far without a length, as InitAuthenticated insists on one or fills
        // it in for the other modes. The full 16 bytes are then produced, and tag_length_ is
        // updated so that GetTag returns as many.
        if (tag_length_ == kNoTagLength) {
          CHECK_EQ(mode, EVP_CIPH_GCM_MODE);
          tag_length_ = 16;
        }
        ok = EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag_length_),
                                 tag_) == 1;
      }
    }
    FreeContext();
    if (!ok) return FinalResult::kFailed;
    return output.Finish(env(), written).ToLocal(out) ? FinalResult::kOk : FinalResult::kThrown;
  }

  // Feeds additional data by calling the update function without an output pointer, which tells
  // OpenSSL that the bytes are authenticated but not encrypted. It has to run before the message
  // data.
  bool AddData(const unsigned char* data, size_t size, int32_t plaintext_length) {
    if (context_ == nullptr || !IsSupportedAuthenticatedMode(context_)) return false;
    ErrorMark mark;
    int written;
    if (EVP_CIPHER_CTX_get_mode(context_) == EVP_CIPH_CCM_MODE) {
      if (plaintext_length < 0) {
        ThrowCoded(env()->isolate(), ErrorCode::kMissingArgs, "%s", messages::kPlaintextLength);
        return false;
      }
      if (!CheckCcmMessageLength(plaintext_length)) return false;
      if (kind_ == CipherKind::kDecrypt && !PassAuthTagToOpenSsl()) return false;
      // Null input and output together announce the total message length, which CCM mixes into its
      // first block and therefore needs before the additional data. For a 100-byte message,
      // plaintext_length is 100 here, whatever the size of the additional data.
      if (EVP_CipherUpdate(context_, nullptr, &written, nullptr, plaintext_length) != 1) {
        return false;
      }
    }
    return EVP_CipherUpdate(context_, nullptr, &written, data, static_cast<int>(size)) == 1;
  }

  // Owned by this object. Null before set-up and again after final.
  EVP_CIPHER_CTX* context_ = nullptr;
  const CipherKind kind_;
  AuthTagState tag_state_ = AuthTagState::kUnknown;
  uint32_t tag_length_ = kNoTagLength;
  // Holds the expected tag when decrypting and the computed one when encrypting. Only the first
  // tag_length_ bytes count.
  unsigned char tag_[kMaxTagLength] = {};
  // Used by CCM decryption alone: carries a failure from the update step to RunFinal.
  bool pending_auth_failed_ = false;
  bool ccm_updated_ = false;
  // Largest CCM message in bytes for the chosen nonce length; other modes never read it.
  int32_t max_message_size_ = 0;
};

// ---- Public-key ciphers --------------------------------------------------------

using PkeyInit = int (*)(EVP_PKEY_CTX* context);
using PkeyOperation = int (*)(EVP_PKEY_CTX* context, unsigned char* out, size_t* out_length,
                              const unsigned char* in, size_t in_length);

// Runs one RSA operation in two calls, first to learn the largest output size and then to produce
// the output. The init and operation functions are template arguments, so the four script
// functions share this body. On false the output may already exist, but its content must not be
// used.
template <PkeyInit init, PkeyOperation operation>
bool PkeyCipherRun(EVP_PKEY* key, uint32_t padding, const EVP_MD* digest, const uint8_t* label,
                   size_t label_length, const uint8_t* input, size_t input_length,
                   std::optional<OutputBytes>* output, size_t* written) {
  OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new(key, nullptr));
  if (!context) return false;
  if (init(context.get()) <= 0) return false;
  if (EVP_PKEY_CTX_set_rsa_padding(context.get(), static_cast<int>(padding)) <= 0) return false;
  // Digest and label are OAEP settings. Without a digest name OpenSSL's default stays in force,
  // and with an empty label none is set.
  if (digest != nullptr && EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), digest) <= 0) return false;
  if (label_length != 0) {
    // The context takes ownership of the label it is given and frees it with OpenSSL's allocator,
    // so it needs a copy of its own rather than a pointer into script memory. If the call fails,
    // ownership stays here and the copy has to be freed.
    void* copy = OPENSSL_memdup(label, label_length);
    CHECK_NOT_NULL(copy);
    if (EVP_PKEY_CTX_set0_rsa_oaep_label(context.get(), copy, static_cast<int>(label_length)) <=
        0) {
      OPENSSL_free(copy);
      return false;
    }
  }
  size_t size = 0;
  if (operation(context.get(), nullptr, &size, input, input_length) <= 0) return false;
  output->emplace(size);
  *written = size;
  // written goes in as the space available and comes back as the bytes produced. The two can
  // differ: decrypting with a 2048-bit RSA key reserves up to 256 bytes for a plaintext that may
  // be far shorter, and Finish trims the rest.
  return operation(context.get(), (*output)->data(), written, input, input_length) > 0;
}

// (key arguments (4), data, padding, OAEP digest name or undefined, OAEP
// label or undefined)
template <PkeyInit init, PkeyOperation operation>
void PkeyCipherCall(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  int index = 0;
  // Reading the key moves index past the arguments it used, so the remaining ones are addressed
  // relative to it.
  KeyRecord key = GetPublicOrPrivateKeyFromArgs(info, &index);
  if (!key.HasKey()) return;
  CHECK_ARG_IF(info, index, BufferSourceContents::IsBufferSource(info[index]), "BufferSource");
  BufferSourceContents input(isolate, info[index]);
  if (!CheckInputSize(isolate, input.size(), messages::kInputTooLarge)) return;
  uint32_t padding;
  // The conversion can run script and throw, in which case nothing comes back and the exception is
  // left pending.
  if (!info[index + 1]->Uint32Value(env->context()).To(&padding)) return;
  const EVP_MD* digest = nullptr;
  if (info[index + 2]->IsString()) {
    Utf8Text name(isolate, info[index + 2]);
    digest = EVP_get_digestbyname(name.out());
    if (digest == nullptr) {
      ThrowCoded(isolate, ErrorCode::kCryptoUnknownOaepDigest, messages::kUnknownOaepDigest,
                 name.out());
      return;
    }
  }
  std::optional<BufferSourceContents> label;
  if (!info[index + 3]->IsUndefined()) {
    CHECK_ARG_IF(info, index + 3, BufferSourceContents::IsBufferSource(info[index + 3]),
                 "BufferSource");
    label.emplace(isolate, info[index + 3]);
    if (!CheckInputSize(isolate, label->size(), messages::kLabelTooLarge)) return;
  }
  std::optional<OutputBytes> output;
  size_t written = 0;
  bool ok;
  {
    // The error has to be read while this mark is in force, because leaving the scope discards
    // whatever the operation queued.
    ErrorMark mark;
    ok = PkeyCipherRun<init, operation>(key.get(), padding, digest,
                                        label ? label->data() : nullptr, label ? label->size() : 0,
                                        input.data(), input.size(), &output, &written);
    if (!ok) {
      ThrowCryptoError(isolate, ERR_get_error());
      return;
    }
  }
  engine::Local<engine::Uint8Array> result;
  if (!output->Finish(env, written).ToLocal(&result)) return;
  info.GetReturnValue().Set(result);
}

// The four instances differ only in the OpenSSL functions they use. None of them hashes the input:
// pkeySign hands the given bytes straight to the signing function.
constexpr auto PkeyEncrypt = PkeyCipherCall<EVP_PKEY_encrypt_init, EVP_PKEY_encrypt>;
constexpr auto PkeyDecrypt = PkeyCipherCall<EVP_PKEY_decrypt_init, EVP_PKEY_decrypt>;
constexpr auto PkeySign = PkeyCipherCall<EVP_PKEY_sign_init, EVP_PKEY_sign>;
constexpr auto PkeyVerifyRecover =
    PkeyCipherCall<EVP_PKEY_verify_recover_init, EVP_PKEY_verify_recover>;

// ---- Lists and the description ------------------------------------------------

void ListCiphers(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  std::vector<std::string> names;
  {
    ErrorMark mark;
    // Lists names, aliases included, that really work: each is looked up and then fetched from the
    // loaded providers, since the name table also knows ciphers that no loaded provider offers.
    // The callback is a plain function pointer, so the vector travels through the void argument.
    EVP_CIPHER_do_all_sorted(
        [](const EVP_CIPHER*, const char* name, const char*, void* arg) {
          if (name == nullptr) return;
          // A mark per name: the failed look-ups of all names together
          // would overflow OpenSSL's ring of queued errors.
          ErrorMark inner;
          const EVP_CIPHER* cipher = EVP_get_cipherbyname(name);
          if (cipher == nullptr || EVP_CIPHER_get0_name(cipher) == nullptr) return;
          EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, EVP_CIPHER_get0_name(cipher), nullptr);
          if (fetched == nullptr) return;
          // The fetch served only as a test, but it returned a counted reference that must be
          // released for every name.
          EVP_CIPHER_free(fetched);
          static_cast<std::vector<std::string>*>(arg)->push_back(name);
        },
        &names);
  }
  engine::Local<engine::Array> array;
  if (!StringVectorToArray(isolate->GetCurrentContext(), names, isolate).ToLocal(&array)) return;
  info.GetReturnValue().Set(array);
}

// OpenSSL 3.0's TLS 1.3 suites.
constexpr const char* kTls13Suites[] = {
    "TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256",
    "TLS_AES_128_CCM_SHA256", "TLS_AES_128_CCM_8_SHA256",
};

void ListTlsCiphers(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  OpenSslPtr<SSL_CTX, SSL_CTX_free> context(SSL_CTX_new(TLS_method()));
  if (!context) {
    ThrowCryptoError(isolate, ERR_get_error(), messages::kTlsContext);
    return;
  }
  // The list is read from a connection because its ciphers are those left after the context's
  // defaults are applied. The returned stack belongs to the connection and is not freed here, so
  // ssl must outlive the loop.
  OpenSslPtr<SSL, SSL_free> ssl(SSL_new(context.get()));
  if (!ssl) {
    ThrowCryptoError(isolate, ERR_get_error(), messages::kTlsConnection);
    return;
  }
  std::vector<std::string> names;
  STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(ssl.get());
  const int count = sk_SSL_CIPHER_num(ciphers);
  for (int i = 0; i < count; i++) names.push_back(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)));
  for (const char* name : kTls13Suites) names.push_back(name);
  engine::Local<engine::Array> array;
  if (!StringVectorToArray(isolate->GetCurrentContext(), names, isolate).ToLocal(&array)) return;
  info.GetReturnValue().Set(array);
}

// Returns null for a mode without a name here; DescribeCipher then leaves out the mode property.
const char* ModeText(int mode) {
  switch (mode) {
    case EVP_CIPH_STREAM_CIPHER: return "stream";
    case EVP_CIPH_ECB_MODE: return "ecb";
    case EVP_CIPH_CBC_MODE: return "cbc";
    case EVP_CIPH_CFB_MODE: return "cfb";
    case EVP_CIPH_OFB_MODE: return "ofb";
    case EVP_CIPH_CTR_MODE: return "ctr";
    case EVP_CIPH_GCM_MODE: return "gcm";
    case EVP_CIPH_CCM_MODE: return "ccm";
    case EVP_CIPH_XTS_MODE: return "xts";
    case EVP_CIPH_WRAP_MODE: return "wrap";
    case EVP_CIPH_OCB_MODE: return "ocb";
    default: return nullptr;
  }
}

// (target, name or numeric id, key length or undefined, IV length or
// undefined)
void DescribeCipher(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  CHECK_ARG(info, 0, IsObject);
  CHECK_ARG_IF(info, 1, info[1]->IsString() || info[1]->IsInt32(), "string or Int32");
  engine::Local<engine::Object> target = info[0].As<engine::Object>();
  // Fills target with the properties and returns it. For an unknown cipher, or for a key or IV
  // length that does not fit, it returns without setting a result, so script sees undefined and no
  // exception.
  const EVP_CIPHER* cipher;
  if (info[1]->IsString()) {
    Utf8Text name(isolate, info[1]);
    cipher = EVP_get_cipherbyname(name.out());
  } else {
    cipher = EVP_get_cipherbyname(OBJ_nid2sn(info[1].As<engine::Int32>()->Value()));
  }
  if (cipher == nullptr) return;
  const int mode = EVP_CIPHER_get_mode(cipher);
  int iv_length = EVP_CIPHER_get_iv_length(cipher);
  int key_length = EVP_CIPHER_get_key_length(cipher);
  const int block_size = EVP_CIPHER_get_block_size(cipher);
  // A throwaway context without a key tries out the wanted lengths, since whether a cipher accepts
  // another key or IV length is known to OpenSSL and not to this code. It is skipped when neither
  // length was given.
  if (info[2]->IsInt32() || info[3]->IsInt32()) {
    ErrorMark mark;
    OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> probe(EVP_CIPHER_CTX_new());
    if (!probe || EVP_CipherInit_ex(probe.get(), cipher, nullptr, nullptr, nullptr, 1) != 1) {
      return;
    }
    if (info[2]->IsInt32()) {
      const int wanted = info[2].As<engine::Int32>()->Value();
      if (!EVP_CIPHER_CTX_set_key_length(probe.get(), wanted)) return;
      key_length = wanted;
    }
    if (info[3]->IsInt32()) {
      const int wanted = info[3].As<engine::Int32>()->Value();
      bool fits;
      switch (mode) {
        case EVP_CIPH_GCM_MODE:
        case EVP_CIPH_OCB_MODE:
          // GCM and OCB leave the verdict to OpenSSL. CCM uses the fixed range of 7 to 13, as
          // InitAuthenticated does, and every other mode accepts its own default only: 16 fits
          // AES-CBC, 12 does not.
          fits = EVP_CIPHER_CTX_ctrl(probe.get(), EVP_CTRL_AEAD_SET_IVLEN, wanted, nullptr) == 1;
          break;
        case EVP_CIPH_CCM_MODE:
          fits = wanted >= 7 && wanted <= 13;
          break;
        default:
          fits = wanted == iv_length;
      }
      if (!fits) return;
      iv_length = wanted;
    }
  }
  // Returns false when the property could not be set, for instance because a setter on target
  // threw. Each caller then returns at once, so that the pending exception reaches script.
  auto set = [&](const char* key, engine::Local<engine::Value> value) {
    return target
        ->Set(context,
              engine::String::NewFromUtf8(isolate, key, engine::NewStringType::kInternalized)
                  .ToLocalChecked(),
              value)
        .FromMaybe(false);
  };
  if (const char* text = ModeText(mode)) {
    if (!set("mode", engine::String::NewFromUtf8(isolate, text).ToLocalChecked())) return;
  }
  if (!set("name", engine::String::NewFromUtf8(isolate, OBJ_nid2sn(EVP_CIPHER_get_nid(cipher)))
                       .ToLocalChecked())) {
    return;
  }
  if (!set("nid", engine::Integer::New(isolate, EVP_CIPHER_get_nid(cipher)))) return;
  // Block size is left out for stream ciphers, where it carries no meaning, and IV length is left
  // out below when it is 0, as for ECB. Script must be ready for either property to be absent.
  if (mode != EVP_CIPH_STREAM_CIPHER &&
      !set("blockSize", engine::Integer::New(isolate, block_size))) {
    return;
  }
  if (iv_length != 0 && !set("ivLength", engine::Integer::New(isolate, iv_length))) return;
  if (!set("keyLength", engine::Integer::New(isolate, key_length))) return;
  info.GetReturnValue().Set(target);
}

const BindingMethod kCipherMethods[] = {
    {"init", SymmetricCipher::InitWithPassword},
    {"initWithKey", SymmetricCipher::InitWithKey},
    {"update", SymmetricCipher::Update},
    {"final", SymmetricCipher::Final},
    {"setPadding", SymmetricCipher::SetPadding},
    {"getTag", SymmetricCipher::GetTag, true},
    {"setTag", SymmetricCipher::SetTag},
    {"setAdditionalData", SymmetricCipher::SetAdditionalData},
};

const BindingMethod kMethods[] = {
    {"listTlsCiphers", ListTlsCiphers, true},
    {"listCiphers", ListCiphers, true},
    {"pkeyEncrypt", PkeyEncrypt},
    {"pkeyDecrypt", PkeyDecrypt},
    {"pkeySign", PkeySign},
    {"pkeyVerifyRecover", PkeyVerifyRecover},
    {"describeCipher", DescribeCipher, true},
};

const BindingClass kCipherClass = {"SymmetricCipher", BindingObject::ClassTemplate,
                                   SymmetricCipher::New, kCipherMethods};

// Joins the class, the free functions and the two direction constants into one table. The
// constants must keep the values of CipherKind.
const BindingMember kMembers[] = {
    BindingClassMember(kCipherClass),
    BindingInclude(kMethods),
    BindingConstant("CIPHER_DIRECTION_ENCRYPT", 0),
    BindingConstant("CIPHER_DIRECTION_DECRYPT", 1),
};

}  // namespace

const BindingTable kCipherMembers = kMembers;

}  // namespace fesk
