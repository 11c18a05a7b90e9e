// The DNS binding's query methods of the resolver channel class (see
// dns_query.cc).
#ifndef FESK_NET_DNS_QUERY_H_
#define FESK_NET_DNS_QUERY_H_

#include <vector>

#include "core/binding_table.h"
#include "engine/engine.h"

namespace fesk {

// The channel class's queryAny, queryA, queryAaaa, queryCaa, queryCname,
// queryMx, queryNs, queryTxt, querySrv, queryPtr, queryNaptr, querySoa and
// getHostByAddr, each (req, name) -> 0 (getHostByAddr: UV_EINVAL for a
// name that is no address).
extern const BindingTable kDnsQueryMethods;

// Converts a raw reply to a query of record `type` (1 A, 28 AAAA, 255 ANY,
// ...) into `result` (and the TTL array into `extra` for A and AAAA);
// returns 0 or the library's status. The reply's question is not checked
// here. A seam for the reply fuzzer as much as for the queries.
int ConvertDnsReply(engine::Isolate* isolate, engine::Local<engine::Context> context, int type,
                    const std::vector<unsigned char>& answer, engine::Local<engine::Value>* result,
                    engine::Local<engine::Value>* extra);

}  // namespace fesk

#endif  // FESK_NET_DNS_QUERY_H_
