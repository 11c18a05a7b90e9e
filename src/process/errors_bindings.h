// The bindings of the error half of the process services: their
// registration stubs and their registrars of native callback addresses.
//   errors     how the built-in scripts configure error reporting
//   uv         libuv's error codes, names and messages
//   watchdog   the interrupt tracer class (no native addresses to register)
#ifndef FESK_PROCESS_ERRORS_BINDINGS_H_
#define FESK_PROCESS_ERRORS_BINDINGS_H_

namespace fesk {

class ExternalRefRegistry;

void RegisterErrorsModule();
void RegisterErrorsExternals(ExternalRefRegistry* registry);
void RegisterUvErrorModule();
void RegisterUvErrorExternals(ExternalRefRegistry* registry);
void RegisterWatchdogModule();

}  // namespace fesk

#endif  // FESK_PROCESS_ERRORS_BINDINGS_H_
