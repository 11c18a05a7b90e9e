// The bindings of the process services: their registration stubs and their
// registrars of native callback addresses. The environment-variable object
// and the process object's accessors have registrars but no binding of their
// own; the constants object is built by the binding loader (constants.h).
#ifndef FESK_PROCESS_PROCESS_BINDINGS_H_
#define FESK_PROCESS_PROCESS_BINDINGS_H_

#include "engine/engine.h"

namespace fesk {

class Environment;
class ExternalRefRegistry;

void RegisterCredentialsModule();
void RegisterCredentialsExternals(ExternalRefRegistry* registry);
// The user- and group-id methods of the credentials binding (user_ids.cc).
void InstallUserIdMethods(Environment* env, engine::Local<engine::Object> target);
void RegisterUserIdExternals(ExternalRefRegistry* registry);
void RegisterProcessMethodsModule();
void RegisterProcessMethodsExternals(ExternalRefRegistry* registry);
void RegisterProcessObjectExternals(ExternalRefRegistry* registry);
void RegisterOsModule();
void RegisterOsExternals(ExternalRefRegistry* registry);
void RegisterTypesModule();
void RegisterTypesExternals(ExternalRefRegistry* registry);
void RegisterUtilModule();
void RegisterUtilExternals(ExternalRefRegistry* registry);

}  // namespace fesk

#endif  // FESK_PROCESS_PROCESS_BINDINGS_H_
