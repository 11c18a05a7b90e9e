// Functions over native callbacks, and calls into script.
//
// A native function made by Function::New keeps its callback and data in the
// function's two extended slots; the trampoline reads them, opens a handle
// scope, counts the call depth (so that a TryCatch inside the callback takes
// exceptions thrown below it, see exception.cc) and returns false to the
// engine when an exception is pending or the isolate is terminating.
#include "internal.h"

namespace engine {
namespace internal {

namespace {

enum FunctionSlot { kSlotCallback = 0, kSlotData = 1 };

const JSClass kConstructedClass = {"Object", 0};

// The receiver a native callback sees: objects as they are; null and
// undefined become the callee realm's global, other primitives are boxed.
bool PrepareReceiver(JSContext* cx, JS::CallArgs& args, Address** receiver,
                     IsolateImpl* iso) {
  if (args.thisv().isObject()) {
    *receiver = reinterpret_cast<Address*>(&args.mutableThisv().get());
    return true;
  }
  JSObject* obj;
  if (args.thisv().isNullOrUndefined()) {
    obj = JS::CurrentGlobalOrNull(cx);
  } else {
    obj = JS::ToObject(cx, args.thisv());
    if (obj == nullptr) return false;
  }
  *receiver = iso->NewSlot(Bits(JS::ObjectValue(*obj)));
  return true;
}

bool PlainTrampoline(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  IsolateImpl* iso = IsolateImpl::Current();
  JSObject* callee = &args.callee();
  auto callback = reinterpret_cast<FunctionCallback>(
      js::GetFunctionNativeReserved(callee, kSlotCallback).toPrivate());
  HandleScope scope(iso->api());
  Address* data = iso->NewSlot(Bits(js::GetFunctionNativeReserved(callee, kSlotData)));

  Address* receiver;
  Address* new_target = nullptr;
  if (args.isConstructing()) {
    JSObject* obj = JS_NewObjectForConstructor(cx, &kConstructedClass, args);
    if (obj == nullptr) return false;
    receiver = iso->NewSlot(Bits(JS::ObjectValue(*obj)));
    new_target = reinterpret_cast<Address*>(&args.newTarget().get());
  } else if (!PrepareReceiver(cx, args, &receiver, iso)) {
    return false;
  }
  args.rval().setUndefined();

  FunctionCallbackInfo<Value> info(iso->api(), reinterpret_cast<Address*>(args.array()),
                                   static_cast<int>(argc), receiver, receiver,
                                   new_target, data,
                                   reinterpret_cast<Address*>(&args.rval().get()));
  ++iso->call_depth;
  callback(info);
  --iso->call_depth;

  if (JS_IsExceptionPending(cx) || iso->terminating.load(std::memory_order_relaxed)) {
    return false;
  }
  if (new_target != nullptr && !args.rval().isObject()) {
    args.rval().set(Val(receiver));
  }
  return true;
}

}  // namespace

Address EncodeBoolean(bool value) { return Bits(JS::BooleanValue(value)); }
Address EncodeInt32(int32_t value) { return Bits(JS::Int32Value(value)); }
Address EncodeUint32(uint32_t value) { return Bits(JS::NumberValue(value)); }
Address EncodeDouble(double value) { return Bits(JS::NumberValue(value)); }
Address EncodeNull() { return Bits(JS::NullValue()); }
Address EncodeUndefined() { return Bits(JS::UndefinedValue()); }
Address EncodeEmptyString(Isolate* isolate) {
  return Bits(JS_GetEmptyStringValue(IsolateImpl::From(isolate)->cx));
}
bool ShouldThrowOnError(Isolate*) { return false; }

bool ApplyGlobalTemplate(JSContext* cx, JS::HandleObject global,
                         Local<ObjectTemplate> global_template) {
  Fatal("Context::New", "global templates are not available yet");
}

}  // namespace internal

using internal::IsolateImpl;

MaybeLocal<Function> Function::New(Local<Context> context, FunctionCallback callback,
                                   Local<Value> data, int length,
                                   ConstructorBehavior behavior, SideEffectType) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  unsigned flags = behavior == ConstructorBehavior::kAllow ? JSFUN_CONSTRUCTOR : 0;
  JSFunction* fn = js::NewFunctionWithReserved(cx, internal::PlainTrampoline,
                                               static_cast<unsigned>(length), flags,
                                               nullptr);
  if (fn == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<Function>();
  }
  JSObject* obj = JS_GetFunctionObject(fn);
  js::SetFunctionNativeReserved(obj, internal::kSlotCallback,
                                JS::PrivateValue(reinterpret_cast<void*>(callback)));
  js::SetFunctionNativeReserved(obj, internal::kSlotData,
                                data.IsEmpty() ? JS::UndefinedValue() : internal::V(data));
  return internal::L<Function>(iso, JS::ObjectValue(*obj));
}

MaybeLocal<Value> Function::Call(Local<Context> context, Local<Value> recv, int argc,
                                 Local<Value> argv[]) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  internal::MicrotasksOnReturn microtasks(iso);
  if (iso->disallow_script > 0) {
    iso->api()->ThrowError("script execution is not allowed here");
    return MaybeLocal<Value>();
  }
  JS::RootedValueVector args(cx);
  if (!args.reserve(argc)) internal::Fatal("Function::Call", "out of memory");
  for (int i = 0; i < argc; ++i) {
    args.infallibleAppend(argv[i].IsEmpty() ? JS::UndefinedValue() : internal::V(argv[i]));
  }
  JS::RootedValue result(cx);
  JS::RootedValue thisv(cx, recv.IsEmpty() ? JS::UndefinedValue() : internal::V(recv));
  if (!JS::Call(cx, thisv, internal::HV(this), JS::HandleValueArray(args), &result)) {
    internal::ReportFailure(iso);
    return MaybeLocal<Value>();
  }
  return internal::L<Value>(iso, result);
}

}  // namespace engine
