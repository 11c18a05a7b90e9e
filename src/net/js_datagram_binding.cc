// The script-driven datagram binding "js_datagram": JSDatagram, a datagram
// socket whose I/O script carries out, so that native datagram consumers (a
// DatagramSink) can sit on a socket that only exists in script.
//
// Native requests become calls of handlers on the object, each answering 0
// or a negative libuv code:
//   onrecvstart(), onrecvstop()   the consumer wants datagrams, or not
//   onsend(req, buffers, address) copies of the datagram's bytes and its
//                                 destination ({address, family, port}, or
//                                 undefined on a connected socket); script
//                                 calls reportSendDone(req, status) later
// Script feeds the consumer with feedDatagram(view, family, address, port,
// flags) (family 4 is IPv4, any other IPv6), reportSendDone(req, status)
// and reportBound(), which do nothing while no consumer listens. Both names
// of the socket are 127.0.0.1:1337.
//
// Easy to get wrong: a handler that throws, or answers something that is
// not a number, is reported as an uncaught exception and the native caller
// sees UV_EPROTO; a handler that is not a function answers 0, as undefined
// does. A send the handler refuses (any answer but 0) gets no completion:
// its request is dropped at once. A datagram larger than the consumer's
// buffers reaches it in several pieces, each with the same sender and flags.
#include <cstring>
#include <vector>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/inline_buffer.h"
#include "encoding/buffer_helpers.h"
#include "net/stream_api.h"
#include "net/tcp_wrap.h"
#include "net/udp_wrap.h"
#include "process/uncaught_exception.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kFixedAddress[] = "127.0.0.1";
constexpr int kFixedPort = 1337;

class JSDatagramWrap final : public AsyncResourceWrap, public DatagramApi {
 public:
  JSDatagramWrap(Environment* env, engine::Local<engine::Object> object)
      : AsyncResourceWrap(env, object, PROVIDER_JSDGRAM) {
    MakeWeak();
    AttachToObject(object);
  }

  int RecvStart() override { return CallHandler("onrecvstart", 0, nullptr); }
  int RecvStop() override { return CallHandler("onrecvstop", 0, nullptr); }

  ssize_t Send(uv_buf_t* bufs, size_t count, const sockaddr* destination) override {
    Environment* env = this->env();
    engine::Isolate* isolate = env->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(env->context());
    InlineBuffer<engine::Local<engine::Value>, 16> copies(count);
    size_t size = 0;
    for (size_t i = 0; i < count; ++i) {
      engine::Local<engine::Uint8Array> copy;
      CHECK(BufferCopyOf(env, bufs[i].base, bufs[i].len).ToLocal(&copy));
      copies[i] = copy;
      size += bufs[i].len;
    }
    engine::Local<engine::Value> address = engine::Undefined(isolate);
    if (destination != nullptr) {
      engine::TryCatch try_catch(isolate);
      engine::Local<engine::Object> object;
      if (!SockAddrToObject(env, destination, engine::Local<engine::Object>()).ToLocal(&object)) {
        return UV_EPROTO;
      }
      address = object;
    }
    SendWrap* req = listener()->MakeSendRequest(size);
    if (req == nullptr) return UV_ENOSYS;
    req->set_api(this);
    engine::Local<engine::Value> argv[] = {req->object(),
                                           engine::Array::New(isolate, *copies, count), address};
    const int result = CallHandler("onsend", 3, argv);
    if (result != 0) delete req;
    return result;
  }

  NetAddress PeerAddress() override { return FixedAddress(); }
  NetAddress LocalAddress() override { return FixedAddress(); }
  AsyncResourceWrap* GetAsyncWrap() override { return this; }

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "JSDatagram"; }
  size_t SelfSize() const override { return sizeof(*this); }

  // Hands `length` bytes to the listener, in as many pieces as its buffers
  // make.
  void Feed(const char* data, size_t length, const sockaddr* sender, unsigned int flags) {
    DatagramSink* sink = listener();
    while (length > 0) {
      uv_buf_t buf = sink->AllocateBuffer(length);
      CHECK(buf.base != nullptr && buf.len > 0);
      const size_t count = std::min<size_t>(length, buf.len);
      memcpy(buf.base, data, count);
      sink->OnDatagram(static_cast<ssize_t>(count), buf, sender, flags);
      data += count;
      length -= count;
    }
  }

 private:
  static NetAddress FixedAddress() {
    NetAddress address;
    CHECK(address.Parse(AF_INET, kFixedAddress, kFixedPort));
    return address;
  }

  // The handler's answer as a number; UV_EPROTO when it threw or answered
  // no number (reported as uncaught).
  int CallHandler(const char* name, int argc, engine::Local<engine::Value> argv[]) {
    Environment* env = this->env();
    engine::Isolate* isolate = env->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(env->context());
    engine::TryCatch try_catch(isolate);
    engine::Local<engine::Value> result;
    int32_t value;
    if (MakeCallbackByKey(NetName(isolate, name), argc, argv).ToLocal(&result) &&
        result->Int32Value(env->context()).To(&value)) {
      return value;
    }
    if (try_catch.HasCaught() && !try_catch.HasTerminated() && !isolate->IsExecutionTerminating()) {
      RaiseCaughtAsUncaught(isolate, try_catch);
    }
    return UV_EPROTO;
  }
};

// The receiver's socket when a consumer listens to it: the methods that
// feed the consumer do nothing otherwise.
JSDatagramWrap* Self(const Info& info) {
  DatagramApi* api = DatagramApi::FromObject(info.Holder());
  return api == nullptr || !api->has_listener() ? nullptr : static_cast<JSDatagramWrap*>(api);
}

void New(const Info& info) { new JSDatagramWrap(GetCallerEnvironment(info), info.This()); }

void FeedDatagram(const Info& info) {
  JSDatagramWrap* self = Self(info);
  if (self == nullptr) return;
  CHECK_ARG(info, 0, IsArrayBufferView);
  CHECK_ARG(info, 1, IsInt32);
  CHECK_ARG(info, 2, IsString);
  CHECK_ARG(info, 3, IsInt32);
  CHECK_ARG(info, 4, IsInt32);
  const int family = info[1].As<engine::Int32>()->Value() == 4 ? AF_INET : AF_INET6;
  engine::String::Utf8Value address(info.GetIsolate(), info[2]);
  const auto port = static_cast<uint16_t>(info[3].As<engine::Int32>()->Value());
  const auto flags = static_cast<unsigned int>(info[4].As<engine::Int32>()->Value());
  sockaddr_storage sender;
  // The address comes from script: one that does not parse is refused.
  CHECK_ARG_IF(info, 2, ParseSockAddr(family, *address, port, &sender) == 0,
               "address of the family");
  // A copy: the listener runs script, which may move a small view's bytes.
  engine::Local<engine::ArrayBufferView> view = info[0].As<engine::ArrayBufferView>();
  std::vector<char> bytes(view->ByteLength());
  const size_t length = view->CopyContents(bytes.data(), bytes.size());
  self->Feed(bytes.data(), length, reinterpret_cast<const sockaddr*>(&sender), flags);
}

void ReportSendDone(const Info& info) {
  JSDatagramWrap* self = Self(info);
  if (self == nullptr) return;
  CHECK_ARG(info, 0, IsObject);
  CHECK_ARG(info, 1, IsInt32);
  SendWrap* req = SendWrap::FromObject(info[0]);
  // A request of another socket is not this one's to complete.
  if (req == nullptr || req->api() != self) return;
  self->listener()->OnSendComplete(req, info[1].As<engine::Int32>()->Value());
}

void ReportBound(const Info& info) {
  JSDatagramWrap* self = Self(info);
  if (self == nullptr) return;
  self->listener()->OnBound();
}

const BindingMember kMethods[] = {
    BindingInclude(&DatagramApi::kMethods),
    {"feedDatagram", FeedDatagram},
    {"reportSendDone", ReportSendDone},
    {"reportBound", ReportBound},
};

const BindingClass kJSDatagramClass = {"JSDatagram", AsyncResourceWrap::ClassTemplate, New,
                                       kMethods, {}, DatagramApi::kInternalFieldCount};

const BindingMember kMembers[] = {
    BindingClassMember(kJSDatagramClass),
};

}  // namespace

FESK_BINDING(js_datagram, kMembers);

}  // namespace fesk
