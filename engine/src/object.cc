// Objects: property access and the object-level operations.
#include "internal.h"

namespace engine {

using internal::IsolateImpl;
using internal::Val;

Local<Object> Object::New(Isolate* isolate) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSObject* obj = JS_NewPlainObject(iso->cx);
  if (obj == nullptr) internal::Fatal("Object::New", "out of memory");
  return internal::L<Object>(iso, JS::ObjectValue(*obj));
}

Maybe<bool> Object::Set(Local<Context> context, Local<Value> key, Local<Value> value) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject obj(cx, internal::Obj(this));
  JS::RootedId id(cx);
  if (!JS_ValueToId(cx, internal::HV(key), &id) ||
      !JS_SetPropertyById(cx, obj, id, internal::HV(value))) {
    internal::ReportFailure(iso);
    return Nothing<bool>();
  }
  return Just(true);
}

MaybeLocal<Value> Object::Get(Local<Context> context, Local<Value> key) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject obj(cx, internal::Obj(this));
  JS::RootedId id(cx);
  JS::RootedValue result(cx);
  if (!JS_ValueToId(cx, internal::HV(key), &id) ||
      !JS_GetPropertyById(cx, obj, id, &result)) {
    internal::ReportFailure(iso);
    return MaybeLocal<Value>();
  }
  return internal::L<Value>(iso, result);
}

}  // namespace engine
