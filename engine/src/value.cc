// Values: type tests, conversions and the primitive kinds.
#include "internal.h"

namespace engine {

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

bool Value::IsUndefined() const { return Val(this).isUndefined(); }
bool Value::IsNull() const { return Val(this).isNull(); }
bool Value::IsNullOrUndefined() const { return Val(this).isNullOrUndefined(); }
bool Value::IsBoolean() const { return Val(this).isBoolean(); }
bool Value::IsNumber() const { return Val(this).isNumber(); }
bool Value::IsString() const { return Val(this).isString(); }
bool Value::IsSymbol() const { return Val(this).isSymbol(); }
bool Value::IsObject() const { return Val(this).isObject(); }
bool Value::IsFunction() const {
  return Val(this).isObject() && JS::IsCallable(&Val(this).toObject());
}

MaybeLocal<String> Value::ToString(Local<Context> context) const {
  IsolateImpl* iso = IsolateImpl::Current();
  if (Val(this).isString()) return internal::L<String>(iso, Val(this));
  JSString* str = JS::ToString(iso->cx, internal::HV(this));
  if (str == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<String>();
  }
  return internal::L<String>(iso, JS::StringValue(str));
}

Local<Boolean> Boolean::New(Isolate* isolate, bool value) {
  return internal::L<Boolean>(IsolateImpl::From(isolate), JS::BooleanValue(value));
}
bool Boolean::Value() const { return Val(this).toBoolean(); }

Local<Number> Number::New(Isolate* isolate, double value) {
  return internal::L<Number>(IsolateImpl::From(isolate), JS::NumberValue(value));
}
double Number::Value() const { return Val(this).toNumber(); }

Local<Integer> Integer::New(Isolate* isolate, int32_t value) {
  return internal::L<Integer>(IsolateImpl::From(isolate), JS::Int32Value(value));
}
Local<Integer> Integer::NewFromUnsigned(Isolate* isolate, uint32_t value) {
  return internal::L<Integer>(IsolateImpl::From(isolate), JS::NumberValue(value));
}
int64_t Integer::Value() const {
  const JS::Value& v = Val(this);
  return v.isInt32() ? v.toInt32() : static_cast<int64_t>(v.toNumber());
}

}  // namespace engine
