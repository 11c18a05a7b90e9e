// Add-on objects, arrays and properties (fesk_addon.h). Every property
// operation may run getters, setters and proxies, so each runs the
// script-running preamble and converts its object argument first.
#include "api/addon_env.h"
#include "core/coded_errors.h"

using fesk::FromAddonValue;
using fesk::ToAddonValue;

namespace {

// The object argument converted in the environment's context: false (with
// the status recorded in `*status`) when that failed.
bool ToObject(AddonEnv env, engine::Local<engine::Context> context, AddonValue value,
              engine::Local<engine::Object>* out, AddonStatus* status) {
  if (FromAddonValue(value)->ToObject(context).ToLocal(out)) return true;
  *status = env->SetLastError(AddonStatusNeedObject);
  return false;
}

// Declares `out` in the calling function, outside the do block, so that the code after the macro
// can use it, while conversion_status stays hidden inside. On failure it returns from the calling
// function, so it fits only functions that return AddonStatus.
#define ADDON_OBJECT_ARG(env, context, value, out)                  \
  engine::Local<engine::Object> out;                                 \
  do {                                                               \
    AddonStatus conversion_status;                                   \
    if (!ToObject(env, context, value, &out, &conversion_status))    \
      return conversion_status;                                      \
  } while (0)

// The key of a UTF-8 name, or false with OperationFailed recorded.
bool NameKey(AddonEnv env, const char* name, engine::Local<engine::String>* out) {
  // Callers return the OperationFailed constant themselves when this is false; it has to match the
  // status recorded here.
  if (fesk::InternalizedName(env->isolate, name).ToLocal(out)) return true;
  env->SetLastError(AddonStatusOperationFailed);
  return false;
}

// A Maybe<bool> answer into `*result`; no answer is OperationFailed (or
// ExceptionWaiting when something was thrown).
AddonStatus Answer(AddonEnv env, const engine::TryCatch& try_catch, engine::Maybe<bool> answer,
                   bool* result) {
  // Left unset on purpose: it is read only after To has filled it.
  bool value;
  if (!answer.To(&value)) {
    return fesk::NoResult(env, try_catch);
  }
  // The remove operations pass their result pointer on unchecked, so a null one means that the
  // add-on does not want the answer.
  if (result != nullptr) *result = value;
  // An exception can be caught even though an answer came back. The answer is then already
  // written, but the status tells the add-on to deal with the exception first.
  return try_catch.HasCaught() ? env->SetLastError(AddonStatusExceptionWaiting)
                               : env->ClearLastError();
}

// The counterpart of Answer for reads that give a value. `*result` is written without a null test,
// so callers check the pointer beforehand, and it keeps its old content when there is no value.
AddonStatus Fetched(AddonEnv env, const engine::TryCatch& try_catch,
                    engine::MaybeLocal<engine::Value> value, AddonValue* result) {
  engine::Local<engine::Value> local;
  if (!value.ToLocal(&local)) {
    return fesk::NoResult(env, try_catch);
  }
  *result = ToAddonValue(local);
  return try_catch.HasCaught() ? env->SetLastError(AddonStatusExceptionWaiting)
                               : env->ClearLastError();
}

// A Set that answered false is a failure.
AddonStatus Stored(AddonEnv env, const engine::TryCatch& try_catch, engine::Maybe<bool> answer) {
  bool stored = false;
  // No answer and a plain false both end here. A refusal may come without an exception, so
  // NoResult is given the try-catch to tell the two apart.
  if (!answer.To(&stored) || !stored) {
    return fesk::NoResult(env, try_catch);
  }
  return try_catch.HasCaught() ? env->SetLastError(AddonStatusExceptionWaiting)
                               : env->ClearLastError();
}

}  // namespace

// Making an empty object runs no script, so the environment check replaces the preamble, and there
// is no try-catch to consult at the end.
AddonStatus AddonMakeObject(AddonEnv env, AddonValue* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, result);
  *result = ToAddonValue(engine::Object::New(env->isolate));
  return env->ClearLastError();
}

AddonStatus AddonMakeArray(AddonEnv env, AddonValue* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, result);
  *result = ToAddonValue(engine::Array::New(env->isolate));
  return env->ClearLastError();
}

AddonStatus AddonMakeArrayWithLength(AddonEnv env, size_t length, AddonValue* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, result);
  *result = ToAddonValue(engine::Array::New(env->isolate, static_cast<int>(length)));
  return env->ClearLastError();
}

AddonStatus AddonPutProperty(AddonEnv env, AddonValue object, AddonValue key,
                             AddonValue value) {
  // The preamble supplies the `try_catch` that Stored, Fetched and Answer look at afterwards. It
  // must come before the conversion and the property access, as either may throw.
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  ADDON_CHECK_ARG(env, key);
  ADDON_CHECK_ARG(env, value);
  engine::Local<engine::Context> context = env->context();
  // Follows the argument checks because the conversion already calls a method on the value. A
  // primitive such as a number is wrapped in a temporary object, whereas undefined and null cannot
  // be converted and give AddonStatusNeedObject.
  ADDON_OBJECT_ARG(env, context, object, target);
  return Stored(env, try_catch,
                target->Set(context, FromAddonValue(key), FromAddonValue(value)));
}

// A missing property reads as undefined, which counts as a value and so as success.
// AddonProbeProperty tells a missing property from one that holds undefined.
AddonStatus AddonFetchProperty(AddonEnv env, AddonValue object, AddonValue key,
                               AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  ADDON_CHECK_ARG(env, key);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Context> context = env->context();
  ADDON_OBJECT_ARG(env, context, object, target);
  return Fetched(env, try_catch, target->Get(context, FromAddonValue(key)), result);
}

// Inherited properties count too, as with the `in` operator; AddonProbeOwnProperty leaves them
// out.
AddonStatus AddonProbeProperty(AddonEnv env, AddonValue object, AddonValue key, bool* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  ADDON_CHECK_ARG(env, key);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Context> context = env->context();
  ADDON_OBJECT_ARG(env, context, object, target);
  return Answer(env, try_catch, target->Has(context, FromAddonValue(key)), result);
}

AddonStatus AddonProbeOwnProperty(AddonEnv env, AddonValue object, AddonValue key,
                                  bool* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  ADDON_CHECK_ARG(env, key);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Context> context = env->context();
  ADDON_OBJECT_ARG(env, context, object, target);
  engine::Local<engine::Value> name = FromAddonValue(key);
  // HasOwnProperty takes a Name, so the key must already be a string or a symbol. The number 0 is
  // refused here, while the string "0" passes; AddonProbeProperty hands either one to the engine.
  ADDON_RETURN_STATUS_IF_FALSE(env, name->IsName(), AddonStatusNeedPropertyKey);
  return Answer(env, try_catch, target->HasOwnProperty(context, name.As<engine::Name>()),
                result);
}

// A delete that is refused without an exception, as for a non-configurable property, is a success
// with false in `*result`. This differs from the put operations, where false is a failure. An
// add-on that passes a null result cannot see the refusal.
AddonStatus AddonRemoveProperty(AddonEnv env, AddonValue object, AddonValue key, bool* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  ADDON_CHECK_ARG(env, key);
  engine::Local<engine::Context> context = env->context();
  ADDON_OBJECT_ARG(env, context, object, target);
  return Answer(env, try_catch, target->Delete(context, FromAddonValue(key)), result);
}

AddonStatus AddonPutNamed(AddonEnv env, AddonValue object, const char* name, AddonValue value) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  ADDON_CHECK_ARG(env, name);
  ADDON_CHECK_ARG(env, value);
  engine::Local<engine::Context> context = env->context();
  ADDON_OBJECT_ARG(env, context, object, target);
  engine::Local<engine::String> key;
  // NameKey has already recorded this status, so it is returned without another SetLastError.
  if (!NameKey(env, name, &key)) return AddonStatusOperationFailed;
  return Stored(env, try_catch, target->Set(context, key, FromAddonValue(value)));
}

AddonStatus AddonFetchNamed(AddonEnv env, AddonValue object, const char* name,
                            AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  ADDON_CHECK_ARG(env, name);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::String> key;
  // The key is made before the object is converted, so a bad name is reported ahead of a value
  // that cannot become an object. AddonPutNamed and AddonProbeNamed convert the object first.
  if (!NameKey(env, name, &key)) return AddonStatusOperationFailed;
  ADDON_OBJECT_ARG(env, context, object, target);
  return Fetched(env, try_catch, target->Get(context, key), result);
}

AddonStatus AddonProbeNamed(AddonEnv env, AddonValue object, const char* name, bool* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Context> context = env->context();
  ADDON_OBJECT_ARG(env, context, object, target);
  // Stands after the conversion, so a value that cannot become an object is reported ahead of a
  // null name. It must still precede NameKey, which reads the name.
  ADDON_CHECK_ARG(env, name);
  engine::Local<engine::String> key;
  if (!NameKey(env, name, &key)) return AddonStatusOperationFailed;
  return Answer(env, try_catch, target->Has(context, key), result);
}

// The index goes to the engine as a number, so no key handle is made and no name can fail. A false
// answer from Set is a failure here as well.
AddonStatus AddonPutIndexed(AddonEnv env, AddonValue object, uint32_t index, AddonValue value) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  ADDON_CHECK_ARG(env, value);
  engine::Local<engine::Context> context = env->context();
  ADDON_OBJECT_ARG(env, context, object, target);
  return Stored(env, try_catch, target->Set(context, index, FromAddonValue(value)));
}

// An index with no element reads as undefined and succeeds, just like a missing name in
// AddonFetchProperty.
AddonStatus AddonFetchIndexed(AddonEnv env, AddonValue object, uint32_t index,
                              AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Context> context = env->context();
  ADDON_OBJECT_ARG(env, context, object, target);
  return Fetched(env, try_catch, target->Get(context, index), result);
}

AddonStatus AddonProbeIndexed(AddonEnv env, AddonValue object, uint32_t index, bool* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Context> context = env->context();
  ADDON_OBJECT_ARG(env, context, object, target);
  return Answer(env, try_catch, target->Has(context, index), result);
}

// Follows AddonRemoveProperty: `result` may be null, and a refused delete is reported as false
// with a successful status.
AddonStatus AddonRemoveIndexed(AddonEnv env, AddonValue object, uint32_t index, bool* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  engine::Local<engine::Context> context = env->context();
  ADDON_OBJECT_ARG(env, context, object, target);
  return Answer(env, try_catch, target->Delete(context, index), result);
}

AddonStatus AddonFetchPrototype(AddonEnv env, AddonValue object, AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Context> context = env->context();
  ADDON_OBJECT_ARG(env, context, object, target);
  *result = ToAddonValue(target->GetPrototype());
  ADDON_FINISH(env);
}

// Gives the keys a for-in loop would visit: enumerable ones, inherited ones included, without
// symbols. Indices come back as strings, so an array of two elements yields "0" and "1" and not
// the numbers 0 and 1. The checks on the environment and the arguments are left to AddonListKeys.
AddonStatus AddonListEnumerableKeys(AddonEnv env, AddonValue object, AddonValue* result) {
  return AddonListKeys(env, object, AddonKeyModeIncludePrototypes,
                       static_cast<AddonKeyFilter>(AddonKeyFilterEnumerable |
                                                   AddonKeyFilterSkipSymbols),
                       AddonKeyConversionNumbersToStrings, result);
}

AddonStatus AddonListKeys(AddonEnv env, AddonValue object, AddonKeyMode mode,
                          AddonKeyFilter filter, AddonKeyConversion conversion,
                          AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  ADDON_CHECK_ARG(env, result);
  // Mode and conversion are turned into engine values below by two-way choices, which would
  // quietly take an unknown value for the second option. Checking them here makes such a value a
  // bad argument instead.
  ADDON_RETURN_STATUS_IF_FALSE(env, mode == AddonKeyModeIncludePrototypes ||
                                        mode == AddonKeyModeOwnOnly,
                               AddonStatusBadArgument);
  ADDON_RETURN_STATUS_IF_FALSE(env, conversion == AddonKeyConversionKeepNumbers ||
                                        conversion == AddonKeyConversionNumbersToStrings,
                               AddonStatusBadArgument);
  engine::Local<engine::Context> context = env->context();
  ADDON_OBJECT_ARG(env, context, object, target);
  // The filter is not rejected but masked to its low five bits, so unknown higher bits are
  // ignored: 0x21 acts as 0x01. Collecting keys can run proxy traps, which is why the list may
  // come back empty-handed and has to be tested.
  engine::MaybeLocal<engine::Array> keys = target->GetPropertyNames(
      context,
      mode == AddonKeyModeOwnOnly ? engine::KeyCollectionMode::kOwnOnly
                                  : engine::KeyCollectionMode::kIncludePrototypes,
      static_cast<engine::PropertyFilter>(static_cast<uint32_t>(filter) & 0x1f),
      engine::IndexFilter::kIncludeIndices,
      conversion == AddonKeyConversionKeepNumbers ? engine::KeyConversionMode::kKeepNumbers
                                                  : engine::KeyConversionMode::kConvertToString);
  engine::Local<engine::Array> array;
  if (!keys.ToLocal(&array)) {
    return fesk::NoResult(env, try_catch);
  }
  *result = ToAddonValue(array);
  ADDON_FINISH(env);
}

AddonStatus AddonReadArrayLength(AddonEnv env, AddonValue array, uint32_t* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, array);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Value> value = FromAddonValue(array);
  // Nothing is converted here: an object that merely has a length property is refused, and the
  // length is taken from the array itself without a property lookup.
  ADDON_RETURN_STATUS_IF_FALSE(env, value->IsArray(), AddonStatusNeedArray);
  *result = value.As<engine::Array>()->Length();
  ADDON_FINISH(env);
}

// Shared by freezing and sealing. Stored turns a false answer into a failure, so success means
// that the engine reported the level as reached. The preamble is needed because a proxy may run
// script here.
static AddonStatus SetIntegrity(AddonEnv env, AddonValue object, engine::IntegrityLevel level) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  engine::Local<engine::Context> context = env->context();
  ADDON_OBJECT_ARG(env, context, object, target);
  return Stored(env, try_catch, target->SetIntegrityLevel(context, level));
}

// Freezing makes the existing data properties read-only as well as non-configurable; sealing
// leaves writable ones writable. Both stop new properties from being added.
AddonStatus AddonFreezeObject(AddonEnv env, AddonValue object) {
  return SetIntegrity(env, object, engine::IntegrityLevel::kFrozen);
}

AddonStatus AddonSealObject(AddonEnv env, AddonValue object) {
  return SetIntegrity(env, object, engine::IntegrityLevel::kSealed);
}

// Only the constructor is converted to an object. The tested value is passed as it is, since a
// primitive is a legitimate left side of instanceof and is normally just not an instance.
AddonStatus AddonTestInstanceOf(AddonEnv env, AddonValue object, AddonValue constructor,
                                bool* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  ADDON_CHECK_ARG(env, result);
  *result = false;
  // Checked after `*result` is set to false, so the add-on reads false and not an old value when
  // this or a later step fails.
  ADDON_CHECK_ARG(env, constructor);
  engine::Local<engine::Context> context = env->context();
  ADDON_OBJECT_ARG(env, context, constructor, ctor);
  // Reports the mistake twice: as an exception that script can see and as a status of its own. The
  // status is AddonStatusNeedCallable and not AddonStatusExceptionWaiting, although an exception
  // was thrown as well.
  if (!ctor->IsFunction()) {
    env->isolate->ThrowException(fesk::NewCodedError(
        env->isolate, fesk::ErrorCode::kInvalidArgType, "Constructor must be a function"));
    return env->SetLastError(AddonStatusNeedCallable);
  }
  // The constructor may define its own Symbol.hasInstance method, so this can run script and
  // throw.
  return Answer(env, try_catch, FromAddonValue(object)->InstanceOf(context, ctor), result);
}

namespace fesk {

// Defines the properties in the order given and stops at the first failure; those already defined
// stay on the object. It has no try-catch and does no argument checks of its own, so the caller
// sets these up. Each failure is recorded as the last error before it is returned.
AddonStatus DefineAddonProperties(AddonEnv env, engine::Local<engine::Context> context,
                                  engine::Local<engine::Object> object, size_t count,
                                  const AddonPropertyDescriptor* properties) {
  engine::Isolate* isolate = env->isolate;
  for (size_t i = 0; i < count; ++i) {
    const AddonPropertyDescriptor& p = properties[i];
    engine::Local<engine::Name> key;
    // The C name wins when both a name and a key are given; the key is then not looked at.
    if (p.utf8name != nullptr) {
      engine::Local<engine::String> name;
      if (!InternalizedName(isolate, p.utf8name).ToLocal(&name)) {
        return env->SetLastError(AddonStatusOperationFailed);
      }
      key = name;
    } else {
      engine::Local<engine::Value> value =
          p.key == nullptr ? engine::Local<engine::Value>() : FromAddonValue(p.key);
      // The empty test must come first, as IsName may not be called on the empty handle that a
      // null key gives.
      if (value.IsEmpty() || !value->IsName()) {
        return env->SetLastError(AddonStatusNeedPropertyKey);
      }
      key = value.As<engine::Name>();
    }
    // Each bit stands alone and is off unless set. A descriptor with just the writable bit gives a
    // property that can be assigned but is neither listed nor reconfigurable.
    bool enumerable = (p.attributes & AddonPropertyAttributesEnumerable) != 0;
    bool configurable = (p.attributes & AddonPropertyAttributesConfigurable) != 0;
    bool writable = (p.attributes & AddonPropertyAttributesWritable) != 0;
    bool defined = false;
    // The kind of property is chosen in a fixed order: accessor, then method, then plain value. A
    // descriptor with both a getter and a method becomes an accessor and its method is ignored.
    // The writable bit has no effect here, since accessors have no such attribute.
    if (p.getter != nullptr || p.setter != nullptr) {
      engine::Local<engine::Function> getter, setter;
      // Either half may be absent, and its handle then stays empty. When both are present they
      // receive the same data pointer.
      if ((p.getter != nullptr &&
           !MakeAddonFunction(env, context, p.getter, p.data).ToLocal(&getter)) ||
          (p.setter != nullptr &&
           !MakeAddonFunction(env, context, p.setter, p.data).ToLocal(&setter))) {
        return env->SetLastError(AddonStatusOperationFailed);
      }
      engine::PropertyDescriptor descriptor(getter, setter);
      descriptor.set_enumerable(enumerable);
      descriptor.set_configurable(configurable);
      // A definition can be refused without an exception, for example on a non-configurable
      // property, so the answer itself is tested besides its presence. Accessors and values report
      // this as BadArgument, methods as OperationFailed.
      if (!object->DefineProperty(context, key, descriptor).To(&defined) || !defined) {
        return env->SetLastError(AddonStatusBadArgument);
      }
    } else if (p.method != nullptr) {
      engine::Local<engine::Function> method;
      if (!MakeAddonFunction(env, context, p.method, p.data).ToLocal(&method)) {
        return env->SetLastError(AddonStatusOperationFailed);
      }
      engine::PropertyDescriptor descriptor(method, writable);
      descriptor.set_enumerable(enumerable);
      descriptor.set_configurable(configurable);
      if (!object->DefineProperty(context, key, descriptor).To(&defined) || !defined) {
        return env->SetLastError(AddonStatusOperationFailed);
      }
    } else {
      // A null value stands for undefined, so a descriptor with only a name still creates the
      // property.
      engine::Local<engine::Value> value =
          p.value == nullptr ? engine::Undefined(isolate).As<engine::Value>()
                             : FromAddonValue(p.value);
      engine::PropertyDescriptor descriptor(value, writable);
      descriptor.set_enumerable(enumerable);
      descriptor.set_configurable(configurable);
      if (!object->DefineProperty(context, key, descriptor).To(&defined) || !defined) {
        return env->SetLastError(AddonStatusBadArgument);
      }
    }
  }
  // Leaves the last error untouched; AddonDefineProperties ends the call with ADDON_FINISH.
  return AddonStatusSuccess;
}

}  // namespace fesk

AddonStatus AddonDefineProperties(AddonEnv env, AddonValue object, size_t count,
                                  const AddonPropertyDescriptor* properties) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, object);
  // A null array is accepted only with a count of 0, when the loop never reads it.
  ADDON_RETURN_STATUS_IF_FALSE(env, count == 0 || properties != nullptr, AddonStatusBadArgument);
  engine::Local<engine::Context> context = env->context();
  ADDON_OBJECT_ARG(env, context, object, target);
  AddonStatus status = fesk::DefineAddonProperties(env, context, target, count, properties);
  // The helper has already recorded this status, so it is passed on unchanged.
  if (status != AddonStatusSuccess) return status;
  ADDON_FINISH(env);
}
