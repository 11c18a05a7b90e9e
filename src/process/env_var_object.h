// The script-visible environment object over an environment's variable
// store (core/env_var_store.h); see env_var_object.cc for what is easy to
// get wrong in it.
#ifndef FESK_PROCESS_ENV_VAR_OBJECT_H_
#define FESK_PROCESS_ENV_VAR_OBJECT_H_

#include "engine/engine.h"

namespace fesk {

class ExternalRefRegistry;

// The script-visible environment object: every named property is a variable
// of the store of the calling context's environment.
engine::MaybeLocal<engine::Object> MakeEnvVarObject(engine::Local<engine::Context> context);

class ExternalRefRegistry;
void RegisterEnvVarExternals(ExternalRefRegistry* registry);

}  // namespace fesk

#endif  // FESK_PROCESS_ENV_VAR_OBJECT_H_
