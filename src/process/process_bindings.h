// Parts of the process services: the user- and group-id methods that the
// credentials binding installs, and the registrar of the process object's
// accessors, which have no binding of their own (the environment-variable
// object's is in env_var_object.h; the constants object is built by the
// binding loader, constants.h).
#ifndef FESK_PROCESS_PROCESS_BINDINGS_H_
#define FESK_PROCESS_PROCESS_BINDINGS_H_

#include "engine/engine.h"

namespace fesk {

class Environment;
class ExternalRefRegistry;

// The user- and group-id methods of the credentials binding (user_ids.cc).
void InstallUserIdMethods(Environment* env, engine::Local<engine::Object> target);
void RegisterUserIdExternals(ExternalRefRegistry* registry);
void RegisterProcessObjectExternals(ExternalRefRegistry* registry);

}  // namespace fesk

#endif  // FESK_PROCESS_PROCESS_BINDINGS_H_
