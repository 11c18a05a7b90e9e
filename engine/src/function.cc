// Functions over native callbacks, calls into script, and what a function
// can tell about itself.
//
// A native function made by Function::New keeps its callback and data in the
// function's two extended slots; the trampoline reads them, opens a handle
// scope, counts the call depth (so that a TryCatch inside the callback takes
// exceptions thrown below it, see exception.cc) and returns false to the
// engine when an exception is pending or the isolate is terminating. The
// trampoline of templated functions (template.cc) works the same way.
//
// The engine keeps no script id and no column for a function: ScriptId()
// answers kNoScriptId and GetScriptColumnNumber() kLineOffsetNotFound.
// SetName redefines the `name` property (what GetName and scripts read); the
// engine's own name of the function, used by stack traces and toString(),
// cannot change.
#include "host_callbacks_internal.h"
#include "template.h"

namespace engine {
namespace internal {

namespace {

enum FunctionSlot { kSlotCallback = 0, kSlotData = 1 };

const JSClass kConstructedClass = {"Object", 0};

// A construct call of a Function::New function: the receiver is a new
// plain object with new.target's prototype. Apart from the plain calls, so
// that their road keeps the call's values in registers.
[[gnu::noinline]] bool ConstructPlain(JSContext* cx, unsigned argc, JS::Value* vp,
                                      IsolateImpl* iso, FunctionCallback callback,
                                      Address* data) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JSObject* obj = JS_NewObjectForConstructor(cx, &kConstructedClass, args);
  if (obj == nullptr) return false;
  Address* receiver = iso->NewSlot(Bits(JS::ObjectValue(*obj)));
  return InvokeCallback(iso, argc, vp, callback, receiver,
                        reinterpret_cast<Address*>(&args.newTarget().get()), data);
}

bool PlainTrampoline(JSContext* cx, unsigned argc, JS::Value* vp) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSObject* callee = &vp[0].toObject();
  auto callback = reinterpret_cast<FunctionCallback>(
      ExtendedSlot(callee, kSlotCallback).toPrivate());
  CallScope scope(iso);
  // The function may move while the callback runs, and the result takes
  // the callee's place: the data goes in a slot of its own, unless there is
  // none (most functions), which reads as the one shared undefined.
  const JS::Value& data_value = ExtendedSlot(callee, kSlotData);
  Address* data = data_value.isUndefined() ? UndefinedSlot() : iso->NewSlot(Bits(data_value));
  if (vp[1].isMagic()) return ConstructPlain(cx, argc, vp, iso, callback, data);
  Address* receiver;
  if (!PrepareLazyReceiver(cx, &vp[1], &receiver)) return false;
  return InvokeCallback(iso, argc, vp, callback, receiver, nullptr, data);
}

bool GiveConstructorPrototype(JSContext* cx, JS::HandleObject fn) {
  JS::RootedObject proto(cx, JS_NewPlainObject(cx));
  return proto && LinkPrototype(cx, fn, proto, false);
}

// The arguments of a call from host code into script, rooted: room for a
// dozen inline (the engine's own vector keeps 8, and a parser's head
// callback takes 10), so the usual call allocates nothing.
using CallArgsVector = JS::GCVector<JS::Value, 12, js::TempAllocPolicy>;
using RootedCallArgs = JS::Rooted<CallArgsVector>;

JS::HandleValueArray ArgsOf(const RootedCallArgs& args) {
  return JS::HandleValueArray::fromMarkedLocation(args.length(), args.begin());
}

// The arguments of a call from host code into script; false (with an error
// thrown) where script may not run.
bool PrepareCall(IsolateImpl* iso, int argc, Local<Value> argv[], RootedCallArgs* args) {
  if (!internal::ScriptAllowed(iso)) return false;
  if (!args->reserve(argc)) Fatal("Function::Call", "out of memory");
  for (int i = 0; i < argc; ++i) {
    args->infallibleAppend(argv[i].IsEmpty() ? JS::UndefinedValue() : V(argv[i]));
  }
  return true;
}

JSFunction* FunctionOf(const void* self) {
  JSObject* obj = Obj(self);
  return JS_ObjectIsFunction(obj) ? JS_GetObjectFunction(obj) : nullptr;
}

// The function's script; null for natives, bound functions and other
// callables.
JSScript* ScriptOf(JSContext* cx, const void* self) {
  JSFunction* f = FunctionOf(self);
  if (f == nullptr || JS_IsFunctionBound(f)) return nullptr;
  JS::RootedFunction fn(cx, f);
  JSScript* script = JS_GetFunctionScript(cx, fn);
  if (script == nullptr) JS_ClearPendingException(cx);
  return script;
}

Local<Value> StringOrEmpty(IsolateImpl* iso, JSString* str) {
  return L<Value>(iso, str != nullptr ? JS::StringValue(str) : JS_GetEmptyStringValue(iso->cx));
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
Address* FillGlobalReceiver(Address* tagged_slot) {
  auto* slot = reinterpret_cast<Address*>(reinterpret_cast<uintptr_t>(tagged_slot) &
                                          ~kLazyReceiver);
  Val(slot) = JS::ObjectValue(*JS::CurrentGlobalOrNull(CX()));
  return slot;
}
Address* ReturnSlotValue(Address* slot) {
  return Val(slot).isMagic() ? UndefinedSlot() : slot;
}

}  // namespace internal

using internal::IsolateImpl;

const int Function::kLineOffsetNotFound = -1;

MaybeLocal<Function> Function::New(Local<Context> context, FunctionCallback callback,
                                   Local<Value> data, int length,
                                   ConstructorBehavior behavior, SideEffectType) {
  internal::NoteHostCallbacks(callback);
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JSAutoRealm ar(cx, internal::ContextGlobal(*context));
  unsigned flags = behavior == ConstructorBehavior::kAllow ? JSFUN_CONSTRUCTOR : 0;
  JSFunction* fn = js::NewFunctionWithReserved(cx, internal::PlainTrampoline,
                                               static_cast<unsigned>(length), flags,
                                               nullptr);
  if (fn == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<Function>();
  }
  JS::RootedObject obj(cx, JS_GetFunctionObject(fn));
  internal::NoteExtendedFunction(obj);
  js::SetFunctionNativeReserved(obj, internal::kSlotCallback,
                                JS::PrivateValue(reinterpret_cast<void*>(callback)));
  js::SetFunctionNativeReserved(obj, internal::kSlotData,
                                data.IsEmpty() ? JS::UndefinedValue() : internal::V(data));
  // The engine gives native functions no `prototype`; a constructor needs
  // one for instanceof and for `class extends`.
  if (behavior == ConstructorBehavior::kAllow && !internal::GiveConstructorPrototype(cx, obj)) {
    internal::ReportFailure(iso);
    return MaybeLocal<Function>();
  }
  return internal::L<Function>(iso, JS::ObjectValue(*obj));
}

MaybeLocal<Value> Function::Call(Local<Context> context, Local<Value> recv, int argc,
                                 Local<Value> argv[]) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  internal::MicrotasksOnReturn microtasks(iso);
  internal::RootedCallArgs args(cx, internal::CallArgsVector(cx));
  if (!internal::PrepareCall(iso, argc, argv, &args)) return MaybeLocal<Value>();
  JS::RootedValue result(cx);
  JS::RootedValue thisv(cx, recv.IsEmpty() ? JS::UndefinedValue() : internal::V(recv));
  if (!JS::Call(cx, thisv, internal::HV(this), internal::ArgsOf(args), &result)) {
    internal::ReportFailure(iso);
    return MaybeLocal<Value>();
  }
  return internal::L<Value>(iso, result);
}

MaybeLocal<Object> Function::NewInstance(Local<Context> context, int argc,
                                         Local<Value> argv[]) const {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  internal::MicrotasksOnReturn microtasks(iso);
  internal::RootedCallArgs args(cx, internal::CallArgsVector(cx));
  if (!internal::PrepareCall(iso, argc, argv, &args)) return MaybeLocal<Object>();
  JS::RootedObject result(cx);
  if (!JS::Construct(cx, internal::HV(this), internal::ArgsOf(args), &result)) {
    internal::ReportFailure(iso);
    return MaybeLocal<Object>();
  }
  return internal::L<Object>(iso, JS::ObjectValue(*result));
}

void Function::SetName(Local<String> name) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject fn(cx, internal::Obj(this));
  if (!JS_DefineProperty(cx, fn, "name", internal::HV(name), JSPROP_READONLY)) {
    internal::ReportFailure(iso);
  }
}

Local<Value> Function::GetName() const {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  // SetName redefines `name`; an own data property wins over the engine's
  // own idea of the name. Accessors are not run.
  JS::RootedObject fn(cx, internal::Obj(this));
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  if (!JS_GetOwnPropertyDescriptor(cx, fn, "name", &desc)) {
    JS_ClearPendingException(cx);
  } else if (desc.isSome() && desc->hasValue() && desc->value().isString()) {
    return internal::L<Value>(iso, desc->value());
  }
  JSFunction* f = internal::FunctionOf(this);
  return internal::StringOrEmpty(iso, f != nullptr ? JS_GetFunctionId(f) : nullptr);
}

Local<Value> Function::GetDebugName() const {
  IsolateImpl* iso = IsolateImpl::Current();
  JSFunction* f = internal::FunctionOf(this);
  JSString* name = f != nullptr ? JS_GetFunctionDisplayId(f) : nullptr;
  if (name == nullptr) return GetName();
  return internal::L<Value>(iso, JS::StringValue(name));
}

Local<Value> Function::GetInferredName() const {
  // The engine's display name of a function defined without one is the
  // name it inferred from where the function was defined.
  IsolateImpl* iso = IsolateImpl::Current();
  JSFunction* f = internal::FunctionOf(this);
  JSString* inferred = nullptr;
  if (f != nullptr && JS_GetFunctionId(f) == nullptr) inferred = JS_GetFunctionDisplayId(f);
  return internal::StringOrEmpty(iso, inferred);
}

int Function::GetScriptLineNumber() const {
  JSContext* cx = internal::CX();
  JSScript* script = internal::ScriptOf(cx, this);
  if (script == nullptr) return kLineOffsetNotFound;
  return static_cast<int>(JS_GetScriptBaseLineNumber(cx, script)) - 1;
}

int Function::GetScriptColumnNumber() const { return kLineOffsetNotFound; }

int Function::ScriptId() const { return 0; }

Local<Value> Function::GetScriptResourceName() const {
  IsolateImpl* iso = IsolateImpl::Current();
  JSScript* script = internal::ScriptOf(iso->cx, this);
  const char* name = script != nullptr ? JS_GetScriptFilename(script) : nullptr;
  if (name == nullptr) return internal::L<Value>(iso, JS::UndefinedValue());
  JSString* str = internal::NewStringUtf8(iso->cx, name, strlen(name));
  if (str == nullptr) internal::Fatal("Function::GetScriptResourceName", "out of memory");
  return internal::L<Value>(iso, JS::StringValue(str));
}

Local<Value> Function::GetBoundFunction() const {
  IsolateImpl* iso = IsolateImpl::Current();
  JSFunction* f = internal::FunctionOf(this);
  if (f == nullptr || !JS_IsFunctionBound(f)) return internal::L<Value>(iso, JS::UndefinedValue());
  return internal::L<Value>(iso, JS::ObjectValue(*JS_GetBoundFunctionTarget(f)));
}

MaybeLocal<String> Function::FunctionProtoToString(Local<Context> context) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedFunction fn(cx, internal::FunctionOf(this));
  JSString* text = nullptr;
  if (fn) {
    text = JS_DecompileFunction(cx, fn);
  } else {
    // Other callables (proxies, objects with a call handler): what the
    // language's Function.prototype.toString says of them.
    JS::RootedObject proto(cx, JS::GetRealmFunctionPrototype(cx));
    JS::RootedValue to_string(cx);
    JS::RootedValue result(cx);
    if (JS_GetProperty(cx, proto, "toString", &to_string) &&
        JS::Call(cx, internal::HV(this), to_string, JS::HandleValueArray::empty(), &result)) {
      text = result.isString() ? result.toString() : nullptr;
    }
  }
  if (text == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<String>();
  }
  return internal::L<String>(iso, JS::StringValue(text));
}

}  // namespace engine
