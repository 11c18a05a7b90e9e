// Handles: the only way host code refers to engine values.
//
// A Local<T> is a pointer to a slot that holds one engine value. Slots live in
// blocks owned by the isolate; a HandleScope hands them out and takes them back
// when it closes, and every collection (minor ones included) traces and updates
// the slots in use, so the value a Local names survives moves. Never keep a
// Local beyond the scope that made it: keep a Global instead.
//
// The value classes (Value, Object, String, ...) have no data: `this` inside
// their methods is the slot itself, which the engine layer reads as an engine
// value. That is why a Local is one pointer wide and cheap to pass by value.
#ifndef FESK_ENGINE_HANDLES_H_
#define FESK_ENGINE_HANDLES_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace engine {

class Isolate;
class Context;
class Data;
class Value;
class Primitive;
class Boolean;
class Number;
class Integer;
class Int32;
class Uint32;
class BigInt;
class Name;
class String;
class Symbol;
class Private;
class External;
class Object;
class Array;
class Map;
class Set;
class Date;
class RegExp;
class Proxy;
class Function;
class Promise;
class ArrayBuffer;
class ArrayBufferView;
class SharedArrayBuffer;
class TypedArray;
class DataView;
class Uint8Array;
class Template;
class FunctionTemplate;
class ObjectTemplate;
class Signature;
class Message;
class StackTrace;
class StackFrame;
class Script;
class UnboundScript;
class Module;
template <class T> class Local;
template <class T> class MaybeLocal;
template <class T> class Global;
template <class T> class Eternal;

namespace internal {

// The bits of one engine value. The layer reinterprets a slot as the engine's
// own value type; host code never looks inside.
using Address = uint64_t;

// Allocates a slot in the current isolate's innermost handle scope.
Address* CreateHandle(Isolate* isolate, Address value);
// A slot that permanently holds `undefined`, for absent arguments.
Address* UndefinedSlot();
// Identity of two slots' values (same object, same string, ...).
bool SameValueBits(const Address* a, const Address* b);

// Global handle nodes (see Global<T>).
Address* GlobalCreate(Isolate* isolate, const Address* from);
// A new strong node with another node's value, read through the barrier a
// weak value needs.
Address* GlobalCopy(Isolate* isolate, const Address* from_node);
void GlobalDispose(Address* node);
Isolate* GlobalIsolate(const Address* node);
// Reads a node's value (with the barrier a weak value needs).
Address GlobalRead(const Address* node);
// Tells the node that the Global naming it now lives at `owner` (weak.cc: a
// handle made weak without a callback is emptied through this address).
void GlobalMoved(Address** owner);

[[noreturn]] void FatalEmptyHandle(const char* where);

}  // namespace internal

// A handle to an engine value that lives as long as the innermost HandleScope.
template <class T>
class Local {
 public:
  Local() : val_(nullptr) {}

  template <class S, typename = std::enable_if_t<std::is_base_of<T, S>::value>>
  Local(Local<S> that) : val_(reinterpret_cast<T*>(*that)) {}

  bool IsEmpty() const { return val_ == nullptr; }
  void Clear() { val_ = nullptr; }

  T* operator->() const { return val_; }
  T* operator*() const { return val_; }

  // Identity: the same object, or the same primitive bits.
  template <class S>
  bool operator==(const Local<S>& that) const {
    if (val_ == nullptr || *that == nullptr) {
      return reinterpret_cast<const void*>(val_) ==
             reinterpret_cast<const void*>(*that);
    }
    return internal::SameValueBits(
        reinterpret_cast<const internal::Address*>(val_),
        reinterpret_cast<const internal::Address*>(*that));
  }
  template <class S>
  bool operator!=(const Local<S>& that) const {
    return !operator==(that);
  }

  // An unchecked down-cast; the caller has tested the value's kind.
  template <class S>
  static Local<T> Cast(Local<S> that) {
    return Local<T>(reinterpret_cast<T*>(*that));
  }
  template <class S>
  Local<S> As() const {
    return Local<S>::Cast(*this);
  }

  static Local<T> New(Isolate* isolate, Local<T> that) {
    if (that.IsEmpty()) return Local<T>();
    return Local<T>(reinterpret_cast<T*>(internal::CreateHandle(
        isolate, *reinterpret_cast<internal::Address*>(*that))));
  }
  static Local<T> New(Isolate* isolate, const Global<T>& that);

  // Used by the layer: wraps a slot.
  explicit Local(T* slot) : val_(slot) {}

 private:
  T* val_;
};

// A Local that may be empty; empty means "an exception is pending" (or the
// isolate is terminating).
template <class T>
class [[nodiscard]] MaybeLocal {
 public:
  MaybeLocal() : val_(nullptr) {}
  template <class S, typename = std::enable_if_t<std::is_base_of<T, S>::value>>
  MaybeLocal(Local<S> that) : val_(reinterpret_cast<T*>(*that)) {}

  bool IsEmpty() const { return val_ == nullptr; }

  template <class S>
  [[nodiscard]] bool ToLocal(Local<S>* out) const {
    *out = Local<S>(reinterpret_cast<S*>(val_));
    return val_ != nullptr;
  }
  // Ends the process when empty: only for calls that cannot fail, such as
  // making a string from a short literal (a failed allocation goes to the
  // isolate's out-of-memory handler, not to the caller). Anything that can
  // run script or that takes a size from outside uses ToLocal and passes
  // the exception on.
  Local<T> ToLocalChecked() const {
    if (val_ == nullptr) internal::FatalEmptyHandle("MaybeLocal::ToLocalChecked");
    return Local<T>(val_);
  }
  template <class S>
  Local<S> FromMaybe(Local<S> default_value) const {
    return IsEmpty() ? default_value : Local<S>(val_);
  }

 private:
  T* val_;
};

// A plain value or nothing; nothing means "an exception is pending".
template <class T>
class [[nodiscard]] Maybe {
 public:
  bool IsNothing() const { return !has_value_; }
  bool IsJust() const { return has_value_; }
  T ToChecked() const { return FromJust(); }
  void Check() const {
    if (!has_value_) internal::FatalEmptyHandle("Maybe::Check");
  }
  [[nodiscard]] bool To(T* out) const {
    if (has_value_) *out = value_;
    return has_value_;
  }
  T FromJust() const {
    if (!has_value_) internal::FatalEmptyHandle("Maybe::FromJust");
    return value_;
  }
  T FromMaybe(const T& default_value) const {
    return has_value_ ? value_ : default_value;
  }
  bool operator==(const Maybe& other) const {
    return has_value_ == other.has_value_ &&
           (!has_value_ || value_ == other.value_);
  }
  bool operator!=(const Maybe& other) const { return !operator==(other); }

 private:
  Maybe() : has_value_(false), value_() {}
  explicit Maybe(const T& t) : has_value_(true), value_(t) {}
  bool has_value_;
  T value_;
  template <class U> friend Maybe<U> Nothing();
  template <class U> friend Maybe<U> Just(const U& u);
};

template <class T>
inline Maybe<T> Nothing() {
  return Maybe<T>();
}
template <class T>
inline Maybe<T> Just(const T& t) {
  return Maybe<T>(t);
}

// Maybe<void>: success or "an exception is pending".
template <>
class [[nodiscard]] Maybe<void> {
 public:
  bool IsNothing() const { return !is_valid_; }
  bool IsJust() const { return is_valid_; }
  void Check() const {
    if (!is_valid_) internal::FatalEmptyHandle("Maybe<void>::Check");
  }

 private:
  explicit Maybe(bool valid) : is_valid_(valid) {}
  bool is_valid_;
  friend Maybe<void> JustVoid();
  template <class U> friend Maybe<U> Nothing();
};
inline Maybe<void> JustVoid() { return Maybe<void>(true); }
template <>
inline Maybe<void> Nothing<void>() {
  return Maybe<void>(false);
}

// Opens a region in which new Locals are made; closing it releases them.
class HandleScope {
 public:
  explicit HandleScope(Isolate* isolate);
  ~HandleScope();
  HandleScope(const HandleScope&) = delete;
  HandleScope& operator=(const HandleScope&) = delete;

  Isolate* GetIsolate() const { return isolate_; }
  static int NumberOfHandles(Isolate* isolate);

 protected:
  Isolate* isolate_;
  internal::Address* prev_next_;
  internal::Address* prev_limit_;
  int prev_block_;
  HandleScope* prev_scope_;
  bool sealed_prev_;
};

// A HandleScope that can hand one Local to the scope around it.
class EscapableHandleScope : public HandleScope {
 public:
  explicit EscapableHandleScope(Isolate* isolate);

  template <class T>
  Local<T> Escape(Local<T> value) {
    return Local<T>(reinterpret_cast<T*>(
        EscapeSlot(reinterpret_cast<internal::Address*>(*value))));
  }
  template <class T>
  MaybeLocal<T> EscapeMaybe(MaybeLocal<T> value) {
    Local<T> local;
    if (!value.ToLocal(&local)) return MaybeLocal<T>();
    return Escape(local);
  }

 private:
  internal::Address* EscapeSlot(internal::Address* value);
  internal::Address* escape_slot_;
};

// Forbids new Locals until the scope closes (an inner HandleScope lifts it).
class SealHandleScope {
 public:
  explicit SealHandleScope(Isolate* isolate);
  ~SealHandleScope();
  SealHandleScope(const SealHandleScope&) = delete;
  SealHandleScope& operator=(const SealHandleScope&) = delete;

 private:
  Isolate* isolate_;
  internal::Address* prev_limit_;
  bool prev_sealed_;
};

// Why a weak callback runs, see Global::SetWeak.
enum class WeakCallbackType { kParameter, kInternalFields };

template <class P>
class WeakCallbackInfo;

// A handle that outlives handle scopes. Strong by default: it keeps its value
// alive until Reset. (Weak handles are an engine-layer II matter, declared in
// weak.h and built on the same node.)
template <class T>
class Global {
 public:
  Global() : node_(nullptr) {}
  template <class S, typename = std::enable_if_t<std::is_base_of<T, S>::value>>
  Global(Isolate* isolate, Local<S> that) : node_(nullptr) {
    Reset(isolate, that);
  }
  template <class S, typename = std::enable_if_t<std::is_base_of<T, S>::value>>
  Global(Isolate* isolate, const Global<S>& that) : node_(nullptr) {
    Reset(isolate, that);
  }
  Global(Global&& other) noexcept : node_(other.node_) {
    other.node_ = nullptr;
    if (node_ != nullptr) internal::GlobalMoved(&node_);
  }
  template <class S, typename = std::enable_if_t<std::is_base_of<T, S>::value>>
  Global(Global<S>&& other) noexcept : node_(other.node_) {
    other.node_ = nullptr;
    if (node_ != nullptr) internal::GlobalMoved(&node_);
  }
  Global& operator=(Global&& other) noexcept {
    if (this != &other) {
      Reset();
      node_ = other.node_;
      other.node_ = nullptr;
      if (node_ != nullptr) internal::GlobalMoved(&node_);
    }
    return *this;
  }
  Global(const Global&) = delete;
  Global& operator=(const Global&) = delete;
  ~Global() { Reset(); }

  bool IsEmpty() const { return node_ == nullptr; }
  void Reset() {
    if (node_ != nullptr) {
      internal::GlobalDispose(node_);
      node_ = nullptr;
    }
  }
  template <class S, typename = std::enable_if_t<std::is_base_of<T, S>::value>>
  void Reset(Isolate* isolate, Local<S> that) {
    Reset();
    if (!that.IsEmpty()) {
      node_ = internal::GlobalCreate(
          isolate, reinterpret_cast<const internal::Address*>(*that));
    }
  }
  template <class S, typename = std::enable_if_t<std::is_base_of<T, S>::value>>
  void Reset(Isolate* isolate, const Global<S>& that) {
    Reset();
    if (!that.IsEmpty()) node_ = internal::GlobalCopy(isolate, that.node_);
  }

  Local<T> Get(Isolate* isolate) const { return Local<T>::New(isolate, *this); }

  template <class S>
  bool operator==(const Local<S>& that) const {
    if (IsEmpty() || that.IsEmpty()) return IsEmpty() && that.IsEmpty();
    return internal::SameValueBits(
        node_, reinterpret_cast<const internal::Address*>(*that));
  }
  template <class S>
  bool operator==(const Global<S>& that) const {
    if (IsEmpty() || that.IsEmpty()) return IsEmpty() && that.IsEmpty();
    return internal::SameValueBits(node_, that.node_);
  }
  template <class S>
  bool operator!=(const S& that) const {
    return !operator==(that);
  }

  // Weak handles (engine/weak.h implements these).
  template <class P>
  void SetWeak(P* parameter,
               typename WeakCallbackInfo<P>::Callback callback,
               WeakCallbackType type);
  // Weak without a callback: the handle empties itself when its object dies.
  void SetWeak();
  void* ClearWeak();
  template <class P>
  P* ClearWeak() {
    return reinterpret_cast<P*>(ClearWeak());
  }
  bool IsWeak() const;

  // The slot of this handle's node; for the layer.
  internal::Address* node() const { return node_; }

 private:
  template <class S> friend class Global;
  template <class S> friend class Local;
  internal::Address* node_;
};

template <class T>
using Persistent = Global<T>;

template <class T>
Local<T> Local<T>::New(Isolate* isolate, const Global<T>& that) {
  if (that.IsEmpty()) return Local<T>();
  return Local<T>(reinterpret_cast<T*>(
      internal::CreateHandle(isolate, internal::GlobalRead(that.node()))));
}

// A handle that lives as long as its isolate.
template <class T>
class Eternal {
 public:
  Eternal() : node_(nullptr) {}
  Eternal(Isolate* isolate, Local<T> handle) : node_(nullptr) {
    Set(isolate, handle);
  }
  bool IsEmpty() const { return node_ == nullptr; }
  void Set(Isolate* isolate, Local<T> handle) {
    node_ = internal::GlobalCreate(
        isolate, reinterpret_cast<const internal::Address*>(*handle));
  }
  Local<T> Get(Isolate* isolate) const {
    return Local<T>(reinterpret_cast<T*>(
        internal::CreateHandle(isolate, internal::GlobalRead(node_))));
  }

 private:
  internal::Address* node_;
};

}  // namespace engine

#endif  // FESK_ENGINE_HANDLES_H_
