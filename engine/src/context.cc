// Contexts: a global object in its own realm, in the isolate's one
// compartment.
//
// The context's embedder data lives in a ContextData beside the global (its
// pointer in a reserved slot): values are traced by the global's trace hook,
// so they live exactly as long as the context; aligned pointers are opaque.
// The global's finaliser frees the ContextData. The realm's private pointer
// is the same ContextData, so that every native call finds the data of the
// current context without reaching for its global; only context globals'
// realms have one, and a realm goes in the collection that finalises its
// global, with no script running in it in between. The ContextData also
// holds the context's template cache (template.h), found the same way by
// every instantiation.
//
// A global template with interceptors puts its interceptor object in the
// global's prototype chain (template.cc); the context remembers that object
// as its scope object, so that scripts run there look their names up
// through the interceptors before the global's own properties (script.cc).
#include "internal.h"
#include "template.h"

namespace engine {
namespace internal {

namespace {

constexpr uint32_t kContextDataSlot = JSCLASS_GLOBAL_SLOT_COUNT;

struct ContextData {
  std::vector<JS::Heap<JS::Value>> values;
  std::vector<void*> pointers;
  bool codegen_allowed = true;
  bool wasm_allowed = true;
  JS::Heap<JS::Value> codegen_message;
  JS::Heap<JS::Value> wasm_message;
  JS::Heap<JS::Value> security_token;
  // Microtask routing and promise hooks (microtask.cc, promise.cc).
  uint32_t microtask_queue_id = 0;
  JS::Heap<JS::Value> promise_hooks;
  // The global template's interceptor object, or undefined.
  JS::Heap<JS::Value> scope;
  RealmCache templates;
};

ContextData* DataOf(JSObject* global) {
  const JS::Value& v = JS::GetReservedSlot(global, kContextDataSlot);
  return v.isUndefined() ? nullptr : static_cast<ContextData*>(v.toPrivate());
}

void ContextGlobalTrace(JSTracer* trc, JSObject* global) {
  JS_GlobalObjectTraceHook(trc, global);
  ContextData* data = DataOf(global);
  if (data == nullptr) return;
  for (auto& v : data->values) JS::TraceEdge(trc, &v, "embedder data");
  JS::TraceEdge(trc, &data->codegen_message, "codegen message");
  JS::TraceEdge(trc, &data->wasm_message, "wasm message");
  JS::TraceEdge(trc, &data->security_token, "security token");
  JS::TraceEdge(trc, &data->promise_hooks, "promise hooks");
  JS::TraceEdge(trc, &data->scope, "scope object");
  TraceCache(trc, &data->templates);
}

void ContextGlobalFinalize(JS::GCContext*, JSObject* global) {
  delete DataOf(global);
}

const JSClassOps kContextGlobalOps = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    ContextGlobalFinalize, nullptr, nullptr, ContextGlobalTrace,
};

const JSClass kContextGlobalClass = {
    "global",
    JSCLASS_GLOBAL_FLAGS_WITH_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
    &kContextGlobalOps};

ContextData* Data(const void* context_slot) {
  return DataOf(&Val(context_slot).toObject());
}

}  // namespace

JSObject* ContextGlobal(const void* context_slot) { return &Val(context_slot).toObject(); }

bool IsContextGlobal(JSObject* obj) { return JS::GetClass(obj) == &kContextGlobalClass; }

RealmCache* ContextCache(JS::Realm* realm) {
  auto* data = realm == nullptr ? nullptr : static_cast<ContextData*>(JS::GetRealmPrivate(realm));
  return data == nullptr ? nullptr : &data->templates;
}

RealmCache* ContextCacheOf(JSObject* context_global) {
  ContextData* data = DataOf(context_global);
  return data == nullptr ? nullptr : &data->templates;
}

uint32_t* ContextMicrotaskQueueId(JSObject* global) {
  ContextData* data = IsContextGlobal(global) ? DataOf(global) : nullptr;
  return data == nullptr ? nullptr : &data->microtask_queue_id;
}

JS::Heap<JS::Value>* ContextPromiseHooks(JSObject* global) {
  ContextData* data = IsContextGlobal(global) ? DataOf(global) : nullptr;
  return data == nullptr ? nullptr : &data->promise_hooks;
}

JSObject* ContextScopeObject(JSObject* global) {
  ContextData* data = IsContextGlobal(global) ? DataOf(global) : nullptr;
  return data == nullptr || !data->scope.get().isObject() ? nullptr
                                                          : &data->scope.get().toObject();
}

bool ContextAllowsCodeGeneration(JSObject* global, bool wasm) {
  ContextData* data = DataOf(global);
  return data == nullptr || (wasm ? data->wasm_allowed : data->codegen_allowed);
}

// Applies a global template's properties to a new global (function.cc).
bool ApplyGlobalTemplate(JSContext* cx, JS::HandleObject global,
                         Local<ObjectTemplate> global_template);
// Sets up a new context's error stacks and code generation checks
// (stack_trace.cc).
bool InitContextScripts(JSContext* cx, JS::HandleObject global);

}  // namespace internal

using internal::IsolateImpl;

Local<Context> Context::New(Isolate* isolate, MaybeLocal<ObjectTemplate> global_template,
                            MaybeLocal<Value> global_object,
                            MicrotaskQueue* microtask_queue) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  JS::RealmOptions options;
  options.creationOptions()
      .setExistingCompartment(iso->root_global)
      .setWeakRefsEnabled(JS::WeakRefSpecifier::EnabledWithCleanupSome)
      .setToSourceEnabled(false)
      .setPropertyErrorMessageFixEnabled(true)
      .setIteratorHelpersEnabled(false)
      .setSharedMemoryAndAtomicsEnabled(true);
  JS::RootedObject global(
      cx, JS_NewGlobalObject(cx, &internal::kContextGlobalClass, nullptr,
                             JS::DontFireOnNewGlobalHook, options));
  if (!global) {
    internal::ReportFailure(iso);
    return Local<Context>();
  }
  auto* context_data = new internal::ContextData();
  JS::SetReservedSlot(global, internal::kContextDataSlot, JS::PrivateValue(context_data));
  JS::SetRealmPrivate(JS::GetObjectRealmOrNull(global), context_data);
  internal::DataOf(global)->microtask_queue_id = internal::MicrotaskQueueId(microtask_queue);
  {
    JSAutoRealm ar(cx, global);
    if (!JS::InitRealmStandardClasses(cx) || !internal::InitContextScripts(cx, global) ||
        (iso->atomics_wait_callback != nullptr && !internal::InstallAtomicsWait(cx, global))) {
      internal::ReportFailure(iso);
      return Local<Context>();
    }
    Local<ObjectTemplate> templ;
    if (global_template.ToLocal(&templ) &&
        !internal::ApplyGlobalTemplate(cx, global, templ)) {
      internal::ReportFailure(iso);
      return Local<Context>();
    }
    JS::RootedObject proto(cx);
    if (!templ.IsEmpty() && JS_GetPrototype(cx, global, &proto) && proto &&
        internal::IsInterceptorProxy(proto)) {
      internal::DataOf(global)->scope = JS::ObjectValue(*proto);
    }
    JS_FireOnNewGlobalObject(cx, global);
  }
  return internal::L<Context>(global.get());
}

Local<Object> Context::Global() {
  return internal::L<Object>(internal::ContextGlobal(this));
}

Isolate* Context::GetIsolate() { return IsolateImpl::Current()->api(); }

namespace {

// The embedder data of the isolate's current context, or null outside any.
internal::ContextData* CurrentContextData(IsolateImpl* iso) {
  JS::Realm* realm = JS::GetCurrentRealmOrNull(iso->cx);
  if (realm == nullptr) return nullptr;
  return static_cast<internal::ContextData*>(JS::GetRealmPrivate(realm));
}

void* AlignedPointerAt(const internal::ContextData* data, int index) {
  if (index < 0 || static_cast<size_t>(index) >= data->pointers.size()) return nullptr;
  return data->pointers[index];
}

}  // namespace

bool Isolate::GetCurrentContextAlignedPointers(const int* indexes, size_t count, void** out) {
  internal::ContextData* data = CurrentContextData(IsolateImpl::From(this));
  if (data == nullptr) return false;
  for (size_t i = 0; i < count; ++i) out[i] = AlignedPointerAt(data, indexes[i]);
  return true;
}

void Context::Enter() {
  IsolateImpl* iso = IsolateImpl::Current();
  JSObject* global = internal::ContextGlobal(this);
  JS::Realm* previous = JS::EnterRealm(iso->cx, global);
  iso->entered.push_back({global, previous});
}

void Context::Exit() {
  IsolateImpl* iso = IsolateImpl::Current();
  ENGINE_CHECK(!iso->entered.empty());
  ENGINE_CHECK(iso->entered.back().global == internal::ContextGlobal(this));
  JS::LeaveRealm(iso->cx, iso->entered.back().previous);
  iso->entered.pop_back();
}

int Context::GetNumberOfEmbedderDataFields() {
  internal::ContextData* data = internal::Data(this);
  return static_cast<int>(std::max(data->values.size(), data->pointers.size()));
}

Local<Value> Context::GetEmbedderData(int index) {
  internal::ContextData* data = internal::Data(this);
  if (index < 0 || static_cast<size_t>(index) >= data->values.size()) {
    return internal::L<Value>(JS::UndefinedValue());
  }
  return internal::L<Value>(data->values[index].get());
}

void Context::SetEmbedderData(int index, Local<Value> value) {
  ENGINE_CHECK(index >= 0);
  internal::ContextData* data = internal::Data(this);
  if (static_cast<size_t>(index) >= data->values.size()) data->values.resize(index + 1);
  data->values[index] = value.IsEmpty() ? JS::UndefinedValue() : internal::V(value);
}

void* Context::GetAlignedPointerFromEmbedderData(int index) {
  internal::ContextData* data = internal::Data(this);
  if (index < 0 || static_cast<size_t>(index) >= data->pointers.size()) return nullptr;
  return data->pointers[index];
}

void Context::SetAlignedPointerInEmbedderData(int index, void* value) {
  ENGINE_CHECK(index >= 0);
  internal::ContextData* data = internal::Data(this);
  if (static_cast<size_t>(index) >= data->pointers.size()) {
    data->pointers.resize(index + 1, nullptr);
  }
  data->pointers[index] = value;
}

void Context::AllowCodeGenerationFromStrings(bool allow) {
  internal::Data(this)->codegen_allowed = allow;
}

bool Context::IsCodeGenerationFromStringsAllowed() {
  return internal::Data(this)->codegen_allowed;
}

void Context::SetErrorMessageForCodeGenerationFromStrings(Local<String> message) {
  internal::Data(this)->codegen_message = internal::V(message);
}

void Context::SetErrorMessageForWasmCodeGeneration(Local<String> message) {
  internal::Data(this)->wasm_message = internal::V(message);
}

void Context::AllowWasmCodeGeneration(bool allow) {
  internal::Data(this)->wasm_allowed = allow;
}

bool Context::IsWasmCodeGenerationAllowed() { return internal::Data(this)->wasm_allowed; }

void Context::SetSecurityToken(Local<Value> token) {
  internal::Data(this)->security_token = internal::V(token);
}

Local<Value> Context::GetSecurityToken() {
  return internal::L<Value>(internal::Data(this)->security_token.get());
}

void Context::UseDefaultSecurityToken() {
  internal::Data(this)->security_token = JS::UndefinedValue();
}

}  // namespace engine
