// The stream layer's sources, listeners and requests, and StreamApi's write,
// shutdown and read delivery; see stream_api.h. The script methods are in
// stream_methods.cc.
#include "net/stream_api.h"

#include <cstring>

#include "core/assert.h"
#include "core/async_hook_state.h"
#include "core/environment.h"
#include "encoding/buffer_helpers.h"
#include "net/read_buffer.h"

namespace fesk {

engine::Local<engine::String> NetName(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

engine::Local<engine::String> StreamErrorKey(engine::Isolate* isolate) {
  return NetName(isolate, "error");
}


// ---- Listeners --------------------------------------------------------------

StreamSink::~StreamSink() {
  if (source_ != nullptr) source_->RemoveListener(this);
}

void StreamSink::OnStreamAfterWrite(WriteReq* req, int status) {
  CHECK_NOT_NULL(previous_);
  previous_->OnStreamAfterWrite(req, status);
}

void StreamSink::OnStreamAfterShutdown(ShutdownReq* req, int status) {
  CHECK_NOT_NULL(previous_);
  previous_->OnStreamAfterShutdown(req, status);
}

StreamSource::~StreamSource() {
  while (StreamSink* listener = head_) {
    listener->OnStreamDestroy();
    // The listener may have removed or deleted itself.
    if (head_ == listener) {
      head_ = listener->previous_;
      listener->source_ = nullptr;
      listener->previous_ = nullptr;
    }
  }
}

void StreamSource::PushListener(StreamSink* listener) {
  CHECK_NOT_NULL(listener);
  CHECK_NULL(listener->source_);
  listener->previous_ = head_;
  listener->source_ = this;
  head_ = listener;
}

void StreamSource::RemoveListener(StreamSink* listener) {
  StreamSink* after = nullptr;  // the listener pushed right after `listener`
  StreamSink* current = head_;
  while (current != nullptr && current != listener) {
    after = current;
    current = current->previous_;
  }
  CHECK_NOT_NULL(current);
  if (after == nullptr) {
    head_ = listener->previous_;
  } else {
    after->previous_ = listener->previous_;
  }
  listener->source_ = nullptr;
  listener->previous_ = nullptr;
}

uv_buf_t StreamSource::ReportAlloc(size_t suggested_size) {
  CHECK_NOT_NULL(head_);
  return head_->OnStreamAlloc(suggested_size);
}

void StreamSource::ReportRead(ssize_t nread, const uv_buf_t& buf) {
  if (nread > 0) bytes_read_ += static_cast<uint64_t>(nread);
  CHECK_NOT_NULL(head_);
  head_->OnStreamRead(nread, buf);
}

void StreamSource::ReportWantsWrite(size_t suggested_size) {
  CHECK_NOT_NULL(head_);
  head_->OnStreamWantsWrite(suggested_size);
}

void JsReportListener::OnStreamAfterWrite(WriteReq* req, int status) {
  OnStreamAfterReq(req, status);
}

void JsReportListener::OnStreamAfterShutdown(ShutdownReq* req, int status) {
  OnStreamAfterReq(req, status);
}

void JsReportListener::OnStreamAfterReq(StreamReq* req, int status) {
  StreamApi* stream = static_cast<StreamApi*>(source_);
  CHECK_NOT_NULL(stream);
  Environment* env = stream->stream_env();
  if (env->is_stopping()) return;
  AsyncResourceWrap* wrap = req->GetAsyncWrap();
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  CHECK(wrap->has_object());

  engine::Local<engine::Value> argv[] = {engine::Integer::New(isolate, status),
                                         stream->JsObject(), engine::Undefined(isolate)};
  if (const char* error = stream->Error()) {
    argv[2] = engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(error))
                  .ToLocalChecked();
    stream->ClearError();
  }
  engine::Local<engine::Object> object = wrap->object();
  engine::Local<engine::String> key = env->isolate_data()->oncomplete_string();
  if (object->Has(context, key).FromJust()) {
    (void)wrap->MakeCallbackByKey(key, 3, argv);
  }
}

namespace {

// A read of at most this many bytes is copied out of the store it was read
// into (see TakeReadBytes).
constexpr size_t kCopiedReadLimit = 4096;
// A read of at most this many bytes goes to script as a Buffer of its own
// (see TakeReadChunk): the engine keeps that few bytes inside the array
// object, in its young generation.
constexpr size_t kWholeChunkLimit = 96;
// The size of the read pool's buffers. A slice a program keeps keeps its
// whole pool buffer alive, so it stays small; copied reads take at most a
// quarter of one, which bounds what is left unused at a pool's end.
constexpr size_t kReadPoolSize = 16 * 1024;
static_assert(kCopiedReadLimit <= kReadPoolSize / 4, "a copied read fits in a pool buffer");

}  // namespace

uv_buf_t AllocateReadBuffer(Environment* env, size_t suggested_size) {
  std::unique_ptr<engine::BackingStore> store = env->read_stores().TakeSpare();
  if (store != nullptr && store->ByteLength() != suggested_size) store.reset();
  if (store == nullptr) store = NewUninitializedStore(env, suggested_size);
  if (store == nullptr) return uv_buf_init(nullptr, 0);
  uv_buf_t buf = uv_buf_init(static_cast<char*>(store->Data()),
                             static_cast<unsigned int>(store->ByteLength()));
  env->read_stores().Track(std::move(store));
  return buf;
}

namespace {

// The store, shrunk to `length`, as an ArrayBuffer of its own.
engine::MaybeLocal<engine::ArrayBuffer> AdoptReadStore(engine::Isolate* isolate,
                                                       std::unique_ptr<engine::BackingStore> store,
                                                       size_t length) {
  if (store->ByteLength() != length) {
    store = engine::BackingStore::Reallocate(isolate, std::move(store), length);
    CHECK_NOT_NULL(store);
  }
  return engine::ArrayBuffer::New(isolate, std::shared_ptr<engine::BackingStore>(std::move(store)));
}

bool IsCopiedRead(const engine::BackingStore& store, size_t length) {
  CHECK_LE(length, store.ByteLength());
  return length <= kCopiedReadLimit && length < store.ByteLength();
}

// Copies `length` bytes into the read pool, starting a new pool buffer when
// the current one is full or script took its bytes away (a transfer
// detaches it); empty when no pool buffer could be made. Each slice starts
// at a multiple of 8, as wider typed arrays over it need.
engine::MaybeLocal<engine::ArrayBuffer> CopyIntoReadPool(Environment* env, const void* data,
                                                         size_t length, size_t* offset) {
  engine::Isolate* isolate = env->isolate();
  ReadStores::Pool& pool = env->read_stores().pool();
  engine::Local<engine::ArrayBuffer> buffer;
  if (!pool.buffer.IsEmpty()) buffer = pool.buffer.Get(isolate);
  if (buffer.IsEmpty() || buffer->WasDetached() || pool.used + length > kReadPoolSize) {
    std::unique_ptr<engine::BackingStore> store = NewUninitializedStore(isolate, kReadPoolSize);
    if (store == nullptr) return engine::MaybeLocal<engine::ArrayBuffer>();
    pool.store = std::move(store);
    if (!engine::ArrayBuffer::New(isolate, pool.store).ToLocal(&buffer)) {
      pool.buffer.Reset();
      pool.store.reset();
      return engine::MaybeLocal<engine::ArrayBuffer>();
    }
    pool.buffer.Reset(isolate, buffer);
    pool.used = 0;
  }
  *offset = pool.used;
  memcpy(static_cast<char*>(pool.store->Data()) + pool.used, data, length);
  pool.used += (length + 7) & ~size_t{7};
  return buffer;
}

}  // namespace

engine::MaybeLocal<engine::ArrayBuffer> TakeReadBytes(Environment* env,
                                                      std::unique_ptr<engine::BackingStore> store,
                                                      size_t length, size_t* offset) {
  engine::Isolate* isolate = env->isolate();
  *offset = 0;
  if (IsCopiedRead(*store, length)) {
    engine::TryCatch no_memory(isolate);  // without a copy, the store goes as it is
    engine::Local<engine::ArrayBuffer> pooled;
    if (CopyIntoReadPool(env, store->Data(), length, offset).ToLocal(&pooled)) {
      env->read_stores().KeepSpare(std::move(store));
      return pooled;
    }
  }
  return AdoptReadStore(isolate, std::move(store), length);
}

engine::MaybeLocal<engine::Value> TakeReadChunk(Environment* env,
                                               std::unique_ptr<engine::BackingStore> store,
                                               size_t length, ptrdiff_t* offset) {
  // A Buffer needs the buffer module's prototype; before the module is
  // loaded (no program reads a socket without it) the pool takes the read.
  if (length <= kWholeChunkLimit && !env->buffer_prototype_object().IsEmpty()) {
    engine::TryCatch no_memory(env->isolate());  // without a copy, the pool takes it
    engine::Local<engine::Uint8Array> chunk;
    if (BufferCopyOf(env, static_cast<const char*>(store->Data()), length).ToLocal(&chunk)) {
      env->read_stores().KeepSpare(std::move(store));
      *offset = kWholeChunk;
      return chunk;
    }
  }
  size_t at = 0;
  engine::Local<engine::ArrayBuffer> bytes;
  if (!TakeReadBytes(env, std::move(store), length, &at).ToLocal(&bytes)) {
    return engine::MaybeLocal<engine::Value>();
  }
  *offset = static_cast<ptrdiff_t>(at);
  return bytes;
}

engine::MaybeLocal<engine::Uint8Array> TakeReadBuffer(Environment* env,
                                                      std::unique_ptr<engine::BackingStore> store,
                                                      size_t length) {
  engine::Isolate* isolate = env->isolate();
  if (IsCopiedRead(*store, length)) {
    engine::TryCatch no_memory(isolate);  // without a copy, the store goes as it is
    engine::Local<engine::Uint8Array> copy;
    if (BufferCopyOf(env, static_cast<const char*>(store->Data()), length).ToLocal(&copy)) {
      env->read_stores().KeepSpare(std::move(store));
      return copy;
    }
  }
  engine::Local<engine::ArrayBuffer> adopted;
  if (!AdoptReadStore(isolate, std::move(store), length).ToLocal(&adopted)) {
    return engine::MaybeLocal<engine::Uint8Array>();
  }
  return BufferFromArrayBuffer(env, adopted, 0, length);
}

uv_buf_t JsReadListener::OnStreamAlloc(size_t suggested_size) {
  CHECK_NOT_NULL(source_);
  return AllocateReadBuffer(static_cast<StreamApi*>(source_)->stream_env(), suggested_size);
}

void JsReadListener::OnStreamRead(ssize_t nread, const uv_buf_t& buf) {
  StreamApi* stream = static_cast<StreamApi*>(source_);
  CHECK_NOT_NULL(stream);
  Environment* env = stream->stream_env();
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(env->context());
  std::unique_ptr<engine::BackingStore> store;
  if (buf.base != nullptr) store = env->read_stores().Take(buf.base);

  if (nread <= 0) {
    if (store != nullptr) env->read_stores().KeepSpare(std::move(store));
    if (nread < 0) (void)stream->EmitRead(nread, engine::Local<engine::ArrayBuffer>());
    return;
  }
  CHECK_NOT_NULL(store);
  ptrdiff_t offset = 0;
  engine::Local<engine::Value> chunk =
      TakeReadChunk(env, std::move(store), static_cast<size_t>(nread), &offset).ToLocalChecked();
  (void)stream->EmitRead(nread, chunk, offset);
}

UserBufferListener::UserBufferListener(engine::Isolate* isolate,
                                       engine::Local<engine::ArrayBufferView> view)
    : borrow_(std::make_unique<engine::BufferBorrow>(isolate, view)), isolate_(isolate) {}

uv_buf_t UserBufferListener::OnStreamAlloc(size_t) {
  return uv_buf_init(reinterpret_cast<char*>(borrow_->data()),
                     static_cast<unsigned int>(borrow_->length()));
}

void UserBufferListener::OnStreamRead(ssize_t nread, const uv_buf_t& buf) {
  StreamApi* stream = static_cast<StreamApi*>(source_);
  CHECK_NOT_NULL(stream);
  Environment* env = stream->stream_env();
  engine::HandleScope scope(isolate_);
  engine::Context::Scope context_scope(env->context());
  if (nread < 0 && buf.base == nullptr) {
    (void)stream->EmitRead(nread, engine::Local<engine::ArrayBuffer>());
    return;
  }
  CHECK_EQ(buf.base, reinterpret_cast<char*>(borrow_->data()));
  if (nread > 0) borrow_->WriteBack(0, static_cast<size_t>(nread));
  // The read function answers the buffer for the next read; anything else
  // (a program may put its own function there) keeps the current one.
  engine::Local<engine::Value> next;
  if (!stream->EmitRead(nread, engine::Local<engine::ArrayBuffer>()).ToLocal(&next) ||
      !next->IsArrayBufferView() || next.As<engine::ArrayBufferView>()->ByteLength() == 0) {
    return;
  }
  borrow_ = std::make_unique<engine::BufferBorrow>(isolate_, next.As<engine::ArrayBufferView>());
}

// ---- Requests ---------------------------------------------------------------

StreamReq* StreamReq::FromObject(engine::Local<engine::Value> value) {
  StreamReq* req = BindingObject::Unwrap<StreamReq>(value);
  return req != nullptr && !req->disposed_ ? req : nullptr;
}

void StreamReq::Done(int status) {
  (void)GetAsyncWrap();
  OnDone(status);
}

void StreamReq::Dispose() {
  AsyncResourceWrap* wrap = GetAsyncWrap();
  StrongRef keep(wrap);
  disposed_ = true;
  wrap->Detach();
  // Releasing `keep` deletes the request.
}

void StreamReq::JsConstructor(const engine::FunctionCallbackInfo<engine::Value>&) {}

void ShutdownReq::OnDone(int status) {
  StreamSink* head = stream()->head_listener();
  CHECK_NOT_NULL(head);
  head->OnStreamAfterShutdown(this, status);
  Dispose();
}

void WriteReq::SetBackingStore(std::unique_ptr<engine::BackingStore> store) {
  CHECK_NULL(store_);
  store_ = std::move(store);
}

void WriteReq::OnDone(int status) {
  StreamSink* head = stream()->head_listener();
  CHECK_NOT_NULL(head);
  head->OnStreamAfterWrite(this, status);
  Dispose();
}

SimpleShutdownReq::SimpleShutdownReq(StreamApi* stream, engine::Local<engine::Object> object)
    : AsyncResourceWrap(stream->stream_env(), object, PROVIDER_SHUTDOWNREQ),
      ShutdownReq(stream) {}

SimpleWriteReq::SimpleWriteReq(StreamApi* stream, engine::Local<engine::Object> object)
    : AsyncResourceWrap(stream->stream_env(), object, PROVIDER_WRITEREQ),
      WriteReq(stream) {}

// ---- StreamApi --------------------------------------------------------------

StreamApi::StreamApi(Environment* env) : env_(env) { PushListener(&default_listener_); }

StreamApi* StreamApi::FromObject(engine::Local<engine::Value> value) {
  return BindingObject::Unwrap<StreamApi>(value);
}

engine::Local<engine::Object> StreamApi::JsObject() { return GetAsyncWrap()->object(); }

ShutdownReq* StreamApi::CreateShutdownWrap(engine::Local<engine::Object> object) {
  return new SimpleShutdownReq(this, object);
}

WriteReq* StreamApi::CreateWriteWrap(engine::Local<engine::Object> object) {
  return new SimpleWriteReq(this, object);
}

namespace {

// A request object from the environment's request class; empty when the
// class is not there or the engine refused.
engine::MaybeLocal<engine::Object> NewRequestObject(
    Environment* env, engine::Local<engine::FunctionTemplate> tmpl) {
  if (tmpl.IsEmpty()) return {};
  engine::Local<engine::Object> object;
  if (!tmpl->InstanceTemplate()->NewInstance(env->context()).ToLocal(&object)) return {};
  object->SetAlignedPointerInInternalField(0, nullptr);
  object->SetAlignedPointerInInternalField(1, nullptr);
  return object;
}

// Sets a failing stream's error text on the request object; false when the
// engine refused.
bool ReportStreamError(StreamApi* stream, engine::Local<engine::Object> req_object) {
  const char* error = stream->Error();
  if (error == nullptr) return true;
  Environment* env = stream->stream_env();
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::String> text;
  if (!engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(error))
           .ToLocal(&text) ||
      !req_object->CreateDataProperty(env->context(), StreamErrorKey(isolate), text)
           .FromMaybe(false)) {
    return false;
  }
  stream->ClearError();
  return true;
}

}  // namespace

StreamWriteResult StreamApi::Write(uv_buf_t* bufs, size_t count, uv_stream_t* send_handle,
                                   engine::Local<engine::Object> req_object) {
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += bufs[i].len;
  add_bytes_written(total);

  StreamWriteResult result;
  result.bytes = total;
  if (send_handle == nullptr) {
    result.err = DoTryWrite(&bufs, &count);
    if (result.err != 0 || count == 0) return result;
  }

  engine::HandleScope scope(env_->isolate());
  if (req_object.IsEmpty() &&
      !NewRequestObject(env_, env_->write_req_template()).ToLocal(&req_object)) {
    return StreamWriteResult{false, UV_EBUSY, nullptr, 0, StrongRef()};
  }

  DefaultTriggerIdScope trigger(GetAsyncWrap());
  WriteReq* req = CreateWriteWrap(req_object);
  if (req != nullptr) result.wrap.Reset(req->GetAsyncWrap());
  result.err = DoWrite(req, bufs, count, send_handle);
  result.async = result.err == 0;
  if (result.err != 0 && req != nullptr) {
    req->Dispose();
    req = nullptr;
  }
  result.req = req;
  // A write already under way keeps its request whatever happens here: its
  // caller must still hand it the bytes it writes from, and its completion
  // still reports to script.
  if (!ReportStreamError(this, req_object) && req == nullptr) {
    return StreamWriteResult{false, UV_EBUSY, nullptr, 0, StrongRef()};
  }
  return result;
}

int StreamApi::Shutdown(engine::Local<engine::Object> req_object) {
  engine::HandleScope scope(env_->isolate());
  if (req_object.IsEmpty() &&
      !NewRequestObject(env_, env_->shutdown_req_template()).ToLocal(&req_object)) {
    return UV_EBUSY;
  }
  DefaultTriggerIdScope trigger(GetAsyncWrap());
  ShutdownReq* req = CreateShutdownWrap(req_object);
  StrongRef keep;
  if (req != nullptr) keep.Reset(req->GetAsyncWrap());
  int err = DoShutdown(req);
  if (err != 0 && req != nullptr) req->Dispose();
  if (!ReportStreamError(this, req_object)) err = UV_EBUSY;
  return err;
}

engine::MaybeLocal<engine::Value> StreamApi::EmitRead(ssize_t nread,
                                                      engine::Local<engine::Value> buffer,
                                                      ptrdiff_t offset) {
  engine::Isolate* isolate = env_->isolate();
  env_->stream_state()[kReadBytesOrError] = static_cast<int32_t>(nread);
  env_->stream_state()[kArrayBufferOffset] = static_cast<int32_t>(offset);
  engine::Local<engine::Value> argv[] = {buffer.IsEmpty()
                                             ? engine::Undefined(isolate).As<engine::Value>()
                                             : buffer};
  AsyncResourceWrap* wrap = GetAsyncWrap();
  CHECK_NOT_NULL(wrap);
  engine::Local<engine::Value> callback = wrap->object()->GetInternalField(kReadCallbackField);
  // A handle that script made and started reading without giving it a read
  // callback drops what it reads.
  if (!callback->IsFunction()) return engine::Undefined(isolate);
  return wrap->MakeCallback(callback.As<engine::Function>(), 1, argv);
}

}  // namespace fesk
