// The bindings of start-up: their registration stubs and their registrars
// of native callback addresses.
#ifndef FESK_STARTUP_STARTUP_BINDINGS_H_
#define FESK_STARTUP_STARTUP_BINDINGS_H_

namespace fesk {

class ExternalRefRegistry;

void RegisterBuiltinScriptsModule();
void RegisterBuiltinScriptsExternals(ExternalRefRegistry* registry);
void RegisterSnapshotModule();
void RegisterSnapshotExternals(ExternalRefRegistry* registry);

}  // namespace fesk

#endif  // FESK_STARTUP_STARTUP_BINDINGS_H_
