// The async-hooks binding: how the built-in scripts run the async-hook
// machinery. It hands script the shared arrays of AsyncHookState (hook
// counters, id fields, id stack), the resources of contexts entered from
// script, index constants and the provider table, nine functions, and the
// reader and setter of the context frame (the isolate's async context).
//
// Easy to get wrong: the id stack is published with an ordinary writable
// property, because AsyncHookState::GrowIdStack replaces it with a larger
// array under the same key. watchForCollection's weak callback must not
// touch script (it runs right after a collection), so it only hands its
// record to an unreferenced native immediate, which reads the marker and
// queues the destroy id on the loop.
#include "core/async_hooks_emit.h"
#include "core/async_resource_wrap.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/core_bindings.h"
#include "core/environment.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

Environment* CurrentEnvironment(const Info& info) { return GetIsolateEnvironment(info.GetIsolate()); }

double NumberArgument(const Info& info, int index) {
  return info[index]->NumberValue(info.GetIsolate()->GetCurrentContext()).FromJust();
}

void InstallHookFunctions(const Info& info) {
  Environment* env = CurrentEnvironment(info);
  CHECK_ARG(info, 0, IsObject);
  CHECK(env->async_hooks_init_function().IsEmpty());
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Object> hooks = info[0].As<engine::Object>();
  engine::Local<engine::Function> functions[5];
  const char* const keys[5] = {"init", "before", "after", "destroy", "promiseResolve"};
  for (int i = 0; i < 5; ++i) {
    engine::Local<engine::String> key =
        engine::String::NewFromUtf8(isolate, keys[i], engine::NewStringType::kInternalized)
            .ToLocalChecked();
    engine::Local<engine::Value> value;
    if (!hooks->Get(context, key).ToLocal(&value)) return;
    CHECK(value->IsFunction());
    functions[i] = value.As<engine::Function>();
  }
  env->set_async_hooks_init_function(functions[0]);
  env->set_async_hooks_before_function(functions[1]);
  env->set_async_hooks_after_function(functions[2]);
  env->set_async_hooks_destroy_function(functions[3]);
  env->set_async_hooks_promise_resolve_function(functions[4]);
}

void SetHookTrampoline(const Info& info) {
  Environment* env = CurrentEnvironment(info);
  env->set_async_hooks_callback_trampoline(info[0]->IsFunction() ? info[0].As<engine::Function>()
                                                                 : engine::Local<engine::Function>());
}

void PushContextFromScript(const Info& info) {
  Environment* env = CurrentEnvironment(info);
  env->async_hooks()->PushContext(NumberArgument(info, 0), NumberArgument(info, 1));
}

void PopContextFromScript(const Info& info) {
  Environment* env = CurrentEnvironment(info);
  info.GetReturnValue().Set(env->async_hooks()->PopContext(NumberArgument(info, 0)));
}

void ExecutionResourceAt(const Info& info) {
  Environment* env = CurrentEnvironment(info);
  uint32_t index;
  if (!info[0]->Uint32Value(env->context()).To(&index)) return;
  engine::Local<engine::Object> resource = env->async_hooks()->NativeResourceAt(index);
  if (!resource.IsEmpty()) info.GetReturnValue().Set(resource);
}

// The context frame of AsyncLocalStorage: the isolate's async context.
void GetContextFrame(const Info& info) {
  info.GetReturnValue().Set(info.GetIsolate()->GetAsyncContext());
}

void SetContextFrame(const Info& info) { info.GetIsolate()->SetAsyncContext(info[0]); }

void ClearIdStackFromScript(const Info& info) {
  CurrentEnvironment(info)->async_hooks()->ClearIdStack();
}

void QueueDestroyFromScript(const Info& info) {
  CHECK_ARG(info, 0, IsNumber);
  AsyncResourceWrap::QueueDestroyId(GetCallerEnvironment(info),
                                    info[0].As<engine::Number>()->Value());
}

void InstallPromiseHooks(const Info& info) {
  Environment* env = CurrentEnvironment(info);
  engine::Local<engine::Function> hooks[4];
  for (int i = 0; i < 4; ++i) {
    if (info[i]->IsFunction()) hooks[i] = info[i].As<engine::Function>();
  }
  env->async_hooks()->SetPromiseHooks(hooks[0], hooks[1], hooks[2], hooks[3]);
}

// One object watched by watchForCollection.
struct WatchRecord {
  double async_id;
  Environment* env;
  engine::Global<engine::Object> object;
  engine::Global<engine::Object> marker;
};

void WatchRecordCleanup(void* arg) { delete static_cast<WatchRecord*>(arg); }

// Runs on the loop: the destroy is due unless the marker says it was
// emitted already.
void QueueWatchedDestroy(std::unique_ptr<WatchRecord> record) {
  Environment* env = record->env;
  engine::HandleScope scope(env->isolate());
  if (!record->marker.IsEmpty()) {
    engine::Local<engine::Value> destroyed;
    if (!record->marker.Get(env->isolate())
             ->Get(env->context(), env->isolate_data()->destroyed_string())
             .ToLocal(&destroyed) ||
        !destroyed->IsFalse()) {
      return;
    }
  }
  AsyncResourceWrap::QueueDestroyId(env, record->async_id);
}

void OnWatchedObjectCollected(const engine::WeakCallbackInfo<WatchRecord>& info) {
  std::unique_ptr<WatchRecord> record(info.GetParameter());
  record->object.Reset();
  Environment* env = record->env;
  env->RemoveCleanupHook(WatchRecordCleanup, record.get());
  // Dropped uncalled at tear-down, which frees the record with it.
  env->SetImmediate(
      [record = std::move(record)](Environment*) mutable { QueueWatchedDestroy(std::move(record)); },
      false);
}

void WatchForCollection(const Info& info) {
  CHECK_ARG(info, 0, IsObject);
  CHECK_ARG(info, 1, IsNumber);
  if (info.Length() != 2) CHECK_ARG(info, 2, IsObject);
  Environment* env = GetCallerEnvironment(info);
  auto* record = new WatchRecord{info[1].As<engine::Number>()->Value(), env, {}, {}};
  record->object.Reset(env->isolate(), info[0].As<engine::Object>());
  if (info.Length() > 2) record->marker.Reset(env->isolate(), info[2].As<engine::Object>());
  record->object.SetWeak(record, OnWatchedObjectCollected, engine::WeakCallbackType::kParameter);
  env->AddCleanupHook(WatchRecordCleanup, record);
}

// The views over the hook state that the script half reads and writes.
void InstallHookState(Environment* env, engine::Local<engine::Object> target) {
  engine::Local<engine::Context> context = env->context();
  AsyncHookState* hooks = env->async_hooks();
  DefineReadOnlyProperty(context, target, "hookCounters", hooks->counters().GetView());
  DefineReadOnlyProperty(context, target, "idFields", hooks->id_fields().GetView());
  DefineReadOnlyProperty(context, target, "executionResources", hooks->ScriptResourceList());
  target->Set(context, env->isolate_data()->async_ids_stack_string(), hooks->id_stack().GetView())
      .Check();
}

// The counter and id-field indexes of AsyncHookState, by name.
const BindingMember kConstants[] = {
    BindingConstant("kInit", AsyncHookState::kInit),
    BindingConstant("kBefore", AsyncHookState::kBefore),
    BindingConstant("kAfter", AsyncHookState::kAfter),
    BindingConstant("kDestroy", AsyncHookState::kDestroy),
    BindingConstant("kPromiseResolve", AsyncHookState::kPromiseResolve),
    BindingConstant("kCheckIdsAfterTicks", AsyncHookState::kCheckIdsAfterTicks),
    BindingConstant("kCheck", AsyncHookState::kCheck),
    BindingConstant("kExecutionId", AsyncHookState::kExecutionId),
    BindingConstant("kTriggerId", AsyncHookState::kTriggerId),
    BindingConstant("kIdCounter", AsyncHookState::kIdCounter),
    BindingConstant("kDefaultTriggerId", AsyncHookState::kDefaultTriggerId),
    BindingConstant("kUsesTrampoline", AsyncHookState::kUsesTrampoline),
    BindingConstant("kStackDepth", AsyncHookState::kStackDepth),
    BindingConstant("kScriptResourceTop", AsyncHookState::kScriptResourceTop),
};

// The provider types by name, and the environment's hook functions reset:
// the script half installs them anew with each copy of the binding.
void InstallProviders(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Object> providers = engine::Object::New(isolate);
  for (int32_t type = 0; type < kAsyncProviderTypeCount; ++type) {
    providers
        ->DefineOwnProperty(context, env->isolate_data()->async_provider_name(type),
                            engine::Integer::New(isolate, type), kReadOnlyMember)
        .Check();
  }
  DefineReadOnlyProperty(context, target, "providers", providers);

  env->set_async_hooks_init_function(engine::Local<engine::Function>());
  env->set_async_hooks_before_function(engine::Local<engine::Function>());
  env->set_async_hooks_after_function(engine::Local<engine::Function>());
  env->set_async_hooks_destroy_function(engine::Local<engine::Function>());
  env->set_async_hooks_promise_resolve_function(engine::Local<engine::Function>());
  env->set_async_hooks_callback_trampoline(engine::Local<engine::Function>());
  env->set_async_hooks_binding(target);
}

const BindingMember kMembers[] = {
    {"installHooks", InstallHookFunctions},
    {"setCallbackTrampoline", SetHookTrampoline},
    {"pushContext", PushContextFromScript},
    {"popContext", PopContextFromScript},
    {"executionResourceAt", ExecutionResourceAt},
    {"clearIdStack", ClearIdStackFromScript},
    {"queueDestroyId", QueueDestroyFromScript},
    {"setPromiseHooks", InstallPromiseHooks},
    {"watchForCollection", WatchForCollection},
    {"getContextFrame", GetContextFrame, true},
    {"setContextFrame", SetContextFrame},
    BindingInstall(InstallHookState),
    BindingObjectMember("constants", kConstants, kReadOnlyMember),
    BindingInstall(InstallProviders),
    // The base class of every async resource, which its subclasses make.
    BindingListed(AsyncResourceWrap::PushExternals),
};

}  // namespace

FESK_BINDING(async_hooks, kMembers);

}  // namespace fesk
