// Module records over the engine's module objects, and the isolate's hooks
// for resolution, import() and import.meta.
//
// A Module handle holds the engine's module object. Its module private is an
// info object of ours that keeps what the engine does not: the status, the
// evaluation promise, the host-defined options, an identity hash, and the
// referrer's map of resolved requests. The engine's resolve hook is
// runtime-wide and is asked again during evaluation, so the hook always looks
// in that map first and calls the host's resolve callback only while an
// InstantiateModule is running; an answer it gives is kept for good.
//
// import() resolves the engine's promise with the promise the host callback
// returns, so the host decides how the namespace is found; the engine's own
// finishing step (which would ask the resolve hook) is never used.
#include "internal.h"
#include "script_internal.h"

#include "engine/module.h"
#include "engine/promise.h"

namespace engine {
namespace internal {

// One per isolate: State makes it on first use and DisposeModules frees it. Both host callbacks
// stay null until their setters run. A null dynamic_import makes import() throw, while a null
// import_meta leaves the import.meta object as the engine made it.
struct ModuleState {
  HostImportModuleDynamicallyCallback dynamic_import = nullptr;
  HostInitializeImportMetaObjectCallback import_meta = nullptr;
  // The InstantiateModule call running now (null when none). Its context
  // handle lives on that call's stack.
  Module::ResolveModuleCallback resolving = nullptr;
  // Saved and restored by InstantiateModule together with `resolving`. ResolveHook reads it only
  // after it has found `resolving` set, so the pair must change together.
  Local<Context> resolving_context;
  // Set once the three hooks are on the runtime, which lets InstallHooks be called from every
  // entry point that needs them.
  bool hooks_installed = false;
  // Counts compiled modules from 1. The number feeds the identity hash and also serves as the
  // script id when the source brings no positive one.
  uint32_t next_serial = 1;
};

// Clearing the pointer makes a second call harmless, since deleting null does nothing. If State
// ran afterwards it would allocate a new state with null callbacks and hooks_installed false.
void DisposeModules(IsolateImpl* iso) {
  delete iso->modules;
  iso->modules = nullptr;
}

namespace {

// Reserved slots of a module's info object. The engine traces them during garbage collection, so
// values stored here live as long as the info object. The promise and exception slots stay
// undefined until Evaluate fills them, and the readers rely on that.
enum ModuleSlot {
  // Taken from next_serial whatever the source says, so it differs between the modules of one
  // isolate even when they share a script id.
  kModSerial,
  kModId,
  // The status as our own calls last set it. A rejected evaluation promise is not written back
  // here; GetStatus works that out when asked.
  kModStatus,
  kModResolved,   // Map: specifier text -> module object
  kModLinked,     // Array of the module objects in kModResolved
  kModPromise,    // the evaluation promise, once evaluated
  kModException,  // the error of a failed evaluation
  // Undefined when the source had none. GetHostDefinedOptions turns that into an empty handle,
  // whereas the import() callback gets the undefined value itself.
  kModHostOptions,
  kModResource,
  kModObject,     // the engine's module object
  kModScript,     // the script info object: source entry and stencil
  // Must stay last, because kModuleInfoClass reserves this many slots.
  kModSlotCount
};

// The address of this class is what marks an info object: ModuleInfoOf compares class pointers to
// tell a module's private from a classic script's.
const JSClass kModuleInfoClass = {"ModuleInfo", JSCLASS_HAS_RESERVED_SLOTS(kModSlotCount),
                                  nullptr};

ModuleState* State(IsolateImpl* iso) {
  if (iso->modules == nullptr) iso->modules = new ModuleState();
  return iso->modules;
}

// Answers null when the private belongs to something other than a module, such as a classic script
// that calls import(). The class is checked first because the callers read slots by ModuleSlot
// index.
JSObject* ModuleInfoOf(const JS::Value& private_value) {
  if (!private_value.isObject()) return nullptr;
  JSObject* obj = &private_value.toObject();
  return JS::GetClass(obj) == &kModuleInfoClass ? obj : nullptr;
}

// For module objects made by Module::Compile, which attaches the info object as its last step
// before handing out the handle. A module without one fails the check.
JSObject* InfoOfModule(JSObject* module) {
  JSObject* info = ModuleInfoOf(JS::GetModulePrivate(module));
  ENGINE_CHECK(info != nullptr);
  return info;
}

// A handle's `this` is not a C++ object with fields: Val reads the engine value from that address,
// and for a Module this value is the engine's module object.
JSObject* ModuleOf(const void* self) { return &Val(self).toObject(); }

void SetStatus(JSObject* info, Module::Status status) {
  JS::SetReservedSlot(info, kModStatus, JS::Int32Value(status));
}

Module::Status RawStatus(JSObject* info) {
  return static_cast<Module::Status>(JS::GetReservedSlot(info, kModStatus).toInt32());
}

// Calls into host code from an engine hook: the host's handles live in a
// scope of their own and its TryCatch scopes count from one level deeper.
struct HostCall {
  explicit HostCall(IsolateImpl* iso) : iso(iso), scope(iso->api()) { ++iso->call_depth; }
  ~HostCall() { --iso->call_depth; }
  IsolateImpl* iso;
  HandleScope scope;
};

// The message goes through "%s" because it contains a specifier chosen by script, and a percent
// sign in it must not be read as a format. The constant false lets hooks return the call directly.
bool ThrowPlain(JSContext* cx, const std::string& message) {
  JS_ReportErrorUTF8(cx, "%s", message.c_str());
  return false;
}

// Returns the module for one request, or null with an exception pending or the isolate
// terminating. The answer comes from the referrer's map if it is there, and otherwise from the
// callback of the InstantiateModule now running.
JSObject* ResolveHook(JSContext* cx, JS::HandleValue referencing_private,
                      JS::HandleObject request) {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedString specifier(cx, JS::GetModuleRequestSpecifier(cx, request));
  if (!specifier) return nullptr;
  JS::RootedObject info(cx, ModuleInfoOf(referencing_private));
  if (!info) {
    ThrowPlain(cx, "cannot resolve '" + ToUtf8(cx, specifier) + "' outside a module");
    return nullptr;
  }
  JS::RootedObject map(cx, &JS::GetReservedSlot(info, kModResolved).toObject());
  // The key is the specifier text alone, so two requests with the same text from one referrer
  // share one answer, while another referrer has a map of its own.
  JS::RootedValue key(cx, JS::StringValue(specifier));
  JS::RootedValue found(cx);
  if (!JS::MapGet(cx, map, key, &found)) return nullptr;
  if (found.isObject()) return &found.toObject();

  ModuleState* state = State(iso);
  // No InstantiateModule is on the stack, so there is no callback to ask. This is reached when a
  // request was not answered during linking and is now asked for again.
  if (state->resolving == nullptr) {
    ThrowPlain(cx, "module '" + ToUtf8(cx, specifier) + "' was not linked");
    return nullptr;
  }
  // Rooted outside the block because the host's handle dies with the HandleScope inside HostCall,
  // while the object is still needed for the map and the list.
  JS::RootedObject resolved(cx);
  {
    HostCall call(iso);
    JS::RootedObject referrer(cx, &JS::GetReservedSlot(info, kModObject).toObject());
    MaybeLocal<Module> result =
        state->resolving(state->resolving_context, L<String>(iso, JS::StringValue(specifier)),
                         L<Module>(iso, JS::ObjectValue(*referrer)));
    Local<Module> module;
    if (!result.ToLocal(&module)) {
      // An empty result should come with an exception. If the host threw nothing, one is made up
      // here, except during termination, which must stay uncatchable and so leaves no exception
      // pending.
      if (!JS_IsExceptionPending(cx) && !iso->terminating.load()) {
        ThrowPlain(cx, "module '" + ToUtf8(cx, specifier) + "' could not be resolved");
      }
      return nullptr;
    }
    ENGINE_CHECK(module->IsModule());
    resolved = &V(module).toObject();
  }
  JS::RootedValue value(cx, JS::ObjectValue(*resolved));
  if (!JS::MapSet(cx, map, key, value)) return nullptr;
  // The list repeats the map's values in a form MarkLinked can walk by index. Because a map hit
  // returns earlier, each specifier is appended once, though two specifiers may name the same
  // module.
  JS::RootedObject linked(cx, &JS::GetReservedSlot(info, kModLinked).toObject());
  uint32_t length = 0;
  if (!JS::GetArrayLength(cx, linked, &length) || !JS_SetElement(cx, linked, length, value)) {
    return nullptr;
  }
  return resolved;
}

// Runs the host callback that fills import.meta. With no callback, or for a private that is not a
// module's, it reports success and leaves the object alone.
bool MetadataHook(JSContext* cx, JS::HandleValue private_value, JS::HandleObject meta) {
  IsolateImpl* iso = IsolateImpl::Current();
  ModuleState* state = State(iso);
  JSObject* info = ModuleInfoOf(private_value);
  if (state->import_meta == nullptr || info == nullptr) return true;
  JS::RootedObject module(cx, &JS::GetReservedSlot(info, kModObject).toObject());
  HostCall call(iso);
  Local<Context> context = L<Context>(iso, JS::ObjectValue(*JS::CurrentGlobalOrNull(cx)));
  state->import_meta(context, L<Module>(iso, JS::ObjectValue(*module)),
                     L<Object>(iso, JS::ObjectValue(*meta)));
  // The callback's return value is not used, so failure is read from the engine: a pending
  // exception or a termination makes the hook fail.
  return !JS_IsExceptionPending(cx) && !iso->terminating.load();
}

// Asks the host for a promise and resolves the engine's own promise with it, so import() settles
// as the host's promise does. A false return means the host gave no promise.
bool DynamicImportHook(JSContext* cx, JS::HandleValue referencing_private,
                       JS::HandleObject request, JS::HandleObject promise) {
  IsolateImpl* iso = IsolateImpl::Current();
  ModuleState* state = State(iso);
  if (state->dynamic_import == nullptr) {
    return ThrowPlain(cx, "import() is not supported here");
  }
  JS::RootedString specifier(cx, JS::GetModuleRequestSpecifier(cx, request));
  if (!specifier) return false;
  JS::RootedValue options(cx);
  JS::RootedValue resource(cx);
  // import() can come from a module or from a classic script, and each keeps its options and
  // resource name in a different private object. The class check in ModuleInfoOf picks the right
  // reader.
  if (JSObject* info = ModuleInfoOf(referencing_private)) {
    options = JS::GetReservedSlot(info, kModHostOptions);
    resource = JS::GetReservedSlot(info, kModResource);
  } else {
    options = ScriptHostDefinedOptions(referencing_private);
    resource = ScriptResourceName(referencing_private);
  }
  // Holds the host's promise past the end of the handle scope below, for the ResolvePromise call
  // after it.
  JS::RootedValue result(cx);
  {
    HostCall call(iso);
    Local<Context> context = L<Context>(iso, JS::ObjectValue(*JS::CurrentGlobalOrNull(cx)));
    MaybeLocal<Promise> imported =
        state->dynamic_import(context, L<Data>(iso, options), L<Value>(iso, resource),
                              L<String>(iso, JS::StringValue(specifier)));
    Local<Promise> p;
    if (!imported.ToLocal(&p)) {
      if (!JS_IsExceptionPending(cx) && !iso->terminating.load()) {
        ThrowPlain(cx, "import of '" + ToUtf8(cx, specifier) + "' failed");
      }
      return false;
    }
    result = V(p);
  }
  return JS::ResolvePromise(cx, promise, result);
}

// Called by Compile and by both callback setters, because a classic script may use import() before
// any module has been compiled.
void InstallHooks(IsolateImpl* iso) {
  ModuleState* state = State(iso);
  if (state->hooks_installed) return;
  JSRuntime* rt = JS_GetRuntime(iso->cx);
  JS::SetModuleResolveHook(rt, ResolveHook);
  JS::SetModuleMetadataHook(rt, MetadataHook);
  JS::SetModuleDynamicImportHook(rt, DynamicImportHook);
  state->hooks_installed = true;
}

// Moves every module linked from `root` (root included) that is still in
// status `from` to status `to`. The walk goes through the root whatever
// its status, and stops at every other module not in `from`.
bool MarkLinked(JSContext* cx, JS::HandleObject root, Module::Status from, Module::Status to) {
  // A depth-first walk with an explicit stack, so a long chain of imports does not use up native
  // stack. It returns false only when an engine call or an append fails, and modules already moved
  // keep their new status.
  JS::RootedObjectVector pending(cx);
  if (!pending.append(root)) return false;
  JS::RootedObject module(cx);
  JS::RootedObject linked(cx);
  JS::RootedValue element(cx);
  bool walked_root = false;
  while (!pending.empty()) {
    module = pending.back();
    pending.popBack();
    JSObject* info = InfoOfModule(module);
    // Changing the status also marks the module as visited, which ends cycles. If A links B and B
    // links A, A moves and pushes B, B moves and pushes A, and the second visit to A finds it no
    // longer in `from` and skips it. `from` and `to` must therefore differ.
    if (RawStatus(info) == from) SetStatus(info, to);
    else if (walked_root) continue;
    walked_root = true;
    linked = &JS::GetReservedSlot(info, kModLinked).toObject();
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx, linked, &length)) return false;
    for (uint32_t i = 0; i < length; i++) {
      if (!JS_GetElement(cx, linked, i, &element) || !pending.append(&element.toObject())) {
        return false;
      }
    }
  }
  return true;
}

// Multiplies with unsigned wraparound and keeps the low 30 bits, so the result is positive; serial
// 1 gives 506952113. The multiplier is odd, so serials below 2^30 give distinct products. A
// product of zero becomes 1, which keeps the hash nonzero.
int ScrambleSerial(uint32_t n) {
  int h = static_cast<int>((n * 0x9E3779B1u) & 0x3FFFFFFF);
  return h == 0 ? 1 : h;
}

}  // namespace
}  // namespace internal

using internal::IsolateImpl;

// Compiles the source and attaches the info object that the other Module methods depend on. The
// module starts as kUninstantiated with an empty map and list, which ResolveHook fills during
// linking. A context must be entered, since the objects are created in the current realm.
MaybeLocal<Module> Module::Compile(Isolate* isolate, ScriptCompiler::Source* source) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  ENGINE_CHECK(isolate->InContext());
  internal::InstallHooks(iso);
  JS::RootedObject module(cx);
  JS::RootedObject script_info(cx, internal::CompileModuleInfo(iso, source, &module));
  if (!script_info) return MaybeLocal<Module>();
  JS::RootedObject info(cx, JS_NewObject(cx, &internal::kModuleInfoClass));
  JS::RootedObject map(cx, JS::NewMapObject(cx));
  JS::RootedObject linked(cx, JS::NewArrayObject(cx, 0));
  if (!info || !map || !linked) {
    internal::ReportFailure(iso);
    return MaybeLocal<Module>();
  }
  internal::ModuleState* state = internal::State(iso);
  uint32_t serial = state->next_serial++;
  JS::SetReservedSlot(info, internal::kModSerial, JS::Int32Value(static_cast<int32_t>(serial)));
  // A positive id from the source wins: 42 stays 42, while 0 or a negative id is replaced by the
  // serial.
  JS::SetReservedSlot(info, internal::kModId,
                      JS::Int32Value(source->script_id > 0 ? source->script_id
                                                           : static_cast<int32_t>(serial)));
  internal::SetStatus(info, kUninstantiated);
  JS::SetReservedSlot(info, internal::kModResolved, JS::ObjectValue(*map));
  JS::SetReservedSlot(info, internal::kModLinked, JS::ObjectValue(*linked));
  JS::SetReservedSlot(info, internal::kModHostOptions,
                      source->host_defined_options.IsEmpty()
                          ? JS::UndefinedValue()
                          : internal::V(source->host_defined_options));
  JS::SetReservedSlot(info, internal::kModResource, source->resource_name.IsEmpty()
                                                        ? JS::UndefinedValue()
                                                        : internal::V(source->resource_name));
  JS::SetReservedSlot(info, internal::kModObject, JS::ObjectValue(*module));
  JS::SetReservedSlot(info, internal::kModScript, JS::ObjectValue(*script_info));
  JS::SetModulePrivate(module, JS::ObjectValue(*info));
  return internal::L<Module>(iso, JS::ObjectValue(*module));
}

ScriptCompiler::CachedData* Module::CreateCodeCache() const {
  IsolateImpl* iso = IsolateImpl::Current();
  JSObject* info = internal::InfoOfModule(internal::ModuleOf(this));
  return internal::EncodeCodeCache(
      iso, &JS::GetReservedSlot(info, internal::kModScript).toObject());
}

// Evaluation can fail after Evaluate has returned, when the promise is rejected later. The stored
// kEvaluated is therefore checked against the promise on each call; a pending or fulfilled promise
// still reports kEvaluated.
Module::Status Module::GetStatus() const {
  JSObject* info = internal::InfoOfModule(internal::ModuleOf(this));
  Status status = internal::RawStatus(info);
  if (status == kEvaluated) {
    const JS::Value& promise = JS::GetReservedSlot(info, internal::kModPromise);
    if (promise.isObject()) {
      JSContext* cx = internal::CX();
      JS::RootedObject p(cx, &promise.toObject());
      if (JS::GetPromiseState(p) == JS::PromiseState::Rejected) return kErrored;
    }
  }
  return status;
}

// A failure shows up in one of two places: as the rejection value of the evaluation promise, or in
// the exception slot when ModuleEvaluate itself failed. Without a failure the slot is still
// undefined, and that is what the caller gets.
Local<Value> Module::GetException() const {
  JSObject* info = internal::InfoOfModule(internal::ModuleOf(this));
  const JS::Value& promise = JS::GetReservedSlot(info, internal::kModPromise);
  if (promise.isObject()) {
    JSContext* cx = internal::CX();
    JS::RootedObject p(cx, &promise.toObject());
    if (JS::GetPromiseState(p) == JS::PromiseState::Rejected) {
      return internal::L<Value>(JS::GetPromiseResult(p));
    }
  }
  return internal::L<Value>(JS::GetReservedSlot(info, internal::kModException));
}

int Module::GetModuleRequestsLength() const {
  JSContext* cx = internal::CX();
  JS::RootedObject module(cx, internal::ModuleOf(this));
  JS::RootedObject requests(cx, JS::GetRequestedModules(cx, module));
  uint32_t length = 0;
  if (!requests || !JS::GetArrayLength(cx, requests, &length)) {
    // An int return leaves no way to report an exception, so failure to read the list is fatal.
    internal::Fatal("Module::GetModuleRequestsLength", "cannot read the requests");
  }
  return static_cast<int>(length);
}

Local<String> Module::GetModuleRequest(int index) const {
  JSContext* cx = internal::CX();
  JS::RootedObject module(cx, internal::ModuleOf(this));
  JS::RootedObject requests(cx, JS::GetRequestedModules(cx, module));
  JS::RootedValue request(cx);
  // A bad index ends in the fatal branch. For example -1 becomes 4294967295, where the array has
  // no element, so the value read is undefined and not an object.
  if (!requests || !JS_GetElement(cx, requests, static_cast<uint32_t>(index), &request) ||
      !request.isObject()) {
    internal::Fatal("Module::GetModuleRequest", "no such request");
  }
  JSString* specifier = JS::GetRequestedModuleSpecifier(cx, request);
  if (specifier == nullptr) internal::Fatal("Module::GetModuleRequest", "no specifier");
  return internal::L<String>(specifier);
}

// Links the graph below this module. The engine calls ResolveHook for the requests, which uses the
// callback and context stored here. On success the modules reached that were still kUninstantiated
// become kInstantiated, while those further along keep their status.
Maybe<bool> Module::InstantiateModule(Local<Context> context, ResolveModuleCallback callback) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  internal::ModuleState* state = internal::State(iso);
  JSAutoRealm ar(cx, internal::ContextGlobal(*context));
  JS::RootedObject module(cx, internal::ModuleOf(this));
  // A resolve callback may link another graph: restore the outer call's.
  ResolveModuleCallback outer = state->resolving;
  Local<Context> outer_context = state->resolving_context;
  state->resolving = callback;
  state->resolving_context = context;
  bool ok = JS::ModuleInstantiate(cx, module);
  // Restored before the result is looked at, so a failed link does not leave a callback behind
  // whose context handle is gone.
  state->resolving = outer;
  state->resolving_context = outer_context;
  if (!ok || !internal::MarkLinked(cx, module, kUninstantiated, kInstantiated)) {
    internal::ReportFailure(iso);
    return Nothing<bool>();
  }
  return Just(true);
}

// Runs the module and returns the engine's result, normally the evaluation promise. The module
// must have been linked. An empty result means that script is disallowed, evaluation failed or the
// isolate is terminating.
MaybeLocal<Value> Module::Evaluate(Local<Context> context) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  // Declared first so that its destructor runs last, after the realm has been left and the roots
  // below are gone.
  internal::MicrotasksOnReturn microtasks(iso);
  if (!internal::ScriptAllowed(iso)) return MaybeLocal<Value>();
  JSAutoRealm ar(cx, internal::ContextGlobal(*context));
  JS::RootedObject module(cx, internal::ModuleOf(this));
  JSObject* info = internal::InfoOfModule(module);
  // Remembered so that a terminated evaluation can put the status back instead of leaving the
  // module at kEvaluating.
  Status before = internal::RawStatus(info);
  ENGINE_CHECK(before != kUninstantiated && before != kInstantiating);
  internal::SetStatus(info, kEvaluating);
  JS::RootedValue result(cx);
  if (!JS::ModuleEvaluate(cx, module, &result)) {
    // Fetched again because evaluation can trigger a moving collection, and `info` is a raw
    // pointer that the collector does not update.
    info = internal::InfoOfModule(module);
    JS::RootedValue exception(cx);
    // A false return with an exception is a real failure and is recorded for GetException. The
    // exception is read but stays pending for ReportFailure below.
    if (JS_IsExceptionPending(cx)) {
      JS_GetPendingException(cx, &exception);
      internal::SetStatus(info, kErrored);
      JS::SetReservedSlot(info, internal::kModException, exception);
    } else {
      internal::SetStatus(info, before);  // terminated: nothing ran to the end
    }
    internal::ReportFailure(iso);
    return MaybeLocal<Value>();
  }
  info = internal::InfoOfModule(module);
  internal::SetStatus(info, kEvaluated);
  if (result.isObject()) JS::SetReservedSlot(info, internal::kModPromise, result);
  // The engine ran the dependencies with their root: they are evaluated
  // too, though their own Evaluate was never called.
  if (!internal::MarkLinked(cx, module, kInstantiated, kEvaluated)) {
    internal::ReportFailure(iso);
    return MaybeLocal<Value>();
  }
  return internal::L<Value>(iso, result);
}

Local<Value> Module::GetModuleNamespace() {
  JSContext* cx = internal::CX();
  JS::RootedObject module(cx, internal::ModuleOf(this));
  // The module must have been through InstantiateModule, because exports are bound during linking.
  ENGINE_CHECK(internal::RawStatus(internal::InfoOfModule(module)) != kUninstantiated);
  JSObject* ns = JS::GetModuleNamespace(cx, module);
  if (ns == nullptr) internal::Fatal("Module::GetModuleNamespace", "no namespace");
  return internal::L<Value>(JS::ObjectValue(*ns));
}

// Derived from the serial and not from the object's address, which a moving collection could
// change.
int Module::GetIdentityHash() const {
  JSObject* info = internal::InfoOfModule(internal::ModuleOf(this));
  return internal::ScrambleSerial(
      static_cast<uint32_t>(JS::GetReservedSlot(info, internal::kModSerial).toInt32()));
}

int Module::ScriptId() const {
  return JS::GetReservedSlot(internal::InfoOfModule(internal::ModuleOf(this)), internal::kModId)
      .toInt32();
}

// An empty handle stands for a source that had no options.
Local<Data> Module::GetHostDefinedOptions() const {
  const JS::Value& v =
      JS::GetReservedSlot(internal::InfoOfModule(internal::ModuleOf(this)), internal::kModHostOptions);
  if (v.isUndefined()) return Local<Data>();
  return internal::L<Data>(v);
}

// The hook is installed even if no module is ever compiled, so classic scripts can use import(). A
// later call replaces the callback, and null makes import() throw again.
void SetHostImportModuleDynamicallyCallback(Isolate* isolate,
                                            HostImportModuleDynamicallyCallback callback) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  internal::InstallHooks(iso);
  internal::State(iso)->dynamic_import = callback;
}

// Takes effect for import.meta objects the engine sets up from now on, since MetadataHook reads
// the callback at the moment it is called.
void SetHostInitializeImportMetaObjectCallback(Isolate* isolate,
                                               HostInitializeImportMetaObjectCallback callback) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  internal::InstallHooks(iso);
  internal::State(iso)->import_meta = callback;
}

}  // namespace engine
