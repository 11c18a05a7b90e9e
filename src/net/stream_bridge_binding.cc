// The stream-bridge binding "stream_bridge": the StreamBridge class, which
// pipes one stream of the stream layer (a socket, a pipe, an open-file
// handle, a script-driven stream) into another without the bytes entering
// script.
//
//   new StreamBridge(source, sink)   listeners pushed on both streams
//   start()                          opens the bridge; the source reads
//   unpipe()                         stops it (nothing before start)
//   isClosed(), pendingWrites()
//   isBridgeable(value, asSink)      (on the binding) whether the value is a
//                                    live stream object a bridge can join:
//                                    a socket, pipe or terminal handle, or an
//                                    open-file handle; as the sink, also a
//                                    TLS connection (script checks that its
//                                    peer was verified first)
//   oncomplete()                     after the last write of a stopped bridge
//   onunpipe(status)                 once, on an immediate, after it stopped;
//                                    status is the first failed read or write
//                                    (0 when none), so script can report it
//
// The bridge object's `source` and `sink` properties hold the two stream
// objects, whose `pipeTarget` and `pipeSource` hold the bridge: the three
// live and go together, and the links are cleared after unpiping.
//
// Flow control: each read becomes one write; while a write is pending the
// source stops reading, and a sink without its own demand signal asks for
// another window (StreamBridge::kWindow) after each completed write. The
// read buffer is an engine backing store that the write request keeps until
// the write is done, so bytes are never copied.
//
// Easy to get wrong:
//  - a listener event may come while a stream is being destroyed: the
//    destroyed side is never called again (not even ReadStop);
//  - a write that fails at once has no request object: its error is kept
//    for script instead of being passed down to the sink's own listener;
//  - a source that refuses to start reading is treated as a read of that
//    error, or the bridge would wait for reads forever;
//  - a sink destroyed or shut down (by someone else) before the source
//    ended is reported as a broken pipe: the rest of the source never
//    arrived;
//  - writes still pending after unpiping keep the sink's listener attached
//    to count them, and only the last completion detaches it.
#include "net/stream_bridge.h"

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/script_call_scope.h"
#include "net/read_buffer.h"
#include "net/uv_stream_wrap.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kClassName[] = "StreamBridge";

engine::Local<engine::String> Key(engine::Isolate* isolate, const char* name) {
  return NetName(isolate, name);
}

}  // namespace

StreamBridge::StreamBridge(Environment* env, engine::Local<engine::Object> object,
                           StreamApi* source, StreamApi* sink)
    : AsyncResourceWrap(env, object, PROVIDER_STREAMBRIDGE), readable_(this), writable_(this) {
  MakeWeak();
  source->PushListener(&readable_);
  sink->PushListener(&writable_);
  sink_signals_demand_ = sink->HasWantsWrite();
}

StreamBridge::~StreamBridge() { Unpipe(true); }

StreamBridge* StreamBridge::New(StreamApi* source, StreamApi* sink,
                                engine::Local<engine::Object> object) {
  CHECK_NOT_NULL(source);
  CHECK_NOT_NULL(sink);
  Environment* env = source->stream_env();
  auto* bridge = new StreamBridge(env, object, source, sink);
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  if (object->Set(context, Key(isolate, "source"), source->JsObject()).IsNothing() ||
      source->JsObject()->Set(context, Key(isolate, "pipeTarget"), object).IsNothing() ||
      object->Set(context, Key(isolate, "sink"), sink->JsObject()).IsNothing() ||
      sink->JsObject()->Set(context, Key(isolate, "pipeSource"), object).IsNothing()) {
    delete bridge;
    return nullptr;
  }
  return bridge;
}

void StreamBridge::Start() {
  closed_ = false;
  writable_.OnStreamWantsWrite(kWindow);
}

void StreamBridge::Unpipe(bool in_deletion) {
  if (closed_) return;
  if (StreamApi* from = source()) from->ReadStop();
  closed_ = true;
  reading_ = false;
  if (StreamSource* from = readable_.source()) from->RemoveListener(&readable_);
  StreamSource* to = writable_.source();
  if (pending_writes_ == 0 && to != nullptr) to->RemoveListener(&writable_);
  if (in_deletion) return;
  StrongRef keep(this);
  env()->SetImmediate([keep](Environment*) { keep.get_as<StreamBridge>()->NotifyUnpiped(); });
}

void StreamBridge::NotifyUnpiped() {
  Environment* env = this->env();
  if (!env->may_call_into_script() || !has_object()) return;
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  engine::Local<engine::Object> self = object();
  engine::Local<engine::Value> argv[] = {engine::Integer::New(isolate, error_)};
  if (MakeCallbackByKey(Key(isolate, "onunpipe"), 1, argv).IsEmpty()) return;
  engine::Local<engine::Value> from;
  engine::Local<engine::Value> to;
  if (!self->Get(context, Key(isolate, "source")).ToLocal(&from) ||
      !self->Get(context, Key(isolate, "sink")).ToLocal(&to) || !from->IsObject() ||
      !to->IsObject()) {
    return;
  }
  engine::Local<engine::Value> null = engine::Null(isolate);
  if (self->Set(context, Key(isolate, "source"), null).IsNothing() ||
      self->Set(context, Key(isolate, "sink"), null).IsNothing() ||
      from.As<engine::Object>()->Set(context, Key(isolate, "pipeTarget"), null).IsNothing()) {
    return;
  }
  (void)to.As<engine::Object>()->Set(context, Key(isolate, "pipeSource"), null);
}

void StreamBridge::ShutdownSinkAndUnpipe(StreamApi* sink) {
  if (sink != nullptr && !sink_destroyed_) (void)sink->Shutdown(engine::Local<engine::Object>());
  Unpipe(false);
}

void StreamBridge::ProcessData(size_t nread, std::unique_ptr<engine::BackingStore> store) {
  CHECK(sink_signals_demand_ || pending_writes_ == 0);
  StreamApi* to = sink();
  CHECK_NOT_NULL(to);
  uv_buf_t buf = uv_buf_init(static_cast<char*>(store->Data()), static_cast<unsigned int>(nread));
  StreamWriteResult result = to->Write(&buf, 1, nullptr, engine::Local<engine::Object>());
  pending_writes_++;
  if (!result.async) {
    writable_.OnStreamAfterWrite(nullptr, result.err);
    return;
  }
  reading_ = false;
  result.req->SetBackingStore(std::move(store));
  if (!source_destroyed_ && source() != nullptr) source()->ReadStop();
}

// ---- The source's listener ----------------------------------------------------

uv_buf_t StreamBridge::ReadableSink::OnStreamAlloc(size_t suggested_size) {
  const size_t size = std::min(suggested_size, bridge_->wanted_);
  CHECK_GT(size, 0u);
  return AllocateReadBuffer(bridge_->env(), size);
}

void StreamBridge::ReadableSink::OnStreamRead(ssize_t nread, const uv_buf_t& buf) {
  StreamBridge* bridge = bridge_;
  Environment* env = bridge->env();
  std::unique_ptr<engine::BackingStore> store;
  if (buf.base != nullptr) store = env->read_stores().Take(buf.base);
  if (nread == 0) return;
  if (nread > 0) {
    CHECK_NOT_NULL(store);
    bridge->ProcessData(static_cast<size_t>(nread), std::move(store));
    return;
  }
  // End of stream or an error; the steps below may unpipe.
  StreamApi* sink = bridge->sink();
  bridge->end_reached_ = true;
  if (nread != UV_EOF && bridge->error_ == 0) bridge->error_ = static_cast<int>(nread);
  if (!bridge->source_destroyed_) {
    StreamApi* from = bridge->source();
    if (from != nullptr) from->ReadStop();
    // The source's own listener learns of the end or the error too.
    if (previous_ != nullptr) previous_->OnStreamRead(nread, uv_buf_init(nullptr, 0));
  }
  if (bridge->pending_writes_ == 0) bridge->ShutdownSinkAndUnpipe(sink);
}

void StreamBridge::ReadableSink::OnStreamDestroy() {
  bridge_->source_destroyed_ = true;
  if (!bridge_->end_reached_) OnStreamRead(UV_EPIPE, uv_buf_init(nullptr, 0));
}

// ---- The sink's listener --------------------------------------------------------

uv_buf_t StreamBridge::WritableSink::OnStreamAlloc(size_t suggested_size) {
  CHECK_NOT_NULL(previous_);
  return previous_->OnStreamAlloc(suggested_size);
}

void StreamBridge::WritableSink::OnStreamRead(ssize_t nread, const uv_buf_t& buf) {
  CHECK_NOT_NULL(previous_);
  previous_->OnStreamRead(nread, buf);
}

void StreamBridge::WritableSink::OnStreamAfterWrite(WriteReq* req, int status) {
  StreamBridge* bridge = bridge_;
  CHECK_GT(bridge->pending_writes_, 0u);
  bridge->pending_writes_--;
  Environment* env = bridge->env();
  if (bridge->closed_) {
    if (bridge->pending_writes_ != 0) return;
    engine::HandleScope scope(env->isolate());
    engine::Context::Scope context_scope(env->context());
    if (bridge->has_object() && env->may_call_into_script() &&
        bridge->MakeCallbackByKey(Key(env->isolate(), "oncomplete"), 0, nullptr).IsEmpty()) {
      return;
    }
    if (source_ != nullptr) source_->RemoveListener(this);
    return;
  }
  if (bridge->end_reached_) {
    ScriptCallScope scope(bridge, ScriptCallScope::kSkipTaskQueues);
    bridge->ShutdownSinkAndUnpipe(bridge->sink());
    return;
  }
  if (status != 0) {
    if (bridge->error_ == 0) bridge->error_ = status;
    StreamSink* prev = previous_;
    CHECK_NOT_NULL(prev);
    bridge->Unpipe(false);
    // A write that failed at once has no request for the sink's listener.
    if (req != nullptr) prev->OnStreamAfterWrite(req, status);
    return;
  }
  if (!bridge->sink_signals_demand_) OnStreamWantsWrite(kWindow);
}

void StreamBridge::WritableSink::OnStreamAfterShutdown(ShutdownReq* req, int status) {
  StreamSink* prev = previous_;
  CHECK_NOT_NULL(prev);
  // Someone else ended the sink before the source did.
  if (!bridge_->end_reached_ && bridge_->error_ == 0) bridge_->error_ = UV_EPIPE;
  bridge_->Unpipe(false);
  prev->OnStreamAfterShutdown(req, status);
}

void StreamBridge::WritableSink::OnStreamWantsWrite(size_t suggested_size) {
  StreamBridge* bridge = bridge_;
  bridge->wanted_ = suggested_size;
  if (bridge->reading_ || bridge->closed_) return;
  StreamApi* from = bridge->source();
  if (from == nullptr || bridge->source_destroyed_) return;
  ScriptCallScope scope(bridge, ScriptCallScope::kSkipTaskQueues);
  bridge->reading_ = true;
  const int err = from->ReadStart();
  if (err < 0) {
    bridge->reading_ = false;
    bridge->readable_.OnStreamRead(err, uv_buf_init(nullptr, 0));
  }
}

void StreamBridge::WritableSink::OnStreamDestroy() {
  StreamBridge* bridge = bridge_;
  // Bytes the source still had are lost: script must not take that for a
  // finished transfer.
  if (!bridge->end_reached_ && bridge->error_ == 0) bridge->error_ = UV_EPIPE;
  bridge->sink_destroyed_ = true;
  bridge->end_reached_ = true;
  bridge->pending_writes_ = 0;
  bridge->Unpipe(false);
}

// ---- Script methods --------------------------------------------------------------

namespace {

// Whether the built-in modules hand a handle to a bridge: a libuv stream or
// a file handle that holds its stream, and as the sink a TLS connection too
// (its writes are encrypted on their way out).
bool IsBridgeable(Environment* env, engine::Local<engine::Value> value, bool as_sink) {
  engine::Local<engine::FunctionTemplate> file_class = env->file_handle_template();
  engine::Local<engine::FunctionTemplate> tls_class = env->tls_wrap_constructor_template();
  const bool branded = UvStreamWrap::ConstructorTemplate(env)->HasInstance(value) ||
                       (!file_class.IsEmpty() && file_class->HasInstance(value)) ||
                       (as_sink && !tls_class.IsEmpty() && tls_class->HasInstance(value));
  return branded && StreamApi::FromObject(value) != nullptr;
}

}  // namespace

void StreamBridge::JsNew(const Info& info) {
  StreamApi* source = StreamApi::FromObject(info[0]);
  CHECK_ARG_IF(info, 0, source != nullptr, "stream");
  StreamApi* sink = StreamApi::FromObject(info[1]);
  CHECK_ARG_IF(info, 1, sink != nullptr, "stream");
  (void)New(source, sink, info.This());
}

void StreamBridge::JsIsBridgeable(const Info& info) {
  info.GetReturnValue().Set(
      IsBridgeable(GetCallerEnvironment(info), info[0], info[1]->IsTrue()));
}

void StreamBridge::JsUnpipe(const Info& info) {
  if (auto* bridge = Unwrap<StreamBridge>(info.This())) bridge->Unpipe(false);
}

void StreamBridge::JsStart(const Info& info) {
  if (auto* bridge = Unwrap<StreamBridge>(info.This())) bridge->Start();
}

void StreamBridge::JsIsClosed(const Info& info) {
  if (auto* bridge = Unwrap<StreamBridge>(info.This())) {
    info.GetReturnValue().Set(bridge->closed());
  }
}

void StreamBridge::JsPendingWrites(const Info& info) {
  if (auto* bridge = Unwrap<StreamBridge>(info.This())) {
    info.GetReturnValue().Set(bridge->pending_writes());
  }
}

namespace {

const BindingMethod kBridgeMethods[] = {
    {"unpipe", StreamBridge::JsUnpipe},
    {"start", StreamBridge::JsStart},
    {"isClosed", StreamBridge::JsIsClosed},
    {"pendingWrites", StreamBridge::JsPendingWrites},
};

const BindingMethod kMethods[] = {
    {"isBridgeable", StreamBridge::JsIsBridgeable},
};

const BindingClass kBridgeClass = {kClassName, AsyncResourceWrap::ClassTemplate,
                                   StreamBridge::JsNew, kBridgeMethods};

const BindingMember kMembers[] = {
    BindingClassMember(kBridgeClass),
    BindingInclude(kMethods),
};

}  // namespace

FESK_BINDING(stream_bridge, kMembers);

}  // namespace fesk
