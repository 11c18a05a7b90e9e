// Add-on asynchronous work, async contexts, callback scopes and cleanup hooks
// (fesk_addon.h), over the embedding interface (api/embedding.h).
//
// Easy to get wrong:
//  - only `execute` runs off the loop thread, with no scope, context or
//    try-catch around it; the completion runs inside a callback scope over
//    the work's own async resource, so the async hooks see it as that
//    resource's callback;
//  - an async context holds its resource weakly: when the resource was
//    collected, the next call or scope gets a new empty object instead;
//  - an asynchronous cleanup hook ends when the add-on removes it: removal
//    then calls the embedding layer's completion, and the reference the hook
//    held on the add-on environment is dropped on a later turn.
#include <memory>

#include "api/addon_env.h"
#include "api/embedding.h"
#include "core/assert.h"
#include "core/async_resource_wrap.h"
#include "core/environment.h"
#include "core/thread_pool_job.h"

using fesk::FromAddonValue;
using fesk::ToAddonValue;

namespace {

AddonStatus StatusOfUvResult(int result) {
  switch (result) {
    case 0:
      return AddonStatusSuccess;
    case UV_ECANCELED:
      return AddonStatusWorkAborted;
    case UV_EINVAL:
      return AddonStatusBadArgument;
    default:
      return AddonStatusOperationFailed;
  }
}

}  // namespace

// ---- Asynchronous work --------------------------------------------------------

struct AddonAsyncWorkRecord : public fesk::ThreadPoolJob {
  // `resource` may be empty: with no init hook to show it to, a work made
  // without a resource gets its object only when it completes.
  AddonAsyncWorkRecord(AddonEnv env, engine::Local<engine::Object> resource,
                       engine::Local<engine::String> name, AddonAsyncExecute execute,
                       AddonAsyncComplete complete, void* data)
      : ThreadPoolJob(env->env), env_(env), data_(data), execute_(execute), complete_(complete) {
    if (resource.IsEmpty() &&
        env->env->async_hooks()->counter(fesk::AsyncHookState::kInit) != 0) {
      resource = engine::Object::New(env->isolate);
    }
    if (!resource.IsEmpty()) resource_.Reset(env->isolate, resource);
    context_ = fesk::EmitEmbedderAsyncInit(env->isolate, resource, name);
  }
  ~AddonAsyncWorkRecord() override { fesk::EmitEmbedderAsyncDestroy(env_->env, context_); }

  void DoWork() override {
    if (!cancelled_) execute_(env_, data_);
  }

  void OnWorkDone(int status) override {
    if (cancelled_) status = UV_ECANCELED;
    cancelled_ = false;
    if (complete_ == nullptr) return;
    engine::HandleScope scope(env_->isolate);
    engine::Context::Scope context_scope(env_->context());
    engine::Local<engine::Object> resource =
        resource_.IsEmpty() ? engine::Object::New(env_->isolate) : resource_.Get(env_->isolate);
    fesk::EmbedderCallbackScope callback_scope(env_->env, resource, context_);
    env_->CallIntoModule([&] { complete_(env_, StatusOfUvResult(status), data_); },
                         fesk::AddonExceptionHandler::kUncaught);
  }

  AddonEnv const env_;
  void* const data_;
  const AddonAsyncExecute execute_;
  const AddonAsyncComplete complete_;
  engine::Global<engine::Object> resource_;
  fesk::AsyncContext context_;
  // Queued but not yet on the pool (see AddonEnvRecord::queued_works).
  bool held_ = false;
  // Cancelled while held: it goes to the pool with the others, skips
  // `execute` there and completes as cancelled.
  bool cancelled_ = false;
};

void AddonEnvRecord::ScheduleQueuedWorks() {
  std::vector<AddonAsyncWork> works;
  works.swap(queued_works);
  for (AddonAsyncWork work : works) {
    work->held_ = false;
    work->Schedule();
  }
}

AddonStatus AddonMakeAsyncWork(AddonEnv env, AddonValue resource, AddonValue resource_name,
                               AddonAsyncExecute execute, AddonAsyncComplete complete,
                               void* data, AddonAsyncWork* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, execute);
  ADDON_CHECK_ARG(env, resource_name);
  ADDON_CHECK_ARG(env, result);
  engine::HandleScope scope(env->isolate);
  engine::Local<engine::Object> object;
  engine::Local<engine::String> name;
  if (!fesk::AddonResourceAndName(env, resource, resource_name, &object, &name, false)) {
    return env->last_error.status;
  }
  *result = new AddonAsyncWorkRecord(env, object, name, execute, complete, data);
  return env->ClearLastError();
}

AddonStatus AddonQueueAsyncWork(AddonEnv env, AddonAsyncWork work) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, work);
  if (env->module_call_depth == 0) {
    work->Schedule();
  } else {
    work->held_ = true;
    env->queued_works.push_back(work);
  }
  return env->ClearLastError();
}

AddonStatus AddonCancelAsyncWork(AddonEnv env, AddonAsyncWork work) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, work);
  if (work->held_) {
    work->cancelled_ = true;
    return env->ClearLastError();
  }
  int result = work->TryCancel();
  if (result == 0) return env->ClearLastError();
  return env->SetLastError(StatusOfUvResult(result), static_cast<uint32_t>(result));
}

AddonStatus AddonDeleteAsyncWork(AddonEnv env, AddonAsyncWork work) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, work);
  delete work;
  return env->ClearLastError();
}

// ---- Async contexts and calls -------------------------------------------------

struct AddonAsyncContextRecord {
  AddonAsyncContextRecord(AddonEnv env, engine::Local<engine::Object> resource,
                          bool weak_resource, engine::Local<engine::String> name)
      : env(env), resource(env->isolate, resource) {
    if (weak_resource) this->resource.SetWeak(this, OnCollected, engine::WeakCallbackType::kParameter);
    context = fesk::EmitEmbedderAsyncInit(env->isolate, resource, name);
  }
  ~AddonAsyncContextRecord() {
    resource.Reset();
    fesk::EmitEmbedderAsyncDestroy(env->env, context);
  }

  // The resource, a new empty object when the old one was collected.
  engine::Local<engine::Object> Resource() {
    if (collected) {
      resource.Reset(env->isolate, engine::Object::New(env->isolate));
      collected = false;
    }
    return resource.Get(env->isolate);
  }

  static void OnCollected(const engine::WeakCallbackInfo<AddonAsyncContextRecord>& info) {
    AddonAsyncContextRecord* self = info.GetParameter();
    self->resource.Reset();
    self->collected = true;
  }

  AddonEnv const env;
  engine::Global<engine::Object> resource;
  fesk::AsyncContext context;
  bool collected = false;
};

AddonStatus AddonOpenAsyncContext(AddonEnv env, AddonValue resource, AddonValue resource_name,
                                  AddonAsyncContext* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, resource_name);
  ADDON_CHECK_ARG(env, result);
  engine::HandleScope scope(env->isolate);
  engine::Local<engine::Object> object;
  engine::Local<engine::String> name;
  if (!fesk::AddonResourceAndName(env, resource, resource_name, &object, &name)) {
    return env->last_error.status;
  }
  *result = new AddonAsyncContextRecord(env, object, resource != nullptr, name);
  return env->ClearLastError();
}

AddonStatus AddonCloseAsyncContext(AddonEnv env, AddonAsyncContext context) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, context);
  delete context;
  return env->ClearLastError();
}

AddonStatus AddonMakeCallback(AddonEnv env, AddonAsyncContext context, AddonValue receiver,
                              AddonValue function, size_t argc, const AddonValue* argv,
                              AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, receiver);
  if (argc > 0) ADDON_CHECK_ARG(env, argv);
  ADDON_RETURN_STATUS_IF_FALSE(env, argc <= INT32_MAX, AddonStatusBadArgument);
  engine::Local<engine::Object> object;
  if (!FromAddonValue(receiver)->ToObject(env->context()).ToLocal(&object)) {
    return env->SetLastError(AddonStatusNeedObject);
  }
  ADDON_CHECK_ARG(env, function);
  engine::Local<engine::Value> callee = FromAddonValue(function);
  ADDON_RETURN_STATUS_IF_FALSE(env, callee->IsFunction(), AddonStatusBadArgument);
  engine::Local<engine::Value>* args = fesk::AddonArguments(argv);
  engine::MaybeLocal<engine::Value> returned;
  if (context != nullptr) {
    returned = fesk::CallIntoScript(env->env, context->Resource(), object,
                                    callee.As<engine::Function>(), static_cast<int>(argc), args,
                                    context->context);
  } else {
    returned = fesk::MakeCallbackWithFunction(env->isolate, object,
                                              callee.As<engine::Function>(),
                                              static_cast<int>(argc), args, {0, 0});
  }
  if (try_catch.HasCaught()) return env->SetLastError(AddonStatusExceptionWaiting);
  engine::Local<engine::Value> value;
  if (!returned.ToLocal(&value)) return env->SetLastError(AddonStatusOperationFailed);
  if (result != nullptr) *result = ToAddonValue(value);
  return env->ClearLastError();
}

// ---- Callback scopes ----------------------------------------------------------

struct AddonCallbackScopeRecord {
  AddonCallbackScopeRecord(AddonEnv env, AddonAsyncContext context)
      : scope(env->env, context->Resource(), context->context) {}
  fesk::EmbedderCallbackScope scope;
};

AddonStatus AddonOpenCallbackScope(AddonEnv env, AddonValue /*resource*/,
                                   AddonAsyncContext context, AddonCallbackScope* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, context);
  ADDON_CHECK_ARG(env, result);
  // No handle scope of its own: the callback scope keeps handles (the
  // async frame it restores) that must live until it closes, in the scope
  // of the add-on callback that opens and closes it.
  *result = new AddonCallbackScopeRecord(env, context);
  ++env->open_callback_scopes;
  return env->ClearLastError();
}

AddonStatus AddonCloseCallbackScope(AddonEnv env, AddonCallbackScope scope) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, scope);
  if (env->open_callback_scopes == 0) return AddonStatusUnbalancedCallbackScope;
  {
    engine::HandleScope handles(env->isolate);
    delete scope;
  }
  --env->open_callback_scopes;
  return env->ClearLastError();
}

// ---- Cleanup hooks -------------------------------------------------------------

AddonStatus AddCleanupHookForAddon(AddonEnv env, AddonCleanupHook hook, void* arg) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, hook);
  env->env->AddCleanupHook(hook, arg);
  return AddonStatusSuccess;
}

AddonStatus RemoveCleanupHookForAddon(AddonEnv env, AddonCleanupHook hook, void* arg) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, hook);
  env->env->RemoveCleanupHook(hook, arg);
  return AddonStatusSuccess;
}

struct AddonAsyncCleanupRecord {
  // Runs at teardown, from the embedding layer's hook.
  static void Forward(void* arg, void (*done)(void*), void* done_arg) {
    auto* self = static_cast<AddonAsyncCleanupRecord*>(arg);
    self->done = done;
    self->done_arg = done_arg;
    self->hook(self, self->arg);
  }

  std::unique_ptr<fesk::AsyncCleanupHookHandle> handle;
  AddonEnv env;
  AddonAsyncCleanupHook hook;
  void* arg;
  void (*done)(void*) = nullptr;
  void* done_arg = nullptr;
};

AddonStatus AddAsyncCleanupHookForAddon(AddonEnv env, AddonAsyncCleanupHook hook, void* arg,
                                        AddonAsyncCleanupHandle* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, hook);
  auto* record = new AddonAsyncCleanupRecord{nullptr, env, hook, arg};
  engine::HandleScope scope(env->isolate);
  engine::Context::Scope context_scope(env->context());
  record->handle =
      fesk::AddAsyncEnvCleanupHook(env->isolate, AddonAsyncCleanupRecord::Forward, record);
  env->Ref();
  if (result != nullptr) *result = record;
  return env->ClearLastError();
}

AddonStatus RemoveAsyncCleanupHookForAddon(AddonAsyncCleanupHandle handle) {
  if (handle == nullptr) return AddonStatusBadArgument;
  std::unique_ptr<AddonAsyncCleanupRecord> record(handle);
  fesk::RemoveAsyncEnvCleanupHook(record->handle.get());
  record->handle.reset();
  if (record->done != nullptr) record->done(record->done_arg);
  // The environment stays until a later turn: the add-on may be inside one
  // of its calls right now.
  record->env->env->SetImmediate([held = fesk::AddonEnvHold(record->env)](fesk::Environment*) {});
  record->env->Unref();
  return AddonStatusSuccess;
}
