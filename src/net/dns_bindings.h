// The DNS binding's registration stub and registrar of native callback
// addresses.
#ifndef FESK_NET_DNS_BINDINGS_H_
#define FESK_NET_DNS_BINDINGS_H_

namespace fesk {

class ExternalRefRegistry;

void RegisterDnsModule();
void RegisterDnsExternals(ExternalRefRegistry* registry);

}  // namespace fesk

#endif  // FESK_NET_DNS_BINDINGS_H_
