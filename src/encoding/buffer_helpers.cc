// Buffer creation helpers; see buffer_helpers.h. BufferCallbackRecord
// carries a release callback of BufferOverMemory from whichever thread the
// engine frees the memory on to the environment's thread.
#include "encoding/buffer_helpers.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/buffer_allocator.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/process_utils.h"
#include "encoding/byte_encoding.h"

namespace fesk {

namespace {

void ThrowNoEnvironment(engine::Isolate* isolate) {
  isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kNoEnvironmentForBuffer,
                                         "There is no environment to make a buffer in"));
}

void SetZeroFill(Environment* env) {
  if (BufferAllocator* allocator = env->isolate_data()->allocator()) allocator->set_zero_fill(true);
}

// The buffer module hands its prototype to native code when it loads, and
// start-up does not load it: a native call that makes a buffer before any
// script asked for one loads the module first.
engine::MaybeLocal<engine::Object> BufferPrototype(Environment* env) {
  engine::Local<engine::Object> prototype = env->buffer_prototype_object();
  if (!prototype.IsEmpty()) return prototype;
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Value> id =
      engine::String::NewFromUtf8(isolate, "buffer").ToLocalChecked();
  if (env->builtin_require_function()
          ->Call(env->context(), engine::Undefined(isolate), 1, &id)
          .IsEmpty()) {
    return engine::MaybeLocal<engine::Object>();
  }
  prototype = env->buffer_prototype_object();
  CHECK(!prototype.IsEmpty());
  return prototype;
}

// `made`, given Buffer's prototype.
engine::MaybeLocal<engine::Uint8Array> AsBuffer(Environment* env,
                                                engine::MaybeLocal<engine::Uint8Array> made) {
  engine::Local<engine::Object> prototype;
  engine::Local<engine::Uint8Array> view;
  if (!made.ToLocal(&view) || !BufferPrototype(env).ToLocal(&prototype) ||
      view->SetPrototype(env->context(), prototype).IsNothing()) {
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  return view;
}

// A buffer over the whole of `store`: array buffer, view, prototype.
engine::MaybeLocal<engine::Uint8Array> BufferOverStore(
    Environment* env, std::unique_ptr<engine::BackingStore> store) {
  engine::Isolate* isolate = env->isolate();
  const size_t length = store->ByteLength();
  engine::Local<engine::ArrayBuffer> buffer;
  if (!engine::ArrayBuffer::New(isolate, std::shared_ptr<engine::BackingStore>(std::move(store)))
           .ToLocal(&buffer)) {
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  return BufferFromArrayBuffer(env, buffer, 0, length);
}

// Copies of up to a page are arrays of the engine's own, as the buffer
// module makes its short buffers (Uint8Array::NewCopy): an array over a
// store of its own costs several times as much to make and to collect.
constexpr size_t kHeldCopyLimit = 4096;

engine::MaybeLocal<engine::Uint8Array> CopyOrAllocate(Environment* env, const char* data,
                                                      size_t length) {
  if (data != nullptr && length <= kHeldCopyLimit) {
    engine::EscapableHandleScope scope(env->isolate());
    return scope.EscapeMaybe(
        AsBuffer(env, engine::Uint8Array::NewCopy(env->isolate(), data, length)));
  }
  engine::Isolate* isolate = env->isolate();
  engine::EscapableHandleScope scope(isolate);
  if (length > kMaxBufferLength) {
    isolate->ThrowException(MakeBufferTooLargeError(isolate));
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  std::unique_ptr<engine::BackingStore> store = NewUninitializedStore(env, length);
  if (store == nullptr) {
    isolate->ThrowException(MakeAllocationFailedError(isolate));
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  if (data != nullptr && length > 0) memcpy(store->Data(), data, length);
  engine::Local<engine::Uint8Array> result;
  if (!BufferOverStore(env, std::move(store)).ToLocal(&result)) {
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  return scope.Escape(result);
}

// The release of memory that a buffer borrows from its caller.
class BufferCallbackRecord {
 public:
  BufferCallbackRecord(Environment* env, char* data, BufferReleaseCallback callback, void* hint)
      : callback_(callback), data_(data), hint_(hint), env_(env) {
    env->AddCleanupHook(CleanupHook, this);
    env->isolate()->AdjustAmountOfExternalAllocatedMemory(sizeof(*this));
  }

  void set_buffer(engine::Local<engine::ArrayBuffer> buffer) {
    buffer_.Reset(env_->isolate(), buffer);
    buffer_.SetWeak();
  }

  // The backing store's deleter; any thread. Either the callback has run
  // (the environment went first) and only the record is left to free, or
  // the environment's thread is asked to run it.
  static void OnBackingStoreFree(void*, size_t, void* data) {
    auto* self = static_cast<BufferCallbackRecord*>(data);
    self->mutex_.lock();
    if (self->callback_ == nullptr) {
      self->mutex_.unlock();
      delete self;
      return;
    }
    // The immediate owns the record from here on; it may run (and free it)
    // as soon as the lock is let go, so nothing touches `self` after that.
    self->env_->SetImmediateThreadsafe(
        [record = std::unique_ptr<BufferCallbackRecord>(self)](Environment* env) {
          record->RunOnEnvironmentThread(env);
        });
    self->mutex_.unlock();
  }

  // Environment tear-down: a buffer still alive loses its memory here.
  static void CleanupHook(void* data) {
    auto* self = static_cast<BufferCallbackRecord*>(data);
    engine::Isolate* isolate = self->env_->isolate();
    engine::HandleScope scope(isolate);
    if (!self->buffer_.IsEmpty()) {
      engine::Local<engine::ArrayBuffer> buffer = self->buffer_.Get(isolate);
      // Detaching may free the store, and so call OnBackingStoreFree, now.
      if (!buffer.IsEmpty() && buffer->IsDetachable()) buffer->Detach().Check();
    }
    self->CallAndReset();
  }

 private:
  void RunOnEnvironmentThread(Environment* env) {
    CHECK_EQ(env, env_);
    CallAndReset();
  }

  // Runs the callback unless it ran already; on the environment's thread.
  void CallAndReset() {
    // Dropped here, on the isolate's thread, so that the record can later be
    // freed on any thread.
    buffer_.Reset();
    BufferReleaseCallback callback;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      callback = callback_;
      callback_ = nullptr;
    }
    if (callback == nullptr) return;
    env_->RemoveCleanupHook(CleanupHook, this);
    env_->isolate()->AdjustAmountOfExternalAllocatedMemory(-static_cast<int64_t>(sizeof(*this)));
    callback(data_, hint_);
  }

  engine::Global<engine::ArrayBuffer> buffer_;
  std::mutex mutex_;
  BufferReleaseCallback callback_;
  char* const data_;
  void* const hint_;
  Environment* const env_;
};

}  // namespace

std::unique_ptr<engine::BackingStore> NewUninitializedStore(engine::Isolate* isolate,
                                                            size_t length) {
  std::unique_ptr<engine::BackingStore> store = engine::ArrayBuffer::NewBackingStore(
      isolate, length, engine::BackingStoreInitializationMode::kUninitialized);
  if (store == nullptr) {
    NotifyLowMemory();
    store = engine::ArrayBuffer::NewBackingStore(
        isolate, length, engine::BackingStoreInitializationMode::kUninitialized);
  }
  return store;
}

std::unique_ptr<engine::BackingStore> NewUninitializedStore(Environment* env, size_t length) {
  std::unique_ptr<engine::BackingStore> store = NewUninitializedStore(env->isolate(), length);
  SetZeroFill(env);
  return store;
}

engine::MaybeLocal<engine::Uint8Array> BufferCopyOf(Environment* env, const char* data,
                                                    size_t length) {
  return CopyOrAllocate(env, data, length);
}

engine::MaybeLocal<engine::Uint8Array> BufferCopyForIsolate(engine::Isolate* isolate,
                                                            const char* data, size_t length) {
  Environment* env = GetIsolateEnvironment(isolate);
  if (env == nullptr) {
    ThrowNoEnvironment(isolate);
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  return BufferCopyOf(env, data, length);
}

engine::MaybeLocal<engine::Uint8Array> BufferAllocate(Environment* env, size_t length) {
  return CopyOrAllocate(env, nullptr, length);
}

engine::MaybeLocal<engine::Uint8Array> BufferAllocateForIsolate(engine::Isolate* isolate,
                                                                size_t length) {
  Environment* env = GetIsolateEnvironment(isolate);
  if (env == nullptr) {
    ThrowNoEnvironment(isolate);
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  return BufferAllocate(env, length);
}

engine::MaybeLocal<engine::Uint8Array> BufferAdoptMemory(Environment* env, char* data,
                                                         size_t length) {
  engine::Isolate* isolate = env->isolate();
  engine::EscapableHandleScope scope(isolate);
  if (length == 0) {
    free(data);
    return scope.EscapeMaybe(BufferAllocate(env, 0));
  }
  CHECK_NOT_NULL(data);
  engine::Local<engine::ArrayBuffer> buffer;
  if (length > kMaxBufferLength) {
    isolate->ThrowException(MakeBufferTooLargeError(isolate));
  } else if (engine::ArrayBuffer::NewAdopted(isolate, data, length).ToLocal(&buffer)) {
    // The engine has the memory now: no store to make, register or count.
    return scope.EscapeMaybe(BufferFromArrayBuffer(env, buffer, 0, length));
  }
  free(data);
  return engine::MaybeLocal<engine::Uint8Array>();
}

engine::MaybeLocal<engine::Uint8Array> BufferAdoptMemoryForIsolate(engine::Isolate* isolate,
                                                                   char* data, size_t length) {
  Environment* env = GetIsolateEnvironment(isolate);
  if (env == nullptr) {
    free(data);
    ThrowNoEnvironment(isolate);
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  return BufferAdoptMemory(env, data, length);
}

engine::MaybeLocal<engine::ArrayBuffer> BufferOverMemory(Environment* env, char* data,
                                                         size_t length,
                                                         BufferReleaseCallback callback,
                                                         void* hint) {
  CHECK_NOT_NULL(callback);
  CHECK(data != nullptr || length == 0);
  engine::Isolate* isolate = env->isolate();
  engine::EscapableHandleScope scope(isolate);
  auto* record = new BufferCallbackRecord(env, data, callback, hint);
  engine::Local<engine::ArrayBuffer> buffer;
  if (!engine::ArrayBuffer::New(isolate, std::shared_ptr<engine::BackingStore>(
                                             engine::ArrayBuffer::NewBackingStore(
                                                 data, length,
                                                 BufferCallbackRecord::OnBackingStoreFree,
                                                 record)))
           .ToLocal(&buffer)) {
    // The store, and with it the deleter, is gone: the callback is on its
    // way to the environment's thread.
    return engine::MaybeLocal<engine::ArrayBuffer>();
  }
  if (data != nullptr) {
    record->set_buffer(buffer);
  } else {
    // A store without memory never calls its deleter: release now, so that
    // the callback still runs once, later, on the environment's thread.
    buffer->Detach().Check();
    BufferCallbackRecord::OnBackingStoreFree(nullptr, 0, record);
  }
  return scope.Escape(buffer);
}

engine::MaybeLocal<engine::Uint8Array> BufferOverMemoryForIsolate(engine::Isolate* isolate,
                                                                  char* data, size_t length,
                                                                  BufferReleaseCallback callback,
                                                                  void* hint) {
  Environment* env = GetIsolateEnvironment(isolate);
  if (env == nullptr) {
    callback(data, hint);
    ThrowNoEnvironment(isolate);
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  if (length > kMaxBufferLength) {
    isolate->ThrowException(MakeBufferTooLargeError(isolate));
    callback(data, hint);
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::ArrayBuffer> buffer;
  if (!BufferOverMemory(env, data, length, callback, hint).ToLocal(&buffer)) {
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  if (buffer
          ->SetPrivate(env->context(), env->isolate_data()->external_buffer_private_symbol(),
                       engine::True(isolate))
          .IsNothing()) {
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  engine::Local<engine::Uint8Array> result;
  if (!BufferFromArrayBuffer(env, buffer, 0, length).ToLocal(&result)) {
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  return scope.Escape(result);
}

engine::MaybeLocal<engine::Uint8Array> BufferFromArrayBuffer(
    Environment* env, engine::Local<engine::ArrayBuffer> buffer, size_t offset, size_t length) {
  engine::EscapableHandleScope scope(env->isolate());
  return scope.EscapeMaybe(AsBuffer(env, engine::Uint8Array::New(buffer, offset, length)));
}

engine::MaybeLocal<engine::Uint8Array> BufferFromArrayBufferForIsolate(
    engine::Isolate* isolate, engine::Local<engine::ArrayBuffer> buffer, size_t offset,
    size_t length) {
  Environment* env = GetIsolateEnvironment(isolate);
  if (env == nullptr) {
    ThrowNoEnvironment(isolate);
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  return BufferFromArrayBuffer(env, buffer, offset, length);
}

engine::MaybeLocal<engine::Uint8Array> BufferFromString(engine::Isolate* isolate,
                                                        engine::Local<engine::Value> value,
                                                        ByteEncoding encoding) {
  CHECK(value->IsString());
  engine::EscapableHandleScope scope(isolate);
  size_t size;
  if (!EncodedSize(isolate, value, encoding).To(&size)) {
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  if (size > kMaxBufferLength) {
    isolate->ThrowException(MakeBufferTooLargeError(isolate));
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  if (size == 0) return scope.EscapeMaybe(BufferAllocateForIsolate(isolate, 0));
  std::unique_ptr<engine::BackingStore> store = NewUninitializedStore(isolate, size);
  if (store == nullptr) {
    isolate->ThrowException(MakeAllocationFailedError(isolate));
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  const size_t written = WriteString(isolate, static_cast<char*>(store->Data()), size,
                                     value.As<engine::String>(), encoding);
  CHECK_LE(written, size);
  if (written == 0) return scope.EscapeMaybe(BufferAllocateForIsolate(isolate, 0));
  if (written < size) {
    store = engine::BackingStore::Reallocate(isolate, std::move(store), written);
    if (store == nullptr) {
      isolate->ThrowException(MakeAllocationFailedError(isolate));
      return engine::MaybeLocal<engine::Uint8Array>();
    }
  }
  engine::Local<engine::ArrayBuffer> buffer;
  if (!engine::ArrayBuffer::New(isolate, std::shared_ptr<engine::BackingStore>(std::move(store)))
           .ToLocal(&buffer)) {
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  return scope.EscapeMaybe(BufferFromArrayBufferForIsolate(isolate, buffer, 0, written));
}

char* BufferData(engine::Local<engine::Value> value) {
  CHECK(value->IsArrayBufferView());
  engine::Local<engine::ArrayBufferView> view = value.As<engine::ArrayBufferView>();
  if (view->ByteLength() == 0) return nullptr;
  const size_t offset = view->ByteOffset();
  // A script-made view without a buffer object gets one here.
  engine::Local<engine::ArrayBuffer> buffer = view->Buffer();
  if (buffer.IsEmpty()) return nullptr;
  auto* base = static_cast<char*>(buffer->Data());
  return base == nullptr ? nullptr : base + offset;
}

size_t BufferLength(engine::Local<engine::Value> value) {
  CHECK(value->IsArrayBufferView());
  return value.As<engine::ArrayBufferView>()->ByteLength();
}

bool IsBufferView(engine::Local<engine::Value> value) { return value->IsArrayBufferView(); }

StableBytes::StableBytes(engine::Local<engine::Value> view) : length_(BufferLength(view)) {
  if (length_ <= kCopyLimit) {
    // Copied without making a buffer object for the view.
    length_ = view.As<engine::ArrayBufferView>()->CopyContents(copy_, length_);
    data_ = copy_;
  } else {
    data_ = BufferData(view);
    CHECK_NOT_NULL(data_);
  }
}

}  // namespace fesk
