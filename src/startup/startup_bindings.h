// The bindings of start-up: their registration stubs and their registrars
// of native callback addresses.
#ifndef FESK_STARTUP_STARTUP_BINDINGS_H_
#define FESK_STARTUP_STARTUP_BINDINGS_H_

namespace fesk {

class Environment;
class ExternalRefRegistry;

void RegisterBuiltinScriptsModule();
void RegisterBuiltinScriptsExternals(ExternalRefRegistry* registry);
void RegisterSnapshotModule();
void RegisterSnapshotExternals(ExternalRefRegistry* registry);
void RegisterConfigModule();
void RegisterOptionsModule();
void RegisterOptionsExternals(ExternalRefRegistry* registry);
// The start-up services binding (startup_binding.cc).
void RegisterStartupModule();
void RegisterStartupExternals(ExternalRefRegistry* registry);

// Throws an Error with the UTF-8 `message` in the environment's isolate.
void ThrowErrorText(Environment* env, const char* message);

}  // namespace fesk

#endif  // FESK_STARTUP_STARTUP_BINDINGS_H_
