// MakeCallbackWithFunction; see make_callback.h.
#include "core/make_callback.h"

#include "core/assert.h"
#include "core/environment.h"

namespace fesk {

engine::MaybeLocal<engine::Value> MakeCallbackWithFunction(
    engine::Isolate* isolate, engine::Local<engine::Object> receiver,
    engine::Local<engine::Function> function, int argc, engine::Local<engine::Value> argv[],
    const AsyncContext& context) {
  engine::Local<engine::Context> creation = function->GetCreationContextChecked();
  Environment* env = Environment::FromContext(creation);
  CHECK_NOT_NULL(env);
  engine::Context::Scope context_scope(env->context());
  engine::MaybeLocal<engine::Value> result =
      CallIntoScript(env, receiver, receiver, function, argc, argv, context);
  if (result.IsEmpty() && env->script_call_depth() == 0) return engine::Undefined(isolate);
  return result;
}

}  // namespace fesk
