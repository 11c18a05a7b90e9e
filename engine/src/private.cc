// Symbols, private keys, external objects and identity hashes.
//
// A private key is an object of a class of ours holding one engine WeakMap
// and the key's name; the value of `obj[key]` is the map's entry for `obj`.
// Scripts cannot reach the map, reflection and proxy traps never see it, and
// it works on frozen objects. A WeakMap cannot tell "absent" from
// "undefined", so a stored undefined is kept as a box object of ours, and
// deleting stores undefined (the entry goes when its object does).
//
// The identity hash of an object is a number kept the same way, in one
// WeakMap per isolate, given out lazily: objects move, so their address
// cannot serve. The hash of a name is computed from its text (strings) or
// its description (symbols), so equal names hash alike.
//
// Keys made by ForApi, the API symbol registry, the hash map and the box
// live in the isolate's root realm and are traced from IsolateImpl::Trace.
#include "value_internal.h"

#include <string>
#include <unordered_map>

namespace engine {
namespace internal {

struct PrivateState {
  JS::Heap<JSObject*> hashes;
  uint32_t hash_counter = 0;
  JS::Heap<JSObject*> undefined_box;
  std::unordered_map<std::u16string, JS::Heap<JSObject*>> api_privates;
  std::unordered_map<std::u16string, JS::Heap<JS::Symbol*>> api_symbols;
};

namespace {

enum PrivateSlot { kPrivateMap, kPrivateName, kPrivateSlotCount };
const JSClass kPrivateClass = {"Private", JSCLASS_HAS_RESERVED_SLOTS(kPrivateSlotCount)};

// The pointer is kept as two 32-bit halves: any bit pattern is safe there.
enum ExternalSlot { kExternalHigh, kExternalLow, kExternalSlotCount };
const JSClass kExternalClass = {"External", JSCLASS_HAS_RESERVED_SLOTS(kExternalSlotCount)};

const JSClass kBoxClass = {"UndefinedBox", 0};

PrivateState* State(IsolateImpl* iso) {
  if (iso->privates == nullptr) iso->privates = new PrivateState();
  return iso->privates;
}

// Objects the isolate keeps for its whole life are made in the root realm,
// so that they keep no context alive.
JSObject* NewPrivateKey(IsolateImpl* iso, JS::HandleValue name) {
  JSContext* cx = iso->cx;
  JSAutoRealm ar(cx, iso->root_global);
  JS::RootedObject key(cx, JS_NewObjectWithGivenProto(cx, &kPrivateClass, nullptr));
  JSObject* map = key ? JS::NewWeakMapObject(cx) : nullptr;
  if (map == nullptr) Fatal("Private::New", "out of memory");
  JS::SetReservedSlot(key, kPrivateMap, JS::ObjectValue(*map));
  JS::SetReservedSlot(key, kPrivateName, name);
  return key;
}

JSObject* MapOf(const void* key_slot) {
  return &JS::GetReservedSlot(Obj(key_slot), kPrivateMap).toObject();
}

JSObject* UndefinedBox(IsolateImpl* iso) {
  PrivateState* state = State(iso);
  if (!state->undefined_box) {
    JSAutoRealm ar(iso->cx, iso->root_global);
    state->undefined_box = JS_NewObjectWithGivenProto(iso->cx, &kBoxClass, nullptr);
    if (!state->undefined_box) Fatal("Object::SetPrivate", "out of memory");
  }
  return state->undefined_box;
}

JSObject* HashMap(IsolateImpl* iso) {
  PrivateState* state = State(iso);
  if (!state->hashes) {
    JSAutoRealm ar(iso->cx, iso->root_global);
    state->hashes = JS::NewWeakMapObject(iso->cx);
    if (!state->hashes) Fatal("Object::GetIdentityHash", "out of memory");
  }
  return state->hashes;
}

// Spreads consecutive numbers over 30 bits; odd multipliers are bijective,
// so the first 2^30 hashes are all different. Never 0.
int ScrambleHash(uint32_t n) {
  int h = static_cast<int>((n * 0x9E3779B1u) & 0x3FFFFFFF);
  return h == 0 ? 1 : h;
}

int TextHash(const std::u16string& text, uint32_t seed) {
  uint32_t h = 2166136261u ^ seed;
  for (char16_t c : text) {
    h ^= c;
    h *= 16777619u;
  }
  h &= 0x3FFFFFFF;
  return h == 0 ? 1 : static_cast<int>(h);
}

}  // namespace

bool IsPrivateKey(const JS::Value& v) {
  return v.isObject() && JS::GetClass(&v.toObject()) == &kPrivateClass;
}

bool IsExternalObject(JSObject* obj) { return JS::GetClass(obj) == &kExternalClass; }

void TracePrivate(IsolateImpl* iso, JSTracer* trc) {
  PrivateState* state = iso->privates;
  if (state == nullptr) return;
  JS::TraceEdge(trc, &state->hashes, "identity hashes");
  JS::TraceEdge(trc, &state->undefined_box, "private undefined");
  for (auto& entry : state->api_privates) JS::TraceEdge(trc, &entry.second, "api private");
  for (auto& entry : state->api_symbols) JS::TraceEdge(trc, &entry.second, "api symbol");
}

void DisposePrivate(IsolateImpl* iso) {
  delete iso->privates;
  iso->privates = nullptr;
}

}  // namespace internal

using internal::IsolateImpl;

// ---- Symbols ----------------------------------------------------------------

Local<Symbol> Symbol::New(Isolate* isolate, Local<String> description) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JS::RootedString desc(iso->cx, description.IsEmpty() ? nullptr : internal::Str(*description));
  JS::Symbol* sym = JS::NewSymbol(iso->cx, desc);
  if (sym == nullptr) internal::Fatal("Symbol::New", "out of memory");
  return internal::L<Symbol>(iso, JS::SymbolValue(sym));
}

Local<Symbol> Symbol::For(Isolate* isolate, Local<String> description) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JS::RootedString desc(iso->cx, internal::Str(*description));
  JS::Symbol* sym = JS::GetSymbolFor(iso->cx, desc);
  if (sym == nullptr) internal::Fatal("Symbol::For", "out of memory");
  return internal::L<Symbol>(iso, JS::SymbolValue(sym));
}

Local<Symbol> Symbol::ForApi(Isolate* isolate, Local<String> description) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  internal::PrivateState* state = internal::State(iso);
  std::u16string name = internal::ToUtf16(iso->cx, internal::Str(*description));
  auto it = state->api_symbols.find(name);
  if (it == state->api_symbols.end()) {
    Local<Symbol> sym = New(isolate, description);
    it = state->api_symbols.emplace(name, internal::V(sym).toSymbol()).first;
  }
  return internal::L<Symbol>(iso, JS::SymbolValue(it->second));
}

Local<Value> Symbol::Description(Isolate* isolate) const {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JS::RootedSymbol sym(iso->cx, internal::Val(this).toSymbol());
  JSString* desc = JS::GetSymbolDescription(sym);
  return internal::L<Value>(iso, desc ? JS::StringValue(desc) : JS::UndefinedValue());
}

namespace {

Local<Symbol> WellKnown(Isolate* isolate, JS::SymbolCode code) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  return internal::L<Symbol>(iso, JS::SymbolValue(JS::GetWellKnownSymbol(iso->cx, code)));
}

}  // namespace

Local<Symbol> Symbol::GetAsyncIterator(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::asyncIterator);
}
Local<Symbol> Symbol::GetHasInstance(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::hasInstance);
}
Local<Symbol> Symbol::GetIsConcatSpreadable(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::isConcatSpreadable);
}
Local<Symbol> Symbol::GetIterator(Isolate* i) { return WellKnown(i, JS::SymbolCode::iterator); }
Local<Symbol> Symbol::GetMatch(Isolate* i) { return WellKnown(i, JS::SymbolCode::match); }
Local<Symbol> Symbol::GetReplace(Isolate* i) { return WellKnown(i, JS::SymbolCode::replace); }
Local<Symbol> Symbol::GetSearch(Isolate* i) { return WellKnown(i, JS::SymbolCode::search); }
Local<Symbol> Symbol::GetSplit(Isolate* i) { return WellKnown(i, JS::SymbolCode::split); }
Local<Symbol> Symbol::GetToPrimitive(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::toPrimitive);
}
Local<Symbol> Symbol::GetToStringTag(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::toStringTag);
}
Local<Symbol> Symbol::GetUnscopables(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::unscopables);
}

int Name::GetIdentityHash() {
  JSContext* cx = internal::CX();
  const JS::Value& v = internal::Val(this);
  if (v.isString()) return internal::TextHash(internal::ToUtf16(cx, v.toString()), 0);
  JS::RootedSymbol sym(cx, v.toSymbol());
  JSString* desc = JS::GetSymbolDescription(sym);
  uint32_t code = static_cast<uint32_t>(JS::GetSymbolCode(sym));
  return internal::TextHash(desc ? internal::ToUtf16(cx, desc) : std::u16string(), code);
}

// ---- Private keys -----------------------------------------------------------

Local<Private> Private::New(Isolate* isolate, Local<String> name) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JS::RootedValue name_value(iso->cx, name.IsEmpty() ? JS::UndefinedValue()
                                                     : internal::V(name));
  return internal::L<Private>(
      iso, JS::ObjectValue(*internal::NewPrivateKey(iso, name_value)));
}

Local<Private> Private::ForApi(Isolate* isolate, Local<String> name) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  internal::PrivateState* state = internal::State(iso);
  std::u16string text = internal::ToUtf16(iso->cx, internal::Str(*name));
  auto it = state->api_privates.find(text);
  if (it == state->api_privates.end()) {
    JS::RootedValue name_value(iso->cx, internal::V(name));
    JSObject* key = internal::NewPrivateKey(iso, name_value);
    it = state->api_privates.emplace(text, key).first;
  }
  return internal::L<Private>(iso, JS::ObjectValue(*it->second));
}

Local<Value> Private::Name() const {
  return internal::L<Value>(JS::GetReservedSlot(internal::Obj(this), internal::kPrivateName));
}

Maybe<bool> Object::SetPrivate(Local<Context> context, Local<Private> key,
                               Local<Value> value) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject map(cx, internal::MapOf(*key));
  JS::RootedObject obj(cx, internal::Obj(this));
  JS::RootedValue stored(cx, internal::V(value));
  if (stored.isUndefined()) stored.setObject(*internal::UndefinedBox(iso));
  if (!JS::SetWeakMapEntry(cx, map, obj, stored)) {
    internal::ReportFailure(iso);
    return Nothing<bool>();
  }
  return Just(true);
}

namespace {

// The entry for `obj` under `key`: undefined when there is none, the box
// when undefined was stored.
bool PrivateEntry(IsolateImpl* iso, const void* obj_slot, Local<Private> key,
                  JS::MutableHandleValue entry) {
  JSContext* cx = iso->cx;
  JS::RootedObject map(cx, internal::MapOf(*key));
  JS::RootedObject obj(cx, internal::Obj(obj_slot));
  if (JS::GetWeakMapEntry(cx, map, obj, entry)) return true;
  internal::ReportFailure(iso);
  return false;
}

}  // namespace

MaybeLocal<Value> Object::GetPrivate(Local<Context> context, Local<Private> key) {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedValue entry(iso->cx);
  if (!PrivateEntry(iso, this, key, &entry)) return MaybeLocal<Value>();
  if (entry.isObject() && JS::GetClass(&entry.toObject()) == &internal::kBoxClass) {
    entry.setUndefined();
  }
  return internal::L<Value>(iso, entry);
}

Maybe<bool> Object::HasPrivate(Local<Context> context, Local<Private> key) {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedValue entry(iso->cx);
  if (!PrivateEntry(iso, this, key, &entry)) return Nothing<bool>();
  return Just(!entry.isUndefined());
}

Maybe<bool> Object::DeletePrivate(Local<Context> context, Local<Private> key) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject map(cx, internal::MapOf(*key));
  JS::RootedObject obj(cx, internal::Obj(this));
  if (!JS::SetWeakMapEntry(cx, map, obj, JS::UndefinedHandleValue)) {
    internal::ReportFailure(iso);
    return Nothing<bool>();
  }
  return Just(true);
}

int Object::GetIdentityHash() {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject map(cx, internal::HashMap(iso));
  JS::RootedObject obj(cx, internal::Obj(this));
  JS::RootedValue entry(cx);
  if (!JS::GetWeakMapEntry(cx, map, obj, &entry)) {
    internal::Fatal("Object::GetIdentityHash", "out of memory");
  }
  if (entry.isInt32()) return entry.toInt32();
  int hash = internal::ScrambleHash(++iso->privates->hash_counter);
  JS::RootedValue stored(cx, JS::Int32Value(hash));
  if (!JS::SetWeakMapEntry(cx, map, obj, stored)) {
    internal::Fatal("Object::GetIdentityHash", "out of memory");
  }
  return hash;
}

// ---- External ---------------------------------------------------------------

Local<External> External::New(Isolate* isolate, void* value) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSObject* obj = JS_NewObjectWithGivenProto(iso->cx, &internal::kExternalClass, nullptr);
  if (obj == nullptr) internal::Fatal("External::New", "out of memory");
  uint64_t bits = reinterpret_cast<uintptr_t>(value);
  JS::SetReservedSlot(obj, internal::kExternalHigh,
                      JS::Int32Value(static_cast<int32_t>(bits >> 32)));
  JS::SetReservedSlot(obj, internal::kExternalLow,
                      JS::Int32Value(static_cast<int32_t>(bits & 0xFFFFFFFF)));
  return internal::L<External>(iso, JS::ObjectValue(*obj));
}

void* External::Value() const {
  JSObject* obj = internal::Obj(this);
  uint64_t high = static_cast<uint32_t>(JS::GetReservedSlot(obj, internal::kExternalHigh).toInt32());
  uint64_t low = static_cast<uint32_t>(JS::GetReservedSlot(obj, internal::kExternalLow).toInt32());
  return reinterpret_cast<void*>(static_cast<uintptr_t>((high << 32) | low));
}

}  // namespace engine
