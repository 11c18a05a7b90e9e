// CodecStream: the script-facing half of the compression streams, one class
// per codec (zlib, Brotli decoder, Brotli encoder). A built-in script drives
// a stream chunk by chunk: each write hands in an input range and an output
// range, runs the codec once (at once on the loop thread, or on the thread
// pool), and leaves the output space and the input still unconsumed in the
// shared write-result array. Codec failures never throw: they reach the
// script object's "onerror" function as (message, error number, code).
//
// The codec record supplies Work (may run on a pool thread), ErrorAfterWork
// (loop thread), Close, InputLeft, OutputLeft and MemoryInfo; its script
// methods init, params and reset live with the codec.
//
// Easy to get wrong:
//  - script-made views of up to about 96 bytes keep their bytes inside the
//    object, where a collection moves them. So the write-result array is
//    kept as a handle and written through a fresh pointer after each write;
//    a synchronous write takes its raw pointers only after every call that
//    may collect; a pool write borrows both ranges and writes the output
//    back on completion.
//  - while a write runs on the pool the loop thread leaves the codec alone:
//    a second write, params and reset are refused (assertion), a close is
//    deferred to the write's completion.
//  - library allocations happen on pool threads: they are counted with
//    atomic adds and handed to the engine's external-memory count only on
//    the loop thread, once per operation.
#ifndef FESK_ENCODING_COMPRESSION_STREAM_H_
#define FESK_ENCODING_COMPRESSION_STREAM_H_

#include <uv.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/assert.h"
#include "core/async_resource_wrap.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/per_isolate_data.h"
#include "core/process_utils.h"
#include "core/thread_pool_job.h"
#include "encoding/buffer_helpers.h"
#include "engine/engine.h"

namespace fesk {

// Stream modes, shared by the codecs and the constants.
enum CodecMode : int {
  kModeNone = 0,
  kModeDeflate = 1,
  kModeInflate = 2,
  kModeGzip = 3,
  kModeGunzip = 4,
  kModeDeflateRaw = 5,
  kModeInflateRaw = 6,
  kModeUnzip = 7,
  kModeBrotliDecode = 8,
  kModeBrotliEncode = 9,
};

// What a call that needs the stream idle throws while a write is running.
constexpr char kCodecBusy[] = "The stream is busy with a write";

// The largest flush value a write takes (zlib's Z_BLOCK).
constexpr uint32_t kMaxCodecFlush = 5;

// One codec failure; no code means no failure.
struct CodecError {
  const char* message = nullptr;
  const char* code = nullptr;
  int err = 0;
  bool IsError() const { return code != nullptr; }
};

// What the codec libraries allocated through a stream: bytes allocated minus
// freed since the last report (updated from any thread), and what has been
// reported to the engine (loop thread only).
struct CodecMemory {
  std::atomic<int64_t> unreported{0};
  uint64_t reported = 0;
};

// The allocator handed to zlib and Brotli, with the stream's CodecMemory as
// the opaque value. Every block carries its total size in an 8-byte header.
void* CodecAllocate(void* opaque, size_t size);
void CodecFree(void* opaque, void* block);
inline void* CodecAllocateItems(void* opaque, unsigned items, unsigned size) {
  return CodecAllocate(opaque, static_cast<size_t>(items) * size);
}

template <typename Codec>
class CodecStream final : public AsyncResourceWrap, public ThreadPoolJob {
 public:
  using Info = engine::FunctionCallbackInfo<engine::Value>;
  static constexpr int kWriteCallbackField = 2;
  static constexpr int kInternalFieldCount = 3;

  CodecStream(Environment* env, engine::Local<engine::Object> object, int mode)
      : AsyncResourceWrap(env, object, PROVIDER_CODECSTREAM), ThreadPoolJob(env) {
    MakeWeak();
    codec_.set_mode(mode);
  }

  ~CodecStream() override {
    CHECK(!write_in_progress_);
    CloseStream();
    CHECK_EQ(memory_.reported, 0u);
    CHECK_EQ(memory_.unreported.load(), 0);
  }

  Codec& codec() { return codec_; }
  CodecMemory* memory() { return &memory_; }
  bool write_in_progress() const { return write_in_progress_; }

  // Whether `value` can take a write's results: the output and input left.
  static bool IsWriteResult(engine::Local<engine::Value> value) {
    return value->IsUint32Array() && value.As<engine::Uint32Array>()->Length() >= 2;
  }

  // Called by the codec's init: where results go and whom to call back.
  void SetInitialised(engine::Local<engine::Uint32Array> write_result,
                      engine::Local<engine::Function> write_callback) {
    CHECK_GE(write_result->Length(), 2u);
    write_result_.Reset(isolate(), write_result);
    object()->SetInternalField(kWriteCallbackField, write_callback);
    initialised_ = true;
  }

  // Reports a codec failure to the script object's error handler; ends the
  // write it belongs to, and carries out a close asked for meanwhile.
  void EmitError(const CodecError& error) {
    engine::Isolate* isolate = this->isolate();
    CHECK(isolate->GetCurrentContext() == env()->context());
    CHECK(error.message != nullptr && error.code != nullptr);
    engine::HandleScope scope(isolate);
    engine::Local<engine::Value> argv[] = {
        OneByte(isolate, error.message),
        engine::Integer::New(isolate, error.err),
        OneByte(isolate, error.code),
    };
    (void)MakeCallbackByKey(env()->isolate_data()->onerror_string(), 3, argv);
    write_in_progress_ = false;
    if (pending_close_) CloseStream();
  }

  // Hands the libraries' allocations since the last report to the engine.
  void ReportMemory() {
    const int64_t change = memory_.unreported.exchange(0);
    if (change == 0) return;
    if (change < 0) CHECK_GE(memory_.reported, static_cast<uint64_t>(-change));
    memory_.reported += change;
    isolate()->AdjustAmountOfExternalAllocatedMemory(change);
  }

  // Ends the codec's library state, or defers that to the end of a write.
  void CloseStream() {
    if (write_in_progress_) {
      pending_close_ = true;
      return;
    }
    pending_close_ = false;
    closed_ = true;
    codec_.Close();
    ReportMemory();
  }

  // ---- Script methods -------------------------------------------------------

  static void New(const Info& info) {
    CHECK_ARG_IF(info, 0, info[0]->IsInt32() && Codec::AcceptsMode(info[0].As<engine::Int32>()->Value()),
                 "mode of this codec");
    Environment* env = GetCallerEnvironment(info);
    CHECK_NOT_NULL(env);
    const int mode = info[0].As<engine::Int32>()->Value();
    new CodecStream(env, info.This(), mode);
  }

  template <bool kAsync>
  static void Write(const Info& info) {
    engine::Local<engine::Context> context = info.GetIsolate()->GetCurrentContext();
    CHECK_ARG_COUNT(info, 7);
    CHECK_ARG_IF(info, 0, info[0]->IsUint32() && info[0].As<engine::Uint32>()->Value() <= kMaxCodecFlush,
                 "flush mode");
    const uint32_t flush = info[0].As<engine::Uint32>()->Value();
    uint32_t in_offset = 0, in_length = 0, out_offset, out_length;
    const bool has_input = !info[1]->IsNull();
    if (has_input) {
      CHECK_ARG_IF(info, 1, IsBufferView(info[1]), "ArrayBufferView");
      if (!info[2]->Uint32Value(context).To(&in_offset)) return;
      if (!info[3]->Uint32Value(context).To(&in_length)) return;
      CHECK_ARG_IF(info, 3, InRange(info[1], in_offset, in_length), "range of the input");
    }
    CHECK_ARG_IF(info, 4, IsBufferView(info[4]), "ArrayBufferView");
    if (!info[5]->Uint32Value(context).To(&out_offset)) return;
    if (!info[6]->Uint32Value(context).To(&out_length)) return;
    CHECK_ARG_IF(info, 6, InRange(info[4], out_offset, out_length), "range of the output");

    auto* self = Unwrap<CodecStream>(info.This());
    if (self == nullptr) return;
    if (!self->initialised_ || self->closed_ || self->write_in_progress_ ||
        self->pending_close_) {
      return ThrowInvalidState(info.GetIsolate(),
                               "The stream is not set up, closed, or busy with a write");
    }
    if (kAsync) {
      self->WriteOnPool(info[1], in_offset, in_length, info[4], out_offset, out_length, flush);
    } else {
      self->WriteNow(info[1], in_offset, in_length, info[4], out_offset, out_length, flush);
    }
  }

  static void Close(const Info& info) {
    auto* self = Unwrap<CodecStream>(info.This());
    if (self == nullptr) return;
    if (!self->initialised_) return ThrowInvalidState(info.GetIsolate(), "The stream is not set up");
    self->CloseStream();
  }

  static constexpr BindingMember kMethods[] = {
      {"write", Write<true>},  {"writeSync", Write<false>},  {"close", Close},
      {"init", Codec::Init},   {"params", Codec::Params},    {"reset", Codec::Reset},
  };

  // The class, installed by the compression binding under the codec's
  // class name.
  static constexpr BindingClass kClass = {Codec::kClassName, AsyncResourceWrap::ClassTemplate, New,
                                          kMethods, {}, kInternalFieldCount};

  // ---- ThreadPoolJob --------------------------------------------------------

  void DoWork() override { codec_.Work(); }

  void OnWorkDone(int status) override {
    write_in_progress_ = false;
    if (output_borrow_ != nullptr) output_borrow_->WriteBack(output_offset_, output_length_);
    input_borrow_.reset();
    output_borrow_.reset();
    if (status == UV_ECANCELED) {
      CloseStream();
    } else {
      CHECK_EQ(status, 0);
      engine::HandleScope scope(isolate());
      engine::Context::Scope context_scope(env()->context());
      if (CheckError()) {
        PublishResult();
        engine::Local<engine::Value> callback = object()->GetInternalField(kWriteCallbackField);
        CHECK(callback->IsFunction());
        (void)MakeCallback(callback.As<engine::Function>(), 0, nullptr);
        if (pending_close_) CloseStream();
      }
    }
    ReportMemory();
    // Last: the object may go with its last reference (environment tear-down).
    ReleaseStrong();
  }

  // ---- HeapRetainer ---------------------------------------------------------

  void MemoryInfo(MemoryGraph* graph) const override {
    codec_.MemoryInfo(graph);
    const uint64_t total = memory_.reported + memory_.unreported.load();
    if (total != 0) graph->AddVertex(Codec::kLibraryMemoryName, total, "codec_memory");
  }
  const char* MemoryInfoName() const override { return Codec::kDiagnosticName; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  static engine::Local<engine::String> OneByte(engine::Isolate* isolate, const char* text) {
    return engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(text))
        .ToLocalChecked();
  }

  static bool InRange(engine::Local<engine::Value> view, uint32_t offset, uint32_t length) {
    const size_t view_length = BufferLength(view);
    return offset <= view_length && length <= view_length - offset;
  }

  // The error test; false when the failure has been reported.
  bool CheckError() {
    const CodecError error = codec_.ErrorAfterWork();
    if (!error.IsError()) return true;
    EmitError(error);
    return false;
  }

  void PublishResult() {
    engine::HandleScope scope(isolate());
    engine::Local<engine::Uint32Array> view = write_result_.Get(isolate());
    const uint32_t values[2] = {codec_.OutputLeft(), codec_.InputLeft()};
    // The array is the script's: one it detached since hears nothing.
    char* data = BufferData(view);
    if (data == nullptr || BufferLength(view) < sizeof(values)) return;
    memcpy(data, values, sizeof(values));
  }

  void WriteNow(engine::Local<engine::Value> input, uint32_t in_offset, uint32_t in_length,
                engine::Local<engine::Value> output, uint32_t out_offset, uint32_t out_length,
                uint32_t flush) {
    write_in_progress_ = true;
    env()->PrintSyncCallStack();
    // Every view gets its buffer object first: making one may collect and
    // move the bytes of the other.
    if (!input->IsNull()) BufferData(input);
    BufferData(output);
    const char* in = input->IsNull() ? nullptr : BufferData(input);
    char* out = BufferData(output);
    codec_.SetBuffers(in == nullptr ? nullptr : reinterpret_cast<const uint8_t*>(in) + in_offset,
                      in_length, reinterpret_cast<uint8_t*>(out) + (out ? out_offset : 0),
                      out_length, flush);
    codec_.Work();
    if (CheckError()) {
      PublishResult();
      write_in_progress_ = false;
    }
    ReportMemory();
  }

  void WriteOnPool(engine::Local<engine::Value> input, uint32_t in_offset, uint32_t in_length,
                   engine::Local<engine::Value> output, uint32_t out_offset, uint32_t out_length,
                   uint32_t flush) {
    const uint8_t* in = nullptr;
    if (!input->IsNull()) {
      input_borrow_ = std::make_unique<engine::BufferBorrow>(
          isolate(), input.As<engine::ArrayBufferView>());
      if (input_borrow_->data() != nullptr) in = input_borrow_->data() + in_offset;
    }
    output_borrow_ =
        std::make_unique<engine::BufferBorrow>(isolate(), output.As<engine::ArrayBufferView>());
    uint8_t* out = output_borrow_->data();
    if (out != nullptr) out += out_offset;
    output_offset_ = out_offset;
    output_length_ = out_length;
    AcquireStrong();
    write_in_progress_ = true;
    codec_.SetBuffers(in, in_length, out, out_length, flush);
    Schedule();
    ReportMemory();
  }

  bool initialised_ = false;
  bool write_in_progress_ = false;
  bool pending_close_ = false;
  bool closed_ = false;
  engine::Global<engine::Uint32Array> write_result_;
  std::unique_ptr<engine::BufferBorrow> input_borrow_;
  std::unique_ptr<engine::BufferBorrow> output_borrow_;
  // The part of the output view the codec may write: only that goes back
  // into a borrowed copy.
  size_t output_offset_ = 0;
  size_t output_length_ = 0;
  CodecMemory memory_;
  Codec codec_;
};

}  // namespace fesk

#endif  // FESK_ENCODING_COMPRESSION_STREAM_H_
