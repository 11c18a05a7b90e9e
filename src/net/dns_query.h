// The DNS binding's query methods of the resolver channel class (see
// dns_query.cc).
#ifndef FESK_NET_DNS_QUERY_H_
#define FESK_NET_DNS_QUERY_H_

#include "engine/engine.h"

namespace fesk {

class Environment;

// Installs queryAny, queryA, queryAaaa, queryCaa, queryCname, queryMx,
// queryNs, queryTxt, querySrv, queryPtr, queryNaptr, querySoa and
// getHostByAddr, each (req, name) -> 0 (getHostByAddr: UV_EINVAL for a
// name that is no address).
void AddDnsQueryMethods(Environment* env, engine::Local<engine::FunctionTemplate> channel_class);

}  // namespace fesk

#endif  // FESK_NET_DNS_QUERY_H_
