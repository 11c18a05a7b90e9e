// Atomics.wait events for the host. The engine tells nothing of a wait but
// that one starts and ends, so while the host has a callback set, each
// context's Atomics.wait is a native of the layer's in front of the
// engine's own (kept in its reserved slot): it converts the arguments once,
// in the order the engine would, reports the wait, calls the engine's
// function with the converted values and reports how the wait ended, from
// the engine's answer ("ok", "timed-out", "not-equal") or, with nothing
// pending after a failure, as terminated. A value that differs from the
// element is reported as not equal alone, without a start.
//
// Easy to get wrong: the arguments must not be converted twice (a valueOf
// would run twice), and anything that is not a shared Int32Array or
// BigInt64Array goes to the engine's function untouched, so its errors
// stay the engine's.
#include <cmath>

#include "internal.h"

#include "engine/array_buffer.h"

namespace engine {
namespace internal {

namespace {

constexpr size_t kOriginalSlot = 0;

bool CallOriginal(JSContext* cx, const JS::CallArgs& args, const JS::HandleValueArray& values) {
  JS::RootedValue original(cx, js::GetFunctionNativeReserved(&args.callee(), kOriginalSlot));
  return JS::Call(cx, args.thisv(), original, values, args.rval());
}

AtomicsWaitEvent EventOfAnswer(JSContext* cx, const JS::Value& answer) {
  if (!answer.isString()) return AtomicsWaitEvent::kWokenUp;
  bool same = false;
  if (JS_StringEqualsLiteral(cx, answer.toString(), "timed-out", &same) && same) {
    return AtomicsWaitEvent::kTimedOut;
  }
  if (JS_StringEqualsLiteral(cx, answer.toString(), "not-equal", &same) && same) {
    return AtomicsWaitEvent::kNotEqual;
  }
  return AtomicsWaitEvent::kWokenUp;
}

bool AtomicsWait(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  IsolateImpl* iso = IsolateImpl::Current();
  JSObject* view = args.get(0).isObject() ? &args.get(0).toObject() : nullptr;
  const bool big = view != nullptr && JS_IsBigInt64Array(view);
  if (iso->atomics_wait_callback == nullptr || view == nullptr ||
      !(big || JS_IsInt32Array(view)) || !JS_GetTypedArraySharedness(view)) {
    JS::RootedValueVector same(cx);
    for (unsigned i = 0; i < args.length(); ++i) {
      if (!same.append(args[i])) return false;
    }
    return CallOriginal(cx, args, same);
  }
  JS::RootedObject typed(cx, view);

  double index_number;
  if (!JS::ToNumber(cx, args.get(1), &index_number)) return false;
  const double index = std::isnan(index_number) ? 0 : std::trunc(index_number);
  JS::RootedValueArray<4> converted(cx);
  converted[0].setObject(*typed);
  converted[1].setNumber(index);
  converted[2].set(args.get(2));
  converted[3].set(args.get(3));
  // An index out of range: the engine's function throws its RangeError
  // before it converts the value.
  const size_t length = JS_GetTypedArrayLength(typed);
  if (index < 0 || index >= static_cast<double>(length)) return CallOriginal(cx, args, converted);

  int64_t value = 0;
  if (big) {
    JS::BigInt* bigint = JS::ToBigInt(cx, args.get(2));
    if (bigint == nullptr) return false;
    value = JS::ToBigInt64(bigint);
    converted[2].setBigInt(bigint);
  } else {
    int32_t small;
    if (!JS::ToInt32(cx, args.get(2), &small)) return false;
    value = small;
    converted[2].setInt32(small);
  }
  double timeout;
  if (!JS::ToNumber(cx, args.get(3), &timeout)) return false;
  if (std::isnan(timeout)) timeout = INFINITY;
  converted[3].setNumber(timeout);


  const size_t element = static_cast<size_t>(index);
  const size_t element_size = big ? 8 : 4;
  const size_t offset = JS_GetTypedArrayByteOffset(typed) + element * element_size;
  int64_t current;
  {
    bool shared;
    JS::AutoCheckCannotGC nogc;
    void* data = JS_GetArrayBufferViewData(typed, &shared, nogc);
    current = big ? __atomic_load_n(static_cast<int64_t*>(data) + element, __ATOMIC_SEQ_CST)
                  : __atomic_load_n(static_cast<int32_t*>(data) + element, __ATOMIC_SEQ_CST);
  }
  bool shared;
  JS::RootedObject buffer(cx, JS_GetArrayBufferViewBuffer(cx, typed, &shared));
  if (!buffer) return false;

  auto report = [&](AtomicsWaitEvent event) {
    AtomicsWaitCallback callback = iso->atomics_wait_callback;
    if (callback == nullptr) return;
    HandleScope scope(iso->api());
    callback(event, L<SharedArrayBuffer>(buffer.get()), offset, value, timeout, nullptr,
             iso->atomics_wait_data);
  };
  if (current != value) {
    if (!CallOriginal(cx, args, converted)) return false;
    report(AtomicsWaitEvent::kNotEqual);
    return true;
  }
  report(AtomicsWaitEvent::kStartWait);
  if (!CallOriginal(cx, args, converted)) {
    if (!JS_IsExceptionPending(cx)) report(AtomicsWaitEvent::kTerminatedExecution);
    return false;
  }
  report(EventOfAnswer(cx, args.rval()));
  return true;
}

}  // namespace

bool InstallAtomicsWait(JSContext* cx, JS::HandleObject global) {
  JS::RootedValue atomics(cx);
  if (!JS_GetProperty(cx, global, "Atomics", &atomics)) return false;
  if (!atomics.isObject()) return true;
  JS::RootedObject holder(cx, &atomics.toObject());
  JS::RootedValue original(cx);
  if (!JS_GetProperty(cx, holder, "wait", &original)) return false;
  if (!original.isObject() || !JS::IsCallable(&original.toObject())) return true;
  if (JS_IsNativeFunction(&original.toObject(), AtomicsWait)) return true;
  JSFunction* wait = js::NewFunctionWithReserved(cx, AtomicsWait, 4, 0, "wait");
  if (wait == nullptr) return false;
  JS::RootedObject function(cx, JS_GetFunctionObject(wait));
  js::SetFunctionNativeReserved(function, kOriginalSlot, original);
  return JS_DefineProperty(cx, holder, "wait", function, 0);
}

}  // namespace internal

void Isolate::SetAtomicsWaitCallback(AtomicsWaitCallback callback, void* data) {
  internal::IsolateImpl* iso = internal::IsolateImpl::From(this);
  iso->atomics_wait_callback = callback;
  iso->atomics_wait_data = data;
  JSContext* cx = iso->cx;
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  if (callback == nullptr || !global || global == iso->root_global) return;
  if (!internal::InstallAtomicsWait(cx, global)) JS_ClearPendingException(cx);
}

}  // namespace engine
