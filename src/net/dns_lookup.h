// The DNS binding's address and name lookups through the system resolver
// (see dns_lookup.cc).
#ifndef FESK_NET_DNS_LOOKUP_H_
#define FESK_NET_DNS_LOOKUP_H_

#include "engine/engine.h"

namespace fesk {

// getaddrinfo(req, host, family 0|4|6, hint flags, keep order) -> status
void GetAddrInfo(const engine::FunctionCallbackInfo<engine::Value>& info);
// getnameinfo(req, address, port) -> status
void GetNameInfo(const engine::FunctionCallbackInfo<engine::Value>& info);

}  // namespace fesk

#endif  // FESK_NET_DNS_LOOKUP_H_
