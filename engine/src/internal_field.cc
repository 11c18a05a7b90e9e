// Instances of object templates and their internal fields: the classes an
// instance is made with (chosen by field count and callability), the holder
// that carries an object's fields, and Object's internal-field methods.
//
// Easy to get wrong:
//  - reserved slot 0 of an instance is its template's serial, slot 1 the
//    mask of fields holding aligned pointers; field i lives in slot i + 2, so
//    every index is checked against the class's count;
//  - an aligned pointer is stored as a private value, invisible to the
//    collector, and reads back as undefined through GetInternalField. A
//    private value is a double, as a number a program stores may be: only
//    the mask tells them apart, so every write keeps it true and a pointer
//    is read only where SetAlignedPointerInInternalField put one;
//  - the fields of an interceptor proxy are on its target, and those of a
//    context global on a holder in the context's template cache.
#include "template.h"

namespace engine {
namespace internal {

namespace {

// No finalize op: the engine places an object of a class with one straight
// in the tenured heap, and a request or handle object made per call would
// then outlive its call until a full collection, holding whatever script
// stored on it (a completion closure and its scope) in the tenured heap too.
// Nothing is lost: what the host hears of a dying instance comes through its
// weak handles, swept before the object goes.
const JSClassOps kCallableInstanceOps = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, CallAsFunction, CallAsFunction, nullptr,
};

constexpr InstanceClasses MakeClasses() {
  InstanceClasses c{};
  for (int i = 0; i <= kMaxInternalFields; ++i) {
    uint32_t flags = JSCLASS_HAS_RESERVED_SLOTS(i + kFirstFieldSlot);
    c.plain[i] = JSClass{"Object", flags, nullptr};
    c.callable[i] = JSClass{"Object", flags, &kCallableInstanceOps};
  }
  return c;
}

}  // namespace

// Built at compile time, so that the receiver check needs no guard.
constexpr InstanceClasses kInstanceClasses = MakeClasses();

const JSClass* InstanceClass(const ObjectTemplateImpl* ot) {
  const InstanceClasses& c = kInstanceClasses;
  return ot->call_handler != nullptr ? &c.callable[ot->internal_field_count]
                                     : &c.plain[ot->internal_field_count];
}

// The object that carries `obj`'s fields: the instance itself, an interceptor
// proxy's target, or a context global's holder. Null for other objects.
JSObject* FieldHolder(JSObject* obj) {
  if (IsInstanceClass(JS::GetClass(obj))) return obj;
  if (IsInterceptorProxy(obj)) return js::GetProxyTargetObject(obj);
  if (IsContextGlobal(obj)) {
    RealmCache* cache = ContextCacheOf(obj);
    return cache == nullptr ? nullptr : cache->global_holder.get();
  }
  return nullptr;
}

}  // namespace internal

// ---- Internal fields ----------------------------------------------------------

namespace {

JSObject* FieldHolderOf(const JS::Value& v) {
  if (!v.isObject()) return nullptr;
  JSObject* obj = &v.toObject();
  // A plain instance carries its own fields: the case of nearly every
  // access, kept out of a call.
  if (internal::IsInstanceClass(JS::GetClass(obj))) return obj;
  return internal::FieldHolder(obj);
}

int FieldCount(JSObject* holder) {
  return holder == nullptr ? 0 : internal::FieldCountOf(JS::GetClass(holder));
}

JSObject* CheckedHolder(const void* self, int index, const char* where) {
  JSObject* holder = FieldHolderOf(internal::Val(self));
  if (index < 0 || index >= FieldCount(holder)) {
    internal::Fatal(where, "internal field index out of range");
  }
  return holder;
}

uint32_t PointerMask(JSObject* holder) {
  const JS::Value& v = JS::GetReservedSlot(holder, internal::kPointerMaskSlot);
  return v.isInt32() ? static_cast<uint32_t>(v.toInt32()) : 0;
}

// Stores `value` in field `index`, recording whether it is a pointer.
void StoreField(JSObject* holder, int index, const JS::Value& value, bool pointer) {
  uint32_t mask = PointerMask(holder);
  if (index < internal::kMaxPointerFields) {
    uint32_t bit = 1u << index;
    mask = pointer ? (mask | bit) : (mask & ~bit);
  }
  JS::SetReservedSlot(holder, internal::kPointerMaskSlot,
                      JS::Int32Value(static_cast<int32_t>(mask)));
  JS::SetReservedSlot(holder, internal::kFirstFieldSlot + index, value);
}

}  // namespace

int Object::InternalFieldCount() const { return FieldCount(FieldHolderOf(internal::Val(this))); }

int Object::InternalFieldCount(const Global<Object>& object) {
  if (object.IsEmpty()) return 0;
  JS::Value v = JS::Value::fromRawBits(internal::GlobalRead(object.node()));
  return FieldCount(FieldHolderOf(v));
}

Local<Value> Object::GetInternalField(int index) {
  JSObject* holder = CheckedHolder(this, index, "Object::GetInternalField");
  // An aligned pointer is no value; reading one as a value gives undefined.
  JS::Value v = internal::PointerField(holder, index) != nullptr
                   ? JS::UndefinedValue()
                   : JS::GetReservedSlot(holder, internal::kFirstFieldSlot + index);
  return internal::L<Value>(v);
}

void Object::SetInternalField(int index, Local<Value> value) {
  JSObject* holder = CheckedHolder(this, index, "Object::SetInternalField");
  StoreField(holder, index, value.IsEmpty() ? JS::UndefinedValue() : internal::V(value), false);
}

void* Object::GetAlignedPointerFromInternalField(int index) {
  return internal::PointerField(
      CheckedHolder(this, index, "Object::GetAlignedPointerFromInternalField"), index);
}

void* Object::GetAlignedPointerFromInternalField(const Global<Object>& object, int index) {
  JS::Value v = JS::Value::fromRawBits(internal::GlobalRead(object.node()));
  JSObject* holder = FieldHolderOf(v);
  if (index < 0 || index >= FieldCount(holder)) {
    internal::Fatal("Object::GetAlignedPointerFromInternalField", "index out of range");
  }
  return internal::PointerField(holder, index);
}

void Object::ClearAlignedPointerInInternalField(const Global<Object>& object, int index) {
  if (object.IsEmpty()) return;
  JS::Value v = JS::Value::fromRawBits(internal::GlobalRead(object.node()));
  if (!v.isObject()) return;
  JSObject* holder = FieldHolderOf(v);
  if (index < 0 || index >= FieldCount(holder)) {
    internal::Fatal("Object::ClearAlignedPointerInInternalField", "index out of range");
  }
  StoreField(holder, index, JS::UndefinedValue(), false);
}

void Object::SetAlignedPointerInInternalField(int index, void* value) {
  JSObject* holder = CheckedHolder(this, index, "Object::SetAlignedPointerInInternalField");
  if ((reinterpret_cast<uintptr_t>(value) & 1) != 0) {
    internal::Fatal("Object::SetAlignedPointerInInternalField", "pointer is not aligned");
  }
  if (index >= internal::kMaxPointerFields) {
    internal::Fatal("Object::SetAlignedPointerInInternalField", "no pointer past field 31");
  }
  if (value == nullptr) {
    StoreField(holder, index, JS::UndefinedValue(), false);
  } else {
    StoreField(holder, index, JS::PrivateValue(value), true);
  }
}

}  // namespace engine
