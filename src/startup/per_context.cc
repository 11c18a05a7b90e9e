// The per-context exports and their set-up; see per_context.h.
#include "startup/per_context.h"

namespace fesk {

namespace {

constexpr char kExportsKey[] = "fesk:per_context_exports";

// Runs once per context with the exports object as its argument.
constexpr char kPerContextSetup[] = R"JS((function (exports) {
  'use strict';
  const { defineProperty, freeze, getOwnPropertyDescriptor } = Object;
  const { ownKeys } = Reflect;
  function guard(Base) {
    const Guarded = class extends Base {};
    for (const key of ownKeys(Base.prototype)) {
      if (key === 'constructor') continue;
      defineProperty(Guarded.prototype, key, getOwnPropertyDescriptor(Base.prototype, key));
    }
    freeze(Guarded.prototype);
    return freeze(Guarded);
  }
  exports.intrinsics = freeze({
    GuardedMap: guard(Map),
    GuardedSet: guard(Set),
    GuardedWeakMap: guard(WeakMap),
    GuardedWeakSet: guard(WeakSet),
  });
}))JS";

bool RunPerContextSetup(engine::Local<engine::Context> context,
                        engine::Local<engine::Object> exports) {
  engine::Isolate* isolate = context->GetIsolate();
  engine::Local<engine::String> source;
  engine::Local<engine::Script> script;
  engine::Local<engine::Value> function;
  if (!engine::String::NewFromUtf8(isolate, kPerContextSetup).ToLocal(&source)) return false;
  engine::ScriptOrigin origin(
      isolate, engine::String::NewFromUtf8(isolate, "fesk:per_context").ToLocalChecked());
  if (!engine::Script::Compile(context, source, &origin).ToLocal(&script) ||
      !script->Run(context).ToLocal(&function) || !function->IsFunction()) {
    return false;
  }
  engine::Local<engine::Value> argv[] = {exports};
  return !function.As<engine::Function>()
              ->Call(context, engine::Undefined(isolate), 1, argv)
              .IsEmpty();
}

}  // namespace

engine::MaybeLocal<engine::Object> GetPerContextExports(engine::Local<engine::Context> context) {
  engine::Isolate* isolate = context->GetIsolate();
  engine::EscapableHandleScope scope(isolate);
  engine::Context::Scope context_scope(context);
  engine::Local<engine::Object> global = context->Global();
  engine::Local<engine::Private> key = engine::Private::ForApi(
      isolate, engine::String::NewFromUtf8(isolate, kExportsKey).ToLocalChecked());
  engine::Local<engine::Value> existing;
  if (!global->GetPrivate(context, key).ToLocal(&existing)) return {};
  if (existing->IsObject()) return scope.Escape(existing.As<engine::Object>());

  engine::Local<engine::Object> exports = engine::Object::New(isolate);
  if (global->SetPrivate(context, key, exports).IsNothing()) return {};
  if (!RunPerContextSetup(context, exports)) return {};
  return scope.Escape(exports);
}

}  // namespace fesk
