// The DNS binding "dns": address lookups through the system resolver, DNS
// queries through resolver channels, and the helpers the dns module needs.
//
//   strerror(status)            the message of a c-ares status, or of the
//                               pending-queries status of setServers
//   canonicalizeIp(text)        the canonical text of an IP address, or
//                               undefined for anything else
//   getaddrinfo(req, host, family, hints, keepOrder)
//   getnameinfo(req, address, port)
//                               lookups through the system resolver
//                               (dns_lookup.cc); oncomplete(status, ...)
//   AF_INET, AF_INET6, AF_UNSPEC, AI_ADDRCONFIG, AI_ALL, AI_V4MAPPED
//                               this platform's values
//   AddrInfoReq, NameInfoReq, DnsQueryReq
//                               request classes; script stores the completion
//                               function under "oncomplete"
//   ResolverChannel(timeout, tries)
//                               a resolver channel (see dns_channel.h),
//                               with the query methods of dns_query.h
//
// Failures of queries reach script as the status's code word (ENOTFOUND,
// ETIMEOUT, ...); failures of lookups as negative libuv codes.
#include <netdb.h>
#include <sys/socket.h>

#include "core/assert.h"
#include "core/async_resource_wrap.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/value_bytes.h"
#include "net/dns_channel.h"
#include "net/dns_lookup.h"
#include "net/dns_query.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

void StrError(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  const int32_t status = info[0]->Int32Value(env->context()).FromJust();
  const char* text =
      status == kDnsQueriesPending ? "There are pending queries." : ares_strerror(status);
  info.GetReturnValue().Set(
      engine::String::NewFromOneByte(info.GetIsolate(), reinterpret_cast<const uint8_t*>(text))
          .ToLocalChecked());
}

void CanonicalizeIp(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  Utf8Text text(isolate, info[0]);
  unsigned char address[16];
  int family;
  if (uv_inet_pton(AF_INET, text.out(), address) == 0) {
    family = AF_INET;
  } else if (uv_inet_pton(AF_INET6, text.out(), address) == 0) {
    family = AF_INET6;
  } else {
    return;
  }
  char canonical[INET6_ADDRSTRLEN];
  CHECK_EQ(uv_inet_ntop(family, address, canonical, sizeof(canonical)), 0);
  info.GetReturnValue().Set(engine::String::NewFromUtf8(isolate, canonical).ToLocalChecked());
}

// Request objects start without a native request; the start functions
// attach one.
void ConstructEmptyRequest(const Info& info) {
  info.This()->SetAlignedPointerInInternalField(0, nullptr);
}

const BindingMethod kMethods[] = {
    {"canonicalizeIp", CanonicalizeIp, true},
    {"strerror", StrError, true},
    {"getaddrinfo", GetAddrInfo},
    {"getnameinfo", GetNameInfo},
};

// The request classes: objects that start without a native request.
const BindingClass kRequestClass = {"Request", AsyncResourceWrap::ClassTemplate, nullptr};

const BindingMember kChannelMethods[] = {
    BindingInclude(&ResolverChannelWrap::kMethods),
    BindingInclude(&kDnsQueryMethods),
};
const BindingClass kChannelClass = {"ResolverChannel", AsyncResourceWrap::ClassTemplate,
                                    ResolverChannelWrap::New, kChannelMethods};

const BindingMember kMembers[] = {
    BindingInclude(kMethods),
    BindingValue("AF_INET", AF_INET),
    BindingValue("AF_INET6", AF_INET6),
    BindingValue("AF_UNSPEC", AF_UNSPEC),
    BindingValue("AI_ADDRCONFIG", AI_ADDRCONFIG),
    BindingValue("AI_ALL", AI_ALL),
    BindingValue("AI_V4MAPPED", AI_V4MAPPED),
    BindingClassMember(kRequestClass, "AddrInfoReq", ConstructEmptyRequest),
    BindingClassMember(kRequestClass, "NameInfoReq", ConstructEmptyRequest),
    BindingClassMember(kRequestClass, "DnsQueryReq", ConstructEmptyRequest),
    BindingClassMember(kChannelClass),
};

}  // namespace

FESK_BINDING(dns, kMembers);

}  // namespace fesk
