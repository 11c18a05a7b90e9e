// Add-on references, handle scopes, errors and exceptions (fesk_addon.h).
#include <string>

#include "api/addon_env.h"
#include "core/assert.h"
#include "process/uncaught_exception.h"

using fesk::FromAddonValue;
using fesk::ToAddonValue;

// Lets an add-on hold on to engine values and deal in errors through plain C handles. A scope
// lives in a heap record, so it can stay open after the call that made it returns, and one counter
// in the environment covers both kinds of scope. The error makers only return a value; the
// throwing calls leave an exception pending until AddonTakeException hands it over and clears it.
struct AddonHandleScopeRecord {
  explicit AddonHandleScopeRecord(engine::Isolate* isolate) : scope(isolate) {}
  engine::HandleScope scope;
};

struct AddonEscapableScopeRecord {
  explicit AddonEscapableScopeRecord(engine::Isolate* isolate) : scope(isolate) {}
  engine::EscapableHandleScope scope;
  // Set by the first AddonEscapeHandle, since a scope can pass only one value out. It lets a
  // second try be answered with a status before it reaches the engine.
  bool escaped = false;
};

namespace {

// An add-on's reference handle is the address of the object itself, cast the other way in
// AddonMakeReference. Nothing checks it, so only a handle made there and not yet dropped may be
// passed.
fesk::AddonReference* Unhandle(AddonReference ref) {
  return reinterpret_cast<fesk::AddonReference*>(ref);
}

using MakeErrorFunction = engine::Local<engine::Value> (*)(engine::Local<engine::String>);

// The error of `make` with `message`, and `code` (when given) in its code
// property.
AddonStatus MakeError(AddonEnv env, AddonValue code, AddonValue message, AddonValue* result,
                      MakeErrorFunction make) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, message);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Value> text = FromAddonValue(message);
  ADDON_RETURN_STATUS_IF_FALSE(env, text->IsString(), AddonStatusNeedString);
  engine::Local<engine::Value> error = make(text.As<engine::String>());
  // A null code means an error without the property; a code of another type than string fails the
  // whole call. `*result` is written only after this block, so a failure leaves it unchanged.
  if (code != nullptr) {
    engine::Local<engine::Value> code_value = FromAddonValue(code);
    ADDON_RETURN_STATUS_IF_FALSE(env, code_value->IsString(), AddonStatusNeedString);
    engine::Local<engine::String> key;
    bool stored = false;
    // The steps run left to right, and the key must exist before it is used. The property is
    // created directly on the error, so a setter for "code" on a prototype is not run.
    if (!fesk::InternalizedName(env->isolate, "code").ToLocal(&key) ||
        !error.As<engine::Object>()
             ->CreateDataProperty(env->context(), key, code_value)
             .To(&stored) ||
        !stored) {
      return env->SetLastError(AddonStatusOperationFailed);
    }
  }
  *result = ToAddonValue(error);
  return env->ClearLastError();
}

// Takes C strings where MakeError takes values. Both strings are passed without a length, so they
// must end in a NUL. The preamble is needed because its try-catch is what keeps the thrown error
// for the add-on.
AddonStatus ThrowError(AddonEnv env, const char* code, const char* message,
                       MakeErrorFunction make) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, message);
  engine::Local<engine::String> text;
  if (!engine::String::NewFromUtf8(env->isolate, message).ToLocal(&text)) {
    return env->SetLastError(AddonStatusOperationFailed);
  }
  engine::Local<engine::Value> error = make(text);
  if (code != nullptr) {
    engine::Local<engine::String> key, code_text;
    bool stored = false;
    if (!fesk::InternalizedName(env->isolate, "code").ToLocal(&key) ||
        !engine::String::NewFromUtf8(env->isolate, code).ToLocal(&code_text) ||
        !error.As<engine::Object>()
             ->CreateDataProperty(env->context(), key, code_text)
             .To(&stored) ||
        !stored) {
      return env->SetLastError(AddonStatusOperationFailed);
    }
  }
  // Throwing is what was asked for, so the status is success; AddonTestExceptionPending is how the
  // add-on sees the exception.
  env->isolate->ThrowException(error);
  // The try-catch keeps it as the pending exception when this returns.
  return env->ClearLastError();
}

}  // namespace

AddonStatus AddonMakeReference(AddonEnv env, AddonValue value, uint32_t initial_count,
                               AddonReference* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, value);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Value> local = FromAddonValue(value);
  // Only objects and symbols can be referenced; a number or a string is refused as a bad argument.
  ADDON_RETURN_STATUS_IF_FALSE(env, local->IsObject() || local->IsSymbol(),
                               AddonStatusBadArgument);
  *result = reinterpret_cast<AddonReference>(
      fesk::AddonReference::New(env, local, initial_count, false));
  return env->ClearLastError();
}

// The count is not consulted, so the reference goes even if AddRef calls are still unmatched. The
// handle must not be used afterwards.
AddonStatus AddonDropReference(AddonEnv env, AddonReference ref) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, ref);
  fesk::AddonFinalizerRecord::Delete(Unhandle(ref));
  return env->ClearLastError();
}

AddonStatus AddonReferenceAddRef(AddonEnv env, AddonReference ref, uint32_t* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, ref);
  uint32_t count = Unhandle(ref)->AddRef();
  if (result != nullptr) *result = count;
  return env->ClearLastError();
}

AddonStatus AddonReferenceRelease(AddonEnv env, AddonReference ref, uint32_t* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, ref);
  // Release answers with the count as it was before the call. An answer of 2 is reported as 1, and
  // 1 as 0. An answer of 0 means there was nothing to release, and testing it first keeps the
  // subtraction below from wrapping around.
  uint32_t released = Unhandle(ref)->Release();
  ADDON_RETURN_STATUS_IF_FALSE(env, released != 0, AddonStatusOperationFailed);
  if (result != nullptr) *result = released - 1;
  return env->ClearLastError();
}

AddonStatus AddonReadReference(AddonEnv env, AddonReference ref, AddonValue* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, ref);
  ADDON_CHECK_ARG(env, result);
  // An empty handle means that the value can no longer be had. That is still a success with a null
  // result, so the add-on must test the result and not only the status.
  engine::Local<engine::Value> value = Unhandle(ref)->Get();
  *result = value.IsEmpty() ? nullptr : ToAddonValue(value);
  return env->ClearLastError();
}

AddonStatus AddonOpenHandleScope(AddonEnv env, AddonHandleScope* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, result);
  *result = new AddonHandleScopeRecord(env->isolate);
  ++env->open_handle_scopes;
  return env->ClearLastError();
}

// Closing a scope other than the innermost one is the add-on's error: the
// counter alone is checked. A close with none open is not recorded.
template <typename Scope>
static AddonStatus CloseScope(AddonEnv env, Scope* scope) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, scope);
  // Without this test the decrement below could take the counter past zero.
  if (env->open_handle_scopes == 0) return AddonStatusUnbalancedHandleScope;
  --env->open_handle_scopes;
  // Destroying the record closes the engine's scope, so handles made inside it are invalid from
  // here on, except for an escaped one.
  delete scope;
  return env->ClearLastError();
}

AddonStatus AddonCloseHandleScope(AddonEnv env, AddonHandleScope scope) {
  return CloseScope(env, scope);
}

AddonStatus AddonOpenEscapableScope(AddonEnv env, AddonEscapableScope* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, result);
  *result = new AddonEscapableScopeRecord(env->isolate);
  // Shares the counter with plain scopes: one of each kind open makes it 2, and either close
  // function lowers it.
  ++env->open_handle_scopes;
  return env->ClearLastError();
}

AddonStatus AddonCloseEscapableScope(AddonEnv env, AddonEscapableScope scope) {
  return CloseScope(env, scope);
}

AddonStatus AddonEscapeHandle(AddonEnv env, AddonEscapableScope scope, AddonValue escapee,
                              AddonValue* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, scope);
  ADDON_CHECK_ARG(env, escapee);
  ADDON_CHECK_ARG(env, result);
  ADDON_RETURN_STATUS_IF_FALSE(env, !scope->escaped, AddonStatusSecondEscape);
  // Set before the escape, which uses up the scope's single slot. The scope stays open and must
  // still be closed by the add-on.
  scope->escaped = true;
  *result = ToAddonValue(scope->scope.Escape(FromAddonValue(escapee)));
  return env->ClearLastError();
}

AddonStatus AddonMakeError(AddonEnv env, AddonValue code, AddonValue message,
                           AddonValue* result) {
  return MakeError(env, code, message, result, engine::Exception::Error);
}

AddonStatus AddonMakeTypeError(AddonEnv env, AddonValue code, AddonValue message,
                               AddonValue* result) {
  return MakeError(env, code, message, result, engine::Exception::TypeError);
}

AddonStatus AddonMakeRangeError(AddonEnv env, AddonValue code, AddonValue message,
                                AddonValue* result) {
  return MakeError(env, code, message, result, engine::Exception::RangeError);
}

AddonStatus AddonMakeSyntaxError(AddonEnv env, AddonValue code, AddonValue message,
                                 AddonValue* result) {
  return MakeError(env, code, message, result, engine::Exception::SyntaxError);
}

AddonStatus AddonThrowValue(AddonEnv env, AddonValue error) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, error);
  // Script may throw any value, so this is not limited to error objects.
  env->isolate->ThrowException(FromAddonValue(error));
  return env->ClearLastError();
}

AddonStatus AddonThrowError(AddonEnv env, const char* code, const char* message) {
  return ThrowError(env, code, message, engine::Exception::Error);
}

AddonStatus AddonThrowTypeError(AddonEnv env, const char* code, const char* message) {
  return ThrowError(env, code, message, engine::Exception::TypeError);
}

AddonStatus AddonThrowRangeError(AddonEnv env, const char* code, const char* message) {
  return ThrowError(env, code, message, engine::Exception::RangeError);
}

AddonStatus AddonThrowSyntaxError(AddonEnv env, const char* code, const char* message) {
  return ThrowError(env, code, message, engine::Exception::SyntaxError);
}

AddonStatus AddonTestExceptionPending(AddonEnv env, bool* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, result);
  *result = !env->pending_exception.IsEmpty();
  return env->ClearLastError();
}

AddonStatus AddonTakeException(AddonEnv env, AddonValue* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, result);
  // With nothing pending the answer is undefined, which looks the same as a thrown undefined;
  // AddonTestExceptionPending tells them apart beforehand.
  if (env->pending_exception.IsEmpty()) {
    *result = ToAddonValue(engine::Undefined(env->isolate));
  } else {
    *result = ToAddonValue(env->pending_exception.Get(env->isolate));
    // Comes after the Get, whose local handle keeps the value alive once the stored one is
    // cleared.
    env->pending_exception.Reset();
  }
  return env->ClearLastError();
}

AddonStatus AddonRaiseFatalException(AddonEnv env, AddonValue error) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, error);
  engine::Local<engine::Value> exception = FromAddonValue(error);
  // Goes straight to the uncaught-exception path instead of becoming pending. The message is made
  // here because the value was not caught from a throw.
  fesk::RaiseUncaughtException(env->isolate, exception,
                               engine::Exception::CreateMessage(env->isolate, exception), false);
  ADDON_FINISH(env);
}

void AddonFatalError(const char* location, size_t location_length, const char* message,
                     size_t message_length) {
  // A length of SIZE_MAX means that the text ends in a NUL. Otherwise exactly that many bytes are
  // copied: "abcdef" with length 3 gives "abc". The copy supplies the ending NUL that c_str needs,
  // and null text becomes an empty string.
  auto copy = [](const char* text, size_t length) {
    if (text == nullptr) return std::string();
    return length == SIZE_MAX ? std::string(text) : std::string(text, length);
  };
  std::string where = copy(location, location_length);
  std::string what = copy(message, message_length);
  // A null location is passed on as null, so that it stays distinct from an empty one; a null
  // message arrives as an empty string.
  fesk::FatalError(location == nullptr ? nullptr : where.c_str(), what.c_str());
}
