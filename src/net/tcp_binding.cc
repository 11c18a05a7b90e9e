// The TCP binding "tcp_wrap" and TcpWrap.
//
//   TCP(kind)                  kind 0 socket, 1 server; a stream class with
//                              reading = false, onconnection = null and the
//                              owner symbol = null preset on instances
//     open(fd) bind(address, port) bind6(address, port, flags)
//     listen(backlog) connect(req, address, port) connect6(req, address,
//     port) getsockname(out) getpeername(out) setNoDelay(flag)
//     setKeepAlive(enable, delaySeconds) reset(closeCallback)
//     setSimultaneousAccepts(flag)
//                              each 0 or a negative libuv code; UV_EBADF
//                              on an object whose native side is gone
//   TCPConnectWrap             the connect-request class
//   constants                  SOCKET 0, SERVER 1, UV_TCP_IPV6ONLY
//
// Socket names come as {address, family ('ipv4' or 'ipv6'), port}; a
// link-local IPv6 address with a scope carries '%' and the interface's name.
//
// Easy to get wrong: a reset that libuv refuses (a shutdown is pending, the
// linger option could not be set) leaves the socket open, so it stays in
// the initialised state and can still be closed; only a reset libuv took
// makes it closing.
#include "net/tcp_wrap.h"

#include <cstring>

#include "core/assert.h"
#include "core/async_hook_state.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "process/system_errors.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// The receiver's wrapper; null (and UV_EBADF for script) when it is gone.
TcpWrap* Receiver(const Info& info) {
  // Null means the return value is already set, so a caller only has to return at once.
  auto* wrap = BindingObject::Unwrap<TcpWrap>(info.Holder());
  if (wrap == nullptr) info.GetReturnValue().Set(UV_EBADF);
  return wrap;
}

}  // namespace

// The provider type passed down here is also what later tells a server from a socket. Initialising
// the handle opens no descriptor yet: libuv makes the socket on the first bind or connect, or
// takes one through open. A failed initialisation aborts the process, as script has no way to get
// a code from a constructor.
TcpWrap::TcpWrap(Environment* env, engine::Local<engine::Object> object,
                 AsyncProviderType provider)
    : ConnectionWrap(env, object, provider) {
  CHECK_EQ(uv_tcp_init(env->event_loop(), &handle_), 0);
}

// Derived from the provider type that New chose, since the class keeps no kind field of its own.
const char* TcpWrap::MemoryInfoName() const {
  return provider_type() == PROVIDER_TCPSERVER ? "TCPServerWrap" : "TCPSocketWrap";
}

// Depends on the template that SetUpTcpClass stored, so the TCP class must have been set up before
// native code asks for an object.
engine::MaybeLocal<engine::Object> TcpWrap::Instantiate(Environment* env,
                                                        AsyncResourceWrap* parent, Kind kind) {
  return InstantiateHandle(env, parent, env->tcp_wrap_template(), kind);
}

// Turns the script's kind into a provider type before anything is built. Nothing here keeps the
// new pointer: the other methods find the wrapper again from the script object, through Receiver.
void TcpWrap::New(const Info& info) {
  CHECK_ARG(info, 0, IsInt32);
  Environment* env = GetCallerEnvironment(info);
  AsyncProviderType provider;
  switch (info[0].As<engine::Int32>()->Value()) {
    case kSocket:
      provider = PROVIDER_TCP;
      break;
    case kServer:
      provider = PROVIDER_TCPSERVER;
      break;
    default:
      // Another integer, such as 2, throws before a wrapper or a libuv handle exists.
      return ThrowArgumentTypeError(info.GetIsolate(), 0, "socket or server kind");
  }
  new TcpWrap(env, info.This(), provider);
}

void TcpWrap::Open(const Info& info) {
  TcpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  int64_t fd;
  // A failed conversion means an exception is pending, so the method returns without a code. The
  // other conversions in this binding follow the same rule.
  if (!info[0]->IntegerValue(wrap->env()->context()).To(&fd)) return;
  int err = uv_tcp_open(&wrap->handle_, static_cast<uv_os_sock_t>(fd));
  // Recorded only once libuv has taken the descriptor; a refused open leaves the recorded value as
  // it was.
  if (err == 0) wrap->set_fd(static_cast<int>(fd));
  info.GetReturnValue().Set(err);
}

void TcpWrap::Bind(const Info& info) {
  TcpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  CHECK_ARG(info, 0, IsString);
  int32_t port;
  if (!info[1]->Int32Value(wrap->env()->context()).To(&port)) return;
  engine::String::Utf8Value address(info.GetIsolate(), info[0]);
  sockaddr_in addr;
  // Text that is no IPv4 address gives a negative code here; the bind is then skipped and script
  // receives the parse error through the same return value.
  int err = uv_ip4_addr(*address, port, &addr);
  if (err == 0) err = uv_tcp_bind(&wrap->handle_, reinterpret_cast<const sockaddr*>(&addr), 0);
  info.GetReturnValue().Set(err);
}

// Like Bind, but for IPv6 text and with a third argument whose bits go to libuv unchanged, for
// example UV_TCP_IPV6ONLY from the constants object.
void TcpWrap::Bind6(const Info& info) {
  TcpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  CHECK_ARG(info, 0, IsString);
  engine::Local<engine::Context> context = wrap->env()->context();
  int32_t port;
  uint32_t flags;
  // The port is converted first; if that throws, the flags are not converted, so no script runs on
  // top of a pending exception.
  if (!info[1]->Int32Value(context).To(&port) || !info[2]->Uint32Value(context).To(&flags)) return;
  engine::String::Utf8Value address(info.GetIsolate(), info[0]);
  sockaddr_in6 addr;
  int err = uv_ip6_addr(*address, port, &addr);
  if (err == 0) {
    err = uv_tcp_bind(&wrap->handle_, reinterpret_cast<const sockaddr*>(&addr), flags);
  }
  info.GetReturnValue().Set(err);
}

void TcpWrap::Listen(const Info& info) {
  TcpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  int32_t backlog;
  if (!info[0]->Int32Value(wrap->env()->context()).To(&backlog)) return;
  // Returns as soon as the socket listens. Each waiting connection is reported later, from the
  // event loop, through OnConnection.
  info.GetReturnValue().Set(
      uv_listen(reinterpret_cast<uv_stream_t*>(&wrap->handle_), backlog, OnConnection));
}

// Shared body of Connect and Connect6. The parser fixes both the accepted address text and the
// type, and so the size, of the address on the stack. A return of 0 only means that the attempt
// has started; its outcome comes later through AfterConnect.
template <typename SockAddrT>
void TcpWrap::DoConnect(const Info& info, int (*parse)(const char*, int, SockAddrT*)) {
  TcpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  // A request object carries one native request at a time, so one that is still in use is refused
  // before anything is allocated.
  CHECK_ARG_IF(info, 0, BindingObject::IsVacant(info[0]), "unused TCPConnectWrap");
  CHECK_ARG(info, 1, IsString);
  CHECK_ARG(info, 2, IsUint32);
  Environment* env = wrap->env();
  int32_t port;
  if (!info[2]->Int32Value(env->context()).To(&port)) return;
  engine::String::Utf8Value address(info.GetIsolate(), info[1]);
  SockAddrT addr;
  int err = parse(*address, port, &addr);
  if (err == 0) {
    // Has to stand before the request is made: the scope names this socket as the default trigger
    // while the request is constructed and dispatched, and ends with the block.
    DefaultTriggerIdScope trigger(wrap);
    auto* req = new ConnectReq(env, info[0].As<engine::Object>(), PROVIDER_TCPCONNECTREQ);
    err = req->Dispatch(uv_tcp_connect, &wrap->handle_, reinterpret_cast<const sockaddr*>(&addr),
                        AfterConnect);
    // After a refused start libuv never calls AfterConnect, so nobody else would free the request.
    // After a successful start it must stay alive until that callback.
    if (err < 0) delete req;
  }
  info.GetReturnValue().Set(err);
}

void TcpWrap::Connect(const Info& info) { DoConnect<sockaddr_in>(info, uv_ip4_addr); }

void TcpWrap::Connect6(const Info& info) { DoConnect<sockaddr_in6>(info, uv_ip6_addr); }

namespace {

// One body for both ends of the connection; the libuv query is a template argument. The caller's
// object is filled only when the query succeeds, so an error code leaves it untouched.
template <int (*name_of)(const uv_tcp_t*, sockaddr*, int*)>
void GetName(const Info& info) {
  TcpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  CHECK_ARG(info, 0, IsObject);
  sockaddr_storage storage;
  // Goes in as the room available and comes back as the size of the address written. The storage
  // type is large enough for either family.
  int length = sizeof(storage);
  int err = name_of(wrap->handle(), reinterpret_cast<sockaddr*>(&storage), &length);
  // An empty result means that SockAddrToObject threw. Returning without a code lets script see
  // that exception.
  if (err == 0 &&
      SockAddrToObject(wrap->env(), reinterpret_cast<const sockaddr*>(&storage),
                       info[0].As<engine::Object>())
          .IsEmpty()) {
    return;
  }
  info.GetReturnValue().Set(err);
}

}  // namespace

void TcpWrap::GetSockName(const Info& info) { GetName<uv_tcp_getsockname>(info); }

void TcpWrap::GetPeerName(const Info& info) { GetName<uv_tcp_getpeername>(info); }

void TcpWrap::SetNoDelay(const Info& info) {
  TcpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  // Only the boolean true switches the option on; a truthy value such as 1 switches it off.
  info.GetReturnValue().Set(uv_tcp_nodelay(&wrap->handle_, info[0]->IsTrue()));
}

// Unlike setNoDelay, the flag is converted to a number, so both true and 1 enable keep-alive. The
// delay is in seconds and is converted even when the flag is 0.
void TcpWrap::SetKeepAlive(const Info& info) {
  TcpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  engine::Local<engine::Context> context = wrap->env()->context();
  int32_t enable;
  uint32_t delay;
  if (!info[0]->Int32Value(context).To(&enable) || !info[1]->Uint32Value(context).To(&delay)) {
    return;
  }
  info.GetReturnValue().Set(uv_tcp_keepalive(&wrap->handle_, enable, delay));
}

void TcpWrap::SetSimultaneousAccepts(const Info& info) {
  TcpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  info.GetReturnValue().Set(uv_tcp_simultaneous_accepts(&wrap->handle_, info[0]->IsTrue()));
}

void TcpWrap::Reset(const Info& info) {
  TcpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  // Without an argument info[0] is undefined, which DoReset treats as no callback.
  info.GetReturnValue().Set(wrap->DoReset(info[0]));
}

// Closes the connection with a reset instead of the usual orderly end. The wrapper's state changes
// only after libuv has accepted the request.
int TcpWrap::DoReset(engine::Local<engine::Value> close_callback) {
  // A second reset, or one after a close, reports success without calling libuv again, and its
  // callback is not stored.
  if (state() != kInitialized) return 0;
  // libuv runs OnUvClose from a later turn of the loop, never inside this call, so the state and
  // the callback set below are in place by then.
  int err = uv_tcp_close_reset(&handle_, OnUvClose);
  if (err != 0) return err;
  MarkClosing();
  // The script object can be gone already, and then there is nowhere to keep a callback. The
  // handle is closing either way.
  if (close_callback->IsFunction() && has_object()) {
    engine::HandleScope scope(env()->isolate());
    object()
        ->Set(env()->context(), env()->isolate_data()->handle_onclose_symbol(), close_callback)
        .Check();
  }
  return 0;
}

// Formats the address into a stack buffer first and writes the properties last, so a failure on
// the way leaves the target unchanged.
engine::MaybeLocal<engine::Object> SockAddrToObject(Environment* env, const sockaddr* address,
                                                    engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  // The getsockname and getpeername methods pass the script's own object; the datagram receive
  // path passes none and gets a fresh one.
  if (target.IsEmpty()) target = engine::Object::New(isolate);
  PerIsolateData* strings = env->isolate_data();
  // Room for the longest IPv6 text, '%' and an interface name.
  char text[INET6_ADDRSTRLEN + 1 + UV_IF_NAMESIZE];
  int port;
  engine::Local<engine::String> family;
  switch (address->sa_family) {
    case AF_INET6: {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
      CHECK_EQ(uv_inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text)), 0);
      const uint8_t* bytes = in6->sin6_addr.s6_addr;
      // Tests for the prefix fe80::/10: the first byte is 0xfe and the top two bits of the second
      // are 10. So fe80 to febf match (0xbf & 0xc0 is 0x80), while fec0 does not (0xc0 & 0xc0 is
      // 0xc0).
      if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80 && in6->sin6_scope_id != 0) {
        size_t length = strlen(text);
        CHECK_LT(length, sizeof(text));
        // Overwrites the terminator. For "fe80::1" the length is 7, so '%' lands at index 7 and
        // the name starts at 8; uv_if_indextoiid then writes a new terminator after the name.
        text[length] = '%';
        size_t room = sizeof(text) - length - 1;
        CHECK_GE(room, static_cast<size_t>(UV_IF_NAMESIZE));
        int err = uv_if_indextoiid(in6->sin6_scope_id, text + length + 1, &room);
        if (err != 0) {
          isolate->ThrowException(MakeUvError(isolate, err, "uv_if_indextoiid"));
          return {};
        }
      }
      // The port is stored in network byte order. Port 8080 is 0x1f90; read without the swap on a
      // little-endian machine it would be 0x901f, or 36895.
      port = ntohs(in6->sin6_port);
      family = strings->ipv6_string();
      break;
    }
    case AF_INET: {
      const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
      CHECK_EQ(uv_inet_ntop(AF_INET, &in4->sin_addr, text, sizeof(text)), 0);
      port = ntohs(in4->sin_port);
      family = strings->ipv4_string();
      break;
    }
    // For another family only the address is written. A family or port that the target already had
    // stays there, and text is never read, as nothing has filled it.
    default:
      target->CreateDataProperty(context, strings->address_string(), engine::String::Empty(isolate))
          .Check();
      return scope.Escape(target);
  }
  engine::Local<engine::String> address_text =
      engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(text))
          .ToLocalChecked();
  // Defines own properties directly, so a setter that script put on the target or its prototype is
  // not run.
  target->CreateDataProperty(context, strings->address_string(), address_text).Check();
  target->CreateDataProperty(context, strings->family_string(), family).Check();
  target->CreateDataProperty(context, strings->port_string(), engine::Integer::New(isolate, port))
      .Check();
  return scope.Escape(target);
}

namespace {

// Instances start with reading = false, onconnection = null and the owner
// symbol = null; accepted connections are made from the template.
void SetUpTcpClass(Environment* env, engine::Local<engine::FunctionTemplate> tcp) {
  // The presets sit on the instance template, so an object has them from its creation, before
  // script assigns its own handler or owner.
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::ObjectTemplate> instance = tcp->InstanceTemplate();
  instance->Set(NetName(isolate, "reading"), engine::False(isolate));
  instance->Set(env->isolate_data()->owner_symbol(), engine::Null(isolate));
  instance->Set(env->isolate_data()->onconnection_string(), engine::Null(isolate));
  env->set_tcp_wrap_template(tcp);
}

const BindingMember kTcpMethods[] = {
    {"open", TcpWrap::Open},
    {"bind", TcpWrap::Bind},
    {"listen", TcpWrap::Listen},
    {"connect", TcpWrap::Connect},
    {"bind6", TcpWrap::Bind6},
    {"connect6", TcpWrap::Connect6},
    {"getsockname", TcpWrap::GetSockName},
    {"getpeername", TcpWrap::GetPeerName},
    {"setNoDelay", TcpWrap::SetNoDelay},
    {"setKeepAlive", TcpWrap::SetKeepAlive},
    {"reset", TcpWrap::Reset},
    {"setSimultaneousAccepts", TcpWrap::SetSimultaneousAccepts},
};

// The field count is the stream interface's, because a TCP object must also have the slots through
// which stream code finds it.
const BindingClass kTcpClass = {"TCP",         UvStreamWrap::ConstructorTemplate,
                                TcpWrap::New,  kTcpMethods,
                                {},            StreamApi::kInternalFieldCount,
                                SetUpTcpClass};
const BindingClass kConnectClass = {"TCPConnectWrap", AsyncResourceWrap::ClassTemplate,
                                    ConnectReq::JsConstructor};

// SOCKET and SERVER come from the same enum that New switches on, so script and native code cannot
// drift apart.
const BindingMember kConstants[] = {
    BindingConstant("SOCKET", TcpWrap::kSocket),
    BindingConstant("SERVER", TcpWrap::kServer),
    BindingConstant("UV_TCP_IPV6ONLY", UV_TCP_IPV6ONLY),
};

const BindingMember kMembers[] = {
    BindingClassMember(kTcpClass),
    BindingClassMember(kConnectClass),
    BindingObjectMember("constants", kConstants),
};

}  // namespace

FESK_BINDING(tcp_wrap, kMembers);

}  // namespace fesk
