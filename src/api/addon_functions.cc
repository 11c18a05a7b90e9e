// Add-on functions, classes, wrapping, type tags and promises
// (fesk_addon.h).
//
// Every function and method made here calls through one trampoline: its
// data is an External over an AddonCallbackRecord (environment, callback,
// the add-on's data), which a self-deleting weak reference frees once the
// External is collected (or when the environment goes). Class methods carry
// the class's receiver check, so the engine refuses another receiver before
// the add-on's code runs. Wraps and type tags live under private keys that
// scripts cannot reach.
//
// A type tag is stored as a BigInt made from its two words and compared
// word for word after reading it back, with a missing word read as 0: a
// BigInt keeps no leading zero words, so a tag whose upper half (or both
// halves) is 0 comes back shorter than two words and still matches itself.
#include <vector>

#include "api/addon_env.h"
#include "core/assert.h"
#include "core/environment.h"

using fesk::FromAddonValue;
using fesk::ToAddonValue;

// Turns native callbacks into script functions and classes, ties native data to script objects,
// and lets native code call functions, settle promises and run source text. On the way in, the
// engine calls Trampoline, which finds the callback record and hands the add-on a call info that
// AddonInspectCallInfo and AddonFetchNewTarget read back. On the way out, operations open the
// preamble, check arguments, do the work and return a status; what was thrown moves to the
// environment's pending exception when the try-catch closes. Wraps, externals and callback records
// hang on references with count 0, so they do not keep their script object alive.
struct AddonCallInfoRecord {
  const engine::FunctionCallbackInfo<engine::Value>* info;
  void* data;
};

// Made by AddonMakePromise and deleted by Settle. The Global keeps the resolver alive in between,
// when the add-on may hold nothing but this pointer.
struct AddonDeferredRecord {
  engine::Global<engine::Promise::Resolver> resolver;
};

namespace fesk {

namespace {

// One record for each function or template made over a callback. A class with a constructor, one
// method and one getter/setter pair makes four: 1 + 1 + 2.
struct AddonCallbackRecord {
  AddonEnv env;
  AddonCallback callback;
  void* data;
};

// Has the shape of a finalize function so that CallbackData can hand it to a reference; the
// environment and the hint are not needed to free the record.
void DeleteCallbackRecord(AddonEnv, void* data, void*) {
  delete static_cast<AddonCallbackRecord*>(data);
}

// The call info lives on this stack frame and points at the engine's own call data, so an
// AddonCallInfo is valid only until the callback returns. The add-on must copy out what it wants
// to keep.
void Trampoline(const engine::FunctionCallbackInfo<engine::Value>& info) {
  auto* record = static_cast<AddonCallbackRecord*>(info.Data().As<engine::External>()->Value());
  AddonEnv env = record->env;
  AddonCallInfoRecord call_info{&info, record->data};
  AddonValue result = nullptr;
  // The result is looked at only when CallIntoModule reports no pending exception; otherwise the
  // exception is rethrown into the calling script and whatever the callback returned is ignored. A
  // null result leaves the engine's default return value in place.
  if (env->CallIntoModule([&] { result = record->callback(env, &call_info); },
                          AddonExceptionHandler::kRethrow) &&
      result != nullptr) {
    info.GetReturnValue().Set(FromAddonValue(result));
  }
}

// The data of a function or template over `callback`.
engine::Local<engine::External> CallbackData(AddonEnv env, AddonCallback callback, void* data) {
  // Ownership of the record passes to the reference made below. Its count of 0 lets the External
  // be collected, and its self-deleting flag means nobody has to release it. The returned handle
  // must go into a function or template, which then keeps the External alive.
  auto* record = new AddonCallbackRecord{env, callback, data};
  engine::Local<engine::External> external = engine::External::New(env->isolate, record);
  AddonReference::New(env, external, 0, true, DeleteCallbackRecord, record, nullptr);
  return external;
}

// The default signature is empty, which asks the engine for no receiver check; AddonDefineClass
// passes a real one for methods.
engine::Local<engine::FunctionTemplate> CallbackTemplate(
    AddonEnv env, AddonCallback callback, void* data,
    engine::Local<engine::Signature> signature = engine::Local<engine::Signature>()) {
  return engine::FunctionTemplate::New(env->isolate, Trampoline,
                                       CallbackData(env, callback, data), signature);
}

// The two flag sets have opposite senses: an add-on names what is allowed, the engine what is
// forbidden, so each missing bit sets one. For a data property, attributes of 0 give ReadOnly,
// DontEnum and DontDelete, while Writable plus Configurable gives DontEnum alone. Accessors pass
// false for `data_property`, because whether they can be written depends on having a setter, not
// on ReadOnly.
engine::PropertyAttribute TemplateAttributes(uint32_t attributes, bool data_property) {
  int result = engine::None;
  if (data_property && (attributes & AddonPropertyAttributesWritable) == 0) {
    result |= engine::ReadOnly;
  }
  if ((attributes & AddonPropertyAttributesEnumerable) == 0) result |= engine::DontEnum;
  if ((attributes & AddonPropertyAttributesConfigurable) == 0) result |= engine::DontDelete;
  return static_cast<engine::PropertyAttribute>(result);
}

// The wrap's reference of `value`, or null (status recorded) when it is not
// a wrapped object.
AddonReference* WrapOf(AddonEnv env, engine::Local<engine::Context> context,
                       AddonValue value) {
  // `value` must not be null here; both callers check it first. They also return BadArgument
  // themselves on a null result, which matches the status recorded below.
  engine::Local<engine::Value> local = FromAddonValue(value);
  if (!local->IsObject()) {
    env->SetLastError(AddonStatusBadArgument);
    return nullptr;
  }
  engine::Local<engine::Value> wrap;
  // An object that was never wrapped, or whose wrap was removed, fails the External test, so both
  // cases end as BadArgument. The cast further down relies on Wrap being the one that stores under
  // this key.
  if (!local.As<engine::Object>()
           ->GetPrivate(context, env->env->isolate_data()->addon_wrapper_private_symbol())
           .ToLocal(&wrap) ||
      !wrap->IsExternal()) {
    env->SetLastError(AddonStatusBadArgument);
    return nullptr;
  }
  return static_cast<AddonReference*>(wrap.As<engine::External>()->Value());
}

// The object of a tag operation: null (status recorded in `*status`) when
// it is missing or cannot be converted.
bool TagTarget(AddonEnv env, engine::Local<engine::Context> context, AddonValue value,
               engine::Local<engine::Object>* out, AddonStatus* status) {
  // Checked before the conversion because a null handle cannot be followed. The two failures stay
  // apart: a missing value is BadArgument, a value that cannot become an object is NeedObject.
  if (value == nullptr) {
    *status = env->SetLastError(AddonStatusBadArgument);
    return false;
  }
  if (!FromAddonValue(value)->ToObject(context).ToLocal(out)) {
    *status = env->SetLastError(AddonStatusNeedObject);
    return false;
  }
  return true;
}

// Resolves or rejects the promise behind `deferred`, which must not be null. A refusal by the
// preamble or a null `value` returns before the deferred is touched, so the add-on still owns it
// and can try again.
AddonStatus Settle(AddonEnv env, AddonDeferred deferred, AddonValue value, bool resolve) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, value);
  engine::Local<engine::Context> context = env->context();
  // This local handle keeps the resolver usable after the deferred, and the Global inside it, are
  // deleted.
  engine::Local<engine::Promise::Resolver> resolver = deferred->resolver.Get(env->isolate);
  engine::Maybe<bool> settled = resolve ? resolver->Resolve(context, FromAddonValue(value))
                                        : resolver->Reject(context, FromAddonValue(value));
  // Deleted before the outcome is examined: once the engine was asked to settle, the deferred is
  // used up even if that failed, and the add-on must not pass it again.
  delete deferred;
  bool done = false;
  // Two kinds of failure meet here: no answer at all, and an answer of false. NoResult tells a
  // thrown exception from a plain failure.
  if (!settled.To(&done) || !done) {
    return fesk::NoResult(env, try_catch);
  }
  ADDON_FINISH(env);
}

// Stores a reference to the native data on the object under the wrapper key, where WrapOf finds
// it. `::AddonReference` is the add-on's opaque handle, while the bare name in this namespace is
// the class behind it; the cast below turns one into the other.
AddonStatus Wrap(AddonEnv env, AddonValue object, void* native, AddonFinalize finalize,
                 void* hint, ::AddonReference* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  engine::Local<engine::Value> value = FromAddonValue(object);
  ADDON_RETURN_STATUS_IF_FALSE(env, value->IsObject(), AddonStatusBadArgument);
  engine::Local<engine::Object> target = value.As<engine::Object>();
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Private> key = env->env->isolate_data()->addon_wrapper_private_symbol();
  bool wrapped = false;
  if (!target->HasPrivate(context, key).To(&wrapped)) {
    return env->SetLastError(AddonStatusExceptionWaiting);
  }
  // An object carries one wrap at a time. A second would replace the stored pointer to the first
  // reference, so AddonRemoveWrap has to come before wrapping again.
  ADDON_RETURN_STATUS_IF_FALSE(env, !wrapped, AddonStatusBadArgument);
  AddonReference* reference;
  // Asking for the reference makes the add-on its owner: it does not delete itself, and a finalize
  // function is then required. Without `result` the reference is self-deleting and the finalize
  // function may be null.
  if (result != nullptr) {
    ADDON_CHECK_ARG(env, finalize);
    reference = AddonReference::New(env, target, 0, false, finalize, native, hint);
    *result = reinterpret_cast<::AddonReference>(reference);
  } else {
    reference = AddonReference::New(env, target, 0, true, finalize, native,
                                    finalize == nullptr ? nullptr : hint);
  }
  // By now the reference exists and may already be in the add-on's hands, so a failed store is
  // treated as fatal rather than reported as a status.
  CHECK(target->SetPrivate(context, key, engine::External::New(env->isolate, reference))
            .FromMaybe(false));
  ADDON_FINISH(env);
}

}  // namespace

// Opens no try-catch and records no status; the caller has to do both and turn an empty result
// into a status. No signature is given, so the function accepts whatever receiver it is called
// with.
engine::MaybeLocal<engine::Function> MakeAddonFunction(AddonEnv env,
                                                       engine::Local<engine::Context> context,
                                                       AddonCallback callback, void* data) {
  return engine::Function::New(context, Trampoline, CallbackData(env, callback, data));
}

}  // namespace fesk

using fesk::AddonFinalizerRecord;

AddonStatus AddonMakeFunction(AddonEnv env, const char* name, size_t length,
                              AddonCallback callback, void* data, AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, callback);
  ADDON_CHECK_ARG(env, result);
  // The length counts only when there is a name. SIZE_MAX means NUL-terminated; 2147483647 is the
  // largest explicit length, so 3000000000 is BadArgument.
  ADDON_RETURN_STATUS_IF_FALSE(env, name == nullptr || fesk::AddonLengthValid(length),
                               AddonStatusBadArgument);
  // Handles made along the way end with this scope, so the function must be escaped before it goes
  // into `*result`.
  engine::EscapableHandleScope scope(env->isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Function> function;
  if (!fesk::MakeAddonFunction(env, context, callback, data).ToLocal(&function)) {
    return env->SetLastError(AddonStatusOperationFailed);
  }
  if (name != nullptr) {
    engine::Local<engine::String> text;
    if (!fesk::InternalizedName(env->isolate, name, length).ToLocal(&text)) {
      return env->SetLastError(AddonStatusOperationFailed);
    }
    function->SetName(text);
  }
  *result = ToAddonValue(scope.Escape(function));
  ADDON_FINISH(env);
}

// Builds the class in two passes over the descriptors. Instance members go on the prototype
// template before the constructor function is made from it; static ones are set aside, because
// they are defined on that function and it has to exist first.
AddonStatus AddonDefineClass(AddonEnv env, const char* name, size_t length,
                             AddonCallback constructor, void* data, size_t property_count,
                             const AddonPropertyDescriptor* properties, AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, result);
  ADDON_CHECK_ARG(env, constructor);
  ADDON_RETURN_STATUS_IF_FALSE(env, property_count == 0 || properties != nullptr,
                               AddonStatusBadArgument);
  ADDON_CHECK_ARG(env, name);
  ADDON_RETURN_STATUS_IF_FALSE(env, fesk::AddonLengthValid(length), AddonStatusBadArgument);
  engine::Isolate* isolate = env->isolate;
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  // Returning early after this needs no clean-up of the callback record: its weak reference frees
  // it along with the External.
  engine::Local<engine::FunctionTemplate> tpl =
      fesk::CallbackTemplate(env, constructor, data);
  engine::Local<engine::String> class_name;
  if (!fesk::InternalizedName(isolate, name, length).ToLocal(&class_name)) {
    return env->SetLastError(AddonStatusOperationFailed);
  }
  tpl->SetClassName(class_name);

  size_t static_count = 0;
  for (size_t i = 0; i < property_count; ++i) {
    const AddonPropertyDescriptor& p = properties[i];
    // Counting here lets the second pass be skipped when there are no statics, and sizes its
    // vector exactly when there are.
    if ((p.attributes & AddonPropertyAttributesStatic) != 0) {
      ++static_count;
      continue;
    }
    engine::Local<engine::Name> key;
    // A UTF-8 name wins over `key` when both are set. `key` is examined only without one, and must
    // then be a script value usable as a property name.
    if (p.utf8name != nullptr) {
      engine::Local<engine::String> text;
      if (!fesk::InternalizedName(isolate, p.utf8name).ToLocal(&text)) {
        return env->SetLastError(AddonStatusOperationFailed);
      }
      key = text;
    } else {
      ADDON_RETURN_STATUS_IF_FALSE(env, p.key != nullptr && FromAddonValue(p.key)->IsName(),
                                   AddonStatusNeedPropertyKey);
      key = FromAddonValue(p.key).As<engine::Name>();
    }
    engine::Local<engine::ObjectTemplate> prototype = tpl->PrototypeTemplate();
    // The order of these tests decides what a descriptor with several fields set becomes: an
    // accessor first, then a method, then a plain value. With a getter and a method both set, the
    // method is ignored.
    if (p.getter != nullptr || p.setter != nullptr) {
      // Either handle may stay empty, which makes the property read-only or write-only.
      engine::Local<engine::FunctionTemplate> getter, setter;
      if (p.getter != nullptr) getter = fesk::CallbackTemplate(env, p.getter, p.data);
      if (p.setter != nullptr) setter = fesk::CallbackTemplate(env, p.setter, p.data);
      prototype->SetAccessorProperty(key, getter, setter,
                                     fesk::TemplateAttributes(p.attributes, false));
    } else if (p.method != nullptr) {
      prototype->Set(key,
                     fesk::CallbackTemplate(env, p.method, p.data,
                                            engine::Signature::New(isolate, tpl)),
                     fesk::TemplateAttributes(p.attributes, true));
    } else {
      // A descriptor with no getter, setter, method or value still defines its property, holding
      // undefined.
      engine::Local<engine::Value> value = p.value == nullptr
                                               ? engine::Undefined(isolate).As<engine::Value>()
                                               : FromAddonValue(p.value);
      prototype->Set(key, value, fesk::TemplateAttributes(p.attributes, true));
    }
  }

  engine::Local<engine::Function> function = tpl->GetFunction(context).ToLocalChecked();
  *result = ToAddonValue(scope.Escape(function));

  if (static_count > 0) {
    std::vector<AddonPropertyDescriptor> statics;
    statics.reserve(static_count);
    for (size_t i = 0; i < property_count; ++i) {
      if ((properties[i].attributes & AddonPropertyAttributesStatic) != 0) {
        statics.push_back(properties[i]);
      }
    }
    // Uses the helper without a preamble because this operation's try-catch is already open and
    // its pending-exception check already done. Whatever the helper throws is caught by the same
    // `try_catch`.
    AddonStatus status = fesk::DefineAddonProperties(env, context, function, statics.size(),
                                                     statics.data());
    if (status != AddonStatusSuccess) return status;
  }
  ADDON_FINISH(env);
}

// `argc` works both ways: on entry the capacity of `argv`, on return the number of arguments the
// call was given. With a capacity of 4 and 2 arguments, slots 2 and 3 become undefined and `*argc`
// becomes 2; with a capacity of 1 and 3 arguments, one slot is filled and `*argc` becomes 3.
// Outputs passed as null are skipped.
AddonStatus AddonInspectCallInfo(AddonEnv env, AddonCallInfo info, size_t* argc,
                                 AddonValue* argv, AddonValue* receiver, void** data) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, info);
  const engine::FunctionCallbackInfo<engine::Value>& call = *info->info;
  size_t given = static_cast<size_t>(call.Length());
  if (argv != nullptr) {
    // Required only along with `argv`, since without it the array's capacity is unknown.
    ADDON_CHECK_ARG(env, argc);
    for (size_t i = 0; i < *argc; ++i) {
      argv[i] = ToAddonValue(i < given ? call[static_cast<int>(i)]
                                       : engine::Undefined(env->isolate).As<engine::Value>());
    }
  }
  // Must follow the loop, which still uses `*argc` as its bound; written earlier, the number of
  // arguments given could run past the add-on's array.
  if (argc != nullptr) *argc = given;
  if (receiver != nullptr) *receiver = ToAddonValue(call.This());
  if (data != nullptr) *data = info->data;
  return env->ClearLastError();
}

// Gives null when the callback was called as a plain function, so an add-on can tell `new` from an
// ordinary call.
AddonStatus AddonFetchNewTarget(AddonEnv env, AddonCallInfo info, AddonValue* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, info);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Value> target = info->info->NewTarget();
  *result = target->IsUndefined() ? nullptr : ToAddonValue(target);
  return env->ClearLastError();
}

// The add-on's argument array as the engine's (an AddonValue is a slot, as
// a Local is).
AddonStatus AddonCallFunction(AddonEnv env, AddonValue receiver, AddonValue function,
                              size_t argc, const AddonValue* argv, AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, receiver);
  ADDON_CHECK_ARG(env, function);
  ADDON_RETURN_STATUS_IF_FALSE(env, argc == 0 || argv != nullptr, AddonStatusBadArgument);
  // The engine takes the count as an int, so a larger one would not survive the cast below.
  ADDON_RETURN_STATUS_IF_FALSE(env, argc <= 2147483647u, AddonStatusBadArgument);
  engine::Local<engine::Value> callee = FromAddonValue(function);
  ADDON_RETURN_STATUS_IF_FALSE(env, callee->IsFunction(), AddonStatusBadArgument);
  engine::MaybeLocal<engine::Value> value =
      callee.As<engine::Function>()->Call(env->context(), FromAddonValue(receiver),
                                          static_cast<int>(argc), fesk::AddonArguments(argv));
  // Tested before the value so that a throwing callee is reported as ExceptionWaiting even when
  // the caller asked for no result. `*result` is left untouched then.
  if (try_catch.HasCaught()) return env->SetLastError(AddonStatusExceptionWaiting);
  // A caller that does not want the return value passes null, and an empty value is then not
  // looked at.
  if (result != nullptr) {
    engine::Local<engine::Value> local;
    if (!value.ToLocal(&local)) return env->SetLastError(AddonStatusOperationFailed);
    *result = ToAddonValue(local);
  }
  return env->ClearLastError();
}

// Unlike AddonCallFunction, `result` is required, and an empty instance is reported as
// ExceptionWaiting without a separate look at the try-catch.
AddonStatus AddonConstruct(AddonEnv env, AddonValue constructor, size_t argc,
                           const AddonValue* argv, AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, constructor);
  ADDON_CHECK_ARG(env, result);
  ADDON_RETURN_STATUS_IF_FALSE(env, argc == 0 || argv != nullptr, AddonStatusBadArgument);
  ADDON_RETURN_STATUS_IF_FALSE(env, argc <= 2147483647u, AddonStatusBadArgument);
  engine::Local<engine::Value> callee = FromAddonValue(constructor);
  ADDON_RETURN_STATUS_IF_FALSE(env, callee->IsFunction(), AddonStatusBadArgument);
  engine::Local<engine::Object> instance;
  if (!callee.As<engine::Function>()
           ->NewInstance(env->context(), static_cast<int>(argc), fesk::AddonArguments(argv))
           .ToLocal(&instance)) {
    return env->SetLastError(AddonStatusExceptionWaiting);
  }
  *result = ToAddonValue(instance);
  ADDON_FINISH(env);
}

AddonStatus AddonWrapObject(AddonEnv env, AddonValue object, void* native,
                            AddonFinalize finalize, void* hint, AddonReference* result) {
  return fesk::Wrap(env, object, native, finalize, hint, result);
}

// A second entry point with the same behaviour as AddonWrapObject; both go through Wrap, so a
// change there reaches both.
AddonStatus AddonWrapObjectAlias(AddonEnv env, AddonValue object, void* native,
                                 AddonFinalize finalize, void* hint, AddonReference* result) {
  return fesk::Wrap(env, object, native, finalize, hint, result);
}

AddonStatus AddonUnwrapObject(AddonEnv env, AddonValue object, void** result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  ADDON_CHECK_ARG(env, result);
  fesk::AddonReference* reference = fesk::WrapOf(env, env->context(), object);
  // WrapOf has already recorded this status in the environment.
  if (reference == nullptr) return AddonStatusBadArgument;
  *result = reference->data();
  ADDON_FINISH(env);
}

AddonStatus AddonRemoveWrap(AddonEnv env, AddonValue object, void** result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  engine::Local<engine::Context> context = env->context();
  fesk::AddonReference* reference = fesk::WrapOf(env, context, object);
  if (reference == nullptr) return AddonStatusBadArgument;
  // Read before the record is deleted below. Here `result` may be null, unlike in
  // AddonUnwrapObject, for an add-on that already knows its pointer.
  if (result != nullptr) *result = reference->data();
  // The key goes before the record does, so that a later unwrap finds no wrap instead of a pointer
  // to a destroyed reference.
  CHECK(FromAddonValue(object)
            .As<engine::Object>()
            ->DeletePrivate(context, env->env->isolate_data()->addon_wrapper_private_symbol())
            .FromMaybe(false));
  // The native data goes back to the add-on: its finalize function is not
  // called, also when the add-on still owns the reference and its object is
  // collected later.
  reference->ForgetFinalize();
  AddonFinalizerRecord::Delete(reference);
  ADDON_FINISH(env);
}

// The reference has count 0 and deletes itself, so the External lives only as long as script or a
// handle uses it. `data` goes in twice: into the External for AddonReadExternal, and into the
// reference for the finalize function.
AddonStatus AddonMakeExternal(AddonEnv env, void* data, AddonFinalize finalize, void* hint,
                              AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::External> external = engine::External::New(env->isolate, data);
  fesk::AddonReference::New(env, external, 0, true, finalize, data, hint);
  *result = ToAddonValue(external);
  ADDON_FINISH(env);
}

// Runs no script, so it has no preamble and still works while an exception is pending.
AddonStatus AddonReadExternal(AddonEnv env, AddonValue value, void** result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, value);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Value> local = FromAddonValue(value);
  ADDON_RETURN_STATUS_IF_FALSE(env, local->IsExternal(), AddonStatusBadArgument);
  *result = local.As<engine::External>()->Value();
  return env->ClearLastError();
}

// Stores nothing on the object, unlike a wrap, so one object can take several finalizers and be
// wrapped as well. With `result` null the reference deletes itself; otherwise the add-on owns it.
AddonStatus AddonAttachFinalizer(AddonEnv env, AddonValue object, void* data,
                                 AddonFinalize finalize, void* hint, AddonReference* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  ADDON_CHECK_ARG(env, finalize);
  engine::Local<engine::Value> value = FromAddonValue(object);
  ADDON_RETURN_STATUS_IF_FALSE(env, value->IsObject(), AddonStatusBadArgument);
  fesk::AddonReference* reference =
      fesk::AddonReference::New(env, value, 0, result == nullptr, finalize, data, hint);
  if (result != nullptr) *result = reinterpret_cast<AddonReference>(reference);
  ADDON_FINISH(env);
}

AddonStatus AddonTagObject(AddonEnv env, AddonValue object, const AddonTypeTag* tag) {
  ADDON_PREAMBLE(env);
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Object> target;
  AddonStatus status;
  if (!fesk::TagTarget(env, context, object, &target, &status)) return status;
  ADDON_CHECK_ARG(env, tag);
  engine::Local<engine::Private> key = env->env->isolate_data()->addon_type_tag_private_symbol();
  bool tagged = false;
  if (!target->HasPrivate(context, key).To(&tagged)) {
    return fesk::NoResult(env, try_catch);
  }
  // A tag can be set once and is never replaced: tagging again is BadArgument, even with the same
  // tag.
  ADDON_RETURN_STATUS_IF_FALSE(env, !tagged, AddonStatusBadArgument);
  // The lower word comes first, and AddonCheckObjectTag reads the words back in the same order.
  // The sign passed below is 0, which that check also expects.
  const uint64_t words[2] = {tag->lower, tag->upper};
  engine::Local<engine::BigInt> value;
  if (!engine::BigInt::NewFromWords(context, 0, 2, words).ToLocal(&value)) {
    return env->SetLastError(AddonStatusOperationFailed);
  }
  bool stored = false;
  if (!target->SetPrivate(context, key, value).To(&stored) || !stored) {
    return env->SetLastError(AddonStatusOperationFailed);
  }
  ADDON_FINISH(env);
}

AddonStatus AddonCheckObjectTag(AddonEnv env, AddonValue object, const AddonTypeTag* tag,
                                bool* result) {
  ADDON_PREAMBLE(env);
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Object> target;
  AddonStatus status;
  if (!fesk::TagTarget(env, context, object, &target, &status)) return status;
  ADDON_CHECK_ARG(env, tag);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Value> stored;
  if (!target->GetPrivate(context, env->env->isolate_data()->addon_type_tag_private_symbol())
           .ToLocal(&stored)) {
    return env->SetLastError(AddonStatusOperationFailed);
  }
  *result = false;
  // The size is tested first because the array below has room for two words.
  if (stored->IsBigInt() && stored.As<engine::BigInt>()->WordCount() <= 2) {
    int sign = 0;
    int count = 2;
    // The zeros matter, since the engine fills in only the words the BigInt has. A tag with lower
    // 5 and upper 0 comes back as one word, leaving {5, 0}, which matches.
    uint64_t words[2] = {0, 0};
    stored.As<engine::BigInt>()->ToWordsArray(&sign, &count, words);
    *result = sign == 0 && words[0] == tag->lower && words[1] == tag->upper;
  }
  ADDON_FINISH(env);
}

// Each deferred made here has to reach AddonResolveDeferred or AddonRejectDeferred once; settling
// is what frees it.
AddonStatus AddonMakePromise(AddonEnv env, AddonDeferred* deferred, AddonValue* promise) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, deferred);
  ADDON_CHECK_ARG(env, promise);
  engine::Local<engine::Promise::Resolver> resolver;
  if (!engine::Promise::Resolver::New(env->context()).ToLocal(&resolver)) {
    return env->SetLastError(AddonStatusOperationFailed);
  }
  *deferred = new AddonDeferredRecord{engine::Global<engine::Promise::Resolver>(env->isolate,
                                                                               resolver)};
  *promise = ToAddonValue(resolver->GetPromise());
  ADDON_FINISH(env);
}

// A null deferred is refused (BadArgument) rather than followed.
AddonStatus AddonResolveDeferred(AddonEnv env, AddonDeferred deferred, AddonValue value) {
  // The environment is checked before the deferred because recording a BadArgument writes to the
  // environment. Settle repeats the check in its preamble.
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, deferred);
  return fesk::Settle(env, deferred, value, true);
}

// `value` becomes the rejection reason and, as with resolving, must not be null; to reject without
// a reason, an add-on passes undefined.
AddonStatus AddonRejectDeferred(AddonEnv env, AddonDeferred deferred, AddonValue value) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, deferred);
  return fesk::Settle(env, deferred, value, false);
}

AddonStatus AddonRunScript(AddonEnv env, AddonValue script, AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, script);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Value> source = FromAddonValue(script);
  // The source must already be a string; other values are refused rather than converted.
  ADDON_RETURN_STATUS_IF_FALSE(env, source->IsString(), AddonStatusNeedString);
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Script> compiled;
  engine::Local<engine::Value> value;
  // Run is reached only if compiling succeeded. A syntax error and an exception from the running
  // script both return OperationFailed, and the exception itself becomes pending when `try_catch`
  // closes.
  if (!engine::Script::Compile(context, source.As<engine::String>()).ToLocal(&compiled) ||
      !compiled->Run(context).ToLocal(&value)) {
    return env->SetLastError(AddonStatusOperationFailed);
  }
  *result = ToAddonValue(value);
  ADDON_FINISH(env);
}
