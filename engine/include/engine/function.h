// Functions and templates.
//
// A template is a recipe that lives as long as its isolate. GetFunction on a
// FunctionTemplate makes the function once per context and caches it, so the
// same template always gives the same function (and prototype) in one
// context. Objects made from an ObjectTemplate with internal fields carry
// those fields in reserved slots; a receiver check (Signature) walks the
// template chain, so a method refuses objects of other classes.
#ifndef FESK_ENGINE_FUNCTION_H_
#define FESK_ENGINE_FUNCTION_H_

#include <cstddef>
#include <cstdint>

#include "engine/callback.h"
#include "engine/object.h"

namespace engine {

enum class ConstructorBehavior { kThrow, kAllow };

class Function : public Object {
 public:
  // A function over a native callback. `length` is its `length` property.
  static MaybeLocal<Function> New(
      Local<Context> context, FunctionCallback callback,
      Local<Value> data = Local<Value>(), int length = 0,
      ConstructorBehavior behavior = ConstructorBehavior::kAllow,
      SideEffectType side_effect_type = SideEffectType::kHasSideEffect);

  MaybeLocal<Value> Call(Local<Context> context, Local<Value> recv, int argc,
                         Local<Value> argv[]);
  MaybeLocal<Object> NewInstance(Local<Context> context, int argc = 0,
                                 Local<Value> argv[] = nullptr) const;

  void SetName(Local<String> name);
  Local<Value> GetName() const;
  // The name the engine gives the function in stack traces.
  Local<Value> GetDebugName() const;
  Local<Value> GetInferredName() const;
  // 0-based line and column of the function's source, or kLineOffsetNotFound.
  int GetScriptLineNumber() const;
  int GetScriptColumnNumber() const;
  int ScriptId() const;
  Local<Value> GetScriptResourceName() const;
  // For a bound function, the target; else undefined.
  Local<Value> GetBoundFunction() const;
  // The function's source text (Function.prototype.toString).
  MaybeLocal<String> FunctionProtoToString(Local<Context> context);

  static const int kLineOffsetNotFound;
};

// What a template can hold: properties set on every instance.
class Template : public Data {
 public:
  void Set(Local<Name> name, Local<Data> value, PropertyAttribute attributes = None);
  void Set(Isolate* isolate, const char* name, Local<Data> value,
           PropertyAttribute attributes = None);
  void SetAccessorProperty(Local<Name> name,
                           Local<FunctionTemplate> getter = Local<FunctionTemplate>(),
                           Local<FunctionTemplate> setter = Local<FunctionTemplate>(),
                           PropertyAttribute attribute = None);
  void SetNativeDataProperty(Local<String> name, AccessorNameGetterCallback getter,
                             AccessorNameSetterCallback setter = nullptr,
                             Local<Value> data = Local<Value>(),
                             PropertyAttribute attribute = None);
  void SetLazyDataProperty(Local<Name> name, AccessorNameGetterCallback getter,
                           Local<Value> data = Local<Value>(),
                           PropertyAttribute attribute = None);
};

// Receiver check: the method accepts only receivers made from the template
// (or a template that inherits from it).
class Signature : public Data {
 public:
  static Local<Signature> New(Isolate* isolate,
                              Local<FunctionTemplate> receiver = Local<FunctionTemplate>());
};

class FunctionTemplate : public Template {
 public:
  static Local<FunctionTemplate> New(
      Isolate* isolate, FunctionCallback callback = nullptr,
      Local<Value> data = Local<Value>(),
      Local<Signature> signature = Local<Signature>(), int length = 0,
      ConstructorBehavior behavior = ConstructorBehavior::kAllow,
      SideEffectType side_effect_type = SideEffectType::kHasSideEffect);

  // The function of this template in `context`, made once and cached.
  MaybeLocal<Function> GetFunction(Local<Context> context);

  void SetCallHandler(FunctionCallback callback, Local<Value> data = Local<Value>());
  void SetLength(int length);
  // Template of the objects `new F()` makes.
  Local<ObjectTemplate> InstanceTemplate();
  // Template of F.prototype.
  Local<ObjectTemplate> PrototypeTemplate();
  // F.prototype's prototype is parent's F.prototype, and instances pass the
  // parent's receiver checks.
  void Inherit(Local<FunctionTemplate> parent);
  void SetClassName(Local<String> name);
  // Make F.prototype read-only, or give F no prototype at all.
  void ReadOnlyPrototype();
  void RemovePrototype();
  void SetAcceptAnyReceiver(bool value);
  // True when `object` was made from this template or one inheriting it.
  bool HasInstance(Local<Value> object);
};

// Interceptors (engine layer II, interceptor.cc). Objects of a template with
// a handler route property access through these callbacks first.
enum class PropertyHandlerFlags {
  kNone = 0,
  kNonMasking = 1,        // only for names the object does not have itself
  kOnlyInterceptStrings = 2,  // symbols go straight to the object
  kHasNoSideEffect = 4,
};

enum class Intercepted : uint8_t { kNo = 0, kYes = 1 };

using GenericNamedPropertyGetterCallback =
    void (*)(Local<Name> property, const PropertyCallbackInfo<Value>& info);
using GenericNamedPropertySetterCallback =
    void (*)(Local<Name> property, Local<Value> value,
             const PropertyCallbackInfo<Value>& info);
using GenericNamedPropertyQueryCallback =
    void (*)(Local<Name> property, const PropertyCallbackInfo<Integer>& info);
using GenericNamedPropertyDeleterCallback =
    void (*)(Local<Name> property, const PropertyCallbackInfo<Boolean>& info);
using GenericNamedPropertyEnumeratorCallback =
    void (*)(const PropertyCallbackInfo<Array>& info);
using GenericNamedPropertyDefinerCallback =
    void (*)(Local<Name> property, const PropertyDescriptor& desc,
             const PropertyCallbackInfo<Value>& info);
using GenericNamedPropertyDescriptorCallback =
    void (*)(Local<Name> property, const PropertyCallbackInfo<Value>& info);

using IndexedPropertyGetterCallback =
    void (*)(uint32_t index, const PropertyCallbackInfo<Value>& info);
using IndexedPropertySetterCallback =
    void (*)(uint32_t index, Local<Value> value, const PropertyCallbackInfo<Value>& info);
using IndexedPropertyQueryCallback =
    void (*)(uint32_t index, const PropertyCallbackInfo<Integer>& info);
using IndexedPropertyDeleterCallback =
    void (*)(uint32_t index, const PropertyCallbackInfo<Boolean>& info);
using IndexedPropertyEnumeratorCallback =
    void (*)(const PropertyCallbackInfo<Array>& info);
using IndexedPropertyDefinerCallback =
    void (*)(uint32_t index, const PropertyDescriptor& desc,
             const PropertyCallbackInfo<Value>& info);
using IndexedPropertyDescriptorCallback =
    void (*)(uint32_t index, const PropertyCallbackInfo<Value>& info);

// A callback "intercepts" by setting a return value (the getter, query,
// deleter, definer and descriptor) or, for the setter, by setting any value;
// leaving it unset lets the access fall through to the object itself.
struct NamedPropertyHandlerConfiguration {
  NamedPropertyHandlerConfiguration(
      GenericNamedPropertyGetterCallback getter = nullptr,
      GenericNamedPropertySetterCallback setter = nullptr,
      GenericNamedPropertyQueryCallback query = nullptr,
      GenericNamedPropertyDeleterCallback deleter = nullptr,
      GenericNamedPropertyEnumeratorCallback enumerator = nullptr,
      GenericNamedPropertyDefinerCallback definer = nullptr,
      GenericNamedPropertyDescriptorCallback descriptor = nullptr,
      Local<Value> data = Local<Value>(),
      PropertyHandlerFlags flags = PropertyHandlerFlags::kNone)
      : getter(getter), setter(setter), query(query), deleter(deleter),
        enumerator(enumerator), definer(definer), descriptor(descriptor),
        data(data), flags(flags) {}
  GenericNamedPropertyGetterCallback getter;
  GenericNamedPropertySetterCallback setter;
  GenericNamedPropertyQueryCallback query;
  GenericNamedPropertyDeleterCallback deleter;
  GenericNamedPropertyEnumeratorCallback enumerator;
  GenericNamedPropertyDefinerCallback definer;
  GenericNamedPropertyDescriptorCallback descriptor;
  Local<Value> data;
  PropertyHandlerFlags flags;
};

struct IndexedPropertyHandlerConfiguration {
  IndexedPropertyHandlerConfiguration(
      IndexedPropertyGetterCallback getter = nullptr,
      IndexedPropertySetterCallback setter = nullptr,
      IndexedPropertyQueryCallback query = nullptr,
      IndexedPropertyDeleterCallback deleter = nullptr,
      IndexedPropertyEnumeratorCallback enumerator = nullptr,
      IndexedPropertyDefinerCallback definer = nullptr,
      IndexedPropertyDescriptorCallback descriptor = nullptr,
      Local<Value> data = Local<Value>(),
      PropertyHandlerFlags flags = PropertyHandlerFlags::kNone)
      : getter(getter), setter(setter), query(query), deleter(deleter),
        enumerator(enumerator), definer(definer), descriptor(descriptor),
        data(data), flags(flags) {}
  IndexedPropertyGetterCallback getter;
  IndexedPropertySetterCallback setter;
  IndexedPropertyQueryCallback query;
  IndexedPropertyDeleterCallback deleter;
  IndexedPropertyEnumeratorCallback enumerator;
  IndexedPropertyDefinerCallback definer;
  IndexedPropertyDescriptorCallback descriptor;
  Local<Value> data;
  PropertyHandlerFlags flags;
};

class ObjectTemplate : public Template {
 public:
  static Local<ObjectTemplate> New(
      Isolate* isolate, Local<FunctionTemplate> constructor = Local<FunctionTemplate>());

  MaybeLocal<Object> NewInstance(Local<Context> context);

  void SetAccessor(Local<Name> name, AccessorNameGetterCallback getter,
                   AccessorNameSetterCallback setter = nullptr,
                   Local<Value> data = Local<Value>(), AccessControl settings = DEFAULT,
                   PropertyAttribute attribute = None);

  int InternalFieldCount() const;
  void SetInternalFieldCount(int value);

  // Interceptors (interceptor.cc).
  void SetHandler(const NamedPropertyHandlerConfiguration& configuration);
  void SetHandler(const IndexedPropertyHandlerConfiguration& configuration);

  // Instances are callable through this handler.
  void SetCallAsFunctionHandler(FunctionCallback callback,
                                Local<Value> data = Local<Value>());
  // Instances' prototype cannot be changed.
  void SetImmutableProto();
};

}  // namespace engine

#endif  // FESK_ENGINE_FUNCTION_H_
