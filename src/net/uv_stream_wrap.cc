// UvStreamWrap, its libuv requests and native handle instantiation; see
// uv_stream_wrap.h.
#include "net/uv_stream_wrap.h"

#include "core/assert.h"
#include "core/async_hook_state.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/external_refs.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// Carries StreamApi operations to libuv calls on one stream handle and brings libuv's callbacks
// back to the wrapper. ReadStart registers OnUvAlloc and OnUvRead; both find the wrapper through
// the handle's data pointer, then ask for a buffer or report the bytes, after any handle sent over
// an IPC pipe has been accepted. Output goes through DoTryWrite, which sends what it can at once,
// and DoWrite, which queues a request that AfterUvWrite completes; shutdown follows the same
// request pattern. The script class is built from one member table that also feeds the external
// reference list.
constexpr char kClassName[] = "LibuvStreamWrap";

}  // namespace

// The handle is a member of the derived class, and C++ constructs bases before derived members, so
// this constructor may store the pointer but must not read through it. The base and stream_ hold
// the same address under two types; the cast works because a libuv stream begins with the fields
// of uv_handle_t.
UvStreamWrap::UvStreamWrap(Environment* env, engine::Local<engine::Object> object,
                           uv_stream_t* stream, AsyncProviderType provider)
    : LoopHandleWrap(env, object, reinterpret_cast<uv_handle_t*>(stream), provider),
      StreamApi(env),
      stream_(stream) {}

int UvStreamWrap::ReadStart() { return uv_read_start(stream_, OnUvAlloc, OnUvRead); }

int UvStreamWrap::ReadStop() { return uv_read_stop(stream_); }

bool UvStreamWrap::IsClosing() const {
  return uv_is_closing(reinterpret_cast<uv_handle_t*>(stream_)) != 0;
}

// The type is tested first because the ipc field exists only in uv_pipe_t; reading it from a TCP
// or terminal handle would interpret unrelated memory.
bool UvStreamWrap::IsIPCPipe() const {
  return stream_->type == UV_NAMED_PIPE && reinterpret_cast<uv_pipe_t*>(stream_)->ipc != 0;
}

ShutdownReq* UvStreamWrap::CreateShutdownWrap(engine::Local<engine::Object> object) {
  return new UvShutdownReq(this, object);
}

WriteReq* UvStreamWrap::CreateWriteWrap(engine::Local<engine::Object> object) {
  return new UvWriteReq(this, object);
}

// The downcast relies on the request having come from CreateShutdownWrap, which makes a
// UvShutdownReq. DoWrite depends on CreateWriteWrap in the same way, so each pair must change
// together.
int UvStreamWrap::DoShutdown(ShutdownReq* req) {
  auto* uv_req = static_cast<UvShutdownReq*>(req);
  return uv_req->Dispatch(uv_shutdown, stream_, AfterUvShutdown);
}

// A null send_handle makes uv_write2 behave as a plain uv_write, so one path serves both ordinary
// data and handle passing.
int UvStreamWrap::DoWrite(WriteReq* req, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) {
  auto* uv_req = static_cast<UvWriteReq*>(req);
  return uv_req->Dispatch(uv_write2, stream_, bufs, static_cast<unsigned int>(count), send_handle,
                          AfterUvWrite);
}

// Writes without queueing, then moves *bufs and *count past what went out. With buffers of 10 and
// 20 bytes and n = 15, the first is skipped, written drops to 5, and the second is left with its
// base advanced by 5 and a length of 15; *count becomes 1.
int UvStreamWrap::DoTryWrite(uv_buf_t** bufs, size_t* count) {
  int n = uv_try_write(stream_, *bufs, static_cast<unsigned int>(*count));
  // Nothing could go at once: the caller writes it all asynchronously.
  if (n == UV_EAGAIN || n == UV_ENOSYS) return 0;
  if (n < 0) return n;
  uv_buf_t* buf = *bufs;
  size_t left = *count;
  size_t written = static_cast<size_t>(n);
  while (left > 0) {
    // The comparison is strict so that a buffer written exactly to its end, or one of zero length,
    // is stepped over and not kept as an empty remainder.
    if (written < buf->len) {
      buf->base += written;
      buf->len -= written;
      break;
    }
    written -= buf->len;
    ++buf;
    --left;
  }
  *bufs = buf;
  *count = left;
  // Zero covers both a complete and a partial write; the caller tells them apart by *count, which
  // is 0 when nothing is left.
  return 0;
}

void UvStreamWrap::OnUvAlloc(uv_handle_t* handle, size_t suggested_size, uv_buf_t* buf) {
  // The data pointer is a void* to the LoopHandleWrap base, so it must be cast back to exactly
  // that type before the downcast. With several bases, a direct cast to UvStreamWrap could give a
  // wrong address.
  auto* wrap = static_cast<UvStreamWrap*>(static_cast<LoopHandleWrap*>(handle->data));
  Environment* env = wrap->env();
  engine::HandleScope scope(env->isolate());
  engine::Context::Scope context_scope(env->context());
  *buf = wrap->ReportAlloc(suggested_size);
}

void UvStreamWrap::OnUvRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  auto* wrap = static_cast<UvStreamWrap*>(static_cast<LoopHandleWrap*>(stream->data));
  Environment* env = wrap->env();
  engine::HandleScope scope(env->isolate());
  engine::Context::Scope context_scope(env->context());
  // The cast is made for every stream kind, but pipe is used only after IsIPCPipe has confirmed
  // the type.
  auto* pipe = reinterpret_cast<uv_pipe_t*>(stream);
  const bool pending = wrap->IsIPCPipe() && uv_pipe_pending_count(pipe) > 0;
  const uv_handle_type type = pending ? uv_pipe_pending_type(pipe) : UV_UNKNOWN_HANDLE;
  CHECK(wrap->has_object());
  // An nread of zero, end of file or an error carries no bytes, so it goes straight to ReportRead
  // and leaves a pending handle where it is.
  if (nread > 0 && !wrap->AcceptPendingHandle(pending, type)) return;
  wrap->ReportRead(nread, *buf);
}

bool UvStreamWrap::AcceptPendingHandle(bool pending, uv_handle_type type) {
  if (!pending) return true;
  Environment* env = this->env();
  engine::Local<engine::FunctionTemplate> tmpl;
  if (type == UV_TCP) tmpl = env->tcp_wrap_template();
  if (type == UV_NAMED_PIPE) tmpl = env->pipe_wrap_template();
  if (type == UV_UDP) tmpl = env->udp_wrap_template();
  engine::Local<engine::Object> object;
  // The emptiness test has to come first, because InstantiateHandle aborts on an empty template.
  // An empty one means either an unlisted handle type or a class the environment does not hold.
  if (tmpl.IsEmpty() || !InstantiateHandle(env, this, tmpl, 0).ToLocal(&object)) {
    DiscardPendingHandle();
    return true;
  }
  auto* handle = BindingObject::Unwrap<LoopHandleWrap>(object);
  CHECK_NOT_NULL(handle);
  CHECK_NOT_NULL(handle->GetHandle());
  // The constructor must already have initialised the new libuv handle, since uv_accept moves the
  // descriptor into it.
  if (uv_accept(stream_, reinterpret_cast<uv_stream_t*>(handle->GetHandle())) != 0) {
    handle->Close();
    return true;
  }
  return this->object()
      ->CreateDataProperty(env->context(), NetName(env->isolate(), "pendingHandle"), object)
      .FromMaybe(false);
}

void UvStreamWrap::DiscardPendingHandle() {
  // libuv accepts any descriptor into a pipe handle, and closing that handle
  // closes the descriptor; a failed accept has closed it already.
  auto* discard = new uv_pipe_t;
  CHECK_EQ(uv_pipe_init(env()->event_loop(), discard, 0), 0);
  (void)uv_accept(stream_, reinterpret_cast<uv_stream_t*>(discard));
  // Closing is asynchronous: libuv still uses the handle until the close callback runs, so it
  // lives on the heap and is deleted there.
  uv_close(reinterpret_cast<uv_handle_t*>(discard),
           [](uv_handle_t* handle) { delete reinterpret_cast<uv_pipe_t*>(handle); });
}

// Runs from the event loop, where no handle scope or context is open, so both are entered before
// Done. A negative status is a libuv error and is passed on unchanged.
void UvStreamWrap::AfterUvShutdown(uv_shutdown_t* req, int status) {
  auto* wrap = static_cast<UvShutdownReq*>(RequestWrap<uv_shutdown_t>::From(req));
  CHECK_NOT_NULL(wrap);
  engine::HandleScope scope(wrap->env()->isolate());
  engine::Context::Scope context_scope(wrap->env()->context());
  wrap->Done(status);
}

void UvStreamWrap::AfterUvWrite(uv_write_t* req, int status) {
  auto* wrap = static_cast<UvWriteReq*>(RequestWrap<uv_write_t>::From(req));
  CHECK_NOT_NULL(wrap);
  engine::HandleScope scope(wrap->env()->isolate());
  engine::Context::Scope context_scope(wrap->env()->context());
  wrap->Done(status);
}

void UvStreamWrap::GetWriteQueueSize(const Info& info) {
  auto* wrap = BindingObject::Unwrap<LoopHandleWrap>(info.This());
  if (wrap == nullptr) return;
  auto* stream = static_cast<UvStreamWrap*>(wrap);
  const uint32_t size =
      stream->stream_ == nullptr
          ? 0
          : static_cast<uint32_t>(uv_stream_get_write_queue_size(stream->stream_));
  info.GetReturnValue().Set(size);
}

// IsTrue does no conversion: the value true turns blocking on, while 1 or a non-empty string
// counts as false. A missing or closed wrapper gives UV_EINVAL as the return value, not an
// exception.
void UvStreamWrap::SetBlocking(const Info& info) {
  CHECK_ARG_COUNT(info, 1);
  auto* wrap = BindingObject::Unwrap<UvStreamWrap>(info.Holder());
  if (wrap == nullptr || !wrap->IsAlive()) {
    info.GetReturnValue().Set(UV_EINVAL);
    return;
  }
  info.GetReturnValue().Set(uv_stream_set_blocking(wrap->stream_, info[0]->IsTrue()));
}

namespace {

const BindingMethod kUvStreamMethods[] = {
    {"setBlocking", UvStreamWrap::SetBlocking},
};
const BindingMember kUvStreamMembers[] = {
    BindingGetter("write_queue_size", UvStreamWrap::GetWriteQueueSize, kReadOnlyMember),
    BindingInclude(kUvStreamMethods),
};

}  // namespace

engine::Local<engine::FunctionTemplate> UvStreamWrap::ConstructorTemplate(Environment* env) {
  // The stream methods every stream class shares follow the class's own.
  static constexpr BindingClass kClass = {kClassName,
                                          LoopHandleWrap::ClassTemplate,
                                          nullptr,
                                          kUvStreamMembers,
                                          {},
                                          StreamApi::kInternalFieldCount,
                                          StreamApi::AddMethods,
                                          EnvTemplateId::uv_stream_wrap_template};
  return KeptClassTemplate(env, kClass);
}

// Walks the table that ConstructorTemplate installs, so a member added to kUvStreamMembers is
// registered without a change here.
void UvStreamWrap::PushExternals(ExternalRefRegistry* registry) {
  registry->PushAll(kUvStreamMembers, StreamApi::RegisterExternals);
}

UvShutdownReq::UvShutdownReq(UvStreamWrap* stream, engine::Local<engine::Object> object)
    : RequestWrap(stream->env(), object, PROVIDER_SHUTDOWNREQ), ShutdownReq(stream) {}

UvWriteReq::UvWriteReq(UvStreamWrap* stream, engine::Local<engine::Object> object)
    : RequestWrap(stream->env(), object, PROVIDER_WRITEREQ), WriteReq(stream) {}

engine::MaybeLocal<engine::Object> InstantiateHandle(Environment* env, AsyncResourceWrap* parent,
                                                     engine::Local<engine::FunctionTemplate> tmpl,
                                                     int32_t kind) {
  // Must stay in scope until NewInstance returns, because the new object takes its trigger id
  // while its constructor runs.
  DefaultTriggerIdScope trigger(parent);
  CHECK(!tmpl.IsEmpty());
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Function> constructor = tmpl->GetFunction(context).ToLocalChecked();
  engine::Local<engine::Value> argv[] = {engine::Integer::New(env->isolate(), kind)};
  return constructor->NewInstance(context, 1, argv);
}

}  // namespace fesk
