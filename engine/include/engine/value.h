// Values: the type tests, conversions and primitive kinds.
//
// Conversions that can run script (ToString of an object calls its toString)
// take a context and return MaybeLocal/Maybe; empty means an exception is
// pending. Type tests never run script: a script Proxy is IsProxy and never
// the kind of its target. Strings are the engine's own: up to 2^30-2 code
// units, one-byte (Latin-1) or two-byte (UTF-16) inside; text is turned
// into UTF-8 with lone surrogates as U+FFFD, and invalid UTF-8 coming in
// becomes U+FFFD per maximal invalid subsequence.
#ifndef FESK_ENGINE_VALUE_H_
#define FESK_ENGINE_VALUE_H_

#include <cstddef>
#include <cstdint>

#include "engine/handles.h"

namespace engine {

// Base of everything a handle can name (values, templates, private keys).
class Data {
 public:
  bool IsValue() const;
  bool IsModule() const;
  bool IsPrivate() const;
  bool IsObjectTemplate() const;
  bool IsFunctionTemplate() const;
  bool IsContext() const;
};

class Value : public Data {
 public:
  // Kinds of primitive.
  bool IsUndefined() const;
  bool IsNull() const;
  bool IsNullOrUndefined() const;
  bool IsTrue() const;
  bool IsFalse() const;
  bool IsBoolean() const;
  bool IsNumber() const;
  bool IsInt32() const;
  bool IsUint32() const;
  bool IsBigInt() const;
  bool IsString() const;
  bool IsSymbol() const;
  bool IsName() const;  // string or symbol
  bool IsPrimitive() const;

  // Kinds of object.
  bool IsObject() const;
  bool IsFunction() const;
  bool IsAsyncFunction() const;
  bool IsGeneratorFunction() const;
  bool IsGeneratorObject() const;
  bool IsArray() const;
  bool IsDate() const;
  bool IsRegExp() const;
  bool IsNativeError() const;
  bool IsArgumentsObject() const;
  bool IsBooleanObject() const;
  bool IsNumberObject() const;
  bool IsStringObject() const;
  bool IsSymbolObject() const;
  bool IsBigIntObject() const;
  bool IsMap() const;
  bool IsSet() const;
  bool IsWeakMap() const;
  bool IsWeakSet() const;
  bool IsWeakRef() const;
  bool IsMapIterator() const;
  bool IsSetIterator() const;
  bool IsPromise() const;
  bool IsProxy() const;
  // The getter the layer makes for a native data property (SetAccessor,
  // SetNativeDataProperty, SetLazyDataProperty): a read of the property
  // through it acts as a data property's read, so a printer may show the
  // value where it would show a script getter as a getter.
  bool IsNativeDataGetter() const;
  bool IsExternal() const;
  bool IsModuleNamespaceObject() const;
  bool IsWasmModuleObject() const;
  bool IsWasmMemoryObject() const;
  bool IsArrayBuffer() const;
  bool IsSharedArrayBuffer() const;
  bool IsArrayBufferView() const;
  bool IsTypedArray() const;
  bool IsUint8Array() const;
  // For a Uint8Array (a Buffer too), its bytes in one call: true with their
  // place and length (0 once detached). The place is good only until the
  // next call that may run script or collect, so copy at once.
  bool GetUint8ArrayBytes(const uint8_t** data, size_t* length) const;
  bool IsUint8ClampedArray() const;
  bool IsInt8Array() const;
  bool IsUint16Array() const;
  bool IsInt16Array() const;
  bool IsUint32Array() const;
  bool IsInt32Array() const;
  bool IsFloat32Array() const;
  bool IsFloat64Array() const;
  bool IsBigInt64Array() const;
  bool IsBigUint64Array() const;
  bool IsDataView() const;

  // Conversions by the language's rules; they may run script.
  MaybeLocal<String> ToString(Local<Context> context) const;
  // A description for messages that runs no script and never throws:
  // primitives as strings ("Symbol(d)" for symbols), errors as "Name:
  // message", functions by their source, other objects as "#<Constructor>".
  MaybeLocal<String> ToDetailString(Local<Context> context) const;
  MaybeLocal<Object> ToObject(Local<Context> context) const;
  MaybeLocal<Number> ToNumber(Local<Context> context) const;
  MaybeLocal<Integer> ToInteger(Local<Context> context) const;
  MaybeLocal<Int32> ToInt32(Local<Context> context) const;
  MaybeLocal<Uint32> ToUint32(Local<Context> context) const;
  MaybeLocal<BigInt> ToBigInt(Local<Context> context) const;
  Local<Boolean> ToBoolean(Isolate* isolate) const;
  // Array index conversion: a Uint32 when the value is a canonical index
  // (0 to 2^32-2); empty without an exception when it is not one.
  MaybeLocal<Uint32> ToArrayIndex(Local<Context> context) const;

  bool BooleanValue(Isolate* isolate) const;
  Maybe<double> NumberValue(Local<Context> context) const;
  // Truncated; NaN is 0 and values beyond int64_t saturate.
  Maybe<int64_t> IntegerValue(Local<Context> context) const;
  Maybe<int32_t> Int32Value(Local<Context> context) const;
  Maybe<uint32_t> Uint32Value(Local<Context> context) const;

  // Equality: == (may run script), ===, and SameValue.
  Maybe<bool> Equals(Local<Context> context, Local<Value> that) const;
  bool StrictEquals(Local<Value> that) const;
  bool SameValue(Local<Value> that) const;

  // The result of `typeof`.
  Local<String> TypeOf(Isolate* isolate);

  // `instanceof`, which may run script.
  Maybe<bool> InstanceOf(Local<Context> context, Local<Object> object);
};

class Primitive : public Value {};

class Boolean : public Primitive {
 public:
  bool Value() const;
  static Local<Boolean> New(Isolate* isolate, bool value);
};

class Number : public Primitive {
 public:
  double Value() const;
  static Local<Number> New(Isolate* isolate, double value);
};

class Integer : public Number {
 public:
  static Local<Integer> New(Isolate* isolate, int32_t value);
  static Local<Integer> NewFromUnsigned(Isolate* isolate, uint32_t value);
  int64_t Value() const;
};

class Int32 : public Integer {
 public:
  int32_t Value() const;
};

class Uint32 : public Integer {
 public:
  uint32_t Value() const;
};

class BigInt : public Primitive {
 public:
  static Local<BigInt> New(Isolate* isolate, int64_t value);
  static Local<BigInt> NewFromUnsigned(Isolate* isolate, uint64_t value);
  // From 64-bit words, least significant first.
  static MaybeLocal<BigInt> NewFromWords(Local<Context> context, int sign_bit,
                                         int word_count, const uint64_t* words);
  uint64_t Uint64Value(bool* lossless = nullptr) const;
  int64_t Int64Value(bool* lossless = nullptr) const;
  int WordCount() const;
  // Fills up to *word_count words (least significant first) and the sign;
  // sets *word_count to the number of words written (WordCount() tells how
  // many there are). 0n has no words.
  void ToWordsArray(int* sign_bit, int* word_count, uint64_t* words) const;
};

class Name : public Primitive {
 public:
  // A hash that stays the same for the same name: from a string's text, or
  // from a symbol's description and kind (so distinct symbols may share one).
  int GetIdentityHash();
};

enum class NewStringType { kNormal, kInternalized };

class String : public Name {
 public:
  static constexpr int kMaxLength = (1 << 30) - 2;

  enum WriteOptions {
    NO_OPTIONS = 0,
    HINT_MANY_WRITES_EXPECTED = 1,
    NO_NULL_TERMINATION = 2,
    PRESERVE_ONE_BYTE_NULL = 4,
    REPLACE_INVALID_UTF8 = 8,
  };

  // Text that lives outside the engine heap. The engine keeps two-byte
  // external strings as they are; one-byte ones are copied (the engine has no
  // one-byte external strings), and the resource is disposed at once.
  // A successful creation takes the resource over; a failed one (too long)
  // leaves it with the caller.
  class ExternalStringResourceBase {
   public:
    virtual ~ExternalStringResourceBase() = default;
    // Called once when the engine no longer needs the text: on the isolate's
    // thread, at the end of a collection after the one that found the
    // string dead at the latest, or when the isolate is disposed. It must
    // not run script.
    virtual void Dispose() { delete this; }
  };
  class ExternalStringResource : public ExternalStringResourceBase {
   public:
    virtual const uint16_t* data() const = 0;
    virtual size_t length() const = 0;
  };
  class ExternalOneByteStringResource : public ExternalStringResourceBase {
   public:
    virtual const char* data() const = 0;
    virtual size_t length() const = 0;
  };

  // Creation. `length` -1 means "up to the NUL". Fails (empty, with a
  // RangeError) only when the text is longer than kMaxLength (running out of
  // memory goes to the isolate's OOM handler); invalid UTF-8 becomes U+FFFD. kInternalized gives the one engine string for the text.
  // Concat fails the same way.
  static MaybeLocal<String> NewFromUtf8(Isolate* isolate, const char* data,
                                        NewStringType type = NewStringType::kNormal,
                                        int length = -1);
  static MaybeLocal<String> NewFromOneByte(Isolate* isolate, const uint8_t* data,
                                           NewStringType type = NewStringType::kNormal,
                                           int length = -1);
  static MaybeLocal<String> NewFromTwoByte(Isolate* isolate, const uint16_t* data,
                                           NewStringType type = NewStringType::kNormal,
                                           int length = -1);
  static MaybeLocal<String> NewExternalTwoByte(Isolate* isolate,
                                               ExternalStringResource* resource);
  static MaybeLocal<String> NewExternalOneByte(
      Isolate* isolate, ExternalOneByteStringResource* resource);
  // A one-byte string of `length` characters that `fill` writes in place:
  // the text is made in the engine's own memory and the string takes it
  // over without a copy. `fill` must not call into the engine. Fails like
  // NewFromOneByte (and with nothing pending when memory runs out).
  using FillOneByte = void (*)(uint8_t* chars, size_t length, void* data);
  static MaybeLocal<String> NewOneByteFilled(Isolate* isolate, size_t length,
                                             FillOneByte fill, void* data);
  // A one-byte string for a text that is made often and mostly dropped
  // soon (a joined path, say): its characters are kept inside the engine's
  // small string cells, more than one joined by concatenation when the text
  // is longer than a cell holds, so that making and dropping it allocates
  // nothing outside the collected heap. When `tail` is given, the text ends
  // with tail's text (the caller has checked), and a long text reuses
  // `tail` for its end instead of copying it. The result may be a
  // concatenation that a reader flattens later; past a few cells the text
  // is copied as NewFromOneByte does. Fails like NewFromOneByte.
  static MaybeLocal<String> NewFromOneByteInCells(Isolate* isolate, const uint8_t* data,
                                                  size_t length,
                                                  Local<String> tail = Local<String>());
  static Local<String> Empty(Isolate* isolate);
  static Local<String> Concat(Isolate* isolate, Local<String> left,
                              Local<String> right);

  int Length() const;
  // Bytes of the UTF-8 form (lone surrogates count as U+FFFD, 3 bytes).
  // The UTF-8 forms stop at INT_MAX bytes (a 2^30-unit string can need
  // more): Utf8Length saturates there and the writers write no more.
  int Utf8Length(Isolate* isolate) const;
  bool IsOneByte() const;
  // True when every code unit is below 0x100 (without flattening rules).
  bool ContainsOnlyOneByte() const;
  bool IsExternal() const;
  bool IsExternalTwoByte() const;
  bool IsExternalOneByte() const;
  ExternalStringResource* GetExternalStringResource() const;
  bool StringEquals(Local<String> that) const;

  // Writing out. Each returns the number of code units (or bytes) written,
  // not counting the NUL. WriteUtf8 never splits a character; it stores the
  // number of UTF-16 code units it read (a surrogate pair counts two) in
  // *nchars_ref when given; capacity -1 means no limit. The NUL is written
  // unless NO_NULL_TERMINATION, and only when the whole string was written
  // and room is left (Write and WriteOneByte: when `length` is -1 or more
  // than what was written). Lone surrogates always become U+FFFD, so
  // REPLACE_INVALID_UTF8 changes nothing.
  int WriteUtf8(Isolate* isolate, char* buffer, int capacity = -1,
                int* nchars_ref = nullptr, int options = NO_OPTIONS) const;
  int Write(Isolate* isolate, uint16_t* buffer, int start = 0, int length = -1,
            int options = NO_OPTIONS) const;
  int WriteOneByte(Isolate* isolate, uint8_t* buffer, int start = 0,
                   int length = -1, int options = NO_OPTIONS) const;

  // Makes a string that was built by concatenation flat now. Flattening may
  // collect; the reads and writes above flatten first, so a caller that
  // holds a pointer into movable memory flattens before it takes one.
  void Flatten(Isolate* isolate) const;
  // Calls `read` once with the string's code units where the engine keeps
  // them, without a copy: one-byte (Latin-1) or two-byte, whichever the
  // string holds (the other pointer is null). Flattens first. `read` must
  // not call into the engine.
  using ReadUnits = void (*)(const uint8_t* one_byte, const uint16_t* two_byte,
                             size_t length, void* data);
  void ReadFlat(Isolate* isolate, ReadUnits read, void* data) const;
  // Copies the string's code units to out[0, length) when the string holds
  // one-byte (Latin-1) text of at most `capacity` units, and returns its
  // length. Copies nothing when the text does not fit (the length returned
  // is then more than `capacity`) or is two-byte (kTwoByte is returned).
  // Flattens first. For natives that gather short texts from several
  // strings: one call per string, with no callback.
  static constexpr size_t kTwoByte = ~size_t{0};
  size_t CopyOneByte(Isolate* isolate, uint8_t* out, size_t capacity) const;

  // A UTF-8 copy of any value's string form, NUL-terminated; embedded NULs
  // are kept and counted in length(). `*` is null when the conversion
  // failed (the exception is reported as for any failed call).
  class Utf8Value {
   public:
    Utf8Value(Isolate* isolate, Local<engine::Value> value);
    ~Utf8Value();
    char* operator*() { return str_; }
    const char* operator*() const { return str_; }
    int length() const { return length_; }
    Utf8Value(const Utf8Value&) = delete;
    Utf8Value& operator=(const Utf8Value&) = delete;

   private:
    char* str_;
    int length_;
  };
  // A UTF-16 copy of any value's string form.
  class Value {
   public:
    Value(Isolate* isolate, Local<engine::Value> value);
    ~Value();
    uint16_t* operator*() { return str_; }
    const uint16_t* operator*() const { return str_; }
    int length() const { return length_; }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

   private:
    uint16_t* str_;
    int length_;
  };
};

class Symbol : public Name {
 public:
  static Local<Symbol> New(Isolate* isolate,
                           Local<String> description = Local<String>());
  // Symbol.for(description): the registry scripts see.
  static Local<Symbol> For(Isolate* isolate, Local<String> description);
  // A symbol only the host can name (not in the script-visible registry).
  static Local<Symbol> ForApi(Isolate* isolate, Local<String> description);
  Local<engine::Value> Description(Isolate* isolate) const;

  static Local<Symbol> GetAsyncIterator(Isolate* isolate);
  static Local<Symbol> GetHasInstance(Isolate* isolate);
  static Local<Symbol> GetIsConcatSpreadable(Isolate* isolate);
  static Local<Symbol> GetIterator(Isolate* isolate);
  static Local<Symbol> GetMatch(Isolate* isolate);
  static Local<Symbol> GetReplace(Isolate* isolate);
  static Local<Symbol> GetSearch(Isolate* isolate);
  static Local<Symbol> GetSplit(Isolate* isolate);
  static Local<Symbol> GetToPrimitive(Isolate* isolate);
  static Local<Symbol> GetToStringTag(Isolate* isolate);
  static Local<Symbol> GetUnscopables(Isolate* isolate);
};

// A property key that scripts can neither see nor reach: not by reflection,
// not by proxies, and it works on frozen objects. Each key is an engine
// WeakMap from objects to values: a lookup costs a hash-map probe, so keep
// private keys off hot paths.
class Private : public Data {
 public:
  static Local<Private> New(Isolate* isolate,
                            Local<String> name = Local<String>());
  // The same key for the same name, isolate-wide.
  static Local<Private> ForApi(Isolate* isolate, Local<String> name);
  Local<engine::Value> Name() const;
};

// An object that carries one native pointer and nothing else.
class External : public Value {
 public:
  static Local<External> New(Isolate* isolate, void* value);
  void* Value() const;
};

// Shortcuts for the fixed primitives.
Local<Primitive> Undefined(Isolate* isolate);
Local<Primitive> Null(Isolate* isolate);
Local<Boolean> True(Isolate* isolate);
Local<Boolean> False(Isolate* isolate);

}  // namespace engine

#endif  // FESK_ENGINE_VALUE_H_
