// The value serializer and deserializer: script values to bytes and back in
// the wire format that scripts reach through the `engine` module. (Messages
// between threads do not use it: they go through the engine's own clone.)
//
// The bytes are a header (0xFF and the version as a varint) and then values,
// each a one-byte tag and its contents; engine/src/serializer.cc lists the
// tags. Objects are numbered in the order they are first written, and an
// object met again is written as a reference to its number, so cycles and
// shared objects come back as they were.
//
// What a writer cannot write (functions, symbols, proxies, WebAssembly
// modules and memories, promises and the like) goes to its delegate's
// ThrowDataCloneError. Host objects (objects made from a template with
// internal fields, and every typed array and data view once
// SetTreatArrayBufferViewsAsHostObjects(true)) go to the delegate's
// WriteHostObject, which writes them with the raw Write* calls; the reader's
// delegate reads them back with the raw Read* calls.
//
// Delegate methods report failure as the layer's calls do: empty (Nothing)
// with an exception thrown. The defaults throw the errors a delegate-less
// writer or reader would.
//
// Bytes handed to a reader are outside input: every length, tag, number and
// reference is checked, and malformed data gives an Error, never a read
// past the end. The reader works on its own copy of them.
#ifndef FESK_ENGINE_SERIALIZER_H_
#define FESK_ENGINE_SERIALIZER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "engine/array_buffer.h"
#include "engine/value.h"

namespace engine {

class ValueSerializer {
 public:
  // The version a writer puts in its header. A reader takes this version
  // and every older one (down to headerless data, version 0).
  static constexpr uint32_t kWireFormatVersion = 15;

  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Throws the error for a value that cannot be written; `message` says
    // which value.
    virtual void ThrowDataCloneError(Local<String> message) = 0;
    // Writes a host object with the writer's raw calls: Just(true), or
    // Nothing with an exception thrown.
    virtual Maybe<bool> WriteHostObject(Isolate* isolate, Local<Object> object) {
      ThrowDataCloneError(ValueSerializer::CloneErrorMessage(isolate, object));
      return Nothing<bool>();
    }
    // The number under which a shared array buffer is written (the reader
    // is given the buffer under the same number).
    virtual Maybe<uint32_t> GetSharedArrayBufferId(Isolate* isolate,
                                                   Local<SharedArrayBuffer> buffer) {
      ThrowDataCloneError(ValueSerializer::CloneErrorMessage(isolate, buffer));
      return Nothing<uint32_t>();
    }
  };

  // Without a delegate, clone errors are thrown as Errors and host objects
  // and shared array buffers cannot be written.
  explicit ValueSerializer(Isolate* isolate, Delegate* delegate = nullptr);
  ~ValueSerializer();
  ValueSerializer(const ValueSerializer&) = delete;
  ValueSerializer& operator=(const ValueSerializer&) = delete;

  void WriteHeader();
  // Just(true), or Nothing with an exception thrown (a clone error, or what
  // a getter or the delegate threw); the bytes written are then incomplete.
  Maybe<bool> WriteValue(Local<Context> context, Local<Value> value);
  // The bytes written so far, handed over: memory from malloc() that the
  // caller frees with free(). The writer starts empty again (objects
  // written earlier are still written as references).
  std::pair<uint8_t*, size_t> Release();

  // `buffer` is written as "transferred under `transfer_id`" instead of
  // with its bytes.
  void TransferArrayBuffer(uint32_t transfer_id, Local<ArrayBuffer> buffer);
  void SetTreatArrayBufferViewsAsHostObjects(bool mode);

  // Raw writes, for delegates and for callers that frame values.
  void WriteUint32(uint32_t value);
  void WriteUint64(uint64_t value);
  void WriteDouble(double value);
  void WriteRawBytes(const void* source, size_t length);

  // The text of a clone error for `value` ("#<Promise> could not be
  // cloned."). Runs no script.
  static Local<String> CloneErrorMessage(Isolate* isolate, Local<Value> value);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class ValueDeserializer {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Reads a host object with the reader's raw calls: the object, or empty
    // with an exception thrown.
    virtual MaybeLocal<Object> ReadHostObject(Isolate* isolate) {
      ValueDeserializer::ThrowHostObjectError(isolate);
      return MaybeLocal<Object>();
    }
  };

  // Copies `size` bytes at `data`: the caller's memory may move or change
  // once this returns.
  ValueDeserializer(Isolate* isolate, const uint8_t* data, size_t size,
                    Delegate* delegate = nullptr);
  ~ValueDeserializer();
  ValueDeserializer(const ValueDeserializer&) = delete;
  ValueDeserializer& operator=(const ValueDeserializer&) = delete;

  // Reads the header when there is one (data without one is version 0).
  // Nothing, with an Error thrown, for a version newer than
  // ValueSerializer::kWireFormatVersion or one that cannot be read.
  Maybe<bool> ReadHeader(Local<Context> context);
  // The next value, or empty with an exception thrown (an Error for
  // malformed data, or what the delegate or the engine threw).
  MaybeLocal<Value> ReadValue(Local<Context> context);
  uint32_t GetWireFormatVersion() const;

  // The buffers that the writer wrote as transferred or shared under `id`.
  void TransferArrayBuffer(uint32_t id, Local<ArrayBuffer> buffer);
  void TransferSharedArrayBuffer(uint32_t id, Local<SharedArrayBuffer> buffer);

  // Raw reads: false, with nothing thrown, when the data runs out.
  [[nodiscard]] bool ReadUint32(uint32_t* value);
  [[nodiscard]] bool ReadUint64(uint64_t* value);
  [[nodiscard]] bool ReadDouble(double* value);
  // Points *data at the next `length` bytes of the reader's copy.
  [[nodiscard]] bool ReadRawBytes(size_t length, const void** data);
  // The reader's copy of the bytes: *data from ReadRawBytes minus Bytes()
  // is the offset of those bytes in what the reader was given.
  const uint8_t* Bytes() const;

  // What the default ReadHostObject throws.
  static void ThrowHostObjectError(Isolate* isolate);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine

#endif  // FESK_ENGINE_SERIALIZER_H_
