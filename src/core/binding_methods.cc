// Method installers and environment lookups; see binding_methods.h.
#include "core/binding_methods.h"

#include "core/coded_errors.h"
#include "core/environment.h"

namespace fesk {

namespace {

engine::Local<engine::String> MethodName(engine::Isolate* isolate, const char* name) {
  return engine::String::NewFromUtf8(isolate, name, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

void InstallPrototypeMethod(Environment* env, engine::Local<engine::FunctionTemplate> tmpl,
                            const char* name, engine::FunctionCallback callback,
                            engine::SideEffectType side_effect) {
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Signature> signature = engine::Signature::New(isolate, tmpl);
  engine::Local<engine::FunctionTemplate> method = engine::FunctionTemplate::New(
      isolate, callback, engine::Local<engine::Value>(), signature, 0,
      engine::ConstructorBehavior::kThrow, side_effect);
  engine::Local<engine::String> method_name = MethodName(isolate, name);
  tmpl->PrototypeTemplate()->Set(method_name, method);
  method->SetClassName(method_name);
}

void InstallObjectMethod(Environment* env, engine::Local<engine::Object> object, const char* name,
                         engine::FunctionCallback callback, engine::SideEffectType side_effect,
                         engine::Local<engine::Value> data = engine::Local<engine::Value>()) {
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  engine::Local<engine::FunctionTemplate> method = engine::FunctionTemplate::New(
      isolate, callback, data, engine::Local<engine::Signature>(), 0,
      engine::ConstructorBehavior::kThrow, side_effect);
  engine::Local<engine::Function> function = method->GetFunction(context).ToLocalChecked();
  engine::Local<engine::String> method_name = MethodName(isolate, name);
  object->Set(context, method_name, function).Check();
  function->SetName(method_name);
}

}  // namespace

void SetObjectMethods(Environment* env, engine::Local<engine::Object> object,
                      const BindingMethod* table, size_t count, engine::Local<engine::Value> data) {
  for (size_t i = 0; i < count; i++) {
    InstallObjectMethod(env, object, table[i].name, table[i].callback,
                        table[i].noSideEffect ? engine::SideEffectType::kHasNoSideEffect
                                              : engine::SideEffectType::kHasSideEffect,
                        data);
  }
}

void SetPrototypeMethods(Environment* env, engine::Local<engine::FunctionTemplate> tmpl,
                         const BindingMethod* table, size_t count) {
  for (size_t i = 0; i < count; i++) {
    InstallPrototypeMethod(env, tmpl, table[i].name, table[i].callback,
                           table[i].noSideEffect ? engine::SideEffectType::kHasNoSideEffect
                                                 : engine::SideEffectType::kHasSideEffect);
  }
}

engine::Local<engine::FunctionTemplate> NewClassTemplate(
    Environment* env, const char* class_name, engine::Local<engine::FunctionTemplate> parent) {
  engine::Local<engine::FunctionTemplate> tmpl = engine::FunctionTemplate::New(env->isolate());
  tmpl->SetClassName(MethodName(env->isolate(), class_name));
  if (!parent.IsEmpty()) tmpl->Inherit(parent);
  return tmpl;
}

void SetConstructorFunction(Environment* env, engine::Local<engine::Object> target,
                            const char* class_name,
                            engine::Local<engine::FunctionTemplate> tmpl) {
  engine::Local<engine::Context> context = env->context();
  CHECK(target
            ->Set(context, MethodName(env->isolate(), class_name),
                  tmpl->GetFunction(context).ToLocalChecked())
            .FromMaybe(false));
}

void DefineReadOnlyProperty(engine::Local<engine::Context> context,
                            engine::Local<engine::Object> target, const char* name,
                            engine::Local<engine::Value> value) {
  target
      ->DefineOwnProperty(context, MethodName(context->GetIsolate(), name), value,
                          static_cast<engine::PropertyAttribute>(engine::ReadOnly |
                                                                 engine::DontDelete))
      .Check();
}

Environment* GetContextEnvironment(engine::Local<engine::Context> context) {
  return Environment::FromContext(context);
}

Environment* GetIsolateEnvironment(engine::Isolate* isolate) {
  return Environment::FromCurrentContext(isolate);
}

void ThrowArgumentTypeError(engine::Isolate* isolate, int index, const char* expected) {
  isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kInvalidArgType,
                                         "Argument %d must be of type %s", index, expected));
}

}  // namespace fesk
