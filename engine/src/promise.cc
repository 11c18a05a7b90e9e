// Promises, resolvers, rejection reports and the per-context promise hooks.
//
// A Resolver is the engine promise itself, made without an executor, so only
// the host can settle it. The engine ignores a second settlement silently;
// the layer can see one only when the promise has already settled, and then
// reports it (promise.h says what goes unseen).
//
// The promise hooks of a context are kept as one four-element array in the
// context's data (context.cc), in the order init, before, after, resolve;
// microtask.cc calls before and after around each reaction.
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
  JS::Heap<JS::Value>* hooks = internal::ContextPromiseHooks(internal::ContextGlobal(this));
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
