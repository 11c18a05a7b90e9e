// Process events and warnings; see warnings.h.
#include "process/warnings.h"

#include <cstring>

#include "core/environment.h"
#include "core/script_call_scope.h"

namespace fesk {

namespace {

// Takes each byte as one character, which is right for ASCII names such as event names, warning
// types and codes. Warning messages go through NewFromUtf8 instead.
engine::MaybeLocal<engine::String> OneByte(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(text),
                                        engine::NewStringType::kNormal,
                                        static_cast<int>(strlen(text)));
}

}  // namespace

// Looks up `emit` on every call, so a replacement installed by script is used. An empty result can
// mean a missing process object, an `emit` that is no function, or a failure. No handle scope is
// opened here: the result lives in the caller's.
engine::MaybeLocal<engine::Value> DispatchProcessEvent(Environment* env, const char* event,
                                                       engine::Local<engine::Value> value) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  engine::Local<engine::String> name;
  engine::Local<engine::Object> process = env->process_object();
  engine::Local<engine::Value> emit;
  if (!OneByte(isolate, event).ToLocal(&name) || process.IsEmpty() ||
      !process->Get(context, engine::String::NewFromUtf8(isolate, "emit").ToLocalChecked())
           .ToLocal(&emit) ||
      !emit->IsFunction()) {
    return {};
  }
  engine::Local<engine::Value> argv[] = {name, value};
  return CallIntoScript(env, process, process, emit.As<engine::Function>(), 2, argv, {0, 0});
}

// Just(true) means the script function ran, Just(false) that there was nothing to call or script
// may not run now, and Nothing that a step failed, so the caller should return at once, as
// ErrorName does.
engine::Maybe<bool> RaiseProcessWarning(Environment* env, const char* message, const char* type,
                                        const char* code) {
  if (!env->may_call_into_script()) return engine::Just(false);
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  engine::Local<engine::Object> process = env->process_object();
  if (process.IsEmpty()) return engine::Just(false);
  engine::Local<engine::Value> function;
  if (!process->Get(context, env->isolate_data()->emit_warning_string()).ToLocal(&function)) {
    return engine::Nothing<bool>();
  }
  if (!function->IsFunction()) return engine::Just(false);

  engine::Local<engine::Value> argv[3];
  int argc = 0;
  engine::Local<engine::String> text;
  if (!engine::String::NewFromUtf8(isolate, message).ToLocal(&text)) return engine::Nothing<bool>();
  argv[argc++] = text;
  // The arguments are positional, so `code` is passed only together with `type`; a code given
  // without a type is dropped.
  if (type != nullptr) {
    if (!OneByte(isolate, type).ToLocal(&text)) return engine::Nothing<bool>();
    argv[argc++] = text;
    if (code != nullptr) {
      if (!OneByte(isolate, code).ToLocal(&text)) return engine::Nothing<bool>();
      argv[argc++] = text;
    }
  }
  if (function.As<engine::Function>()->Call(context, process, argc, argv).IsEmpty()) {
    return engine::Nothing<bool>();
  }
  return engine::Just(true);
}

engine::Maybe<bool> RaiseDeprecationWarning(Environment* env, const char* message,
                                            const char* code) {
  return RaiseProcessWarning(env, message, kDeprecationWarningType, code);
}

}  // namespace fesk
