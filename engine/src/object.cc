// Objects: property access and the object-level operations.
//
// Results follow the language's non-throwing forms: Set, Delete,
// CreateDataProperty, DefineOwnProperty and DefineProperty answer
// Just(false) when the object refuses, and Nothing only when an exception is
// pending (a getter, setter or proxy trap threw). SetIntegrityLevel and
// SetPrototype throw a TypeError when refused, as Object.freeze and
// Object.setPrototypeOf do.
//
// "Real" properties (HasRealNamedProperty, GetRealNamedProperty) are those
// not produced by an interceptor. An object with interceptors is a proxy the
// layer made over an ordinary target that holds its real properties, so they
// are read from the target; a script Proxy has no real properties at all.
//
// Keys (GetPropertyNames, GetOwnPropertyNames) are collected per object along
// the prototype chain; a key seen lower in the chain hides the same key
// higher up even when the lower one is not enumerable, as in for-in. With
// ONLY_WRITABLE an accessor counts as writable when it has a setter.
//
// PreviewEntries reads maps and sets through the engine's own iteration
// (never the script-visible, replaceable methods) and weak collections
// through its key enumeration. Map and set iterators answer an empty array:
// the engine has no way to look at an iterator's position without moving it.
#include "value_internal.h"

namespace engine {
namespace internal {

namespace {

// Turns a key into the engine's property id. An object used as a key is converted by running its
// script-visible conversion methods, so this can throw, and callers treat false as a failed
// operation.
bool ToId(JSContext* cx, Local<Value> key, JS::MutableHandleId id) {
  return JS_ValueToId(cx, HV(key), id);
}

// The shared exit for Maybe<bool> methods: the failure is reported before Nothing is returned. A
// refusal without an exception must not come through here.
Maybe<bool> Fail(IsolateImpl* iso) {
  ReportFailure(iso);
  return Nothing<bool>();
}

// The counterpart of Fail for methods that return a handle.
template <class T>
MaybeLocal<T> FailLocal(IsolateImpl* iso) {
  ReportFailure(iso);
  return MaybeLocal<T>();
}

// An id holds small indices as integers and larger ones as strings. Index 7 takes the first
// branch, while 4000000000 does not fit a signed 32-bit integer and is recognised from its text.
// Symbols are not indices.
bool IsIndexKey(JSContext* cx, JS::HandleId id) {
  if (id.isInt()) return true;
  if (!id.isString()) return false;
  uint32_t index;
  return js::StringIsArrayIndex(id.toLinearString(), &index);
}

// Own or inherited "constructor" data properties, read without getters.
JSString* ConstructorFromChain(JSContext* cx, JS::HandleObject start) {
  JS::RootedObject obj(cx, start);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  // The walk ends at a proxy, since looking further would run its traps, and after 64 objects,
  // which bounds the work on very long chains.
  for (int depth = 0; obj && !js::IsProxy(obj) && depth < 64; ++depth) {
    if (!JS_GetOwnPropertyDescriptor(cx, obj, "constructor", &desc)) break;
    if (desc.isSome() && desc->isDataDescriptor() && desc->value().isObject()) {
      JSObject* ctor = &desc->value().toObject();
      if (JS_ObjectIsFunction(ctor)) {
        // A function without a name does not end the search, so an anonymous constructor low in
        // the chain lets a named one further up supply the answer.
        JSString* name = JS_GetFunctionDisplayId(JS_GetObjectFunction(ctor));
        if (name != nullptr && JS::GetStringLength(name) > 0) return name;
      }
    }
    // Reads the stored prototype link without calling anything that could run script.
    obj = js::GetStaticPrototype(obj);
  }
  // A failed lookup leaves the loop early. Callers treat null as "no name found" and not as an
  // error, so no exception may be left pending.
  JS_ClearPendingException(cx);
  return nullptr;
}

// An own property of an ordinary object (or of the target of an object with
// interceptors): its descriptor, or nothing for script proxies.
bool RealOwnDescriptor(JSContext* cx, JSObject* start, JS::HandleId id,
                       JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) {
  // Emptied first so that the early return for script proxies reads as "not found" rather than as
  // an old value from the caller.
  desc.set(mozilla::Nothing());
  JSObject* target = InterceptorTarget(start);
  // The target is looked up before the proxy test because an object with interceptors is a proxy
  // too, yet it does have real properties, which sit on its target.
  if (target == nullptr && js::IsScriptedProxy(start)) return true;
  JS::RootedObject obj(cx, target != nullptr ? target : start);
  return JS_GetOwnPropertyDescriptorById(cx, obj, id, desc);
}

// Copies just the fields the caller set. An absent field stays absent in the engine's descriptor,
// so redefining a property with only enumerable set keeps its current value and its other
// attributes. False means that a TypeError is pending.
bool ToEngineDescriptor(JSContext* cx, PropertyDescriptor& from,
                        JS::MutableHandle<JS::PropertyDescriptor> to) {
  to.set(JS::PropertyDescriptor::Empty());
  auto accessor = [&](Local<Value> fn, JSObject** out) {
    const JS::Value& v = V(fn);
    // An explicit undefined is not the same as an absent field: it yields a null function, which
    // removes the getter or setter, while an absent one leaves it as it was.
    if (v.isUndefined()) {
      *out = nullptr;
      return true;
    }
    if (v.isObject() && JS::IsCallable(&v.toObject())) {
      *out = &v.toObject();
      return true;
    }
    ThrowTypeError(cx, "Getter and setter must be functions or undefined");
    return false;
  };
  if (from.has_get()) {
    JSObject* getter;
    if (!accessor(from.get(), &getter)) return false;
    to.get().setGetter(getter);
  }
  if (from.has_set()) {
    JSObject* setter;
    if (!accessor(from.set(), &setter)) return false;
    to.get().setSetter(setter);
  }
  if (from.has_value()) to.get().setValue(V(from.value()));
  if (from.has_writable()) to.get().setWritable(from.writable());
  if (from.has_enumerable()) to.get().setEnumerable(from.enumerable());
  if (from.has_configurable()) to.get().setConfigurable(from.configurable());
  return true;
}

// The caller's key options bundled for the walk in CollectKeys. `filter` is a set of
// PropertyFilter bits that are tested one by one.
struct KeyQuery {
  KeyCollectionMode mode;
  int filter;
  IndexFilter index_filter;
  KeyConversionMode conversion;
};

// The return value and `passes` say different things: false means an engine call failed, while a
// key that is merely filtered out returns true with `passes` false. The cheap tests on the id come
// first and the descriptor is fetched only when an attribute matters.
bool PassesFilter(JSContext* cx, JS::HandleObject obj, JS::HandleId id,
                  const KeyQuery& q, bool* passes) {
  *passes = false;
  if (id.isSymbol() ? (q.filter & SKIP_SYMBOLS) : (q.filter & SKIP_STRINGS)) return true;
  if (q.index_filter == IndexFilter::kSkipIndices && IsIndexKey(cx, id)) return true;
  if (q.filter & (ONLY_ENUMERABLE | ONLY_WRITABLE | ONLY_CONFIGURABLE)) {
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
    // On a script proxy this runs a trap, which is a reason to leave it out when no attribute
    // filter is set.
    if (!JS_GetOwnPropertyDescriptorById(cx, obj, id, &desc)) return false;
    // The key was listed but has no descriptor now, for example because a trap or getter removed
    // it in the meantime. It is left out without an error.
    if (desc.isNothing()) return true;
    if ((q.filter & ONLY_ENUMERABLE) && !desc->enumerable()) return true;
    if ((q.filter & ONLY_CONFIGURABLE) && !desc->configurable()) return true;
    if (q.filter & ONLY_WRITABLE) {
      bool writable = desc->isAccessorDescriptor() ? desc->setter() != nullptr
                                                   : desc->writable();
      if (!writable) return true;
    }
  }
  *passes = true;
  return true;
}

// Ids that are integers come back as numbers. Unless the caller asked to keep numbers they are
// turned into text, so index 7 becomes "7". Strings and symbols pass through unchanged.
bool KeyValue(JSContext* cx, JS::HandleId id, KeyConversionMode conversion,
              JS::MutableHandleValue out) {
  if (!JS_IdToValue(cx, id, out)) return false;
  if (out.isInt32() && conversion != KeyConversionMode::kKeepNumbers) {
    JSString* str = JS::ToString(cx, out);
    if (str == nullptr) return false;
    out.setString(str);
  }
  return true;
}

// Gathers the keys object by object from `start` upwards and builds the array at the end. In
// own-only mode it stops after the first object and needs no `seen` set.
bool CollectKeys(JSContext* cx, JS::HandleObject start, const KeyQuery& q,
                 JS::MutableHandleValue result) {
  JS::RootedValueVector keys(cx);
  JS::RootedObject obj(cx, start);
  // Keys already met lower in the chain; only needed past the first object.
  JS::RootedObject seen(cx);
  bool walk = q.mode == KeyCollectionMode::kIncludePrototypes;
  if (walk) {
    seen = JS::NewSetObject(cx);
    if (!seen) return false;
  }
  JS::RootedIdVector ids(cx);
  JS::RootedValue key(cx);
  JS::RootedId id(cx);
  while (obj) {
    ids.clear();
    // Asks for non-enumerable keys and symbols as well, whatever the filter says, because a
    // filtered key must still be able to hide the same key higher up.
    if (!js::GetPropertyKeys(cx, obj, JSITER_OWNONLY | JSITER_HIDDEN | JSITER_SYMBOLS, &ids)) {
      return false;
    }
    for (size_t i = 0; i < ids.length(); ++i) {
      id = ids[i];
      if (walk) {
        if (!JS_IdToValue(cx, id, &key)) return false;
        bool dup;
        // The key is recorded before PassesFilter sees it, and this order does the hiding. If an
        // object has a non-enumerable "x" and its prototype an enumerable "x", an ONLY_ENUMERABLE
        // query drops the first through the filter and the second as a duplicate, so "x" is not
        // listed.
        if (!JS::SetHas(cx, seen, key, &dup)) return false;
        if (dup) continue;
        if (!JS::SetAdd(cx, seen, key)) return false;
      }
      bool passes;
      if (!PassesFilter(cx, obj, id, q, &passes)) return false;
      if (!passes) continue;
      if (!KeyValue(cx, id, q.conversion, &key) || !keys.append(key)) return false;
    }
    if (!walk) break;
    // For a script proxy this may call its getPrototypeOf trap, so it can throw as well as return
    // null at the end of the chain.
    if (!JS_GetPrototype(cx, obj, &obj)) return false;
  }
  JSObject* array = JS::NewArrayObject(cx, keys);
  if (array == nullptr) return false;
  result.setObject(*array);
  return true;
}

// IsArray of the language: a script proxy is an array when its target is.
bool IsArrayThroughProxies(JSContext* cx, JSObject* start, bool* is_array) {
  // Follows nested script proxies to the innermost target. A revoked proxy has no target left, and
  // the language demands a TypeError for it, so the answer is given through `is_array` and the
  // return value reports failure.
  JSObject* obj = start;
  while (js::IsScriptedProxy(obj)) {
    obj = js::GetProxyTargetObject(obj);
    if (obj == nullptr) {
      ThrowTypeError(cx, "Cannot perform 'IsArray' on a proxy that has been revoked");
      return false;
    }
  }
  *is_array = JS::GetClass(obj) == js::ProtoKeyToClass(JSProto_Array);
  return true;
}

// Works out the name Object.prototype.toString uses when there is no string toStringTag. The
// result is a string literal, so it needs no rooting; it is null exactly when `ok` is false, with
// the exception left for the caller.
const char* BuiltinTag(JSContext* cx, JS::HandleObject obj, bool* ok) {
  bool is_array;
  *ok = IsArrayThroughProxies(cx, obj, &is_array);
  if (!*ok) return nullptr;
  if (is_array) return "Array";
  // Proxies other than those over arrays are not looked into: a proxy over a Date answers
  // "Object", and a callable proxy answers "Function".
  if (!js::IsProxy(obj)) {
    js::ESClass cls;
    if (!JS::GetBuiltinClass(cx, obj, &cls)) {
      *ok = false;
      return nullptr;
    }
    switch (cls) {
      case js::ESClass::Arguments: return "Arguments";
      case js::ESClass::Error: return "Error";
      case js::ESClass::Boolean: return "Boolean";
      case js::ESClass::Number: return "Number";
      case js::ESClass::String: return "String";
      case js::ESClass::Date: return "Date";
      case js::ESClass::RegExp: return "RegExp";
      default: break;
    }
  }
  // Callability is tested last, after the array and class checks, and covers functions and
  // callable proxies alike.
  return JS::IsCallable(obj) ? "Function" : "Object";
}

// Appends a map's or set's contents, for the engine's forEach, to the array
// given as `this`: key and value for maps, the value for sets.
bool AppendEntry(JSContext* cx, unsigned argc, JS::Value* vp) {
  // The engine calls this as a forEach callback, so argument 0 is the value and argument 1 is the
  // key.
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject out(cx, &args.thisv().toObject());
  // Stored by ForEachEntry in the function's reserved slot, as a native callback has no closure to
  // carry it.
  bool key_value = js::GetFunctionNativeReserved(&args.callee(), 0).toBoolean();
  uint32_t length;
  if (!JS::GetArrayLength(cx, out, &length)) return false;
  // The key goes in first and moves `length` on, so the value lands right behind it. With four
  // elements already present, the key is written at 4 and the value at 5.
  if (key_value && !JS_SetElement(cx, out, length++, args.get(1))) return false;
  if (!JS_SetElement(cx, out, length, args.get(0))) return false;
  args.rval().setUndefined();
  return true;
}

// Runs the engine's own forEach with a native callback, which keeps methods that script has
// replaced out of the way. The output array travels as the `this` value and the map flag in a
// reserved slot.
bool ForEachEntry(JSContext* cx, JS::HandleObject collection, bool is_map,
                  JS::HandleObject out) {
  JSFunction* fun = js::NewFunctionWithReserved(cx, AppendEntry, 3, 0, nullptr);
  if (fun == nullptr) return false;
  JS::RootedValue callback(cx, JS::ObjectValue(*JS_GetFunctionObject(fun)));
  js::SetFunctionNativeReserved(&callback.toObject(), 0, JS::BooleanValue(is_map));
  JS::RootedValue thisv(cx, JS::ObjectValue(*out));
  return is_map ? JS::MapForEach(cx, collection, callback, thisv)
                : JS::SetForEach(cx, collection, callback, thisv);
}

bool WeakEntries(JSContext* cx, JS::HandleObject collection, bool is_map,
                 JS::HandleObject out) {
  // The key list is a snapshot in an array, which also holds the keys strongly while the values
  // are looked up. The order of the keys is up to the engine and must not be relied on.
  JS::RootedObject keys(cx);
  bool ok = is_map ? JS_NondeterministicGetWeakMapKeys(cx, collection, &keys)
                   : JS_NondeterministicGetWeakSetKeys(cx, collection, &keys);
  if (!ok) return false;
  uint32_t count;
  if (!JS::GetArrayLength(cx, keys, &count)) return false;
  JS::RootedValue key(cx), value(cx);
  // The write position, kept apart from `i` because a map entry takes two places: the key with i =
  // 2 goes to 4 and its value to 5. For a set the two counters stay equal.
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!JS_GetElement(cx, keys, i, &key)) return false;
    if (is_map) {
      JS::RootedObject key_obj(cx, &key.toObject());
      if (!JS::GetWeakMapEntry(cx, collection, key_obj, &value) ||
          !JS_SetElement(cx, out, n++, key) || !JS_SetElement(cx, out, n++, value)) {
        return false;
      }
    } else if (!JS_SetElement(cx, out, n++, key)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Functions answer "Function" at once, without a look at their chain. For other objects the name
// comes from the nearest usable constructor, and null means none was found. An object with
// interceptors is judged by its target, so no interceptor runs.
JSString* ConstructorNameOf(JSContext* cx, JS::HandleObject start) {
  JSObject* target = InterceptorTarget(start);
  JS::RootedObject obj(cx, target != nullptr ? target : start.get());
  if (!js::IsProxy(obj) && JS_ObjectIsFunction(obj)) return JS_AtomizeString(cx, "Function");
  return ConstructorFromChain(cx, obj);
}

// Entries of a map, set or weak collection, see Object::PreviewEntries.
bool PreviewCollection(JSContext* cx, const void* self, bool* is_key_value,
                       JS::MutableHandleObject result) {
  // `self` is the handle address that Obj also reads, so the type tests can be asked through the
  // public Value methods.
  const Value* value = reinterpret_cast<const Value*>(self);
  JS::RootedObject obj(cx, Obj(self));
  // Made before the kind is known, since the empty array is already the right answer for map and
  // set iterators.
  result.set(JS::NewArrayObject(cx, 0));
  if (!result) return false;
  if (value->IsMap() || value->IsSet()) {
    *is_key_value = value->IsMap();
    return ForEachEntry(cx, obj, *is_key_value, result);
  }
  if (value->IsWeakMap() || value->IsWeakSet()) {
    *is_key_value = value->IsWeakMap();
    return WeakEntries(cx, obj, *is_key_value, result);
  }
  *is_key_value = false;
  return true;
}

}  // namespace internal

using internal::IsolateImpl;

// The constructors record which fields are present apart from their values, and ToEngineDescriptor
// copies by those flags. With the default constructor no field is given a value here.
PropertyDescriptor::PropertyDescriptor() = default;
PropertyDescriptor::PropertyDescriptor(Local<Value> value)
    : value_(value), has_value_(true) {}
// Enumerable and configurable are left out, so defining a new property with this descriptor makes
// both false, as the language prescribes for missing fields.
PropertyDescriptor::PropertyDescriptor(Local<Value> value, bool writable)
    : value_(value), has_value_(true), has_writable_(true), writable_(writable) {}
// An empty handle means that the accessor is not mentioned, while a handle to undefined means it
// is explicitly set to none.
PropertyDescriptor::PropertyDescriptor(Local<Value> get, Local<Value> set)
    : get_(get), set_(set), has_get_(!get.IsEmpty()), has_set_(!set.IsEmpty()) {}
PropertyDescriptor::~PropertyDescriptor() = default;

Local<Object> Object::New(Isolate* isolate) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSObject* obj = JS_NewPlainObject(iso->cx);
  // A bare Local cannot carry an exception, so a failed allocation is fatal instead of being
  // returned.
  if (obj == nullptr) internal::Fatal("Object::New", "out of memory");
  return internal::L<Object>(iso, JS::ObjectValue(*obj));
}

// Builds an object with a given prototype and `length` own properties taken pairwise from the two
// arrays. The properties are defined rather than set, so setters on the prototype are not called.
Local<Object> Object::New(Isolate* isolate, Local<Value> prototype_or_null,
                          Local<Name>* names, Local<Value>* values, size_t length) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  const JS::Value& p = internal::V(prototype_or_null);
  // Anything that is not an object is treated as null here, so passing undefined also gives an
  // object without a prototype.
  JS::RootedObject proto(cx, p.isObject() ? &p.toObject() : nullptr);
  JS::RootedObject obj(cx, JS_NewObjectWithGivenProto(cx, nullptr, proto));
  if (!obj) internal::Fatal("Object::New", "out of memory");
  JS::RootedId id(cx);
  for (size_t i = 0; i < length; ++i) {
    // Each property is enumerable, writable and configurable. Because of that a repeated name is
    // simply redefined, and the last value stands.
    if (!internal::ToId(cx, names[i], &id) ||
        !JS_DefinePropertyById(cx, obj, id, internal::HV(values[i]), JSPROP_ENUMERATE)) {
      internal::Fatal("Object::New", "out of memory");
    }
  }
  return internal::L<Object>(iso, JS::ObjectValue(*obj));
}

Maybe<bool> Object::Set(Local<Context> context, Local<Value> key, Local<Value> value) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  // Rooted before the key is converted, since the conversion can run script and collect garbage.
  JS::RootedObject obj(cx, internal::Obj(this));
  JS::RootedId id(cx);
  if (!internal::ToId(cx, key, &id) || !JS_SetPropertyById(cx, obj, id, internal::HV(value))) {
    return internal::Fail(iso);
  }
  return Just(true);
}

Maybe<bool> Object::Set(Local<Context> context, uint32_t index, Local<Value> value) {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedObject obj(iso->cx, internal::Obj(this));
  if (!JS_SetElement(iso->cx, obj, index, internal::HV(value))) return internal::Fail(iso);
  return Just(true);
}

// A property that does not exist gives undefined in a non-empty result. An empty result means that
// the lookup failed, for instance because a getter threw.
MaybeLocal<Value> Object::Get(Local<Context> context, Local<Value> key) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject obj(cx, internal::Obj(this));
  JS::RootedId id(cx);
  JS::RootedValue result(cx);
  if (!internal::ToId(cx, key, &id) || !JS_GetPropertyById(cx, obj, id, &result)) {
    return internal::FailLocal<Value>(iso);
  }
  return internal::L<Value>(iso, result);
}

MaybeLocal<Value> Object::Get(Local<Context> context, uint32_t index) {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedObject obj(iso->cx, internal::Obj(this));
  JS::RootedValue result(iso->cx);
  if (!JS_GetElement(iso->cx, obj, index, &result)) return internal::FailLocal<Value>(iso);
  return internal::L<Value>(iso, result);
}

namespace {

// The last step of the defining methods. The engine reports in two ways: a false return means an
// exception, while `result` records a refusal, such as a non-configurable property or an object
// that is not extensible, and becomes Just(false).
Maybe<bool> Define(const void* self, JS::HandleId id,
                   JS::Handle<JS::PropertyDescriptor> desc) {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedObject obj(iso->cx, internal::Obj(self));
  JS::ObjectOpResult result;
  if (!JS_DefinePropertyById(iso->cx, obj, id, desc, result)) return internal::Fail(iso);
  return Just(result.ok());
}

Maybe<bool> DefineData(const void* self, Local<Value> key, Local<Value> value,
                       unsigned attrs) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedId id(cx);
  if (!internal::ToId(cx, key, &id)) return internal::Fail(iso);
  // The engine's read-only and permanent flags are negative, so leaving them out makes the
  // property writable and configurable.
  JS::Rooted<JS::PropertyDescriptor> desc(
      cx, JS::PropertyDescriptor::Data(internal::V(value), attrs));
  return Define(self, id, desc);
}

}  // namespace

// With only the enumerate flag the property becomes writable, enumerable and configurable, which
// is what CreateDataProperty means in the language.
Maybe<bool> Object::CreateDataProperty(Local<Context> context, Local<Name> key,
                                       Local<Value> value) {
  return DefineData(this, key, value, JSPROP_ENUMERATE);
}

Maybe<bool> Object::CreateDataProperty(Local<Context> context, uint32_t index,
                                       Local<Value> value) {
  // The index travels as an unsigned Integer value, so indices above the signed 32-bit range keep
  // their value on the way to ToId.
  return DefineData(this, Integer::NewFromUnsigned(IsolateImpl::Current()->api(), index),
                    value, JSPROP_ENUMERATE);
}

Maybe<bool> Object::DefineOwnProperty(Local<Context> context, Local<Name> key,
                                      Local<Value> value, PropertyAttribute attributes) {
  // The two sets of flags differ in polarity for enumerability: DontEnum switches it off, while
  // JSPROP_ENUMERATE switches it on. No attributes give just JSPROP_ENUMERATE, and ReadOnly with
  // DontDelete gives JSPROP_READONLY, JSPROP_ENUMERATE and JSPROP_PERMANENT.
  unsigned attrs = 0;
  if (attributes & ReadOnly) attrs |= JSPROP_READONLY;
  if (!(attributes & DontEnum)) attrs |= JSPROP_ENUMERATE;
  if (attributes & DontDelete) attrs |= JSPROP_PERMANENT;
  return DefineData(this, key, value, attrs);
}

Maybe<bool> Object::DefineProperty(Local<Context> context, Local<Name> key,
                                   PropertyDescriptor& descriptor) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedId id(cx);
  JS::Rooted<JS::PropertyDescriptor> desc(cx);
  // Both steps can throw: the key conversion, and the descriptor when a getter or setter is
  // neither callable nor undefined. Nothing has been changed on the object at this point.
  if (!internal::ToId(cx, key, &id) || !internal::ToEngineDescriptor(cx, descriptor, &desc)) {
    return internal::Fail(iso);
  }
  return Define(this, id, desc);
}

// Answers a descriptor object as Object.getOwnPropertyDescriptor does. A missing property gives
// the undefined value and not an empty result.
MaybeLocal<Value> Object::GetOwnPropertyDescriptor(Local<Context> context, Local<Name> key) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject obj(cx, internal::Obj(this));
  JS::RootedId id(cx);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  JS::RootedValue result(cx);
  if (!internal::ToId(cx, key, &id) || !JS_GetOwnPropertyDescriptorById(cx, obj, id, &desc) ||
      !JS::FromPropertyDescriptor(cx, desc, &result)) {
    return internal::FailLocal<Value>(iso);
  }
  return internal::L<Value>(iso, result);
}

// Looks along the prototype chain, not just at the object itself. A property that is not found
// answers None, the same as a plain writable one, so use Has to tell them apart.
Maybe<PropertyAttribute> Object::GetPropertyAttributes(Local<Context> context,
                                                       Local<Value> key) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject obj(cx, internal::Obj(this));
  JS::RootedId id(cx);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  JS::RootedObject holder(cx);
  if (!internal::ToId(cx, key, &id) ||
      !JS_GetPropertyDescriptorById(cx, obj, id, &desc, &holder)) {
    internal::ReportFailure(iso);
    return Nothing<PropertyAttribute>();
  }
  int attrs = None;
  if (desc.isSome()) {
    // Only data properties can be ReadOnly. An accessor has no writable attribute, so it is not
    // marked even when it has no setter.
    if (desc->isDataDescriptor() && !desc->writable()) attrs |= ReadOnly;
    if (!desc->enumerable()) attrs |= DontEnum;
    if (!desc->configurable()) attrs |= DontDelete;
  }
  return Just(static_cast<PropertyAttribute>(attrs));
}

Maybe<bool> Object::Delete(Local<Context> context, Local<Value> key) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject obj(cx, internal::Obj(this));
  JS::RootedId id(cx);
  // Separates a refusal from an exception. Deleting a property that does not exist counts as
  // success, while a non-configurable one gives Just(false).
  JS::ObjectOpResult result;
  if (!internal::ToId(cx, key, &id) || !JS_DeletePropertyById(cx, obj, id, result)) {
    return internal::Fail(iso);
  }
  return Just(result.ok());
}

Maybe<bool> Object::Delete(Local<Context> context, uint32_t index) {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedObject obj(iso->cx, internal::Obj(this));
  JS::ObjectOpResult result;
  if (!JS_DeleteElement(iso->cx, obj, index, result)) return internal::Fail(iso);
  return Just(result.ok());
}

// Inherited properties count too; HasOwnProperty looks at the object alone. A proxy's trap may run
// and throw, hence the Nothing path.
Maybe<bool> Object::Has(Local<Context> context, Local<Value> key) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject obj(cx, internal::Obj(this));
  JS::RootedId id(cx);
  bool found;
  if (!internal::ToId(cx, key, &id) || !JS_HasPropertyById(cx, obj, id, &found)) {
    return internal::Fail(iso);
  }
  return Just(found);
}

Maybe<bool> Object::Has(Local<Context> context, uint32_t index) {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedObject obj(iso->cx, internal::Obj(this));
  bool found;
  if (!JS_HasElement(iso->cx, obj, index, &found)) return internal::Fail(iso);
  return Just(found);
}

Maybe<bool> Object::HasOwnProperty(Local<Context> context, Local<Name> key) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject obj(cx, internal::Obj(this));
  JS::RootedId id(cx);
  bool found;
  if (!internal::ToId(cx, key, &id) || !JS_HasOwnPropertyById(cx, obj, id, &found)) {
    return internal::Fail(iso);
  }
  return Just(found);
}

// Goes through the named form with the index as a number. ToId turns that into the same id as an
// element access would use, so no separate lookup is needed.
Maybe<bool> Object::HasOwnProperty(Local<Context> context, uint32_t index) {
  return HasOwnProperty(context,
                        Integer::NewFromUnsigned(IsolateImpl::Current()->api(), index)
                            .As<Name>());
}

// Own properties only, unlike GetRealNamedProperty, which also searches the prototypes. A script
// proxy answers Just(false) without running its traps.
Maybe<bool> Object::HasRealNamedProperty(Local<Context> context, Local<Name> key) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedId id(cx);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  if (!internal::ToId(cx, key, &id) ||
      !internal::RealOwnDescriptor(cx, internal::Obj(this), id, &desc)) {
    return internal::Fail(iso);
  }
  return Just(desc.isSome());
}

Maybe<bool> Object::HasRealIndexedProperty(Local<Context> context, uint32_t index) {
  return HasRealNamedProperty(
      context, Integer::NewFromUnsigned(IsolateImpl::Current()->api(), index).As<Name>());
}

namespace internal {
namespace {

// The real descriptor of `id` on `start` or its prototypes (nothing when
// none has it); false on failure.
bool RealDescriptor(JSContext* cx, JS::HandleObject start, JS::HandleId id,
                    JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) {
  // Walks the chain with RealOwnDescriptor at each step, so neither interceptors nor proxy traps
  // are consulted. Success with an empty `desc` means that no object on the way had the property.
  JS::RootedObject obj(cx, start);
  desc.set(mozilla::Nothing());
  while (obj) {
    if (!RealOwnDescriptor(cx, obj, id, desc)) return false;
    if (desc.isSome()) return true;
    // A script proxy ends the search: its prototype is a trap's answer.
    if (js::IsScriptedProxy(obj)) return true;
    // Moves from the interceptor object to its target before asking for the prototype, so the link
    // followed is the real one held by the target.
    JSObject* target = InterceptorTarget(obj);
    if (target != nullptr) obj = target;
    if (!JS_GetPrototype(cx, obj, &obj)) return false;
  }
  return true;
}

}  // namespace
}  // namespace internal

Maybe<PropertyAttribute> Object::GetRealNamedPropertyAttributes(Local<Context> context,
                                                                Local<Name> key) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject receiver(cx, internal::Obj(this));
  JS::RootedId id(cx);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  if (!internal::ToId(cx, key, &id) || !internal::RealDescriptor(cx, receiver, id, &desc)) {
    internal::ReportFailure(iso);
    return Nothing<PropertyAttribute>();
  }
  // Nothing has two meanings here: after a failure it comes with a report, while for a property
  // that does not exist it is returned without one. GetPropertyAttributes answers None in the
  // second case.
  if (desc.isNothing()) return Nothing<PropertyAttribute>();
  int attrs = None;
  if (desc->isDataDescriptor() && !desc->writable()) attrs |= ReadOnly;
  if (!desc->enumerable()) attrs |= DontEnum;
  if (!desc->configurable()) attrs |= DontDelete;
  return Just(static_cast<PropertyAttribute>(attrs));
}

// Searches the object and its prototypes for a real property. An empty result without an exception
// means that there is none, which differs from Get, where a missing property gives undefined.
MaybeLocal<Value> Object::GetRealNamedProperty(Local<Context> context, Local<Name> key) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject receiver(cx, internal::Obj(this));
  JS::RootedId id(cx);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  if (!internal::ToId(cx, key, &id) || !internal::RealDescriptor(cx, receiver, id, &desc)) {
    return internal::FailLocal<Value>(iso);
  }
  if (desc.isNothing()) return MaybeLocal<Value>();
  if (desc->isDataDescriptor()) return internal::L<Value>(iso, desc->value());
  JS::RootedValue result(cx);
  // An accessor with no getter reads as undefined, which is the value `result` starts with.
  if (desc->getter() != nullptr) {
    JS::RootedValue getter(cx, JS::ObjectValue(*desc->getter()));
    // The getter sees the object the caller asked, not the prototype or target on which it was
    // found, just as in an ordinary property read.
    JS::RootedValue thisv(cx, JS::ObjectValue(*receiver));
    if (!JS::Call(cx, thisv, getter, JS::HandleValueArray::empty(), &result)) {
      return internal::FailLocal<Value>(iso);
    }
  }
  return internal::L<Value>(iso, result);
}

// The default matches for-in: enumerable string keys and indices, including those of the
// prototypes.
MaybeLocal<Array> Object::GetPropertyNames(Local<Context> context) {
  return GetPropertyNames(context, KeyCollectionMode::kIncludePrototypes,
                          static_cast<PropertyFilter>(ONLY_ENUMERABLE | SKIP_SYMBOLS),
                          IndexFilter::kIncludeIndices);
}

// The general form that the shorter overloads end up in. The options are packed into a KeyQuery
// and CollectKeys does the work.
MaybeLocal<Array> Object::GetPropertyNames(Local<Context> context, KeyCollectionMode mode,
                                           PropertyFilter property_filter,
                                           IndexFilter index_filter,
                                           KeyConversionMode key_conversion) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject obj(cx, internal::Obj(this));
  JS::RootedValue result(cx);
  internal::KeyQuery query{mode, property_filter, index_filter, key_conversion};
  if (!internal::CollectKeys(cx, obj, query, &result)) return internal::FailLocal<Array>(iso);
  return internal::L<Array>(iso, result);
}

// The default here matches Object.keys: own, enumerable and no symbols.
MaybeLocal<Array> Object::GetOwnPropertyNames(Local<Context> context) {
  return GetOwnPropertyNames(context,
                             static_cast<PropertyFilter>(ONLY_ENUMERABLE | SKIP_SYMBOLS));
}

MaybeLocal<Array> Object::GetOwnPropertyNames(Local<Context> context, PropertyFilter filter,
                                              KeyConversionMode key_conversion) {
  return GetPropertyNames(context, KeyCollectionMode::kOwnOnly, filter,
                          IndexFilter::kIncludeIndices, key_conversion);
}

Local<Value> Object::GetPrototype() {
  IsolateImpl* iso = IsolateImpl::Current();
  JSObject* obj = internal::Obj(this);
  // Read without running script: a script proxy answers null, an object with
  // interceptors its target's prototype.
  if (js::IsScriptedProxy(obj)) return internal::L<Value>(iso, JS::NullValue());
  JSObject* target = internal::InterceptorTarget(obj);
  JS::RootedObject holder(iso->cx, target != nullptr ? target : obj);
  JS::RootedObject proto(iso->cx);
  // Script proxies have been dealt with above, so no trap is expected here, and a failure is fatal
  // because the return type cannot carry it.
  if (!JS_GetPrototype(iso->cx, holder, &proto)) {
    internal::Fatal("Object::GetPrototype", "out of memory");
  }
  return internal::L<Value>(iso, proto ? JS::ObjectValue(*proto) : JS::NullValue());
}

// A value that is neither an object nor null is turned down with Just(false) and no exception. A
// refusal by the object itself, for instance because of a cycle or a non-extensible object, throws
// and gives Nothing.
Maybe<bool> Object::SetPrototype(Local<Context> context, Local<Value> prototype) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  const JS::Value& p = internal::V(prototype);
  if (!p.isObjectOrNull()) return Just(false);
  JS::RootedObject obj(cx, internal::Obj(this));
  JS::RootedObject proto(cx, p.toObjectOrNull());
  if (!JS_SetPrototype(cx, obj, proto)) return internal::Fail(iso);
  return Just(true);
}

// Falls back to "Object" when the chain offers no named constructor, so the caller gets a usable
// string in each case. A failure to create even that one is fatal.
Local<String> Object::GetConstructorName() {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedObject obj(iso->cx, internal::Obj(this));
  JSString* name = internal::ConstructorNameOf(iso->cx, obj);
  if (name == nullptr) name = JS_AtomizeString(iso->cx, "Object");
  if (name == nullptr) internal::Fatal("Object::GetConstructorName", "out of memory");
  return internal::L<String>(iso, JS::StringValue(name));
}

// Seals or freezes in the order the language sets: first no new properties, then each own key in
// turn. If a key fails, those before it stay locked and the object stays non-extensible.
Maybe<bool> Object::SetIntegrityLevel(Local<Context> context, IntegrityLevel level) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject obj(cx, internal::Obj(this));
  JS::ObjectOpResult result;
  if (!JS_PreventExtensions(cx, obj, result)) return internal::Fail(iso);
  if (!result.ok()) {
    internal::ThrowTypeError(cx, "Cannot prevent extensions");
    return internal::Fail(iso);
  }
  JS::RootedIdVector ids(cx);
  // Listed after extensions are prevented, so that no key can be added to an ordinary object
  // between the listing and the loop. Hidden keys and symbols must be locked too.
  if (!js::GetPropertyKeys(cx, obj, JSITER_OWNONLY | JSITER_HIDDEN | JSITER_SYMBOLS, &ids)) {
    return internal::Fail(iso);
  }
  JS::RootedId id(cx);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> current(cx);
  JS::Rooted<JS::PropertyDescriptor> desc(cx);
  for (size_t i = 0; i < ids.length(); ++i) {
    id = ids[i];
    // Starts empty for each key so that the fields not set here keep their current state. Without
    // the reset a writable field set for a data property would carry over to an accessor after it.
    desc.set(JS::PropertyDescriptor::Empty());
    desc.get().setConfigurable(false);
    if (level == IntegrityLevel::kFrozen) {
      // Freezing needs to know the kind of property: a data property gets configurable and
      // writable false, an accessor configurable false only. Naming writable for an accessor would
      // ask to turn it into a data property. Sealing needs no such look.
      if (!JS_GetOwnPropertyDescriptorById(cx, obj, id, &current)) return internal::Fail(iso);
      // The key has gone since the listing, which a proxy can cause; there is nothing left to
      // lock.
      if (current.isNothing()) continue;
      if (current->isDataDescriptor()) desc.get().setWritable(false);
    }
    JS::ObjectOpResult defined;
    if (!JS_DefinePropertyById(cx, obj, id, desc, defined)) return internal::Fail(iso);
    if (!defined.ok()) {
      internal::ThrowTypeError(cx, "Cannot redefine property");
      return internal::Fail(iso);
    }
  }
  return Just(true);
}

// Gives what Object.prototype.toString would give, even if script has replaced that function. A
// Map yields "[object Map]" through its toStringTag, and a plain array "[object Array]" through
// the built-in name.
MaybeLocal<String> Object::ObjectProtoToString(Local<Context> context) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject obj(cx, internal::Obj(this));
  bool ok;
  // Found before the tag is read, as the language orders it: a revoked proxy must throw here,
  // before a toStringTag getter can run.
  const char* builtin = internal::BuiltinTag(cx, obj, &ok);
  if (!ok) return internal::FailLocal<String>(iso);
  JS::RootedId key(cx, JS::GetWellKnownSymbolKey(cx, JS::SymbolCode::toStringTag));
  JS::RootedValue tag(cx);
  if (!JS_GetPropertyById(cx, obj, key, &tag)) return internal::FailLocal<String>(iso);
  std::string text = "[object ";
  // A tag that is not a string is ignored rather than converted, and the built-in name is used.
  text += tag.isString() ? internal::ToUtf8(cx, tag.toString()) : builtin;
  text += "]";
  JSString* str = internal::NewStringUtf8(cx, text.data(), text.size());
  if (str == nullptr) return internal::FailLocal<String>(iso);
  return internal::L<String>(iso, JS::StringValue(str));
}

// Takes the global from the object itself and not from the current realm. The result is empty when
// that global does not belong to one of the layer's contexts, and no exception is raised then.
MaybeLocal<Context> Object::GetCreationContext() {
  JSObject* global = JS::GetNonCCWObjectGlobal(internal::Obj(this));
  if (global == nullptr || !internal::IsContextGlobal(global)) return MaybeLocal<Context>();
  return internal::L<Context>(global);
}

// For callers that cannot go on without a context: an empty answer becomes fatal.
Local<Context> Object::GetCreationContextChecked() {
  Local<Context> context;
  if (!GetCreationContext().ToLocal(&context)) {
    internal::Fatal("Object::GetCreationContextChecked", "the object has no creation context");
  }
  return context;
}

bool Object::IsCallable() { return JS::IsCallable(internal::Obj(this)); }
bool Object::IsConstructor() { return JS::IsConstructor(internal::Obj(this)); }

// A gate to call before running script; Module::Evaluate and the two Call methods here use it. The
// zero test treats disallow_script as a count, so any nonzero value blocks script. On false an
// error has already been thrown, and the caller has to return an empty result at once.
bool internal::ScriptAllowed(IsolateImpl* iso) {
  if (iso->disallow_script == 0) return true;
  iso->api()->ThrowError("script execution is not allowed here");
  return false;
}

namespace {

// Copies the handles into a rooted vector for the engine. Reserving first is what permits
// infallibleAppend in the loop, and an empty handle is passed on as undefined. False means that
// the reservation failed.
bool Arguments(JSContext* cx, int argc, Local<Value> argv[], JS::MutableHandleValueVector args) {
  if (!args.reserve(argc)) return false;
  for (int i = 0; i < argc; ++i) {
    args.infallibleAppend(argv[i].IsEmpty() ? JS::UndefinedValue() : internal::V(argv[i]));
  }
  return true;
}

}  // namespace

// Calls the object with the given receiver. The gate comes first, so nothing is converted or
// called while script is disallowed.
MaybeLocal<Value> Object::CallAsFunction(Local<Context> context, Local<Value> recv, int argc,
                                         Local<Value> argv[]) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  if (!internal::ScriptAllowed(iso)) return MaybeLocal<Value>();
  JS::RootedValueVector args(cx);
  // An empty receiver becomes undefined. A non-strict function then sees its global object as
  // `this`, and a strict one sees undefined.
  JS::RootedValue thisv(cx, recv.IsEmpty() ? JS::UndefinedValue() : internal::V(recv));
  JS::RootedValue result(cx);
  if (!Arguments(cx, argc, argv, &args)) internal::Fatal("Object::CallAsFunction", "out of memory");
  // Tested here so that the caller gets this TypeError and not the engine's own message.
  if (!JS::IsCallable(internal::Obj(this))) {
    internal::ThrowTypeError(cx, "object is not a function");
    return internal::FailLocal<Value>(iso);
  }
  if (!JS::Call(cx, thisv, internal::HV(this), JS::HandleValueArray(args), &result)) {
    return internal::FailLocal<Value>(iso);
  }
  return internal::L<Value>(iso, result);
}

// Works as `new` does, with the object itself as new.target. There is no receiver, because the
// constructor makes or chooses the object, and the result is therefore an object whenever the call
// succeeds.
MaybeLocal<Value> Object::CallAsConstructor(Local<Context> context, int argc,
                                            Local<Value> argv[]) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  if (!internal::ScriptAllowed(iso)) return MaybeLocal<Value>();
  JS::RootedValueVector args(cx);
  JS::RootedObject result(cx);
  if (!Arguments(cx, argc, argv, &args)) {
    internal::Fatal("Object::CallAsConstructor", "out of memory");
  }
  if (!JS::IsConstructor(internal::Obj(this))) {
    internal::ThrowTypeError(cx, "object is not a constructor");
    return internal::FailLocal<Value>(iso);
  }
  if (!JS::Construct(cx, internal::HV(this), JS::HandleValueArray(args), &result)) {
    return internal::FailLocal<Value>(iso);
  }
  return internal::L<Value>(iso, JS::ObjectValue(*result));
}

// A shallow copy: the values of own properties are shared with the original, and private fields
// come along. An empty handle means failure, so callers must test the result.
Local<Object> Object::Clone() {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject obj(cx, internal::Obj(this));
  JS::RootedObject proto(cx);
  JS::RootedObject copy(cx);
  bool ok = JS_GetPrototype(cx, obj, &proto);
  if (ok) {
    bool array = IsArray();
    // An array has to be created as one, since its special handling of length does not come with
    // copied properties.
    copy = array ? JS::NewArrayObject(cx, 0) : JS_NewObjectWithGivenProto(cx, nullptr, proto);
    ok = copy != nullptr;
    // A new array starts with the current realm's Array.prototype. If the original has another
    // prototype, by subclassing or from another realm, it is set here; the comparison avoids that
    // work in the usual case.
    if (ok && array && js::GetStaticPrototype(copy) != proto) {
      ok = JS_SetPrototype(cx, copy, proto);
    }
    ok = ok && JS_CopyOwnPropertiesAndPrivateFields(cx, copy, obj);
  }
  if (!ok) {
    internal::ReportFailure(iso);
    return Local<Object>();
  }
  return internal::L<Object>(iso, JS::ObjectValue(*copy));
}

// Returns the contents as a flat array, with `is_key_value` telling whether it alternates keys and
// values. A map {a: 1, b: 2} gives a, 1, b, 2 and true.
MaybeLocal<Array> Object::PreviewEntries(bool* is_key_value) {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedObject result(iso->cx);
  if (!IsMap() && !IsSet() && !IsWeakMap() && !IsWeakSet() && !IsMapIterator() &&
      !IsSetIterator()) {
    // For other objects the result is empty with no exception, and `is_key_value` is not written,
    // so it must not be read in that case.
    return MaybeLocal<Array>();
  }
  if (!internal::PreviewCollection(iso->cx, this, is_key_value, &result)) {
    return internal::FailLocal<Array>(iso);
  }
  return internal::L<Array>(iso, JS::ObjectValue(*result));
}

}  // namespace engine
