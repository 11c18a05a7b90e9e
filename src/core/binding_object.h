// BindingObject: the base of every native object tied to a script object.
// The script object holds the native pointer in internal field 0; the native
// object holds a persistent handle to the script object.
//
// One lifetime policy for the whole system:
//  - after MakeWeak the script object owns the native object: when the
//    engine collects the script object, the weak callback (which runs after
//    the collection, never inside it) calls OnCollected, which deletes it;
//  - a StrongRef pins the object: while any exists the handle is strong;
//  - Detach marks the object to be deleted when its last StrongRef goes
//    (completions: hold a StrongRef, Detach, let the StrongRef go);
//  - at environment tear-down the cleanup hook deletes it, or detaches it
//    while StrongRefs still pin it. Requests, made and freed by the
//    thousand, have no hook of their own: the environment walks its request
//    list at tear-down and does the same for each (kListedByEnvironment).
// The strong count and the two flags live in the object itself (every
// request takes a StrongRef while in flight); only a WeakRef needs a record
// apart, which may outlive the object.
//
// The collector sees only the script object, a few dozen bytes, while the
// native object, its handle and its hook entry take a few hundred more, and
// a digest or cipher context more again. Every object therefore counts its
// native memory with the engine (kBookkeepingBytes, plus what a class adds
// through AddNativeMemory), so that a program making short-lived objects by
// the million sees collections as that memory grows, not only as its
// script heap does.
#ifndef FESK_CORE_BINDING_OBJECT_H_
#define FESK_CORE_BINDING_OBJECT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/memory_graph.h"
#include "engine/engine.h"

namespace fesk {

class BindingObject;
class Environment;
class StrongRef;

// What WeakRefs share: the object while it lives. It outlives the object
// while WeakRefs hold it.
struct WeakRefRecord {
  uint32_t weak = 0;
  BindingObject* owner = nullptr;
};

// What a message carries for a native object from one environment to
// another, on any thread (worker/message_port.h).
class TransferData {
 public:
  virtual ~TransferData() = default;
  // The object made anew in `env`; a null reference, with an exception
  // pending, on failure (a context other than env's own among them).
  virtual StrongRef Deserialize(Environment* env, engine::Local<engine::Context> context) = 0;
};

class BindingObject : public HeapRetainer {
 public:
  enum class TransferMode { kUntransferable = 0, kTransferable = 1, kCloneable = 2 };

  // How tear-down finds the object: by a cleanup hook of its own, or on a
  // list of the environment's that RunCleanup walks (the request list).
  enum class Teardown { kCleanupHook, kListedByEnvironment };

  // `object` must have an internal field; field 0 is pointed at this object.
  BindingObject(Environment* env, engine::Local<engine::Object> object,
                Teardown teardown = Teardown::kCleanupHook);
  ~BindingObject() override;
  BindingObject(const BindingObject&) = delete;
  BindingObject& operator=(const BindingObject&) = delete;

  Environment* env() const { return env_; }
  // The script object, or empty once it was collected.
  engine::Local<engine::Object> object() const;
  bool has_object() const { return !handle_.IsEmpty(); }
  // Whether `object` is the script object (false once that was collected).
  bool HoldsObject(engine::Local<engine::Object> object) const {
    return !handle_.IsEmpty() && handle_ == object;
  }
  engine::Isolate* isolate() const;

  // Hands the native object to its script object (see the file heading).
  void MakeWeak();
  void Detach();
  bool IsWeakOrDetached() const;
  bool detached() const { return detached_; }
  bool HoldsStrongHandle() const { return handle_.IsEmpty() || !handle_.IsWeak(); }

  // The native object of a script value, or null when the value holds none
  // (it is no object, has no fields, or its native object is gone). Field 0
  // of any object holds a BindingObject or nothing: nothing else stores a
  // pointer there, and the engine reads no value a program stored there as
  // one.
  static BindingObject* Unwrap(engine::Local<engine::Value> value);
  // The same when it is a T (a BindingObject class, or another base of one
  // such as StreamApi), null when it is of another class. The one road from
  // a script value to a native object: a program can hand any object to any
  // binding, so the class is checked, and callers throw on null.
  template <typename T>
  static T* Unwrap(engine::Local<engine::Value> value) {
    BindingObject* object = Unwrap(value);
    if (object == nullptr) return nullptr;
    // The check is a dynamic_cast, whose search of the class graph costs
    // hundreds of instructions on every native call. A call site nearly
    // always sees one class, so the last class that passed is kept, per
    // thread: the vtable of the object's BindingObject part names its most
    // derived class (and where T lies in it), and a null answer is never
    // kept.
    struct Passed {
      const void* vtable = nullptr;
      ptrdiff_t offset = 0;
    };
    static thread_local Passed passed;
    char* base = reinterpret_cast<char*>(object);
    const void* vtable = *reinterpret_cast<const void* const*>(object);
    if (vtable == passed.vtable) return reinterpret_cast<T*>(base + passed.offset);
    T* found = dynamic_cast<T*>(object);
    if (found != nullptr) passed = {vtable, reinterpret_cast<char*>(found) - base};
    return found;
  }
  // Whether `value` can take a new native object: an object with at least
  // `fields` internal fields that holds none yet. Bindings that make their
  // native object on an object script hands them (requests) ask it first.
  static bool IsVacant(engine::Local<engine::Value> value, int fields = 1);
  // The base class template every binding class inherits, per environment.
  static engine::Local<engine::FunctionTemplate> ClassTemplate(Environment* env);

  virtual bool IsDoneInitializing() const { return true; }
  virtual TransferMode GetTransferMode() const { return TransferMode::kUntransferable; }
  virtual std::unique_ptr<TransferData> CloneForMessage() const { return nullptr; }
  virtual std::unique_ptr<TransferData> TransferForMessage() { return nullptr; }
  virtual std::optional<std::vector<StrongRef>> NestedTransferables() const;
  virtual std::optional<bool> FinishTransferRead() { return true; }
  // True when surviving the environment's tear-down is no leak.
  virtual bool MayOutliveEnvironment() const { return IsWeakOrDetached(); }
  // The object is to go away; by default it deletes itself.
  virtual void OnCollected() { delete this; }

  // HeapRetainer.
  engine::Local<engine::Object> WrapperObject() const override { return object(); }
  bool IsGraphRoot() const override { return HoldsStrongHandle(); }

  // Counts `bytes` more of native memory held by this object (fewer when
  // negative) with the engine, until the object goes.
  void AddNativeMemory(int64_t bytes);

  // What every binding object is counted for: itself, its handle and its
  // cleanup hook entry.
  static constexpr int64_t kBookkeepingBytes = 256;

  // The WeakRefs' record, made on first use.
  WeakRefRecord* WeakRecord();
  // For StrongRef.
  void AcquireStrong();
  void ReleaseStrong();

  // The environment's cleanup hook for binding objects (also what tear-down
  // does to a listed one).
  static void CleanupHook(void* arg);

 private:
  static void WeakCallback(const engine::WeakCallbackInfo<BindingObject>& info);

  engine::Global<engine::Object> handle_;
  Environment* env_;
  WeakRefRecord* weak_record_ = nullptr;
  int64_t native_bytes_ = kBookkeepingBytes;
  uint32_t strong_count_ = 0;
  bool wants_weak_ = false;
  bool detached_ = false;
  const bool cleanup_hook_;
};

// A counted strong reference to a BindingObject.
class StrongRef {
 public:
  StrongRef() = default;
  explicit StrongRef(BindingObject* object) { Reset(object); }
  StrongRef(const StrongRef& other) { Reset(other.object_); }
  StrongRef(StrongRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  StrongRef& operator=(const StrongRef& other) {
    Reset(other.object_);
    return *this;
  }
  StrongRef& operator=(StrongRef&& other) noexcept {
    if (this != &other) {
      Reset();
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  ~StrongRef() { Reset(); }

  // Takes the new reference before releasing the old one, so re-pointing at
  // the same object never lets its count reach 0 on the way.
  void Reset(BindingObject* object = nullptr) {
    if (object != nullptr) object->AcquireStrong();
    BindingObject* old = object_;
    object_ = object;
    if (old != nullptr) old->ReleaseStrong();
  }
  BindingObject* get() const { return object_; }
  template <typename T>
  T* get_as() const {
    return static_cast<T*>(object_);
  }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  BindingObject* object_ = nullptr;
};

// A reference that does not keep the object alive and reads null once it is
// gone.
class WeakRef {
 public:
  WeakRef() = default;
  explicit WeakRef(BindingObject* object);
  WeakRef(const WeakRef& other) : WeakRef(other.get()) {}
  WeakRef& operator=(const WeakRef& other);
  ~WeakRef();

  BindingObject* get() const { return record_ == nullptr ? nullptr : record_->owner; }

 private:
  void Release();
  WeakRefRecord* record_ = nullptr;
};

}  // namespace fesk

#endif  // FESK_CORE_BINDING_OBJECT_H_
