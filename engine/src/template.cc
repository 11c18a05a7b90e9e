// Function and object templates, the instances they make, and the Data
// kind tests. The instance classes and internal fields are in
// internal_field.cc; native accessors (their records and trampolines, and
// the accessor methods of Object) in accessor.cc.
//
// Easy to get wrong here:
//  - Template handle objects and accessor records are made in the isolate's
//    root realm. An object keeps its realm's global alive, so making them in
//    whatever context happens to be entered would keep that context forever.
//  - A templated function finds its template through extended slot 0; a
//    construct call makes the instance with JS_NewObjectForConstructor, so
//    the prototype comes from new.target and `class B extends F` works: B's
//    instances get B.prototype and F's internal fields. A read-only
//    prototype is also kept in extended slot 1, and `new F` (new.target F
//    itself) takes it from there: the property can never change.
//  - Instance classes have no finaliser (what the host hears of a dying
//    instance comes through weak handles), so instances start in the
//    nursery and move; their aligned pointers are private values, invisible
//    to the collector.
//
// Choices the engine leaves to us:
//  - A global template's internal fields and serial live on a holder object
//    kept in the context's template cache; its interceptors sit in a proxy
//    placed between the global and its prototype, so they see only names the
//    global itself does not have. The engine hands an assignment to an
//    undeclared name (`x = 1` in sloppy code) straight to the global unless
//    its prototype chain has the name: the setter sees such an assignment
//    only for names the query or getter callback reports.
//  - Data::IsContext and Data::IsValue both answer true for a context's
//    global object: a Context handle names its global, and so does
//    Context::Global().
#include "host_callbacks_internal.h"
#include "template.h"

namespace engine {
namespace internal {

namespace {

// ---- Template handles and the per-isolate state ----------------------------

const JSClass kTemplateClass = {"Template", JSCLASS_HAS_RESERVED_SLOTS(1)};

// A template's serial is its index in state->templates at the moment it is made;
// TemplateOfInstance relies on that to get from a number in an instance's slot back to the
// template. The list owns the impl, and entries must not be removed or reordered. The impl joins
// the list before the handle object is allocated, because that allocation can collect garbage.
// Running out of memory is fatal, so callers need no null check.
template <class T>
T* NewTemplate(IsolateImpl* iso) {
  TemplateState* state = Templates(iso);
  JSContext* cx = iso->cx;
  auto serial = static_cast<uint32_t>(state->templates.size());
  auto* impl = new T(serial);
  state->templates.emplace_back(impl);
  JSAutoRealm ar(cx, iso->root_global);
  JSObject* obj = JS_NewObject(cx, &kTemplateClass);
  if (obj == nullptr) Fatal("Template", "out of memory");
  JS::SetReservedSlot(obj, 0, JS::PrivateValue(impl));
  impl->handle = obj;
  return impl;
}

// Hands out the template's one handle object again rather than a new one, so two calls of
// InstanceTemplate() on the same function template give the same object.
template <class T>
Local<T> HandleOf(IsolateImpl* iso, TemplateImpl* impl) {
  return L<T>(iso, JS::ObjectValue(*impl->handle.get()));
}

// The cast is not checked: the handle must belong to a template of the function kind. Callers that
// can't be sure of the kind ask IsTemplateHandle first.
FunctionTemplateImpl* FunctionTemplateOf(const void* self) {
  return static_cast<FunctionTemplateImpl*>(TemplateFromHandle(self));
}
ObjectTemplateImpl* ObjectTemplateOf(const void* self) {
  return static_cast<ObjectTemplateImpl*>(TemplateFromHandle(self));
}

bool IsTemplateHandle(const JS::Value& v, TemplateImpl::Kind kind) {
  // The class test has to come before TemplateFromHandle, since only objects of kTemplateClass are
  // known to carry a TemplateImpl pointer in slot 0.
  return v.isObject() && JS::GetClass(&v.toObject()) == &kTemplateClass &&
         TemplateFromHandle(&v)->kind == kind;
}

// ---- Realm caches -----------------------------------------------------------

RealmCache* CacheFromObject(JSObject* obj) {
  // ForeignCache allocates the object first and fills slot 0 afterwards, so an undefined slot
  // means that no cache is attached yet. The tracer skips that case, and for the finaliser
  // deleting null does nothing.
  const JS::Value& v = JS::GetReservedSlot(obj, 0);
  return v.isUndefined() ? nullptr : static_cast<RealmCache*>(v.toPrivate());
}

void CacheTrace(JSTracer* trc, JSObject* obj) {
  RealmCache* cache = CacheFromObject(obj);
  if (cache != nullptr) TraceCache(trc, cache);
}

// The cache object owns its RealmCache. Once a realm's global dies, its weak map entry goes, and
// the cache is freed along with the object.
void CacheFinalize(JS::GCContext*, JSObject* obj) { delete CacheFromObject(obj); }

const JSClassOps kCacheOps = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    CacheFinalize, nullptr, nullptr, CacheTrace,
};
// Foreground finalisation keeps the delete on the thread that runs the engine instead of a
// background sweeping thread.
const JSClass kCacheClass = {
    "TemplateCache", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
    &kCacheOps};

// Cache keys: the template's serial, then what was made from it.
enum CacheEntry : uint32_t { kFunctionEntry = 0, kPrototypeEntry = 1, kAccessorEntries = 2 };
// The serial fills the upper 32 bits and the entry the lower 32, so keys of different templates
// can't collide: serial 5 with entry 1 gives 0x0000000500000001.
uint64_t Key(uint32_t serial, uint32_t entry) {
  return (static_cast<uint64_t>(serial) << 32) | entry;
}

// Uses find rather than operator[], so that asking for something not made yet leaves no empty
// entry behind. Null means it still has to be made in this realm.
JSObject* CachedEntry(RealmCache* cache, uint64_t key) {
  auto it = cache->entries.find(key);
  return it == cache->entries.end() ? nullptr : it->second.get();
}

// ---- Instantiation ----------------------------------------------------------

bool DefineValue(JSContext* cx, JS::HandleObject obj, JS::HandleId id, JS::HandleValue value,
                 unsigned attributes) {
  return JS_DefinePropertyById(cx, obj, id, value, attributes);
}

JSObject* NewObjectFromTemplate(JSContext* cx, IsolateImpl* iso, ObjectTemplateImpl* ot);

// The value a nested template stands for in the current realm.
bool InstantiateNested(JSContext* cx, IsolateImpl* iso, TemplateImpl* t,
                       JS::MutableHandleValue out) {
  // The two kinds differ in sharing. A function template yields the realm's single cached
  // function, so two instances see the same method object; an object template yields a fresh
  // object each time, so each instance has its own.
  JSObject* obj = t->kind == TemplateImpl::kFunction
                      ? TemplateFunction(cx, iso, static_cast<FunctionTemplateImpl*>(t))
                      : NewObjectFromTemplate(cx, iso, static_cast<ObjectTemplateImpl*>(t));
  if (obj == nullptr) return false;
  out.setObject(*obj);
  return true;
}

JSObject* CachedAccessorFunction(JSContext* cx, IsolateImpl* iso, TemplateImpl* t, size_t index,
                                 bool setter) {
  // Getter and setter functions are made once per realm and shared by the instances made there,
  // which saves two function objects per property on each new instance.
  RealmCache* cache = CurrentCache(cx, iso);
  if (cache == nullptr) return nullptr;
  // Each property takes two entries after the function and the prototype: index 0 uses 2 and 3,
  // index 3 uses 8 for the getter and 9 for the setter. This depends on properties only being
  // appended, so that an index keeps naming the same property.
  uint64_t key = Key(t->serial, kAccessorEntries + 2 * static_cast<uint32_t>(index) + setter);
  if (JSObject* fn = CachedEntry(cache, key)) return fn;
  JS::RootedObject record(cx, t->properties[index].record.get());
  JSObject* fn = NewAccessorFunction(cx, record, setter);
  if (fn != nullptr) cache->entries[key] = fn;
  return fn;
}

// Replays the template's properties onto obj in the order they were added, creating functions and
// nested objects in the current realm. It stops at the first failure and leaves obj partly filled,
// so callers must drop the object when this returns false.
bool ApplyProperties(JSContext* cx, IsolateImpl* iso, TemplateImpl* t, JS::HandleObject obj) {
  // Most instance templates have no properties, and every instance asks.
  if (t->properties.empty()) return true;
  JS::RootedId id(cx);
  JS::RootedValue value(cx);
  JS::RootedObject getter(cx);
  JS::RootedObject setter(cx);
  // Indexes, not iterators: instantiating a nested template may run no host
  // code, but it does re-enter this function for other templates.
  for (size_t i = 0; i < t->properties.size(); ++i) {
    // This reference points into the vector, so each case copies what it needs from p before it
    // makes any object. The native case looks the property up again by index after its getter is
    // made. Keep to that when adding a kind.
    const TemplateProperty& p = t->properties[i];
    id = p.key.get();
    unsigned attributes = p.attributes;
    bool ok = true;
    switch (p.kind) {
      case TemplateProperty::kValue:
        value = p.value.get();
        ok = DefineValue(cx, obj, id, value, attributes);
        break;
      case TemplateProperty::kTemplate:
        ok = InstantiateNested(cx, iso, p.templ, &value) &&
             DefineValue(cx, obj, id, value, attributes);
        break;
      case TemplateProperty::kAccessorPair: {
        FunctionTemplateImpl* get = p.getter;
        FunctionTemplateImpl* set = p.setter;
        getter = get == nullptr ? nullptr : TemplateFunction(cx, iso, get);
        setter = set == nullptr ? nullptr : TemplateFunction(cx, iso, set);
        // A null half is an error only if the template was given. A pair with just a getter is
        // valid and is defined with a null setter.
        if ((get != nullptr && !getter) || (set != nullptr && !setter)) return false;
        ok = DefineAccessor(cx, obj, id, getter, setter, attributes);
        break;
      }
      case TemplateProperty::kNative: {
        getter = CachedAccessorFunction(cx, iso, t, i, false);
        if (!getter) return false;
        // The rooted variables live across turns of the loop, so a setter left by an earlier
        // property would otherwise be attached to this one.
        setter = nullptr;
        if (NeedsSetter(t->properties[i].record.get())) {
          setter = CachedAccessorFunction(cx, iso, t, i, true);
          if (!setter) return false;
        }
        ok = DefineAccessor(cx, obj, id, getter, setter, attributes);
        break;
      }
    }
    if (!ok) return false;
  }
  return true;
}

JSObject* DefaultPrototype(JSContext* cx) { return JS::GetRealmObjectPrototype(cx); }

// The prototype instances of `ot` get when made outside a construct call.
bool InstancePrototype(JSContext* cx, IsolateImpl* iso, ObjectTemplateImpl* ot,
                       JS::MutableHandleObject proto) {
  // Three sources are tried in order: the fixed prototype in extended slot 1, the current value of
  // the constructor function's prototype property, and the realm's Object.prototype. False means
  // that building the function or reading the property failed.
  proto.set(nullptr);
  if (ot->constructor != nullptr) {
    JSObject* ctor = TemplateFunction(cx, iso, ot->constructor);
    if (ctor == nullptr) return false;
    const JS::Value& fixed_proto = ExtendedSlot(ctor, 1);
    if (fixed_proto.isObject()) {
      proto.set(&fixed_proto.toObject());
      return true;
    }
    // Atomized once per isolate and pinned, so the collector leaves it alone and the plain pointer
    // can be kept for later look-ups.
    if (iso->prototype_atom == nullptr) {
      iso->prototype_atom = JS_AtomizeAndPinString(cx, "prototype");
      if (iso->prototype_atom == nullptr) return false;
    }
    JS::RootedObject fn(cx, ctor);
    JS::RootedId key(cx, JS::PropertyKey::fromPinnedString(iso->prototype_atom));
    JS::RootedValue value(cx);
    if (!JS_GetPropertyById(cx, fn, key, &value)) return false;
    // Script may have assigned a primitive to the property, or the template may make functions
    // without one. The instance then gets the default prototype, as `new` does with an ordinary
    // function.
    if (value.isObject()) proto.set(&value.toObject());
  }
  if (!proto) proto.set(DefaultPrototype(cx));
  return proto != nullptr;
}

// The prototype is resolved first because that may build the constructor's function and so collect
// garbage; the new object is rooted as soon as it exists. The constructor's callback is not run.
// Callers must use the returned pointer, which can be an interceptor proxy instead of the object
// allocated here.
JSObject* NewObjectFromTemplate(JSContext* cx, IsolateImpl* iso, ObjectTemplateImpl* ot) {
  JS::RootedObject proto(cx);
  if (!InstancePrototype(cx, iso, ot, &proto)) return nullptr;
  JSObject* made = JS_NewObjectWithGivenProto(cx, InstanceClass(ot), proto);
  if (made == nullptr) return nullptr;
  JS::RootedObject obj(cx, made);
  return FinishInstance(cx, iso, ot, obj);
}

// Made on first need, with pointers in both directions: the function template finds its instance
// template when constructing, and the instance template finds its constructor for receiver checks.
// SetInternalFieldCount also tests for this mutual link.
ObjectTemplateImpl* EnsureInstanceTemplate(IsolateImpl* iso, FunctionTemplateImpl* ft) {
  if (ft->instance_template == nullptr) {
    ft->instance_template = NewTemplate<ObjectTemplateImpl>(iso);
    ft->instance_template->constructor = ft;
  }
  return ft->instance_template;
}

// ---- Trampolines ------------------------------------------------------------

bool ChainHas(const ObjectTemplateImpl* ot, const FunctionTemplateImpl* ft) {
  // Walks from the instance's own constructor up through the parents. If B inherits from A, an
  // instance of B matches both A and B, while an instance of A does not match B. A template
  // without a constructor matches nothing.
  for (const FunctionTemplateImpl* c = ot->constructor; c != nullptr; c = c->parent) {
    if (c == ft) return true;
  }
  return false;
}

// The receiver check of a templated function, with the common case (an
// instance itself, not a proxy or a global) inline.
inline bool ReceiverMatches(IsolateImpl* iso, FunctionTemplateImpl* check,
                            const JS::Value& receiver) {
  if (receiver.isObject() && IsInstanceClass(JS::GetClass(&receiver.toObject()))) {
    return ChainHas(TemplateOfInstance(iso, &receiver.toObject()), check);
  }
  return IsInstanceOf(iso, check, receiver);
}

// A construct call of a templated function: the receiver is a new instance
// of its instance template. Apart from the plain calls, so that their road
// keeps the call's values in registers.
[[gnu::noinline]] bool ConstructFromTemplate(JSContext* cx, unsigned argc, JS::Value* vp,
                                             IsolateImpl* iso, FunctionTemplateImpl* ft) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // The host may never have asked for InstanceTemplate(), and a construct call still needs one to
  // choose the class and fill the slots.
  ObjectTemplateImpl* ot = EnsureInstanceTemplate(iso, ft);
  const JS::Value& fixed_proto = ExtendedSlot(&args.callee(), 1);
  JSObject* made;
  // The shortcut holds only when new.target is the function itself. With `class B extends F` or
  // Reflect.construct(F, [], G) the prototype belongs to another function and has to be read from
  // new.target.
  if (fixed_proto.isObject() && &args.newTarget().toObject() == &args.callee()) {
    JS::RootedObject proto(cx, &fixed_proto.toObject());
    made = JS_NewObjectWithGivenProto(cx, InstanceClass(ot), proto);
  } else {
    made = JS_NewObjectForConstructor(cx, InstanceClass(ot), args);
  }
  if (made == nullptr) return false;
  JS::RootedObject obj(cx, made);
  JSObject* instance = FinishInstance(cx, iso, ot, obj);
  if (instance == nullptr) return false;
  // `instance` is a raw pointer to an object that may move, so it goes into a handle slot before
  // the host callback runs. It comes from FinishInstance and not from `made`, because with
  // interceptors the callback must see the proxy.
  Address* receiver = iso->NewSlot(Bits(JS::ObjectValue(*instance)));
  return InvokeCallback(iso, argc, vp, ft->callback, receiver,
                        reinterpret_cast<Address*>(&args.newTarget().get()),
                        reinterpret_cast<Address*>(ft->data.unsafeGet()));
}

// Calls of functions made from templates: extended slot 0 is the template.
bool TemplateTrampoline(JSContext* cx, unsigned argc, JS::Value* vp) {
  IsolateImpl* iso = IsolateImpl::Current();
  // The engine lays out a native call as callee in vp[0], receiver in vp[1] and arguments from
  // vp[2]. The pointer in slot 0 was put there by NewTemplateFunctionObject.
  auto* ft = static_cast<FunctionTemplateImpl*>(ExtendedSlot(&vp[0].toObject(), 0).toPrivate());
  CallScope scope(iso);
  // In a construct call the engine passes a magic value in place of `this`, so this one test tells
  // `new F()` from `F()` before the receiver is touched.
  if (vp[1].isMagic()) return ConstructFromTemplate(cx, argc, vp, iso, ft);
  // Set through SetInternalFieldCount: a plain call would make no instance to hold the fields.
  if (ft->construct_only) {
    SetPendingTypeError(cx, "Illegal constructor");
    return false;
  }
  Address* receiver;
  // The signature's receiver takes precedence. Without one, a template that accepts any receiver
  // is not checked, and one that doesn't is checked against itself, so its function runs only on
  // its own instances or those of templates inheriting from it. A signature made with an empty
  // receiver counts as no signature here.
  FunctionTemplateImpl* check =
      ft->receiver_check != nullptr ? ft->receiver_check
                                    : (ft->accept_any_receiver ? nullptr : ft);
  if (check == nullptr) {
    // With nothing to check, the receiver need not be worked out before the callback. A checked
    // call needs it at once, since the test below looks at the prepared receiver rather than the
    // raw vp[1].
    if (!PrepareLazyReceiver(cx, &vp[1], &receiver)) return false;
  } else {
    if (!PrepareReceiver(cx, &vp[1], &receiver)) return false;
    if (!ReceiverMatches(iso, check, Val(receiver))) {
      SetPendingTypeError(cx, "Illegal invocation");
      return false;
    }
  }
  // The template's data never moves and is always traced: handed out in
  // place.
  return InvokeCallback(iso, argc, vp, ft->callback, receiver, nullptr,
                        reinterpret_cast<Address*>(ft->data.unsafeGet()));
}

}  // namespace

// Calls of instances whose template has a call-as-function handler.
bool CallAsFunction(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  IsolateImpl* iso = IsolateImpl::Current();
  // There is no extended slot here, as the callee is an instance and not a function; its template
  // is found through the serial in its reserved slot.
  ObjectTemplateImpl* ot = TemplateOfInstance(iso, &args.callee());
  CallScope scope(iso);
  Address* receiver;
  Address* new_target = nullptr;
  if (args.isConstructing()) {
    // `new instance()` gives the handler a fresh plain object as receiver, not another instance of
    // the template, so it carries none of the template's properties or internal fields.
    JSObject* obj = JS_NewPlainObject(cx);
    if (obj == nullptr) return false;
    receiver = iso->NewSlot(Bits(JS::ObjectValue(*obj)));
    new_target = reinterpret_cast<Address*>(&args.newTarget().get());
  } else if (!PrepareReceiver(cx, args, &receiver)) {
    return false;
  }
  return InvokeCallback(iso, argc, vp, ot->call_handler, receiver, new_target,
                        reinterpret_cast<Address*>(ot->call_data.unsafeGet()));
}

// Converts a receiver in place as sloppy mode does: f.call(undefined) gets the current realm's
// global, f.call(5) a Number object. Because the result overwrites the call's own `this` slot, it
// stays reachable for the rest of the call. On failure the slot is left as it was.
bool PrepareOtherReceiver(JSContext* cx, JS::Value* thisv) {
  JSObject* obj;
  if (thisv->isNullOrUndefined()) {
    obj = JS::CurrentGlobalOrNull(cx);
  } else {
    obj = JS::ToObject(cx, JS::HandleValue::fromMarkedLocation(thisv));
    if (obj == nullptr) return false;
  }
  thisv->setObject(*obj);
  return true;
}

namespace {

JSObject* NewTemplateFunctionObject(JSContext* cx, FunctionTemplateImpl* ft) {
  // Without the constructor flag the engine itself rejects `new f`, so the trampoline never sees a
  // construct call for such a function.
  unsigned flags = ft->constructor ? JSFUN_CONSTRUCTOR : 0;
  // A negative length is clamped before the conversion, as -1 would otherwise turn into 4294967295
  // as an unsigned argument count.
  auto nargs = static_cast<unsigned>(ft->length < 0 ? 0 : ft->length);
  JSFunction* fn;
  if (ft->class_name) {
    JS::RootedString name(cx, ft->class_name.get());
    JS::RootedId id(cx);
    if (!JS_StringToId(cx, name, &id)) return nullptr;
    fn = js::NewFunctionByIdWithReserved(cx, TemplateTrampoline, nargs, flags, id);
  } else {
    fn = js::NewFunctionWithReserved(cx, TemplateTrampoline, nargs, flags, nullptr);
  }
  if (fn == nullptr) return nullptr;
  JSObject* obj = JS_GetFunctionObject(fn);
  // Must come before anything reads the slots through ExtendedSlot, as the first function made
  // establishes where they lie.
  NoteExtendedFunction(obj);
  // A private value is not traced, and needn't be: the impl is not a collected object, never
  // moves, and stays in the isolate's template list until DisposeTemplates.
  js::SetFunctionNativeReserved(obj, 0, JS::PrivateValue(ft));
  return obj;
}

// Everything of a new templated function but the function itself: its
// prototype (chained to the parent template's) and its own properties.
bool BuildFunction(JSContext* cx, IsolateImpl* iso, FunctionTemplateImpl* ft,
                   JS::HandleObject fn, RealmCache* cache) {
  if (ft->constructor && !ft->remove_prototype) {
    JS::RootedObject parent_proto(cx);
    if (ft->parent != nullptr) {
      // Called for its effect: building the parent's function also puts the parent's prototype in
      // the cache, where the next line picks it up. If the parent makes no prototype the entry is
      // absent and the default is used. Only the prototypes are chained; properties set on the
      // parent function itself are not inherited.
      if (!TemplateFunction(cx, iso, ft->parent)) return false;
      parent_proto = CachedEntry(cache, Key(ft->parent->serial, kPrototypeEntry));
    }
    if (!parent_proto) parent_proto = DefaultPrototype(cx);
    JSObject* made = JS_NewObjectWithGivenProto(cx, nullptr, parent_proto);
    if (made == nullptr) return false;
    JS::RootedObject proto(cx, made);
    // Stored before its properties are applied, so a nested template that inherits from this one
    // can already chain to it while the prototype is still being filled.
    cache->entries[Key(ft->serial, kPrototypeEntry)] = proto;
    if (ft->prototype_template != nullptr &&
        !ApplyProperties(cx, iso, ft->prototype_template, proto)) {
      return false;
    }
    if (!LinkPrototype(cx, fn, proto, ft->read_only_prototype)) return false;
    // A prototype that can never be replaced is kept where a construct call
    // finds it without a property look-up.
    if (ft->read_only_prototype) js::SetFunctionNativeReserved(fn, 1, JS::ObjectValue(*proto));
  }
  return ApplyProperties(cx, iso, ft, fn);
}

}  // namespace

// ---- Shared with function.cc and interceptor.cc -----------------------------

void TemplateImpl::Trace(JSTracer* trc) {
  // Nested templates, getters and setters held by a property need no edges here: they are impls in
  // the same isolate list, and TraceTemplates visits that whole list. A new field holding an
  // engine value does need its own edge.
  JS::TraceEdge(trc, &handle, "template");
  for (TemplateProperty& p : properties) {
    JS::TraceEdge(trc, &p.key, "template property key");
    JS::TraceEdge(trc, &p.value, "template property value");
    JS::TraceEdge(trc, &p.record, "template accessor");
  }
}

void FunctionTemplateImpl::Trace(JSTracer* trc) {
  TemplateImpl::Trace(trc);
  JS::TraceEdge(trc, &data, "function template data");
  JS::TraceEdge(trc, &class_name, "function template class name");
}

// Interceptor data exists only once a handler has been set, hence the null tests before its edges.
void ObjectTemplateImpl::Trace(JSTracer* trc) {
  TemplateImpl::Trace(trc);
  JS::TraceEdge(trc, &call_data, "call handler data");
  if (named) JS::TraceEdge(trc, &named->data, "named interceptor data");
  if (indexed) JS::TraceEdge(trc, &indexed->data, "indexed interceptor data");
}

TemplateState* Templates(IsolateImpl* iso) {
  // Created on the first template, so isolates that use none pay nothing. Code that starts from an
  // existing instance may read iso->templates directly, as a template must have been made before
  // it.
  if (iso->templates == nullptr) iso->templates = new TemplateState();
  return iso->templates;
}

void TraceTemplates(IsolateImpl* iso, JSTracer* trc) {
  TemplateState* state = iso->templates;
  if (state == nullptr) return;
  // Every template in the list is a strong root, whether or not the host still holds a handle, so
  // a template and its data live as long as the state does.
  for (auto& t : state->templates) t->Trace(trc);
  JS::TraceEdge(trc, &state->foreign_caches, "template caches");
}

void TraceCache(JSTracer* trc, RealmCache* cache) {
  // Keys are serials and not object addresses, so a moving collection only updates the values and
  // the map needs no rehashing.
  for (auto& entry : cache->entries) JS::TraceEdge(trc, &entry.second, "template cache");
  JS::TraceEdge(trc, &cache->global_holder, "global holder");
}

// Handles, functions and signatures hold raw pointers to the impls freed here, so no templated
// function may be called and no template handle used afterwards. The null lets a later trace
// return early.
void DisposeTemplates(IsolateImpl* iso) {
  delete iso->templates;
  iso->templates = nullptr;
}

namespace {

// The cache of a realm the layer made no context for, kept in a WeakMap
// keyed by the realm's global; see the heading of template.h.
RealmCache* ForeignCache(JSContext* cx, IsolateImpl* iso) {
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  ENGINE_CHECK(global != nullptr);
  TemplateState* state = Templates(iso);
  if (!state->foreign_caches) {
    JSAutoRealm ar(cx, iso->root_global);
    JSObject* map = JS::NewWeakMapObject(cx);
    if (map == nullptr) return nullptr;
    state->foreign_caches = map;
  }
  JS::RootedObject map(cx, state->foreign_caches.get());
  JS::RootedValue entry(cx);
  // The cached functions lead back to their global, but a weak map marks a value only while its
  // key is alive by other means, so this cycle does not keep the realm alive.
  if (!JS::GetWeakMapEntry(cx, map, global, &entry)) return nullptr;
  if (entry.isObject()) return CacheFromObject(&entry.toObject());
  JS::RootedObject cache_object(cx);
  {
    JSAutoRealm ar(cx, iso->root_global);
    cache_object = JS_NewObject(cx, &kCacheClass);
  }
  if (!cache_object) return nullptr;
  auto* cache = new RealmCache();
  // From here the object owns the cache. If adding the map entry below fails, the finaliser frees
  // it, so no delete is needed on that path.
  JS::SetReservedSlot(cache_object, 0, JS::PrivateValue(cache));
  entry.setObject(*cache_object);
  if (!JS::SetWeakMapEntry(cx, map, global, entry)) return nullptr;
  return cache;
}

}  // namespace

// Works on whatever realm is entered, so the caller must first enter the one the objects are meant
// for. Contexts made by the layer have a cache attached to the realm; other realms go through the
// weak map. Null comes only from a failure there.
RealmCache* CurrentCache(JSContext* cx, IsolateImpl* iso) {
  RealmCache* cache = ContextCache(JS::GetCurrentRealmOrNull(cx));
  return cache != nullptr ? cache : ForeignCache(cx, iso);
}

// Gives one function per template and realm, so repeated calls return the same object. Length,
// class name, parent prototype and properties are read while it is built; changing them on the
// template later does not alter a function already in the cache.
JSObject* TemplateFunction(JSContext* cx, IsolateImpl* iso, FunctionTemplateImpl* ft) {
  RealmCache* cache = CurrentCache(cx, iso);
  if (cache == nullptr) return nullptr;
  uint64_t key = Key(ft->serial, kFunctionEntry);
  if (JSObject* fn = CachedEntry(cache, key)) return fn;
  JSObject* made = NewTemplateFunctionObject(cx, ft);
  if (made == nullptr) return nullptr;
  JS::RootedObject fn(cx, made);
  // Cached before it is complete, so that templates referring back to this
  // one (a method's signature, a property holding the function) find it.
  cache->entries[key] = fn;
  if (!BuildFunction(cx, iso, ft, fn, cache)) {
    // Both entries go, or the next call would return the half-built function, and a child template
    // would chain to a half-filled prototype. Functions completed along the way, such as the
    // parent's, stay cached.
    cache->entries.erase(key);
    cache->entries.erase(Key(ft->serial, kPrototypeEntry));
    return nullptr;
  }
  return fn;
}

JSObject* FinishInstance(JSContext* cx, IsolateImpl* iso, ObjectTemplateImpl* ot,
                         JS::HandleObject obj) {
  // TemplateOfInstance reads this slot as an int32, so it must be set before the object can reach
  // any code that asks for its template.
  JS::SetReservedSlot(obj, kSerialSlot, JS::Int32Value(static_cast<int32_t>(ot->serial)));
  JS::SetReservedSlot(obj, kPointerMaskSlot, JS::Int32Value(0));
  if (!ApplyProperties(cx, iso, ot, obj)) return nullptr;
  if (ot->immutable_proto) {
    bool succeeded;
    if (!JS_SetImmutablePrototype(cx, obj, &succeeded)) return nullptr;
  }
  // The proxy comes last and wraps the finished object. Template properties are therefore defined
  // on the object directly, without passing through the interceptors.
  if (ot->HasInterceptors()) return NewInterceptorProxy(cx, obj);
  return obj;
}

// The object must be of an instance class, not a proxy or a global; TemplateOfObject finds the
// right object for those. The cast holds because only serials of object templates are written to
// the slot.
ObjectTemplateImpl* TemplateOfInstance(IsolateImpl* iso, JSObject* instance) {
  auto serial = static_cast<size_t>(JS::GetReservedSlot(instance, kSerialSlot).toInt32());
  return static_cast<ObjectTemplateImpl*>(iso->templates->templates[serial].get());
}

ObjectTemplateImpl* TemplateOfObject(IsolateImpl* iso, JSObject* obj) {
  JSObject* holder = FieldHolder(obj);
  // A null holder means the object did not come from a template, which is an ordinary answer and
  // not an error.
  return holder == nullptr ? nullptr : TemplateOfInstance(iso, holder);
}

// Decides by the template recorded in the object, not by the prototype chain as instanceof does.
// An instance whose prototype script has replaced still passes, so host code can rely on the
// result when it goes on to read internal fields.
bool IsInstanceOf(IsolateImpl* iso, FunctionTemplateImpl* ft, const JS::Value& receiver) {
  if (!receiver.isObject()) return false;
  ObjectTemplateImpl* ot = TemplateOfObject(iso, &receiver.toObject());
  return ot != nullptr && ChainHas(ot, ft);
}

bool LinkPrototype(JSContext* cx, JS::HandleObject fn, JS::HandleObject proto, bool read_only) {
  JS::RootedValue fn_value(cx, JS::ObjectValue(*fn));
  JS::RootedValue proto_value(cx, JS::ObjectValue(*proto));
  // Permanent in both cases, as for a class: the property can't be deleted or redefined as an
  // accessor. Together with read-only this fixes its value for good, which the copy in extended
  // slot 1 depends on. `constructor` gets no attributes, so it is hidden from enumeration but can
  // be changed.
  unsigned attributes = JSPROP_PERMANENT | (read_only ? JSPROP_READONLY : 0);
  return JS_DefineProperty(cx, proto, "constructor", fn_value, 0) &&
         JS_DefineProperty(cx, fn, "prototype", proto_value, attributes);
}

// Distance in bytes from a function object to its first extended slot; -1 until the first extended
// function has been made. It is shared by all isolates in the process, hence atomic.
std::atomic<ptrdiff_t> g_extended_slot_offset{-1};

void NoteExtendedFunction(JSObject* fn) {
  const char* base = reinterpret_cast<const char*>(fn);
  ptrdiff_t offset = reinterpret_cast<const char*>(&js::GetFunctionNativeReserved(fn, 0)) - base;
  ptrdiff_t expected = -1;
  // The first call swaps -1 for the measured offset. Later the exchange fails and loads the stored
  // value into `expected`: if 48 was stored, this function must measure 48 too. The check after it
  // makes sure that ExtendedSlot and the engine's own accessor agree on slot 1 as well.
  if (!g_extended_slot_offset.compare_exchange_strong(expected, offset)) {
    ENGINE_CHECK(expected == offset);
  }
  ENGINE_CHECK(&js::GetFunctionNativeReserved(fn, 1) == &ExtendedSlot(fn, 1));
}

void SetPendingTypeError(JSContext* cx, const char* message) {
  IsolateImpl* iso = IsolateImpl::Current();
  // Opens its own scope so that the message and error handles are released on return; the pending
  // exception is then held by the context. Callers still have to return false to make the engine
  // throw it.
  HandleScope scope(iso->api());
  Local<String> text;
  if (!String::NewFromUtf8(iso->api(), message).ToLocal(&text)) return;
  Local<Value> error = Exception::TypeError(text);
  JS::RootedValue value(cx, V(error));
  JS_SetPendingException(cx, value, JS::ExceptionStackBehavior::Capture);
}

// Enumerability is inverted between the two sets: no attributes at all gives JSPROP_ENUMERATE.
// ReadOnly with DontEnum gives JSPROP_READONLY for a data property and 0 for an accessor, because
// an accessor property has no writable attribute.
unsigned EngineAttributes(PropertyAttribute attributes, bool accessor) {
  unsigned bits = 0;
  if (!(attributes & DontEnum)) bits |= JSPROP_ENUMERATE;
  if (attributes & DontDelete) bits |= JSPROP_PERMANENT;
  if (!accessor && (attributes & ReadOnly)) bits |= JSPROP_READONLY;
  return bits;
}

bool ApplyGlobalTemplate(JSContext* cx, JS::HandleObject global,
                         Local<ObjectTemplate> global_template) {
  IsolateImpl* iso = IsolateImpl::Current();
  ObjectTemplateImpl* ot = ObjectTemplateOf(*global_template);
  JS::RootedObject proto(cx);
  if (ot->constructor != nullptr) {
    // The prototype is replaced only if the template has a constructor; otherwise the global keeps
    // the one it was created with.
    if (!InstancePrototype(cx, iso, ot, &proto) || !JS_SetPrototype(cx, global, proto)) {
      return false;
    }
  }
  if (!ApplyProperties(cx, iso, ot, global)) return false;
  // Read back because proto is still null when there is no constructor. The holder gets the
  // global's own prototype, so a proxy put between them still leads on to the rest of the chain.
  if (!JS_GetPrototype(cx, global, &proto)) return false;
  JSObject* made = JS_NewObjectWithGivenProto(cx, InstanceClass(ot), proto);
  if (made == nullptr) return false;
  JS::RootedObject holder(cx, made);
  // The two slots are set by hand instead of through FinishInstance, which would apply the
  // template's properties a second time, to the holder.
  JS::SetReservedSlot(holder, kSerialSlot, JS::Int32Value(static_cast<int32_t>(ot->serial)));
  JS::SetReservedSlot(holder, kPointerMaskSlot, JS::Int32Value(0));
  RealmCache* cache = ContextCacheOf(global);
  // The context's cache must be attached to the global before this function is called; the cache
  // is what keeps the holder alive.
  ENGINE_CHECK(cache != nullptr);
  cache->global_holder = holder;
  if (ot->HasInterceptors()) {
    JSObject* proxy = NewInterceptorProxy(cx, holder);
    if (proxy == nullptr) return false;
    JS::RootedObject rooted_proxy(cx, proxy);
    if (!JS_SetPrototype(cx, global, rooted_proxy)) return false;
  }
  // Has to come last: once the prototype is immutable, the proxy could no longer be inserted.
  if (ot->immutable_proto) {
    bool succeeded;
    if (!JS_SetImmutablePrototype(cx, global, &succeeded)) return false;
  }
  return true;
}

}  // namespace internal

using internal::IsolateImpl;
using internal::TemplateProperty;

// ---- Data -------------------------------------------------------------------

bool Data::IsObjectTemplate() const {
  return internal::IsTemplateHandle(internal::Val(this), internal::TemplateImpl::kObject);
}

bool Data::IsFunctionTemplate() const {
  return internal::IsTemplateHandle(internal::Val(this), internal::TemplateImpl::kFunction);
}

bool Data::IsContext() const {
  const JS::Value& v = internal::Val(this);
  return v.isObject() && internal::IsContextGlobal(&v.toObject());
}

bool Data::IsModule() const {
  // The engine's module records are objects of its "Module" class; the layer
  // hands them out as module handles.
  const JS::Value& v = internal::Val(this);
  return v.isObject() && strcmp(JS::GetClass(&v.toObject())->name, "Module") == 0;
}

bool Data::IsPrivate() const { return internal::IsPrivateKey(internal::Val(this)); }

bool Data::IsValue() const {
  const JS::Value& v = internal::Val(this);
  // To the engine a template handle is an ordinary object, so it has to be ruled out by its class.
  if (v.isObject() && JS::GetClass(&v.toObject()) == &internal::kTemplateClass) return false;
  return !IsModule() && !IsPrivate();
}

// ---- Templates ----------------------------------------------------------------

namespace {

// Adding a name twice keeps both entries, and ApplyProperties defines them one after the other.
// Objects and functions that already exist don't receive the new property.
void AddProperty(internal::TemplateImpl* t, TemplateProperty&& p) {
  t->properties.push_back(std::move(p));
}

// A native accessor of a template: the record is made now, in the root realm.
void AddNativeProperty(Local<Name> name, AccessorNameGetterCallback getter,
                       AccessorNameSetterCallback setter, Local<Value> data,
                       PropertyAttribute attribute, int flags, internal::TemplateImpl* t) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JSAutoRealm ar(cx, iso->root_global);
  JS::RootedId id(cx);
  if (!internal::KeyOf(cx, internal::V(name), &id)) internal::Fatal("Template", "out of memory");
  // An accessor property can't be read-only by attribute, so the fact is kept in the record. The
  // record also carries the attributes in data-property form: for ReadOnly it holds enumerable
  // plus read-only, while the property's own attributes hold just enumerable.
  if (attribute & ReadOnly) flags |= internal::kRecordReadOnly;
  flags |= static_cast<int>(internal::EngineAttributes(attribute, false))
           << internal::kRecordAttributeShift;
  JSObject* record = internal::NewRecord(
      cx, getter, setter, internal::V(name),
      data.IsEmpty() ? JS::UndefinedValue() : internal::V(data), flags);
  if (record == nullptr) internal::Fatal("Template", "out of memory");
  TemplateProperty p;
  p.kind = TemplateProperty::kNative;
  p.key = id.get();
  p.attributes = internal::EngineAttributes(attribute, true);
  p.record = record;
  AddProperty(t, std::move(p));
}

}  // namespace

void Template::Set(Local<Name> name, Local<Data> value, PropertyAttribute attributes) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedId id(cx);
  if (!internal::KeyOf(cx, internal::V(name), &id)) internal::Fatal("Template::Set", "out of memory");
  TemplateProperty p;
  p.key = id.get();
  p.attributes = internal::EngineAttributes(attributes, false);
  const JS::Value& v = internal::V(value);
  if (v.isObject() && JS::GetClass(&v.toObject()) == &internal::kTemplateClass) {
    internal::TemplateImpl* nested = internal::TemplateFromHandle(*value);
    // Signature handles share the template class and get past the test above, but they stand for
    // no value: InstantiateNested would treat one as an object template.
    ENGINE_CHECK(nested->kind != internal::TemplateImpl::kSignature);
    p.kind = TemplateProperty::kTemplate;
    // Only the pointer is kept. The function or object is made when the outer template is
    // instantiated, since it must belong to that realm.
    p.templ = nested;
  } else {
    p.kind = TemplateProperty::kValue;
    // An object given as a plain value is not copied per instance: each one gets this same object.
    // A nested ObjectTemplate is the way to give each its own.
    p.value = v;
  }
  AddProperty(internal::TemplateFromHandle(this), std::move(p));
}

void Template::Set(Isolate* isolate, const char* name, Local<Data> value,
                   PropertyAttribute attributes) {
  Local<String> key =
      String::NewFromUtf8(isolate, name, NewStringType::kInternalized).ToLocalChecked();
  Set(key, value, attributes);
}

void Template::SetAccessorProperty(Local<Name> name, Local<FunctionTemplate> getter,
                                   Local<FunctionTemplate> setter, PropertyAttribute attribute) {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedId id(iso->cx);
  if (!internal::KeyOf(iso->cx, internal::V(name), &id)) {
    internal::Fatal("Template::SetAccessorProperty", "out of memory");
  }
  TemplateProperty p;
  p.kind = TemplateProperty::kAccessorPair;
  p.key = id.get();
  p.attributes = internal::EngineAttributes(attribute, true);
  // Either half may be left empty; the null is carried through to ApplyProperties, which then
  // defines the accessor without that half.
  p.getter = getter.IsEmpty() ? nullptr : internal::FunctionTemplateOf(*getter);
  p.setter = setter.IsEmpty() ? nullptr : internal::FunctionTemplateOf(*setter);
  AddProperty(internal::TemplateFromHandle(this), std::move(p));
}

void Template::SetNativeDataProperty(Local<String> name, AccessorNameGetterCallback getter,
                                     AccessorNameSetterCallback setter, Local<Value> data,
                                     PropertyAttribute attribute) {
  AddNativeProperty(name, getter, setter, data, attribute, 0,
                              internal::TemplateFromHandle(this));
}

void Template::SetLazyDataProperty(Local<Name> name, AccessorNameGetterCallback getter,
                                   Local<Value> data, PropertyAttribute attribute) {
  // Differs from SetNativeDataProperty only in the lazy flag and in having no setter callback.
  AddNativeProperty(name, getter, nullptr, data, attribute, internal::kRecordLazy,
                              internal::TemplateFromHandle(this));
}

Local<Signature> Signature::New(Isolate* isolate, Local<FunctionTemplate> receiver) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  auto* sig = internal::NewTemplate<internal::SignatureImpl>(iso);
  // An empty receiver is stored as null, and functions using the signature then follow their
  // accept-any-receiver setting.
  sig->receiver = receiver.IsEmpty() ? nullptr : internal::FunctionTemplateOf(*receiver);
  return internal::HandleOf<Signature>(iso, sig);
}

Local<FunctionTemplate> FunctionTemplate::New(Isolate* isolate, FunctionCallback callback,
                                              Local<Value> data, Local<Signature> signature,
                                              int length, ConstructorBehavior behavior,
                                              SideEffectType) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  auto* ft = internal::NewTemplate<internal::FunctionTemplateImpl>(iso);
  internal::NoteHostCallbacks(callback);
  ft->callback = callback;
  ft->data = data.IsEmpty() ? JS::UndefinedValue() : internal::V(data);
  if (!signature.IsEmpty()) {
    // The receiver is copied out now and the signature is not consulted again, so calls reach the
    // template to check in one step.
    ft->receiver_check =
        static_cast<internal::SignatureImpl*>(internal::TemplateFromHandle(*signature))->receiver;
  }
  ft->length = length;
  // Such functions behave like built-in methods: `new` is refused and they have no prototype
  // property.
  if (behavior == ConstructorBehavior::kThrow) {
    ft->constructor = false;
    ft->remove_prototype = true;
  }
  return internal::HandleOf<FunctionTemplate>(iso, ft);
}

namespace {

// Runs `make` in `context`'s realm and hands out the object it made.
template <class T, class F>
MaybeLocal<T> MakeInContext(Local<Context> context, F&& make) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  // Entering the context's realm selects the cache and the realm in which everything below is
  // created. Any failure is reported and becomes an empty result.
  JSAutoRealm ar(cx, internal::ContextGlobal(*context));
  JSObject* obj = make(cx, iso);
  if (obj == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<T>();
  }
  return internal::L<T>(iso, JS::ObjectValue(*obj));
}

}  // namespace

MaybeLocal<Function> FunctionTemplate::GetFunction(Local<Context> context) {
  internal::FunctionTemplateImpl* ft = internal::FunctionTemplateOf(this);
  return MakeInContext<Function>(context, [ft](JSContext* cx, IsolateImpl* iso) {
    return internal::TemplateFunction(cx, iso, ft);
  });
}

// The trampoline reads callback and data from the template on each call, so a change here also
// affects functions that were already handed out.
void FunctionTemplate::SetCallHandler(FunctionCallback callback, Local<Value> data) {
  internal::FunctionTemplateImpl* ft = internal::FunctionTemplateOf(this);
  internal::NoteHostCallbacks(callback);
  ft->callback = callback;
  ft->data = data.IsEmpty() ? JS::UndefinedValue() : internal::V(data);
}

void FunctionTemplate::SetLength(int length) { internal::FunctionTemplateOf(this)->length = length; }

Local<ObjectTemplate> FunctionTemplate::InstanceTemplate() {
  IsolateImpl* iso = IsolateImpl::Current();
  return internal::HandleOf<ObjectTemplate>(
      iso, internal::EnsureInstanceTemplate(iso, internal::FunctionTemplateOf(this)));
}

Local<ObjectTemplate> FunctionTemplate::PrototypeTemplate() {
  IsolateImpl* iso = IsolateImpl::Current();
  internal::FunctionTemplateImpl* ft = internal::FunctionTemplateOf(this);
  // This template gets no constructor link, and BuildFunction takes only its properties; an
  // internal field count or call handler set on it has no effect on the prototype.
  if (ft->prototype_template == nullptr) {
    ft->prototype_template = internal::NewTemplate<internal::ObjectTemplateImpl>(iso);
  }
  return internal::HandleOf<ObjectTemplate>(iso, ft->prototype_template);
}

// Call this before the function is first made, since the prototype is chained to the parent's at
// that point. Receiver checks, by contrast, read the parent each time. Parents must not form a
// cycle, because ChainHas follows them until they run out.
void FunctionTemplate::Inherit(Local<FunctionTemplate> parent) {
  internal::FunctionTemplateOf(this)->parent = internal::FunctionTemplateOf(*parent);
}

void FunctionTemplate::SetClassName(Local<String> name) {
  internal::FunctionTemplateOf(this)->class_name = internal::Str(*name);
}

void FunctionTemplate::ReadOnlyPrototype() {
  // Has to be set before the function is made in a realm, as the property's attributes and slot 1
  // are settled then.
  internal::FunctionTemplateOf(this)->read_only_prototype = true;
}

void FunctionTemplate::RemovePrototype() {
  internal::FunctionTemplateOf(this)->remove_prototype = true;
}

void FunctionTemplate::SetAcceptAnyReceiver(bool value) {
  // Read on each call, and consulted only when no signature receiver is set.
  internal::FunctionTemplateOf(this)->accept_any_receiver = value;
}

bool FunctionTemplate::HasInstance(Local<Value> object) {
  return internal::IsInstanceOf(IsolateImpl::Current(), internal::FunctionTemplateOf(this),
                                internal::V(object));
}

Local<ObjectTemplate> ObjectTemplate::New(Isolate* isolate,
                                          Local<FunctionTemplate> constructor) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  auto* ot = internal::NewTemplate<internal::ObjectTemplateImpl>(iso);
  // The link goes one way. Instances made from this template count as instances of the constructor
  // and share its prototype, but `new` on the function goes on using the function's own instance
  // template.
  if (!constructor.IsEmpty()) ot->constructor = internal::FunctionTemplateOf(*constructor);
  return internal::HandleOf<ObjectTemplate>(iso, ot);
}

// Makes the object without running the constructor template's callback, so any set-up done there,
// such as filling internal fields, is left to the caller.
MaybeLocal<Object> ObjectTemplate::NewInstance(Local<Context> context) {
  internal::ObjectTemplateImpl* ot = internal::ObjectTemplateOf(this);
  return MakeInContext<Object>(context, [ot](JSContext* cx, IsolateImpl* iso) {
    return internal::NewObjectFromTemplate(cx, iso, ot);
  });
}

void ObjectTemplate::SetAccessor(Local<Name> name, AccessorNameGetterCallback getter,
                                 AccessorNameSetterCallback setter, Local<Value> data,
                                 AccessControl, PropertyAttribute attribute) {
  AddNativeProperty(name, getter, setter, data, attribute, 0,
                              internal::TemplateFromHandle(this));
}

int ObjectTemplate::InternalFieldCount() const {
  return internal::ObjectTemplateOf(this)->internal_field_count;
}

void ObjectTemplate::SetInternalFieldCount(int value) {
  ENGINE_CHECK(value >= 0 && value <= internal::kMaxInternalFields);
  internal::ObjectTemplateImpl* ot = internal::ObjectTemplateOf(this);
  ot->internal_field_count = value;
  // Only the constructor's own instance template changes how the function may be called. With a
  // count of 2, calling F() without `new` throws "Illegal constructor"; setting the count back to
  // 0 allows it again. A template merely created with that constructor leaves it alone.
  if (ot->constructor != nullptr && ot->constructor->instance_template == ot) {
    ot->constructor->construct_only = value > 0;
  }
}

void ObjectTemplate::SetCallAsFunctionHandler(FunctionCallback callback, Local<Value> data) {
  internal::ObjectTemplateImpl* ot = internal::ObjectTemplateOf(this);
  internal::NoteHostCallbacks(callback);
  // CallAsFunction fetches handler and data from the template at each call, so replacing them
  // reaches instances that are already callable.
  ot->call_handler = callback;
  ot->call_data = data.IsEmpty() ? JS::UndefinedValue() : internal::V(data);
}

void ObjectTemplate::SetImmutableProto() { internal::ObjectTemplateOf(this)->immutable_proto = true; }

}  // namespace engine
