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
  // The environment follows the context the function was made in, not the one current at the call.
  Environment* env = Environment::FromContext(creation);
  CHECK_NOT_NULL(env);
  engine::Context::Scope context_scope(env->context());
  engine::MaybeLocal<engine::Value> result =
      CallIntoScript(env, receiver, receiver, function, argc, argv, context);
  // An empty result is replaced only at depth 0, where no outer script call is left to receive it.
  // At depth 1 a failed call stays empty, so the enclosing caller can see the failure.
  if (result.IsEmpty() && env->script_call_depth() == 0) return engine::Undefined(isolate);
  return result;
}

engine::MaybeLocal<engine::Value> InternalMakeCallback(engine::Isolate* isolate,
                                                       engine::Local<engine::Object> receiver,
                                                       engine::Local<engine::Function> function,
                                                       int argc, engine::Local<engine::Value> argv[]) {
  Environment* env = Environment::FromContext(function->GetCreationContextChecked());
  CHECK_NOT_NULL(env);
  if (!env->may_call_into_script()) return engine::MaybeLocal<engine::Value>();
  engine::Context::Scope context_scope(env->context());
  // With a scope already open no second one is entered; an empty result goes straight back to the
  // caller.
  if (env->script_call_depth() != 0) return function->Call(env->context(), receiver, argc, argv);
  // The process object is only the resource here; receiver is still what the function sees as
  // this.
  return CallIntoScript(env, env->process_object(), receiver, function, argc, argv,
                        AsyncContext{0, 0});
}

}  // namespace fesk
