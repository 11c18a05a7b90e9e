// Context set-up; see per_context.h.
#include "startup/per_context.h"

#include <mutex>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/coded_errors.h"
#include "core/external_refs.h"
#include "startup/builtin_store.h"
#include "startup/isolate_setup.h"
#include "startup/options.h"

namespace fesk {

// Builds script contexts in two stages: built-in scripts fill an exports object kept on the
// global, then the globals are adjusted to the process options. SetUpScriptContext fixes that
// order, so the scripts run while Object.prototype.__proto__ is still as the engine made it.
// Set-up and later look-ups share ExportsObject, which finds or makes the object and reports which
// it did; GetPerContextExports uses that report to decide whether the scripts still have to run. A
// failed step returns an empty result, and its callers stop there instead of going on to the next
// step.
const char* const kPerContextScripts[] = {"per_context/intrinsics", nullptr};

namespace {

constexpr char kExportsKey[] = "fesk:per_context_exports";
constexpr int kWasmPermissionSlot = 34;

// ToLocalChecked ends the process if the string cannot be made, so this suits only short fixed
// names, not text of unknown length or origin.
engine::Local<engine::String> OneByte(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

// Serves as both getter and setter of the replaced property, so reading __proto__ and assigning to
// it raise the same coded error.
void ThrowProtoAccess(const engine::FunctionCallbackInfo<engine::Value>& info) {
  engine::Isolate* isolate = info.GetIsolate();
  isolate->ThrowException(MakeCodedError(
      isolate, ErrorCode::kProtoAccess,
      "Object.prototype.__proto__ cannot be used: it was disallowed with --proto-access=throw"));
}

void CollectGarbage(const engine::FunctionCallbackInfo<engine::Value>& info) {
  info.GetIsolate()->RequestGarbageCollectionForTesting(
      engine::Isolate::GarbageCollectionType::kFull);
}

// The property read that must not fail: empty (with the exception pending)
// when it does.
engine::MaybeLocal<engine::Value> Read(engine::Local<engine::Context> context,
                                       engine::Local<engine::Object> object, const char* name) {
  return object->Get(context, OneByte(context->GetIsolate(), name));
}

}  // namespace

engine::MaybeLocal<engine::Context> CreateScriptContext(
    engine::Isolate* isolate, engine::Local<engine::ObjectTemplate> global_template) {
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::Context> context =
      global_template.IsEmpty() ? engine::Context::New(isolate)
                                : engine::Context::New(isolate, global_template);
  if (context.IsEmpty()) return {};
  if (SetUpScriptContext(context).IsNothing()) return {};
  // The context handle belongs to the local scope, which closes on return; Escape moves it to the
  // caller's scope, without which the caller would hold a dead handle.
  return scope.Escape(context);
}

engine::Maybe<bool> SetUpScriptContext(engine::Local<engine::Context> context) {
  engine::Isolate* isolate = context->GetIsolate();
  {
    // This scope drops the handles made while the scripts run before the globals are prepared;
    // nothing in it needs to outlive the block.
    engine::HandleScope scope(isolate);
    context->SetEmbedderData(kWasmPermissionSlot, engine::True(isolate));
    if (RunPerContextScripts(context).IsNothing()) return engine::Nothing<bool>();
  }
  return PrepareContextGlobals(context);
}

namespace {

// The context's exports object, made (empty) on first use; *made tells
// whether this call made it.
engine::MaybeLocal<engine::Object> ExportsObject(engine::Local<engine::Context> context,
                                                 bool* made) {
  engine::Isolate* isolate = context->GetIsolate();
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::Object> global = context->Global();
  // The key is rebuilt from its text on each call, so finding the object again relies on ForApi
  // giving the same private symbol for the same name. Changing the text would change where the
  // exports object is kept.
  engine::Local<engine::Private> key =
      engine::Private::ForApi(isolate, OneByte(isolate, kExportsKey));
  engine::Local<engine::Value> existing;
  *made = false;
  if (!global->GetPrivate(context, key).ToLocal(&existing)) return {};
  // On a context's first call the private property is absent and reads as undefined, which is not
  // an object, so control falls through to making one.
  if (existing->IsObject()) return scope.Escape(existing.As<engine::Object>());
  engine::Local<engine::Object> exports = engine::Object::New(isolate);
  // The object is stored before any script fills it. A look-up made while the scripts are running
  // therefore finds it, gets made == false and does not start them a second time.
  if (global->SetPrivate(context, key, exports).IsNothing()) return {};
  *made = true;
  return scope.Escape(exports);
}

// Runs the per-context scripts into `exports`.
engine::Maybe<bool> RunScriptsInto(engine::Local<engine::Context> context,
                                   engine::Local<engine::Object> exports) {
  engine::Isolate* isolate = context->GetIsolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::String> intrinsics_name = OneByte(isolate, "intrinsics");
  // These names pair by position with argv below: global, exports, intrinsics. Adding or moving
  // one means changing both lists and the argument count of 3.
  std::vector<engine::Local<engine::String>> parameters = {
      OneByte(isolate, "global"), OneByte(isolate, "exports"), intrinsics_name};

  engine::Local<engine::Object> intrinsics = engine::Object::New(isolate);
  // With a null prototype, a name missing from intrinsics reads as undefined instead of falling
  // through to Object.prototype, which user code can change. The same object is also reachable as
  // exports.intrinsics.
  if (intrinsics->SetPrototype(context, engine::Null(isolate)).IsNothing() ||
      exports->Set(context, intrinsics_name, intrinsics).IsNothing()) {
    return engine::Nothing<bool>();
  }
  for (const char* const* id = kPerContextScripts; *id != nullptr; ++id) {
    engine::Local<engine::Function> function;
    if (!CompileBuiltin(context, *id, parameters, nullptr).ToLocal(&function)) {
      return engine::Nothing<bool>();
    }
    engine::Local<engine::Value> argv[] = {context->Global(), exports, intrinsics};
    // Scripts run one after another on the same three objects, so a later one sees what an earlier
    // one stored. The first that throws ends the run, leaving what was stored so far.
    if (function->Call(context, engine::Undefined(isolate), 3, argv).IsEmpty()) {
      return engine::Nothing<bool>();
    }
  }
  return engine::Just(true);
}

}  // namespace

engine::Maybe<bool> RunPerContextScripts(engine::Local<engine::Context> context) {
  engine::HandleScope scope(context->GetIsolate());
  engine::Context::Scope context_scope(context);
  bool made;
  engine::Local<engine::Object> exports;
  if (!ExportsObject(context, &made).ToLocal(&exports)) return engine::Nothing<bool>();
  return RunScriptsInto(context, exports);
}

engine::MaybeLocal<engine::Object> GetPerContextExports(engine::Local<engine::Context> context) {
  engine::EscapableHandleScope scope(context->GetIsolate());
  engine::Context::Scope context_scope(context);
  // The scripts run once per context: here only when nothing ran them yet.
  bool made;
  engine::Local<engine::Object> exports;
  // The order of the tests matters: made is read only after ExportsObject succeeded. In a fresh
  // context the first call gets made == true and runs the scripts; a second call gets false and
  // returns the stored object at once.
  if (!ExportsObject(context, &made).ToLocal(&exports) ||
      (made && RunScriptsInto(context, exports).IsNothing())) {
    return {};
  }
  return scope.Escape(exports);
}

engine::Maybe<bool> PrepareContextGlobals(engine::Local<engine::Context> context) {
  engine::Isolate* isolate = context->GetIsolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(context);
  engine::Local<engine::Object> global = context->Global();

  HostEngineSwitches switches = ProcessHostEngineSwitches();
  // This only ever turns code generation off; without the switch the context keeps the setting it
  // came with.
  if (switches.disallowCodeGeneration) context->AllowCodeGenerationFromStrings(false);
  if (switches.exposeGc) {
    engine::Local<engine::Function> gc;
    if (!engine::Function::New(context, CollectGarbage).ToLocal(&gc) ||
        global->Set(context, OneByte(isolate, "gc"), gc).IsNothing()) {
      return engine::Nothing<bool>();
    }
  }

  std::string mode;
  {
    // The mode is copied under the lock and the lock released before the engine calls below, so
    // the options mutex is not held while property reads run.
    std::lock_guard<std::mutex> lock(OptionsMutex());
    mode = ProcessOptions()->contextGlobalMode;
  }
  if (mode.empty()) return engine::Just(true);

  engine::Local<engine::Value> object_constructor;
  engine::Local<engine::Value> prototype_value;
  // Each test guards the next: the casts to Object are valid only after the IsObject checks, and a
  // failed read skips the rest.
  if (!Read(context, global, "Object").ToLocal(&object_constructor) ||
      !object_constructor->IsObject() ||
      !Read(context, object_constructor.As<engine::Object>(), "prototype")
           .ToLocal(&prototype_value) ||
      !prototype_value->IsObject()) {
    return engine::Nothing<bool>();
  }
  engine::Local<engine::Object> prototype = prototype_value.As<engine::Object>();
  engine::Local<engine::String> proto_name = OneByte(isolate, "__proto__");
  if (mode == "delete") {
    if (prototype->Delete(context, proto_name).IsNothing()) return engine::Nothing<bool>();
    return engine::Just(true);
  }
  if (mode == "throw") {
    engine::Local<engine::Function> thrower;
    // Length 0 and kThrow make this a plain function that cannot be used with new.
    if (!engine::Function::New(context, ThrowProtoAccess, engine::Local<engine::Value>(), 0,
                               engine::ConstructorBehavior::kThrow)
             .ToLocal(&thrower)) {
      return engine::Nothing<bool>();
    }
    engine::PropertyDescriptor descriptor(thrower, thrower);
    // Non-enumerable keeps the accessor out of for-in loops over ordinary objects, which all
    // inherit it; configurable lets scripts still redefine or delete it.
    descriptor.set_enumerable(false);
    descriptor.set_configurable(true);
    if (prototype->DefineProperty(context, proto_name, descriptor).IsNothing()) {
      return engine::Nothing<bool>();
    }
    return engine::Just(true);
  }
  // The option checks refuse every other value at start-up.
  FatalError("PrepareContextGlobals", "unknown --proto-access mode");
}

// Lists both callbacks that PrepareContextGlobals passes to Function::New; a callback added there
// needs an entry here too.
void RegisterPerContextExternals(ExternalRefRegistry* registry) {
  registry->PushAll(CollectGarbage, ThrowProtoAccess);
}

}  // namespace fesk
