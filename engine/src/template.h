// Templates as the layer keeps them, shared by function.cc, template.cc,
// accessor.cc, internal_field.cc and interceptor.cc.
//
// A template is a C++ object owned by its isolate's TemplateState and found by
// its serial. Its handle names an engine object of a private class whose one
// reserved slot points back at it, so Data::Is* can tell templates from values.
// Every engine value a template holds is a JS::Heap traced from
// TraceTemplates, which IsolateImpl::Trace calls in every collection.
//
// What a template makes in a context (the function, its prototype, the getter
// and setter functions of native accessors, the global's field holder) is
// kept in that context's RealmCache. The cache is a member of the context's
// ContextData (context.cc), which is also its realm's private pointer: every
// instantiation finds it from the current realm in two loads, where a
// WeakMap keyed by the global cost about half of a NewInstance. It is traced
// by the global's trace hook and freed by the global's finaliser, so it lives
// exactly as long as the context, and a realm reached while it runs script
// always has its global, hence its cache. Only realms without a ContextData
// (the isolate's root realm; no instantiation enters it today) fall back to
// a WeakMap keyed by their global, kept so that they work all the same.
#ifndef FESK_ENGINE_SRC_TEMPLATE_H_
#define FESK_ENGINE_SRC_TEMPLATE_H_

#include "internal.h"

namespace engine {
namespace internal {

struct TemplateImpl;
struct FunctionTemplateImpl;
struct ObjectTemplateImpl;

// One property a template puts on every object it makes, in the order set.
struct TemplateProperty {
  enum Kind : uint8_t {
    kValue,         // a value as it is
    kTemplate,      // a nested template, instantiated in the object's context
    kAccessorPair,  // getter/setter functions from function templates
    kNative,        // native getter/setter callbacks (see the accessor record)
  };
  Kind kind = kValue;
  unsigned attributes = 0;  // engine JSPROP_* bits
  JS::Heap<jsid> key;
  JS::Heap<JS::Value> value;
  TemplateImpl* templ = nullptr;
  FunctionTemplateImpl* getter = nullptr;
  FunctionTemplateImpl* setter = nullptr;
  JS::Heap<JSObject*> record;
};

struct TemplateImpl {
  enum Kind : uint8_t { kFunction, kObject, kSignature };
  TemplateImpl(Kind kind, uint32_t serial) : kind(kind), serial(serial) {}
  virtual ~TemplateImpl() = default;
  virtual void Trace(JSTracer* trc);

  const Kind kind;
  const uint32_t serial;
  JS::Heap<JSObject*> handle;
  std::vector<TemplateProperty> properties;
};

struct FunctionTemplateImpl : TemplateImpl {
  explicit FunctionTemplateImpl(uint32_t serial) : TemplateImpl(kFunction, serial) {}
  void Trace(JSTracer* trc) override;

  FunctionCallback callback = nullptr;
  // Undefined when none. The trampoline hands this slot out as the
  // callback's Data() in place: it never moves and is always traced.
  JS::Heap<JS::Value> data;
  // The receiver must come from this template (or one inheriting from it).
  FunctionTemplateImpl* receiver_check = nullptr;
  FunctionTemplateImpl* parent = nullptr;
  ObjectTemplateImpl* instance_template = nullptr;
  ObjectTemplateImpl* prototype_template = nullptr;
  JS::Heap<JSString*> class_name;
  int length = 0;
  bool constructor = true;
  // Its instances carry internal fields: it makes native objects, and a
  // plain call (no instance to fill) throws.
  bool construct_only = false;
  bool read_only_prototype = false;
  bool remove_prototype = false;
  bool accept_any_receiver = true;
};

// One SetHandler call: its callbacks and flags, with its data kept here (the
// configuration's Local cannot be kept).
template <class Configuration>
struct Interceptors {
  explicit Interceptors(const Configuration& c) : callbacks(c) {
    callbacks.data = Local<Value>();
  }
  bool Has(PropertyHandlerFlags flag) const {
    return (static_cast<int>(callbacks.flags) & static_cast<int>(flag)) != 0;
  }
  Configuration callbacks;
  JS::Heap<JS::Value> data;
};
using NamedInterceptors = Interceptors<NamedPropertyHandlerConfiguration>;
using IndexedInterceptors = Interceptors<IndexedPropertyHandlerConfiguration>;

struct ObjectTemplateImpl : TemplateImpl {
  explicit ObjectTemplateImpl(uint32_t serial) : TemplateImpl(kObject, serial) {}
  void Trace(JSTracer* trc) override;
  bool HasInterceptors() const { return named != nullptr || indexed != nullptr; }

  FunctionTemplateImpl* constructor = nullptr;
  int internal_field_count = 0;
  bool immutable_proto = false;
  FunctionCallback call_handler = nullptr;
  JS::Heap<JS::Value> call_data;
  std::unique_ptr<NamedInterceptors> named;
  std::unique_ptr<IndexedInterceptors> indexed;
};

struct SignatureImpl : TemplateImpl {
  explicit SignatureImpl(uint32_t serial) : TemplateImpl(kSignature, serial) {}
  FunctionTemplateImpl* receiver = nullptr;
};

// While an interceptor proxy's set falls through to its target, the engine
// asks the proxy (as receiver) about the property again; those two questions
// must reach the target, not the interceptors (a plain assignment never calls
// the definer or descriptor callbacks).
struct SetFallthrough {
  JS::HandleObject proxy;
  JS::HandleId id;
  SetFallthrough* previous;
};

struct TemplateState {
  std::vector<std::unique_ptr<TemplateImpl>> templates;  // by serial
  // WeakMap: global of a realm without a ContextData -> cache object.
  JS::Heap<JSObject*> foreign_caches;
  SetFallthrough* fallthrough = nullptr;
};

// What one context made from templates; see the file heading.
struct RealmCache {
  std::unordered_map<uint64_t, JS::Heap<JSObject*>> entries;
  // For a context made from a global template: the object that carries the
  // global's template serial and internal fields (see ApplyGlobalTemplate).
  JS::Heap<JSObject*> global_holder;
};

TemplateState* Templates(IsolateImpl* iso);
inline TemplateImpl* TemplateFromHandle(const void* self) {
  return static_cast<TemplateImpl*>(JS::GetReservedSlot(Obj(self), 0).toPrivate());
}

// The template cache of the current realm; null on failure (exception
// pending), which only the fallback for realms without a ContextData can
// meet.
RealmCache* CurrentCache(JSContext* cx, IsolateImpl* iso);
// The cache in a context's ContextData (context.cc): by realm, null for a
// realm that has none; by context global, null only before the global has
// its ContextData.
RealmCache* ContextCache(JS::Realm* realm);
RealmCache* ContextCacheOf(JSObject* context_global);
void TraceCache(JSTracer* trc, RealmCache* cache);

// The function of `ft` in the current realm, made on first use.
JSObject* TemplateFunction(JSContext* cx, IsolateImpl* iso, FunctionTemplateImpl* ft);

// Instances (internal_field.cc). An instance's class is chosen by field
// count (and callability); reserved slot 0 holds the template serial, slot 1
// the mask of fields that hold aligned pointers, the fields follow. A field
// reads as a pointer only while its bit is set, so no value a program stores
// in a field can be read back as one.
constexpr int kSerialSlot = 0;
constexpr int kPointerMaskSlot = 1;
constexpr int kFirstFieldSlot = 2;
constexpr int kMaxInternalFields = 255 - kFirstFieldSlot;  // reserved slots are an 8-bit count
constexpr int kMaxPointerFields = 32;                      // the bits of the mask
struct InstanceClasses {
  JSClass plain[kMaxInternalFields + 1];
  JSClass callable[kMaxInternalFields + 1];
};
extern const InstanceClasses kInstanceClasses;
// Inline: the receiver check of every templated call asks it.
inline bool IsInstanceClass(const JSClass* clasp) {
  const InstanceClasses& c = kInstanceClasses;
  return (clasp >= c.plain && clasp <= c.plain + kMaxInternalFields) ||
         (clasp >= c.callable && clasp <= c.callable + kMaxInternalFields);
}
inline int FieldCountOf(const JSClass* clasp) {
  return static_cast<int>((clasp->flags >> JSCLASS_RESERVED_SLOTS_SHIFT) &
                          JSCLASS_RESERVED_SLOTS_MASK) - kFirstFieldSlot;
}
// The aligned pointer in field `index` of a field holder, or null when the
// field holds none. Plain reads: safe on an object being swept.
inline void* PointerField(JSObject* holder, int index) {
  if (index >= kMaxPointerFields) return nullptr;
  const JS::Value& mask = JS::GetReservedSlot(holder, kPointerMaskSlot);
  if (!mask.isInt32() || (static_cast<uint32_t>(mask.toInt32()) & (1u << index)) == 0) {
    return nullptr;
  }
  return JS::GetReservedSlot(holder, kFirstFieldSlot + index).toPrivate();
}
// The object that carries `obj`'s fields: the instance itself, an interceptor
// proxy's target, or a context global's holder. Null for other objects.
JSObject* FieldHolder(JSObject* obj);
const JSClass* InstanceClass(const ObjectTemplateImpl* ot);
// The call of an instance whose template has a call-as-function handler
// (template.cc).
bool CallAsFunction(JSContext* cx, unsigned argc, JS::Value* vp);
// Gives a new object of InstanceClass(ot) its serial, properties and (for
// templates with interceptors) its proxy; returns what host code sees.
JSObject* FinishInstance(JSContext* cx, IsolateImpl* iso, ObjectTemplateImpl* ot,
                         JS::HandleObject obj);
// The template an object was made from (looking through an interceptor proxy
// and at a context global's holder), or null.
ObjectTemplateImpl* TemplateOfObject(IsolateImpl* iso, JSObject* obj);
ObjectTemplateImpl* TemplateOfInstance(IsolateImpl* iso, JSObject* instance);
// True when `receiver` was made from `ft` or a template inheriting from it.
bool IsInstanceOf(IsolateImpl* iso, FunctionTemplateImpl* ft, const JS::Value& receiver);

// Interceptors (interceptor.cc).
JSObject* NewInterceptorProxy(JSContext* cx, JS::HandleObject target);
bool IsInterceptorProxy(JSObject* obj);

// The receiver a native callback sees, from `thisv`, the receiver slot of a
// call that is not a construct call: objects as they are; null and undefined
// become the callee realm's global, other primitives are boxed. What is not
// an object is replaced in its slot, which the engine roots for the whole
// call, so no handle is made.
bool PrepareOtherReceiver(JSContext* cx, JS::Value* thisv);
inline bool PrepareReceiver(JSContext* cx, JS::Value* thisv, Address** receiver) {
  *receiver = reinterpret_cast<Address*>(thisv);
  return thisv->isObject() || PrepareOtherReceiver(cx, thisv);
}
inline bool PrepareReceiver(JSContext* cx, const JS::CallArgs& args, Address** receiver) {
  return PrepareReceiver(cx, &args.mutableThisv().get(), receiver);
}

// As PrepareReceiver, but null and undefined stay as they are, in a slot
// tagged for FunctionCallbackInfo to put the global in only if the callback
// asks for the receiver.
inline bool PrepareLazyReceiver(JSContext* cx, JS::Value* thisv, Address** receiver) {
  if (thisv->isNullOrUndefined()) {
    *receiver = reinterpret_cast<Address*>(reinterpret_cast<uintptr_t>(thisv) | kLazyReceiver);
    return true;
  }
  return PrepareReceiver(cx, thisv, receiver);
}

// Where a function's extended slots sit in the function object. The engine
// keeps them at one fixed offset for every function made with reserved
// slots; the layer learns it from the engine's own accessor the first time
// it makes such a function and checks it for every one after, so that the
// trampolines read their slots without a call into the engine.
extern std::atomic<ptrdiff_t> g_extended_slot_offset;
void NoteExtendedFunction(JSObject* fn);
inline const JS::Value& ExtendedSlot(JSObject* fn, size_t which) {
  return reinterpret_cast<const JS::Value*>(
      reinterpret_cast<const char*>(fn) +
      g_extended_slot_offset.load(std::memory_order_relaxed))[which];
}

// A HandleScope for the trampolines, inline: saves and restores the handle
// cursor exactly as HandleScope does (handles.cc), without two calls per
// native call.
class CallScope {
 public:
  explicit CallScope(IsolateImpl* iso)
      : iso_(iso), next_(iso->next), limit_(iso->limit), block_(iso->block),
        sealed_(iso->sealed) {
    iso->sealed = false;
  }
  ~CallScope() {
    iso_->next = next_;
    iso_->limit = limit_;
    iso_->block = block_;
    iso_->sealed = sealed_;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  IsolateImpl* iso_;
  Address* next_;
  Address* limit_;
  int block_;
  bool sealed_;
};

// Runs a host callback one call level deeper (so that a TryCatch inside it
// takes what is thrown below it, see exception.cc). False when the engine
// must see a failure: an exception is pending or the isolate is terminating.
template <class F>
inline bool RunCallback(IsolateImpl* iso, F&& call) {
  MaybeStressGC(iso);
  ++iso->call_depth;
  call();
  --iso->call_depth;
  return !JS_IsExceptionPending(iso->cx) &&
         !iso->terminating.load(std::memory_order_relaxed);
}

// The end of every native-call trampoline, over the engine's own argument
// array `vp` (vp[0] the callee, then the result; vp[1] the receiver; the
// arguments from vp + 2): runs `callback` (if any) with the call's
// arguments, and makes a construct call give its receiver unless the
// callback returned an object. Whatever the trampoline needed of the callee
// it has read before: the result overwrites it here. Kept free of calls that
// take the address of a JS::CallArgs, so that the hot road stays in
// registers; construct calls and odd receivers go through functions of
// their own.
inline bool InvokeCallback(IsolateImpl* iso, unsigned argc, JS::Value* vp,
                           FunctionCallback callback, Address* receiver, Address* new_target,
                           Address* data) {
  vp[0].setUndefined();
  if (callback != nullptr) {
    FunctionCallbackInfo<Value> info(iso->api(), reinterpret_cast<Address*>(vp + 2),
                                     static_cast<int>(argc), receiver, new_target, data,
                                     reinterpret_cast<Address*>(vp));
    if (!RunCallback(iso, [&] { callback(info); })) return false;
  }
  if (new_target != nullptr && !vp[0].isObject()) vp[0] = Val(receiver);
  return true;
}

// What a callback's return slot holds until the callback sets it; interceptors
// use it to tell "intercepted" from "fall through".
inline JS::Value UnsetReturnValue() { return JS::MagicValue(JS_GENERIC_MAGIC); }

// Makes `proto` the `prototype` of constructor `fn` (non-configurable, and
// read-only if asked) and `fn` its `constructor`.
bool LinkPrototype(JSContext* cx, JS::HandleObject fn, JS::HandleObject proto, bool read_only);

// Leaves a TypeError pending without handing it to a TryCatch: used where
// the engine, not host code, sees the failure (inside a trampoline).
void SetPendingTypeError(JSContext* cx, const char* message);

// Engine attribute bits for a layer PropertyAttribute.
unsigned EngineAttributes(PropertyAttribute attributes, bool accessor);

// Native accessor records (accessor.cc). A record carries a native
// getter's and setter's callbacks, name, data and flags (kRecord* bits, and
// the engine attributes of a lazy property's data property above
// kRecordAttributeShift); its getter and setter functions point at it.
enum RecordFlag { kRecordLazy = 1, kRecordReadOnly = 2 };
constexpr int kRecordAttributeShift = 8;
JSObject* NewRecord(JSContext* cx, AccessorNameGetterCallback getter,
                    AccessorNameSetterCallback setter, const JS::Value& name,
                    const JS::Value& data, int flags);
// Whether a record needs a setter function: a read-only property without a
// setter callback has none.
bool NeedsSetter(JSObject* record);
// The getter (or setter) function over `record` in the current realm.
JSObject* NewAccessorFunction(JSContext* cx, JS::HandleObject record, bool setter);
JS::PropertyDescriptor AccessorDescriptor(JSObject* getter, JSObject* setter,
                                          unsigned attributes);
// Defines an accessor; a refusal (a non-configurable property in the way)
// leaves a TypeError pending.
bool DefineAccessor(JSContext* cx, JS::HandleObject obj, JS::HandleId id, JS::HandleObject getter,
                    JS::HandleObject setter, unsigned attributes);

// A property key from a name value; false with an exception pending.
inline bool KeyOf(JSContext* cx, const JS::Value& name, JS::MutableHandleId id) {
  JS::RootedValue value(cx, name);
  return JS_ValueToId(cx, value, id);
}

}  // namespace internal
}  // namespace engine

#endif  // FESK_ENGINE_SRC_TEMPLATE_H_
