// The crypto binding's utility functions (engines, FIPS mode, job modes,
// secure buffers) and the small shared helpers of crypto_util.h.
//
// Choices: there is no secure heap (none is set up at start), so
// allocSecureBuffer's memory comes from OpenSSL's ordinary heap, still
// zeroed at allocation and cleared before release; secureHeapInUse gives
// undefined. useEngine loads any shared object a script names as an
// engine: that is what an engine is.
#include "crypto/crypto_util.h"

#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>

#include <cstring>
#include <vector>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/options.h"
#include "core/value_bytes.h"
#include "crypto/byte_block.h"
#include "crypto/crypto_bindings.h"
#include "crypto/crypto_job.h"
#include "crypto/fips.h"
#include "crypto/openssl_init.h"
#include "encoding/byte_encoding.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// (engine id, method flags)
void UseEngine(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 2);
  CHECK_ARG(info, 0, IsString);
  uint32_t flags;
  // The conversion can run script and throw. An empty result then means an exception is already
  // pending, so the function just returns.
  if (!info[1]->Uint32Value(isolate->GetCurrentContext()).To(&flags)) return;
  Utf8Text id(isolate, info[0]);
  bool done = false;
  {
    // The inner block drops this engine reference before the error queue is cleared, so errors
    // queued by the release are cleared too.
    EngineRef engine = LoadOpenSslEngine(id.out(), nullptr);
    if (engine) done = ENGINE_set_default(engine.get(), flags) != 0;
  }
  // Failure reaches the script only as false. An entry left in the queue could be reported later
  // as the cause of an unrelated OpenSSL failure.
  ERR_clear_error();
  info.GetReturnValue().Set(done);
}

void FipsEnabled(const Info& info) { info.GetReturnValue().Set(IsFipsEnabled() ? 1 : 0); }

void SetFipsMode(const Info& info) {
  SetFipsEnabled(info.GetIsolate(), info[0]->BooleanValue(info.GetIsolate()));
}

void FipsSelfTest(const Info& info) {
  // Code that holds both mutexes must take them in this order, options first, or two threads could
  // deadlock.
  std::lock_guard<std::mutex> options_lock(OptionsMutex());
  std::lock_guard<std::mutex> fips_lock(FipsMutex());
  info.GetReturnValue().Set(0);
}

// Deleter of the backing store made in AllocSecureBuffer. OpenSSL's secure free also accepts
// ordinary heap memory, which it clears over the given length before release.
void FreeSecureBytes(void* data, size_t length, void*) { OPENSSL_secure_clear_free(data, length); }

// (byte length)
void AllocSecureBuffer(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG(info, 0, IsUint32);
  const uint32_t length = info[0].As<engine::Uint32>()->Value();
  // OpenSSL returns null for a zero-byte request, which would look like a failed allocation.
  // Length 0 therefore allocates one byte, while the store below still reports 0.
  void* data = OPENSSL_secure_zalloc(length == 0 ? 1 : length);
  // A failed allocation throws nothing; the script sees undefined.
  if (data == nullptr) return;
  // The store owns the memory from here on, so the early returns below need no free of their own.
  std::unique_ptr<engine::BackingStore> store =
      engine::ArrayBuffer::NewBackingStore(data, length, FreeSecureBytes, nullptr);
  CHECK(store);
  engine::Local<engine::ArrayBuffer> buffer;
  if (!engine::ArrayBuffer::New(isolate, std::move(store)).ToLocal(&buffer)) return;
  engine::Local<engine::Uint8Array> view;
  if (engine::Uint8Array::New(buffer, 0, length).ToLocal(&view)) info.GetReturnValue().Set(view);
}

void SecureHeapInUse(const Info& info) {
  if (CRYPTO_secure_malloc_initialized() == 0) return;
  info.GetReturnValue().Set(
      engine::BigInt::NewFromUnsigned(info.GetIsolate(), CRYPTO_secure_used()));
}

}  // namespace

int ProvidePassphrase(char* buffer, int size, int, void* user) {
  const ByteBlock* passphrase = *static_cast<const ByteBlock**>(user);
  if (passphrase == nullptr) return -1;
  const size_t length = passphrase->size();
  // The sign is tested first because a negative size cast to size_t would become huge and pass. An
  // exact fit is accepted: 8 bytes go into a buffer of 8, while 9 give -1.
  if (size < 0 || static_cast<size_t>(size) < length) return -1;
  // An empty passphrase may have no data pointer, so the copy is skipped. It returns 0, distinct
  // from the -1 for no passphrase.
  if (length != 0) memcpy(buffer, passphrase->data(), length);
  return static_cast<int>(length);
}

engine::Maybe<bool> SetJwkBigNumField(engine::Isolate* isolate,
                                      engine::Local<engine::Object> target, const char* name,
                                      const BIGNUM* number, size_t size) {
  CHECK_NOT_NULL(number);
  // Rounds bits up to whole bytes: 521 bits give (521 + 7) / 8 = 66. Zero has no bits and so gives
  // no bytes.
  if (size == 0) size = (static_cast<size_t>(BN_num_bits(number)) + 7) / 8;
  std::vector<unsigned char> bytes(size);
  // The padded write returns -1 when the number needs more than `size` bytes, so a caller's
  // nonzero size must be large enough.
  CHECK_EQ(BN_bn2binpad(number, bytes.data(), static_cast<int>(size)), static_cast<int>(size));
  engine::Local<engine::Value> error;
  engine::Local<engine::Value> text;
  const bool encoded = EncodeBytes(isolate, reinterpret_cast<const char*>(bytes.data()), size,
                                   ByteEncoding::kBase64Url, &error)
                           .ToLocal(&text);
  // The number may be a private key member, so its bytes are wiped before the branch, on success
  // and failure alike.
  OPENSSL_cleanse(bytes.data(), size);
  if (!encoded) {
    if (!error.IsEmpty()) isolate->ThrowException(error);
    return engine::Nothing<bool>();
  }
  return target->CreateDataProperty(isolate->GetCurrentContext(),
                                    engine::String::NewFromUtf8(isolate, name).ToLocalChecked(),
                                    text);
}

namespace {

const BindingMethod kMethods[] = {
    {"useEngine", UseEngine},
    {"fipsEnabled", FipsEnabled, true},
    {"setFipsEnabled", SetFipsMode},
    {"fipsSelfTest", FipsSelfTest, true},
};

// The job modes are taken from the JobMode enum itself, so the script's constants follow any
// change to it.
const BindingMember kMembers[] = {
    BindingInclude(kMethods),
    BindingConstant("JOB_MODE_ASYNC", static_cast<int32_t>(JobMode::kAsync)),
    BindingConstant("JOB_MODE_SYNC", static_cast<int32_t>(JobMode::kSync)),
    {"allocSecureBuffer", AllocSecureBuffer},
    {"secureHeapInUse", SecureHeapInUse},
};

}  // namespace

const BindingTable kCryptoUtilMembers = kMembers;

}  // namespace fesk
