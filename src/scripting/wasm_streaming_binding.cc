// Streaming WebAssembly compilation, host side: the "wasm_streaming"
// binding. When script calls WebAssembly.compileStreaming or
// instantiateStreaming, the engine calls OnWasmStreamingRequest with the
// resolved source; it wraps the engine's handle in a StreamingCompileHandle
// and hands it, with the source, to the implementation function the
// built-in scripts registered (internal/wasm_streaming), which pushes the
// body's chunks and then finishes or aborts. The engine compiles as the
// bytes arrive and settles the script's promise itself.
//
// Easy to get wrong:
//  - push reads a chunk's bytes and hands them over in the same call (the
//    engine copies them), so a script that reuses its buffer for the next
//    chunk is safe, and no collection can move inline bytes in between;
//  - the engine's abort carries only a number, so the reason lives in the
//    engine layer until the rejection runs: the handle object may be
//    collected long before;
//  - a request with no implementation registered (an environment whose
//    built-in scripts did not install one, or a context without an
//    environment) is script's doing, not ours: it rejects the promise with
//    an Error rather than stopping the process.
#include "scripting/wasm_streaming.h"

#include <memory>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_object.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/value_bytes.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kClassName[] = "WasmStreamingHandle";

class StreamingCompileHandle : public BindingObject {
 public:
  StreamingCompileHandle(Environment* env, engine::Local<engine::Object> object)
      : BindingObject(env, object) {
    MakeWeak();
  }

  static void New(const Info& info) {
    new StreamingCompileHandle(GetCallerEnvironment(info), info.This());
  }

  // A new handle object, or empty (an exception pending) when none could
  // be made.
  static engine::MaybeLocal<engine::Object> Create(Environment* env);

  void Attach(std::shared_ptr<engine::WasmStreaming> streaming) {
    streaming_ = std::move(streaming);
    bytes_pushed_ = 0;
  }

  static void SetUrl(const Info& info) {
    StreamingCompileHandle* handle = Unwrap<StreamingCompileHandle>(info.This());
    if (handle == nullptr) return;
    CHECK(handle->streaming_ != nullptr);
    CHECK_ARG_COUNT(info, 1);
    CHECK_ARG(info, 0, IsString);
    Utf8Text url(info.GetIsolate(), info[0]);
    handle->streaming_->SetUrl(url.out(), url.length());
  }

  static void Push(const Info& info) {
    StreamingCompileHandle* handle = Unwrap<StreamingCompileHandle>(info.This());
    if (handle == nullptr) return;
    CHECK(handle->streaming_ != nullptr);
    CHECK_ARG_COUNT(info, 1);
    engine::Local<engine::Value> chunk = info[0];
    const char* data;
    size_t length;
    ViewContents contents;
    if (chunk->IsArrayBufferView()) {
      contents.Read(chunk.As<engine::ArrayBufferView>());
      data = contents.data();
      length = contents.length();
    } else if (chunk->IsArrayBuffer()) {
      engine::Local<engine::ArrayBuffer> buffer = chunk.As<engine::ArrayBuffer>();
      data = static_cast<const char*>(buffer->Data());
      length = buffer->ByteLength();
    } else if (chunk->IsSharedArrayBuffer()) {
      engine::Local<engine::SharedArrayBuffer> buffer = chunk.As<engine::SharedArrayBuffer>();
      data = static_cast<const char*>(buffer->Data());
      length = buffer->ByteLength();
    } else {
      info.GetIsolate()->ThrowException(MakeCodedError(
          info.GetIsolate(), ErrorCode::kInvalidArgType,
          "The chunk of a WebAssembly stream must be an ArrayBuffer or an ArrayBufferView"));
      return;
    }
    handle->streaming_->OnBytesReceived(reinterpret_cast<const uint8_t*>(data), length);
    handle->bytes_pushed_ += length;
  }

  static void Finish(const Info& info) {
    StreamingCompileHandle* handle = Unwrap<StreamingCompileHandle>(info.This());
    if (handle == nullptr) return;
    CHECK(handle->streaming_ != nullptr);
    handle->streaming_->Finish(true);
  }

  static void Abort(const Info& info) {
    StreamingCompileHandle* handle = Unwrap<StreamingCompileHandle>(info.This());
    if (handle == nullptr) return;
    CHECK(handle->streaming_ != nullptr);
    CHECK_ARG_COUNT(info, 1);
    handle->streaming_->Abort(info[0]);
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    if (bytes_pushed_ > 0) graph->AddVertex("bytes", bytes_pushed_, "bytes");
  }
  const char* MemoryInfoName() const override { return kClassName; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  std::shared_ptr<engine::WasmStreaming> streaming_;
  uint64_t bytes_pushed_ = 0;
};

const BindingMethod kHandleMethods[] = {
    {"setUrl", StreamingCompileHandle::SetUrl},
    {"push", StreamingCompileHandle::Push},
    {"finish", StreamingCompileHandle::Finish},
    {"abort", StreamingCompileHandle::Abort},
};

// Made on the first streaming compilation.
const BindingClass kHandleClass = {kClassName, BindingObject::ClassTemplate,
                                   StreamingCompileHandle::New, kHandleMethods};

engine::MaybeLocal<engine::Object> StreamingCompileHandle::Create(Environment* env) {
  engine::Local<engine::Function> constructor = env->wasm_streaming_wrapper_constructor();
  if (constructor.IsEmpty()) {
    if (!MakeClassTemplate(env, kHandleClass)->GetFunction(env->context()).ToLocal(&constructor)) {
      return {};
    }
    env->set_wasm_streaming_wrapper_constructor(constructor);
  }
  return constructor->NewInstance(env->context(), 0, nullptr);
}

void SetWasmStreamingImplementation(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Local<engine::Value> implementation = info[0];
  env->set_wasm_streaming_callback(implementation->IsFunction()
                                       ? implementation.As<engine::Function>()
                                       : engine::Local<engine::Function>());
}

}  // namespace

void OnWasmStreamingRequest(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  std::shared_ptr<engine::WasmStreaming> streaming =
      engine::WasmStreaming::Unpack(isolate, info.Data());
  CHECK(streaming != nullptr);
  CHECK_ARG_COUNT(info, 1);
  Environment* env = GetCallerEnvironment(info);
  engine::Local<engine::Function> implementation;
  if (env != nullptr) implementation = env->wasm_streaming_callback();
  if (implementation.IsEmpty()) {
    isolate->ThrowError("WebAssembly streaming compilation is not available in this context");
    return;
  }
  engine::Local<engine::Object> object;
  if (!StreamingCompileHandle::Create(env).ToLocal(&object)) return;
  StreamingCompileHandle* handle = BindingObject::Unwrap<StreamingCompileHandle>(object);
  CHECK(handle != nullptr);
  handle->Attach(std::move(streaming));
  engine::Local<engine::Value> argv[] = {object, info[0]};
  engine::Local<engine::Value> result;
  if (implementation->Call(env->context(), info.This(), 2, argv).ToLocal(&result)) {
    CHECK(result->IsUndefined());
  }
}

namespace {

const BindingMember kMembers[] = {
    {"setWasmStreamingImplementation", SetWasmStreamingImplementation},
    BindingLazyClass(kHandleClass),
    // The engine calls it for each streaming compilation.
    BindingListed(OnWasmStreamingRequest),
};

}  // namespace

FESK_BINDING(wasm_streaming, kMembers);

}  // namespace fesk
