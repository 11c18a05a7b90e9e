// Interceptors: objects of a template with named or indexed handlers.
//
// Such an object is a proxy over an ordinary target (an instance of the
// template's class, which carries the internal fields and every property the
// template defines). The handler derives from js::ForwardingProxyHandler and
// is built with hasPrototype=false: with true the engine would skip the set
// trap and land assignments on the receiver. So the handler answers for the
// whole prototype chain (has, get, set, for-in), forwarding to the target.
//
// A callback intercepts by setting its return value (the setter by setting
// anything); the return slot starts with a marker no callback can write, and
// if it is still there afterwards the operation falls through to the target.
// Integer keys go to the indexed handlers only, string keys (and symbols,
// unless kOnlyInterceptStrings) to the named ones; an index above 2^31-1 is
// a string key to the engine and so goes to the named handlers; private names (#x) and
// @@unscopables never reach a callback. kNonMasking callbacks see only keys the target (with its
// prototypes) does not have. kHasNoSideEffect is accepted and has no effect:
// nothing in this engine asks for side-effect-free property access.
//
// Without a descriptor callback, Object.getOwnPropertyDescriptor (and with it
// Object.keys and JSON.stringify) asks the query callback for attributes and
// the getter for the value; a name the getter answers is a writable,
// enumerable, configurable data property.
//
// PropertyCallbackInfo::ShouldThrowOnError is always false: a proxy trap
// cannot tell whether the assignment that reached it was in strict code.
#include "host_callbacks_internal.h"
#include "template.h"

#include <algorithm>
#include <unordered_set>

namespace engine {
namespace internal {

namespace {

const char kInterceptorFamily = 0;

bool IsPrivateName(JSContext* cx, jsid id) {
  if (!id.isSymbol()) return false;
  JS::RootedSymbol symbol(cx, id.toSymbol());
  return JS::GetSymbolCode(symbol) == JS::SymbolCode::PrivateNameSymbol;
}

// The configuration that answers for one key of one proxy, if any.
struct Route {
  const NamedPropertyHandlerConfiguration* named = nullptr;
  const IndexedPropertyHandlerConfiguration* indexed = nullptr;
  const JS::Heap<JS::Value>* data = nullptr;
  uint32_t index = 0;
  bool non_masking = false;
};

ObjectTemplateImpl* TemplateOfProxy(IsolateImpl* iso, JSObject* proxy) {
  return TemplateOfInstance(iso, js::GetProxyTargetObject(proxy));
}

bool Suppressed(IsolateImpl* iso, JSObject* proxy, jsid id) {
  SetFallthrough* f = iso->templates->fallthrough;
  return f != nullptr && f->proxy.get() == proxy && f->id.get() == id;
}

Route RouteFor(JSContext* cx, IsolateImpl* iso, JSObject* proxy, jsid id) {
  ObjectTemplateImpl* ot = TemplateOfProxy(iso, proxy);
  Route r;
  if (id.isInt()) {
    if (ot->indexed) {
      r.indexed = &ot->indexed->callbacks;
      r.data = &ot->indexed->data;
      r.index = static_cast<uint32_t>(id.toInt());
      r.non_masking = ot->indexed->Has(PropertyHandlerFlags::kNonMasking);
    }
    return r;
  }
  if (!ot->named) return r;
  // A scope object (script.cc) is asked for @@unscopables whenever a name is
  // found on it; no callback answers for that symbol.
  if (id.isWellKnownSymbol(JS::SymbolCode::unscopables)) return r;
  if (id.isSymbol() &&
      (ot->named->Has(PropertyHandlerFlags::kOnlyInterceptStrings) || IsPrivateName(cx, id))) {
    return r;
  }
  r.named = &ot->named->callbacks;
  r.data = &ot->named->data;
  r.non_masking = ot->named->Has(PropertyHandlerFlags::kNonMasking);
  return r;
}

// Whether the route has a callback: `n` and `i` name the member in the named
// and indexed configurations.
template <class N, class I>
bool HasCallback(const Route& r, N NamedPropertyHandlerConfiguration::*n,
                 I IndexedPropertyHandlerConfiguration::*i) {
  if (r.named != nullptr) return r.named->*n != nullptr;
  if (r.indexed != nullptr) return r.indexed->*i != nullptr;
  return false;
}

// The slots of one callback's PropertyCallbackInfo, in a scope of its own.
class Frame {
 public:
  Frame(IsolateImpl* iso, JSObject* proxy, const JS::Value& receiver, const JS::Value& data)
      : iso_(iso), scope_(iso->api()) {
    holder_ = iso->NewSlot(Bits(JS::ObjectValue(*proxy)));
    this_ = receiver.isObject() ? iso->NewSlot(Bits(receiver)) : holder_;
    data_ = iso->NewSlot(Bits(data));
    rval_ = iso->NewSlot(Bits(UnsetReturnValue()));
  }

  template <class T>
  PropertyCallbackInfo<T> Info() const {
    return PropertyCallbackInfo<T>(iso_->api(), this_, holder_, data_, rval_);
  }
  template <class T>
  Local<T> New(const JS::Value& v) {
    return L<T>(iso_, v);
  }
  Local<Name> NameOf(jsid id) {
    return New<Name>(id.isString() ? JS::StringValue(id.toString())
                                   : JS::SymbolValue(id.toSymbol()));
  }
  template <class F>
  bool Run(F&& call) {
    return RunCallback(iso_, call);
  }
  bool Intercepted() const { return !Val(rval_).isMagic(); }
  JS::HandleValue Result() const { return HV(rval_); }

 private:
  IsolateImpl* iso_;
  HandleScope scope_;
  Address* holder_;
  Address* this_;
  Address* data_;
  Address* rval_;
};

// kNonMasking: the key is the target's own business when it has it.
bool Masked(JSContext* cx, const Route& r, JS::HandleObject proxy, JS::HandleId id,
            bool* masked) {
  *masked = false;
  if (!r.non_masking) return true;
  JS::RootedObject target(cx, js::GetProxyTargetObject(proxy));
  return JS_HasPropertyById(cx, target, id, masked);
}

// Each calls one callback of the route in the frame; false on failure.
bool RunGetter(Frame& f, const Route& r, jsid id) {
  return f.Run([&] {
    if (r.named) r.named->getter(f.NameOf(id), f.Info<Value>());
    else r.indexed->getter(r.index, f.Info<Value>());
  });
}
bool RunQuery(Frame& f, const Route& r, jsid id) {
  return f.Run([&] {
    if (r.named) r.named->query(f.NameOf(id), f.Info<Integer>());
    else r.indexed->query(r.index, f.Info<Integer>());
  });
}
bool RunDescriptor(Frame& f, const Route& r, jsid id) {
  return f.Run([&] {
    if (r.named) r.named->descriptor(f.NameOf(id), f.Info<Value>());
    else r.indexed->descriptor(r.index, f.Info<Value>());
  });
}

bool HasGetter(const Route& r) {
  return HasCallback(r, &NamedPropertyHandlerConfiguration::getter,
                     &IndexedPropertyHandlerConfiguration::getter);
}
bool HasQuery(const Route& r) {
  return HasCallback(r, &NamedPropertyHandlerConfiguration::query,
                     &IndexedPropertyHandlerConfiguration::query);
}

// Asks the query callback, then the getter, whether the key is there.
bool AskPresence(JSContext* cx, IsolateImpl* iso, const Route& r, JS::HandleObject proxy,
                 JS::HandleId id, bool* present) {
  *present = false;
  bool masked;
  if (!Masked(cx, r, proxy, id, &masked)) return false;
  if (masked) return true;
  if (!HasQuery(r) && !HasGetter(r)) return true;
  Frame f(iso, proxy, JS::ObjectValue(*proxy), r.data->get());
  if (!(HasQuery(r) ? RunQuery(f, r, id) : RunGetter(f, r, id))) return false;
  *present = f.Intercepted();
  return true;
}

// The descriptor the callbacks give for the key; *intercepted false when
// they leave it to the target.
bool Describe(JSContext* cx, IsolateImpl* iso, const Route& r, JS::HandleObject proxy,
              JS::HandleId id, JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc,
              bool* intercepted) {
  *intercepted = false;
  bool masked;
  if (!Masked(cx, r, proxy, id, &masked)) return false;
  if (masked) return true;
  // Each frame takes its receiver from the rooted proxy: a callback may run
  // a compacting collection, and a receiver value kept across it would name
  // where the proxy used to be.

  if (HasCallback(r, &NamedPropertyHandlerConfiguration::descriptor,
                  &IndexedPropertyHandlerConfiguration::descriptor)) {
    Frame f(iso, proxy, JS::ObjectValue(*proxy), r.data->get());
    if (!RunDescriptor(f, r, id)) return false;
    if (f.Intercepted()) {
      *intercepted = true;
      if (!f.Result().isObject()) {
        desc.reset();  // intercepted as "no such property"
        return true;
      }
      JS::Rooted<JS::PropertyDescriptor> result(cx);
      if (!JS::ObjectToCompletePropertyDescriptor(cx, proxy, f.Result(), &result)) return false;
      desc.set(mozilla::Some(result.get()));
      return true;
    }
  }

  // No descriptor callback, or it let the key pass: attributes from the
  // query callback, the value from the getter.
  bool has_attributes = false;
  int attributes = None;
  if (HasQuery(r)) {
    Frame f(iso, proxy, JS::ObjectValue(*proxy), r.data->get());
    if (!RunQuery(f, r, id)) return false;
    if (!f.Intercepted()) return true;
    has_attributes = true;
    if (f.Result().isNumber()) attributes = static_cast<int>(f.Result().toNumber());
  }
  JS::RootedValue value(cx);
  bool has_value = false;
  if (HasGetter(r)) {
    Frame f(iso, proxy, JS::ObjectValue(*proxy), r.data->get());
    if (!RunGetter(f, r, id)) return false;
    has_value = f.Intercepted();
    if (has_value) value = f.Result();
  }
  if (!has_value && !has_attributes) return true;
  *intercepted = true;
  desc.set(mozilla::Some(JS::PropertyDescriptor::Data(
      value, EngineAttributes(static_cast<PropertyAttribute>(attributes), false))));
  return true;
}

// Appends the keys an enumerator callback lists.
bool AppendEnumerated(JSContext* cx, IsolateImpl* iso, JS::HandleObject proxy,
                      const JS::Value& data, bool named, const void* callbacks,
                      JS::MutableHandleIdVector out) {
  Frame f(iso, proxy, JS::ObjectValue(*proxy), data);
  if (!f.Run([&] {
        if (named) {
          static_cast<const NamedPropertyHandlerConfiguration*>(callbacks)->enumerator(
              f.Info<Array>());
        } else {
          static_cast<const IndexedPropertyHandlerConfiguration*>(callbacks)->enumerator(
              f.Info<Array>());
        }
      })) {
    return false;
  }
  if (!f.Intercepted() || !f.Result().isObject()) return true;
  JS::RootedObject array(cx, &f.Result().toObject());
  uint32_t length;
  if (!JS::GetArrayLength(cx, array, &length)) return false;
  JS::RootedValue element(cx);
  JS::RootedId id(cx);
  for (uint32_t i = 0; i < length; ++i) {
    if (!JS_GetElement(cx, array, i, &element) || !JS_ValueToId(cx, element, &id) ||
        !out.append(id)) {
      return false;
    }
  }
  return true;
}

// Own keys in the language's order: integer keys ascending, then strings,
// then symbols, each listed once (the target's first).
bool MergeKeys(JSContext* cx, JS::HandleIdVector keys, JS::MutableHandleIdVector out) {
  std::unordered_set<uintptr_t> seen;
  std::vector<uint32_t> indices;
  for (size_t i = 0; i < keys.length(); ++i) {
    if (keys[i].isInt() && seen.insert(keys[i].asRawBits()).second) {
      indices.push_back(static_cast<uint32_t>(keys[i].toInt()));
    }
  }
  std::sort(indices.begin(), indices.end());
  for (uint32_t index : indices) {
    if (!out.append(JS::PropertyKey::Int(static_cast<int32_t>(index)))) return false;
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < keys.length(); ++i) {
      jsid id = keys[i];
      if (id.isInt() || id.isSymbol() != (pass == 1)) continue;
      if (seen.insert(id.asRawBits()).second && !out.append(id)) return false;
    }
  }
  return true;
}

class InterceptorHandler : public js::ForwardingProxyHandler {
 public:
  InterceptorHandler() : js::ForwardingProxyHandler(&kInterceptorFamily, false) {}

  bool getOwnPropertyDescriptor(
      JSContext* cx, JS::HandleObject proxy, JS::HandleId id,
      JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) const override {
    IsolateImpl* iso = IsolateImpl::Current();
    Route r = RouteFor(cx, iso, proxy, id);
    if ((r.named || r.indexed) && !Suppressed(iso, proxy, id)) {
      bool intercepted;
      if (!Describe(cx, iso, r, proxy, id, desc, &intercepted)) return false;
      if (intercepted) return true;
    }
    return ForwardingProxyHandler::getOwnPropertyDescriptor(cx, proxy, id, desc);
  }

  bool defineProperty(JSContext* cx, JS::HandleObject proxy, JS::HandleId id,
                      JS::Handle<JS::PropertyDescriptor> desc,
                      JS::ObjectOpResult& result) const override {
    IsolateImpl* iso = IsolateImpl::Current();
    Route r = RouteFor(cx, iso, proxy, id);
    if (!Suppressed(iso, proxy, id) &&
        HasCallback(r, &NamedPropertyHandlerConfiguration::definer,
                    &IndexedPropertyHandlerConfiguration::definer)) {
      bool masked;
      if (!Masked(cx, r, proxy, id, &masked)) return false;
      if (!masked) {
        Frame f(iso, proxy, JS::ObjectValue(*proxy), r.data->get());
        bool ok = f.Run([&] {
          Local<Value> undefined = f.New<Value>(JS::UndefinedValue());
          auto local = [&](JSObject* o) {
            return o == nullptr ? undefined : f.New<Value>(JS::ObjectValue(*o));
          };
          Local<Value> value = desc.hasValue() ? f.New<Value>(desc.value()) : undefined;
          std::unique_ptr<PropertyDescriptor> d;
          if (desc.isAccessorDescriptor()) {
            d.reset(new PropertyDescriptor(desc.hasGetter() ? local(desc.getter()) : undefined,
                                           desc.hasSetter() ? local(desc.setter()) : undefined));
          } else if (desc.hasWritable()) {
            d.reset(new PropertyDescriptor(value, desc.writable()));
          } else if (desc.hasValue()) {
            d.reset(new PropertyDescriptor(value));
          } else {
            d.reset(new PropertyDescriptor());
          }
          if (desc.hasEnumerable()) d->set_enumerable(desc.enumerable());
          if (desc.hasConfigurable()) d->set_configurable(desc.configurable());
          if (r.named) r.named->definer(f.NameOf(id), *d, f.Info<Value>());
          else r.indexed->definer(r.index, *d, f.Info<Value>());
        });
        if (!ok) return false;
        if (f.Intercepted()) return result.succeed();
      }
    }
    return ForwardingProxyHandler::defineProperty(cx, proxy, id, desc, result);
  }

  bool ownPropertyKeys(JSContext* cx, JS::HandleObject proxy,
                       JS::MutableHandleIdVector props) const override {
    IsolateImpl* iso = IsolateImpl::Current();
    ObjectTemplateImpl* ot = TemplateOfProxy(iso, proxy);
    // The target's keys first, so that they lead within each group.
    JS::RootedIdVector keys(cx);
    if (!ForwardingProxyHandler::ownPropertyKeys(cx, proxy, &keys)) return false;
    if (ot->indexed && ot->indexed->callbacks.enumerator &&
        !AppendEnumerated(cx, iso, proxy, ot->indexed->data.get(), false,
                          &ot->indexed->callbacks, &keys)) {
      return false;
    }
    if (ot->named && ot->named->callbacks.enumerator &&
        !AppendEnumerated(cx, iso, proxy, ot->named->data.get(), true, &ot->named->callbacks,
                          &keys)) {
      return false;
    }
    return MergeKeys(cx, keys, props);
  }

  bool delete_(JSContext* cx, JS::HandleObject proxy, JS::HandleId id,
               JS::ObjectOpResult& result) const override {
    IsolateImpl* iso = IsolateImpl::Current();
    Route r = RouteFor(cx, iso, proxy, id);
    if (HasCallback(r, &NamedPropertyHandlerConfiguration::deleter,
                    &IndexedPropertyHandlerConfiguration::deleter)) {
      bool masked;
      if (!Masked(cx, r, proxy, id, &masked)) return false;
      if (!masked) {
        Frame f(iso, proxy, JS::ObjectValue(*proxy), r.data->get());
        if (!f.Run([&] {
              if (r.named) r.named->deleter(f.NameOf(id), f.Info<Boolean>());
              else r.indexed->deleter(r.index, f.Info<Boolean>());
            })) {
          return false;
        }
        if (f.Intercepted()) {
          return JS::ToBoolean(f.Result()) ? result.succeed() : result.failCantDelete();
        }
      }
    }
    return ForwardingProxyHandler::delete_(cx, proxy, id, result);
  }

  bool has(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, bool* bp) const override {
    return Presence(cx, proxy, id, bp, false);
  }

  bool hasOwn(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, bool* bp) const override {
    return Presence(cx, proxy, id, bp, true);
  }

  bool get(JSContext* cx, JS::HandleObject proxy, JS::HandleValue receiver, JS::HandleId id,
           JS::MutableHandleValue vp) const override {
    IsolateImpl* iso = IsolateImpl::Current();
    Route r = RouteFor(cx, iso, proxy, id);
    if (HasGetter(r)) {
      bool masked;
      if (!Masked(cx, r, proxy, id, &masked)) return false;
      if (!masked) {
        Frame f(iso, proxy, JS::ObjectValue(*proxy), r.data->get());
        if (!RunGetter(f, r, id)) return false;
        if (f.Intercepted()) {
          vp.set(f.Result());
          return true;
        }
      }
    }
    return ForwardingProxyHandler::get(cx, proxy, receiver, id, vp);
  }

  bool set(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, JS::HandleValue v,
           JS::HandleValue receiver, JS::ObjectOpResult& result) const override {
    IsolateImpl* iso = IsolateImpl::Current();
    Route r = RouteFor(cx, iso, proxy, id);
    if (HasCallback(r, &NamedPropertyHandlerConfiguration::setter,
                    &IndexedPropertyHandlerConfiguration::setter)) {
      bool masked;
      if (!Masked(cx, r, proxy, id, &masked)) return false;
      if (!masked) {
        Frame f(iso, proxy, JS::ObjectValue(*proxy), r.data->get());
        if (!f.Run([&] {
              Local<Value> value = f.New<Value>(v);
              if (r.named) r.named->setter(f.NameOf(id), value, f.Info<Value>());
              else r.indexed->setter(r.index, value, f.Info<Value>());
            })) {
          return false;
        }
        if (f.Intercepted()) return result.succeed();
      }
    }
    if (!receiver.isObject() || &receiver.toObject() != proxy) {
      return ForwardingProxyHandler::set(cx, proxy, id, v, receiver, result);
    }
    TemplateState* state = iso->templates;
    SetFallthrough mark{proxy, id, state->fallthrough};
    state->fallthrough = &mark;
    bool ok = ForwardingProxyHandler::set(cx, proxy, id, v, receiver, result);
    state->fallthrough = mark.previous;
    return ok;
  }

  // `in` (own: hasOwnProperty): the callbacks first, then the target.
  bool Presence(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, bool* bp,
                bool own) const {
    IsolateImpl* iso = IsolateImpl::Current();
    Route r = RouteFor(cx, iso, proxy, id);
    if (r.named || r.indexed) {
      if (!AskPresence(cx, iso, r, proxy, id, bp)) return false;
      if (*bp) return true;
    }
    return own ? ForwardingProxyHandler::hasOwn(cx, proxy, id, bp)
               : ForwardingProxyHandler::has(cx, proxy, id, bp);
  }

  bool getOwnEnumerablePropertyKeys(JSContext* cx, JS::HandleObject proxy,
                                    JS::MutableHandleIdVector props) const override {
    // The base class's version: own keys filtered through our descriptors.
    return BaseProxyHandler::getOwnEnumerablePropertyKeys(cx, proxy, props);
  }

  bool enumerate(JSContext* cx, JS::HandleObject proxy,
                 JS::MutableHandleIdVector props) const override {
    JS::RootedIdVector own(cx);
    if (!getOwnEnumerablePropertyKeys(cx, proxy, &own)) return false;
    for (size_t i = 0; i < own.length(); ++i) {
      if (!own[i].isSymbol() && !props.append(own[i])) return false;
    }
    JS::RootedObject proto(cx);
    if (!getPrototype(cx, proxy, &proto)) return false;
    if (!proto) return true;
    JS::RootedIdVector inherited(cx);
    return js::GetPropertyKeys(cx, proto, 0, &inherited) &&
           js::AppendUnique(cx, props, inherited);
  }
};

const InterceptorHandler kInterceptorHandler;

}  // namespace

JSObject* NewInterceptorProxy(JSContext* cx, JS::HandleObject target) {
  JS::RootedValue priv(cx, JS::ObjectValue(*target));
  js::ProxyOptions options;
  options.setLazyProto(true);
  return js::NewProxyObject(cx, &kInterceptorHandler, priv, nullptr, options);
}

bool IsInterceptorProxy(JSObject* obj) {
  return js::IsProxy(obj) && js::GetProxyHandler(obj) == &kInterceptorHandler;
}

}  // namespace internal

namespace {

void SetDataOf(JS::Heap<JS::Value>* slot, Local<Value> data) {
  *slot = data.IsEmpty() ? JS::UndefinedValue() : internal::V(data);
}

}  // namespace

void ObjectTemplate::SetHandler(const NamedPropertyHandlerConfiguration& configuration) {
  internal::NoteHostCallbacks(configuration.getter, configuration.setter, configuration.query,
                              configuration.deleter, configuration.enumerator,
                              configuration.definer, configuration.descriptor);
  auto* ot = static_cast<internal::ObjectTemplateImpl*>(internal::TemplateFromHandle(this));
  ot->named = std::make_unique<internal::NamedInterceptors>(configuration);
  SetDataOf(&ot->named->data, configuration.data);
}

void ObjectTemplate::SetHandler(const IndexedPropertyHandlerConfiguration& configuration) {
  internal::NoteHostCallbacks(configuration.getter, configuration.setter, configuration.query,
                              configuration.deleter, configuration.enumerator,
                              configuration.definer, configuration.descriptor);
  auto* ot = static_cast<internal::ObjectTemplateImpl*>(internal::TemplateFromHandle(this));
  ot->indexed = std::make_unique<internal::IndexedInterceptors>(configuration);
  SetDataOf(&ot->indexed->data, configuration.data);
}

}  // namespace engine
