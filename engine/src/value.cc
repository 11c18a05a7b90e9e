// Values: type tests, conversions and the primitive kinds (numbers, BigInts).
//
// Type tests never run script and never fail. They look at the engine's class
// of the object; a script Proxy is only a proxy (IsProxy), never the kind of
// its target, and the objects the layer makes for interceptors are plain
// objects to every test. Whether a function is async or a generator is read
// from its prototype (the engine keeps the kind to itself), so a function
// whose prototype a script replaced is judged by the new one.
//
// BigInt words go through the engine's own hexadecimal printing and parsing:
// its public interface has no word access. Values that fit 64 bits take a
// direct road.
#include "value_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <mozilla/FloatingPoint.h>

namespace engine {
namespace internal {

namespace {

// Builds the error by calling the current realm's own constructor for `key`, so script sees a real
// RangeError or TypeError with a prototype and stack. If the text, the constructor or the
// construction fails, it returns early and whatever that step left pending stands in place of the
// intended error.
void ThrowError(JSContext* cx, JSProtoKey key, const char* message) {
  JS::RootedObject ctor(cx);
  JS::RootedString text(cx, JS_NewStringCopyZ(cx, message));
  if (!text || !JS_GetClassObject(cx, key, &ctor)) return;
  JS::RootedValueArray<1> args(cx);
  args[0].setString(text);
  JS::RootedValue ctor_value(cx, JS::ObjectValue(*ctor));
  JS::RootedObject error(cx);
  if (!JS::Construct(cx, ctor_value, args, &error)) return;
  JS::RootedValue error_value(cx, JS::ObjectValue(*error));
  JS_SetPendingException(cx, error_value);
}

// Returns a raw, unrooted pointer. A caller that goes on to anything able to allocate or collect
// must put it in a JS::Rooted first, as HasBuiltinClass and IsPromise do.
JSObject* ObjectOf(const void* self) {
  const JS::Value& v = Val(self);
  return v.isObject() ? &v.toObject() : nullptr;
}

// The object unless it is a proxy: proxies are of no built-in kind.
JSObject* PlainObjectOf(const void* self) {
  // Tests that ask the engine about an object's kind start here rather than from ObjectOf, so a
  // proxy is turned away before any query that might look through to its target.
  JSObject* obj = ObjectOf(self);
  return obj != nullptr && !js::IsProxy(obj) ? obj : nullptr;
}

// Compares class pointers, which touches no property and needs no context. Proxies need no
// separate check because they carry a class of their own, which never equals that of a built-in.
// It suits kinds that have exactly one class.
bool HasProtoClass(const void* self, JSProtoKey key) {
  JSObject* obj = ObjectOf(self);
  return obj != nullptr && JS::GetClass(obj) == js::ProtoKeyToClass(key);
}

// The fallback for kinds tested by class name instead of by a JSProtoKey, such as the generator
// objects below.
bool HasClassName(const void* self, const char* name) {
  JSObject* obj = ObjectOf(self);
  return obj != nullptr && strcmp(JS::GetClass(obj)->name, name) == 0;
}

// Used where one kind covers several engine classes, so that a single pointer comparison would
// miss some of them. Proxies are excluded first because the engine would pass the question to
// their handler, which may answer for the target and may fail.
bool HasBuiltinClass(const void* self, js::ESClass expected) {
  JSObject* obj = PlainObjectOf(self);
  if (obj == nullptr) return false;
  JSContext* cx = CX();
  JS::RootedObject rooted(cx, obj);
  js::ESClass cls;
  // Reading an ordinary object's class cannot fail.
  return JS::GetBuiltinClass(cx, rooted, &cls) && cls == expected;
}

// A function whose prototype is the given intrinsic of its own realm.
bool FunctionWithProto(const void* self, JSProtoKey key) {
  // Only real function objects get past these lines. A callable proxy has already been dropped by
  // PlainObjectOf, and other callable objects fail the function test.
  JSObject* obj = PlainObjectOf(self);
  if (obj == nullptr || !JS_ObjectIsFunction(obj)) return false;
  // A bound function takes over the prototype of the function it wraps, so without this line
  // `asyncFn.bind(x)` would be reported as async.
  if (JS_IsFunctionBound(JS_GetObjectFunction(obj))) return false;
  JSObject* proto = js::GetStaticPrototype(obj);
  if (proto == nullptr) return false;
  JSContext* cx = CX();
  JS::RootedObject rooted(cx, obj);
  // The intrinsic is looked up in the function's own realm. In the caller's realm, an async
  // function made by another context would be compared with a different prototype object and would
  // wrongly fail.
  JSAutoRealm ar(cx, JS::GetNonCCWObjectGlobal(rooted));
  JS::RootedObject intrinsic(cx);
  // Fetching the intrinsic may have to create it and can therefore fail. The exception is dropped
  // and the answer is false, because a type test has no way to report an error.
  if (!JS_GetClassPrototype(cx, key, &intrinsic)) {
    JS_ClearPendingException(cx);
    return false;
  }
  // The prototype is read again through the rooted function. The earlier `proto` is an unrooted
  // pointer that the lookup above may have made stale by a moving collection.
  return js::GetStaticPrototype(rooted) == intrinsic;
}

// The element type has to match exactly: Uint8 and Uint8Clamped are different types, so a clamped
// array does not pass as a Uint8Array.
bool TypedArrayOf(const void* self, JS::Scalar::Type type) {
  JSObject* obj = PlainObjectOf(self);
  return obj != nullptr && JS_IsTypedArrayObject(obj) &&
         JS_GetArrayBufferViewType(obj) == type;
}

// Turns the engine's success flag into a MaybeLocal. With `ok` false the value is ignored and
// ReportFailure deals with the pending exception, so callers may pass undefined as a filler.
template <class T>
MaybeLocal<T> Wrap(IsolateImpl* iso, bool ok, const JS::Value& v) {
  if (!ok) {
    ReportFailure(iso);
    return MaybeLocal<T>();
  }
  return L<T>(iso, v);
}

// A data property's value found on the object or its prototypes without
// running getters or proxy traps; undefined when there is none.
JS::Value QuietData(JSContext* cx, JS::HandleObject start, const char* name) {
  JS::RootedObject obj(cx, start);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  // The walk stops at a proxy, since asking it for a property or a prototype could run script
  // traps.
  while (obj && !js::IsProxy(obj)) {
    if (!JS_GetOwnPropertyDescriptor(cx, obj, name, &desc)) break;
    if (desc.isSome()) {
      // The first property found decides, even when it is an accessor: it yields undefined and the
      // walk goes no further, because the accessor hides anything of that name higher up. For an
      // ordinary `new TypeError("x")`, "message" is found on the object itself and "name" one step
      // up.
      return desc->isDataDescriptor() ? desc->value() : JS::UndefinedValue();
    }
    obj = js::GetStaticPrototype(obj);
  }
  // Reached when the chain ends, a proxy is met or a descriptor lookup fails. Only the last leaves
  // an exception, which is cleared so that describing a value does not raise one.
  JS_ClearPendingException(cx);
  return JS::UndefinedValue();
}

// What ToDetailString says of an object: errors as "Name: message",
// functions by their source, anything else as "#<Constructor>".
std::string DescribeObject(JSContext* cx, JS::HandleObject obj) {
  // A proxy skips both special forms and goes straight to the constructor form, so it is never
  // described as the error or function behind it.
  if (!js::IsProxy(obj)) {
    js::ESClass cls;
    if (JS::GetBuiltinClass(cx, obj, &cls) && cls == js::ESClass::Error) {
      JS::RootedValue name(cx, QuietData(cx, obj, "name"));
      JS::RootedValue message(cx, QuietData(cx, obj, "message"));
      // Names and messages are used only if they are strings, because converting anything else
      // could run script. A TypeError with message "x" gives "TypeError: x", one with an empty
      // message gives just "TypeError", and a name that is a getter or a number falls back to
      // "Error".
      std::string text = name.isString() ? ToUtf8(cx, name.toString()) : "Error";
      if (message.isString() && JS::GetStringLength(message.toString()) > 0) {
        text += ": " + ToUtf8(cx, message.toString());
      }
      return text;
    }
    if (JS_ObjectIsFunction(obj)) {
      JS::RootedFunction fun(cx, JS_GetObjectFunction(obj));
      // If the source cannot be produced, control falls out of this block, the exception is
      // cleared below and the function is described as "#<...>" like other objects.
      JSString* source = JS_DecompileFunction(cx, fun);
      if (source != nullptr) return ToUtf8(cx, source);
    }
  }
  JS_ClearPendingException(cx);
  JSString* ctor = ConstructorNameOf(cx, obj);
  return "#<" + (ctor ? ToUtf8(cx, ctor) : std::string("Object")) + ">";
}

// Magnitude words (least significant first) and sign of a BigInt.
std::vector<uint64_t> WordsOf(JSContext* cx, JS::BigInt* bi, bool* negative) {
  *negative = JS::BigIntIsNegative(bi);
  // `u` and `i` select the overload of BigIntFits: the first asks whether the value fits uint64_t,
  // the second whether it fits int64_t.
  uint64_t u;
  int64_t i;
  if (!*negative && JS::BigIntFits(bi, &u)) {
    // Zero has no words at all, not one word of 0. WordCount and ToWordsArray pass this on as a
    // count of 0.
    return u == 0 ? std::vector<uint64_t>() : std::vector<uint64_t>{u};
  }
  if (*negative && JS::BigIntFits(bi, &i)) {
    // Negates in unsigned arithmetic, so INT64_MIN does not overflow. For -5 the cast gives 2^64 -
    // 5, the complement is 4 and adding 1 gives 5; for INT64_MIN the result is 2^63.
    return {~static_cast<uint64_t>(i) + 1};
  }
  // Printing allocates and may trigger a collection, so the BigInt is rooted before the call.
  JS::Rooted<JS::BigInt*> rooted(cx, bi);
  JSString* hex = JS::BigIntToString(cx, rooted, 16);
  if (hex == nullptr) Fatal("BigInt", "out of memory");
  std::string digits = ToUtf8(cx, hex);
  // The sign is already in `*negative`; skipping the '-' keeps it out of the digits cut below.
  size_t first = digits[0] == '-' ? 1 : 0;
  std::vector<uint64_t> words;
  // Cuts the digits from the right in groups of 16, each being one 64-bit word, so the least
  // significant word is pushed first. For -2^64 the text is "-1" followed by sixteen zeros: the
  // first pass takes the zeros as word 0, the second takes the lone "1" as word 1, and the result
  // is {0, 1}.
  for (size_t end = digits.size(); end > first;) {
    size_t begin = end - first >= 16 ? end - 16 : first;
    words.push_back(strtoull(digits.substr(begin, end - begin).c_str(), nullptr, 16));
    end = begin;
  }
  return words;
}

// Requires that the handle really holds a BigInt; nothing is converted here.
JS::BigInt* BigIntOf(const void* self) { return Val(self).toBigInt(); }

// Truncates towards zero; NaN is 0 and what lies beyond int64_t saturates.
int64_t SaturatingInt64(double d) {
  // NaN and out-of-range values are sorted out before the cast, because converting them to an
  // integer type is undefined behaviour in C++.
  if (std::isnan(d)) return 0;
  // INT64_MAX has no exact double, and this literal rounds up to 2^63. The `>=` therefore catches
  // the first double that no longer fits, while the largest double below it is still cast
  // normally.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// The engine refuses BigInts above a million bits; refusing larger word
// counts here keeps a wild count from building a huge text first.
constexpr int kMaxBigIntWords = (1 << 20) / 64;

}  // namespace

// Like ThrowTypeError, this only leaves an exception pending. The caller must still take its
// failure path through ReportFailure or Wrap, as NewFromWords does.
void ThrowRangeError(JSContext* cx, const char* message) {
  ThrowError(cx, JSProto_RangeError, message);
}

void ThrowTypeError(JSContext* cx, const char* message) {
  ThrowError(cx, JSProto_TypeError, message);
}

namespace {

// The object an engine (not script) proxy stands for, if any.
JSObject* EngineProxyTarget(JSObject* obj) {
  // Script proxies are excluded because their private slot also holds an object: the target chosen
  // by script. Without this test a script could wrap an object and have it treated as one of the
  // engine-side proxies.
  if (!js::IsProxy(obj) || js::IsScriptedProxy(obj)) return nullptr;
  const JS::Value& target = js::GetProxyPrivate(obj);
  return target.isObject() ? &target.toObject() : nullptr;
}

}  // namespace

// A namespace object is an engine proxy whose private slot holds the module record, so the class
// name is tested on that record and not on the proxy.
bool IsModuleNamespace(JSObject* obj) {
  JSObject* target = EngineProxyTarget(obj);
  return target != nullptr && strcmp(JS::GetClass(target)->name, "Module") == 0;
}

// The counterpart of IsModuleNamespace: any engine proxy with an object in its private slot that
// is not a module record. The two never both accept the same object, so callers may test them in
// either order.
JSObject* InterceptorTarget(JSObject* obj) {
  JSObject* target = EngineProxyTarget(obj);
  if (target == nullptr || strcmp(JS::GetClass(target)->name, "Module") == 0) return nullptr;
  return target;
}

}  // namespace internal

using internal::IsolateImpl;
using internal::Val;

Local<Primitive> Undefined(Isolate* isolate) {
  return internal::L<Primitive>(IsolateImpl::From(isolate), JS::UndefinedValue());
}
Local<Primitive> Null(Isolate* isolate) {
  return internal::L<Primitive>(IsolateImpl::From(isolate), JS::NullValue());
}
Local<Boolean> True(Isolate* isolate) {
  return internal::L<Boolean>(IsolateImpl::From(isolate), JS::TrueValue());
}
Local<Boolean> False(Isolate* isolate) {
  return internal::L<Boolean>(IsolateImpl::From(isolate), JS::FalseValue());
}

// ---- Type tests -------------------------------------------------------------

bool Value::IsUndefined() const { return Val(this).isUndefined(); }
bool Value::IsNull() const { return Val(this).isNull(); }
bool Value::IsNullOrUndefined() const { return Val(this).isNullOrUndefined(); }
bool Value::IsTrue() const { return Val(this).isTrue(); }
bool Value::IsFalse() const { return Val(this).isFalse(); }
bool Value::IsBoolean() const { return Val(this).isBoolean(); }
bool Value::IsNumber() const { return Val(this).isNumber(); }
// The engine keeps a number either as an int32 or as a double, and the form is no guide to its
// value. A double holding exactly 3 counts as an Int32, while 3.5 and negative zero do not.
bool Value::IsInt32() const {
  const JS::Value& v = Val(this);
  int32_t i;
  return v.isInt32() || (v.isDouble() && mozilla::NumberIsInt32(v.toDouble(), &i));
}
bool Value::IsUint32() const {
  const JS::Value& v = Val(this);
  if (v.isInt32()) return v.toInt32() >= 0;
  if (!v.isDouble()) return false;
  double d = v.toDouble();
  // Values above INT32_MAX, such as 3000000000, arrive here because they can only be stored as
  // doubles. NaN fails the first comparison and infinity the second; negative zero passes both and
  // needs its own check.
  return d >= 0 && d <= 4294967295.0 && d == std::floor(d) && !mozilla::IsNegativeZero(d);
}
bool Value::IsBigInt() const { return Val(this).isBigInt(); }
bool Value::IsString() const { return Val(this).isString(); }
bool Value::IsSymbol() const { return Val(this).isSymbol(); }
bool Value::IsName() const { return Val(this).isString() || Val(this).isSymbol(); }
bool Value::IsPrimitive() const { return !Val(this).isObject(); }

bool Value::IsObject() const { return Val(this).isObject(); }
// Asks whether the object can be called, not what class it has. A proxy around a function
// therefore counts as a function here, although the async and generator tests below reject it.
bool Value::IsFunction() const {
  return Val(this).isObject() && JS::IsCallable(&Val(this).toObject());
}
// An async generator function answers true both here and in IsGeneratorFunction, so the two tests
// do not exclude each other.
bool Value::IsAsyncFunction() const {
  return internal::FunctionWithProto(this, JSProto_AsyncFunction) ||
         internal::FunctionWithProto(this, JSProto_AsyncGeneratorFunction);
}
bool Value::IsGeneratorFunction() const {
  return internal::FunctionWithProto(this, JSProto_GeneratorFunction) ||
         internal::FunctionWithProto(this, JSProto_AsyncGeneratorFunction);
}
bool Value::IsGeneratorObject() const {
  return internal::HasClassName(this, "Generator") ||
         internal::HasClassName(this, "AsyncGenerator");
}
bool Value::IsArray() const { return internal::HasProtoClass(this, JSProto_Array); }
bool Value::IsDate() const { return internal::HasProtoClass(this, JSProto_Date); }
bool Value::IsRegExp() const { return internal::HasProtoClass(this, JSProto_RegExp); }
// The engine has separate classes for Error, TypeError, RangeError and so on. The builtin-class
// query covers them together, where a comparison with one prototype key would accept a single
// kind.
bool Value::IsNativeError() const {
  return internal::HasBuiltinClass(this, js::ESClass::Error);
}
// Goes through the builtin-class query because sloppy and strict functions create arguments
// objects of different classes.
bool Value::IsArgumentsObject() const {
  return internal::HasBuiltinClass(this, js::ESClass::Arguments);
}
bool Value::IsBooleanObject() const { return internal::HasProtoClass(this, JSProto_Boolean); }
bool Value::IsNumberObject() const { return internal::HasProtoClass(this, JSProto_Number); }
bool Value::IsStringObject() const { return internal::HasProtoClass(this, JSProto_String); }
bool Value::IsSymbolObject() const { return internal::HasProtoClass(this, JSProto_Symbol); }
bool Value::IsBigIntObject() const { return internal::HasProtoClass(this, JSProto_BigInt); }
bool Value::IsMap() const { return internal::HasProtoClass(this, JSProto_Map); }
bool Value::IsSet() const { return internal::HasProtoClass(this, JSProto_Set); }
bool Value::IsWeakMap() const { return internal::HasProtoClass(this, JSProto_WeakMap); }
bool Value::IsWeakSet() const { return internal::HasProtoClass(this, JSProto_WeakSet); }
bool Value::IsWeakRef() const { return internal::HasProtoClass(this, JSProto_WeakRef); }
bool Value::IsMapIterator() const {
  return internal::HasBuiltinClass(this, js::ESClass::MapIterator);
}
bool Value::IsSetIterator() const {
  return internal::HasBuiltinClass(this, js::ESClass::SetIterator);
}
bool Value::IsPromise() const {
  JSObject* obj = internal::PlainObjectOf(this);
  if (obj == nullptr) return false;
  JS::RootedObject rooted(internal::CX(), obj);
  return JS::IsPromiseObject(rooted);
}
// True only for proxies made by script with `new Proxy`. Module namespaces and interceptor objects
// are proxies to the engine but answer false here.
bool Value::IsProxy() const {
  JSObject* obj = internal::ObjectOf(this);
  return obj != nullptr && js::IsScriptedProxy(obj);
}
bool Value::IsExternal() const {
  JSObject* obj = internal::ObjectOf(this);
  return obj != nullptr && internal::IsExternalObject(obj);
}
// Starts from ObjectOf, not PlainObjectOf, because a namespace object is itself a proxy and would
// otherwise be filtered out before the test.
bool Value::IsModuleNamespaceObject() const {
  JSObject* obj = internal::ObjectOf(this);
  return obj != nullptr && internal::IsModuleNamespace(obj);
}
bool Value::IsWasmModuleObject() const {
  return internal::HasProtoClass(this, JSProto_WasmModule);
}
bool Value::IsWasmMemoryObject() const {
  return internal::HasProtoClass(this, JSProto_WasmMemory);
}
bool Value::IsArrayBuffer() const {
  JSObject* obj = internal::PlainObjectOf(this);
  return obj != nullptr && JS::IsArrayBufferObject(obj);
}
bool Value::IsSharedArrayBuffer() const {
  JSObject* obj = internal::PlainObjectOf(this);
  return obj != nullptr && JS::IsSharedArrayBufferObject(obj);
}
bool Value::IsArrayBufferView() const {
  JSObject* obj = internal::PlainObjectOf(this);
  return obj != nullptr && JS_IsArrayBufferViewObject(obj);
}
bool Value::IsTypedArray() const {
  JSObject* obj = internal::PlainObjectOf(this);
  return obj != nullptr && JS_IsTypedArrayObject(obj);
}
bool Value::IsUint8Array() const { return internal::TypedArrayOf(this, JS::Scalar::Uint8); }

// The class test and the two slot reads inline, as the engine's own
// accessors do them: this runs once per item of a concatenation.
bool Value::GetUint8ArrayBytes(const uint8_t** data, size_t* length) const {
  JSObject* obj = internal::ObjectOf(this);
  // The class comparison also rejects proxies and all other element types, so the slot reads below
  // it are made only on a real Uint8Array. On false the two outputs are left untouched. On true
  // the pointer refers to the array's own storage, which for small arrays can lie inside the
  // object and move with it, so it must not be kept across a collection.
  if (obj == nullptr || JS::GetClass(obj) != JS::Uint8Array::clasp()) return false;
  *length = size_t(JS::GetReservedSlot(obj, js::detail::TypedArrayLengthSlot).toPrivate());
  *data = JS::GetMaybePtrFromReservedSlot<uint8_t>(obj, js::detail::TypedArrayDataSlot);
  return true;
}
bool Value::IsUint8ClampedArray() const {
  return internal::TypedArrayOf(this, JS::Scalar::Uint8Clamped);
}
bool Value::IsInt8Array() const { return internal::TypedArrayOf(this, JS::Scalar::Int8); }
bool Value::IsUint16Array() const { return internal::TypedArrayOf(this, JS::Scalar::Uint16); }
bool Value::IsInt16Array() const { return internal::TypedArrayOf(this, JS::Scalar::Int16); }
bool Value::IsUint32Array() const { return internal::TypedArrayOf(this, JS::Scalar::Uint32); }
bool Value::IsInt32Array() const { return internal::TypedArrayOf(this, JS::Scalar::Int32); }
bool Value::IsFloat32Array() const { return internal::TypedArrayOf(this, JS::Scalar::Float32); }
bool Value::IsFloat64Array() const { return internal::TypedArrayOf(this, JS::Scalar::Float64); }
bool Value::IsBigInt64Array() const { return internal::TypedArrayOf(this, JS::Scalar::BigInt64); }
bool Value::IsBigUint64Array() const {
  return internal::TypedArrayOf(this, JS::Scalar::BigUint64);
}
// Array buffer views are either typed arrays or DataViews, so what remains after excluding the
// first kind is the second.
bool Value::IsDataView() const { return IsArrayBufferView() && !IsTypedArray(); }

// ---- Conversions ------------------------------------------------------------

MaybeLocal<String> Value::ToString(Local<Context> context) const {
  IsolateImpl* iso = IsolateImpl::Current();
  // A string is handed back as it is. For other values the conversion below may run script,
  // through an object's toString or valueOf, and it throws for symbols; both failures end in an
  // empty result.
  if (Val(this).isString()) return internal::L<String>(iso, Val(this));
  JSString* str = JS::ToString(iso->cx, internal::HV(this));
  return internal::Wrap<String>(iso, str != nullptr,
                                str ? JS::StringValue(str) : JS::UndefinedValue());
}

// Meant for messages, so it does not pass failures on: each return carries a string, and running
// out of memory is fatal. Symbols, which make ToString throw, are spelled out here.
MaybeLocal<String> Value::ToDetailString(Local<Context> context) const {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  const JS::Value& v = Val(this);
  if (v.isString()) return internal::L<String>(iso, v);
  std::string text;
  if (v.isObject()) {
    JS::RootedObject obj(cx, &v.toObject());
    text = internal::DescribeObject(cx, obj);
  } else if (v.isSymbol()) {
    JS::RootedSymbol sym(cx, v.toSymbol());
    JSString* desc = JS::GetSymbolDescription(sym);
    // A symbol without a description has a null `desc` and prints as "Symbol()".
    text = "Symbol(" + (desc ? internal::ToUtf8(cx, desc) : std::string()) + ")";
  } else {
    // Other primitives convert without running script.
    JSString* str = JS::ToString(cx, internal::HV(this));
    if (str == nullptr) internal::Fatal("Value::ToDetailString", "out of memory");
    return internal::L<String>(iso, JS::StringValue(str));
  }
  JSString* str = internal::NewStringUtf8(cx, text.data(), text.size());
  if (str == nullptr) internal::Fatal("Value::ToDetailString", "out of memory");
  return internal::L<String>(iso, JS::StringValue(str));
}

// Primitives are boxed, so the number 5 becomes a Number object. Null and undefined have no object
// form; the engine throws a TypeError for them and the result is empty.
MaybeLocal<Object> Value::ToObject(Local<Context> context) const {
  IsolateImpl* iso = IsolateImpl::Current();
  if (Val(this).isObject()) return internal::L<Object>(iso, Val(this));
  JSObject* obj = JS::ToObject(iso->cx, internal::HV(this));
  return internal::Wrap<Object>(iso, obj != nullptr,
                                obj ? JS::ObjectValue(*obj) : JS::UndefinedValue());
}

MaybeLocal<Number> Value::ToNumber(Local<Context> context) const {
  IsolateImpl* iso = IsolateImpl::Current();
  if (Val(this).isNumber()) return internal::L<Number>(iso, Val(this));
  double d;
  bool ok = JS::ToNumber(iso->cx, internal::HV(this), &d);
  return internal::Wrap<Number>(iso, ok, JS::NumberValue(d));
}

// Unlike IntegerValue, this keeps the magnitude: 1e300 stays 1e300 and infinity stays infinity, so
// the Integer it returns may lie outside int64_t. Integer::Value does the saturating when it is
// read.
MaybeLocal<Integer> Value::ToInteger(Local<Context> context) const {
  IsolateImpl* iso = IsolateImpl::Current();
  if (Val(this).isInt32()) return internal::L<Integer>(iso, Val(this));
  double d;
  if (!JS::ToNumber(iso->cx, internal::HV(this), &d)) {
    return internal::Wrap<Integer>(iso, false, JS::UndefinedValue());
  }
  d = std::isnan(d) ? 0 : std::trunc(d);
  // Negative zero compares equal to 0, so this assignment replaces it by positive zero. For -0.5,
  // trunc gives -0 and the result becomes 0.
  if (d == 0) d = 0;  // no negative zero
  return internal::L<Integer>(iso, JS::NumberValue(d));
}

// Wraps modulo 2^32 into the signed range: 4294967295 becomes -1 and 4294967297 becomes 1. NaN and
// the infinities become 0.
MaybeLocal<Int32> Value::ToInt32(Local<Context> context) const {
  IsolateImpl* iso = IsolateImpl::Current();
  int32_t i;
  bool ok = JS::ToInt32(iso->cx, internal::HV(this), &i);
  return internal::Wrap<Int32>(iso, ok, JS::Int32Value(i));
}

MaybeLocal<Uint32> Value::ToUint32(Local<Context> context) const {
  IsolateImpl* iso = IsolateImpl::Current();
  uint32_t u;
  bool ok = JS::ToUint32(iso->cx, internal::HV(this), &u);
  return internal::Wrap<Uint32>(iso, ok, JS::NumberValue(u));
}

MaybeLocal<BigInt> Value::ToBigInt(Local<Context> context) const {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::BigInt* bi = JS::ToBigInt(iso->cx, internal::HV(this));
  return internal::Wrap<BigInt>(iso, bi != nullptr,
                                bi ? JS::BigIntValue(bi) : JS::UndefinedValue());
}

Local<Boolean> Value::ToBoolean(Isolate* isolate) const {
  return Boolean::New(isolate, BooleanValue(isolate));
}

// An empty result has two meanings: the value is no array index, with nothing reported, or its
// conversion to a string failed, which goes through ReportFailure.
MaybeLocal<Uint32> Value::ToArrayIndex(Local<Context> context) const {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  const JS::Value& v = Val(this);
  if (v.isInt32()) {
    // No negative number is an index. Answering here also avoids building a string for the common
    // small integers.
    if (v.toInt32() < 0) return MaybeLocal<Uint32>();
    return internal::L<Uint32>(iso, v);
  }
  // Everything else is judged by its string form, as property keys are. 3000000000, stored as a
  // double, is accepted through "3000000000", while "01", "1.5" and "4294967295" are refused: an
  // index must be in canonical form and at most 2^32 - 2.
  JS::RootedString str(cx, JS::ToString(cx, internal::HV(this)));
  JSLinearString* linear = str ? internal::Linear(cx, str) : nullptr;
  if (linear == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<Uint32>();
  }
  uint32_t index;
  if (!js::StringIsArrayIndex(linear, &index)) return MaybeLocal<Uint32>();
  return internal::L<Uint32>(iso, JS::NumberValue(index));
}

// Truthiness is decided without running script and cannot fail, which is why this returns a plain
// bool and ToBoolean a plain Local.
bool Value::BooleanValue(Isolate*) const { return JS::ToBoolean(internal::HV(this)); }

Maybe<double> Value::NumberValue(Local<Context> context) const {
  if (Val(this).isNumber()) return Just(Val(this).toNumber());
  IsolateImpl* iso = IsolateImpl::Current();
  double d;
  if (!JS::ToNumber(iso->cx, internal::HV(this), &d)) {
    internal::ReportFailure(iso);
    return Nothing<double>();
  }
  return Just(d);
}

Maybe<int64_t> Value::IntegerValue(Local<Context> context) const {
  if (Val(this).isInt32()) return Just<int64_t>(Val(this).toInt32());
  double d;
  // NumberValue has already reported a failed conversion, so this only passes on the empty result
  // and must not report again.
  if (!NumberValue(context).To(&d)) return Nothing<int64_t>();
  // Large values are clamped, not wrapped: infinity gives INT64_MAX, and 4294967296 stays
  // 4294967296 where Int32Value would give 0.
  return Just(internal::SaturatingInt64(d));
}

Maybe<int32_t> Value::Int32Value(Local<Context> context) const {
  if (Val(this).isInt32()) return Just(Val(this).toInt32());
  IsolateImpl* iso = IsolateImpl::Current();
  int32_t i;
  if (!JS::ToInt32(iso->cx, internal::HV(this), &i)) {
    internal::ReportFailure(iso);
    return Nothing<int32_t>();
  }
  return Just(i);
}

// Negative numbers wrap as in the language's `>>> 0`, so -1 gives 4294967295.
Maybe<uint32_t> Value::Uint32Value(Local<Context> context) const {
  IsolateImpl* iso = IsolateImpl::Current();
  uint32_t u;
  if (!JS::ToUint32(iso->cx, internal::HV(this), &u)) {
    internal::ReportFailure(iso);
    return Nothing<uint32_t>();
  }
  return Just(u);
}

// Loose equality may convert an object to a primitive and so run script that throws. That is why
// it returns a Maybe, while the strict comparisons below return a plain bool.
Maybe<bool> Value::Equals(Local<Context> context, Local<Value> that) const {
  IsolateImpl* iso = IsolateImpl::Current();
  bool equal;
  if (!JS::LooselyEqual(iso->cx, internal::HV(this), internal::HV(that), &equal)) {
    internal::ReportFailure(iso);
    return Nothing<bool>();
  }
  return Just(equal);
}

bool Value::StrictEquals(Local<Value> that) const {
  bool equal;
  // Strict comparison runs no script, and NaN differs from itself while 0 equals -0. It can fail
  // only when memory runs out, for instance while comparing long concatenated strings.
  if (!JS::StrictlyEqual(internal::CX(), internal::HV(this), internal::HV(that), &equal)) {
    internal::Fatal("Value::StrictEquals", "out of memory");
  }
  return equal;
}

// Differs from StrictEquals in two cases: NaN is the same as NaN, and 0 is not the same as -0.
bool Value::SameValue(Local<Value> that) const {
  bool same;
  if (!JS::SameValue(internal::CX(), internal::HV(this), internal::HV(that), &same)) {
    internal::Fatal("Value::SameValue", "out of memory");
  }
  return same;
}

Local<String> Value::TypeOf(Isolate* isolate) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  // Indexed directly by the JSType value, so the order must follow that enum. Null has no entry of
  // its own because the engine reports it as an object.
  static const char* const kNames[] = {"undefined", "object", "function", "string",
                                       "number",    "boolean", "symbol",  "bigint"};
  JSType type = JS_TypeOfValue(iso->cx, internal::HV(this));
  JSString* name = JS_AtomizeString(iso->cx, kNames[type]);
  if (name == nullptr) internal::Fatal("Value::TypeOf", "out of memory");
  return internal::L<String>(iso, JS::StringValue(name));
}

// Follows the language's `instanceof`: a Symbol.hasInstance method on the right-hand side decides
// if there is one, otherwise the prototype chain is searched. Either road may run script. A
// failure at any step only clears `ok`, and the single exit at the end reports it.
Maybe<bool> Value::InstanceOf(Local<Context> context, Local<Object> object) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject ctor(cx, internal::Obj(*object));
  JS::RootedId key(cx, JS::GetWellKnownSymbolKey(cx, JS::SymbolCode::hasInstance));
  JS::RootedValue method(cx);
  bool result = false;
  bool ok = JS_GetPropertyById(cx, ctor, key, &method);
  if (ok && !method.isNullOrUndefined()) {
    JS::RootedValue answer(cx);
    JS::RootedValue thisv(cx, JS::ObjectValue(*ctor));
    // A hasInstance property that is present but not callable is an error; it does not fall back
    // to the ordinary search.
    if (!method.isObject() || !JS::IsCallable(&method.toObject())) {
      internal::ThrowTypeError(cx, "Symbol.hasInstance is not a function");
      ok = false;
    } else {
      JS::RootedValueArray<1> args(cx);
      args[0].set(Val(this));
      ok = JS::Call(cx, thisv, method, args, &answer);
      // The method may return any value, so its answer is reduced to a bool, and only if the call
      // succeeded.
      result = ok && JS::ToBoolean(answer);
    }
  } else if (ok) {
    // Ordinary functions inherit a hasInstance method and take the branch above. This one serves
    // objects without it: with a plain `{}` on the right, the lookup gives undefined and the
    // object is not callable, hence the TypeError.
    if (!JS::IsCallable(ctor)) {
      internal::ThrowTypeError(cx, "Right-hand side of 'instanceof' is not callable");
      ok = false;
    } else {
      ok = JS::OrdinaryHasInstance(cx, ctor, internal::HV(this), &result);
    }
  }
  if (!ok) {
    internal::ReportFailure(iso);
    return Nothing<bool>();
  }
  return Just(result);
}

// ---- Primitives -------------------------------------------------------------

Local<Boolean> Boolean::New(Isolate* isolate, bool value) {
  return internal::L<Boolean>(IsolateImpl::From(isolate), JS::BooleanValue(value));
}
bool Boolean::Value() const { return Val(this).toBoolean(); }

// The engine's constructor picks the storage form: 3.0 is kept as an int32, while 3.5 and -0 stay
// doubles. Readers such as Integer::Value therefore have to accept both forms.
Local<Number> Number::New(Isolate* isolate, double value) {
  return internal::L<Number>(IsolateImpl::From(isolate), JS::NumberValue(value));
}
double Number::Value() const { return Val(this).toNumber(); }

Local<Integer> Integer::New(Isolate* isolate, int32_t value) {
  return internal::L<Integer>(IsolateImpl::From(isolate), JS::Int32Value(value));
}
Local<Integer> Integer::NewFromUnsigned(Isolate* isolate, uint32_t value) {
  // Goes through NumberValue because values above INT32_MAX do not fit the engine's int32 form and
  // must become doubles; 3000000000 would otherwise turn negative.
  return internal::L<Integer>(IsolateImpl::From(isolate), JS::NumberValue(value));
}
// An Integer made by ToInteger may hold an infinity; the narrower kinds are
// read modulo 2^32 like the language's own conversions, never undefined.
int64_t Integer::Value() const {
  const JS::Value& v = Val(this);
  return v.isInt32() ? v.toInt32() : internal::SaturatingInt64(v.toNumber());
}
int32_t Int32::Value() const {
  const JS::Value& v = Val(this);
  return v.isInt32() ? v.toInt32() : JS::ToInt32(v.toNumber());
}
uint32_t Uint32::Value() const {
  const JS::Value& v = Val(this);
  // A negative int32 is reinterpreted modulo 2^32, so -1 reads as 4294967295, the same result the
  // double branch gives.
  return v.isInt32() ? static_cast<uint32_t>(v.toInt32()) : JS::ToUint32(v.toNumber());
}

Local<BigInt> BigInt::New(Isolate* isolate, int64_t value) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  // The argument's type selects the signed conversion here and the unsigned one in
  // NewFromUnsigned, so the same 64 bits give -1 in one and 2^64 - 1 in the other.
  JS::BigInt* bi = JS::NumberToBigInt(iso->cx, value);
  if (bi == nullptr) internal::Fatal("BigInt::New", "out of memory");
  return internal::L<BigInt>(iso, JS::BigIntValue(bi));
}

Local<BigInt> BigInt::NewFromUnsigned(Isolate* isolate, uint64_t value) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JS::BigInt* bi = JS::NumberToBigInt(iso->cx, value);
  if (bi == nullptr) internal::Fatal("BigInt::NewFromUnsigned", "out of memory");
  return internal::L<BigInt>(iso, JS::BigIntValue(bi));
}

// Words come least significant first, with the sign kept apart, the same layout that ToWordsArray
// writes. High zero words are dropped before the size check, so a long array padded with zeros is
// still accepted.
MaybeLocal<BigInt> BigInt::NewFromWords(Local<Context> context, int sign_bit,
                                        int word_count, const uint64_t* words) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  if (word_count < 0) {
    internal::ThrowRangeError(cx, "Invalid BigInt word count");
    return internal::Wrap<BigInt>(iso, false, JS::UndefinedValue());
  }
  while (word_count > 0 && words[word_count - 1] == 0) --word_count;
  if (word_count > internal::kMaxBigIntWords) {
    internal::ThrowRangeError(cx, "Maximum BigInt size exceeded");
    return internal::Wrap<BigInt>(iso, false, JS::UndefinedValue());
  }
  JS::BigInt* bi;
  // BigInt has no negative zero, so the sign is ignored once no significant word is left.
  bool negative = sign_bit != 0 && word_count > 0;
  // The direct road needs a magnitude that one 64-bit conversion can hold: any single word if
  // positive, at most 2^63 if negative. A negative word above 2^63 goes through the text form
  // instead.
  if (word_count <= 1 && (!negative || words[0] <= (uint64_t{1} << 63))) {
    uint64_t magnitude = word_count == 0 ? 0 : words[0];
    // Negates without signed overflow: a magnitude of 2^63 yields INT64_MIN, and 5 yields -5.
    bi = negative ? JS::NumberToBigInt(cx, static_cast<int64_t>(~magnitude + 1))
                  : JS::NumberToBigInt(cx, magnitude);
  } else {
    std::string hex = negative ? "-" : "";
    // Room for the 16 hexadecimal digits of one word and the terminating null.
    char word[17];
    for (int i = word_count - 1; i >= 0; --i) {
      // Only the top word is printed without padding. Lower words need all 16 digits to keep their
      // place: the words {1, 2} give "2" followed by "0000000000000001", and dropping those zeros
      // would give 0x21.
      snprintf(word, sizeof(word), i == word_count - 1 ? "%llx" : "%016llx",
               static_cast<unsigned long long>(words[i]));
      hex += word;
    }
    bi = JS::SimpleStringToBigInt(cx, mozilla::Span<const char>(hex.data(), hex.size()), 16);
  }
  return internal::Wrap<BigInt>(iso, bi != nullptr,
                                bi ? JS::BigIntValue(bi) : JS::UndefinedValue());
}

// Returns the low 64 bits in two's complement, so -1 reads as 2^64 - 1. `lossless`, which may be
// null, tells whether the value was really in range and is false for that -1.
uint64_t BigInt::Uint64Value(bool* lossless) const {
  JS::BigInt* bi = internal::BigIntOf(this);
  if (lossless != nullptr) {
    uint64_t exact;
    *lossless = JS::BigIntFits(bi, &exact);
  }
  return JS::ToBigUint64(bi);
}

// Wraps into the signed range: 2^63 reads as INT64_MIN with `lossless` false.
int64_t BigInt::Int64Value(bool* lossless) const {
  JS::BigInt* bi = internal::BigIntOf(this);
  if (lossless != nullptr) {
    int64_t exact;
    *lossless = JS::BigIntFits(bi, &exact);
  }
  return JS::ToBigInt64(bi);
}

// Builds the full word list just to count it, so for values beyond 64 bits it costs as much as
// ToWordsArray. Zero counts as 0 words.
int BigInt::WordCount() const {
  bool negative;
  return static_cast<int>(internal::WordsOf(internal::CX(), internal::BigIntOf(this),
                                            &negative).size());
}

// On entry `*word_count` is the capacity of `words`, on return the number of words written. If the
// capacity is too small the high words are left out without any signal, so a caller that needs the
// whole value should size the array by WordCount first.
void BigInt::ToWordsArray(int* sign_bit, int* word_count, uint64_t* words) const {
  bool negative;
  std::vector<uint64_t> all =
      internal::WordsOf(internal::CX(), internal::BigIntOf(this), &negative);
  // A negative capacity is treated as 0, so nothing is written to `words` and the count comes back
  // as 0; the sign is still set.
  int n = std::max(0, std::min<int>(*word_count, static_cast<int>(all.size())));
  for (int i = 0; i < n; ++i) words[i] = all[i];
  *sign_bit = negative ? 1 : 0;
  *word_count = n;
}

}  // namespace engine
