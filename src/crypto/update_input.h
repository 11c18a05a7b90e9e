// DecodeUpdateInput: the data argument of every incremental update method
// (hash, HMAC, sign, verify, cipher) as one byte range. A string is
// decoded in the encoding its second argument names (UTF-8 by default)
// into an InlineBuffer, so short text needs no heap; a view is read in
// place, except that short views without a buffer of their own are copied
// to the stack, which keeps the engine from making one just for us.
//
// Easy to get wrong: OpenSSL's update calls take int lengths, so each class
// step refuses more than 2^31 - 1 bytes with a RangeError (CheckInputSize)
// before it reaches OpenSSL. A hex text of odd length cannot be sized
// exactly ahead of decoding; its last lone digit is dropped, as a buffer
// made from the same text drops it, rather than stopping the process.
#ifndef FESK_CRYPTO_UPDATE_INPUT_H_
#define FESK_CRYPTO_UPDATE_INPUT_H_

#include <cstddef>
#include <cstdint>

#include <openssl/evp.h>

#include "core/binding_object.h"
#include "core/inline_buffer.h"
#include "core/value_bytes.h"
#include "crypto/byte_block.h"
#include "crypto/crypto_job.h"
#include "engine/engine.h"

namespace fesk {

// The fixed texts of the digest, MAC and signature code, by role.
namespace digest_messages {
inline constexpr char kUpdateTooLarge[] = "The data of one update must be shorter than 2^31 bytes";
inline constexpr char kDataTooLarge[] = "The data must be shorter than 2^31 bytes";
inline constexpr char kKeyTooLarge[] = "The key must be shorter than 2^31 bytes";
inline constexpr char kSignatureTooLarge[] = "The signature must be shorter than 2^31 bytes";
inline constexpr char kDigestNotSupported[] = "Digest method not supported";
inline constexpr char kInvalidDigest[] = "Invalid digest: %s";
inline constexpr char kDigestCopyFailed[] = "The hash could not be copied";
inline constexpr char kMacFinalFailed[] = "The MAC could not be finished";
}  // namespace digest_messages

// The largest byte count one OpenSSL call of the crypto code takes.
constexpr uint64_t kMaxCryptoInput = 0x7fffffff;

// Whether `size` fits kMaxCryptoInput; otherwise throws ERR_OUT_OF_RANGE
// (a RangeError) with `message` and answers false.
[[nodiscard]] bool CheckInputSize(engine::Isolate* isolate, uint64_t size, const char* message);

// The digest a string names; null with ERR_CRYPTO_INVALID_DIGEST thrown
// when OpenSSL knows no such name.
const EVP_MD* ReadDigest(engine::Isolate* isolate, engine::Local<engine::Value> value);

// A job's data or signature argument (a buffer source): borrowed in
// synchronous mode, an owned copy in asynchronous mode. False after
// throwing `message` for more than kMaxCryptoInput bytes.
[[nodiscard]] bool ReadJobBytes(engine::Isolate* isolate, engine::Local<engine::Value> value,
                                JobMode mode, const char* message, ByteBlock* out);

using UpdateText = InlineBuffer<char, kInlineTextLength>;

// Writes the string `text` in the encoding that `encoding` names (UTF-8
// when it names none) into `out`. False with an exception pending.
[[nodiscard]] bool DecodeUpdateString(engine::Isolate* isolate,
                                      engine::Local<engine::String> text,
                                      engine::Local<engine::Value> encoding, UpdateText* out);

template <typename T>
using UpdateCallback = void (*)(T* self, const engine::FunctionCallbackInfo<engine::Value>& info,
                                const char* data, size_t size);

template <typename T>
void DecodeUpdateInput(const engine::FunctionCallbackInfo<engine::Value>& info,
                       UpdateCallback<T> step) {
  T* self = BindingObject::Unwrap<T>(info.Holder());
  if (self == nullptr) return;
  if (info[0]->IsString()) {
    UpdateText text;
    if (!DecodeUpdateString(info.GetIsolate(), info[0].As<engine::String>(), info[1], &text)) {
      return;
    }
    step(self, info, text.out(), text.length());
    return;
  }
  CHECK_ARG(info, 0, IsArrayBufferView);
  ViewContents contents(info[0]);
  step(self, info, contents.data(), contents.length());
}

}  // namespace fesk

#endif  // FESK_CRYPTO_UPDATE_INPUT_H_
