// The script-contexts binding: sandbox contexts, the interrupt watch used
// around runs, memory measurement, and the binding's initialiser.
//
// A sandbox's context is a real context with its own built-ins whose global
// template has interceptors forwarding to the sandbox. The engine layer runs
// scripts there with the interceptor object as their innermost scope, so
// names are looked up in the sandbox first, then in the context's built-ins,
// and declarations and sloppy assignments land on the sandbox. One global
// template serves every sandbox of an environment (templates live as long
// as the isolate): the interceptors find their VmContext in the global's
// internal field, which the VmContext clears when it goes.
//
// What this engine does not let us match (the layer runs script under a
// scope object, not over an intercepted global): top-level `this` in a
// sandbox run is the scope object, so `this === globalThis` is false there
// (a run's completion value `this` is answered as the global); listing the
// global's keys (Object.keys(globalThis), for-in over it) and `delete` on
// the global reach only the context's own global, not the sandbox; a strict
// assignment of a function to an unknown name throws instead of landing on
// the sandbox (the engine cannot tell the interceptors the store was
// strict).
//
// Easy to get wrong:
//  - interceptors must not throw on their own; a failed lookup is "not
//    there" and the engine carries on with the global's own handling;
//  - a value read from the sandbox that is the sandbox itself reads as the
//    context's global, so `globalThis`-like properties stay inside;
//  - a context that failed to build leaves the sandbox untouched.
#include <memory>
#include <string>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/context_preparer.h"
#include "core/environment.h"
#include "core/per_isolate_data.h"
#include "process/watchdogs.h"
#include "scripting/script_contexts.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

engine::Local<engine::String> Name(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

constexpr int kSandboxSlot = 33;
constexpr int kWasmSwitchSlot = 34;
constexpr char kMeasureMemoryName[] = "measureMemory";
// A sandbox context's global keeps its VmContext in field 1: field 0 of any
// object is where a binding looks for a native object of its own, and a
// program can hand the global to any binding.
constexpr int kVmContextField = 1;

VmContext* VmContextOf(engine::Local<engine::Object> holder) {
  if (holder->InternalFieldCount() <= kVmContextField) return nullptr;
  return static_cast<VmContext*>(holder->GetAlignedPointerFromInternalField(kVmContextField));
}

// What every interceptor starts from; false when the context is gone.
template <typename T>
bool Enter(const engine::PropertyCallbackInfo<T>& info, engine::Local<engine::Context>* context,
           engine::Local<engine::Object>* sandbox) {
  VmContext* vm = VmContextOf(info.Holder());
  if (vm == nullptr) return false;
  *context = vm->context();
  if (context->IsEmpty()) return false;
  *sandbox = vm->sandbox();
  return !sandbox->IsEmpty();
}

engine::Local<engine::Name> IndexName(engine::Isolate* isolate, uint32_t index) {
  std::string text = std::to_string(index);
  return engine::String::NewFromUtf8(isolate, text.data(), engine::NewStringType::kNormal,
                                     static_cast<int>(text.size()))
      .ToLocalChecked();
}

bool IsReadOnly(engine::Maybe<engine::PropertyAttribute> attributes) {
  return attributes.IsJust() && (attributes.FromJust() & engine::ReadOnly) != 0;
}

void SandboxNamedGet(engine::Local<engine::Name> key,
                     const engine::PropertyCallbackInfo<engine::Value>& info) {
  engine::Local<engine::Context> context;
  engine::Local<engine::Object> sandbox;
  if (!Enter(info, &context, &sandbox)) return;
  engine::Local<engine::Value> value;
  if (!sandbox->GetRealNamedProperty(context, key).ToLocal(&value) &&
      !context->Global()->GetRealNamedProperty(context, key).ToLocal(&value)) {
    return;
  }
  if (value == sandbox) value = context->Global();
  info.GetReturnValue().Set(value);
}

void SandboxNamedSet(engine::Local<engine::Name> key, engine::Local<engine::Value> value,
                     const engine::PropertyCallbackInfo<engine::Value>& info) {
  engine::Local<engine::Context> context;
  engine::Local<engine::Object> sandbox;
  if (!Enter(info, &context, &sandbox)) return;
  engine::Local<engine::Object> global = context->Global();
  engine::Maybe<engine::PropertyAttribute> on_global =
      global->GetRealNamedPropertyAttributes(context, key);
  engine::Maybe<engine::PropertyAttribute> on_sandbox =
      sandbox->GetRealNamedPropertyAttributes(context, key);
  if (IsReadOnly(on_global) || IsReadOnly(on_sandbox)) return;
  bool declared = on_global.IsJust() || on_sandbox.IsJust();
  if (!declared && info.ShouldThrowOnError() && !(info.This() == global) &&
      !value->IsFunction()) {
    return;
  }
  (void)sandbox->Set(context, key, value);
  info.GetReturnValue().Set(value);
}

void SandboxNamedDelete(engine::Local<engine::Name> key,
                        const engine::PropertyCallbackInfo<engine::Boolean>& info) {
  engine::Local<engine::Context> context;
  engine::Local<engine::Object> sandbox;
  if (!Enter(info, &context, &sandbox)) return;
  engine::Maybe<bool> deleted = sandbox->Delete(context, key);
  if (deleted.IsNothing() || !deleted.FromJust()) info.GetReturnValue().Set(false);
}

void SandboxEnumerate(const engine::PropertyCallbackInfo<engine::Array>& info) {
  engine::Local<engine::Context> context;
  engine::Local<engine::Object> sandbox;
  if (!Enter(info, &context, &sandbox)) return;
  engine::Local<engine::Array> names;
  if (sandbox->GetPropertyNames(context).ToLocal(&names)) info.GetReturnValue().Set(names);
}

void SandboxNamedDefine(engine::Local<engine::Name> key, const engine::PropertyDescriptor& desc,
                        const engine::PropertyCallbackInfo<engine::Value>& info) {
  engine::Local<engine::Context> context;
  engine::Local<engine::Object> sandbox;
  if (!Enter(info, &context, &sandbox)) return;
  engine::Isolate* isolate = info.GetIsolate();
  if (IsReadOnly(context->Global()->GetRealNamedPropertyAttributes(context, key))) return;
  engine::Local<engine::Value> undefined = engine::Undefined(isolate);
  auto copy_flags = [&](engine::PropertyDescriptor* to) {
    if (desc.has_enumerable()) to->set_enumerable(desc.enumerable());
    if (desc.has_configurable()) to->set_configurable(desc.configurable());
  };
  if (desc.has_get() || desc.has_set()) {
    engine::PropertyDescriptor accessor(desc.has_get() ? desc.get() : undefined,
                                        desc.has_set() ? desc.set() : undefined);
    copy_flags(&accessor);
    (void)sandbox->DefineProperty(context, key, accessor);
    return;
  }
  engine::Local<engine::Value> value = desc.has_value() ? desc.value() : undefined;
  if (desc.has_writable()) {
    engine::PropertyDescriptor data(value, desc.writable());
    copy_flags(&data);
    (void)sandbox->DefineProperty(context, key, data);
  } else {
    engine::PropertyDescriptor data(value);
    copy_flags(&data);
    (void)sandbox->DefineProperty(context, key, data);
  }
}

void SandboxNamedDescriptor(engine::Local<engine::Name> key,
                            const engine::PropertyCallbackInfo<engine::Value>& info) {
  engine::Local<engine::Context> context;
  engine::Local<engine::Object> sandbox;
  if (!Enter(info, &context, &sandbox)) return;
  engine::Maybe<bool> own = sandbox->HasOwnProperty(context, key);
  if (own.IsNothing() || !own.FromJust()) return;
  engine::Local<engine::Value> descriptor;
  if (sandbox->GetOwnPropertyDescriptor(context, key).ToLocal(&descriptor)) {
    info.GetReturnValue().Set(descriptor);
  }
}

void SandboxIndexedGet(uint32_t index, const engine::PropertyCallbackInfo<engine::Value>& info) {
  SandboxNamedGet(IndexName(info.GetIsolate(), index), info);
}

void SandboxIndexedSet(uint32_t index, engine::Local<engine::Value> value,
                       const engine::PropertyCallbackInfo<engine::Value>& info) {
  SandboxNamedSet(IndexName(info.GetIsolate(), index), value, info);
}

void SandboxIndexedDelete(uint32_t index,
                          const engine::PropertyCallbackInfo<engine::Boolean>& info) {
  engine::Local<engine::Context> context;
  engine::Local<engine::Object> sandbox;
  if (!Enter(info, &context, &sandbox)) return;
  engine::Maybe<bool> deleted = sandbox->Delete(context, index);
  if (deleted.IsNothing() || !deleted.FromJust()) info.GetReturnValue().Set(false);
}

void SandboxIndexedDefine(uint32_t index, const engine::PropertyDescriptor& desc,
                          const engine::PropertyCallbackInfo<engine::Value>& info) {
  SandboxNamedDefine(IndexName(info.GetIsolate(), index), desc, info);
}

void SandboxIndexedDescriptor(uint32_t index,
                              const engine::PropertyCallbackInfo<engine::Value>& info) {
  SandboxNamedDescriptor(IndexName(info.GetIsolate(), index), info);
}

// The function template whose instance template is every sandbox's global
// template; made once per environment.
engine::Local<engine::ObjectTemplate> SandboxGlobalTemplate(Environment* env) {
  engine::Local<engine::FunctionTemplate> made = env->script_context_object_template();
  if (!made.IsEmpty()) return made->InstanceTemplate();
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::FunctionTemplate> tmpl = engine::FunctionTemplate::New(isolate);
  engine::Local<engine::ObjectTemplate> global = tmpl->InstanceTemplate();
  global->SetInternalFieldCount(kVmContextField + 1);
  global->SetHandler(engine::NamedPropertyHandlerConfiguration(
      SandboxNamedGet, SandboxNamedSet, nullptr, SandboxNamedDelete, SandboxEnumerate,
      SandboxNamedDefine, SandboxNamedDescriptor, engine::Local<engine::Value>(),
      engine::PropertyHandlerFlags::kHasNoSideEffect));
  global->SetHandler(engine::IndexedPropertyHandlerConfiguration(
      SandboxIndexedGet, SandboxIndexedSet, nullptr, SandboxIndexedDelete, SandboxEnumerate,
      SandboxIndexedDefine, SandboxIndexedDescriptor, engine::Local<engine::Value>(),
      engine::PropertyHandlerFlags::kHasNoSideEffect));
  env->set_script_context_object_template(tmpl);
  return global;
}

void MakeSandboxContext(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 6);
  CHECK_ARG(info, 0, IsObject);
  CHECK_ARG(info, 1, IsString);
  CHECK_ARG_IF(info, 2, info[2]->IsString() || info[2]->IsUndefined(), "string or undefined");
  CHECK_ARG(info, 3, IsBoolean);
  CHECK_ARG(info, 4, IsBoolean);
  engine::Local<engine::Object> sandbox = info[0].As<engine::Object>();
  engine::Local<engine::Context> main_context = env->context();
  CHECK(!sandbox->HasPrivate(main_context, env->isolate_data()->sandbox_context_private_symbol())
             .FromMaybe(true));
  std::shared_ptr<engine::MicrotaskQueue> queue = MicrotaskQueueOf(env, info[5]);

  engine::TryCatch try_catch(isolate);
  auto* vm = new VmContext(env, std::move(queue));
  engine::Local<engine::Context> context;
  if (!vm->CreateEngineContext(sandbox, info[3]->IsTrue(), info[4]->IsTrue()).ToLocal(&context)) {
    delete vm;
    if (try_catch.HasCaught() && !try_catch.HasTerminated()) try_catch.ReThrow();
    return;
  }
  vm->HoldContext(context);
  (void)sandbox->SetPrivate(main_context, env->isolate_data()->sandbox_context_private_symbol(),
                            engine::External::New(isolate, vm));
}

void IsSandboxContext(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_ARG(info, 0, IsObject);
  info.GetReturnValue().Set(ContextFromSandbox(env, info[0].As<engine::Object>()) != nullptr);
}

void StartInterruptWatch(const Info& info) {
  info.GetReturnValue().Set(SigintRegistry::Start() == 0);
}

void StopInterruptWatch(const Info& info) {
  info.GetReturnValue().Set(SigintRegistry::Stop());
}

void InterruptWatchPending(const Info& info) {
  info.GetReturnValue().Set(SigintRegistry::HasPendingSignal());
}

// {jsMemoryEstimate, jsMemoryRange: [low, high]}
engine::Local<engine::Object> MemoryFigure(engine::Local<engine::Context> context, double low,
                                           double estimate, double high) {
  engine::Isolate* isolate = context->GetIsolate();
  engine::Local<engine::Object> figure = engine::Object::New(isolate);
  engine::Local<engine::Value> range[] = {engine::Number::New(isolate, low),
                                          engine::Number::New(isolate, high)};
  (void)figure->Set(context, Name(isolate, "jsMemoryEstimate"),
                    engine::Number::New(isolate, estimate));
  (void)figure->Set(context, Name(isolate, "jsMemoryRange"),
                    engine::Array::New(isolate, range, 2));
  return figure;
}

// The engine cannot measure memory per context: the total is the isolate's
// used heap; in detailed mode the current context's share is given as the
// range from nothing to that total, and no other context is listed.
void MeasureMemoryAsync(const Info& info) {
  CHECK_ARG(info, 0, IsInt32);
  CHECK_ARG(info, 1, IsInt32);
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  engine::Local<engine::Promise::Resolver> resolver;
  if (!engine::Promise::Resolver::New(context).ToLocal(&resolver)) return;
  engine::HeapStatistics stats;
  isolate->GetHeapStatistics(&stats);
  double used = static_cast<double>(stats.used_heap_size());
  engine::Local<engine::Object> result = engine::Object::New(isolate);
  (void)result->Set(context, Name(isolate, "total"),
                    MemoryFigure(context, used, used, used));
  if (info[0].As<engine::Int32>()->Value() == 1) {
    (void)result->Set(context, Name(isolate, "current"),
                      MemoryFigure(context, 0, used, used));
    (void)result->Set(context, Name(isolate, "other"),
                      engine::Array::New(isolate));
  }
  if (resolver->Resolve(context, result).IsNothing()) return;
  info.GetReturnValue().Set(resolver->GetPromise());
}

// {measureMemory: {mode: {SUMMARY, DETAILED}, execution: {DEFAULT, EAGER}}}
const BindingMember kMeasureModes[] = {
    BindingConstant("SUMMARY", 0),
    BindingConstant("DETAILED", 1),
};
const BindingMember kMeasureExecutions[] = {
    BindingConstant("DEFAULT", 0),
    BindingConstant("EAGER", 1),
};
const BindingMember kMeasureConstants[] = {
    BindingObjectMember("mode", kMeasureModes, kReadOnlyMember),
    BindingObjectMember("execution", kMeasureExecutions, kReadOnlyMember),
};
const BindingMember kConstants[] = {
    BindingObjectMember(kMeasureMemoryName, kMeasureConstants, kReadOnlyMember),
};

const BindingMember kMembers[] = {
    {"makeContext", MakeSandboxContext},
    {"isContext", IsSandboxContext, true},
    {"startInterruptWatch", StartInterruptWatch},
    {"stopInterruptWatch", StopInterruptWatch},
    {"interruptWatchPending", InterruptWatchPending, true},
    {kMeasureMemoryName, MeasureMemoryAsync},
    BindingInclude(&kCompiledScriptMembers),
    BindingObjectMember("constants", kConstants, kReadOnlyMember),
};

}  // namespace

// ---- VmContext ---------------------------------------------------------------

VmContext::VmContext(Environment* env, std::shared_ptr<engine::MicrotaskQueue> queue)
    : env_(env), queue_(std::move(queue)) {}

VmContext::~VmContext() {
  env_->RemoveCleanupHook(CleanupHook, this);
  engine::HandleScope scope(env_->isolate());
  if (context_.IsEmpty()) {
    // Collected: the context list only drops its empty entries.
    env_->ForgetContext(engine::Local<engine::Context>());
    return;
  }
  engine::Local<engine::Context> context = context_.Get(env_->isolate());
  // The interceptors must not find this object any more.
  context->Global()->SetAlignedPointerInInternalField(kVmContextField, nullptr);
  env_->ForgetContext(context);
  context_.Reset();
}

engine::Local<engine::Context> VmContext::context() const {
  return context_.IsEmpty() ? engine::Local<engine::Context>() : context_.Get(env_->isolate());
}

engine::Local<engine::Object> VmContext::sandbox() const {
  engine::Local<engine::Context> context = this->context();
  if (context.IsEmpty()) return {};
  engine::Local<engine::Value> sandbox = context->GetEmbedderData(kSandboxSlot);
  return sandbox->IsObject() ? sandbox.As<engine::Object>() : engine::Local<engine::Object>();
}

engine::Local<engine::Object> VmContext::global_proxy() const {
  engine::Local<engine::Context> context = this->context();
  return context.IsEmpty() ? engine::Local<engine::Object>() : context->Global();
}

engine::MaybeLocal<engine::Context> VmContext::CreateEngineContext(
    engine::Local<engine::Object> sandbox, bool allow_strings, bool allow_wasm) {
  engine::Isolate* isolate = env_->isolate();
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::Context> context =
      engine::Context::New(isolate, SandboxGlobalTemplate(env_), engine::MaybeLocal<engine::Value>(),
                           queue_.get());
  if (context.IsEmpty()) return {};
  context->Global()->SetAlignedPointerInInternalField(kVmContextField, this);
  if (PrepareNewContext(context).IsNothing()) {
    context->Global()->SetAlignedPointerInInternalField(kVmContextField, nullptr);
    return {};
  }
  engine::Local<engine::Context> main_context = env_->context();
  context->SetSecurityToken(main_context->GetSecurityToken());
  context->SetEmbedderData(kSandboxSlot, sandbox);
  if (sandbox
          ->SetPrivate(main_context, env_->isolate_data()->script_context_private_symbol(),
                       context->Global())
          .IsNothing()) {
    context->Global()->SetAlignedPointerInInternalField(kVmContextField, nullptr);
    return {};
  }
  context->AllowCodeGenerationFromStrings(allow_strings);
  context->SetEmbedderData(kWasmSwitchSlot, engine::Boolean::New(isolate, allow_wasm));
  env_->AdoptContext(context);
  return scope.Escape(context);
}

void VmContext::HoldContext(engine::Local<engine::Context> context) {
  context_.Reset(env_->isolate(), context);
  context_.SetWeak(this, WeakCallback, engine::WeakCallbackType::kParameter);
  env_->AddCleanupHook(CleanupHook, this);
}

void VmContext::WeakCallback(const engine::WeakCallbackInfo<VmContext>& info) {
  VmContext* vm = info.GetParameter();
  vm->context_.Reset();
  delete vm;
}

void VmContext::CleanupHook(void* arg) { delete static_cast<VmContext*>(arg); }

VmContext* ContextFromSandbox(Environment* env, engine::Local<engine::Object> sandbox) {
  engine::Local<engine::Value> value;
  if (!sandbox->GetPrivate(env->context(), env->isolate_data()->sandbox_context_private_symbol())
           .ToLocal(&value) ||
      !value->IsExternal()) {
    return nullptr;
  }
  return static_cast<VmContext*>(value.As<engine::External>()->Value());
}

FESK_BINDING(script_contexts, kMembers);

}  // namespace fesk
