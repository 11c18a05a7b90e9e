// Calling the script hooks that the async-hooks binding installed: init when
// a resource gets its ids, before and after around each call made for a
// resource, destroy for retired ids.
//
// Destroy hooks never run where an id is retired (a destructor, a weak
// callback, a reset): the id is queued, and the queue is run later by one
// unreferenced native immediate per batch, or, once 16384 ids wait, from a
// microtask that an interrupt queues. Every hook runs under a fatal
// exception guard: a hook that throws ends the environment with exit code 7.
#ifndef FESK_CORE_ASYNC_HOOKS_EMIT_H_
#define FESK_CORE_ASYNC_HOOKS_EMIT_H_

#include "core/async_hook_state.h"
#include "engine/engine.h"

namespace fesk {

class Environment;

// Ids queued beyond this many also request the run from a microtask.
constexpr size_t kDestroyIdsBeforeInterrupt = 16384;

void EmitAsyncInit(Environment* env, engine::Local<engine::Object> resource,
                   engine::Local<engine::String> type, double async_id, double trigger_id);
void EmitAsyncHook(Environment* env, double async_id, AsyncHookState::Counter counter,
                   engine::Local<engine::Function> hook);
void EmitBeforeHook(Environment* env, double async_id);
void EmitAfterHook(Environment* env, double async_id);
// Queues `async_id` for the destroy hooks (nothing while none is active).
void QueueDestroyAsyncId(Environment* env, double async_id);
void RunDestroyHooks(Environment* env);
void DestroyHooksInterrupt(Environment* env);

}  // namespace fesk

#endif  // FESK_CORE_ASYNC_HOOKS_EMIT_H_
