// Objects and the built-in object kinds (arrays, maps, sets, dates, regular
// expressions, proxies), JSON.
//
// Every call that can run script (getters, setters, proxies) takes a context
// and returns Maybe/MaybeLocal. Set, Delete and the Define/Create calls
// answer Just(false) when the object refuses, Nothing only when an exception
// is pending. Internal fields exist only on objects made from an
// ObjectTemplate with a field count; they are not properties and scripts
// cannot see them. An object with interceptors is a proxy over an ordinary
// target that holds its real (non-intercepted) properties.
#ifndef FESK_ENGINE_OBJECT_H_
#define FESK_ENGINE_OBJECT_H_

#include <cstdint>

#include "engine/callback.h"
#include "engine/value.h"

namespace engine {

enum PropertyAttribute {
  None = 0,
  ReadOnly = 1 << 0,
  DontEnum = 1 << 1,
  DontDelete = 1 << 2,
};

enum AccessControl { DEFAULT = 0 };

enum class SideEffectType { kHasSideEffect, kHasNoSideEffect, kHasSideEffectToReceiver };

enum class KeyCollectionMode { kOwnOnly, kIncludePrototypes };

enum PropertyFilter {
  ALL_PROPERTIES = 0,
  ONLY_WRITABLE = 1,
  ONLY_ENUMERABLE = 2,
  ONLY_CONFIGURABLE = 4,
  SKIP_STRINGS = 8,
  SKIP_SYMBOLS = 16,
};

enum class IndexFilter { kIncludeIndices, kSkipIndices };
enum class KeyConversionMode { kConvertToString, kKeepNumbers, kNoNumbers };
enum class IntegrityLevel { kFrozen, kSealed };

// A property descriptor for DefineProperty: data (value, writable) or
// accessor (get, set), with optional enumerable and configurable.
class PropertyDescriptor {
 public:
  PropertyDescriptor();
  explicit PropertyDescriptor(Local<Value> value);
  PropertyDescriptor(Local<Value> value, bool writable);
  PropertyDescriptor(Local<Value> get, Local<Value> set);
  ~PropertyDescriptor();
  PropertyDescriptor(const PropertyDescriptor&) = delete;
  PropertyDescriptor& operator=(const PropertyDescriptor&) = delete;

  bool has_value() const { return has_value_; }
  Local<Value> value() const { return value_; }
  bool has_get() const { return has_get_; }
  Local<Value> get() const { return get_; }
  bool has_set() const { return has_set_; }
  Local<Value> set() const { return set_; }
  bool has_writable() const { return has_writable_; }
  bool writable() const { return writable_; }
  void set_enumerable(bool enumerable) { has_enumerable_ = true; enumerable_ = enumerable; }
  bool has_enumerable() const { return has_enumerable_; }
  bool enumerable() const { return enumerable_; }
  void set_configurable(bool configurable) { has_configurable_ = true; configurable_ = configurable; }
  bool has_configurable() const { return has_configurable_; }
  bool configurable() const { return configurable_; }

 private:
  Local<Value> value_, get_, set_;
  bool has_value_ = false, has_get_ = false, has_set_ = false;
  bool has_writable_ = false, writable_ = false;
  bool has_enumerable_ = false, enumerable_ = false;
  bool has_configurable_ = false, configurable_ = false;
};

class Object : public Value {
 public:
  static Local<Object> New(Isolate* isolate);
  // An object with the given prototype (null allowed) and data properties.
  static Local<Object> New(Isolate* isolate, Local<Value> prototype_or_null,
                           Local<Name>* names, Local<Value>* values, size_t length);

  // Property access; may run script.
  Maybe<bool> Set(Local<Context> context, Local<Value> key, Local<Value> value);
  Maybe<bool> Set(Local<Context> context, uint32_t index, Local<Value> value);
  MaybeLocal<Value> Get(Local<Context> context, Local<Value> key);
  MaybeLocal<Value> Get(Local<Context> context, uint32_t index);
  Maybe<bool> CreateDataProperty(Local<Context> context, Local<Name> key,
                                 Local<Value> value);
  Maybe<bool> CreateDataProperty(Local<Context> context, uint32_t index,
                                 Local<Value> value);
  Maybe<bool> DefineOwnProperty(Local<Context> context, Local<Name> key,
                                Local<Value> value,
                                PropertyAttribute attributes = None);
  Maybe<bool> DefineProperty(Local<Context> context, Local<Name> key,
                             PropertyDescriptor& descriptor);
  MaybeLocal<Value> GetOwnPropertyDescriptor(Local<Context> context,
                                             Local<Name> key);
  Maybe<PropertyAttribute> GetPropertyAttributes(Local<Context> context,
                                                 Local<Value> key);
  Maybe<bool> Delete(Local<Context> context, Local<Value> key);
  Maybe<bool> Delete(Local<Context> context, uint32_t index);
  Maybe<bool> Has(Local<Context> context, Local<Value> key);
  Maybe<bool> Has(Local<Context> context, uint32_t index);
  Maybe<bool> HasOwnProperty(Local<Context> context, Local<Name> key);
  Maybe<bool> HasOwnProperty(Local<Context> context, uint32_t index);
  // Own property that is not produced by an interceptor (a script Proxy has
  // none). GetRealNamedProperty also looks at the prototypes, runs getters
  // it finds, and answers empty without an exception when there is none.
  Maybe<bool> HasRealNamedProperty(Local<Context> context, Local<Name> key);
  Maybe<bool> HasRealIndexedProperty(Local<Context> context, uint32_t index);
  MaybeLocal<Value> GetRealNamedProperty(Local<Context> context, Local<Name> key);
  // The attributes of that property; nothing (and no exception) when there
  // is none.
  Maybe<PropertyAttribute> GetRealNamedPropertyAttributes(Local<Context> context,
                                                          Local<Name> key);

  // Keys: enumerable string keys of the object and its prototypes
  // (GetPropertyNames, as for-in) or its own (GetOwnPropertyNames), or as
  // filtered; index keys are numbers unless converted (kNoNumbers converts
  // too). ONLY_WRITABLE counts an accessor with a setter as writable.
  MaybeLocal<Array> GetPropertyNames(Local<Context> context);
  MaybeLocal<Array> GetPropertyNames(Local<Context> context, KeyCollectionMode mode,
                                     PropertyFilter property_filter,
                                     IndexFilter index_filter,
                                     KeyConversionMode key_conversion =
                                         KeyConversionMode::kKeepNumbers);
  MaybeLocal<Array> GetOwnPropertyNames(Local<Context> context);
  MaybeLocal<Array> GetOwnPropertyNames(Local<Context> context,
                                        PropertyFilter filter,
                                        KeyConversionMode key_conversion =
                                            KeyConversionMode::kKeepNumbers);

  // Runs no script: a script Proxy answers null.
  Local<Value> GetPrototype();
  Maybe<bool> SetPrototype(Local<Context> context, Local<Value> prototype);
  // The name of the function that made the object ("Object", "Foo", ...),
  // from the nearest "constructor" data property, without running script.
  Local<String> GetConstructorName();
  // Object.freeze / Object.seal; a refusal throws a TypeError.
  Maybe<bool> SetIntegrityLevel(Local<Context> context, IntegrityLevel level);
  MaybeLocal<String> ObjectProtoToString(Local<Context> context);
  // A hash that stays the same for this object for its life (objects move,
  // so it is not an address).
  int GetIdentityHash();
  // The context the object was made in (empty for objects made while no
  // context was entered).
  MaybeLocal<Context> GetCreationContext();
  Local<Context> GetCreationContextChecked();
  bool IsCallable();
  bool IsConstructor();
  MaybeLocal<Value> CallAsFunction(Local<Context> context, Local<Value> recv,
                                   int argc, Local<Value> argv[]);
  MaybeLocal<Value> CallAsConstructor(Local<Context> context, int argc,
                                      Local<Value> argv[]);
  // A shallow copy: the same prototype and own properties with their
  // attributes; an array stays an array. Internal fields are not copied.
  Local<Object> Clone();

  // Private keys (see Private).
  Maybe<bool> SetPrivate(Local<Context> context, Local<Private> key,
                         Local<Value> value);
  MaybeLocal<Value> GetPrivate(Local<Context> context, Local<Private> key);
  Maybe<bool> HasPrivate(Local<Context> context, Local<Private> key);
  Maybe<bool> DeletePrivate(Local<Context> context, Local<Private> key);

  // Internal fields (objects made from templates with a field count).
  int InternalFieldCount() const;
  Local<Value> GetInternalField(int index);
  void SetInternalField(int index, Local<Value> value);
  void* GetAlignedPointerFromInternalField(int index);
  void SetAlignedPointerInInternalField(int index, void* value);
  static int InternalFieldCount(const Global<Object>& object);
  static void* GetAlignedPointerFromInternalField(const Global<Object>& object,
                                                  int index);
  // Empties aligned-pointer field `index` of the handle's object without a
  // handle scope (a native object's destructor); nothing when the handle is
  // empty or reads no object any more (a weak one whose object died).
  static void ClearAlignedPointerInInternalField(const Global<Object>& object, int index);

  // Accessors implemented by native callbacks (function.cc).
  Maybe<bool> SetAccessor(Local<Context> context, Local<Name> name,
                          AccessorNameGetterCallback getter,
                          AccessorNameSetterCallback setter = nullptr,
                          MaybeLocal<Value> data = MaybeLocal<Value>(),
                          AccessControl settings = DEFAULT,
                          PropertyAttribute attribute = None);
  void SetAccessorProperty(Local<Name> name, Local<Function> getter,
                           Local<Function> setter = Local<Function>(),
                           PropertyAttribute attribute = None);
  // Like SetAccessor, but looks like a data property to scripts.
  Maybe<bool> SetNativeDataProperty(Local<Context> context, Local<Name> name,
                                    AccessorNameGetterCallback getter,
                                    AccessorNameSetterCallback setter = nullptr,
                                    Local<Value> data = Local<Value>(),
                                    PropertyAttribute attributes = None);
  // A property computed on first read and then kept as a data property.
  Maybe<bool> SetLazyDataProperty(Local<Context> context, Local<Name> name,
                                  AccessorNameGetterCallback getter,
                                  Local<Value> data = Local<Value>(),
                                  PropertyAttribute attributes = None);

  // For maps, sets, their iterators and weak collections: a flat array of
  // entries ([k0, v0, k1, v1, ...] when *is_key_value) without running script.
  // Map and set iterators give an empty array: the engine cannot show an
  // iterator's remaining entries without advancing it. Empty for any other
  // object.
  MaybeLocal<Array> PreviewEntries(bool* is_key_value);
};

class Array : public Object {
 public:
  uint32_t Length() const;
  static Local<Array> New(Isolate* isolate, int length = 0);
  static Local<Array> New(Isolate* isolate, Local<Value>* elements, size_t length);
  // An array of `count` strings made from UTF-8 texts, the i-th from
  // text_at(data, i), without a handle per string: a long list (a
  // directory's names) costs its strings and the array, nothing more.
  // Empty, with the exception pending, when a string cannot be made (a text
  // too long for one, or no memory).
  struct Utf8Text {
    const char* data;
    size_t length;
  };
  using Utf8TextAt = Utf8Text (*)(const void* data, size_t index);
  static MaybeLocal<Array> NewFromUtf8(Isolate* isolate, size_t count, Utf8TextAt text_at,
                                       const void* data);
  // The elements [0, count) into `out` (new handles), read straight from an
  // ordinary array's own storage: only when every one of them is a value the
  // array holds itself (no hole, no accessor, nothing from a prototype), so
  // the result is what Get would give, without running script. False with
  // nothing read otherwise (a proxy, a sparse array, count past the stored
  // elements): the caller then reads them with Get.
  bool GetStoredElements(uint32_t count, Local<Value>* out) const;
  // Whether the elements [0, count) are all values the array holds itself,
  // as GetStoredElements requires, so that reading them runs no script.
  bool HoldsStoredElements(uint32_t count) const;
  // The bytes of the stored elements [start, start + count) (which
  // HoldsStoredElements vouches for) read without making handles: each
  // one's place and length into `out`, in order, up to the first that is
  // not a Uint8Array (a Buffer counts). Returns how many were read. The
  // places are good only until the next call that may run script or
  // collect. Walks the objects with prefetching, for long lists of small
  // buffers.
  struct Bytes {
    const uint8_t* data;
    size_t length;
  };
  uint32_t GetStoredUint8ArrayBytes(uint32_t start, uint32_t count, Bytes* out) const;
};

class Map : public Object {
 public:
  size_t Size() const;
  void Clear();
  MaybeLocal<Value> Get(Local<Context> context, Local<Value> key);
  MaybeLocal<Map> Set(Local<Context> context, Local<Value> key, Local<Value> value);
  Maybe<bool> Has(Local<Context> context, Local<Value> key);
  Maybe<bool> Delete(Local<Context> context, Local<Value> key);
  // [k0, v0, k1, v1, ...]
  Local<Array> AsArray() const;
  static Local<Map> New(Isolate* isolate);
};

class Set : public Object {
 public:
  size_t Size() const;
  void Clear();
  MaybeLocal<Set> Add(Local<Context> context, Local<Value> key);
  Maybe<bool> Has(Local<Context> context, Local<Value> key);
  Maybe<bool> Delete(Local<Context> context, Local<Value> key);
  Local<Array> AsArray() const;
  static Local<Set> New(Isolate* isolate);
};

class Date : public Object {
 public:
  static MaybeLocal<Value> New(Local<Context> context, double time);
  double ValueOf() const;
  // Drops the engine's cached time zone after the process's changed.
  static void DateTimeConfigurationChangeNotification(Isolate* isolate);
};

class RegExp : public Object {
 public:
  enum Flags {
    kNone = 0,
    kGlobal = 1 << 0,
    kIgnoreCase = 1 << 1,
    kMultiline = 1 << 2,
    kSticky = 1 << 3,
    kUnicode = 1 << 4,
    kDotAll = 1 << 5,
    kHasIndices = 1 << 7,
  };
  static MaybeLocal<RegExp> New(Local<Context> context, Local<String> pattern,
                                Flags flags);
  // RegExp.prototype.exec: global and sticky expressions start at and move
  // lastIndex. No match gives the null value (test IsNull()).
  MaybeLocal<Object> Exec(Local<Context> context, Local<String> subject);
  Local<String> GetSource() const;
  Flags GetFlags() const;
};

class Proxy : public Object {
 public:
  Local<Value> GetTarget();
  Local<Value> GetHandler();
  bool IsRevoked() const;
  void Revoke();
  static MaybeLocal<Proxy> New(Local<Context> context, Local<Object> target,
                               Local<Object> handler);
};

// Boxed primitives.
class BooleanObject : public Object {
 public:
  static Local<Value> New(Isolate* isolate, bool value);
  bool ValueOf() const;
};
class NumberObject : public Object {
 public:
  static Local<Value> New(Isolate* isolate, double value);
  double ValueOf() const;
};
class StringObject : public Object {
 public:
  static Local<Value> New(Isolate* isolate, Local<String> value);
  Local<String> ValueOf() const;
};
class SymbolObject : public Object {
 public:
  static Local<Value> New(Isolate* isolate, Local<Symbol> value);
  Local<Symbol> ValueOf() const;
};
class BigIntObject : public Object {
 public:
  static Local<Value> New(Isolate* isolate, int64_t value);
  Local<BigInt> ValueOf() const;
};

// The engine's own JSON, whatever scripts did to the JSON object. A value
// without a JSON form (undefined, a function, a symbol, or what toJSON made
// of it) stringifies to "undefined".
class JSON {
 public:
  static MaybeLocal<Value> Parse(Local<Context> context, Local<String> json_string);
  static MaybeLocal<String> Stringify(Local<Context> context, Local<Value> json_object,
                                      Local<String> gap = Local<String>());
};

}  // namespace engine

#endif  // FESK_ENGINE_OBJECT_H_
