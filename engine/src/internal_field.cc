// Instances of object templates and their internal fields: the classes an
// instance is made with (chosen by field count and callability), the holder
// that carries an object's fields, and Object's internal-field methods.
//
// Easy to get wrong:
//  - reserved slot 0 of an instance is its template's serial; field i lives
//    in slot i + 1, so every index is checked against the class's count;
//  - an aligned pointer is stored as a private value, invisible to the
//    collector, and reads back as undefined through GetInternalField;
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
    uint32_t flags = JSCLASS_HAS_RESERVED_SLOTS(i + 1);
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

void* PointerIn(JSObject* holder, int index) {
  const JS::Value& v = JS::GetReservedSlot(holder, index + 1);
  return v.isDouble() ? v.toPrivate() : nullptr;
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
  JS::Value v = JS::GetReservedSlot(holder, index + 1);
  // An aligned pointer is no value; reading one as a value gives undefined.
  if (v.isDouble()) v = JS::UndefinedValue();
  return internal::L<Value>(v);
}

void Object::SetInternalField(int index, Local<Value> value) {
  JSObject* holder = CheckedHolder(this, index, "Object::SetInternalField");
  JS::SetReservedSlot(holder, index + 1,
                      value.IsEmpty() ? JS::UndefinedValue() : internal::V(value));
}

void* Object::GetAlignedPointerFromInternalField(int index) {
  return PointerIn(CheckedHolder(this, index, "Object::GetAlignedPointerFromInternalField"),
                   index);
}

void* Object::GetAlignedPointerFromInternalField(const Global<Object>& object, int index) {
  JS::Value v = JS::Value::fromRawBits(internal::GlobalRead(object.node()));
  JSObject* holder = FieldHolderOf(v);
  if (index < 0 || index >= FieldCount(holder)) {
    internal::Fatal("Object::GetAlignedPointerFromInternalField", "index out of range");
  }
  return PointerIn(holder, index);
}

void Object::ClearAlignedPointerInInternalField(const Global<Object>& object, int index) {
  if (object.IsEmpty()) return;
  JS::Value v = JS::Value::fromRawBits(internal::GlobalRead(object.node()));
  if (!v.isObject()) return;
  JSObject* holder = FieldHolderOf(v);
  if (index < 0 || index >= FieldCount(holder)) {
    internal::Fatal("Object::ClearAlignedPointerInInternalField", "index out of range");
  }
  JS::SetReservedSlot(holder, index + 1, JS::UndefinedValue());
}

void Object::SetAlignedPointerInInternalField(int index, void* value) {
  JSObject* holder = CheckedHolder(this, index, "Object::SetAlignedPointerInInternalField");
  if ((reinterpret_cast<uintptr_t>(value) & 1) != 0) {
    internal::Fatal("Object::SetAlignedPointerInInternalField", "pointer is not aligned");
  }
  JS::SetReservedSlot(holder, index + 1,
                      value == nullptr ? JS::UndefinedValue() : JS::PrivateValue(value));
}

}  // namespace engine
