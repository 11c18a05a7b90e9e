// ScriptCallScope and CallIntoScript; see script_call_scope.h.
//
// The engine has no idle notification, so the busy and idle marks that a
// scope would give it at open and close are left out. The outermost scope
// ends the turn for WeakRef targets whether or not it called the tick
// callback.
#include "core/script_call_scope.h"

#include "core/assert.h"
#include "core/async_hooks_emit.h"
#include "core/async_resource_wrap.h"
#include "core/environment.h"
#include "core/inline_buffer.h"

namespace fesk {

// Brackets an entry from native code into script, and CallIntoScript builds a complete call on top
// of it. The constructor raises the environment's call depth, enters the async context and emits
// the before hook; Close reverses the context and, at depth 1, drains microtasks and ticks. The
// destructor runs Close if nobody has, and lowers the depth last. A failure at any of these stages
// is kept in failed_, which callers read after opening and again after closing.
ScriptCallScope::ScriptCallScope(Environment* env, engine::Local<engine::Object> resource,
                                 const AsyncContext& context, int flags)
    : env_(env),
      async_id_(context.async_id),
      trigger_id_(context.trigger_id),
      resource_(resource),
      skip_hooks_((flags & kSkipHooks) != 0),
      skip_task_queues_((flags & kSkipTaskQueues) != 0) {
  CHECK_NOT_NULL(env);
  // Raised ahead of the early return below, because the destructor lowers the depth whether or not
  // opening succeeded.
  env_->increase_script_call_depth();
  if (!env_->may_call_into_script()) {
    failed_ = true;
    return;
  }
  // An entry from the loop: script reads the loop's time from the shared
  // slot until the next one.
  if (env_->script_call_depth() == 1) env_->RefreshLoopTime();
  // The caller is in a context of this environment (its own or a sandbox
  // context made by it).
  CHECK_EQ(Environment::FromCurrentContext(env_->isolate()), env_);
  env_->async_hooks()->PushContext(async_id_, trigger_id_, resource_);
  // Lets Close pop only what was really pushed; a scope that failed on open leaves the id stack
  // alone.
  context_pushed_ = true;
  if (async_id_ != 0 && !skip_hooks_) EmitBeforeHook(env_, async_id_);
}

ScriptCallScope::ScriptCallScope(AsyncResourceWrap* wrap, int flags)
    : ScriptCallScope(wrap->env(), wrap->object(),
                      AsyncContext{wrap->get_async_id(), wrap->get_trigger_async_id()}, flags) {
  engine::Isolate* isolate = env_->isolate();
  // The delegated constructor has already emitted the before hook, so the wrap's frame becomes
  // current only after it. The swap happens even if opening failed, and the destructor undoes it
  // either way.
  saved_frame_ = isolate->GetAsyncContext();
  isolate->SetAsyncContext(wrap->context_frame());
  frame_entered_ = true;
}

ScriptCallScope::~ScriptCallScope() {
  // Close must come first: it drains the queues while the wrap's frame is still current, and it
  // compares the depth with 1 before this scope is taken off the count.
  Close();
  if (frame_entered_) env_->isolate()->SetAsyncContext(saved_frame_);
  env_->decrease_script_call_depth();
}

void ScriptCallScope::ResetIfStopping() {
  if (!env_->is_stopping()) return;
  failed_ = true;
  engine::HandleScope scope(env_->isolate());
  env_->async_hooks()->ClearIdStack();
}

void ScriptCallScope::Close() {
  if (closed_) return;
  // Set before any work, so an explicit Close followed by the destructor's emits the after hook
  // and drains the queues once.
  closed_ = true;
  if (!env_->may_call_into_script()) return;

  ResetIfStopping();
  if (!failed_ && async_id_ != 0 && !skip_hooks_) EmitAfterHook(env_, async_id_);
  // Popped even when the call threw, since the ids were pushed on open and would otherwise stay
  // current for the enclosing code.
  if (context_pushed_) env_->async_hooks()->PopContext(async_id_);

  // If script calls native code that opens another scope, the inner one sees depth 2 and leaves
  // the queues to the outer. Script permission is tested again because the after hook may have run
  // script.
  if (failed_ || env_->script_call_depth() > 1 || skip_task_queues_ ||
      !env_->may_call_into_script()) {
    return;
  }

  engine::Isolate* isolate = env_->isolate();
  engine::HandleScope scope(isolate);
  TickInfo* tick_info = env_->tick_info();
  if (!tick_info->has_tick_scheduled()) {
    env_->microtask_queue()->PerformCheckpoint(isolate);
    ResetIfStopping();
  }

  AsyncHookState* hooks = env_->async_hooks();
  if (hooks->counter(AsyncHookState::kCheckIdsAfterTicks) != 0) {
    CHECK_EQ(hooks->execution_id(), 0);
    CHECK_EQ(hooks->trigger_id(), 0);
  }

  // The tick flag is read afresh, since microtasks run by the checkpoint may have scheduled a
  // tick.
  if ((tick_info->has_tick_scheduled() || tick_info->has_rejection_to_warn()) &&
      env_->may_call_into_script()) {
    engine::Local<engine::Function> tick_callback = env_->tick_callback_function();
    CHECK(!tick_callback.IsEmpty());
    if (tick_callback->Call(env_->context(), env_->process_object(), 0, nullptr).IsEmpty()) {
      failed_ = true;
    }
    ResetIfStopping();
  }
  env_->ClearKeptObjects();
}

engine::MaybeLocal<engine::Value> CallIntoScript(Environment* env,
                                                 engine::Local<engine::Object> resource,
                                                 engine::Local<engine::Value> receiver,
                                                 engine::Local<engine::Function> function, int argc,
                                                 engine::Local<engine::Value> argv[],
                                                 const AsyncContext& context) {
  CHECK(!receiver.IsEmpty());
  engine::Local<engine::Function> trampoline = env->async_hooks_callback_trampoline();
  AsyncHookState* hooks = env->async_hooks();
  int flags = ScriptCallScope::kNoFlags;
  bool use_trampoline = false;
  if (!trampoline.IsEmpty()) {
    flags = ScriptCallScope::kSkipHooks;
    // With a trampoline set, the native hooks are always skipped; if all three counters are 0
    // there is nothing to emit, and the function is called directly.
    use_trampoline = hooks->counter(AsyncHookState::kBefore) +
                         hooks->counter(AsyncHookState::kAfter) +
                         hooks->counter(AsyncHookState::kUsesTrampoline) !=
                     0;
  }

  ScriptCallScope scope(env, resource, context, flags);
  if (scope.failed()) return engine::MaybeLocal<engine::Value>();

  engine::Isolate* isolate = env->isolate();
  engine::MaybeLocal<engine::Value> result;
  if (use_trampoline) {
    CHECK_GE(argc, 0);
    CHECK_LE(static_cast<size_t>(argc), SIZE_MAX / sizeof(engine::Local<engine::Value>) - 3);
    // Three leading slots carry the id, resource and function: argc 2 makes five arguments, with
    // argv[0] at index 3.
    InlineBuffer<engine::Local<engine::Value>, 16> args(argc + 3);
    args[0] = engine::Number::New(isolate, context.async_id);
    args[1] = resource;
    args[2] = function;
    for (int i = 0; i < argc; ++i) args[i + 3] = argv[i];
    result = trampoline->Call(env->context(), receiver, argc + 3, args.out());
  } else {
    result = function->Call(env->context(), receiver, argc, argv);
  }

  if (result.IsEmpty()) {
    // Makes the scope's destructor skip the after hook and the queues while still popping the
    // async context.
    scope.MarkAsFailed();
    return engine::MaybeLocal<engine::Value>();
  }
  // Closed by hand so that a failure while draining can still turn the result empty; in the
  // destructor it would come too late.
  scope.Close();
  if (scope.failed()) return engine::MaybeLocal<engine::Value>();
  return result;
}

}  // namespace fesk
