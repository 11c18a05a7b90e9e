// The UDP binding "udp_wrap": UdpWrap, its send requests and the datagram
// interface they share with the script-driven datagram socket.
//
//   UDP()                      a datagram socket (either family); fd reads
//                              its descriptor (UV_EBADF when it has none)
//     recvStart() recvStop() open(fd) bind(address, port, flags)
//     connect(address, port) send(req, views, count[, port, address],
//     hasCallback) bind6(...) connect6(...) send6(...) disconnect()
//     getpeername(out) getsockname(out) addMembership(group, iface)
//     dropMembership(group, iface) addSourceSpecificMembership(source,
//     group, iface) dropSourceSpecificMembership(...)
//     setMulticastInterface(address) setMulticastLoopback(flag)
//     setMulticastTTL(ttl) setBroadcast(flag) setTTL(ttl)
//                              each 0 or a negative libuv code; UV_EBADF
//                              once the handle is closing or gone
//     send, send6              size + 1: sent at once; 0: queued, and
//                              req.oncomplete(status, size) follows when
//                              hasCallback was true
//     bufferSize(size, isReceive, ctx)
//                              the buffer's size (size 0 reads it, another
//                              sets it); undefined with the error in ctx
//     onmessage(nread, handle, buffer, sender)
//                              a datagram (nread its size, sender
//                              {address, family, port}), or a receive error
//                              (nread < 0, no buffer or sender)
//     onerror(nread, handle, error)
//                              a datagram whose sender could not be named
//   UDPSendWrap                the send-request class
//   constants                  UV_UDP_IPV6ONLY, UV_UDP_REUSEADDR
//
// Easy to get wrong: a received datagram reaches script in the very memory
// libuv read it into (shrunk to its size); memory is taken for each read, so
// a socket that is told nothing more is waiting keeps that memory as the
// environment's spare for the next read.
#include "net/udp_wrap.h"

#include <climits>
#include <cstring>

#include "core/assert.h"
#include "core/async_hook_state.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/inline_buffer.h"
#include "core/options.h"
#include "core/uv_error_fields.h"
#include "encoding/buffer_helpers.h"
#include "net/read_buffer.h"
#include "net/stream_api.h"
#include "net/tcp_wrap.h"
#include "net/uv_stream_wrap.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// The receiver's wrapper while its handle is open; null (and UV_EBADF for
// script) once it is closing or gone. libuv closed the descriptor at once:
// a bind or an option set then would open a new socket that nothing closes.
UdpWrap* Receiver(const Info& info) {
  // Unwrapped as the base class, which holds the state, and then cast down. The cast relies on
  // these methods being installed on the UDP class alone.
  auto* wrap = static_cast<UdpWrap*>(BindingObject::Unwrap<LoopHandleWrap>(info.Holder()));
  if (wrap != nullptr && wrap->state() == LoopHandleWrap::kInitialized) return wrap;
  info.GetReturnValue().Set(UV_EBADF);
  return nullptr;
}

// Whether a request object can take a new request: a send-request object
// (not one of another class whose field 0 happens to be empty) that holds
// none.
bool IsVacantRequest(Environment* env, engine::Local<engine::Value> value) {
  // The class test comes first because it also rejects values that are not objects; the cast and
  // the read of field 0 below depend on that.
  if (!env->udp_send_request_template()->HasInstance(value)) return false;
  return value.As<engine::Object>()->GetAlignedPointerFromInternalField(0) == nullptr;
}

}  // namespace

// Fills the storage as the address type of the given family; it has room for both. The port is in
// host order, as libuv swaps it. Text that does not fit the family gives a negative code, while a
// family other than these two is a programming error and aborts.
int ParseSockAddr(int family, const char* text, uint16_t port, sockaddr_storage* out) {
  switch (family) {
    case AF_INET:
      return uv_ip4_addr(text, port, reinterpret_cast<sockaddr_in*>(out));
    case AF_INET6:
      return uv_ip6_addr(text, port, reinterpret_cast<sockaddr_in6*>(out));
    default:
      UNREACHABLE();
  }
}

// ---- DatagramApi and DatagramSink ------------------------------------------------

DatagramApi::~DatagramApi() { SetListener(nullptr); }

// Aborts when no sink is attached. The libuv callbacks go through here, so a sink must be in place
// for as long as the socket receives or has sends in flight.
DatagramSink* DatagramApi::listener() const {
  CHECK_NOT_NULL(listener_);
  return listener_;
}

// Keeps the two pointers of the pair in step: each side knows the other or neither does. Null
// detaches the present sink.
void DatagramApi::SetListener(DatagramSink* sink) {
  // The old link is cut first, so setting the same sink again passes the check below, while a sink
  // that still serves another socket aborts.
  if (listener_ != nullptr) listener_->api_ = nullptr;
  listener_ = sink;
  if (sink != nullptr) {
    CHECK_NULL(sink->api_);
    sink->api_ = this;
  }
}

// Stores the pointer as a DatagramApi, the very type FromObject casts it back to. In a class with
// several bases its address can differ from that of the whole object.
void DatagramApi::AttachToObject(engine::Local<engine::Object> object) {
  object->SetAlignedPointerInInternalField(kApiField, this);
}

DatagramApi* DatagramApi::FromObject(engine::Local<engine::Object> object) {
  // The field count is tested before any field is read, since an arbitrary object may have none.
  // An empty field 0 means that there is no native side.
  if (object->InternalFieldCount() < kInternalFieldCount ||
      object->GetAlignedPointerFromInternalField(0) == nullptr) {
    return nullptr;
  }
  return static_cast<DatagramApi*>(object->GetAlignedPointerFromInternalField(kApiField));
}

// A sink that dies first takes itself off its socket. Together with the socket's destructor this
// covers both orders, also for UdpWrap, which is socket and sink in one: whichever part goes first
// clears both pointers and the other finds null.
DatagramSink::~DatagramSink() {
  if (api_ != nullptr) api_->SetListener(nullptr);
}

namespace {

// Works on whatever object carries the interface pointer, not just on a UdpWrap, and therefore
// does not use Receiver. The operation itself has to refuse a closing handle, as RecvStart and
// RecvStop do.
template <int (DatagramApi::*operation)()>
void JsDatagramOperation(const Info& info) {
  DatagramApi* api = DatagramApi::FromObject(info.Holder());
  info.GetReturnValue().Set(api == nullptr ? UV_EBADF : (api->*operation)());
}

const BindingMember kDatagramMethods[] = {
    {"recvStart", JsDatagramOperation<&DatagramApi::RecvStart>},
    {"recvStop", JsDatagramOperation<&DatagramApi::RecvStop>},
};

}  // namespace

// Exposed so that each class implementing the interface can include the same two methods in its
// own table.
const BindingTable DatagramApi::kMethods = kDatagramMethods;

// ---- SendWrap ----------------------------------------------------------------------

SendWrap::SendWrap(Environment* env, engine::Local<engine::Object> object, size_t size,
                   bool has_callback)
    : RequestWrap(env, object, PROVIDER_UDPSENDREQ), size_(size), has_callback_(has_callback) {}

// For a sender that has no request object from script: makes one with the stored constructor and
// wraps it. Null means the constructor failed. The constructor is stored by SetUpSendClass, so a
// call before that setup aborts.
SendWrap* SendWrap::Create(Environment* env, size_t size, bool has_callback) {
  engine::HandleScope scope(env->isolate());
  engine::Local<engine::Function> constructor = env->udp_send_request_constructor();
  CHECK(!constructor.IsEmpty());
  engine::Local<engine::Object> object;
  if (!constructor->NewInstance(env->context(), 0, nullptr).ToLocal(&object)) return nullptr;
  return new SendWrap(env, object, size, has_callback);
}

SendWrap* SendWrap::FromObject(engine::Local<engine::Value> object) {
  // Field 0 may hold any binding object: the class is checked.
  return dynamic_cast<SendWrap*>(BindingObject::Unwrap<BindingObject>(
      object->IsObject() ? object.As<engine::Object>() : engine::Local<engine::Object>()));
}

// Prepares a queued send, whose bytes must outlive the script call. It shares ownership of each
// view's backing store, then rewrites the buffer list to point into those stores. Destroying the
// request releases them.
void SendWrap::HoldViews(const engine::Local<engine::Value>* views, uv_buf_t* bufs,
                         size_t count) {
  // Slot i of the stores belongs to view i, and the second loop relies on that order.
  stores_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    engine::Local<engine::ArrayBufferView> view = views[i].As<engine::ArrayBufferView>();
    stores_.push_back(view->Buffer()->GetBackingStore());
  }
  // Only now: taking a store may collect, and move another view's bytes.
  for (size_t i = 0; i < count; ++i) {
    engine::Local<engine::ArrayBufferView> view = views[i].As<engine::ArrayBufferView>();
    const size_t offset = view->ByteOffset();
    const size_t length = view->ByteLength();
    // The view must lie inside the store held for it. A view of 100 bytes at offset 16 needs a
    // store of at least 116 bytes, and its buffer becomes the store's data plus 16 with length
    // 100.
    CHECK_LE(offset + length, stores_[i]->ByteLength());
    bufs[i] = uv_buf_init(static_cast<char*>(stores_[i]->Data()) + offset,
                          static_cast<unsigned int>(length));
  }
}

// ---- UdpWrap -----------------------------------------------------------------------

UdpWrap::UdpWrap(Environment* env, engine::Local<engine::Object> object)
    : LoopHandleWrap(env, object, reinterpret_cast<uv_handle_t*>(&handle_), PROVIDER_UDP) {
  // Lets the shared datagram methods find this object. The handle has no descriptor yet: libuv
  // creates the socket when an operation first needs one.
  AttachToObject(object);
  CHECK_EQ(uv_udp_init(env->event_loop(), &handle_), 0);
  // The wrapper is its own sink by default, which is what brings datagrams to script's onmessage.
  // Setting another listener diverts allocation, datagrams and send completions together.
  SetListener(this);
}

// The script object can outlive the native one. With the field cleared, FromObject returns null
// and recvStart gives UV_EBADF instead of following a pointer to freed memory.
UdpWrap::~UdpWrap() {
  if (has_object()) {
    engine::HandleScope scope(env()->isolate());
    object()->SetAlignedPointerInInternalField(kApiField, nullptr);
  }
}

engine::MaybeLocal<engine::Object> UdpWrap::Instantiate(Environment* env,
                                                        AsyncResourceWrap* parent) {
  return InstantiateHandle(env, parent, env->udp_wrap_template(), 0);
}

// The pointer is not kept here; methods get back to the wrapper through the script object.
void UdpWrap::New(const Info& info) { new UdpWrap(GetCallerEnvironment(info), info.This()); }

void UdpWrap::GetFd(const Info& info) {
  UdpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  uv_os_fd_t fd;
  int err = uv_fileno(reinterpret_cast<uv_handle_t*>(&wrap->handle_), &fd);
  // One number carries both results: a descriptor is never negative, a libuv code always is.
  info.GetReturnValue().Set(err == 0 ? fd : err);
}

// Checks the state itself, because script reaches it through JsDatagramOperation and not through
// Receiver.
int UdpWrap::RecvStart() {
  if (IsClosingOrClosed()) return UV_EBADF;
  int err = uv_udp_recv_start(&handle_, OnUvAlloc, OnUvRecv);
  // Starting a socket that already receives counts as success, so script may call recvStart
  // repeatedly.
  return err == UV_EALREADY ? 0 : err;
}

int UdpWrap::RecvStop() {
  if (IsClosingOrClosed()) return UV_EBADF;
  return uv_udp_recv_stop(&handle_);
}

// The first half of a read: libuv asks for memory here and then passes the same buffer to
// OnUvRecv. The sink decides where the memory comes from.
void UdpWrap::OnUvAlloc(uv_handle_t* handle, size_t suggested_size, uv_buf_t* buf) {
  // The handle's data pointer holds a LoopHandleWrap, so the cast from void must name exactly that
  // type before going down to UdpWrap.
  auto* wrap = static_cast<UdpWrap*>(static_cast<LoopHandleWrap*>(handle->data));
  *buf = wrap->listener()->AllocateBuffer(suggested_size);
}

void UdpWrap::OnUvRecv(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf,
                       const sockaddr* sender, unsigned int flags) {
  auto* wrap = static_cast<UdpWrap*>(static_cast<LoopHandleWrap*>(handle->data));
  // From here the buffer is the sink's to settle, whether it holds a datagram, an error or
  // nothing.
  wrap->listener()->OnDatagram(nread, *buf, sender, flags);
}

uv_buf_t UdpWrap::AllocateBuffer(size_t suggested_size) {
  // OnDatagram later claims this memory from the environment's read stores by its base address.
  return AllocateReadBuffer(env(), suggested_size);
}

// Sorts a read into four outcomes: nothing was waiting, a receive error, a datagram for onmessage,
// or a datagram that could not be turned into script values, for onerror.
void UdpWrap::OnDatagram(ssize_t nread, const uv_buf_t& buf, const sockaddr* sender,
                         unsigned int) {
  Environment* env = this->env();
  std::unique_ptr<engine::BackingStore> store;
  // Ownership is taken before the first return, so each early exit below either passes the memory
  // on or frees it when store goes out of scope.
  if (buf.base != nullptr) store = env->read_stores().Take(buf.base);
  // The sender tells the two zero cases apart: without one, libuv had nothing more to read; with
  // one, an empty datagram arrived and script must hear of it.
  if (nread == 0 && sender == nullptr) {
    if (store != nullptr) env->read_stores().KeepSpare(std::move(store));
    return;
  }
  // While the environment shuts down, or once the script object is gone, there is nobody to call
  // and the datagram is dropped.
  if (env->is_stopping() || !has_object()) return;
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  PerIsolateData* names = env->isolate_data();
  // Slots 2 and 3 start as undefined, which is already the right shape for a receive error; the
  // other paths fill in what they have.
  engine::Local<engine::Value> argv[] = {engine::Integer::New(isolate, static_cast<int32_t>(nread)),
                                         object(), engine::Undefined(isolate),
                                         engine::Undefined(isolate)};
  if (nread < 0) {
    (void)MakeCallbackByKey(names->onmessage_string(), 4, argv);
    return;
  }
  // An empty datagram can come without memory. Script still gets a buffer, of length zero, so the
  // handler need not treat that case specially.
  if (store == nullptr) store = engine::ArrayBuffer::NewBackingStore(isolate, 0);
  engine::Local<engine::Object> address;
  engine::Local<engine::Uint8Array> buffer;
  {
    engine::TryCatch try_catch(isolate);
    // The address is built first; if that fails, the buffer is not made and the memory is freed on
    // return. Without a sender the address step is skipped and script sees undefined.
    if ((sender != nullptr &&
         !SockAddrToObject(env, sender, engine::Local<engine::Object>()).ToLocal(&address)) ||
        !TakeReadBuffer(env, std::move(store), static_cast<size_t>(nread)).ToLocal(&buffer)) {
      // A termination must not be reported to script as an ordinary error, and when nothing was
      // caught there is no error value to pass on.
      if (!try_catch.HasCaught() || try_catch.HasTerminated()) return;
      argv[2] = try_catch.Exception();
      // The exception is already kept in the argument list; it is cleared here so that it is no
      // longer pending when the handler is called.
      try_catch.Reset();
      (void)MakeCallbackByKey(names->onerror_string(), 4, argv);
      return;
    }
  }
  argv[2] = buffer;
  if (!address.IsEmpty()) argv[3] = address;
  (void)MakeCallbackByKey(names->onmessage_string(), 4, argv);
}

// Tries to send at once and falls back to a queued request. A result above 0 means sent, 0 means
// queued with a completion to follow, and a negative value means refused. A null destination is
// for a connected socket.
ssize_t UdpWrap::Send(uv_buf_t* bufs, size_t count, const sockaddr* destination) {
  if (IsClosingOrClosed()) return UV_EBADF;
  // libuv sends no datagram of no buffers: an empty one is one empty buffer.
  uv_buf_t empty = uv_buf_init(nullptr, 0);
  if (count == 0) {
    bufs = &empty;
    count = 1;
  }
  // The sum tells the caller what was sent: buffers of 10, 20 and 30 bytes give 60, and an
  // immediate send then returns 61.
  size_t size = 0;
  for (size_t i = 0; i < count; ++i) size += bufs[i].len;

  // The direct attempt saves a request and needs no hold on the memory, since the kernel has
  // copied the bytes when it returns. The udpQueueSends option skips it.
  if (!env()->options()->udpQueueSends) {
    int sent = uv_udp_try_send(&handle_, bufs, static_cast<unsigned int>(count), destination);
    // UV_EAGAIN (the socket cannot take it now) and UV_ENOSYS (no direct send on this platform)
    // lead on to the queue. Another error is final and goes back before a request is made.
    if (sent < 0 && sent != UV_ENOSYS && sent != UV_EAGAIN) return sent;
    // A datagram goes whole or not at all; size + 1 tells a zero-length
    // datagram sent at once from a queued one.
    if (sent >= 0 && static_cast<size_t>(sent) == size) return static_cast<ssize_t>(size) + 1;
    if (sent > 0) return sent;
  }

  // In force while the request is made, so that the request gets this socket as its trigger.
  DefaultTriggerIdScope trigger(this);
  // The sink supplies the request, so one that replaces this object can use its own kind. Null
  // stops the send before libuv sees it.
  SendWrap* req = listener()->MakeSendRequest(size);
  if (req == nullptr) return UV_ENOSYS;
  req->set_api(this);
  // Must come before the dispatch, because it rewrites the buffers that libuv is about to take.
  // With no views the pointer is null, so the single empty buffer put in above is never matched
  // against a view.
  if (current_send_views_ != nullptr) req->HoldViews(current_send_views_, bufs, count);
  int err = req->Dispatch(uv_udp_send, &handle_, bufs, static_cast<unsigned int>(count),
                          destination, OnUvSendDone);
  // A refused send gets no completion callback, so the request and the stores it holds are
  // released here.
  if (err != 0) delete req;
  return err;
}

// Wraps the request object that DoSend has parked for the length of its call. A send from
// elsewhere, with none parked, aborts here.
SendWrap* UdpWrap::MakeSendRequest(size_t size) {
  CHECK(!current_send_req_.IsEmpty());
  return new SendWrap(env(), current_send_req_, size, current_send_has_callback_);
}

// Completion goes to the sink attached now, which need not be the one that made the request. That
// sink has to dispose of the request.
void UdpWrap::OnUvSendDone(uv_udp_send_t* uv_req, int status) {
  auto* req = static_cast<SendWrap*>(RequestWrap<uv_udp_send_t>::From(uv_req));
  auto* wrap = static_cast<UdpWrap*>(static_cast<LoopHandleWrap*>(uv_req->handle->data));
  wrap->listener()->OnSendComplete(req, status);
}

// Ends the life of a queued send: calls oncomplete if script asked for it, then frees the request
// whether or not a callback ran.
void UdpWrap::OnSendComplete(SendWrap* req, int status) {
  Environment* env = this->env();
  if (req->has_callback() && !env->is_stopping() && req->has_object()) {
    engine::Isolate* isolate = env->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(env->context());
    // The size goes out as a double, which holds a size_t value beyond the 32-bit integer range.
    engine::Local<engine::Value> argv[] = {
        engine::Integer::New(isolate, status),
        engine::Number::New(isolate, static_cast<double>(req->size()))};
    (void)req->MakeCallbackByKey(env->isolate_data()->oncomplete_string(), 2, argv);
  }
  // Comes after the callback, which is made through the request itself. Deleting it also lets go
  // of the backing stores held for the send.
  delete req;
}

// ---- Script methods ------------------------------------------------------------------

void UdpWrap::Open(const Info& info) {
  UdpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  CHECK_ARG(info, 0, IsNumber);
  int64_t fd;
  if (!info[0]->IntegerValue(wrap->env()->context()).To(&fd)) return;
  info.GetReturnValue().Set(
      uv_udp_open(&wrap->handle_, static_cast<uv_os_sock_t>(static_cast<int32_t>(fd))));
}

// Shared by Bind and Bind6, which differ only in the family used to parse the text.
void UdpWrap::DoBind(const Info& info, int family) {
  UdpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  CHECK_ARG(info, 0, IsString);
  engine::Local<engine::Context> context = wrap->env()->context();
  uint32_t port;
  uint32_t flags;
  if (!info[1]->Uint32Value(context).To(&port) || !info[2]->Uint32Value(context).To(&flags)) {
    return;
  }
  engine::String::Utf8Value address(info.GetIsolate(), info[0]);
  sockaddr_storage storage;
  int err = ParseSockAddr(family, *address, static_cast<uint16_t>(port), &storage);
  if (err == 0) {
    err = uv_udp_bind(&wrap->handle_, reinterpret_cast<const sockaddr*>(&storage), flags);
  }
  // The sink is told only after a successful bind; a parse or bind error reaches script alone.
  if (err == 0) wrap->listener()->OnBound();
  info.GetReturnValue().Set(err);
}

void UdpWrap::Bind(const Info& info) { DoBind(info, AF_INET); }

void UdpWrap::Bind6(const Info& info) { DoBind(info, AF_INET6); }

// Takes no request object, unlike a TCP connect: a datagram connect only fixes the peer and is
// complete on return.
void UdpWrap::DoConnect(const Info& info, int family) {
  UdpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  CHECK_ARG(info, 0, IsString);
  uint32_t port;
  if (!info[1]->Uint32Value(wrap->env()->context()).To(&port)) return;
  engine::String::Utf8Value address(info.GetIsolate(), info[0]);
  sockaddr_storage storage;
  int err = ParseSockAddr(family, *address, static_cast<uint16_t>(port), &storage);
  if (err == 0) err = uv_udp_connect(&wrap->handle_, reinterpret_cast<const sockaddr*>(&storage));
  info.GetReturnValue().Set(err);
}

void UdpWrap::Connect(const Info& info) { DoConnect(info, AF_INET); }

void UdpWrap::Connect6(const Info& info) { DoConnect(info, AF_INET6); }

void UdpWrap::Disconnect(const Info& info) {
  UdpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  // To libuv a null address means dropping the peer; on a socket without one it answers with an
  // error code.
  info.GetReturnValue().Set(uv_udp_connect(&wrap->handle_, nullptr));
}

// Checks the arguments, collects the views, parses the address and only then takes byte addresses.
// It lends the request object, the callback flag and the views to Send through members, so the
// listener can reach them without extra parameters.
void UdpWrap::DoSend(const Info& info, int family) {
  UdpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  // (req, views, count, hasCallback) on a connected socket, else (req,
  // views, count, port, address, hasCallback).
  const bool to_address = info.Length() >= 6;
  // With four arguments hasCallback is info[3]; with six, port and address take places 3 and 4 and
  // move it to 5.
  const int callback_index = to_address ? 5 : 3;
  // An object whose earlier send is still queued is refused. One whose send went out at once is
  // still vacant and can be used again.
  CHECK_ARG_IF(info, 0, IsVacantRequest(wrap->env(), info[0]), "unused UDPSendWrap");
  CHECK_ARG(info, 1, IsArray);
  CHECK_ARG(info, 2, IsUint32);
  if (to_address) {
    CHECK_ARG(info, 3, IsUint32);
    CHECK_ARG(info, 4, IsString);
  }
  CHECK_ARG(info, callback_index, IsBoolean);
  Environment* env = wrap->env();
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Array> chunks = info[1].As<engine::Array>();
  const uint32_t count = info[2].As<engine::Uint32>()->Value();
  // A count of 3 for an array of 2 is refused here, so the loop never reads past the array's end.
  // A smaller count sends just the first elements.
  CHECK_ARG_IF(info, 2, count <= chunks->Length(), "count of at most the array's length");
  // The kernel takes at most IOV_MAX buffers for one datagram: more is
  // refused as it would refuse them, before memory is taken for a count
  // that a sparse array's length alone can make huge.
  if (count > IOV_MAX) {
    info.GetReturnValue().Set(UV_EMSGSIZE);
    return;
  }

  // Every element is read once, and made to have its buffer object, before
  // any address of its bytes is taken: either may collect.
  InlineBuffer<engine::Local<engine::Value>, 16> views(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!chunks->Get(context, i).ToLocal(&views[i])) return;
    // Tested for each element, because the casts here, in the address pass below and in HoldViews
    // rely on it.
    CHECK_ARG_IF(info, 1, views[i]->IsArrayBufferView(), "Array of ArrayBufferView");
    (void)views[i].As<engine::ArrayBufferView>()->Buffer();
  }
  sockaddr_storage storage;
  // Done before the members are set, so a bad address can return with nothing to undo.
  if (to_address) {
    engine::String::Utf8Value address(isolate, info[4]);
    const auto port = static_cast<uint16_t>(info[3].As<engine::Uint32>()->Value());
    int err = ParseSockAddr(family, *address, port, &storage);
    if (err != 0) {
      info.GetReturnValue().Set(err);
      return;
    }
  }
  // These addresses point at the views' present memory and serve the immediate attempt; if the
  // send is queued, HoldViews replaces them.
  InlineBuffer<uv_buf_t, 16> bufs(count);
  for (uint32_t i = 0; i < count; ++i) {
    bufs[i] = uv_buf_init(BufferData(views[i]), static_cast<unsigned int>(BufferLength(views[i])));
  }

  // Lent for the duration of Send only. The handles belong to this call's scope, so the members
  // are cleared right after and must not be read later.
  wrap->current_send_req_ = info[0].As<engine::Object>();
  wrap->current_send_has_callback_ = info[callback_index]->IsTrue();
  wrap->current_send_views_ = count > 0 ? *views : nullptr;
  const ssize_t result =
      wrap->Send(*bufs, count, to_address ? reinterpret_cast<const sockaddr*>(&storage) : nullptr);
  wrap->current_send_req_ = engine::Local<engine::Object>();
  wrap->current_send_has_callback_ = false;
  wrap->current_send_views_ = nullptr;
  info.GetReturnValue().Set(static_cast<int32_t>(result));
}

void UdpWrap::Send4(const Info& info) { DoSend(info, AF_INET); }

void UdpWrap::Send6(const Info& info) { DoSend(info, AF_INET6); }

namespace {

// The TCP counterpart works alike, but this Receiver also refuses a handle that is closing.
template <int (*name_of)(const uv_udp_t*, sockaddr*, int*)>
void GetName(const Info& info) {
  UdpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  CHECK_ARG(info, 0, IsObject);
  sockaddr_storage storage;
  int length = sizeof(storage);
  int err = name_of(wrap->handle(), reinterpret_cast<sockaddr*>(&storage), &length);
  // On success the caller's object has been filled. An empty result means an exception is pending,
  // so no code is returned over it.
  if (err == 0 && SockAddrToObject(wrap->env(), reinterpret_cast<const sockaddr*>(&storage),
                                   info[0].As<engine::Object>())
                      .IsEmpty()) {
    return;
  }
  info.GetReturnValue().Set(err);
}

}  // namespace

void UdpWrap::GetPeerName(const Info& info) { GetName<uv_udp_getpeername>(info); }

void UdpWrap::GetSockName(const Info& info) { GetName<uv_udp_getsockname>(info); }

// Joining and leaving differ only in the constant given to libuv, so it is a template argument.
template <uv_membership membership>
void UdpWrap::SetMembership(const Info& info) {
  UdpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  CHECK_ARG(info, 0, IsString);
  CHECK_ARG_IF(info, 1, info[1]->IsString() || info[1]->IsNullOrUndefined(), "string");
  engine::String::Utf8Value group(info.GetIsolate(), info[0]);
  engine::String::Utf8Value iface(info.GetIsolate(), info[1]);
  // Null leaves the choice of interface to the system. The converted text cannot serve for that:
  // undefined would become the string "undefined" and be taken for an interface address.
  const char* iface_text = info[1]->IsNullOrUndefined() ? nullptr : *iface;
  info.GetReturnValue().Set(uv_udp_set_membership(&wrap->handle_, *group, iface_text, membership));
}

void UdpWrap::AddMembership(const Info& info) { SetMembership<UV_JOIN_GROUP>(info); }

void UdpWrap::DropMembership(const Info& info) { SetMembership<UV_LEAVE_GROUP>(info); }

// Script passes source, group, interface, while libuv wants group, interface, source. The locals
// are named for their role, so keep the order of both lists when editing.
template <uv_membership membership>
void UdpWrap::SetSourceMembership(const Info& info) {
  UdpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  CHECK_ARG(info, 0, IsString);
  CHECK_ARG(info, 1, IsString);
  CHECK_ARG_IF(info, 2, info[2]->IsString() || info[2]->IsNullOrUndefined(), "string");
  engine::String::Utf8Value source(info.GetIsolate(), info[0]);
  engine::String::Utf8Value group(info.GetIsolate(), info[1]);
  engine::String::Utf8Value iface(info.GetIsolate(), info[2]);
  const char* iface_text = info[2]->IsNullOrUndefined() ? nullptr : *iface;
  info.GetReturnValue().Set(
      uv_udp_set_source_membership(&wrap->handle_, *group, iface_text, *source, membership));
}

void UdpWrap::AddSourceSpecificMembership(const Info& info) {
  SetSourceMembership<UV_JOIN_GROUP>(info);
}

void UdpWrap::DropSourceSpecificMembership(const Info& info) {
  SetSourceMembership<UV_LEAVE_GROUP>(info);
}

void UdpWrap::SetMulticastInterface(const Info& info) {
  UdpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  CHECK_ARG(info, 0, IsString);
  engine::String::Utf8Value iface(info.GetIsolate(), info[0]);
  info.GetReturnValue().Set(uv_udp_set_multicast_interface(&wrap->handle_, *iface));
}

// Serves the options that take one integer. The value is converted, so setBroadcast(true) passes 1
// and setTTL(64) passes 64; whether it is in range is for libuv to decide.
template <int (*setter)(uv_udp_t*, int)>
void UdpWrap::SetIntOption(const Info& info) {
  UdpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  int32_t value;
  if (!info[0]->Int32Value(wrap->env()->context()).To(&value)) return;
  info.GetReturnValue().Set(setter(&wrap->handle_, value));
}

void UdpWrap::SetMulticastLoopback(const Info& info) {
  SetIntOption<uv_udp_set_multicast_loop>(info);
}

void UdpWrap::SetMulticastTTL(const Info& info) { SetIntOption<uv_udp_set_multicast_ttl>(info); }

void UdpWrap::SetBroadcast(const Info& info) { SetIntOption<uv_udp_set_broadcast>(info); }

void UdpWrap::SetTTL(const Info& info) { SetIntOption<uv_udp_set_ttl>(info); }

// Has two ways to answer: the size as the return value, or undefined with the error's fields
// written to the third argument.
void UdpWrap::BufferSize(const Info& info) {
  UdpWrap* wrap = Receiver(info);
  if (wrap == nullptr) return;
  CHECK_ARG(info, 0, IsNumber);
  CHECK_ARG(info, 1, IsBoolean);
  CHECK_ARG(info, 2, IsObject);
  engine::Local<engine::Context> context = wrap->env()->context();
  const bool receive = info[1]->IsTrue();
  const char* syscall = receive ? "uv_recv_buffer_size" : "uv_send_buffer_size";
  // A number such as 1.5 or 2147483648 is no 32-bit integer; it is reported as UV_EINVAL in the
  // same form as an error from libuv, which is not called.
  if (!info[0]->IsInt32()) {
    SetUvErrorFields(context, info[2], UV_EINVAL, syscall, nullptr, nullptr, nullptr);
    return;
  }
  // Used in both directions: at 0 libuv replaces it with the current size, otherwise it sets that
  // size and leaves the variable alone. A successful set therefore returns the number asked for.
  int size = info[0].As<engine::Int32>()->Value();
  auto* handle = reinterpret_cast<uv_handle_t*>(&wrap->handle_);
  int err = receive ? uv_recv_buffer_size(handle, &size) : uv_send_buffer_size(handle, &size);
  if (err != 0) {
    SetUvErrorFields(context, info[2], err, syscall, nullptr, nullptr, nullptr);
    return;
  }
  info.GetReturnValue().Set(size);
}

namespace {

// Instantiate needs this template to make sockets from native code.
void SetUpUdpClass(Environment* env, engine::Local<engine::FunctionTemplate> tmpl) {
  env->set_udp_wrap_template(tmpl);
}

// Both forms are needed: the template to recognise request objects in IsVacantRequest, the
// constructor to make them in SendWrap::Create.
void SetUpSendClass(Environment* env, engine::Local<engine::FunctionTemplate> tmpl) {
  env->set_udp_send_request_template(tmpl);
  env->set_udp_send_request_constructor(tmpl->GetFunction(env->context()).ToLocalChecked());
}

// A send request's native side comes with a send that goes asynchronous.
void NewSendRequest(const Info& info) {
  // An empty field 0 is the mark IsVacantRequest looks for, so it has to be set before the object
  // first reaches send.
  info.This()->SetAlignedPointerInInternalField(0, nullptr);
}

// The included table brings recvStart and recvStop. The plain names send, bind and connect are the
// IPv4 forms, and those ending in 6 the IPv6 ones.
const BindingMember kUdpMethods[] = {
    BindingGetter("fd", UdpWrap::GetFd, kReadOnlyMember),
    BindingInclude(&DatagramApi::kMethods),
    {"open", UdpWrap::Open},
    {"bind", UdpWrap::Bind},
    {"connect", UdpWrap::Connect},
    {"send", UdpWrap::Send4},
    {"bind6", UdpWrap::Bind6},
    {"connect6", UdpWrap::Connect6},
    {"send6", UdpWrap::Send6},
    {"disconnect", UdpWrap::Disconnect},
    {"getpeername", UdpWrap::GetPeerName},
    {"getsockname", UdpWrap::GetSockName},
    {"addMembership", UdpWrap::AddMembership},
    {"dropMembership", UdpWrap::DropMembership},
    {"addSourceSpecificMembership", UdpWrap::AddSourceSpecificMembership},
    {"dropSourceSpecificMembership", UdpWrap::DropSourceSpecificMembership},
    {"setMulticastInterface", UdpWrap::SetMulticastInterface},
    {"setMulticastLoopback", UdpWrap::SetMulticastLoopback},
    {"setMulticastTTL", UdpWrap::SetMulticastTTL},
    {"setBroadcast", UdpWrap::SetBroadcast},
    {"setTTL", UdpWrap::SetTTL},
    {"bufferSize", UdpWrap::BufferSize},
};

// The field count comes from DatagramApi, so that the slot written by AttachToObject exists on
// each instance.
const BindingClass kUdpClass = {"UDP",         LoopHandleWrap::ClassTemplate,
                                UdpWrap::New,  kUdpMethods,
                                {},            DatagramApi::kInternalFieldCount,
                                SetUpUdpClass};
// One internal field is enough, for the pointer to the native request; a send request has no
// datagram interface of its own.
const BindingClass kSendClass = {"UDPSendWrap", AsyncResourceWrap::ClassTemplate,
                                 NewSendRequest, {}, {}, 1, SetUpSendClass};

// Flags for the third argument of bind and bind6, which DoBind hands to libuv unchanged.
const BindingMember kConstants[] = {
    BindingConstant("UV_UDP_IPV6ONLY", UV_UDP_IPV6ONLY),
    BindingConstant("UV_UDP_REUSEADDR", UV_UDP_REUSEADDR),
};

const BindingMember kMembers[] = {
    BindingClassMember(kUdpClass),
    BindingClassMember(kSendClass),
    BindingObjectMember("constants", kConstants),
};

}  // namespace

FESK_BINDING(udp_wrap, kMembers);

}  // namespace fesk
