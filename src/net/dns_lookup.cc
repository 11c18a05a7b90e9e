// Address and name lookups through the operating system's resolver: host
// name to addresses over uv_getaddrinfo, address and port to host name and
// service over uv_getnameinfo. Both run on libuv's thread pool and complete
// on the loop thread by calling the request object's oncomplete.
//
// Easy to get wrong:
//  - A start that libuv refuses returns its code and deletes the request;
//    no completion ever follows, and the in-flight count is not touched.
//  - Without resolver order, every IPv4 address comes before every IPv6
//    one; a lookup that yields no printable address of the wanted families
//    completes with UV_EAI_NODATA and an empty array, never with success.
//  - The name lookup insists on a name (NI_NAMEREQD): an address without one
//    fails instead of coming back as its own numeric text.
#include "net/dns_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/request_wrap.h"
#include "core/value_bytes.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

class AddrInfoReq final : public RequestWrap<uv_getaddrinfo_t> {
 public:
  AddrInfoReq(Environment* env, engine::Local<engine::Object> object, bool keep_order)
      : RequestWrap(env, object, PROVIDER_GETADDRINFOREQ), keep_order_(keep_order) {}
  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "GetAddrInfoReqWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }
  bool keep_order() const { return keep_order_; }

 private:
  bool keep_order_;
};

class NameInfoReq final : public RequestWrap<uv_getnameinfo_t> {
 public:
  NameInfoReq(Environment* env, engine::Local<engine::Object> object)
      : RequestWrap(env, object, PROVIDER_GETNAMEINFOREQ) {}
  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "GetNameInfoReqWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }
};

engine::Local<engine::String> Latin1(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(text))
      .ToLocalChecked();
}

void AfterGetAddrInfo(uv_getaddrinfo_t* uv_req, int status, addrinfo* result) {
  auto* req = static_cast<AddrInfoReq*>(RequestWrap<uv_getaddrinfo_t>::From(uv_req));
  Environment* env = req->env();
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(env->context());
  engine::Local<engine::Value> argv[] = {engine::Integer::New(isolate, status),
                                         engine::Null(isolate)};
  bool ok = true;
  if (status == 0) {
    engine::Local<engine::Array> addresses = engine::Array::New(isolate);
    uint32_t count = 0;
    auto collect = [&](bool take4, bool take6) {
      for (addrinfo* entry = result; entry != nullptr && ok; entry = entry->ai_next) {
        const void* address;
        if (entry->ai_family == AF_INET && take4) {
          address = &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr;
        } else if (entry->ai_family == AF_INET6 && take6) {
          address = &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        } else {
          continue;
        }
        char text[INET6_ADDRSTRLEN];
        if (uv_inet_ntop(entry->ai_family, address, text, sizeof(text)) != 0) continue;
        ok = addresses->CreateDataProperty(env->context(), count++, Latin1(isolate, text))
                 .FromMaybe(false);
      }
    };
    if (req->keep_order()) {
      collect(true, true);
    } else {
      collect(true, false);
      collect(false, true);
    }
    if (count == 0) argv[0] = engine::Integer::New(isolate, UV_EAI_NODATA);
    argv[1] = addresses;
  }
  uv_freeaddrinfo(result);
  if (ok) (void)req->MakeCallbackByKey(env->isolate_data()->oncomplete_string(), 2, argv);
  delete req;
}

void AfterGetNameInfo(uv_getnameinfo_t* uv_req, int status, const char* host,
                      const char* service) {
  auto* req = static_cast<NameInfoReq*>(RequestWrap<uv_getnameinfo_t>::From(uv_req));
  Environment* env = req->env();
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(env->context());
  engine::Local<engine::Value> argv[] = {engine::Integer::New(isolate, status),
                                         engine::Null(isolate), engine::Null(isolate)};
  if (status == 0) {
    argv[1] = Latin1(isolate, host);
    argv[2] = Latin1(isolate, service);
  }
  (void)req->MakeCallbackByKey(env->isolate_data()->oncomplete_string(), 3, argv);
  delete req;
}

}  // namespace

void GetAddrInfo(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_ARG_IF(info, 0, BindingObject::IsVacant(info[0]), "unused AddrInfoReq");
  CHECK_ARG(info, 1, IsString);
  CHECK_ARG(info, 2, IsInt32);
  CHECK_ARG(info, 4, IsBoolean);
  int family;
  switch (info[2].As<engine::Int32>()->Value()) {
    case 0: family = AF_UNSPEC; break;
    case 4: family = AF_INET; break;
    case 6: family = AF_INET6; break;
    default: return ThrowArgumentTypeError(info.GetIsolate(), 2, "address family 0, 4 or 6");
  }
  Utf8Text host(info.GetIsolate(), info[1]);
  const int32_t flags = info[3]->IsInt32() ? info[3].As<engine::Int32>()->Value() : 0;
  auto* req = new AddrInfoReq(env, info[0].As<engine::Object>(), info[4]->IsTrue());
  addrinfo hints{};
  hints.ai_flags = flags;
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  const int err = req->Dispatch(uv_getaddrinfo, AfterGetAddrInfo, host.out(), nullptr, &hints);
  if (err != 0) delete req;
  info.GetReturnValue().Set(err);
}

void GetNameInfo(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_ARG_IF(info, 0, BindingObject::IsVacant(info[0]), "unused NameInfoReq");
  CHECK_ARG(info, 1, IsString);
  CHECK_ARG(info, 2, IsUint32);
  Utf8Text address(info.GetIsolate(), info[1]);
  const int port = static_cast<int>(info[2].As<engine::Uint32>()->Value());
  sockaddr_storage storage;
  CHECK_ARG_IF(info, 1,
               uv_ip4_addr(address.out(), port, reinterpret_cast<sockaddr_in*>(&storage)) == 0 ||
                   uv_ip6_addr(address.out(), port, reinterpret_cast<sockaddr_in6*>(&storage)) == 0,
               "IP address");
  auto* req = new NameInfoReq(env, info[0].As<engine::Object>());
  const int err = req->Dispatch(uv_getnameinfo, AfterGetNameInfo,
                                reinterpret_cast<const sockaddr*>(&storage), NI_NAMEREQD);
  if (err != 0) delete req;
  info.GetReturnValue().Set(err);
}

}  // namespace fesk
