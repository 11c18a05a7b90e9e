// BufferCopyForIsolate; see buffer_copy.h. The buffer binding gives these
// buffers their prototype when it exists (the environment's buffer
// prototype value).
#include "encoding/buffer_copy.h"

#include <cstring>

#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"

namespace fesk {

// Copies the bytes into a new backing store, then wraps it in an ArrayBuffer and a Uint8Array. The
// caller keeps ownership of `data`. An empty result means failure.
engine::MaybeLocal<engine::Uint8Array> BufferCopyForIsolate(engine::Isolate* isolate,
                                                            const char* data, size_t length) {
  engine::EscapableHandleScope scope(isolate);
  Environment* env = GetIsolateEnvironment(isolate);
  if (env == nullptr) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kNoEnvironmentForBuffer,
                                           "There is no environment to make a buffer in"));
    return {};
  }
  // Zeroing would be wasted work, as the copy below overwrites all `length` bytes before a script
  // can see them.
  std::unique_ptr<engine::BackingStore> store = engine::ArrayBuffer::NewBackingStore(
      isolate, length, engine::BackingStoreInitializationMode::kUninitialized);
  if (store == nullptr) {
    isolate->ThrowException(
        MakeCodedError(isolate, ErrorCode::kMemoryAllocationFailed, "Failed to allocate memory"));
    return {};
  }
  // memcpy needs valid pointers even for zero bytes, so an empty copy skips it and `data` may then
  // be null.
  if (length > 0) memcpy(store->Data(), data, length);
  engine::Local<engine::ArrayBuffer> buffer;
  engine::Local<engine::Uint8Array> view;
  if (!engine::ArrayBuffer::New(isolate, std::move(store)).ToLocal(&buffer) ||
      !engine::Uint8Array::New(buffer, 0, length).ToLocal(&view)) {
    return {};
  }
  engine::Local<engine::Object> prototype = env->buffer_prototype_object();
  // With no prototype registered, the result stays a plain Uint8Array.
  if (!prototype.IsEmpty() && view->SetPrototype(env->context(), prototype).IsNothing()) return {};
  // The view's handle would die with this scope unless escaped to the caller's.
  return scope.Escape(view);
}

}  // namespace fesk
