// Safe environment reads: GetEnvVarSafe, the one way native code reads a
// variable by name, and the credentials binding that offers it to the
// built-in scripts beside the user- and group-id methods of user_ids.cc.
//
// With an environment the read goes through that environment's store, so an
// environment with variables of its own sees its own values; without one it
// reads the process environment under EnvironMutex(), which works before the
// engine exists and on any thread.
//
// A process started with raised privileges (set-user-id or set-group-id, as
// the kernel reports through AT_SECURE) reads nothing here: its environment
// was chosen by a less privileged caller, and the variables read this way
// steer configuration (option files, certificate paths, debug output).
#include <sys/auxv.h>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/value_bytes.h"
#include "process/env_var_store.h"
#include "process/process_bindings.h"

namespace fesk {

namespace {

bool RunsWithRaisedPrivileges() {
  static const bool secure = getauxval(AT_SECURE) != 0;
  return secure;
}

// A read through an environment's store; what it throws is dropped.
bool ReadThroughStore(Environment* env, const char* name, std::string* value) {
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::TryCatch try_catch(isolate);
  engine::Local<engine::String> key =
      engine::String::NewFromUtf8(isolate, name).ToLocalChecked();
  std::shared_ptr<EnvVarStore> store = env->env_vars();
  engine::Local<engine::String> text;
  if (!store->Get(isolate, key).ToLocal(&text)) return false;
  Utf8Text bytes(isolate, text);
  if (bytes.out() == nullptr) return false;
  *value = bytes.ToString();
  return true;
}

void SafeEnvRead(const engine::FunctionCallbackInfo<engine::Value>& info) {
  CHECK_ARG(info, 0, IsString);
  engine::Isolate* isolate = info.GetIsolate();
  Utf8Text name(isolate, info[0]);
  std::string value;
  if (!GetEnvVarSafe(name.out(), &value, GetCallerEnvironment(info))) return;
  info.GetReturnValue().Set(engine::String::NewFromUtf8(isolate, value.data(),
                                                         engine::NewStringType::kNormal,
                                                         static_cast<int>(value.size()))
                                .ToLocalChecked());
}

void InitializeCredentialsBinding(engine::Local<engine::Object> target,
                                  engine::Local<engine::Value>,
                                  engine::Local<engine::Context> context, void*) {
  Environment* env = GetContextEnvironment(context);
  SetObjectMethod(env, target, "safeEnvRead", SafeEnvRead);
  InstallUserIdMethods(env, target);
}

}  // namespace

bool GetEnvVarSafe(const char* name, std::string* value, Environment* env) {
  value->clear();
  if (RunsWithRaisedPrivileges()) return false;
  if (env != nullptr) {
    if (ReadThroughStore(env, name, value)) return true;
    value->clear();
    return false;
  }
  std::optional<std::string> text = ProcessEnvVarStore()->Get(name);
  if (!text.has_value()) return false;
  *value = std::move(*text);
  return true;
}

FESK_BINDING(credentials, InitializeCredentialsBinding, SafeEnvRead, RegisterUserIdExternals);

}  // namespace fesk
