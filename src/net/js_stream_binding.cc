// The script-driven stream binding "js_stream": JSStream, a stream of the
// stream layer whose reads and writes script carries out, so that native
// stream consumers (the stream bridge, a TLS layer) can sit on a stream
// that only exists in script.
//
// Native requests become calls of handlers on the object, each answering
// 0 or a negative libuv code:
//   onreadstart(), onreadstop()         the consumer wants bytes, or not
//   onwrite(req, buffers)               copies of the bytes to write; script
//                                       calls finishWrite(req, status) later
//   onshutdown(req)                     script calls finishShutdown(req,
//                                       status) later
//   isclosing()                         true while the stream is closing
// Script feeds bytes in with readBuffer(view) and the end with emitEOF().
// The object also has the generic stream methods (writeBuffer, readStart,
// ...), through which script can drive the consumer's side itself.
//
// Easy to get wrong: a handler that throws is reported as an uncaught
// exception and the native caller sees UV_EPROTO (or "closing" for
// isclosing), never the exception; a handler that is not a function answers
// 0, as undefined does. A listener must give a buffer for every positive
// size it is asked for, and bytes fed in one call may arrive as several
// reads.
#include <cstring>
#include <vector>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "encoding/buffer_helpers.h"
#include "net/stream_api.h"
#include "process/uncaught_exception.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kClassName[] = "JSStream";

class JSStream final : public AsyncResourceWrap, public StreamApi {
 public:
  JSStream(Environment* env, engine::Local<engine::Object> object)
      : AsyncResourceWrap(env, object, PROVIDER_JSSTREAM), StreamApi(env) {
    MakeWeak();
  }

  int ReadStart() override { return CallHandler("onreadstart", 0, nullptr); }
  int ReadStop() override { return CallHandler("onreadstop", 0, nullptr); }

  int DoShutdown(ShutdownReq* req) override {
    engine::HandleScope scope(env()->isolate());
    engine::Local<engine::Value> argv[] = {req->GetAsyncWrap()->object()};
    return CallHandler("onshutdown", 1, argv);
  }

  int DoTryWrite(uv_buf_t**, size_t*) override { return 0; }

  int DoWrite(WriteReq* req, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) override {
    CHECK_NULL(send_handle);
    Environment* env = this->env();
    engine::Isolate* isolate = env->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(env->context());
    std::vector<engine::Local<engine::Value>> copies(count);
    for (size_t i = 0; i < count; ++i) {
      engine::Local<engine::Object> copy;
      CHECK(BufferCopyOf(env, bufs[i].base, bufs[i].len).ToLocal(&copy));
      copies[i] = copy;
    }
    engine::Local<engine::Value> argv[] = {
        req->GetAsyncWrap()->object(),
        engine::Array::New(isolate, copies.data(), copies.size())};
    return CallHandler("onwrite", 2, argv);
  }

  bool IsAlive() const override { return true; }

  bool IsClosing() const override {
    auto* self = const_cast<JSStream*>(this);
    engine::HandleScope scope(self->env()->isolate());
    engine::Local<engine::Value> result;
    if (!self->CallHandlerValue("isclosing", 0, nullptr).ToLocal(&result)) return true;
    return result->IsTrue();
  }

  AsyncResourceWrap* GetAsyncWrap() override { return this; }

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "JSStream"; }
  size_t SelfSize() const override { return sizeof(*this); }

  void FeedBytes(const char* data, size_t length) {
    while (length > 0) {
      uv_buf_t buf = ReportAlloc(length);
      CHECK(buf.base != nullptr && buf.len > 0);
      const size_t count = std::min<size_t>(length, buf.len);
      memcpy(buf.base, data, count);
      ReportRead(static_cast<ssize_t>(count), buf);
      data += count;
      length -= count;
    }
  }

 private:
  // The handler's result; empty when it threw (reported as uncaught).
  engine::MaybeLocal<engine::Value> CallHandlerValue(const char* name, int argc,
                                                      engine::Local<engine::Value> argv[]) {
    Environment* env = this->env();
    engine::Isolate* isolate = env->isolate();
    engine::EscapableHandleScope scope(isolate);
    engine::Context::Scope context_scope(env->context());
    engine::TryCatch try_catch(isolate);
    engine::Local<engine::Value> result;
    if (MakeCallbackByKey(NetName(isolate, name), argc, argv).ToLocal(&result)) {
      return scope.Escape(result);
    }
    if (try_catch.HasCaught() && !try_catch.HasTerminated() && !isolate->IsExecutionTerminating()) {
      RaiseCaughtAsUncaught(isolate, try_catch);
    }
    return {};
  }

  int CallHandler(const char* name, int argc, engine::Local<engine::Value> argv[]) {
    engine::Isolate* isolate = env()->isolate();
    engine::HandleScope scope(isolate);
    engine::TryCatch try_catch(isolate);
    engine::Local<engine::Value> result;
    int32_t value;
    if (!CallHandlerValue(name, argc, argv).ToLocal(&result)) return UV_EPROTO;
    if (!result->Int32Value(env()->context()).To(&value)) {
      if (!isolate->IsExecutionTerminating()) RaiseCaughtAsUncaught(isolate, try_catch);
      return UV_EPROTO;
    }
    return value;
  }
};

void New(const Info& info) {
  new JSStream(GetCallerEnvironment(info), info.This());
}

JSStream* Self(const Info& info) { return BindingObject::Unwrap<JSStream>(info.This()); }

void FinishRequest(const Info& info) {
  JSStream* self = Self(info);
  if (self == nullptr) return;
  StreamReq* req = StreamReq::FromObject(info[0]);
  CHECK_ARG_IF(info, 0, req != nullptr && req->stream() == self, "request of this stream");
  CHECK_ARG(info, 1, IsInt32);
  req->Done(info[1].As<engine::Int32>()->Value());
}

void ReadBuffer(const Info& info) {
  JSStream* self = Self(info);
  if (self == nullptr) return;
  CHECK_ARG(info, 0, IsArrayBufferView);
  engine::Local<engine::ArrayBufferView> view = info[0].As<engine::ArrayBufferView>();
  // A copy: the listener runs script, which may move a small view's bytes.
  std::vector<char> bytes(view->ByteLength());
  const size_t length = view->CopyContents(bytes.data(), bytes.size());
  self->FeedBytes(bytes.data(), length);
}

void EmitEOF(const Info& info) {
  JSStream* self = Self(info);
  if (self == nullptr) return;
  self->ReportRead(UV_EOF, uv_buf_init(nullptr, 0));
}

// Which finishing method serves which request is only a name: both finish
// the request they are given.
const BindingMethod kMethods[] = {
    {"finishWrite", FinishRequest},
    {"finishShutdown", FinishRequest},
    {"readBuffer", ReadBuffer},
    {"emitEOF", EmitEOF},
};

// The stream methods every stream class shares follow the class's own.
const BindingClass kJsStreamClass = {kClassName, AsyncResourceWrap::ClassTemplate,
                                     New,        kMethods,
                                     {},         StreamApi::kInternalFieldCount,
                                     StreamApi::AddMethods};

const BindingMember kMembers[] = {
    BindingClassMember(kJsStreamClass),
};

}  // namespace

FESK_BINDING(js_stream, kMembers);

}  // namespace fesk
