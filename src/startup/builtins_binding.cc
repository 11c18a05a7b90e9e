// The built-in scripts binding: how the loader script and the other built-in
// scripts read the configuration text, list the built-in ids and their
// categories, ask whether an id exists, compile a built-in on demand and
// learn how the code cache served their environment.
//
// The exports object is frozen and its accessors have no setters, so script
// cannot replace what it reads. The category sets are copied before they
// are changed for one environment: an environment that does not own the
// process sees "trace_events" as internal, and the store's own sets never
// change. A compilation that fails records no outcome. No environment is
// ever restored from a heap snapshot, so the cache-usage object's
// fromSnapshot list is always empty.
#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/options.h"
#include "core/value_bytes.h"
#include "startup/builtin_store.h"
#include "startup/startup_bindings.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;
using GetterInfo = engine::PropertyCallbackInfo<engine::Value>;

constexpr char kOwnerOnlyId[] = "trace_events";
constexpr char kWasiId[] = "wasi";

engine::Local<engine::String> OneByteName(engine::Isolate* isolate, const char* name) {
  return engine::String::NewFromUtf8(isolate, name).ToLocalChecked();
}

void ConfigurationTextGetter(engine::Local<engine::Name>, const GetterInfo& info) {
  info.GetReturnValue().Set(GetBuiltinStore().GetConfigString(info.GetIsolate()));
}

void ScriptIdsGetter(engine::Local<engine::Name>, const GetterInfo& info) {
  engine::Isolate* isolate = info.GetIsolate();
  info.GetReturnValue().Set(
      StringVectorToArray(isolate->GetCurrentContext(), GetBuiltinStore().GetIds())
          .ToLocalChecked());
}

// Sets `set` of `texts` on `target` under `key`; false with an exception
// pending.
[[nodiscard]] bool SetStringSet(engine::Local<engine::Context> context,
                                engine::Local<engine::Object> target, const char* key,
                                const std::set<std::string>& texts) {
  engine::Local<engine::Set> set;
  return StringSetToScriptSet(context, texts).ToLocal(&set) &&
         target->Set(context, OneByteName(context->GetIsolate(), key), set).IsJust();
}

void ScriptCategoriesGetter(engine::Local<engine::Name>, const GetterInfo& info) {
  Environment* env = GetIsolateEnvironment(info.GetIsolate());
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Object> result = engine::Object::New(isolate);
  BuiltinSourceStore& store = GetBuiltinStore();
  std::set<std::string> internal = store.GetInternalIds();
  std::set<std::string> loadable = store.GetLoadableIds();
  if (!env->owns_process_state()) {
    loadable.erase(kOwnerOnlyId);
    internal.insert(kOwnerOnlyId);
  }
  // The wasi module is fesk's own unless --wasi makes it available.
  if (env->options()->wasi) {
    internal.erase(kWasiId);
    loadable.insert(kWasiId);
  }
  if (!SetStringSet(context, result, "internal", internal) ||
      !SetStringSet(context, result, "loadable", loadable)) {
    return;
  }
  info.GetReturnValue().Set(result);
}

void CacheUsageMethod(const Info& info) {
  Environment* env = GetIsolateEnvironment(info.GetIsolate());
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Object> result = engine::Object::New(isolate);
  if (!SetStringSet(context, result, "cacheUsed", env->bindings().builtins_with_cache()) ||
      !SetStringSet(context, result, "cacheMissed", env->bindings().builtins_without_cache()) ||
      result->Set(context, OneByteName(isolate, "fromSnapshot"), engine::Array::New(isolate, 0))
          .IsNothing()) {
    return;
  }
  info.GetReturnValue().Set(result);
}

void CompileScriptMethod(const Info& info) {
  CHECK_ARG(info, 0, IsString);
  Environment* env = GetIsolateEnvironment(info.GetIsolate());
  std::string id = Utf8Text(env->isolate(), info[0]).ToString();
  CacheOutcome outcome;
  engine::Local<engine::Function> function;
  if (!GetBuiltinStore()
           .CompileWithStandardParameters(env->context(), id, &outcome)
           .ToLocal(&function)) {
    return;  // the compile error propagates; nothing is recorded
  }
  RecordCacheOutcome(id, outcome, env);
  info.GetReturnValue().Set(function);
}

void HasScriptMethod(const Info& info) {
  CHECK_ARG(info, 0, IsString);
  std::string id = Utf8Text(info.GetIsolate(), info[0]).ToString();
  info.GetReturnValue().Set(GetBuiltinStore().Exists(id));
}

void CodeCacheInstalledMethod(const Info& info) {
  info.GetReturnValue().Set(GetBuiltinStore().code_cache_installed());
}

// Script cannot change what it was given.
void Freeze(Environment* env, engine::Local<engine::Object> target) {
  target->SetIntegrityLevel(env->context(), engine::IntegrityLevel::kFrozen).Check();
}

const BindingMember kMembers[] = {
    BindingDataAccessor("config", ConfigurationTextGetter),
    BindingDataAccessor("scriptIds", ScriptIdsGetter),
    BindingDataAccessor("scriptCategories", ScriptCategoriesGetter),
    {"cacheUsage", CacheUsageMethod},
    {"compileScript", CompileScriptMethod},
    {"hasScript", HasScriptMethod},
    {"codeCacheInstalled", CodeCacheInstalledMethod},
    BindingInstall(Freeze),
};

}  // namespace

FESK_BINDING(builtins, kMembers);

}  // namespace fesk
