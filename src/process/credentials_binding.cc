// The credentials binding: it offers the built-in scripts the safe read of
// an environment variable (GetEnvVarSafe, core/env_var_store.h) beside the
// user- and group-id methods of user_ids.cc.
#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/env_var_store.h"
#include "core/environment.h"
#include "core/value_bytes.h"
#include "process/process_bindings.h"

namespace fesk {

namespace {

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

const BindingMember kMembers[] = {
    {"safeEnvRead", SafeEnvRead},
    BindingInstall(InstallUserIdMethods, RegisterUserIdExternals),
};

}  // namespace

FESK_BINDING(credentials, kMembers);

}  // namespace fesk
