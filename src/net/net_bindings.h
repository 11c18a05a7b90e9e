// The bindings of handles, streams and sockets: their registration stubs
// and the registrars of their native callback addresses.
#ifndef FESK_NET_NET_BINDINGS_H_
#define FESK_NET_NET_BINDINGS_H_

namespace fesk {

class ExternalRefRegistry;

void RegisterChildProcessModule();
void RegisterJsStreamModule();
void RegisterJsStreamExternals(ExternalRefRegistry* registry);
void RegisterPipeModule();
void RegisterPipeExternals(ExternalRefRegistry* registry);
void RegisterSignalModule();
void RegisterSignalExternals(ExternalRefRegistry* registry);
void RegisterSpawnSyncModule();
void RegisterStreamBridgeModule();
void RegisterStreamBridgeExternals(ExternalRefRegistry* registry);
void RegisterStreamWrapModule();
void RegisterStreamWrapExternals(ExternalRefRegistry* registry);
void RegisterTcpModule();
void RegisterTcpExternals(ExternalRefRegistry* registry);
void RegisterTimersModule();
void RegisterTimersExternals(ExternalRefRegistry* registry);
void RegisterTtyModule();
void RegisterTtyExternals(ExternalRefRegistry* registry);

}  // namespace fesk

#endif  // FESK_NET_NET_BINDINGS_H_
