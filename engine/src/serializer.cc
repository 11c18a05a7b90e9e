// The value serializer and deserializer (engine/serializer.h).
//
// The wire format. Integers in it are varints: 7 bits a byte, least
// significant first, the high bit set on every byte but the last; signed
// ones are zig-zagged first ((n << 1) ^ (n >> 31)). Doubles are 8 bytes,
// little-endian. A value is a tag and its contents:
//
//   '_' undefined   '0' null   'T' true   'F' false
//   'I' int32 (zig-zag)   'U' uint32 (read only)   'N' double
//   'Z' BigInt: varint bitfield (bit 0 the sign, bits 1-30 the byte
//       length, a multiple of 8), then the magnitude, least significant
//       byte first
//   '"' Latin-1 string: byte length, bytes
//   'c' UTF-16 string: byte length, little-endian code units; a padding
//       byte (0x00) goes before the tag when the units would otherwise
//       start at an odd offset of the buffer. Padding may stand before any
//       tag and is skipped.
//   'S' UTF-8 string (read only)
//   '^' reference: the number of an object written before
//   'o' object: key, value, key, value ... then '{' and the count of pairs;
//       keys are strings, or numbers for array indices
//   'A' dense array: length, that many values ('-' for a hole), then key
//       and value pairs of its other properties, '$', the pair count and
//       the length again
//   'a' sparse array: length, key and value pairs, '@', the pair count and
//       the length again
//   'D' Date: the time as a double
//   'y' / 'x' Boolean objects, 'n' Number object (double), 'z' BigInt
//       object (as 'Z'), 's' String object (a string value)
//   'R' RegExp: the source (a string value) and the flags as a varint
//       (1 g, 2 i, 4 m, 8 y, 16 u, 32 s, 128 d)
//   ';' Map: key, value, key, value ... then ':' and twice the entry count
//   '\'' Set: the values, then ',' and the count
//   'B' ArrayBuffer: byte length and bytes
//   't' ArrayBuffer transferred under a number; 'u' SharedArrayBuffer under
//       a number
//   'V' view, right after its buffer: kind ('b' Int8, 'B' Uint8,
//       'C' Uint8Clamped, 'w' Int16, 'W' Uint16, 'd' Int32, 'D' Uint32,
//       'f' Float32, 'F' Float64, 'q' BigInt64, 'Q' BigUint64, '?' DataView),
//       byte offset, byte length, and flags (from version 14; always 0 here)
//   'r' Error: one-byte fields as varints: the prototype ('E' EvalError,
//       'R' RangeError, 'F' ReferenceError, 'S' SyntaxError, 'T' TypeError,
//       'U' URIError; none for Error), 'm' and a message string, 's' and a
//       stack string, and '.' to end
//   '\\' host object: whatever the delegate wrote
//   '?' a count to ignore, then a value (read only)
//
// Objects take numbers in the order they are met, a view's buffer before
// the view, and '^' refers back to them. Older versions read differently:
// before 11 an undefined in a dense array is a hole, before 12 the strings
// of String objects, RegExps and errors are bare UTF-8 (length and bytes),
// before 13 an unknown tag is a host object, before 14 a view has no flags,
// and version 0 (no header) is a stack format: values are pushed, and '{'
// or '@' with a count make an object or sparse array of the pairs on top.
//
// Easy to get wrong:
//  - Getters, proxies-free but script-run conversions and delegates can run
//    script, which can collect: every engine value is rooted, the id maps
//    are GC hash maps whose keys the collector updates, and no pointer into
//    engine memory lives across such a call.
//  - A double from the data may be any NaN; only the engine's one NaN may
//    become a value, so every double read is canonicalised.
//  - Failures throw where they are found (an Error for malformed data);
//    callers only pass `false` up. Whether an exception is pending says
//    nothing: the layer may have handed it to a TryCatch already.
#include "template.h"
#include "value_internal.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <mozilla/FloatingPoint.h>

#include "engine/serializer.h"

namespace engine {
namespace internal {

namespace {

enum Tag : uint8_t {
  kVersionTag = 0xFF,
  kPadding = 0x00,
  kVerifyObjectCount = '?',
  kTheHole = '-',
  kUndefinedTag = '_',
  kNullTag = '0',
  kTrueTag = 'T',
  kFalseTag = 'F',
  kInt32Tag = 'I',
  kUint32Tag = 'U',
  kDoubleTag = 'N',
  kBigIntTag = 'Z',
  kUtf8String = 'S',
  kOneByteString = '"',
  kTwoByteString = 'c',
  kObjectReference = '^',
  kBeginObject = 'o',
  kEndObject = '{',
  kBeginSparseArray = 'a',
  kEndSparseArray = '@',
  kBeginDenseArray = 'A',
  kEndDenseArray = '$',
  kDateTag = 'D',
  kTrueObject = 'y',
  kFalseObject = 'x',
  kNumberObject = 'n',
  kBigIntObject = 'z',
  kStringObject = 's',
  kRegExpTag = 'R',
  kBeginMap = ';',
  kEndMap = ':',
  kBeginSet = '\'',
  kEndSet = ',',
  kArrayBufferTag = 'B',
  kArrayBufferTransfer = 't',
  kArrayBufferView = 'V',
  kSharedArrayBufferTag = 'u',
  kHostObject = '\\',
  kErrorTag = 'r',
};

enum ErrorField : uint8_t {
  kEvalErrorPrototype = 'E',
  kRangeErrorPrototype = 'R',
  kReferenceErrorPrototype = 'F',
  kSyntaxErrorPrototype = 'S',
  kTypeErrorPrototype = 'T',
  kUriErrorPrototype = 'U',
  kErrorMessage = 'm',
  kErrorStack = 's',
  kErrorEnd = '.',
};

struct ErrorKind {
  ErrorField field;
  JSProtoKey key;
  const char* name;
};
constexpr ErrorKind kErrorKinds[] = {
    {kEvalErrorPrototype, JSProto_EvalError, "EvalError"},
    {kRangeErrorPrototype, JSProto_RangeError, "RangeError"},
    {kReferenceErrorPrototype, JSProto_ReferenceError, "ReferenceError"},
    {kSyntaxErrorPrototype, JSProto_SyntaxError, "SyntaxError"},
    {kTypeErrorPrototype, JSProto_TypeError, "TypeError"},
    {kUriErrorPrototype, JSProto_URIError, "URIError"},
};

// The view kinds, with the engine's constructor over a buffer (null for a
// data view).
using NewViewWithBuffer = JSObject* (*)(JSContext*, JS::HandleObject, size_t, int64_t);
struct ViewKind {
  uint8_t tag;
  JS::Scalar::Type type;
  size_t element_size;
  NewViewWithBuffer make;
};
constexpr ViewKind kViewKinds[] = {
    {'b', JS::Scalar::Int8, 1, JS_NewInt8ArrayWithBuffer},
    {'B', JS::Scalar::Uint8, 1, JS_NewUint8ArrayWithBuffer},
    {'C', JS::Scalar::Uint8Clamped, 1, JS_NewUint8ClampedArrayWithBuffer},
    {'w', JS::Scalar::Int16, 2, JS_NewInt16ArrayWithBuffer},
    {'W', JS::Scalar::Uint16, 2, JS_NewUint16ArrayWithBuffer},
    {'d', JS::Scalar::Int32, 4, JS_NewInt32ArrayWithBuffer},
    {'D', JS::Scalar::Uint32, 4, JS_NewUint32ArrayWithBuffer},
    {'f', JS::Scalar::Float32, 4, JS_NewFloat32ArrayWithBuffer},
    {'F', JS::Scalar::Float64, 8, JS_NewFloat64ArrayWithBuffer},
    {'q', JS::Scalar::BigInt64, 8, JS_NewBigInt64ArrayWithBuffer},
    {'Q', JS::Scalar::BigUint64, 8, JS_NewBigUint64ArrayWithBuffer},
    {'?', JS::Scalar::MaxTypedArrayViewType, 1, nullptr},
};

// The RegExp flags the format knows (RegExp::Flags uses the same bits).
constexpr uint32_t kRegExpFlagMask = RegExp::kGlobal | RegExp::kIgnoreCase | RegExp::kMultiline |
                                     RegExp::kSticky | RegExp::kUnicode | RegExp::kDotAll |
                                     RegExp::kHasIndices;

// A BigInt's byte length takes bits 1 to 30 of its bitfield.
constexpr uint32_t kBigIntLengthMask = (1u << 30) - 1;

constexpr char kMalformed[] = "Unable to read the serialized value: the data is malformed";

using ObjectIds =
    JS::GCHashMap<JSObject*, uint32_t, js::MovableCellHasher<JSObject*>, js::SystemAllocPolicy>;
using ValueList = JS::GCVector<JS::Value, 0, js::SystemAllocPolicy>;

// The writer's bytes, in one block from malloc (Release hands it over).
// A failed growth is remembered and every later write is dropped.
class ByteSink {
 public:
  ~ByteSink() { free(data_); }

  // Room for `length` more bytes, or null once memory ran out.
  uint8_t* Reserve(size_t length) {
    if (failed_) return nullptr;
    if (capacity_ - size_ < length) {
      size_t wanted;
      if (__builtin_add_overflow(size_, length, &wanted)) return Fail();
      size_t grown = std::max<size_t>({wanted, capacity_ * 2, 64});
      auto* moved = static_cast<uint8_t*>(realloc(data_, grown));
      if (moved == nullptr) return Fail();
      data_ = moved;
      capacity_ = grown;
    }
    uint8_t* at = data_ + size_;
    size_ += length;
    return at;
  }
  void Byte(uint8_t byte) {
    if (uint8_t* at = Reserve(1)) *at = byte;
  }
  void Bytes(const void* source, size_t length) {
    if (length == 0) return;
    if (uint8_t* at = Reserve(length)) memcpy(at, source, length);
  }
  void Varint(uint64_t value) {
    uint8_t bytes[10];
    size_t n = 0;
    do {
      bytes[n] = static_cast<uint8_t>(value & 0x7F);
      value >>= 7;
      if (value != 0) bytes[n] |= 0x80;
      ++n;
    } while (value != 0);
    Bytes(bytes, n);
  }
  void ZigZag(int32_t value) {
    Varint((static_cast<uint32_t>(value) << 1) ^ static_cast<uint32_t>(value >> 31));
  }
  void Double(double value) { Bytes(&value, sizeof(value)); }

  size_t size() const { return size_; }
  bool failed() const { return failed_; }
  std::pair<uint8_t*, size_t> Release() {
    std::pair<uint8_t*, size_t> out(data_, size_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    failed_ = false;
    return out;
  }

 private:
  uint8_t* Fail() {
    failed_ = true;
    return nullptr;
  }

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};

size_t VarintSize(uint64_t value) {
  size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

// A property key as the format writes it: an array index as a number.
bool IndexOfKey(JS::HandleId id, uint32_t* index) {
  if (id.isInt()) {
    *index = static_cast<uint32_t>(id.toInt());
    return true;
  }
  return id.isString() && js::StringIsArrayIndex(id.toLinearString(), index);
}

JSString* NewLatin1String(JSContext* cx, const uint8_t* chars, size_t length) {
  if (length > static_cast<size_t>(String::kMaxLength)) {
    ThrowRangeError(cx, "Invalid string length");
    return nullptr;
  }
  if (length == 0) return JS_GetEmptyString(cx);
  return JS_NewStringCopyN(cx, reinterpret_cast<const char*>(chars), length);
}

}  // namespace

// ---- Writing ------------------------------------------------------------------

}  // namespace internal

struct ValueSerializer::Impl {
  Impl(internal::IsolateImpl* iso, Delegate* delegate)
      : iso(iso), cx(iso->cx), delegate(delegate), ids(iso->cx), transfers(iso->cx) {}

  bool WriteObject(JS::HandleValue value);
  void WriteNumber(double number);
  bool WriteString(JS::HandleString string);
  bool WriteBigIntContents(const JS::Value& value);
  bool WriteReceiver(JS::HandleObject obj);
  bool WriteKey(JS::HandleId id);
  bool WriteProperties(JS::HandleObject obj, JS::Handle<JS::IdVector> keys, bool skip_indices,
                       uint32_t* written);
  bool ReadOwn(JS::HandleObject obj, JS::HandleId id, JS::MutableHandleValue value, bool* found);
  bool WritePlainObject(JS::HandleObject obj);
  bool WriteArray(JS::HandleObject array);
  bool WriteEntries(JS::HandleObject collection, bool is_map);
  bool WriteError(JS::HandleObject error);
  bool WriteArrayBuffer(JS::HandleObject buffer);
  bool WriteSharedArrayBuffer(JS::HandleObject buffer);
  bool WriteView(JS::HandleObject view);
  bool WriteHostObject(JS::HandleObject obj);
  bool CloneError(JS::HandleValue value);
  bool ThrowCloneError(Local<String> message);

  internal::IsolateImpl* iso;
  JSContext* cx;
  Delegate* delegate;
  internal::ByteSink out;
  bool views_as_host = false;
  uint32_t next_id = 0;
  // Objects written so far and their numbers; buffers to write as
  // transferred.
  JS::PersistentRooted<internal::ObjectIds> ids;
  JS::PersistentRooted<internal::ObjectIds> transfers;
};

bool ValueSerializer::Impl::ThrowCloneError(Local<String> message) {
  if (delegate != nullptr) {
    delegate->ThrowDataCloneError(message);
  } else {
    iso->api()->ThrowException(Exception::Error(message));
  }
  return false;
}

bool ValueSerializer::Impl::CloneError(JS::HandleValue value) {
  HandleScope scope(iso->api());
  return ThrowCloneError(CloneErrorMessage(iso->api(), internal::L<Value>(iso, value)));
}

void ValueSerializer::Impl::WriteNumber(double number) {
  int32_t i;
  if (mozilla::NumberIsInt32(number, &i)) {
    out.Byte(internal::kInt32Tag);
    out.ZigZag(i);
  } else {
    out.Byte(internal::kDoubleTag);
    out.Double(number);
  }
}

bool ValueSerializer::Impl::WriteString(JS::HandleString string) {
  JSLinearString* linear = internal::Linear(cx, string);
  if (linear == nullptr) return false;
  // Nothing below can collect: growing the sink is plain malloc memory.
  JS::AutoCheckCannotGC nogc;
  internal::StringChars chars = internal::CharsOf(linear, nogc);
  const size_t length = chars.length;
  bool one_byte = chars.latin1 != nullptr;
  if (!one_byte) {
    one_byte = std::all_of(chars.two_byte, chars.two_byte + length,
                           [](char16_t c) { return c <= 0xFF; });
  }
  if (one_byte) {
    out.Byte(internal::kOneByteString);
    out.Varint(length);
    if (chars.latin1 != nullptr) {
      out.Bytes(chars.latin1, length);
    } else if (uint8_t* at = out.Reserve(length)) {
      for (size_t i = 0; i < length; ++i) at[i] = static_cast<uint8_t>(chars.two_byte[i]);
    }
    return true;
  }
  const size_t byte_length = length * 2;
  // The code units start at an even offset of the buffer.
  if ((out.size() + 1 + internal::VarintSize(byte_length)) & 1) out.Byte(internal::kPadding);
  out.Byte(internal::kTwoByteString);
  out.Varint(byte_length);
  out.Bytes(chars.two_byte, byte_length);
  return true;
}

bool ValueSerializer::Impl::WriteBigIntContents(const JS::Value& value) {
  HandleScope scope(iso->api());
  Local<BigInt> bigint = internal::L<BigInt>(iso, value);
  int count = bigint->WordCount();
  std::vector<uint64_t> words(count);
  int sign = 0;
  bigint->ToWordsArray(&sign, &count, words.data());
  const uint64_t byte_length = static_cast<uint64_t>(count) * 8;
  if (byte_length > internal::kBigIntLengthMask) {
    JS::RootedValue v(cx, value);
    return CloneError(v);
  }
  out.Varint((byte_length << 1) | (sign != 0 ? 1 : 0));
  for (uint64_t word : words) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
    out.Bytes(bytes, sizeof(bytes));
  }
  return true;
}

bool ValueSerializer::Impl::WriteObject(JS::HandleValue value) {
  if (value.isInt32()) {
    out.Byte(internal::kInt32Tag);
    out.ZigZag(value.toInt32());
    return true;
  }
  if (value.isDouble()) {
    WriteNumber(value.toDouble());
    return true;
  }
  if (value.isUndefined()) {
    out.Byte(internal::kUndefinedTag);
    return true;
  }
  if (value.isNull()) {
    out.Byte(internal::kNullTag);
    return true;
  }
  if (value.isBoolean()) {
    out.Byte(value.toBoolean() ? internal::kTrueTag : internal::kFalseTag);
    return true;
  }
  if (value.isString()) {
    JS::RootedString string(cx, value.toString());
    return WriteString(string);
  }
  if (value.isBigInt()) {
    out.Byte(internal::kBigIntTag);
    return WriteBigIntContents(value);
  }
  if (!value.isObject()) return CloneError(value);  // a symbol

  JS::RootedObject obj(cx, &value.toObject());
  // A view's buffer goes first, unless the view was written already (a
  // reference follows) or views are host objects.
  if (!views_as_host && !js::IsProxy(obj) && JS_IsArrayBufferViewObject(obj) &&
      !ids.has(obj)) {
    bool shared;
    JS::RootedObject buffer(cx, JS_GetArrayBufferViewBuffer(cx, obj, &shared));
    if (!buffer || !WriteReceiver(buffer)) return false;
  }
  return WriteReceiver(obj);
}

bool ValueSerializer::Impl::WriteReceiver(JS::HandleObject obj) {
  // One look-up finds an object written before or the place for a new one.
  auto entry = ids.lookupForAdd(obj);
  if (entry) {
    out.Byte(internal::kObjectReference);
    out.Varint(entry->value());
    return true;
  }
  if (!ids.add(entry, obj, next_id++)) {
    JS_ReportOutOfMemory(cx);
    return false;
  }
  JS::RootedValue value(cx, JS::ObjectValue(*obj));
  if (JS::IsCallable(obj)) return CloneError(value);

  js::AutoCheckRecursionLimit recursion(cx);
  if (!recursion.check(cx)) return false;

  js::ESClass cls = js::ESClass::Other;
  if (!js::IsProxy(obj) && !JS::GetBuiltinClass(cx, obj, &cls)) return false;
  switch (cls) {
    case js::ESClass::Object:
      return WritePlainObject(obj);
    case js::ESClass::Array:
      return WriteArray(obj);
    case js::ESClass::Date: {
      double time;
      if (!js::DateGetMsecSinceEpoch(cx, obj, &time)) return false;
      out.Byte(internal::kDateTag);
      out.Double(time);
      return true;
    }
    case js::ESClass::RegExp: {
      HandleScope scope(iso->api());
      Local<RegExp> regexp = internal::L<RegExp>(iso, value);
      JS::RootedString source(cx, internal::Str(*regexp->GetSource()));
      out.Byte(internal::kRegExpTag);
      if (!WriteString(source)) return false;
      out.Varint(static_cast<uint32_t>(regexp->GetFlags()) & internal::kRegExpFlagMask);
      return true;
    }
    case js::ESClass::Boolean:
      out.Byte(JS::GetReservedSlot(obj, 0).toBoolean() ? internal::kTrueObject
                                                        : internal::kFalseObject);
      return true;
    case js::ESClass::Number:
      out.Byte(internal::kNumberObject);
      out.Double(JS::GetReservedSlot(obj, 0).toNumber());
      return true;
    case js::ESClass::String: {
      JS::RootedString string(cx, JS::GetReservedSlot(obj, 0).toString());
      out.Byte(internal::kStringObject);
      return WriteString(string);
    }
    case js::ESClass::BigInt:
      out.Byte(internal::kBigIntObject);
      return WriteBigIntContents(JS::GetReservedSlot(obj, 0));
    case js::ESClass::Map:
      return WriteEntries(obj, true);
    case js::ESClass::Set:
      return WriteEntries(obj, false);
    case js::ESClass::ArrayBuffer:
      return WriteArrayBuffer(obj);
    case js::ESClass::SharedArrayBuffer:
      return WriteSharedArrayBuffer(obj);
    case js::ESClass::Error:
      return WriteError(obj);
    default:
      break;
  }
  if (!js::IsProxy(obj) && JS_IsArrayBufferViewObject(obj)) {
    return views_as_host ? WriteHostObject(obj) : WriteView(obj);
  }
  int fields;
  {
    HandleScope scope(iso->api());
    fields = internal::L<Object>(iso, value)->InternalFieldCount();
  }
  if (fields > 0) return WriteHostObject(obj);
  // An instance of a template without fields is an object like any other.
  if (internal::IsInstanceClass(JS::GetClass(obj))) return WritePlainObject(obj);
  return CloneError(value);
}

bool ValueSerializer::Impl::WriteKey(JS::HandleId id) {
  uint32_t index;
  if (internal::IndexOfKey(id, &index)) {
    WriteNumber(index);
    return true;
  }
  JS::RootedString name(cx, id.toString());
  return WriteString(name);
}

// An own property's value as a read of it would give (a getter runs);
// *found is false when the property is gone (an earlier getter deleted it).
bool ValueSerializer::Impl::ReadOwn(JS::HandleObject obj, JS::HandleId id,
                                    JS::MutableHandleValue value, bool* found) {
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  if (!JS_GetOwnPropertyDescriptorById(cx, obj, id, &desc)) return false;
  *found = desc.isSome();
  if (!*found) return true;
  if (desc->isDataDescriptor()) {
    value.set(desc->value());
    return true;
  }
  JS::RootedObject getter(cx, desc->getter());
  if (!getter) {
    value.setUndefined();
    return true;
  }
  JS::RootedValue getter_value(cx, JS::ObjectValue(*getter));
  JS::RootedValue receiver(cx, JS::ObjectValue(*obj));
  return JS::Call(cx, receiver, getter_value, JS::HandleValueArray::empty(), value);
}

bool ValueSerializer::Impl::WriteProperties(JS::HandleObject obj, JS::Handle<JS::IdVector> keys,
                                            bool skip_indices, uint32_t* written) {
  JS::RootedId id(cx);
  JS::RootedValue value(cx);
  uint32_t count = 0;
  for (size_t i = 0; i < keys.length(); ++i) {
    id = keys[i];
    uint32_t index;
    if (skip_indices && internal::IndexOfKey(id, &index)) continue;
    bool found;
    if (!ReadOwn(obj, id, &value, &found)) return false;
    if (!found) continue;
    if (!WriteKey(id) || !WriteObject(value)) return false;
    ++count;
  }
  *written = count;
  return true;
}

bool ValueSerializer::Impl::WritePlainObject(JS::HandleObject obj) {
  out.Byte(internal::kBeginObject);
  JS::Rooted<JS::IdVector> keys(cx, JS::IdVector(cx));
  uint32_t written;
  if (!JS_Enumerate(cx, obj, &keys) || !WriteProperties(obj, keys, false, &written)) {
    return false;
  }
  out.Byte(internal::kEndObject);
  out.Varint(written);
  return true;
}

bool ValueSerializer::Impl::WriteArray(JS::HandleObject array) {
  uint32_t length;
  if (!JS::GetArrayLength(cx, array, &length)) return false;
  JS::Rooted<JS::IdVector> keys(cx, JS::IdVector(cx));
  uint32_t written;
  // An array that holds every element itself is written densely; one with
  // holes or accessors for elements by its properties.
  if (!internal::HoldsStoredElements(cx, array, length)) {
    out.Byte(internal::kBeginSparseArray);
    out.Varint(length);
    if (!JS_Enumerate(cx, array, &keys) || !WriteProperties(array, keys, false, &written)) {
      return false;
    }
    out.Byte(internal::kEndSparseArray);
    out.Varint(written);
    out.Varint(length);
    return true;
  }
  out.Byte(internal::kBeginDenseArray);
  out.Varint(length);
  JS::RootedValue element(cx);
  JS::RootedId id(cx);
  for (uint32_t i = 0; i < length; ++i) {
    // Writing an element may run script that changes the array: each one
    // is read afresh, and one that went missing is written as a hole.
    if (!internal::StoredElement(cx, array, i, element.address())) {
      bool found;
      if (!JS_IndexToId(cx, i, &id) || !ReadOwn(array, id, &element, &found)) return false;
      if (!found) {
        out.Byte(internal::kTheHole);
        continue;
      }
    }
    if (!WriteObject(element)) return false;
  }
  if (!JS_Enumerate(cx, array, &keys) || !WriteProperties(array, keys, true, &written)) {
    return false;
  }
  out.Byte(internal::kEndDenseArray);
  out.Varint(written);
  out.Varint(length);
  return true;
}

bool ValueSerializer::Impl::WriteEntries(JS::HandleObject collection, bool is_map) {
  // The entries as they are now: writing them may run script that changes
  // the collection.
  JS::RootedObject entries(cx);
  {
    HandleScope scope(iso->api());
    Local<Value> local = internal::L<Value>(iso, JS::ObjectValue(*collection));
    Local<Array> array = is_map ? local.As<Map>()->AsArray() : local.As<Set>()->AsArray();
    entries = internal::Obj(*array);
  }
  uint32_t count;
  if (!JS::GetArrayLength(cx, entries, &count)) return false;
  out.Byte(is_map ? internal::kBeginMap : internal::kBeginSet);
  JS::RootedValue entry(cx);
  for (uint32_t i = 0; i < count; ++i) {
    if (!JS_GetElement(cx, entries, i, &entry) || !WriteObject(entry)) return false;
  }
  out.Byte(is_map ? internal::kEndMap : internal::kEndSet);
  out.Varint(count);
  return true;
}

bool ValueSerializer::Impl::WriteError(JS::HandleObject error) {
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> message(cx);
  if (!JS_GetOwnPropertyDescriptor(cx, error, "message", &message)) return false;
  JS::RootedValue name_value(cx);
  if (!JS_GetProperty(cx, error, "name", &name_value)) return false;
  JS::RootedString name(cx, JS::ToString(cx, name_value));
  if (!name) return false;
  out.Byte(internal::kErrorTag);
  for (const internal::ErrorKind& kind : internal::kErrorKinds) {
    bool same;
    if (!JS_StringEqualsAscii(cx, name, kind.name, &same)) return false;
    if (same) {
      out.Varint(kind.field);
      break;
    }
  }
  if (message.isSome() && message->isDataDescriptor()) {
    JS::RootedValue text_value(cx, message->value());
    JS::RootedString text(cx, JS::ToString(cx, text_value));
    if (!text) return false;
    out.Varint(internal::kErrorMessage);
    if (!WriteString(text)) return false;
  }
  JS::RootedValue stack(cx);
  if (!JS_GetProperty(cx, error, "stack", &stack)) return false;
  if (stack.isString()) {
    JS::RootedString text(cx, stack.toString());
    out.Varint(internal::kErrorStack);
    if (!WriteString(text)) return false;
  }
  out.Varint(internal::kErrorEnd);
  return true;
}

bool ValueSerializer::Impl::WriteArrayBuffer(JS::HandleObject buffer) {
  if (auto transfer = transfers.lookup(buffer)) {
    out.Byte(internal::kArrayBufferTransfer);
    out.Varint(transfer->value());
    return true;
  }
  if (JS::IsDetachedArrayBufferObject(buffer)) {
    HandleScope scope(iso->api());
    return ThrowCloneError(
        String::NewFromUtf8(iso->api(), "A detached ArrayBuffer could not be cloned.")
            .ToLocalChecked());
  }
  const size_t length = JS::GetArrayBufferByteLength(buffer);
  if (length > UINT32_MAX) {
    JS::RootedValue value(cx, JS::ObjectValue(*buffer));
    return CloneError(value);
  }
  out.Byte(internal::kArrayBufferTag);
  out.Varint(length);
  if (uint8_t* at = out.Reserve(length); at != nullptr && length > 0) {
    JS::AutoCheckCannotGC nogc;
    bool shared;
    memcpy(at, JS::GetArrayBufferData(buffer, &shared, nogc), length);
  }
  return true;
}

bool ValueSerializer::Impl::WriteSharedArrayBuffer(JS::HandleObject buffer) {
  JS::RootedValue value(cx, JS::ObjectValue(*buffer));
  if (delegate == nullptr) return CloneError(value);
  uint32_t id;
  {
    HandleScope scope(iso->api());
    if (!delegate->GetSharedArrayBufferId(iso->api(), internal::L<SharedArrayBuffer>(iso, value))
             .To(&id)) {
      return false;
    }
  }
  out.Byte(internal::kSharedArrayBufferTag);
  out.Varint(id);
  return true;
}

bool ValueSerializer::Impl::WriteView(JS::HandleObject view) {
  const size_t offset = JS_GetArrayBufferViewByteOffset(view);
  const size_t length = JS_GetArrayBufferViewByteLength(view);
  if (offset > UINT32_MAX || length > UINT32_MAX) {
    JS::RootedValue value(cx, JS::ObjectValue(*view));
    return CloneError(value);
  }
  const JS::Scalar::Type type = JS_IsTypedArrayObject(view) ? JS_GetArrayBufferViewType(view)
                                                            : JS::Scalar::MaxTypedArrayViewType;
  uint8_t tag = '?';
  for (const internal::ViewKind& kind : internal::kViewKinds) {
    if (kind.type == type) tag = kind.tag;
  }
  out.Byte(internal::kArrayBufferView);
  out.Varint(tag);
  out.Varint(offset);
  out.Varint(length);
  out.Varint(0);  // flags: no view here tracks a resizable buffer
  return true;
}

bool ValueSerializer::Impl::WriteHostObject(JS::HandleObject obj) {
  out.Byte(internal::kHostObject);
  JS::RootedValue value(cx, JS::ObjectValue(*obj));
  if (delegate == nullptr) return CloneError(value);
  HandleScope scope(iso->api());
  return delegate->WriteHostObject(iso->api(), internal::L<Object>(iso, value)).IsJust();
}

ValueSerializer::ValueSerializer(Isolate* isolate, Delegate* delegate)
    : impl_(new Impl(internal::IsolateImpl::From(isolate), delegate)) {}

ValueSerializer::~ValueSerializer() = default;

void ValueSerializer::WriteHeader() {
  impl_->out.Byte(internal::kVersionTag);
  impl_->out.Varint(kWireFormatVersion);
}

Maybe<bool> ValueSerializer::WriteValue(Local<Context>, Local<Value> value) {
  Impl* s = impl_.get();
  JS::RootedValue v(s->cx, internal::V(value));
  bool ok = s->WriteObject(v);
  if (ok && s->out.failed()) {
    JS_ReportOutOfMemory(s->cx);
    ok = false;
  }
  if (!ok) {
    internal::ReportFailure(s->iso);
    return Nothing<bool>();
  }
  return Just(true);
}

std::pair<uint8_t*, size_t> ValueSerializer::Release() { return impl_->out.Release(); }

void ValueSerializer::TransferArrayBuffer(uint32_t transfer_id, Local<ArrayBuffer> buffer) {
  JS::RootedObject obj(impl_->cx, internal::Obj(*buffer));
  if (!impl_->transfers.put(obj, transfer_id)) {
    internal::Fatal("ValueSerializer::TransferArrayBuffer", "out of memory");
  }
}

void ValueSerializer::SetTreatArrayBufferViewsAsHostObjects(bool mode) {
  impl_->views_as_host = mode;
}

void ValueSerializer::WriteUint32(uint32_t value) { impl_->out.Varint(value); }
void ValueSerializer::WriteUint64(uint64_t value) { impl_->out.Varint(value); }
void ValueSerializer::WriteDouble(double value) { impl_->out.Double(value); }
void ValueSerializer::WriteRawBytes(const void* source, size_t length) {
  impl_->out.Bytes(source, length);
}

Local<String> ValueSerializer::CloneErrorMessage(Isolate* isolate, Local<Value> value) {
  Local<String> detail;
  if (!value->ToDetailString(isolate->GetCurrentContext()).ToLocal(&detail)) {
    detail = String::NewFromUtf8(isolate, "A value").ToLocalChecked();
  }
  return String::Concat(isolate, detail,
                        String::NewFromUtf8(isolate, " could not be cloned.").ToLocalChecked());
}

// ---- Reading ------------------------------------------------------------------

struct ValueDeserializer::Impl {
  Impl(internal::IsolateImpl* iso, Delegate* delegate)
      : iso(iso), cx(iso->cx), delegate(delegate), objects(iso->cx), transferred(iso->cx) {}

  bool Malformed() {
    JS_ReportErrorASCII(cx, "%s", internal::kMalformed);
    return false;
  }
  size_t Remaining() const { return static_cast<size_t>(end - pos); }
  bool ReadTag(uint8_t* tag) {
    do {
      if (pos >= end) return false;
      *tag = *pos++;
    } while (*tag == internal::kPadding);
    return true;
  }
  bool PeekTag(uint8_t* tag) const {
    const uint8_t* at = pos;
    do {
      if (at >= end) return false;
      *tag = *at++;
    } while (*tag == internal::kPadding);
    return true;
  }
  // Bits beyond the type's width are dropped, as a narrower writer's
  // reader would.
  template <typename T>
  bool ReadVarint(T* value) {
    T result = 0;
    unsigned shift = 0;
    uint8_t byte;
    do {
      if (pos >= end) return false;
      byte = *pos++;
      if (shift < sizeof(T) * 8) {
        result |= static_cast<T>(byte & 0x7F) << shift;
        shift += 7;
      }
    } while (byte & 0x80);
    *value = result;
    return true;
  }
  bool ReadDouble(double* value) {
    if (Remaining() < sizeof(double)) return false;
    memcpy(value, pos, sizeof(double));
    pos += sizeof(double);
    *value = JS::CanonicalizeNaN(*value);
    return true;
  }
  bool ReadBytes(size_t length, const uint8_t** data) {
    if (length > Remaining()) return false;
    *data = pos;
    pos += length;
    return true;
  }
  // The objects read so far are elements of an engine array held by one
  // root: a collection of the young objects then traces only the elements
  // that changed, where a table of roots would be traced whole by each one
  // (and a reader lives on, holding its table, until a full collection
  // finds its script object gone). The array has no prototype, so reading a
  // number not (yet) given finds nothing rather than what a program put on
  // Array.prototype.
  bool Add(uint32_t id, JS::HandleObject obj) {
    if (!objects) {
      objects = JS::NewArrayObject(cx, 0);
      if (!objects || !JS_SetPrototype(cx, objects, nullptr)) return false;
    }
    return JS_DefineElement(cx, objects, id, obj, JSPROP_ENUMERATE);
  }
  bool Find(uint32_t id, JS::MutableHandleValue out) {
    if (objects) {
      if (!JS_GetElement(cx, objects, id, out)) return false;
      if (out.isObject()) return true;
    }
    return Malformed();
  }

  bool ReadObject(JS::MutableHandleValue out);
  bool ReadObjectInternal(JS::MutableHandleValue out);
  bool ReadLegacy(JS::MutableHandleValue out);
  bool ReadStringContents(uint8_t tag, JS::MutableHandleValue out);
  bool ReadStringValue(JS::MutableHandleString out);
  bool ReadBigInt(JS::MutableHandleValue out);
  bool DefineFromPair(JS::HandleObject obj, JS::HandleValue key, JS::HandleValue value);
  bool ReadProperties(JS::HandleObject obj, uint8_t end_tag, uint32_t* count);
  bool ReadKey(JS::MutableHandleValue key);
  bool ReadPlainObject(JS::MutableHandleValue out);
  bool ReadDenseArray(JS::MutableHandleValue out);
  bool ReadArrayEnd(JS::HandleObject array, uint8_t end_tag, uint32_t length);
  bool ReadSparseArray(JS::MutableHandleValue out);
  bool ReadBoxed(uint8_t tag, JS::MutableHandleValue out);
  bool ReadRegExp(JS::MutableHandleValue out);
  bool ReadEntries(bool is_map, JS::MutableHandleValue out);
  bool ReadArrayBuffer(JS::MutableHandleValue out);
  bool ReadTransferred(JS::MutableHandleValue out);
  bool ReadView(JS::HandleObject buffer, JS::MutableHandleValue out);
  bool ReadError(JS::MutableHandleValue out);
  bool ReadHostObject(JS::MutableHandleValue out);

  internal::IsolateImpl* iso;
  JSContext* cx;
  Delegate* delegate;
  Local<Context> context;  // the one ReadValue runs in
  std::unique_ptr<uint8_t[]> bytes;
  bool copy_failed = false;
  const uint8_t* pos = nullptr;
  const uint8_t* end = nullptr;
  uint32_t version = 0;
  uint32_t next_id = 0;
  // Objects read so far, by number (a hole for a number taken by an object
  // still being read).
  JS::PersistentRootedObject objects;
  // Buffers given by TransferArrayBuffer, and their numbers.
  JS::PersistentRooted<internal::ValueList> transferred;
  std::unordered_map<uint32_t, size_t> transfer_index;
};

bool ValueDeserializer::Impl::ReadObject(JS::MutableHandleValue out) {
  js::AutoCheckRecursionLimit recursion(cx);
  if (!recursion.check(cx)) return false;
  if (!ReadObjectInternal(out)) return false;
  // A buffer followed by a view is the view's buffer.
  uint8_t tag;
  if (out.isObject() && JS::IsArrayBufferObjectMaybeShared(&out.toObject()) &&
      PeekTag(&tag) && tag == internal::kArrayBufferView) {
    ReadTag(&tag);
    JS::RootedObject buffer(cx, &out.toObject());
    return ReadView(buffer, out);
  }
  return true;
}

bool ValueDeserializer::Impl::ReadObjectInternal(JS::MutableHandleValue out) {
  uint8_t tag;
  if (!ReadTag(&tag)) return Malformed();
  switch (tag) {
    case internal::kVerifyObjectCount: {
      uint32_t ignored;
      if (!ReadVarint(&ignored)) return Malformed();
      return ReadObject(out);
    }
    case internal::kUndefinedTag:
      out.setUndefined();
      return true;
    case internal::kNullTag:
      out.setNull();
      return true;
    case internal::kTrueTag:
      out.setBoolean(true);
      return true;
    case internal::kFalseTag:
      out.setBoolean(false);
      return true;
    case internal::kInt32Tag: {
      uint32_t zigzag;
      if (!ReadVarint(&zigzag)) return Malformed();
      out.setInt32(static_cast<int32_t>((zigzag >> 1) ^ (0u - (zigzag & 1))));
      return true;
    }
    case internal::kUint32Tag: {
      uint32_t number;
      if (!ReadVarint(&number)) return Malformed();
      out.setNumber(number);
      return true;
    }
    case internal::kDoubleTag: {
      double number;
      if (!ReadDouble(&number)) return Malformed();
      out.setNumber(number);
      return true;
    }
    case internal::kBigIntTag:
      return ReadBigInt(out);
    case internal::kUtf8String:
    case internal::kOneByteString:
    case internal::kTwoByteString:
      return ReadStringContents(tag, out);
    case internal::kObjectReference: {
      uint32_t id;
      if (!ReadVarint(&id)) return Malformed();
      return Find(id, out);
    }
    case internal::kBeginObject:
      return ReadPlainObject(out);
    case internal::kBeginSparseArray:
      return ReadSparseArray(out);
    case internal::kBeginDenseArray:
      return ReadDenseArray(out);
    case internal::kDateTag: {
      double time;
      if (!ReadDouble(&time)) return Malformed();
      JS::RootedObject date(cx, JS::NewDateObject(cx, JS::TimeClip(time)));
      if (!date || !Add(next_id++, date)) return false;
      out.setObject(*date);
      return true;
    }
    case internal::kTrueObject:
    case internal::kFalseObject:
    case internal::kNumberObject:
    case internal::kBigIntObject:
    case internal::kStringObject:
      return ReadBoxed(tag, out);
    case internal::kRegExpTag:
      return ReadRegExp(out);
    case internal::kBeginMap:
      return ReadEntries(true, out);
    case internal::kBeginSet:
      return ReadEntries(false, out);
    case internal::kArrayBufferTag:
      return ReadArrayBuffer(out);
    case internal::kArrayBufferTransfer:
    case internal::kSharedArrayBufferTag:
      return ReadTransferred(out);
    case internal::kErrorTag:
      return ReadError(out);
    case internal::kHostObject:
      return ReadHostObject(out);
    default:
      // Before host objects had a tag, every tag unknown here was one.
      if (version < 13) {
        --pos;
        return ReadHostObject(out);
      }
      return Malformed();
  }
}

bool ValueDeserializer::Impl::ReadStringContents(uint8_t tag, JS::MutableHandleValue out) {
  uint32_t byte_length;
  const uint8_t* data;
  if (!ReadVarint(&byte_length) || !ReadBytes(byte_length, &data)) return Malformed();
  JSString* string;
  if (tag == internal::kOneByteString) {
    string = internal::NewLatin1String(cx, data, byte_length);
  } else if (tag == internal::kUtf8String) {
    string = internal::NewStringUtf8(cx, reinterpret_cast<const char*>(data), byte_length);
  } else {
    if (byte_length % 2 != 0) return Malformed();
    // Data without the padding byte may leave the units unaligned.
    std::vector<char16_t> units(byte_length / 2);
    if (byte_length > 0) memcpy(units.data(), data, byte_length);
    string = internal::NewStringTwoByte(cx, units.data(), units.size());
  }
  if (string == nullptr) return false;
  out.setString(string);
  return true;
}

// The string of a String object, a RegExp's source, an error's message or
// stack: a string value, or bare UTF-8 before version 12.
bool ValueDeserializer::Impl::ReadStringValue(JS::MutableHandleString out) {
  JS::RootedValue value(cx);
  if (version < 12) {
    if (!ReadStringContents(internal::kUtf8String, &value)) return false;
  } else {
    if (!ReadObject(&value)) return false;
    if (!value.isString()) return Malformed();
  }
  out.set(value.toString());
  return true;
}

bool ValueDeserializer::Impl::ReadBigInt(JS::MutableHandleValue out) {
  uint32_t bitfield;
  const uint8_t* digits;
  if (!ReadVarint(&bitfield)) return Malformed();
  const uint32_t byte_length = (bitfield >> 1) & internal::kBigIntLengthMask;
  if (!ReadBytes(byte_length, &digits)) return Malformed();
  std::vector<uint64_t> words((byte_length + 7) / 8);
  for (uint32_t i = 0; i < byte_length; ++i) {
    words[i / 8] |= static_cast<uint64_t>(digits[i]) << (8 * (i % 8));
  }
  HandleScope scope(iso->api());
  Local<BigInt> bigint;
  if (!BigInt::NewFromWords(context, bitfield & 1, static_cast<int>(words.size()), words.data())
           .ToLocal(&bigint)) {
    return false;
  }
  out.set(internal::V(bigint));
  return true;
}

// Keys are strings or numbers; each pair becomes an own enumerable data
// property (defined, so "__proto__" is a key like any other and no setter
// on a prototype runs).
bool ValueDeserializer::Impl::DefineFromPair(JS::HandleObject obj, JS::HandleValue key,
                                             JS::HandleValue value) {
  if (!key.isString() && !key.isNumber()) return Malformed();
  JS::RootedId id(cx);
  return JS_ValueToId(cx, key, &id) && JS_DefinePropertyById(cx, obj, id, value, JSPROP_ENUMERATE);
}

bool ValueDeserializer::Impl::ReadProperties(JS::HandleObject obj, uint8_t end_tag,
                                             uint32_t* count) {
  JS::RootedValue key(cx);
  JS::RootedValue value(cx);
  for (uint32_t n = 0;; ++n) {
    uint8_t tag;
    if (!PeekTag(&tag)) return Malformed();
    if (tag == end_tag) {
      ReadTag(&tag);
      *count = n;
      return true;
    }
    if (!ReadKey(&key) || !ReadObject(&value) || !DefineFromPair(obj, key, value)) {
      return false;
    }
  }
}

// A key as any value, but a Latin-1 one straight to the engine's one
// string for its text: keys repeat from object to object, and this makes
// no new string for a key met before.
bool ValueDeserializer::Impl::ReadKey(JS::MutableHandleValue key) {
  uint8_t tag;
  if (!PeekTag(&tag) || tag != internal::kOneByteString) return ReadObject(key);
  ReadTag(&tag);
  uint32_t length;
  const uint8_t* data;
  if (!ReadVarint(&length) || !ReadBytes(length, &data)) return Malformed();
  if (length > static_cast<uint32_t>(String::kMaxLength)) {
    internal::ThrowRangeError(cx, "Invalid string length");
    return false;
  }
  JSString* atom = JS_AtomizeStringN(cx, reinterpret_cast<const char*>(data), length);
  if (atom == nullptr) return false;
  key.setString(atom);
  return true;
}

bool ValueDeserializer::Impl::ReadPlainObject(JS::MutableHandleValue out) {
  JS::RootedObject obj(cx, JS_NewPlainObject(cx));
  if (!obj || !Add(next_id++, obj)) return false;
  uint32_t count, expected;
  if (!ReadProperties(obj, internal::kEndObject, &count)) return false;
  if (!ReadVarint(&expected) || count != expected) return Malformed();
  out.setObject(*obj);
  return true;
}

bool ValueDeserializer::Impl::ReadDenseArray(JS::MutableHandleValue out) {
  uint32_t length;
  if (!ReadVarint(&length)) return Malformed();
  // Every element takes a byte at least: a length the data cannot hold is
  // refused before anything that size is made.
  if (length > Remaining()) return Malformed();
  JS::RootedObject array(cx, JS::NewArrayObject(cx, length));
  if (!array || !Add(next_id++, array)) return false;
  JS::RootedValue element(cx);
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t tag;
    if (PeekTag(&tag) && tag == internal::kTheHole) {
      ReadTag(&tag);
      continue;
    }
    if (!ReadObject(&element)) return false;
    // Before version 11 a hole was written as undefined.
    if (version < 11 && element.isUndefined()) continue;
    if (!JS_DefineElement(cx, array, i, element, JSPROP_ENUMERATE)) return false;
  }
  if (!ReadArrayEnd(array, internal::kEndDenseArray, length)) return false;
  out.setObject(*array);
  return true;
}

// An array's other properties, its end tag, the count of them and the
// length again.
bool ValueDeserializer::Impl::ReadArrayEnd(JS::HandleObject array, uint8_t end_tag,
                                           uint32_t length) {
  uint32_t count, expected_count, expected_length;
  if (!ReadProperties(array, end_tag, &count)) return false;
  if (!ReadVarint(&expected_count) || !ReadVarint(&expected_length) || count != expected_count ||
      length != expected_length) {
    return Malformed();
  }
  return true;
}

bool ValueDeserializer::Impl::ReadSparseArray(JS::MutableHandleValue out) {
  uint32_t length;
  if (!ReadVarint(&length)) return Malformed();
  JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
  if (!array || !JS::SetArrayLength(cx, array, length) || !Add(next_id++, array)) return false;
  if (!ReadArrayEnd(array, internal::kEndSparseArray, length)) return false;
  out.setObject(*array);
  return true;
}

bool ValueDeserializer::Impl::ReadBoxed(uint8_t tag, JS::MutableHandleValue out) {
  const uint32_t id = next_id++;
  JS::RootedValue primitive(cx);
  switch (tag) {
    case internal::kTrueObject:
    case internal::kFalseObject:
      primitive.setBoolean(tag == internal::kTrueObject);
      break;
    case internal::kNumberObject: {
      double number;
      if (!ReadDouble(&number)) return Malformed();
      primitive.setNumber(number);
      break;
    }
    case internal::kBigIntObject:
      if (!ReadBigInt(&primitive)) return false;
      break;
    default: {
      JS::RootedString string(cx);
      if (!ReadStringValue(&string)) return false;
      primitive.setString(string);
      break;
    }
  }
  JS::RootedObject boxed(cx, JS::ToObject(cx, primitive));
  if (!boxed || !Add(id, boxed)) return false;
  out.setObject(*boxed);
  return true;
}

bool ValueDeserializer::Impl::ReadRegExp(JS::MutableHandleValue out) {
  const uint32_t id = next_id++;
  JS::RootedString source(cx);
  uint32_t flags;
  if (!ReadStringValue(&source)) return false;
  if (!ReadVarint(&flags) || (flags & ~internal::kRegExpFlagMask) != 0) return Malformed();
  HandleScope scope(iso->api());
  Local<RegExp> regexp;
  if (!RegExp::New(context, internal::L<String>(iso, JS::StringValue(source)),
                   static_cast<RegExp::Flags>(flags))
           .ToLocal(&regexp)) {
    return false;
  }
  JS::RootedObject obj(cx, internal::Obj(*regexp));
  if (!Add(id, obj)) return false;
  out.setObject(*obj);
  return true;
}

bool ValueDeserializer::Impl::ReadEntries(bool is_map, JS::MutableHandleValue out) {
  JS::RootedObject collection(cx, is_map ? JS::NewMapObject(cx) : JS::NewSetObject(cx));
  if (!collection || !Add(next_id++, collection)) return false;
  const uint8_t end_tag = is_map ? internal::kEndMap : internal::kEndSet;
  JS::RootedValue key(cx);
  JS::RootedValue value(cx);
  uint32_t count = 0;
  for (;;) {
    uint8_t tag;
    if (!PeekTag(&tag)) return Malformed();
    if (tag == end_tag) {
      ReadTag(&tag);
      break;
    }
    if (!ReadObject(&key)) return false;
    if (is_map) {
      if (!ReadObject(&value) || !JS::MapSet(cx, collection, key, value)) return false;
      count += 2;
    } else {
      if (!JS::SetAdd(cx, collection, key)) return false;
      count += 1;
    }
  }
  uint32_t expected;
  if (!ReadVarint(&expected) || count != expected) return Malformed();
  out.setObject(*collection);
  return true;
}

bool ValueDeserializer::Impl::ReadArrayBuffer(JS::MutableHandleValue out) {
  const uint32_t id = next_id++;
  uint32_t length;
  const uint8_t* data;
  if (!ReadVarint(&length) || !ReadBytes(length, &data)) return Malformed();
  JS::RootedObject buffer(cx, JS::NewArrayBuffer(cx, length));
  if (!buffer) return false;
  if (length > 0) {
    JS::AutoCheckCannotGC nogc;
    bool shared;
    memcpy(JS::GetArrayBufferData(buffer, &shared, nogc), data, length);
  }
  if (!Add(id, buffer)) return false;
  out.setObject(*buffer);
  return true;
}

bool ValueDeserializer::Impl::ReadTransferred(JS::MutableHandleValue out) {
  const uint32_t id = next_id++;
  uint32_t transfer_id;
  if (!ReadVarint(&transfer_id)) return Malformed();
  auto found = transfer_index.find(transfer_id);
  if (found == transfer_index.end()) return Malformed();
  JS::RootedObject buffer(cx, &transferred[found->second].toObject());
  if (!Add(id, buffer)) return false;
  out.setObject(*buffer);
  return true;
}

bool ValueDeserializer::Impl::ReadView(JS::HandleObject buffer, JS::MutableHandleValue out) {
  const size_t buffer_length = JS::IsSharedArrayBufferObject(buffer)
                                   ? JS::GetSharedArrayBufferByteLength(buffer)
                                   : JS::GetArrayBufferByteLength(buffer);
  uint8_t tag;
  uint32_t offset, length;
  if (!ReadVarint(&tag) || !ReadVarint(&offset) || !ReadVarint(&length) ||
      offset > buffer_length || length > buffer_length - offset) {
    return Malformed();
  }
  uint32_t flags = 0;
  // No buffer here is resizable, so no view can track one.
  if (version >= 14 && (!ReadVarint(&flags) || flags != 0)) return Malformed();
  const uint32_t id = next_id++;
  const internal::ViewKind* kind = nullptr;
  for (const internal::ViewKind& k : internal::kViewKinds) {
    if (k.tag == tag) kind = &k;
  }
  if (kind == nullptr || offset % kind->element_size != 0 ||
      length % kind->element_size != 0) {
    return Malformed();
  }
  JS::RootedObject view(cx, kind->make != nullptr
                                ? kind->make(cx, buffer, offset, length / kind->element_size)
                                : JS_NewDataView(cx, buffer, offset, length));
  if (!view || !Add(id, view)) return false;
  out.setObject(*view);
  return true;
}

bool ValueDeserializer::Impl::ReadError(JS::MutableHandleValue out) {
  const uint32_t id = next_id++;
  JSProtoKey key = JSProto_Error;
  JS::RootedString message(cx);
  JS::RootedString stack(cx);
  for (bool done = false; !done;) {
    uint8_t field;
    if (!ReadVarint(&field)) return Malformed();
    switch (field) {
      case internal::kErrorMessage:
        if (!ReadStringValue(&message)) return false;
        break;
      case internal::kErrorStack:
        if (!ReadStringValue(&stack)) return false;
        break;
      case internal::kErrorEnd:
        done = true;
        break;
      default: {
        const internal::ErrorKind* kind = nullptr;
        for (const internal::ErrorKind& k : internal::kErrorKinds) {
          if (k.field == field) kind = &k;
        }
        if (kind == nullptr) return Malformed();
        key = kind->key;
      }
    }
  }
  // The stack is the one written, or none at all.
  JS::RootedObject error(cx, internal::NewErrorWithStack(cx, key, message, stack, 0));
  if (!error || !Add(id, error)) return false;
  out.setObject(*error);
  return true;
}

bool ValueDeserializer::Impl::ReadHostObject(JS::MutableHandleValue out) {
  const uint32_t id = next_id++;
  HandleScope scope(iso->api());
  Local<Object> obj;
  if (delegate == nullptr) {
    ThrowHostObjectError(iso->api());
    return false;
  }
  if (!delegate->ReadHostObject(iso->api()).ToLocal(&obj)) return false;
  JS::RootedObject host(cx, internal::Obj(*obj));
  if (!Add(id, host)) return false;
  out.setObject(*host);
  return true;
}

// Version 0: values pushed in turn; the end of an object or sparse array
// takes the key and value pairs from the top of the stack.
bool ValueDeserializer::Impl::ReadLegacy(JS::MutableHandleValue out) {
  JS::RootedValueVector stack(cx);
  JS::RootedValue value(cx);
  JS::RootedValue key(cx);
  JS::RootedValue element(cx);
  uint8_t tag;
  while (PeekTag(&tag)) {
    if (tag == internal::kEndObject || tag == internal::kEndSparseArray) {
      ReadTag(&tag);
      uint32_t pairs, length = 0;
      if (!ReadVarint(&pairs) || (tag == internal::kEndSparseArray && !ReadVarint(&length)) ||
          stack.length() / 2 < pairs) {
        return Malformed();
      }
      JS::RootedObject obj(cx);
      if (tag == internal::kEndObject) {
        obj = JS_NewPlainObject(cx);
        if (!obj) return false;
      } else {
        obj = JS::NewArrayObject(cx, 0);
        if (!obj || !JS::SetArrayLength(cx, obj, length)) return false;
      }
      const size_t begin = stack.length() - 2 * size_t{pairs};
      for (size_t i = begin; i < stack.length(); i += 2) {
        key = stack[i];
        element = stack[i + 1];
        if (!DefineFromPair(obj, key, element)) return false;
      }
      stack.shrinkBy(stack.length() - begin);
      value.setObject(*obj);
    } else if (tag == internal::kEndDenseArray) {
      return Malformed();
    } else if (!ReadObject(&value)) {
      return false;
    }
    if (!stack.append(value)) {
      JS_ReportOutOfMemory(cx);
      return false;
    }
  }
  if (stack.length() != 1) return Malformed();
  out.set(stack[0]);
  return true;
}

ValueDeserializer::ValueDeserializer(Isolate* isolate, const uint8_t* data, size_t size,
                                     Delegate* delegate)
    : impl_(new Impl(internal::IsolateImpl::From(isolate), delegate)) {
  impl_->bytes.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
  if (impl_->bytes == nullptr) {
    impl_->copy_failed = true;
    size = 0;
  } else if (size > 0) {
    memcpy(impl_->bytes.get(), data, size);
  }
  impl_->pos = impl_->bytes.get();
  impl_->end = impl_->pos + size;
}

ValueDeserializer::~ValueDeserializer() = default;

Maybe<bool> ValueDeserializer::ReadHeader(Local<Context>) {
  Impl* d = impl_.get();
  if (d->copy_failed) {
    JS_ReportOutOfMemory(d->cx);
    internal::ReportFailure(d->iso);
    return Nothing<bool>();
  }
  if (d->pos < d->end && *d->pos == internal::kVersionTag) {
    ++d->pos;
    uint32_t version;
    if (!d->ReadVarint(&version) || version > ValueSerializer::kWireFormatVersion) {
      JS_ReportErrorASCII(d->cx,
                          "Unable to read the serialized value: its format version is not "
                          "supported (this reader knows versions up to %u)",
                          ValueSerializer::kWireFormatVersion);
      internal::ReportFailure(d->iso);
      return Nothing<bool>();
    }
    d->version = version;
  }
  return Just(true);
}

MaybeLocal<Value> ValueDeserializer::ReadValue(Local<Context> context) {
  Impl* d = impl_.get();
  JS::RootedValue result(d->cx);
  Local<Context> outer = d->context;
  d->context = context;
  bool ok = d->version > 0 ? d->ReadObject(&result) : d->ReadLegacy(&result);
  d->context = outer;
  if (!ok) {
    internal::ReportFailure(d->iso);
    return MaybeLocal<Value>();
  }
  return internal::L<Value>(d->iso, result);
}

uint32_t ValueDeserializer::GetWireFormatVersion() const { return impl_->version; }

void ValueDeserializer::TransferArrayBuffer(uint32_t id, Local<ArrayBuffer> buffer) {
  Impl* d = impl_.get();
  auto found = d->transfer_index.find(id);
  if (found != d->transfer_index.end()) {
    d->transferred[found->second].set(internal::V(buffer));
    return;
  }
  if (!d->transferred.append(internal::V(buffer))) {
    internal::Fatal("ValueDeserializer::TransferArrayBuffer", "out of memory");
  }
  d->transfer_index[id] = d->transferred.length() - 1;
}

void ValueDeserializer::TransferSharedArrayBuffer(uint32_t id, Local<SharedArrayBuffer> buffer) {
  TransferArrayBuffer(id, Local<ArrayBuffer>::Cast(buffer));
}

bool ValueDeserializer::ReadUint32(uint32_t* value) { return impl_->ReadVarint(value); }
bool ValueDeserializer::ReadUint64(uint64_t* value) { return impl_->ReadVarint(value); }
bool ValueDeserializer::ReadDouble(double* value) { return impl_->ReadDouble(value); }
bool ValueDeserializer::ReadRawBytes(size_t length, const void** data) {
  const uint8_t* bytes;
  if (!impl_->ReadBytes(length, &bytes)) return false;
  *data = bytes;
  return true;
}

const uint8_t* ValueDeserializer::Bytes() const { return impl_->bytes.get(); }

void ValueDeserializer::ThrowHostObjectError(Isolate* isolate) {
  isolate->ThrowError("Unable to read the serialized value: it holds a host object and "
                      "nothing here reads host objects");
}

}  // namespace engine
