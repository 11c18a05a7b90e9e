// The pipe binding "pipe_wrap" and PipeWrap.
//
//   Pipe(kind)                 kind 0 socket, 1 server, 2 a pipe that
//                              carries handles; a stream class
//     bind(name) listen(backlog) fchmod(mode)
//                              0 or a negative libuv code
//     connect(req, name)       always 0: a failure (a name nobody listens
//                              on included) comes with req.oncomplete
//     open(fd)                 throws the libuv error when libuv refuses
//                              the descriptor
//     setPendingInstances(n)
//   PipeConnectWrap            the connect-request class
//   constants                  SOCKET 0, SERVER 1, IPC 2, UV_READABLE 1,
//                              UV_WRITABLE 2 (the fchmod bits)
//
// Methods called on an object whose native side is gone do nothing and
// give undefined.
//
// Easy to get wrong: only kind 2 initialises libuv's handle passing, and
// the stream layer sends and accepts handles only on such a pipe. And open
// records the descriptor even when libuv refuses it, so that what script
// reads as the stream's descriptor is the one it asked for.
#include "net/pipe_wrap.h"

#include "core/assert.h"
#include "core/async_hook_state.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "process/system_errors.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

PipeWrap* Receiver(const Info& info) {
  return BindingObject::Unwrap<PipeWrap>(info.Holder());
}

// libuv's pipe connect reports every failure, an immediate one included,
// through the callback; the request is always in flight.
int PipeConnect(uv_connect_t* req, uv_pipe_t* handle, const char* name, uv_connect_cb cb) {
  uv_pipe_connect(req, handle, name, cb);
  return 0;
}

}  // namespace

PipeWrap::PipeWrap(Environment* env, engine::Local<engine::Object> object,
                   AsyncProviderType provider, bool ipc)
    : ConnectionWrap(env, object, provider) {
  CHECK_EQ(uv_pipe_init(env->event_loop(), &handle_, ipc ? 1 : 0), 0);
}

engine::MaybeLocal<engine::Object> PipeWrap::Instantiate(Environment* env,
                                                         AsyncResourceWrap* parent, Kind kind) {
  return InstantiateHandle(env, parent, env->pipe_wrap_template(), kind);
}

void PipeWrap::New(const Info& info) {
  CHECK_ARG(info, 0, IsInt32);
  Environment* env = GetCallerEnvironment(info);
  switch (info[0].As<engine::Int32>()->Value()) {
    case kSocket:
      new PipeWrap(env, info.This(), PROVIDER_PIPE, false);
      break;
    case kServer:
      new PipeWrap(env, info.This(), PROVIDER_PIPESERVER, false);
      break;
    case kIPC:
      new PipeWrap(env, info.This(), PROVIDER_PIPE, true);
      break;
    default:
      ThrowArgumentTypeError(info.GetIsolate(), 0, "socket, server or IPC kind");
  }
}

void PipeWrap::Bind(const Info& info) {
  PipeWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  CHECK_ARG(info, 0, IsString);
  engine::String::Utf8Value name(info.GetIsolate(), info[0]);
  info.GetReturnValue().Set(uv_pipe_bind(&wrap->handle_, *name));
}

void PipeWrap::Listen(const Info& info) {
  PipeWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  int32_t backlog;
  if (!info[0]->Int32Value(wrap->env()->context()).To(&backlog)) return;
  info.GetReturnValue().Set(
      uv_listen(reinterpret_cast<uv_stream_t*>(&wrap->handle_), backlog, OnConnection));
}

void PipeWrap::Connect(const Info& info) {
  PipeWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  CHECK_ARG_IF(info, 0, BindingObject::IsVacant(info[0]), "unused PipeConnectWrap");
  CHECK_ARG(info, 1, IsString);
  Environment* env = wrap->env();
  engine::String::Utf8Value name(info.GetIsolate(), info[1]);
  DefaultTriggerIdScope trigger(wrap);
  auto* req = new ConnectReq(env, info[0].As<engine::Object>(), PROVIDER_PIPECONNECTREQ);
  req->Dispatch(PipeConnect, &wrap->handle_, static_cast<const char*>(*name), AfterConnect);
  info.GetReturnValue().Set(0);
}

void PipeWrap::Open(const Info& info) {
  PipeWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  Environment* env = wrap->env();
  int32_t fd;
  if (!info[0]->Int32Value(env->context()).To(&fd)) return;
  int err = uv_pipe_open(&wrap->handle_, fd);
  wrap->set_fd(fd);
  if (err != 0) info.GetIsolate()->ThrowException(MakeUvError(info.GetIsolate(), err, "uv_pipe_open"));
}

void PipeWrap::SetPendingInstances(const Info& info) {
  PipeWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  CHECK_ARG(info, 0, IsInt32);
  uv_pipe_pending_instances(&wrap->handle_, info[0].As<engine::Int32>()->Value());
}

void PipeWrap::Fchmod(const Info& info) {
  PipeWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  CHECK_ARG(info, 0, IsInt32);
  info.GetReturnValue().Set(uv_pipe_chmod(&wrap->handle_, info[0].As<engine::Int32>()->Value()));
}

namespace {

const BindingMethod kMethods[] = {
    {"bind", PipeWrap::Bind},
    {"listen", PipeWrap::Listen},
    {"connect", PipeWrap::Connect},
    {"open", PipeWrap::Open},
    {"setPendingInstances", PipeWrap::SetPendingInstances},
    {"fchmod", PipeWrap::Fchmod},
};

void KeepPipeTemplate(Environment* env, engine::Local<engine::FunctionTemplate> pipe) {
  env->set_pipe_wrap_template(pipe);
}

const BindingClass kPipeClass = {"Pipe",         UvStreamWrap::ConstructorTemplate,
                                 PipeWrap::New,  kMethods,
                                 {},             StreamApi::kInternalFieldCount,
                                 KeepPipeTemplate};
const BindingClass kConnectClass = {"PipeConnectWrap", AsyncResourceWrap::ClassTemplate,
                                    ConnectReq::JsConstructor};

const BindingMember kConstants[] = {
    BindingConstant("SOCKET", PipeWrap::kSocket),
    BindingConstant("SERVER", PipeWrap::kServer),
    BindingConstant("IPC", PipeWrap::kIPC),
    BindingConstant("UV_READABLE", UV_READABLE),
    BindingConstant("UV_WRITABLE", UV_WRITABLE),
};

const BindingMember kMembers[] = {
    BindingClassMember(kPipeClass),
    BindingClassMember(kConnectClass),
    BindingObjectMember("constants", kConstants),
};

}  // namespace

FESK_BINDING(pipe_wrap, kMembers);

}  // namespace fesk
