// Hook emission and the destroy queue; see async_hooks_emit.h.
#include "core/async_hooks_emit.h"

#include <vector>

#include "core/assert.h"
#include "core/environment.h"
#include "core/exception_guard.h"

namespace fesk {

// Calls the script's async hooks and batches the destroy ones. Emitting and queueing both read the
// hook counter before any call, so a kind without listeners costs little. Init, before and after
// hooks are called at once, while destroyed ids collect in a list on the environment. The first id
// in an empty list schedules an immediate, and a list that grows long also requests an interrupt;
// both routes end in RunDestroyHooks, which drains the list.
void EmitAsyncInit(Environment* env, engine::Local<engine::Object> resource,
                   engine::Local<engine::String> type, double async_id, double trigger_id) {
  CHECK(!resource.IsEmpty());
  CHECK(!type.IsEmpty());
  if (env->async_hooks()->counter(AsyncHookState::kInit) == 0) return;
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Function> init = env->async_hooks_init_function();
  if (init.IsEmpty()) return;
  engine::Local<engine::Value> argv[] = {engine::Number::New(isolate, async_id), type,
                                         engine::Number::New(isolate, trigger_id), resource};
  ExceptionGuard guard(env, ExceptionGuard::kFatal);
  (void)init->Call(env->context(), resource, 4, argv);
}

void EmitAsyncHook(Environment* env, double async_id, AsyncHookState::Counter counter,
                   engine::Local<engine::Function> hook) {
  if (env->async_hooks()->counter(counter) == 0) return;
  if (!env->may_call_into_script()) return;
  if (hook.IsEmpty()) return;
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Value> argv[] = {engine::Number::New(isolate, async_id)};
  ExceptionGuard guard(env, ExceptionGuard::kFatal);
  (void)hook->Call(env->context(), engine::Undefined(isolate), 1, argv);
}

// The counter is read first: with no hook of the kind, neither a handle
// scope nor the hook function is needed (this runs around every callback).
void EmitBeforeHook(Environment* env, double async_id) {
  if (env->async_hooks()->counter(AsyncHookState::kBefore) == 0) return;
  engine::HandleScope scope(env->isolate());
  EmitAsyncHook(env, async_id, AsyncHookState::kBefore, env->async_hooks_before_function());
}

void EmitAfterHook(Environment* env, double async_id) {
  if (env->async_hooks()->counter(AsyncHookState::kAfter) == 0) return;
  engine::HandleScope scope(env->isolate());
  EmitAsyncHook(env, async_id, AsyncHookState::kAfter, env->async_hooks_after_function());
}

void QueueDestroyAsyncId(Environment* env, double async_id) {
  if (env->async_hooks()->counter(AsyncHookState::kDestroy) == 0) return;
  if (!env->may_call_into_script()) return;
  std::vector<double>* list = env->destroy_async_id_list();
  if (list->empty()) env->SetImmediate(RunDestroyHooks, false);
  // Equality rather than >= asks for the interrupt once per filling of the list: the id that finds
  // exactly the threshold waiting makes the request, later ones do not.
  if (list->size() == kDestroyIdsBeforeInterrupt) env->QueueInterrupt(DestroyHooksInterrupt);
  list->push_back(async_id);
}

void RunDestroyHooks(Environment* env) {
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Function> destroy = env->async_hooks_destroy_function();
  ExceptionGuard guard(env, ExceptionGuard::kFatal);
  std::vector<double> batch;
  do {
    batch.clear();
    // Swapping leaves the shared list empty, so a destroy hook can queue more ids without
    // disturbing the loop over batch; the outer loop picks them up. When script cannot run, the
    // ids taken here are dropped.
    batch.swap(*env->destroy_async_id_list());
    if (!env->may_call_into_script() || destroy.IsEmpty()) return;
    for (double id : batch) {
      engine::HandleScope id_scope(isolate);
      engine::Local<engine::Value> argv[] = {engine::Number::New(isolate, id)};
      // An empty result means the call did not complete; the rest of the batch is then not
      // reported.
      if (destroy->Call(env->context(), engine::Undefined(isolate), 1, argv).IsEmpty()) return;
    }
  } while (!env->destroy_async_id_list()->empty());
}

// An interrupt can arrive in the middle of running script, so the hooks are deferred to a
// microtask. The immediate scheduled earlier may then find the list empty and calls nothing.
void DestroyHooksInterrupt(Environment* env) {
  engine::HandleScope scope(env->isolate());
  env->microtask_queue()->EnqueueMicrotask(
      env->isolate(), [](void* data) { RunDestroyHooks(static_cast<Environment*>(data)); }, env);
}

}  // namespace fesk
