// The uv binding: libuv's error codes for the built-in scripts.
//   errorName(code)   libuv's name of a negative code ("ENOENT")
//   UV_<NAME>         one read-only constant per libuv error, its code
//   errorMap()        a new Map from each code to [name, message]
//   makeError(code, syscall[, path[, dest]])
//                     the error of a failed libuv call, the one builder of
//                     it that native code uses too (MakeUvError)
// The table is libuv's own list, in its order, with this platform's codes.
// errorName is deprecated for user code: with --pending-deprecation its
// first use in an environment emits a deprecation warning.
#include <uv.h>

#include <optional>
#include <string>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/options.h"
#include "process/system_errors.h"
#include "process/warnings.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kErrorNameDeprecation[] =
    "errorName() of the uv binding is deprecated.";
constexpr char kErrorNameDeprecationCode[] = "DEP_UV_ERROR_NAME";

engine::Local<engine::String> Text(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text).ToLocalChecked();
}

void ErrorName(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  if (env->options()->pendingDeprecation && env->diagnostics().emit_err_name_warning) {
    env->diagnostics().emit_err_name_warning = false;
    if (RaiseDeprecationWarning(env, kErrorNameDeprecation, kErrorNameDeprecationCode)
            .IsNothing()) {
      return;
    }
  }
  int32_t code;
  if (!info[0]->Int32Value(env->context()).To(&code)) return;
  CHECK_LT(code, 0);
  info.GetReturnValue().Set(Text(info.GetIsolate(), uv_err_name(code)));
}

void ErrorMap(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  engine::Local<engine::Map> map = engine::Map::New(isolate);
  for (size_t i = 0; i < kUvErrorCount; ++i) {
    const UvErrorEntry& entry = kUvErrors[i];
    engine::Local<engine::Value> pair[] = {Text(isolate, entry.name), Text(isolate, entry.message)};
    if (map->Set(context, engine::Integer::New(isolate, entry.code),
                 engine::Array::New(isolate, pair, 2))
            .IsEmpty()) {
      return;
    }
  }
  info.GetReturnValue().Set(map);
}

void MakeError(const Info& info) {
  CHECK_ARG(info, 0, IsInt32);
  CHECK_ARG(info, 1, IsString);
  CHECK_ARG_IF(info, 2, info[2]->IsUndefined() || info[2]->IsString(), "string");
  CHECK_ARG_IF(info, 3, info[3]->IsUndefined() || info[3]->IsString(), "string");
  engine::Isolate* isolate = info.GetIsolate();
  engine::String::Utf8Value syscall(isolate, info[1]);
  std::optional<engine::String::Utf8Value> path, dest;
  if (info[2]->IsString()) path.emplace(isolate, info[2]);
  if (info[3]->IsString()) dest.emplace(isolate, info[3]);
  info.GetReturnValue().Set(MakeUvError(isolate, info[0].As<engine::Int32>()->Value(), *syscall,
                                        nullptr, path ? **path : nullptr, dest ? **dest : nullptr));
}

// The UV_<name> constants, one per entry of libuv's error list.
void DefineErrorConstants(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  for (size_t i = 0; i < kUvErrorCount; ++i) {
    const UvErrorEntry& entry = kUvErrors[i];
    DefineReadOnlyProperty(env->context(), target, (std::string("UV_") + entry.name).c_str(),
                           engine::Integer::New(isolate, entry.code));
  }
}

// Script sees errorName before the error constants and errorMap after them.
const BindingMember kMembers[] = {
    {"errorName", ErrorName},
    BindingInstall(DefineErrorConstants),
    {"errorMap", ErrorMap, true},
    {"makeError", MakeError},
};

}  // namespace

FESK_BINDING(uv, kMembers);

}  // namespace fesk
