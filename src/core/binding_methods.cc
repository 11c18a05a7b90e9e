// Method installers and environment lookups; see binding_methods.h.
#include "core/binding_methods.h"

#include "core/coded_errors.h"
#include "core/environment.h"

namespace fesk {

namespace {

// Builds class templates and fixed properties for bindings, finds the environment behind a context
// or isolate, and raises coded errors for bad calls. Property and class names go through
// MethodName, which interns them and treats a failed string creation as fatal. The throwers only
// leave an exception pending and return normally, so their caller must return to script without
// further work.
engine::Local<engine::String> MethodName(engine::Isolate* isolate, const char* name) {
  return engine::String::NewFromUtf8(isolate, name, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

}  // namespace

engine::Local<engine::FunctionTemplate> NewClassTemplate(
    Environment* env, const char* class_name, engine::Local<engine::FunctionTemplate> parent) {
  engine::Local<engine::FunctionTemplate> tmpl = engine::FunctionTemplate::New(env->isolate());
  tmpl->SetClassName(MethodName(env->isolate(), class_name));
  if (!parent.IsEmpty()) tmpl->Inherit(parent);
  return tmpl;
}

void DefineReadOnlyProperty(engine::Local<engine::Context> context,
                            engine::Local<engine::Object> target, const char* name,
                            engine::Local<engine::Value> value) {
  // Defining the property sets value and attributes in one step, without running setters on the
  // prototype chain. A refused definition is fatal through Check.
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
  // The index is printed as passed: CHECK_ARG(info, 0, IsObject) yields "Argument 0 must be of
  // type Object", the macro having cut "Is" from the test's name.
  isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kInvalidArgType,
                                         "Argument %d must be of type %s", index, expected));
}

void ThrowInvalidState(engine::Isolate* isolate, const char* what) {
  // Passing `what` through "%s" keeps a percent sign in it from being read as a format.
  isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kMethodNotAvailable, "%s", what));
}

void ThrowMissingArguments(engine::Isolate* isolate, int count) {
  isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kMissingArgs,
                                         "The call needs %d arguments", count));
}

}  // namespace fesk
