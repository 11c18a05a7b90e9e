// How OpenSSL failures become script errors, and the fixed texts of the
// crypto code's own errors.
//
// CryptoErrorList drains the calling thread's OpenSSL error queue (the queue
// is per thread: a pool job captures on the pool thread). Its texts are kept
// most recent first; an exception made from it without a message takes the
// oldest (first raised) error as its message and carries the newer ones,
// most recent first, in its opensslErrorStack array. DecorateCryptoError
// adds library, function, reason and a code such as
// ERR_OSSL_EVP_BAD_DECRYPT (no OSSL_ for the SSL library's errors).
//
// Easy to get wrong: makers and converters give up quietly (empty result,
// nothing thrown by them) when the engine cannot make a string or set a
// property; the engine's own exception is then pending.
#ifndef FESK_CRYPTO_CRYPTO_ERRORS_H_
#define FESK_CRYPTO_CRYPTO_ERRORS_H_

#include <string>
#include <vector>

#include "core/coded_errors.h"
#include "core/memory_graph.h"
#include "engine/engine.h"

namespace fesk {

// The fixed messages of the crypto code, by role.
namespace crypto_messages {
inline constexpr char kJobFailed[] = "The crypto operation failed";
inline constexpr char kNoResult[] = "The crypto operation could not deliver its result";
inline constexpr char kNoOpenSslError[] = "OpenSSL reported no error";
inline constexpr char kEngineNotFound[] = "Engine \"%s\" was not found";
inline constexpr char kJobAlreadyRun[] = "This crypto job has already run";
inline constexpr char kBufferDetached[] =
    "The buffer to fill with random bytes was detached or shrunk before the bytes arrived";
inline constexpr char kPrimeNotGenerated[] = "The prime could not be generated";
inline constexpr char kPrimeAddTooLarge[] =
    "The \"options.add\" value is larger than the prime's size of %d bits";
inline constexpr char kPrimeRemTooLarge[] =
    "The \"options.rem\" value must be smaller than \"options.add\"";
inline constexpr char kCandidateNotConverted[] = "The prime candidate could not be read";
inline constexpr char kChecksTooLarge[] = "The \"options.checks\" value must be below 2^31";
inline constexpr char kRandomSizeTooLarge[] = "The size of random bytes must be below 2^31";
inline constexpr char kRandomRange[] = "The offset and size of random bytes must lie within the buffer";
inline constexpr char kSpkacTooLarge[] = "The signed public key and challenge is too large";
inline constexpr char kTimingSafeLength[] = "Input buffers must have the same byte length";
inline constexpr char kFipsForced[] =
    "FIPS mode was forced at start-up (--force-fips) and cannot be switched from a script";
inline constexpr char kFipsProviderMissing[] = "The FIPS provider could not be loaded";
inline constexpr char kLegacyProviderMissing[] =
    "fesk: OpenSSL's legacy provider could not be loaded (--openssl-legacy-provider)\n";
}  // namespace crypto_messages

class CryptoErrorList : public HeapRetainer {
 public:
  // Replaces the list with the calling thread's queued errors, emptying the
  // queue.
  void Capture();
  bool empty() const { return texts_.empty(); }
  // Adds a text after the others (so it counts as the oldest).
  void Append(std::string text) { texts_.push_back(std::move(text)); }
  const std::vector<std::string>& texts() const { return texts_; }

  // An Error with `message`, or with the oldest text when `message` is
  // empty, and the remaining texts as its opensslErrorStack array (absent
  // when there are none). Empty when the engine failed.
  engine::MaybeLocal<engine::Value> ToException(
      engine::Isolate* isolate,
      engine::Local<engine::String> message = engine::Local<engine::String>()) const;

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "CryptoErrorList"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  std::vector<std::string> texts_;  // most recent first
};

// Adds library, function and reason texts and the code property of the
// OpenSSL error `code` to `error`; nothing for code 0. Nothing (empty)
// when a property could not be set.
engine::Maybe<bool> DecorateCryptoError(engine::Isolate* isolate,
                                        engine::Local<engine::Object> error, unsigned long code);

// The code property text for an OpenSSL error, or "" when it has no reason
// text.
std::string CryptoErrorCodeText(unsigned long code);

// Throws an Error for the OpenSSL error `code` (already taken off the
// queue by the caller), with `message` or OpenSSL's text for the code, the
// rest of the thread's queue as its stack, and the decoration.
void ThrowCryptoError(engine::Isolate* isolate, unsigned long code,
                      const char* message = nullptr);

}  // namespace fesk

#endif  // FESK_CRYPTO_CRYPTO_ERRORS_H_
