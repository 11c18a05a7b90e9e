// Native accessors: the record that carries a native getter's and setter's
// callbacks, name and data, the trampolines the engine calls for them, and
// the accessor methods of Object (SetAccessor, SetNativeDataProperty,
// SetLazyDataProperty, SetAccessorProperty). Templates put the same records
// on the objects they make (template.cc).
//
// Choices the engine leaves to us:
//  - A native data property (SetNativeDataProperty, SetAccessor) is an
//    accessor property whose getter and setter are native functions, so
//    Object.getOwnPropertyDescriptor shows {get, set} rather than {value,
//    writable}; reads, writes, `in`, Object.keys and JSON.stringify behave as
//    for a data property. Without a setter callback an assignment is ignored
//    (a ReadOnly one throws in strict code, as for any accessor without a
//    setter).
//  - A lazy data property is such an accessor until first read (or written):
//    then it replaces itself with a plain data property on the receiver.
//
// Easy to get wrong: one record serves every context; only its getter and
// setter functions are made per context (for templates, once per context,
// kept in the context's RealmCache), and they find the record through
// extended slot 0, never through a captured pointer.
#include "host_callbacks_internal.h"
#include "template.h"

namespace engine {
namespace internal {

namespace {

// The record's reserved slots.
enum RecordSlot { kRecGetter, kRecSetter, kRecName, kRecData, kRecFlags, kRecSlotCount };

const JSClass kRecordClass = {"AccessorRecord", JSCLASS_HAS_RESERVED_SLOTS(kRecSlotCount)};

// Replaces a lazy accessor by a data property holding `value`. Interceptor
// proxies keep their own properties on the target.
bool SettleLazy(JSContext* cx, Address* receiver, const JS::Value& name,
                JS::HandleValue value, int flags) {
  JS::RootedObject holder(cx, &Val(receiver).toObject());
  if (IsInterceptorProxy(holder)) holder = js::GetProxyTargetObject(holder);
  JS::RootedValue key(cx, name);
  JS::RootedId id(cx);
  if (!JS_ValueToId(cx, key, &id)) return false;
  return JS_DefinePropertyById(cx, holder, id, value, flags >> kRecordAttributeShift);
}

bool AccessorGetter(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  IsolateImpl* iso = IsolateImpl::Current();
  JSObject* record = &ExtendedSlot(&args.callee(), 0).toObject();
  auto getter = reinterpret_cast<AccessorNameGetterCallback>(
      JS::GetReservedSlot(record, kRecGetter).toPrivate());
  int flags = JS::GetReservedSlot(record, kRecFlags).toInt32();
  HandleScope scope(iso->api());
  Address* name = iso->NewSlot(Bits(JS::GetReservedSlot(record, kRecName)));
  Address* data = iso->NewSlot(Bits(JS::GetReservedSlot(record, kRecData)));
  Address* receiver;
  if (!PrepareReceiver(cx, args, &receiver)) return false;
  args.rval().setUndefined();
  PropertyCallbackInfo<Value> info(iso->api(), receiver, receiver, data,
                                   reinterpret_cast<Address*>(&args.rval().get()));
  if (!RunCallback(iso, [&] { getter(Local<Name>(reinterpret_cast<Name*>(name)), info); })) {
    return false;
  }
  if (flags & kRecordLazy) return SettleLazy(cx, receiver, Val(name), args.rval(), flags);
  return true;
}

bool AccessorSetter(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  IsolateImpl* iso = IsolateImpl::Current();
  JSObject* record = &ExtendedSlot(&args.callee(), 0).toObject();
  const JS::Value& setter_value = JS::GetReservedSlot(record, kRecSetter);
  int flags = JS::GetReservedSlot(record, kRecFlags).toInt32();
  HandleScope scope(iso->api());
  Address* name = iso->NewSlot(Bits(JS::GetReservedSlot(record, kRecName)));
  Address* data = iso->NewSlot(Bits(JS::GetReservedSlot(record, kRecData)));
  auto setter = setter_value.isUndefined()
                    ? nullptr
                    : reinterpret_cast<AccessorNameSetterCallback>(setter_value.toPrivate());
  Address* receiver;
  if (!PrepareReceiver(cx, args, &receiver)) return false;
  Address* value = argc > 0 ? reinterpret_cast<Address*>(&args[0].get()) : UndefinedSlot();
  args.rval().setUndefined();
  if (flags & kRecordLazy) {
    return SettleLazy(cx, receiver, Val(name), JS::HandleValue::fromMarkedLocation(&Val(value)),
                      flags);
  }
  if (setter == nullptr) return true;
  PropertyCallbackInfo<void> info(iso->api(), receiver, receiver, data,
                                  reinterpret_cast<Address*>(&args.rval().get()));
  return RunCallback(iso, [&] {
    setter(Local<Name>(reinterpret_cast<Name*>(name)), Local<Value>(reinterpret_cast<Value*>(value)),
           info);
  });
}

}  // namespace

JSObject* NewRecord(JSContext* cx, AccessorNameGetterCallback getter,
                    AccessorNameSetterCallback setter, const JS::Value& name,
                    const JS::Value& data, int flags) {
  NoteHostCallbacks(getter, setter);
  JSObject* record = JS_NewObject(cx, &kRecordClass);
  if (record == nullptr) return nullptr;
  JS::SetReservedSlot(record, kRecGetter, JS::PrivateValue(reinterpret_cast<void*>(getter)));
  JS::SetReservedSlot(record, kRecSetter,
                      setter == nullptr ? JS::UndefinedValue()
                                        : JS::PrivateValue(reinterpret_cast<void*>(setter)));
  JS::SetReservedSlot(record, kRecName, name);
  JS::SetReservedSlot(record, kRecData, data);
  JS::SetReservedSlot(record, kRecFlags, JS::Int32Value(flags));
  return record;
}

// The getter (or setter) function over `record` in the current realm. A
// read-only property without a setter callback has no setter function.
bool NeedsSetter(JSObject* record) {
  int flags = JS::GetReservedSlot(record, kRecFlags).toInt32();
  return !(flags & kRecordReadOnly) || !JS::GetReservedSlot(record, kRecSetter).isUndefined();
}

JSObject* NewAccessorFunction(JSContext* cx, JS::HandleObject record, bool setter) {
  JSFunction* fn = js::NewFunctionWithReserved(cx, setter ? AccessorSetter : AccessorGetter,
                                               setter ? 1 : 0, 0, nullptr);
  if (fn == nullptr) return nullptr;
  JSObject* obj = JS_GetFunctionObject(fn);
  NoteExtendedFunction(obj);
  js::SetFunctionNativeReserved(obj, 0, JS::ObjectValue(*record));
  return obj;
}

JS::PropertyDescriptor AccessorDescriptor(JSObject* getter, JSObject* setter,
                                          unsigned attributes) {
  return JS::PropertyDescriptor::Accessor(getter, setter, attributes & ~JSPROP_READONLY);
}

// Defines an accessor; a refusal (a non-configurable property in the way)
// leaves a TypeError pending.
bool DefineAccessor(JSContext* cx, JS::HandleObject obj, JS::HandleId id, JS::HandleObject getter,
                    JS::HandleObject setter, unsigned attributes) {
  JS::Rooted<JS::PropertyDescriptor> desc(cx, AccessorDescriptor(getter, setter, attributes));
  return JS_DefinePropertyById(cx, obj, id, desc);
}

}  // namespace internal

using internal::IsolateImpl;

// ---- Accessors on objects ----------------------------------------------------

namespace {

// Defines a native accessor over a new record on `self`; Just(false) when the
// object refuses the property.
Maybe<bool> DefineNative(const void* self, Local<Context> context, Local<Name> name,
                         AccessorNameGetterCallback getter, AccessorNameSetterCallback setter,
                         const JS::Value& data, PropertyAttribute attribute, int flags) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JSAutoRealm ar(cx, internal::ContextGlobal(*context));
  JS::RootedObject obj(cx, internal::Obj(self));
  JS::RootedId id(cx);
  if (attribute & ReadOnly) flags |= internal::kRecordReadOnly;
  flags |= static_cast<int>(internal::EngineAttributes(attribute, false))
           << internal::kRecordAttributeShift;
  JS::RootedObject record(cx);
  JS::RootedObject getter_fn(cx);
  JS::RootedObject setter_fn(cx);
  JS::ObjectOpResult result;
  bool ok = internal::KeyOf(cx, internal::V(name), &id) &&
            (record = internal::NewRecord(cx, getter, setter, internal::V(name), data, flags)) &&
            (getter_fn = internal::NewAccessorFunction(cx, record, false));
  if (ok && internal::NeedsSetter(record)) {
    ok = (setter_fn = internal::NewAccessorFunction(cx, record, true)) != nullptr;
  }
  if (ok) {
    JS::Rooted<JS::PropertyDescriptor> desc(
        cx, internal::AccessorDescriptor(getter_fn, setter_fn,
                                         internal::EngineAttributes(attribute, true)));
    ok = JS_DefinePropertyById(cx, obj, id, desc, result);
  }
  if (!ok) {
    internal::ReportFailure(iso);
    return Nothing<bool>();
  }
  return Just(result.ok());
}

JS::Value DataOrUndefined(Local<Value> data) {
  return data.IsEmpty() ? JS::UndefinedValue() : internal::V(data);
}

}  // namespace

Maybe<bool> Object::SetAccessor(Local<Context> context, Local<Name> name,
                                AccessorNameGetterCallback getter,
                                AccessorNameSetterCallback setter, MaybeLocal<Value> data,
                                AccessControl, PropertyAttribute attribute) {
  Local<Value> d;
  JS::Value data_value = data.ToLocal(&d) ? internal::V(d) : JS::UndefinedValue();
  return DefineNative(this, context, name, getter, setter, data_value, attribute, 0);
}

bool Value::IsNativeDataGetter() const {
  const JS::Value& v = internal::Val(this);
  return v.isObject() && JS_IsNativeFunction(&v.toObject(), internal::AccessorGetter);
}

Maybe<bool> Object::SetNativeDataProperty(Local<Context> context, Local<Name> name,
                                          AccessorNameGetterCallback getter,
                                          AccessorNameSetterCallback setter, Local<Value> data,
                                          PropertyAttribute attributes) {
  return DefineNative(this, context, name, getter, setter, DataOrUndefined(data), attributes, 0);
}

Maybe<bool> Object::SetLazyDataProperty(Local<Context> context, Local<Name> name,
                                        AccessorNameGetterCallback getter, Local<Value> data,
                                        PropertyAttribute attributes) {
  return DefineNative(this, context, name, getter, nullptr, DataOrUndefined(data), attributes,
                      internal::kRecordLazy);
}

void Object::SetAccessorProperty(Local<Name> name, Local<Function> getter,
                                 Local<Function> setter, PropertyAttribute attribute) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject obj(cx, internal::Obj(this));
  JS::RootedId id(cx);
  JS::RootedObject getter_fn(cx, getter.IsEmpty() ? nullptr : internal::Obj(*getter));
  JS::RootedObject setter_fn(cx, setter.IsEmpty() ? nullptr : internal::Obj(*setter));
  if (!internal::KeyOf(cx, internal::V(name), &id) ||
      !internal::DefineAccessor(cx, obj, id, getter_fn, setter_fn,
                                internal::EngineAttributes(attribute, true))) {
    internal::ReportFailure(iso);
  }
}

}  // namespace engine
