// constantTimeEqual(a, b): whether two buffer sources hold the same bytes,
// in a time that depends on their length only (CRYPTO_memcmp). The length
// test comes first and may show the length; inputs of different lengths
// are an error rather than "not equal".
#include <openssl/crypto.h>

#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/external_refs.h"
#include "crypto/byte_block.h"
#include "crypto/crypto_bindings.h"
#include "crypto/crypto_errors.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

void ConstantTimeEqual(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  for (int i = 0; i < 2; i++) {
    if (!BufferSourceContents::IsBufferSource(info[i])) {
      isolate->ThrowException(MakeCodedError(
          isolate, ErrorCode::kInvalidArgType,
          "The \"%s\" argument must be an instance of ArrayBuffer, Buffer, TypedArray or "
          "DataView",
          i == 0 ? "buf1" : "buf2"));
      return;
    }
  }
  BufferSourceContents a(isolate, info[0]);
  BufferSourceContents b(isolate, info[1]);
  if (a.size() != b.size()) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoTimingSafeEqualLength,
                                           "%s", crypto_messages::kTimingSafeLength));
    return;
  }
  info.GetReturnValue().Set(CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

const BindingMethod kMethods[] = {
    {"constantTimeEqual", ConstantTimeEqual, true},
};

}  // namespace

const BindingTable kTimingSafeEqualMembers = kMethods;

}  // namespace fesk
