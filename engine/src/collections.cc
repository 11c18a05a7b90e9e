// The built-in object kinds: arrays, maps, sets, dates, regular expressions,
// proxies, boxed primitives, and JSON.
//
// Everything here goes through the engine's own operations, never through
// properties a script could have replaced (Map.prototype.set, JSON.parse,
// the Proxy constructor on the global).
//
// Easy to get wrong:
//  - RegExp::Exec is RegExp.prototype.exec: a global or sticky expression
//    starts at lastIndex and moves it. No match answers the null value (test
//    IsNull() on the result), not an empty handle: empty means a throw.
//  - Proxy::Revoke does what a revocable proxy's revoke function does: it
//    clears the proxy's target and handler, after which every trap throws.
//  - A boxed primitive keeps its value in the engine's first reserved slot;
//    ValueOf reads it there, so a replaced valueOf is never called.
#include "value_internal.h"

#include <cmath>
#include <string>

namespace engine {
namespace internal {

// Object::PreviewEntries's worker (object.cc).
bool PreviewCollection(JSContext* cx, const void* self, bool* is_key_value,
                       JS::MutableHandleObject result);

namespace {

// A script proxy keeps its handler in its first extra slot.
constexpr size_t kProxyHandlerSlot = 0;
// Boolean, Number, String, Symbol and BigInt objects keep their primitive in
// their first reserved slot.
constexpr size_t kPrimitiveValueSlot = 0;

struct FlagPair {
  RegExp::Flags ours;
  uint8_t engine;
};
constexpr FlagPair kFlags[] = {
    {RegExp::kGlobal, JS::RegExpFlag::Global},
    {RegExp::kIgnoreCase, JS::RegExpFlag::IgnoreCase},
    {RegExp::kMultiline, JS::RegExpFlag::Multiline},
    {RegExp::kSticky, JS::RegExpFlag::Sticky},
    {RegExp::kUnicode, JS::RegExpFlag::Unicode},
    {RegExp::kDotAll, JS::RegExpFlag::DotAll},
    {RegExp::kHasIndices, JS::RegExpFlag::HasIndices},
};

Local<Value> Boxed(Isolate* isolate, const JS::Value& primitive) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JS::RootedValue v(iso->cx, primitive);
  JSObject* obj = JS::ToObject(iso->cx, v);
  if (obj == nullptr) Fatal("Boxed primitive", "out of memory");
  return L<Value>(iso, JS::ObjectValue(*obj));
}

const JS::Value& PrimitiveOf(const void* self) {
  return JS::GetReservedSlot(Obj(self), kPrimitiveValueSlot);
}

bool AppendJson(const char16_t* buf, uint32_t len, void* data) {
  static_cast<std::u16string*>(data)->append(buf, len);
  return true;
}

bool HasNoJsonForm(const JS::Value& v) {
  return v.isUndefined() || v.isSymbol() || (v.isObject() && JS::IsCallable(&v.toObject()));
}

// A replacer that changes nothing but notes whether the root value (the
// first it is shown, after its toJSON ran) has a JSON form: the engine
// writes "null" for a root without one, where the answer is "undefined".
bool NoteRoot(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JSObject* callee = &args.callee();
  if (js::GetFunctionNativeReserved(callee, 0).isUndefined()) {
    js::SetFunctionNativeReserved(callee, 0, JS::BooleanValue(HasNoJsonForm(args.get(1))));
  }
  args.rval().set(args.get(1));
  return true;
}

}  // namespace
}  // namespace internal

using internal::IsolateImpl;

// ---- Array ------------------------------------------------------------------

uint32_t Array::Length() const {
  JSContext* cx = internal::CX();
  JS::RootedObject obj(cx, internal::Obj(this));
  uint32_t length = 0;
  if (!JS::GetArrayLength(cx, obj, &length)) internal::Fatal("Array::Length", "not an array");
  return length;
}

Local<Array> Array::New(Isolate* isolate, int length) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSObject* array = JS::NewArrayObject(iso->cx, length < 0 ? 0 : length);
  if (array == nullptr) internal::Fatal("Array::New", "out of memory");
  return internal::L<Array>(iso, JS::ObjectValue(*array));
}

Local<Array> Array::New(Isolate* isolate, Local<Value>* elements, size_t length) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JS::RootedValueVector values(iso->cx);
  if (!values.reserve(length)) internal::Fatal("Array::New", "out of memory");
  for (size_t i = 0; i < length; ++i) values.infallibleAppend(internal::V(elements[i]));
  JSObject* array = JS::NewArrayObject(iso->cx, values);
  if (array == nullptr) internal::Fatal("Array::New", "out of memory");
  return internal::L<Array>(iso, JS::ObjectValue(*array));
}

MaybeLocal<Array> Array::NewFromUtf8(Isolate* isolate, size_t count, Utf8TextAt text_at,
                                     const void* data) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  // The vector is a root: the strings made so far stay put and alive while
  // the next ones are made, which may collect.
  JS::RootedValueVector values(cx);
  if (!values.reserve(count)) {
    JS_ReportOutOfMemory(cx);
    internal::ReportFailure(iso);
    return MaybeLocal<Array>();
  }
  for (size_t i = 0; i < count; ++i) {
    const Utf8Text text = text_at(data, i);
    JSString* string = internal::NewStringUtf8(cx, text.data, text.length);
    if (string == nullptr) {
      internal::ReportFailure(iso);
      return MaybeLocal<Array>();
    }
    values.infallibleAppend(JS::StringValue(string));
  }
  JSObject* array = JS::NewArrayObject(cx, values);
  if (array == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<Array>();
  }
  return internal::L<Array>(iso, JS::ObjectValue(*array));
}

namespace {

// An ordinary array keeps its elements behind a header of four 32-bit words
// (flags, initialised length, capacity, length) that the engine's public
// headers do not describe; the object's third word points just past it.
// StoredElementsReadable checks that layout once against an array made for
// the purpose, and the fast read is never taken if it does not hold.
struct ElementsHeader {
  uint32_t flags;
  uint32_t initialized_length;
  uint32_t capacity;
  uint32_t length;
};
static_assert(sizeof(ElementsHeader) == 2 * sizeof(JS::Value), "two values of header");

const JS::Value* StoredElements(JSObject* array, uint32_t* initialized) {
  auto* shadow = reinterpret_cast<JS::shadow::Object*>(array);
  const auto* elements = static_cast<const JS::Value*>(shadow->_1);
  *initialized = reinterpret_cast<const ElementsHeader*>(elements)[-1].initialized_length;
  return elements;
}

bool StoredElementsReadable(JSContext* cx) {
  static std::atomic<int> state{0};  // 0 unknown, 1 readable, 2 not
  int known = state.load(std::memory_order_relaxed);
  if (known != 0) return known == 1;
  JS::RootedValueArray<3> values(cx);
  for (int i = 0; i < 3; ++i) values[i].setInt32(7 + i);
  JS::RootedObject probe(cx, JS::NewArrayObject(cx, values));
  if (probe == nullptr) {
    JS_ClearPendingException(cx);
    return false;
  }
  uint32_t initialized = 0;
  const JS::Value* elements = StoredElements(probe, &initialized);
  bool readable = JS::GetClass(probe) == js::ProtoKeyToClass(JSProto_Array) &&
                  initialized == 3 &&
                  reinterpret_cast<const ElementsHeader*>(elements)[-1].length == 3;
  for (int i = 0; readable && i < 3; ++i) readable = elements[i] == JS::Int32Value(7 + i);
  state.store(readable ? 1 : 2, std::memory_order_relaxed);
  return readable;
}

// The storage of an ordinary array when its elements [0, count) are all
// there, or null.
const JS::Value* FullStoredElements(JSContext* cx, JSObject* array, uint32_t count) {
  if (JS::GetClass(array) != js::ProtoKeyToClass(JSProto_Array)) return nullptr;
  if (!StoredElementsReadable(cx)) return nullptr;
  uint32_t initialized;
  const JS::Value* elements = StoredElements(array, &initialized);
  if (count > initialized) return nullptr;
  // A hole reads through to the prototypes; an element made an accessor
  // leaves a hole here (or leaves this storage altogether).
  for (uint32_t i = 0; i < count; ++i) {
    if (elements[i].isMagic()) return nullptr;
  }
  return elements;
}

}  // namespace

namespace internal {

bool HoldsStoredElements(JSContext* cx, JSObject* array, uint32_t count) {
  return FullStoredElements(cx, array, count) != nullptr;
}

bool StoredElement(JSContext* cx, JSObject* array, uint32_t index, JS::Value* out) {
  if (JS::GetClass(array) != js::ProtoKeyToClass(JSProto_Array)) return false;
  if (!StoredElementsReadable(cx)) return false;
  uint32_t initialized;
  const JS::Value* elements = StoredElements(array, &initialized);
  if (index >= initialized || elements[index].isMagic()) return false;
  *out = elements[index];
  return true;
}

}  // namespace internal

bool Array::GetStoredElements(uint32_t count, Local<Value>* out) const {
  IsolateImpl* iso = IsolateImpl::Current();
  const JS::Value* elements = FullStoredElements(iso->cx, internal::Obj(this), count);
  if (elements == nullptr) return false;
  // Making handles allocates only outside the collected heap, so the
  // storage stays where it is.
  for (uint32_t i = 0; i < count; ++i) out[i] = internal::L<Value>(iso, elements[i]);
  return true;
}

bool Array::HoldsStoredElements(uint32_t count) const {
  return internal::HoldsStoredElements(internal::CX(), internal::Obj(this), count);
}

uint32_t Array::GetStoredUint8ArrayBytes(uint32_t start, uint32_t count, Bytes* out) const {
  JSContext* cx = internal::CX();
  JSObject* array = internal::Obj(this);
  uint32_t end;
  if (__builtin_add_overflow(start, count, &end)) return 0;
  // A hole is not a Uint8Array, so the walk below stops at one; only the
  // bounds need checking here.
  if (JS::GetClass(array) != js::ProtoKeyToClass(JSProto_Array)) return 0;
  if (!StoredElementsReadable(cx)) return 0;
  uint32_t initialized;
  const JS::Value* elements = StoredElements(array, &initialized);
  if (end > initialized) return 0;
  // Each item costs a cache miss on its object when the list is long; asking
  // for the objects a few items ahead lets those misses overlap.
  constexpr uint32_t kAhead = 32;
  const JSClass* uint8_class = JS::Uint8Array::clasp();
  for (uint32_t i = start; i < end; ++i) {
    if (i + kAhead < end && elements[i + kAhead].isObject()) {
      __builtin_prefetch(&elements[i + kAhead].toObject());
    }
    const JS::Value& value = elements[i];
    if (!value.isObject()) return i - start;
    JSObject* obj = &value.toObject();
    if (JS::GetClass(obj) != uint8_class) return i - start;
    out[i - start].length =
        size_t(JS::GetReservedSlot(obj, js::detail::TypedArrayLengthSlot).toPrivate());
    out[i - start].data =
        JS::GetMaybePtrFromReservedSlot<uint8_t>(obj, js::detail::TypedArrayDataSlot);
  }
  return count;
}

// ---- Map and Set ------------------------------------------------------------

namespace {

Local<Array> Entries(const void* self) {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedObject result(iso->cx);
  bool key_value;
  if (!internal::PreviewCollection(iso->cx, self, &key_value, &result)) {
    internal::Fatal("AsArray", "out of memory");
  }
  return internal::L<Array>(iso, JS::ObjectValue(*result));
}

// Runs one engine collection call on `self` and reports its failure.
template <class F>
bool CollectionCall(const void* self, F&& call) {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedObject obj(iso->cx, internal::Obj(self));
  if (call(iso->cx, obj)) return true;
  internal::ReportFailure(iso);
  return false;
}

}  // namespace

Local<Map> Map::New(Isolate* isolate) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSObject* map = JS::NewMapObject(iso->cx);
  if (map == nullptr) internal::Fatal("Map::New", "out of memory");
  return internal::L<Map>(iso, JS::ObjectValue(*map));
}

size_t Map::Size() const {
  JSContext* cx = internal::CX();
  JS::RootedObject obj(cx, internal::Obj(this));
  return JS::MapSize(cx, obj);
}

void Map::Clear() {
  CollectionCall(this, [](JSContext* cx, JS::HandleObject obj) { return JS::MapClear(cx, obj); });
}

MaybeLocal<Value> Map::Get(Local<Context> context, Local<Value> key) {
  JS::RootedValue result(internal::CX());
  if (!CollectionCall(this, [&](JSContext* cx, JS::HandleObject obj) {
        return JS::MapGet(cx, obj, internal::HV(key), &result);
      })) {
    return MaybeLocal<Value>();
  }
  return internal::L<Value>(IsolateImpl::Current(), result);
}

MaybeLocal<Map> Map::Set(Local<Context> context, Local<Value> key, Local<Value> value) {
  if (!CollectionCall(this, [&](JSContext* cx, JS::HandleObject obj) {
        return JS::MapSet(cx, obj, internal::HV(key), internal::HV(value));
      })) {
    return MaybeLocal<Map>();
  }
  return Local<Map>(reinterpret_cast<Map*>(this));
}

Maybe<bool> Map::Has(Local<Context> context, Local<Value> key) {
  bool found;
  if (!CollectionCall(this, [&](JSContext* cx, JS::HandleObject obj) {
        return JS::MapHas(cx, obj, internal::HV(key), &found);
      })) {
    return Nothing<bool>();
  }
  return Just(found);
}

Maybe<bool> Map::Delete(Local<Context> context, Local<Value> key) {
  bool found;
  if (!CollectionCall(this, [&](JSContext* cx, JS::HandleObject obj) {
        return JS::MapDelete(cx, obj, internal::HV(key), &found);
      })) {
    return Nothing<bool>();
  }
  return Just(found);
}

Local<Array> Map::AsArray() const { return Entries(this); }

Local<Set> Set::New(Isolate* isolate) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSObject* set = JS::NewSetObject(iso->cx);
  if (set == nullptr) internal::Fatal("Set::New", "out of memory");
  return internal::L<Set>(iso, JS::ObjectValue(*set));
}

size_t Set::Size() const {
  JSContext* cx = internal::CX();
  JS::RootedObject obj(cx, internal::Obj(this));
  return JS::SetSize(cx, obj);
}

void Set::Clear() {
  CollectionCall(this, [](JSContext* cx, JS::HandleObject obj) { return JS::SetClear(cx, obj); });
}

MaybeLocal<Set> Set::Add(Local<Context> context, Local<Value> key) {
  if (!CollectionCall(this, [&](JSContext* cx, JS::HandleObject obj) {
        return JS::SetAdd(cx, obj, internal::HV(key));
      })) {
    return MaybeLocal<Set>();
  }
  return Local<Set>(reinterpret_cast<Set*>(this));
}

Maybe<bool> Set::Has(Local<Context> context, Local<Value> key) {
  bool found;
  if (!CollectionCall(this, [&](JSContext* cx, JS::HandleObject obj) {
        return JS::SetHas(cx, obj, internal::HV(key), &found);
      })) {
    return Nothing<bool>();
  }
  return Just(found);
}

Maybe<bool> Set::Delete(Local<Context> context, Local<Value> key) {
  bool found;
  if (!CollectionCall(this, [&](JSContext* cx, JS::HandleObject obj) {
        return JS::SetDelete(cx, obj, internal::HV(key), &found);
      })) {
    return Nothing<bool>();
  }
  return Just(found);
}

Local<Array> Set::AsArray() const { return Entries(this); }

// ---- Date -------------------------------------------------------------------

MaybeLocal<Value> Date::New(Local<Context> context, double time) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSObject* date = JS::NewDateObject(iso->cx, JS::TimeClip(time));
  if (date == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<Value>();
  }
  return internal::L<Value>(iso, JS::ObjectValue(*date));
}

double Date::ValueOf() const {
  JSContext* cx = internal::CX();
  JS::RootedObject obj(cx, internal::Obj(this));
  double ms;
  if (!js::DateGetMsecSinceEpoch(cx, obj, &ms)) internal::Fatal("Date::ValueOf", "not a date");
  return ms;
}

void Date::DateTimeConfigurationChangeNotification(Isolate*) { JS::ResetTimeZone(); }

// ---- RegExp -----------------------------------------------------------------

MaybeLocal<RegExp> RegExp::New(Local<Context> context, Local<String> pattern, Flags flags) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  uint8_t engine_flags = 0;
  for (const internal::FlagPair& pair : internal::kFlags) {
    if (flags & pair.ours) engine_flags |= pair.engine;
  }
  std::u16string source = internal::ToUtf16(cx, internal::Str(*pattern));
  JSObject* re = JS::NewUCRegExpObject(cx, source.data(), source.size(),
                                       JS::RegExpFlags(engine_flags));
  if (re == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<RegExp>();
  }
  return internal::L<RegExp>(iso, JS::ObjectValue(*re));
}

MaybeLocal<Object> RegExp::Exec(Local<Context> context, Local<String> subject) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject re(cx, internal::Obj(this));
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  Flags flags = GetFlags();
  bool moves = flags & (kGlobal | kSticky);
  std::u16string text = internal::ToUtf16(cx, internal::Str(*subject));
  JS::RootedValue last_index(cx, JS::Int32Value(0));
  JS::RootedValue result(cx);
  double start = 0;
  bool ok = true;
  if (moves) {
    ok = JS_GetProperty(cx, re, "lastIndex", &last_index) &&
         JS::ToNumber(cx, last_index, &start);
    start = std::isnan(start) || start < 0 ? 0 : std::trunc(start);
  }
  if (ok && start > static_cast<double>(text.size())) {
    result.setNull();
  } else if (ok) {
    size_t index = static_cast<size_t>(start);
    ok = JS::ExecuteRegExp(cx, global, re, text.data(), text.size(), &index, false, &result);
    if (ok && moves && !result.isNull()) last_index.setNumber(static_cast<double>(index));
  }
  if (ok && moves && result.isNull()) last_index.setInt32(0);
  if (ok && moves) ok = JS_SetProperty(cx, re, "lastIndex", last_index);
  if (!ok) {
    internal::ReportFailure(iso);
    return MaybeLocal<Object>();
  }
  return internal::L<Object>(iso, result);
}

Local<String> RegExp::GetSource() const {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedObject re(iso->cx, internal::Obj(this));
  JSString* source = JS::GetRegExpSource(iso->cx, re);
  if (source == nullptr) internal::Fatal("RegExp::GetSource", "out of memory");
  return internal::L<String>(iso, JS::StringValue(source));
}

RegExp::Flags RegExp::GetFlags() const {
  JSContext* cx = internal::CX();
  JS::RootedObject re(cx, internal::Obj(this));
  uint8_t engine_flags = JS::GetRegExpFlags(cx, re).value();
  int flags = kNone;
  for (const internal::FlagPair& pair : internal::kFlags) {
    if (engine_flags & pair.engine) flags |= pair.ours;
  }
  return static_cast<Flags>(flags);
}

// ---- Proxy ------------------------------------------------------------------

Local<Value> Proxy::GetTarget() {
  JSObject* target = js::GetProxyTargetObject(internal::Obj(this));
  return internal::L<Value>(target ? JS::ObjectValue(*target) : JS::NullValue());
}

Local<Value> Proxy::GetHandler() {
  const JS::Value& handler =
      js::GetProxyReservedSlot(internal::Obj(this), internal::kProxyHandlerSlot);
  return internal::L<Value>(handler.isObject() ? handler : JS::NullValue());
}

bool Proxy::IsRevoked() const {
  return js::GetProxyReservedSlot(internal::Obj(this), internal::kProxyHandlerSlot).isNull();
}

void Proxy::Revoke() {
  JSObject* obj = internal::Obj(this);
  js::SetProxyPrivate(obj, JS::NullValue());
  js::SetProxyReservedSlot(obj, internal::kProxyHandlerSlot, JS::NullValue());
}

MaybeLocal<Proxy> Proxy::New(Local<Context> context, Local<Object> target,
                             Local<Object> handler) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject ctor(cx);
  JS::RootedObject proxy(cx);
  JS::RootedValueArray<2> args(cx);
  args[0].set(internal::V(target));
  args[1].set(internal::V(handler));
  bool ok = JS_GetClassObject(cx, JSProto_Proxy, &ctor);
  if (ok) {
    JS::RootedValue ctor_value(cx, JS::ObjectValue(*ctor));
    ok = JS::Construct(cx, ctor_value, args, &proxy);
  }
  if (!ok) {
    internal::ReportFailure(iso);
    return MaybeLocal<Proxy>();
  }
  return internal::L<Proxy>(iso, JS::ObjectValue(*proxy));
}

// ---- Boxed primitives -------------------------------------------------------

Local<Value> BooleanObject::New(Isolate* isolate, bool value) {
  return internal::Boxed(isolate, JS::BooleanValue(value));
}
bool BooleanObject::ValueOf() const { return internal::PrimitiveOf(this).toBoolean(); }

Local<Value> NumberObject::New(Isolate* isolate, double value) {
  return internal::Boxed(isolate, JS::NumberValue(value));
}
double NumberObject::ValueOf() const { return internal::PrimitiveOf(this).toNumber(); }

Local<Value> StringObject::New(Isolate* isolate, Local<String> value) {
  return internal::Boxed(isolate, internal::V(value));
}
Local<String> StringObject::ValueOf() const {
  return internal::L<String>(internal::PrimitiveOf(this));
}

Local<Value> SymbolObject::New(Isolate* isolate, Local<Symbol> value) {
  return internal::Boxed(isolate, internal::V(value));
}
Local<Symbol> SymbolObject::ValueOf() const {
  return internal::L<Symbol>(internal::PrimitiveOf(this));
}

Local<Value> BigIntObject::New(Isolate* isolate, int64_t value) {
  return internal::Boxed(isolate, internal::V(BigInt::New(isolate, value)));
}
Local<BigInt> BigIntObject::ValueOf() const {
  return internal::L<BigInt>(internal::PrimitiveOf(this));
}

// ---- JSON -------------------------------------------------------------------

MaybeLocal<Value> JSON::Parse(Local<Context> context, Local<String> json_string) {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedString text(iso->cx, internal::Str(*json_string));
  JS::RootedValue result(iso->cx);
  if (!JS_ParseJSON(iso->cx, text, &result)) {
    internal::ReportFailure(iso);
    return MaybeLocal<Value>();
  }
  return internal::L<Value>(iso, result);
}

MaybeLocal<String> JSON::Stringify(Local<Context> context, Local<Value> json_object,
                                   Local<String> gap) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedValue value(cx, internal::V(json_object));
  JS::RootedValue space(cx, gap.IsEmpty() ? JS::UndefinedValue() : internal::V(gap));
  // Objects and BigInts may have a toJSON that decides; other values are
  // known at once.
  bool no_form = internal::HasNoJsonForm(value);
  JS::RootedObject replacer(cx);
  if (!no_form && (value.isObject() || value.isBigInt())) {
    JSFunction* fun = js::NewFunctionWithReserved(cx, internal::NoteRoot, 2, 0, nullptr);
    if (fun == nullptr) {
      internal::ReportFailure(iso);
      return MaybeLocal<String>();
    }
    replacer = JS_GetFunctionObject(fun);
  }
  std::u16string out;
  if (!no_form && !JS_Stringify(cx, &value, replacer, space, internal::AppendJson, &out)) {
    internal::ReportFailure(iso);
    return MaybeLocal<String>();
  }
  if (replacer) no_form = js::GetFunctionNativeReserved(replacer, 0).isTrue();
  // No JSON form: the answer is `undefined`, as text.
  if (no_form) out = u"undefined";
  JSString* str = internal::NewStringTwoByte(cx, out.data(), out.size());
  if (str == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<String>();
  }
  return internal::L<String>(iso, JS::StringValue(str));
}

}  // namespace engine
