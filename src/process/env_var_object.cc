// The script-visible environment object: an object with no storage of its
// own whose every property access is intercepted and sent to the store of
// the calling context's environment.
//
// Easy to get wrong:
//  - assignments store the string form of the value, so the conversion runs
//    script (toString) and may throw: nothing is stored then;
//  - names that look like array indices reach the engine's indexed handlers,
//    not the named ones, so both are installed and the indexed ones forward
//    the index as its decimal name;
//  - delete answers true for every name, also for missing ones and symbols,
//    as deleting a missing property does on an ordinary object;
//  - only a complete data descriptor (configurable, writable, enumerable
//    all true) may define a variable: anything else would promise an
//    attribute the store cannot keep.
#include "process/env_var_object.h"

#include <string>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/env_var_store.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/options.h"
#include "process/warnings.h"

namespace fesk {

namespace {

template <typename T>
using PropertyInfo = engine::PropertyCallbackInfo<T>;

// The environment of the calling context; every interceptor but the definer
// may run only once the environment was bootstrapped.
template <typename T>
Environment* CallerEnvironment(const PropertyInfo<T>& info, bool require_bootstrapped = true) {
  Environment* env = GetIsolateEnvironment(info.GetIsolate());
  CHECK_NOT_NULL(env);
  if (require_bootstrapped) CHECK(env->bootstrapped());
  return env;
}

void EnvPropertyGet(engine::Local<engine::Name> property,
                    const PropertyInfo<engine::Value>& info) {
  Environment* env = CallerEnvironment(info);
  if (property->IsSymbol()) {
    info.GetReturnValue().SetUndefined();
    return;
  }
  CHECK(property->IsString());
  std::shared_ptr<EnvVarStore> store = env->env_vars();
  engine::Local<engine::String> value;
  if (store->Get(info.GetIsolate(), property.As<engine::String>()).ToLocal(&value)) {
    info.GetReturnValue().Set(value);
  }
}

// Warns once per environment, when asked to, that a value other than a
// string, number or boolean is stored as its string form. False when
// raising the warning threw.
bool WarnAboutCoercion(Environment* env, engine::Local<engine::Value> value) {
  if (!env->options()->pendingDeprecation || value->IsString() || value->IsNumber() ||
      value->IsBoolean() || !env->diagnostics().emit_env_var_warning) {
    return true;
  }
  env->diagnostics().emit_env_var_warning = false;
  return RaiseDeprecationWarning(env,
                                 "Assigning a value other than a string, number or boolean to an "
                                 "environment variable stores its string form; convert it first.",
                                 "DEP_ENV_VALUE_COERCION")
      .IsJust();
}

void StoreVariable(Environment* env, engine::Local<engine::Name> property,
                   engine::Local<engine::Value> value, const PropertyInfo<engine::Value>& info) {
  if (!WarnAboutCoercion(env, value)) return;
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::String> name;
  engine::Local<engine::String> text;
  if (!property->ToString(context).ToLocal(&name) || !value->ToString(context).ToLocal(&text)) {
    return;
  }
  std::shared_ptr<EnvVarStore> store = env->env_vars();
  store->Set(info.GetIsolate(), name, text);
  info.GetReturnValue().Set(value);
}

void EnvPropertySet(engine::Local<engine::Name> property, engine::Local<engine::Value> value,
                    const PropertyInfo<engine::Value>& info) {
  StoreVariable(CallerEnvironment(info), property, value, info);
}

void EnvPropertyQuery(engine::Local<engine::Name> property,
                      const PropertyInfo<engine::Integer>& info) {
  Environment* env = CallerEnvironment(info);
  if (!property->IsString()) return;
  std::shared_ptr<EnvVarStore> store = env->env_vars();
  int32_t attributes = store->Query(info.GetIsolate(), property.As<engine::String>());
  if (attributes != kEnvVarMissing) info.GetReturnValue().Set(attributes);
}

void EnvPropertyDelete(engine::Local<engine::Name> property,
                       const PropertyInfo<engine::Boolean>& info) {
  Environment* env = CallerEnvironment(info);
  if (property->IsString()) {
    std::shared_ptr<EnvVarStore> store = env->env_vars();
    store->Delete(info.GetIsolate(), property.As<engine::String>());
  }
  info.GetReturnValue().Set(true);
}

void EnvPropertyList(const PropertyInfo<engine::Array>& info) {
  Environment* env = CallerEnvironment(info);
  std::shared_ptr<EnvVarStore> store = env->env_vars();
  engine::Local<engine::Array> names;
  if (store->Enumerate(info.GetIsolate()).ToLocal(&names)) info.GetReturnValue().Set(names);
}

void EnvPropertyDefine(engine::Local<engine::Name> property,
                       const engine::PropertyDescriptor& descriptor,
                       const PropertyInfo<engine::Value>& info) {
  Environment* env = CallerEnvironment(info, false);
  engine::Isolate* isolate = info.GetIsolate();
  if (descriptor.has_value()) {
    if (descriptor.has_writable() && descriptor.writable() && descriptor.has_enumerable() &&
        descriptor.enumerable() && descriptor.has_configurable() && descriptor.configurable()) {
      StoreVariable(env, property, descriptor.value(), info);
      return;
    }
  } else if (descriptor.has_get() || descriptor.has_set()) {
    isolate->ThrowException(MakeCodedError(
        isolate, ErrorCode::kInvalidDefineProperty,
        "An environment variable cannot be an accessor: only a data descriptor is accepted"));
    return;
  }
  isolate->ThrowException(MakeCodedError(
      isolate, ErrorCode::kInvalidDefineProperty,
      "An environment variable accepts only a configurable, writable and enumerable data "
      "descriptor"));
}

// Index keys: the same callbacks under the index's decimal name.
engine::Local<engine::Name> IndexName(engine::Isolate* isolate, uint32_t index) {
  return engine::String::NewFromUtf8(isolate, std::to_string(index).c_str(),
                                     engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

void EnvIndexGet(uint32_t index, const PropertyInfo<engine::Value>& info) {
  EnvPropertyGet(IndexName(info.GetIsolate(), index), info);
}
void EnvIndexSet(uint32_t index, engine::Local<engine::Value> value,
                 const PropertyInfo<engine::Value>& info) {
  EnvPropertySet(IndexName(info.GetIsolate(), index), value, info);
}
void EnvIndexQuery(uint32_t index, const PropertyInfo<engine::Integer>& info) {
  EnvPropertyQuery(IndexName(info.GetIsolate(), index), info);
}
void EnvIndexDelete(uint32_t index, const PropertyInfo<engine::Boolean>& info) {
  EnvPropertyDelete(IndexName(info.GetIsolate(), index), info);
}
void EnvIndexDefine(uint32_t index, const engine::PropertyDescriptor& descriptor,
                    const PropertyInfo<engine::Value>& info) {
  EnvPropertyDefine(IndexName(info.GetIsolate(), index), descriptor, info);
}

}  // namespace

engine::MaybeLocal<engine::Object> MakeEnvVarObject(engine::Local<engine::Context> context) {
  engine::Isolate* isolate = context->GetIsolate();
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::ObjectTemplate> tmpl = engine::ObjectTemplate::New(isolate);
  tmpl->SetHandler(engine::NamedPropertyHandlerConfiguration(
      EnvPropertyGet, EnvPropertySet, EnvPropertyQuery, EnvPropertyDelete, EnvPropertyList,
      EnvPropertyDefine, nullptr, engine::Local<engine::Value>(),
      engine::PropertyHandlerFlags::kHasNoSideEffect));
  tmpl->SetHandler(engine::IndexedPropertyHandlerConfiguration(
      EnvIndexGet, EnvIndexSet, EnvIndexQuery, EnvIndexDelete, nullptr, EnvIndexDefine, nullptr,
      engine::Local<engine::Value>(), engine::PropertyHandlerFlags::kHasNoSideEffect));
  engine::Local<engine::Object> object;
  if (!tmpl->NewInstance(context).ToLocal(&object)) return {};
  return scope.Escape(object);
}

void RegisterEnvVarExternals(ExternalRefRegistry* registry) {
  registry->Push(EnvPropertyGet);
  registry->Push(EnvPropertySet);
  registry->Push(EnvPropertyQuery);
  registry->Push(EnvPropertyDelete);
  registry->Push(EnvPropertyList);
  registry->Push(EnvPropertyDefine);
  registry->Push(EnvIndexGet);
  registry->Push(EnvIndexSet);
  registry->Push(EnvIndexQuery);
  registry->Push(EnvIndexDelete);
  registry->Push(EnvIndexDefine);
}

}  // namespace fesk
