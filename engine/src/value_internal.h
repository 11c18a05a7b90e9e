// What the value, string and object files share among themselves: reading a
// string's characters, the kinds of proxy the layer meets, range errors.
//
// Proxies come in three kinds here. Script proxies (`new Proxy`) are what
// Value::IsProxy means. Module namespace objects are engine proxies whose
// target is the module record. Every other proxy is one the layer made for an
// object with interceptors: a proxy over an ordinary target that holds the
// object's real properties, which is where "real" property lookups look.
#ifndef FESK_ENGINE_SRC_VALUE_INTERNAL_H_
#define FESK_ENGINE_SRC_VALUE_INTERNAL_H_

#include "internal.h"

namespace engine {
namespace internal {

// Throws a RangeError made in the current realm; for limits the layer
// enforces itself (string and BigInt sizes).
void ThrowRangeError(JSContext* cx, const char* message);
void ThrowTypeError(JSContext* cx, const char* message);

bool IsModuleNamespace(JSObject* obj);
// The ordinary target of an object with interceptors, or null when `obj` is
// not one.
JSObject* InterceptorTarget(JSObject* obj);

// The name of the function that made `obj`, found without running script;
// null when there is none (object.cc).
JSString* ConstructorNameOf(JSContext* cx, JS::HandleObject obj);

// An ordinary array's own storage (collections.cc): whether it holds the
// elements [0, count) itself (no hole, no accessor), and element `index`
// when it holds that one. Reading what it holds runs no script.
bool HoldsStoredElements(JSContext* cx, JSObject* array, uint32_t count);
bool StoredElement(JSContext* cx, JSObject* array, uint32_t index, JS::Value* out);

// External objects (private.cc).
bool IsExternalObject(JSObject* obj);

// A flat view of a string's characters, valid while no collection can run
// (the AutoCheckCannotGC guards that).
struct StringChars {
  const JS::Latin1Char* latin1 = nullptr;
  const char16_t* two_byte = nullptr;
  size_t length = 0;
  char16_t operator[](size_t i) const { return latin1 ? latin1[i] : two_byte[i]; }
};
// Flattens `str` if needed (may collect, so call before taking `nogc`);
// false on out-of-memory with the exception pending.
JSLinearString* Linear(JSContext* cx, JS::HandleString str);
StringChars CharsOf(JSLinearString* str, const JS::AutoCheckCannotGC& nogc);

// UTF-8 from UTF-16 with lone surrogates as U+FFFD (string.cc).
size_t Utf8LengthOf(const StringChars& chars);
// A copy of the string's code units, and the way back (a RangeError beyond
// String::kMaxLength).
std::u16string ToUtf16(JSContext* cx, JSString* str);
JSString* NewStringTwoByte(JSContext* cx, const char16_t* data, size_t length);

}  // namespace internal
}  // namespace engine

#endif  // FESK_ENGINE_SRC_VALUE_INTERNAL_H_
