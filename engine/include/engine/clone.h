// Messages between isolates of one process (ClonedValue): a value written on
// one thread with the engine's structured clone and read once, on any thread,
// into another isolate.
//
// What a clone carries without help: primitives, plain objects and arrays
// (cycles and shared parts kept), Date, RegExp, Map, Set, boxed primitives,
// BigInts, typed arrays and data views, array buffers (copied, or moved when
// named in the transfer list), SharedArrayBuffers (the same memory on both
// sides), WebAssembly modules (the same compiled code) and errors (their
// class, message and stack; the engine's own clone refuses them, so the layer
// writes them). Every other object goes to the delegate, which writes it as
// a number of its own choosing and gives an object back for that number when
// reading; functions, symbols and the like are refused with the delegate's
// clone error.
//
// Easy to get wrong: the record owns whatever it carries (moved buffer
// memory, references to shared memory and to compiled modules); dropping
// it, on any thread, frees those. A record that moved buffers hands them to
// its first reader, so it is read at most once; any other record may be
// read by several isolates, one after another or at once. Transferred
// buffers are detached only when the whole write succeeded.
#ifndef FESK_ENGINE_CLONE_H_
#define FESK_ENGINE_CLONE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/handles.h"

namespace engine {

class ArrayBuffer;

class CloneDelegate {
 public:
  virtual ~CloneDelegate() = default;
  // An object the engine cannot write itself: the number the reader gets
  // back, or Nothing with an exception pending.
  virtual Maybe<uint32_t> WriteHostObject(Isolate* isolate, Local<Object> object) = 0;
  // The object for a number WriteHostObject gave; empty with an exception
  // pending.
  virtual MaybeLocal<Object> ReadHostObject(Isolate* isolate, uint32_t index) = 0;
  // Throws the error for a value that cannot be cloned.
  virtual void ThrowDataCloneError(Isolate* isolate, Local<String> message) = 0;
};

class ClonedValue {
 public:
  ~ClonedValue();
  ClonedValue(const ClonedValue&) = delete;
  ClonedValue& operator=(const ClonedValue&) = delete;

  // Writes `value`, moving the buffers of `transfer` into the record (each
  // must be a detachable buffer named once). Null with an exception pending.
  static std::unique_ptr<ClonedValue> Write(Local<Context> context, Local<Value> value,
                                            const std::vector<Local<ArrayBuffer>>& transfer,
                                            CloneDelegate* delegate);
  // Reads the value in `context`; empty with an exception pending, and
  // empty (with an error) when a record that moved buffers was read
  // already.
  MaybeLocal<Value> Read(Local<Context> context, CloneDelegate* delegate);

  // Bytes of the record itself (not counting moved or shared memory).
  size_t ByteLength() const;

  struct Impl;

 private:
  ClonedValue();
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine

#endif  // FESK_ENGINE_CLONE_H_
