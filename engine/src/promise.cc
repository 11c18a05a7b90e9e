// Promises, resolvers, rejection reports and the per-context promise hooks.
//
// A Resolver is the engine promise itself, made without an executor, so only
// the host can settle it. The engine ignores a second settlement silently;
// the layer can see one only when the promise has already settled, and then
// reports it (promise.h says what goes unseen).
//
// The promise hooks of a context are kept as one four-element array in the
// context's data (context.cc), in the order init, before, after, resolve;
// microtask.cc calls before and after around each reaction that has a
// promise; the continuation of an `await` has none and runs without them.
//
// The engine tells of a promise made or settled only to a debugger, and a
// debugger's global must live in a compartment apart from the one all
// contexts share. So the first context given an init or resolve hook makes
// the isolate's watcher: a global of its own compartment with the Debugger
// class, and in it a Debugger whose onNewPromise and onPromiseSettled ask
// hookOf (below) for the hook of the promise's context and call it through
// the debugger's own call, the only road by which a debugger's hook may run
// debuggee code. A context is the watcher's debuggee only while it has one
// of those two hooks: every promise a debuggee makes takes the engine's slow
// path (and records the stack where it was made, which the engine does
// before it tells a debugger), and no context pays that otherwise.
//
// Easy to get wrong: a hook may make promises itself, and the engine calls
// the watcher again for them (the hook must not recurse without end); an
// exception thrown by an init or resolve hook is dropped (the host's hooks
// catch their own), since the debugger cannot throw it into the code that
// made the promise.
#include "internal.h"

#include "engine/promise.h"

namespace engine {
namespace internal {

PromiseRejectCallback RejectCallback(IsolateImpl* iso);  // microtask.cc

namespace {

void Report(IsolateImpl* iso, JS::HandleObject promise, PromiseRejectEvent event,
            const JS::Value& value) {
  PromiseRejectCallback callback = RejectCallback(iso);
  if (callback == nullptr) return;
  HandleScope scope(iso->api());
  callback(PromiseRejectMessage(L<Promise>(iso, JS::ObjectValue(*promise)), event,
                                L<Value>(iso, value)));
}

// Settles a resolver's promise, or reports that it had settled already.
Maybe<bool> Settle(const void* self, Local<Value> value, bool reject) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject promise(cx, Obj(self));
  JS::RootedValue v(cx, value.IsEmpty() ? JS::UndefinedValue() : V(value));
  if (JS::GetPromiseState(promise) != JS::PromiseState::Pending) {
    Report(iso, promise,
           reject ? kPromiseRejectAfterResolved : kPromiseResolveAfterResolved, v);
    return Just(true);
  }
  bool ok = reject ? JS::RejectPromise(cx, promise, v) : JS::ResolvePromise(cx, promise, v);
  if (!ok) {
    ReportFailure(iso);
    return Nothing<bool>();
  }
  return Just(true);
}

MaybeLocal<Promise> Then(const void* self, Local<Function> on_fulfilled,
                         Local<Function> on_rejected) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject promise(cx, Obj(self));
  JS::RootedObject fulfilled(cx, on_fulfilled.IsEmpty() ? nullptr : Obj(*on_fulfilled));
  JS::RootedObject rejected(cx, on_rejected.IsEmpty() ? nullptr : Obj(*on_rejected));
  JSObject* result = JS::CallOriginalPromiseThen(cx, promise, fulfilled, rejected);
  if (result == nullptr) {
    ReportFailure(iso);
    return MaybeLocal<Promise>();
  }
  return L<Promise>(iso, JS::ObjectValue(*result));
}

// hookOf(promise, index): the hook at `index` of the context the promise
// (given wrapped, as the debugger sees it) was made in, wrapped for the
// watcher, or undefined.
bool HookOf(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  if (!args.get(0).isObject() || !args.get(1).isInt32()) return true;
  JSObject* promise = js::UncheckedUnwrap(&args[0].toObject());
  JS::Heap<JS::Value>* hooks = ContextPromiseHooks(JS::GetNonCCWObjectGlobal(promise));
  if (hooks == nullptr || !hooks->get().isObject()) return true;
  JS::RootedObject list(cx, &hooks->get().toObject());
  JS::RootedValue hook(cx);
  {
    JSAutoRealm realm(cx, list);
    if (!JS_GetElement(cx, list, args[1].toInt32(), &hook)) return false;
  }
  if (!hook.isObject()) return true;
  if (!JS_WrapValue(cx, &hook)) return false;
  args.rval().set(hook);
  return true;
}

constexpr char kWatcherSource[] = R"(
  const watcher = new Debugger();
  const fire = (index) => (promise) => {
    const hook = hookOf(promise.unsafeDereference(), index);
    if (hook !== undefined) promise.makeDebuggeeValue(hook).call(undefined, promise);
  };
  watcher.onNewPromise = fire(0);
  watcher.onPromiseSettled = fire(3);
  watcher;
)";

// The watcher's global has the slot context globals keep their data in,
// empty, so that what looks for a context's data finds none.
const JSClass kWatcherGlobalClass = {"PromiseWatcher", JSCLASS_GLOBAL_FLAGS_WITH_SLOTS(1),
                                     &JS::DefaultGlobalClassOps};

// The isolate's watcher, made on first use; null with an exception pending.
JSObject* PromiseWatcher(IsolateImpl* iso) {
  JSObject** slot = PromiseWatchSlot(iso);
  if (*slot != nullptr) return *slot;
  JSContext* cx = iso->cx;
  JS::RealmOptions options;
  options.creationOptions().setNewCompartmentAndZone();
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kWatcherGlobalClass, nullptr,
                                                 JS::DontFireOnNewGlobalHook, options));
  if (!global) return nullptr;
  JSAutoRealm realm(cx, global);
  JS::CompileOptions compile(cx);
  compile.setFileAndLine("promise watcher", 1);
  JS::SourceText<mozilla::Utf8Unit> source;
  JS::RootedValue watcher(cx);
  if (!JS::InitRealmStandardClasses(cx) || !JS_DefineDebuggerObject(cx, global) ||
      !JS_DefineFunction(cx, global, "hookOf", HookOf, 2, 0) ||
      !source.init(cx, kWatcherSource, sizeof(kWatcherSource) - 1,
                   JS::SourceOwnership::Borrowed) ||
      !JS::Evaluate(cx, compile, source, &watcher)) {
    return nullptr;
  }
  // The engine tells its debuggers of a new promise only where it records
  // where promises are made: in debuggees alone, unless the engine's flags
  // asked for that everywhere.
  JS::ContextOptions& engine_options = JS::ContextOptionsRef(cx);
  if (!engine_options.asyncStack()) {
    engine_options.setAsyncStack(true).setAsyncStackCaptureDebuggeeOnly(true);
  }
  *slot = &watcher.toObject();
  return *slot;
}

// Makes the context of `global` the watcher's debuggee, or no longer.
bool WatchPromises(IsolateImpl* iso, JSObject* context_global, bool watch) {
  JSContext* cx = iso->cx;
  if (!watch && *PromiseWatchSlot(iso) == nullptr) return true;
  JS::RootedObject watcher(cx, PromiseWatcher(iso));
  if (!watcher) return false;
  JSAutoRealm realm(cx, watcher);
  JS::RootedValue global(cx, JS::ObjectValue(*context_global));
  JS::RootedValue rval(cx);
  return JS_WrapValue(cx, &global) &&
         JS_CallFunctionName(cx, watcher, watch ? "addDebuggee" : "removeDebuggee",
                             JS::HandleValueArray(global), &rval);
}

}  // namespace

void TrackRejection(JSContext* cx, bool, JS::HandleObject promise,
                    JS::PromiseRejectionHandlingState state, void* data) {
  auto* iso = static_cast<IsolateImpl*>(data);
  if (state == JS::PromiseRejectionHandlingState::Unhandled) {
    Report(iso, promise, kPromiseRejectWithNoHandler, JS::GetPromiseResult(promise));
  } else {
    Report(iso, promise, kPromiseHandlerAddedAfterReject, JS::UndefinedValue());
  }
}

}  // namespace internal

using internal::IsolateImpl;

MaybeLocal<Promise::Resolver> Promise::Resolver::New(Local<Context> context) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSObject* promise = JS::NewPromiseObject(iso->cx, nullptr);
  if (promise == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<Resolver>();
  }
  return internal::L<Resolver>(iso, JS::ObjectValue(*promise));
}

Local<Promise> Promise::Resolver::GetPromise() {
  return internal::L<Promise>(internal::Val(this));
}

Maybe<bool> Promise::Resolver::Resolve(Local<Context>, Local<Value> value) {
  return internal::Settle(this, value, false);
}

Maybe<bool> Promise::Resolver::Reject(Local<Context>, Local<Value> value) {
  return internal::Settle(this, value, true);
}

MaybeLocal<Promise> Promise::Then(Local<Context>, Local<Function> on_fulfilled) {
  return internal::Then(this, on_fulfilled, Local<Function>());
}

MaybeLocal<Promise> Promise::Then(Local<Context>, Local<Function> on_fulfilled,
                                  Local<Function> on_rejected) {
  return internal::Then(this, on_fulfilled, on_rejected);
}

MaybeLocal<Promise> Promise::Catch(Local<Context>, Local<Function> on_rejected) {
  return internal::Then(this, Local<Function>(), on_rejected);
}

bool Promise::HasHandler() const {
  JS::RootedObject promise(internal::CX(), internal::Obj(this));
  return JS::GetPromiseIsHandled(promise);
}

Local<Value> Promise::Result() {
  JS::RootedObject promise(internal::CX(), internal::Obj(this));
  // A pending promise keeps its reactions where the result will go.
  if (JS::GetPromiseState(promise) == JS::PromiseState::Pending) {
    return internal::L<Value>(JS::UndefinedValue());
  }
  return internal::L<Value>(JS::GetPromiseResult(promise));
}

Promise::PromiseState Promise::State() {
  JS::RootedObject promise(internal::CX(), internal::Obj(this));
  switch (JS::GetPromiseState(promise)) {
    case JS::PromiseState::Pending:
      return kPending;
    case JS::PromiseState::Fulfilled:
      return kFulfilled;
    case JS::PromiseState::Rejected:
      break;
  }
  return kRejected;
}

void Promise::MarkAsHandled() {
  JSContext* cx = internal::CX();
  JS::RootedObject promise(cx, internal::Obj(this));
  // Fails only for an object that is not a promise.
  if (!JS::SetAnyPromiseIsHandled(cx, promise)) JS_ClearPendingException(cx);
}

void Context::SetPromiseHooks(Local<Function> init, Local<Function> before,
                              Local<Function> after, Local<Function> resolve) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JSObject* global = internal::ContextGlobal(this);
  JS::Heap<JS::Value>* hooks = internal::ContextPromiseHooks(global);
  // A watcher that cannot be made leaves init and resolve silent; the
  // failure goes to the message listeners.
  if (!internal::WatchPromises(iso, global, !init.IsEmpty() || !resolve.IsEmpty())) {
    internal::ReportFailure(iso);
  }
  if (init.IsEmpty() && before.IsEmpty() && after.IsEmpty() && resolve.IsEmpty()) {
    *hooks = JS::UndefinedValue();
    return;
  }
  JS::RootedValueArray<4> list(cx);
  Local<Function> given[4] = {init, before, after, resolve};
  for (int i = 0; i < 4; ++i) {
    list[i].set(given[i].IsEmpty() ? JS::UndefinedValue() : internal::V(given[i]));
  }
  JSObject* array = JS::NewArrayObject(cx, list);
  if (array == nullptr) internal::Fatal("Context::SetPromiseHooks", "out of memory");
  internal::NotePromiseHooks(iso);
  *hooks = JS::ObjectValue(*array);
}

}  // namespace engine
