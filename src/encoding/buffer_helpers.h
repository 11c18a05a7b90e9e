// Buffer creation helpers: every byte buffer that native code hands to
// script is made here, and every array-buffer view that script passes in is
// read through BufferData and BufferLength.
//
// A buffer is a Uint8Array whose prototype is the environment's buffer
// prototype object (set by the buffer binding; making a buffer before it is
// set is an assertion failure). Buffers made here are over memory of the
// runtime's (engine backing stores over our own allocations, adopted C-heap
// memory, or caller memory), which never moves.
//
// Easy to get wrong:
//  - BufferData is the view's data at the time of the call and the backing
//    store is not kept alive. A view that script made may keep its bytes
//    inside its object, where a collection moves them: take the pointer
//    after the last call that may collect (creating strings, buffers or
//    other objects, converting values, calling script; BufferData itself
//    may, when it makes the view's buffer object), or read through
//    StableBytes. Writing a flat string (engine::String::Flatten) with
//    WriteString does not collect.
//  - StableBytes relies on the engine keeping only small buffers (up to
//    about 96 bytes) inside their objects: it copies views of up to 512
//    bytes and reads longer ones in place, where their bytes live out of the
//    engine heap once the view has its buffer object. That costs no more
//    than a copy of a few hundred bytes, where a borrow of the engine's
//    store would cost a lookup and a pin per call.
//  - Environment forms take the environment; the ForIsolate forms find it
//    from the isolate's current context and throw a coded error when there
//    is none (freeing adopted memory, or calling the release callback, first).
//  - A release callback of BufferOverMemory runs exactly once, on the
//    environment's thread: after the engine let go of the memory (which may
//    happen on any thread; the call is posted to the environment), or at
//    the environment's tear-down, which detaches a buffer still alive.
//  - Copies and allocations made here switch zero-filling off for
//    themselves and leave the allocator's zero-fill flag at 1 afterwards,
//    whatever a script had set it to. A failed allocation is retried once
//    after asking the engine to free memory, then thrown as a coded error.
#ifndef FESK_ENCODING_BUFFER_HELPERS_H_
#define FESK_ENCODING_BUFFER_HELPERS_H_

#include <cstddef>
#include <memory>

#include "encoding/encoding_id.h"
#include "engine/engine.h"

namespace fesk {

class Environment;

// Uninitialised memory for one buffer, with the single retry after asking
// the engine to free memory; null after a second failure. The form with an
// environment also sets the runtime's zero-fill flag back to 1, even though
// this allocation did not use it: a script that cleared it for one
// allocation of its own gets it back set.
std::unique_ptr<engine::BackingStore> NewUninitializedStore(engine::Isolate* isolate,
                                                            size_t length);
std::unique_ptr<engine::BackingStore> NewUninitializedStore(Environment* env, size_t length);

// Runs once with the data and hint given to BufferOverMemory.
using BufferReleaseCallback = void (*)(char* data, void* hint);

// A new buffer holding a copy of `length` bytes.
engine::MaybeLocal<engine::Uint8Array> BufferCopyOf(Environment* env, const char* data,
                                                    size_t length);
engine::MaybeLocal<engine::Uint8Array> BufferCopyForIsolate(engine::Isolate* isolate,
                                                            const char* data, size_t length);

// A new buffer whose content is left uninitialised.
engine::MaybeLocal<engine::Uint8Array> BufferAllocate(Environment* env, size_t length);
engine::MaybeLocal<engine::Uint8Array> BufferAllocateForIsolate(engine::Isolate* isolate,
                                                                size_t length);

// A buffer that owns `data` (from malloc); freed with free once the engine
// lets go, or at once on failure. `data` may be null only when `length` is
// 0.
engine::MaybeLocal<engine::Uint8Array> BufferAdoptMemory(Environment* env, char* data,
                                                         size_t length);
engine::MaybeLocal<engine::Uint8Array> BufferAdoptMemoryForIsolate(engine::Isolate* isolate,
                                                                   char* data, size_t length);

// An array buffer (the environment form) or a buffer (the isolate form,
// whose array buffer is marked untransferable) over the caller's memory;
// `callback` releases it (see the heading). The isolate form calls the
// callback itself when it throws.
engine::MaybeLocal<engine::ArrayBuffer> BufferOverMemory(Environment* env, char* data,
                                                         size_t length,
                                                         BufferReleaseCallback callback,
                                                         void* hint);
engine::MaybeLocal<engine::Uint8Array> BufferOverMemoryForIsolate(engine::Isolate* isolate,
                                                                  char* data, size_t length,
                                                                  BufferReleaseCallback callback,
                                                                  void* hint);

// A buffer viewing [offset, offset + length) of `buffer`.
engine::MaybeLocal<engine::Uint8Array> BufferFromArrayBuffer(Environment* env,
                                                             engine::Local<engine::ArrayBuffer> buffer,
                                                             size_t offset, size_t length);
engine::MaybeLocal<engine::Uint8Array> BufferFromArrayBufferForIsolate(
    engine::Isolate* isolate, engine::Local<engine::ArrayBuffer> buffer, size_t offset,
    size_t length);

// A new buffer holding the string `value` written in `encoding`.
engine::MaybeLocal<engine::Uint8Array> BufferFromString(engine::Isolate* isolate,
                                                        engine::Local<engine::Value> value,
                                                        ByteEncoding encoding);

// The data and byte length of an array-buffer view (anything else is an
// assertion failure). The data of a zero-length view may be null.
char* BufferData(engine::Local<engine::Value> value);
size_t BufferLength(engine::Local<engine::Value> value);
bool IsBufferView(engine::Local<engine::Value> value);

// A view's bytes, read-only, held still for the rest of a native call
// whatever it calls (see the heading). The view must not be detached or
// written by script meanwhile.
class StableBytes {
 public:
  static constexpr size_t kCopyLimit = 512;

  explicit StableBytes(engine::Local<engine::Value> view);
  StableBytes(const StableBytes&) = delete;
  StableBytes& operator=(const StableBytes&) = delete;

  const char* data() const { return data_; }
  size_t length() const { return length_; }

 private:
  const char* data_;
  size_t length_;
  alignas(8) char copy_[kCopyLimit];
};

}  // namespace fesk

#endif  // FESK_ENCODING_BUFFER_HELPERS_H_
