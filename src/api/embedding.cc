// The embedding interface; see embedding.h.
#include "api/embedding.h"

#include "core/assert.h"
#include "core/async_hooks_emit.h"
#include "core/async_resource_wrap.h"
#include "core/fatal_error.h"

namespace fesk {

// Carries a host's requests to an Environment, found from the isolate's current context or handed
// in directly. An async init yields an AsyncContext, whose ids then travel into callbacks and
// callback scopes, and whose async id goes out again with the destroy event. The make-callback
// forms that take a name resolve it to a function and end in MakeCallbackWithFunction. An
// asynchronous cleanup hook lives in one record that the environment knows only by raw pointer, so
// the record's self reference must hold until the hook completes or is removed.
struct AsyncCleanupHookInfo {
  Environment* env;
  AsyncCleanupHook fn;
  void* arg;
  bool started = false;
  // Held while the hook is registered or running.
  std::shared_ptr<AsyncCleanupHookInfo> self;
};

namespace {

// Requires a context of an Environment to be current on the isolate; callers use the result
// without a null test.
Environment* CurrentEnvironment(engine::Isolate* isolate) {
  Environment* env = Environment::FromCurrentContext(isolate);
  CHECK_NOT_NULL(env);
  return env;
}

// Failure ends the process instead of giving an empty handle, so callers pass the result on
// unchecked. The string belongs to the handle scope the caller has open.
engine::Local<engine::String> NameString(engine::Isolate* isolate, const char* name) {
  engine::Local<engine::String> string;
  if (!engine::String::NewFromUtf8(isolate, name).ToLocal(&string)) {
    FatalErrorExit("EmbedderMakeCallback", "The engine could not make a string of a name");
  }
  return string;
}

void FinishAsyncCleanupHook(void* data) {
  auto* info = static_cast<AsyncCleanupHookInfo*>(data);
  // Balances the one increase made in RunAsyncCleanupHook; a second completion would take the
  // count one too low.
  info->env->resources().DecreaseRequestsInFlight();
  // The last reference may be this one: let it go last.
  std::shared_ptr<AsyncCleanupHookInfo> self = std::move(info->self);
}

void RunAsyncCleanupHook(void* data) {
  auto* info = static_cast<AsyncCleanupHookInfo*>(data);
  // Counted before the hook is called, because the hook may complete synchronously and the
  // decrease must find its increase.
  info->env->resources().IncreaseRequestsInFlight();
  info->started = true;
  // Nothing may touch info after this call: a hook that completes at once drops the self
  // reference, which frees the record if the handle is already gone.
  info->fn(info->arg, FinishAsyncCleanupHook, info);
}

}  // namespace

void AddEnvCleanupHook(engine::Isolate* isolate, void (*fn)(void* arg), void* arg) {
  CurrentEnvironment(isolate)->AddCleanupHook(fn, arg);
}

void RemoveEnvCleanupHook(engine::Isolate* isolate, void (*fn)(void* arg), void* arg) {
  CurrentEnvironment(isolate)->RemoveCleanupHook(fn, arg);
}

std::unique_ptr<AsyncCleanupHookHandle> AddAsyncEnvCleanupHook(engine::Isolate* isolate,
                                                               AsyncCleanupHook hook, void* arg) {
  Environment* env = CurrentEnvironment(isolate);
  auto info = std::make_shared<AsyncCleanupHookInfo>();
  info->env = env;
  info->fn = hook;
  info->arg = arg;
  // A deliberate cycle: the caller may release the handle at once, and the record still outlives
  // it for the pending hook.
  info->self = info;
  // The registered pair uses the record's own address, so adding the same hook and arg twice makes
  // two distinct pairs.
  env->AddCleanupHook(RunAsyncCleanupHook, info.get());
  return std::make_unique<AsyncCleanupHookHandle>(std::move(info));
}

void RemoveAsyncEnvCleanupHook(AsyncCleanupHookHandle* handle) {
  AsyncCleanupHookInfo* info = handle->info();
  // Once started, the completion still needs the self reference, so it must stay. The flag can be
  // read even after completion, since the handle holds a reference of its own.
  if (info->started) return;
  info->env->RemoveCleanupHook(RunAsyncCleanupHook, info);
  // Breaks the cycle, as no completion will come to do it; the handle then holds the record until
  // it is released.
  info->self.reset();
}

void AddAtExitCallback(Environment* env, void (*fn)(void* arg), void* arg) {
  CHECK_NOT_NULL(env);
  env->AtExit(fn, arg);
}

void RunAtExit(Environment* env) { env->RunAtExitCallbacks(); }

// The -1 given without an Environment is the value EmitEmbedderAsyncInit reads as no trigger
// given.
double CurrentExecutionAsyncId(engine::Isolate* isolate) {
  Environment* env = Environment::FromCurrentContext(isolate);
  return env == nullptr ? kDefaultTriggerAsyncId : env->async_hooks()->execution_id();
}

double CurrentTriggerAsyncId(engine::Isolate* isolate) {
  Environment* env = Environment::FromCurrentContext(isolate);
  return env == nullptr ? kDefaultTriggerAsyncId : env->async_hooks()->trigger_id();
}

AsyncContext EmitEmbedderAsyncInit(engine::Isolate* isolate, engine::Local<engine::Object> resource,
                                   const char* name, double trigger_async_id) {
  // A plain scope is enough to drop the name's handle, since the returned context holds ids and no
  // handles.
  engine::HandleScope scope(isolate);
  return EmitEmbedderAsyncInit(isolate, resource, NameString(isolate, name), trigger_async_id);
}

AsyncContext EmitEmbedderAsyncInit(engine::Isolate* isolate, engine::Local<engine::Object> resource,
                                   engine::Local<engine::String> name, double trigger_async_id) {
  Environment* env = CurrentEnvironment(isolate);
  AsyncHookState* hooks = env->async_hooks();
  // With a default trigger id of 5, the new trigger is 5; with a default of -1 and execution id 7,
  // it is 7. A default of 0 counts as set. An id passed explicitly skips this choice.
  if (trigger_async_id == kDefaultTriggerAsyncId) {
    trigger_async_id =
        hooks->default_trigger_id() >= 0 ? hooks->default_trigger_id() : hooks->execution_id();
  }
  AsyncContext context{hooks->NewAsyncId(), trigger_async_id};
  if (resource.IsEmpty()) {
    // Init hooks must be given an object, so a missing one is tolerated only while none is
    // counted. The context returned still carries a fresh id.
    CHECK_EQ(hooks->counter(AsyncHookState::kInit), 0);
    return context;
  }
  EmitAsyncInit(env, resource, name, context.async_id, context.trigger_id);
  return context;
}

void EmitEmbedderAsyncDestroy(Environment* env, const AsyncContext& context) {
  AsyncResourceWrap::QueueDestroyId(env, context.async_id);
}

void EmitEmbedderAsyncDestroy(engine::Isolate* isolate, const AsyncContext& context) {
  EmitEmbedderAsyncDestroy(CurrentEnvironment(isolate), context);
}

engine::MaybeLocal<engine::Value> EmbedderMakeCallback(
    engine::Isolate* isolate, engine::Local<engine::Object> receiver,
    engine::Local<engine::Function> function, int argc, engine::Local<engine::Value> argv[],
    const AsyncContext& context) {
  engine::EscapableHandleScope scope(isolate);
  return scope.EscapeMaybe(MakeCallbackWithFunction(isolate, receiver, function, argc, argv, context));
}

engine::MaybeLocal<engine::Value> EmbedderMakeCallback(engine::Isolate* isolate,
                                                       engine::Local<engine::Object> receiver,
                                                       engine::Local<engine::String> name, int argc,
                                                       engine::Local<engine::Value> argv[],
                                                       const AsyncContext& context) {
  engine::EscapableHandleScope scope(isolate);
  Environment* env = Environment::FromContext(receiver->GetCreationContextChecked());
  CHECK_NOT_NULL(env);
  // Tested before the property read, because a getter on the receiver could itself run script.
  if (!env->may_call_into_script()) return engine::MaybeLocal<engine::Value>();
  engine::Local<engine::Value> method;
  // A throwing getter ends here with an empty result; no TryCatch in this function holds its
  // exception.
  if (!receiver->Get(isolate->GetCurrentContext(), name).ToLocal(&method)) {
    return engine::MaybeLocal<engine::Value>();
  }
  if (!method->IsFunction()) return scope.Escape(engine::Undefined(isolate));
  return scope.EscapeMaybe(MakeCallbackWithFunction(
      isolate, receiver, method.As<engine::Function>(), argc, argv, context));
}

engine::MaybeLocal<engine::Value> EmbedderMakeCallback(engine::Isolate* isolate,
                                                       engine::Local<engine::Object> receiver,
                                                       const char* name, int argc,
                                                       engine::Local<engine::Value> argv[],
                                                       const AsyncContext& context) {
  engine::EscapableHandleScope scope(isolate);
  return scope.EscapeMaybe(
      EmbedderMakeCallback(isolate, receiver, NameString(isolate, name), argc, argv, context));
}

EmbedderAsyncResource::EmbedderAsyncResource(engine::Isolate* isolate,
                                             engine::Local<engine::Object> resource,
                                             const char* name, double trigger_async_id)
    : env_(CurrentEnvironment(isolate)) {
  if (!resource.IsEmpty()) resource_.Reset(isolate, resource);
  async_context_ = EmitEmbedderAsyncInit(isolate, resource, name, trigger_async_id);
}

EmbedderAsyncResource::~EmbedderAsyncResource() {
  // Goes through the stored env_, so no context need be current here, but the resource must be
  // destroyed before its Environment.
  EmitEmbedderAsyncDestroy(env_, async_context_);
  resource_.Reset();
}

// Makes a new local handle on each call, so the caller needs an open handle scope.
engine::Local<engine::Object> EmbedderAsyncResource::Resource() const {
  return resource_.Get(env_->isolate());
}

engine::MaybeLocal<engine::Value> EmbedderAsyncResource::MakeCallback(
    engine::Local<engine::Function> function, int argc, engine::Local<engine::Value> argv[]) {
  return MakeCallbackWithFunction(env_->isolate(), Resource(), function, argc, argv,
                                  async_context_);
}

// The receiver is dereferenced to find its context, so calling by name requires a resource made
// with an object.
engine::MaybeLocal<engine::Value> EmbedderAsyncResource::MakeCallback(
    engine::Local<engine::String> name, int argc, engine::Local<engine::Value> argv[]) {
  return EmbedderMakeCallback(env_->isolate(), Resource(), name, argc, argv, async_context_);
}

engine::MaybeLocal<engine::Value> EmbedderAsyncResource::MakeCallback(
    const char* name, int argc, engine::Local<engine::Value> argv[]) {
  return EmbedderMakeCallback(env_->isolate(), Resource(), name, argc, argv, async_context_);
}

EmbedderCallbackScope::EmbedderCallbackScope(Environment* env,
                                             engine::Local<engine::Object> resource,
                                             const AsyncContext& context)
    : scope_(std::in_place, env, resource, context),
      try_catch_(env->isolate()) {
  // Without this, the TryCatch would keep caught exceptions from the message listeners.
  try_catch_.SetVerbose(true);
}

EmbedderCallbackScope::EmbedderCallbackScope(engine::Isolate* isolate,
                                             engine::Local<engine::Object> resource,
                                             const AsyncContext& context)
    : EmbedderCallbackScope(CurrentEnvironment(isolate), resource, context) {}

EmbedderCallbackScope::EmbedderCallbackScope(EmbedderAsyncResource* resource)
    : EmbedderCallbackScope(resource->env_, resource->Resource(), resource->async_context_) {}

EmbedderCallbackScope::~EmbedderCallbackScope() {
  // The failure has to be marked before the scope closes, while it can still affect how the scope
  // ends.
  if (try_catch_.HasCaught()) scope_->MarkAsFailed();
  // Closed by hand because members are destroyed in reverse order: try_catch_ would go first,
  // leaving script run by the closing scope outside it.
  scope_.reset();
}

}  // namespace fesk
