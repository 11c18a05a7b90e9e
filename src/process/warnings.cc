// Process warnings; see warnings.h.
#include "process/warnings.h"

#include "core/environment.h"

namespace fesk {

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
  for (const char* text : {message, type, code}) {
    if (text == nullptr) break;
    if (!engine::String::NewFromUtf8(isolate, text).ToLocal(&argv[argc])) {
      return engine::Nothing<bool>();
    }
    ++argc;
  }
  if (function.As<engine::Function>()->Call(context, process, argc, argv).IsEmpty()) {
    return engine::Nothing<bool>();
  }
  return engine::Just(true);
}

}  // namespace fesk
