// Array buffers, shared array buffers, their backing stores, typed arrays and
// data views.
//
// Where the bytes live, and whether they move:
//  - A buffer fesk makes (ArrayBuffer::New) is given memory that fesk
//    allocated out of the engine heap, held by a refcounted BackingStore.
//    Its data never moves; the buffer holds one reference to the store and
//    drops it when it is collected or detached. A store may back several
//    buffers, in several isolates, and is freed once, when its last holder
//    lets go. That may happen on an engine helper thread, so deleters and
//    allocators must be thread-safe and outlive every store they made.
//  - A buffer script makes is the engine's own. Buffers of up to about 96
//    bytes (and typed arrays of that size that have no buffer yet) keep their
//    bytes inside the object, and collections move those bytes; larger
//    typed arrays without a buffer yet may keep theirs with the young
//    objects, which a minor collection moves or frees. Data() on any buffer
//    is valid only until the next call that may collect.
//
// Native code that must hold bytes across such a call or an asynchronous
// operation takes GetBackingStore() or a BufferBorrow:
//  - GetBackingStore() of a fesk-made buffer is the buffer's store itself.
//  - Of a script-made buffer whose bytes live outside the object, it is a
//    store over those very bytes (writes show both ways) that keeps the
//    buffer from being collected and the bytes from being freed for as long
//    as it lives, including past a Detach through this layer and past the
//    isolate's disposal (a WebAssembly memory's bytes excepted: they go
//    with the memory). A transfer by the engine's own structured clone
//    still takes the bytes away: hold no such store across one.
//  - Of a script-made buffer that keeps its bytes inside the object, it is a
//    copy made at the call: the script's buffer keeps its own bytes and does
//    not see writes into the copy. BufferBorrow::WriteBack copies them back.
//  - A zero-length buffer's store is a new empty store each time.
// So GetBackingStore() alone suits bytes that native code reads (writes of
// data out, hashing); BufferBorrow suits bytes it fills (reads into a script
// buffer).
//
// Shared array buffers: the engine allocates shared memory itself, so a
// shared BackingStore comes from SharedArrayBuffer::NewBackingStore or from
// an existing shared array buffer, never from memory fesk allocated. Every
// such store and every SharedArrayBuffer over it, in any isolate, share the
// same bytes; the memory goes when the last of them does.
#ifndef FESK_ENGINE_ARRAY_BUFFER_H_
#define FESK_ENGINE_ARRAY_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/object.h"

namespace engine {

namespace internal {
struct StoreTie;
struct StoreAccess;
struct BorrowAccess;
}  // namespace internal

// Where the memory of fesk-made buffers comes from (the allocator of
// Isolate::CreateParams; an isolate without one uses the default allocator).
// Called from any thread.
class ArrayBufferAllocator {
 public:
  virtual ~ArrayBufferAllocator() = default;
  // Zero-filled memory, or null.
  virtual void* Allocate(size_t length) = 0;
  // Memory whose contents are unspecified, or null.
  virtual void* AllocateUninitialized(size_t length) = 0;
  virtual void Free(void* data, size_t length) = 0;
  // Resizes a block of this allocator, keeping the common prefix; null on
  // failure, with `data` still valid. The default allocates, copies, frees.
  // (Defined here so that the class has no key function: host code, built
  // with RTTI, derives from it, and the layer is built without.)
  virtual void* Reallocate(void* data, size_t old_length, size_t new_length) {
    void* moved = AllocateUninitialized(new_length);
    if (moved == nullptr) return nullptr;
    memcpy(moved, data, old_length < new_length ? old_length : new_length);
    Free(data, old_length);
    return moved;
  }

  // calloc, malloc, realloc and free.
  static ArrayBufferAllocator* NewDefaultAllocator();
};

// Whether a new store's memory is zero-filled (Allocate) or left as it is
// (AllocateUninitialized), for callers that fill it completely at once.
enum class BackingStoreInitializationMode { kZeroInitialized, kUninitialized };

class BackingStore {
 public:
  // Frees memory the store was given; called once, on any thread.
  using DeleterCallback = void (*)(void* data, size_t length, void* deleter_data);
  // A deleter that does nothing, for memory that outlives every store.
  static void EmptyDeleter(void* data, size_t length, void* deleter_data);

  ~BackingStore();
  BackingStore(const BackingStore&) = delete;
  BackingStore& operator=(const BackingStore&) = delete;

  void* Data() const { return data_; }
  size_t ByteLength() const { return length_; }
  bool IsShared() const { return shared_; }

  // The store resized to `byte_length` (contents kept up to the shorter
  // length, the rest unspecified), or null on failure with `store` freed.
  // Memory of the isolate's allocator is resized in place where it can be;
  // other stores are copied into a new one. Not for shared stores.
  static std::unique_ptr<BackingStore> Reallocate(Isolate* isolate,
                                                  std::unique_ptr<BackingStore> store,
                                                  size_t byte_length);

 private:
  friend struct internal::StoreAccess;
  BackingStore() = default;

  void* data_ = nullptr;
  size_t length_ = 0;
  bool shared_ = false;
  ArrayBufferAllocator* allocator_ = nullptr;  // frees data_ when set
  DeleterCallback deleter_ = nullptr;          // else frees data_ when set
  void* deleter_data_ = nullptr;
  internal::StoreTie* tie_ = nullptr;  // engine memory the store keeps alive
};

class ArrayBuffer : public Object {
 public:
  using Allocator = ArrayBufferAllocator;

  // A buffer over new memory from the isolate's allocator. Empty, with a
  // RangeError pending, when the memory cannot be had or the length exceeds
  // the engine's limit.
  static MaybeLocal<ArrayBuffer> New(
      Isolate* isolate, size_t byte_length,
      BackingStoreInitializationMode mode = BackingStoreInitializationMode::kZeroInitialized);
  // A buffer over `backing_store` (not a shared one), holding a reference.
  static MaybeLocal<ArrayBuffer> New(Isolate* isolate,
                                     std::shared_ptr<BackingStore> backing_store);
  // A copy of `length` bytes in a buffer of the engine's own, as script
  // makes one: no store, no registration, its bytes counted and freed by
  // the engine. For short copies (up to a page), which it makes several
  // times faster than a buffer over a store.
  static MaybeLocal<ArrayBuffer> NewCopy(Isolate* isolate, const void* data, size_t length);
  // A buffer of the engine's own over `length` bytes from malloc that the
  // caller hands over (not null): no store, no registration, the bytes
  // counted by the engine and freed with free() when the buffer goes. The
  // cheap way to give script memory native code has just filled. Empty,
  // with the failure pending, when no buffer could be made; the memory then
  // stays the caller's.
  static MaybeLocal<ArrayBuffer> NewAdopted(Isolate* isolate, void* data, size_t length);

  // New memory from the isolate's allocator; null when there is none to
  // have. Nothing is thrown: the caller decides what a failure means.
  static std::unique_ptr<BackingStore> NewBackingStore(
      Isolate* isolate, size_t byte_length,
      BackingStoreInitializationMode mode = BackingStoreInitializationMode::kZeroInitialized);
  // A store over memory the caller allocated; `deleter` frees it when the
  // last holder lets go (a store of length 0 with null data never calls it).
  // `data` may be null only when `byte_length` is 0.
  static std::unique_ptr<BackingStore> NewBackingStore(
      void* data, size_t byte_length, BackingStore::DeleterCallback deleter,
      void* deleter_data);

  size_t ByteLength() const;
  // The bytes as they are now; see the heading for how long this holds.
  void* Data() const;
  // False for buffers the engine will not let go (WebAssembly memory).
  bool IsDetachable() const;
  bool WasDetached() const;
  // Takes the bytes away: length 0 for the buffer and all its views.
  Maybe<bool> Detach();
  // A stable store for the bytes; see the heading.
  std::shared_ptr<BackingStore> GetBackingStore();
};

class SharedArrayBuffer : public Object {
 public:
  static MaybeLocal<SharedArrayBuffer> New(Isolate* isolate, size_t byte_length);
  // A buffer over a shared store (one that IsShared()).
  static MaybeLocal<SharedArrayBuffer> New(Isolate* isolate,
                                           std::shared_ptr<BackingStore> backing_store);
  // New zero-filled shared memory; null when there is none to have.
  static std::unique_ptr<BackingStore> NewBackingStore(Isolate* isolate, size_t byte_length);

  size_t ByteLength() const;
  // Shared memory never moves.
  void* Data() const;
  // A store naming the same shared memory (a new store object per call).
  std::shared_ptr<BackingStore> GetBackingStore();
};

class ArrayBufferView : public Object {
 public:
  // The view's buffer (shared or not). A script-made typed array may have
  // none yet; asking makes it.
  Local<ArrayBuffer> Buffer();
  size_t ByteOffset();
  size_t ByteLength();
  // Copies up to `byte_length` bytes of the view into `dest`; returns the
  // number copied.
  size_t CopyContents(void* dest, size_t byte_length);
  // The same from `byte_offset` bytes into the view (none past its end).
  size_t CopyContents(void* dest, size_t byte_offset, size_t byte_length);
  // Copies up to `byte_length` bytes from `src` into the view from
  // `byte_offset` bytes on (none past its end, none into a detached view);
  // returns the number copied. The view needs no buffer object for it.
  size_t WriteContents(const void* src, size_t byte_offset, size_t byte_length);
  // False for a script-made typed array that has no buffer object yet.
  bool HasBuffer() const;

  // A function for scripts that answers, in one call, whether its argument
  // is a real typed array or data view (a proxy or any other look-alike is
  // not) and how many bytes it covers: its byte length (0 once its buffer
  // was detached), or -1 for any other value. It runs no script, never
  // throws and makes no handles, so it costs a fraction of a host callback.
  static MaybeLocal<Function> NewByteLengthFunction(Local<Context> context);
};

class TypedArray : public ArrayBufferView {
 public:
  // Number of elements (0 once the buffer was detached).
  size_t Length();
};

// The typed-array kinds. New fails (empty, RangeError pending) when the
// range does not fit the buffer or the offset is not a multiple of the
// element size.
#define FESK_TYPED_ARRAY(Name)                                                 \
  class Name : public TypedArray {                                             \
   public:                                                                     \
    static MaybeLocal<Name> New(Local<ArrayBuffer> buffer, size_t byte_offset, \
                                size_t length);                                \
    static MaybeLocal<Name> New(Local<SharedArrayBuffer> buffer,               \
                                size_t byte_offset, size_t length);            \
  };
class Uint8Array : public TypedArray {
 public:
  static MaybeLocal<Uint8Array> New(Local<ArrayBuffer> buffer, size_t byte_offset, size_t length);
  static MaybeLocal<Uint8Array> New(Local<SharedArrayBuffer> buffer, size_t byte_offset,
                                    size_t length);
  // A copy of `length` bytes in an array of the engine's own, as script
  // makes one: up to 96 bytes inside the object (no array buffer object
  // until script asks for one), longer ones in an array buffer the engine
  // allocates; no store either way. For short copies (up to a page), which
  // it makes several times faster than an array over a store.
  static MaybeLocal<Uint8Array> NewCopy(Isolate* isolate, const void* data, size_t length);
};
FESK_TYPED_ARRAY(Uint8ClampedArray)
FESK_TYPED_ARRAY(Int8Array)
FESK_TYPED_ARRAY(Uint16Array)
FESK_TYPED_ARRAY(Int16Array)
FESK_TYPED_ARRAY(Uint32Array)
FESK_TYPED_ARRAY(Int32Array)
FESK_TYPED_ARRAY(Float32Array)
FESK_TYPED_ARRAY(Float64Array)
FESK_TYPED_ARRAY(BigInt64Array)
FESK_TYPED_ARRAY(BigUint64Array)
#undef FESK_TYPED_ARRAY

class DataView : public ArrayBufferView {
 public:
  static MaybeLocal<DataView> New(Local<ArrayBuffer> buffer, size_t byte_offset,
                                  size_t length);
  static MaybeLocal<DataView> New(Local<SharedArrayBuffer> buffer, size_t byte_offset,
                                  size_t length);
};

// The bytes of a view (or a whole buffer), held still for native code across
// collections or an asynchronous operation. data() stays valid for the
// borrow's life, also when the buffer is detached through this layer or its
// isolate goes first. When the buffer keeps its bytes inside its object, or
// the view is a typed array of up to 4 KiB that has no buffer object yet,
// the borrow is a copy: WriteBack() puts native writes into the view. Create,
// WriteBack and destroy on the isolate's thread; only data() may be used
// elsewhere meanwhile.
class BufferBorrow {
 public:
  // What native code does with the borrowed bytes of a view. kFill: it reads
  // none of them and writes back only bytes it has written (a read from a
  // file into the view), so a copy is not filled with the view's bytes
  // first; what a copy holds before native code writes it is unspecified.
  enum class Use { kReadWrite, kFill };

  BufferBorrow(Isolate* isolate, Local<ArrayBufferView> view, Use use = Use::kReadWrite);
  BufferBorrow(Isolate* isolate, Local<ArrayBuffer> buffer);
  ~BufferBorrow();
  BufferBorrow(const BufferBorrow&) = delete;
  BufferBorrow& operator=(const BufferBorrow&) = delete;

  uint8_t* data() const { return data_; }
  size_t length() const { return length_; }
  bool IsCopy() const { return copy_; }
  // Copies the borrowed bytes into the buffer when they are a copy; does
  // nothing when they are the buffer's own, or when the buffer was detached
  // or no longer covers the range.
  void WriteBack();
  // The same for only the `length` bytes at `offset` into the borrow: the
  // rest of a copy is as the view was when the borrow began, and writing it
  // back would undo whatever script or another operation stored there since
  // (two reads into parts of one small buffer, say).
  void WriteBack(size_t offset, size_t length);

 private:
  friend struct internal::BorrowAccess;
  void Init(Local<ArrayBuffer> buffer, size_t offset, size_t length);
  void InitCopyOfView(Local<ArrayBufferView> view, size_t length, Use use);

  Isolate* isolate_;
  Global<ArrayBuffer> buffer_;
  // Instead of buffer_, for a copy of a typed array with no buffer object.
  Global<ArrayBufferView> view_;
  // Null while the bytes are the script-made buffer's own, held by buffer_
  // and listed with the isolate (see array_buffer.cc).
  std::shared_ptr<BackingStore> store_;
  // The block that holds a copy of a bufferless view (see InitCopyOfView).
  uint8_t* view_copy_ = nullptr;
  size_t offset_ = 0;
  size_t length_ = 0;
  uint8_t* data_ = nullptr;
  bool copy_ = false;
  bool listed_ = false;
};

}  // namespace engine

#endif  // FESK_ENGINE_ARRAY_BUFFER_H_
