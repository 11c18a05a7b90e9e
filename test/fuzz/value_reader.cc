// libFuzzer target over the value deserializer: the input is handed to a
// reader as serialized bytes (header and all). Such bytes come from files
// and peers, so no input may crash, assert or read outside the data; a
// malformed one throws, which is fine. The reader has a host-object
// delegate that reads a raw number (and sometimes raw bytes or a nested
// value) and buffers transferred under 0 and 1, so those roads are taken
// too; whatever is read is written again, so the writer meets every odd
// object the reader can make.
//
// Built only with clang and -DFESK_FUZZERS=ON, in a build dir of its own:
//   CC=clang CXX=clang++ cmake -B build-fuzz -DFESK_FUZZERS=ON \
//       -DFESK_BUILD_TESTS=OFF -DFESK_BUILD_BENCH=OFF
//   cmake --build build-fuzz --target fuzz_value_reader
//   ASAN_OPTIONS=detect_leaks=0 build-fuzz/test/fuzz/fuzz_value_reader \
//       -max_total_time=600 -max_len=4096
// A bounded run by hand; never part of CI. Leak checks stay off: the
// engine frees its heap at collections and is never torn down here, which
// the leak checker takes for leaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/engine.h"
#include "fuzz_engine.h"

namespace {

// Buffers to transfer, made once: shared memory is mapped per buffer, and a
// buffer per input runs out of mappings long before a collection frees them.
struct Transferred {
  explicit Transferred(engine::Isolate* isolate)
      : buffer(isolate, engine::ArrayBuffer::New(isolate, 16).ToLocalChecked()),
        shared(isolate, engine::SharedArrayBuffer::New(isolate, 16).ToLocalChecked()) {}
  engine::Global<engine::ArrayBuffer> buffer;
  engine::Global<engine::SharedArrayBuffer> shared;
};

class HostReader : public engine::ValueDeserializer::Delegate {
 public:
  explicit HostReader(engine::Isolate* isolate) : isolate_(isolate) {}
  engine::ValueDeserializer* reader = nullptr;

  engine::MaybeLocal<engine::Object> ReadHostObject(engine::Isolate*) override {
    uint32_t kind;
    if (!reader->ReadUint32(&kind)) return Fail();
    engine::Local<engine::Context> context = isolate_->GetCurrentContext();
    engine::Local<engine::Object> object = engine::Object::New(isolate_);
    if (kind % 3 == 1) {
      const void* bytes;
      uint32_t length;
      if (!reader->ReadUint32(&length) || !reader->ReadRawBytes(length, &bytes)) return Fail();
    } else if (kind % 3 == 2) {
      engine::Local<engine::Value> nested;
      if (!reader->ReadValue(context).ToLocal(&nested)) return engine::MaybeLocal<engine::Object>();
      if (object->Set(context, 0u, nested).IsNothing()) return engine::MaybeLocal<engine::Object>();
    }
    return object;
  }

 private:
  engine::MaybeLocal<engine::Object> Fail() {
    isolate_->ThrowError("host object cut short");
    return engine::MaybeLocal<engine::Object>();
  }
  engine::Isolate* isolate_;
};

class HostWriter : public engine::ValueSerializer::Delegate {
 public:
  explicit HostWriter(engine::Isolate* isolate) : isolate_(isolate) {}
  void ThrowDataCloneError(engine::Local<engine::String> message) override {
    isolate_->ThrowException(engine::Exception::Error(message));
  }
  engine::Maybe<uint32_t> GetSharedArrayBufferId(engine::Isolate*,
                                                 engine::Local<engine::SharedArrayBuffer>) override {
    return engine::Just(1u);
  }

 private:
  engine::Isolate* isolate_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Engine* engine_state = fuzz::TheEngine();
  engine::Isolate* isolate = engine_state->isolate;
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = engine_state->context;
  engine::TryCatch try_catch(isolate);
  // Never freed: the isolate, torn down at exit, takes their handles along.
  static Transferred* transferred = new Transferred(isolate);

  HostReader host_reader(isolate);
  engine::ValueDeserializer reader(isolate, data, size, &host_reader);
  host_reader.reader = &reader;
  reader.TransferArrayBuffer(0, engine::Local<engine::ArrayBuffer>::New(isolate,
                                                                        transferred->buffer));
  reader.TransferSharedArrayBuffer(
      1, engine::Local<engine::SharedArrayBuffer>::New(isolate, transferred->shared));
  engine::Local<engine::Value> value;
  if (reader.ReadHeader(context).IsNothing() || !reader.ReadValue(context).ToLocal(&value)) {
    return 0;
  }

  HostWriter host_writer(isolate);
  engine::ValueSerializer writer(isolate, &host_writer);
  writer.WriteHeader();
  if (writer.WriteValue(context, value).IsJust()) free(writer.Release().first);
  return 0;
}
