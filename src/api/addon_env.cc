// The add-on environment, its call convention and its records; see
// addon_env.h.
#include "api/addon_env.h"

#include <cstdio>
#include <utility>

#include "core/assert.h"
#include "core/environment.h"
#include "core/options.h"
#include "process/uncaught_exception.h"
#include "process/warnings.h"

namespace fesk {

namespace {

// Indexed by status; GetLastAddonError hands them out.
constexpr const char* kStatusMessages[] = {
    nullptr,
    "Invalid argument",
    "An object was expected",
    "A string was expected",
    "A string or symbol was expected",
    "A function was expected",
    "A number was expected",
    "A boolean was expected",
    "An array was expected",
    "Unknown failure",
    "An exception is pending",
    "The async work item was cancelled",
    "Escape called twice on the same scope",
    "Invalid handle scope usage",
    "Invalid callback scope usage",
    "Thread-safe function queue is full",
    "Thread-safe function handle is closing",
    "A bigint was expected",
    "A date was expected",
    "An arraybuffer was expected",
    "A detachable arraybuffer was expected",
    "Main thread would deadlock",
};
// GetLastAddonError checks the status against 21 before it indexes the table, so a new status
// needs a message here and a higher bound there.
static_assert(sizeof(kStatusMessages) / sizeof(kStatusMessages[0]) == 22,
              "one message for each status, 0 to 21");

// The warning of the by-policy handler.
constexpr char kDroppedExceptionCode[] = "ADDON_EXCEPTION_DROPPED";
constexpr char kDroppedExceptionMessage[] =
    "An exception thrown in a thread-safe function's callback was dropped; "
    "--addon-exceptions-uncaught treats it as uncaught";

// The cleanup hook that the AddonEnvRecord constructor registers. It gives up one reference rather
// than deleting the record, since external buffers and queued finalizers may still hold the
// environment.
void DropEnvReference(void* arg) { static_cast<AddonEnv>(arg)->Unref(); }

// The runtime version record add-ons read: parsed once from the build's
// version text.
AddonRuntimeVersion MakeRuntimeVersion() {
  // The numbers start at zero, so a part that sscanf cannot read stays 0. A text like 1.2.3-x
  // gives 1, 2 and 3, as reading stops at the dash.
  AddonRuntimeVersion version{0, 0, 0, "fesk"};
  std::sscanf(FESK_VERSION, "%u.%u.%u", &version.major, &version.minor, &version.patch);
  return version;
}

}  // namespace

// Leaving the scope turns a caught exception into the environment's pending one, which
// HandlePendingException later takes. A termination is left out, as it is no script exception to
// be delivered later.
AddonTryCatch::~AddonTryCatch() {
  if (!HasCaught() || HasTerminated()) return;
  env_->pending_exception.Reset(env_->isolate, Exception());
}

// ---- Records ----------------------------------------------------------------

AddonFinalizerRecord::AddonFinalizerRecord(AddonEnv env, uint32_t count, bool delete_self,
                                           AddonFinalize finalize, void* data, void* hint)
    : env_(env),
      finalize_(finalize),
      data_(data),
      hint_(hint),
      count_(count),
      delete_self_(delete_self) {
  // Records with a finalize function get a list of their own, so that teardown can run those
  // functions while the plain references still exist.
  LinkAfter(finalize != nullptr ? &env->finalizer_list : &env->reference_list);
}

// Runs the finalize function, then settles who frees the record: this call if delete_self_ is set
// or the environment is going away, otherwise a later Delete by the owner, which finalize_ran_
// allows to free it at once.
void AddonFinalizerRecord::Finalize(bool teardown) {
  if (teardown) count_ = 0;
  if (finalize_ != nullptr) {
    // Cleared before the call, so that entering Finalize again cannot run the function twice.
    AddonFinalize finalize = std::exchange(finalize_, nullptr);
    env_->CallFinalizer(finalize, data_, hint_);
  }
  // At teardown a record with neither delete_self_ nor finalize_ran_ set is only marked by this
  // Delete, as its count is now 0. It stays in its list, and the destructor's loop calls Finalize
  // once more, which then frees it.
  if (delete_self_ || teardown) {
    Delete(this);
  } else {
    finalize_ran_ = true;
  }
}

// Frees the record at once unless it has count 0 and has not been finalized. Such a record may
// still be waiting for its value to be collected, so it is only marked, and Finalize frees it
// afterwards.
void AddonFinalizerRecord::Delete(AddonFinalizerRecord* record) {
  if (record->count_ != 0 || record->delete_self_ || record->finalize_ran_) {
    delete record;
  } else {
    record->delete_self_ = true;
  }
}

AddonReference* AddonReference::New(AddonEnv env, engine::Local<engine::Value> value,
                                     uint32_t count, bool delete_self, AddonFinalize finalize,
                                     void* data, void* hint) {
  return new AddonReference(env, value, count, delete_self, finalize, data, hint);
}

// The weak callback gets a separately allocated cell instead of the record, so the record can be
// deleted between the two passes. A value that is no object never becomes weak and stays strongly
// held even at count 0.
AddonReference::AddonReference(AddonEnv env, engine::Local<engine::Value> value, uint32_t count,
                               bool delete_self, AddonFinalize finalize, void* data, void* hint)
    : AddonFinalizerRecord(env, count, delete_self, finalize, data, hint),
      value_(env->isolate, value),
      weak_cell_(new AddonReference*(nullptr)),
      can_be_weak_(value->IsObject()) {
  if (count == 0) MakeWeak();
}

// Until the first pass has run the record owns the cell and frees it; after that the cell belongs
// to the second pass.
AddonReference::~AddonReference() {
  if (!weak_callback_ran_) {
    // A handle still weak would name this record from its callback.
    if (!value_.IsEmpty() && value_.IsWeak()) value_.ClearWeak();
    delete weak_cell_;
  } else if (weak_cell_ != nullptr) {
    // The second pass frees the cell; it must find no record there.
    *weak_cell_ = nullptr;
  }
  value_.Reset();
}

void AddonReference::MakeWeak() {
  if (!can_be_weak_ || value_.IsEmpty() || weak_callback_ran_) return;
  *weak_cell_ = this;
  value_.SetWeak(weak_cell_, FirstPass, engine::WeakCallbackType::kParameter);
}

// Emptying the cell as well makes a callback that still arrives find no record and do nothing.
void AddonReference::ClearWeak() {
  if (!value_.IsEmpty() && value_.IsWeak()) value_.ClearWeak();
  if (weak_cell_ != nullptr) *weak_cell_ = nullptr;
}

uint32_t AddonReference::AddRef() {
  // Only the step from 0 to 1 changes the handle; above that it is strong already.
  if (++count_ == 1) ClearWeak();
  return count_;
}

uint32_t AddonReference::Release() {
  // Stops the unsigned count from wrapping below zero.
  if (count_ == 0) return 0;
  if (--count_ == 0) MakeWeak();
  return count_ + 1;
}

// Gives an empty handle once the value has been collected, so callers must test for that.
engine::Local<engine::Value> AddonReference::Get() const {
  if (value_.IsEmpty()) return engine::Local<engine::Value>();
  return value_.Get(env_->isolate);
}

void AddonReference::Finalize(bool teardown) {
  // The record is about to be freed, so no later collection may call back into it.
  if (teardown) ClearWeak();
  AddonFinalizerRecord::Finalize(teardown);
}

// Runs inside the collection, where the handle must be reset and little else is allowed; the
// finalizing is left to the second pass.
void AddonReference::FirstPass(const engine::WeakCallbackInfo<AddonReference*>& info) {
  AddonReference* reference = *info.GetParameter();
  if (reference == nullptr) return;
  reference->value_.Reset();
  reference->weak_callback_ran_ = true;
  info.SetSecondPassCallback(SecondPass);
}

void AddonReference::SecondPass(const engine::WeakCallbackInfo<AddonReference*>& info) {
  AddonReference** cell = info.GetParameter();
  AddonReference* reference = *cell;
  // The cell is freed whether or not the record still exists, since the destructor leaves it to
  // this pass.
  delete cell;
  if (reference == nullptr) return;
  // Must come before Finalize, which may delete the record: its destructor would otherwise write
  // to the freed cell.
  reference->weak_cell_ = nullptr;
  reference->Finalize(false);
}

// A missing resource becomes a fresh object or an empty handle, as make_missing asks. On false the
// last error is already set, and the caller only has to return it.
bool AddonResourceAndName(AddonEnv env, AddonValue resource, AddonValue name,
                          engine::Local<engine::Object>* resource_out,
                          engine::Local<engine::String>* name_out, bool make_missing) {
  engine::Local<engine::Context> context = env->context();
  // Conversions can throw, as ToObject does for undefined. The exception is dropped here and only
  // the status remains.
  engine::TryCatch try_catch(env->isolate);
  if (resource == nullptr) {
    *resource_out =
        make_missing ? engine::Object::New(env->isolate) : engine::Local<engine::Object>();
  } else if (!FromAddonValue(resource)->ToObject(context).ToLocal(resource_out)) {
    env->SetLastError(AddonStatusNeedObject);
    return false;
  }
  if (!FromAddonValue(name)->ToString(context).ToLocal(name_out)) {
    env->SetLastError(AddonStatusNeedString);
    return false;
  }
  return true;
}

// A length of SIZE_MAX marks a null-terminated name and is passed on as -1, which makes the engine
// measure it.
engine::MaybeLocal<engine::String> InternalizedName(engine::Isolate* isolate, const char* name,
                                                    size_t length) {
  return engine::String::NewFromUtf8(isolate, name, engine::NewStringType::kInternalized,
                                     length == SIZE_MAX ? -1 : static_cast<int>(length));
}

}  // namespace fesk

// ---- The environment ----------------------------------------------------------

AddonEnvRecord::AddonEnvRecord(engine::Local<engine::Context> context,
                               std::string module_file_name)
    : isolate(context->GetIsolate()),
      env(fesk::Environment::FromContext(context)),
      context_(context->GetIsolate(), context),
      module_file_name(std::move(module_file_name)) {
  CHECK_NOT_NULL(env);
  CHECK_EQ(env->isolate(), isolate);
  // The same hook registered twice would drop a reference too many.
  CHECK(!env->HasCleanupHook(fesk::DropEnvReference, this));
  env->AddCleanupHook(fesk::DropEnvReference, this);
}

AddonEnvRecord::~AddonEnvRecord() {
  // Set before the lists are emptied, so that CallFinalizer runs each function at once. An
  // immediate would need a hold on an environment that is already being destroyed.
  in_teardown = true;
  engine::HandleScope scope(isolate);
  while (finalizer_list.next() != nullptr) finalizer_list.next()->Finalize(true);
  while (reference_list.next() != nullptr) reference_list.next()->Finalize(true);
  pending_exception.Reset();
  context_.Reset();
}

bool AddonEnvRecord::CanCallIntoScript() const { return env->may_call_into_script(); }

// Compares with the counts the caller took before entering the add-on; any difference ends the
// process.
void AddonEnvRecord::CheckScopesBalanced(int32_t handle_scopes, int32_t callback_scopes) const {
  if (open_handle_scopes != handle_scopes) {
    CHECK_FAILED("an add-on callback returned with a handle scope it opened still open");
  }
  if (open_callback_scopes != callback_scopes) {
    CHECK_FAILED("an add-on callback returned with a callback scope it opened still open");
  }
}

void AddonEnvRecord::HandlePendingException(fesk::AddonExceptionHandler handler) {
  engine::Local<engine::Value> exception = pending_exception.Get(isolate);
  // Cleared before the exception is delivered, so that code run by the delivery does not find it
  // still pending.
  pending_exception.Reset();
  if (handler == fesk::AddonExceptionHandler::kRethrow) {
    isolate->ThrowException(exception);
  } else if (handler == fesk::AddonExceptionHandler::kByPolicy &&
             !env->options()->addonExceptionsUncaught) {
    // The warning itself may fail (no script may run): the exception is
    // dropped either way.
    engine::TryCatch dropped(isolate);
    (void)fesk::RaiseProcessWarning(env, fesk::kDroppedExceptionMessage, "Warning",
                                    fesk::kDroppedExceptionCode);
  } else {
    fesk::RaiseUncaughtException(isolate, exception,
                                 engine::Exception::CreateMessage(isolate, exception), false);
  }
}

// Opens its own handle and context scopes because it may be called from an immediate or from
// teardown. There is no script caller to rethrow to, so an exception is treated as uncaught.
void AddonEnvRecord::CallFinalizerNow(AddonFinalize finalize, void* data, void* hint) {
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> ctx = context();
  engine::Context::Scope context_scope(ctx);
  CallIntoModule([&] { finalize(this, data, hint); },
                 fesk::AddonExceptionHandler::kUncaught);
}

void AddonEnvRecord::CallFinalizer(AddonFinalize finalize, void* data, void* hint) {
  if (in_teardown) {
    CallFinalizerNow(finalize, data, hint);
    return;
  }
  // The hold captured by the immediate keeps the environment alive until the function has run,
  // even if all other references go in the meantime.
  env->SetImmediate([held = fesk::AddonEnvHold(this), finalize, data, hint](fesk::Environment*) {
    held.get()->CallFinalizerNow(finalize, data, hint);
  });
}

// ---- Exported operations of the environment ----------------------------------

using fesk::AddonFinalizerRecord;

// Returns a pointer to the environment's own record, which later calls overwrite, and does not
// clear the last error, so it can be asked repeatedly.
AddonStatus GetLastAddonError(AddonEnv env, const AddonLastError** result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, result);
  AddonLastError& record = env->last_error;
  CHECK_LE(static_cast<int>(record.status), 21);
  if (record.status == AddonStatusSuccess) {
    // Wipes the details an earlier failure may have left, so that a success carries none.
    record = AddonLastError{nullptr, nullptr, 0, AddonStatusSuccess};
  } else {
    record.message = fesk::kStatusMessages[record.status];
  }
  *result = &record;
  return AddonStatusSuccess;
}

AddonStatus AddonReadInterfaceVersion(AddonEnv env, int32_t* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, result);
  *result = FESK_ADDON_INTERFACE_VERSION;
  return env->ClearLastError();
}

AddonStatus AddonReadRuntimeVersion(AddonEnv env, const AddonRuntimeVersion** result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, result);
  // Made on the first call and shared by all environments, so the returned pointer stays valid.
  static const AddonRuntimeVersion version = fesk::MakeRuntimeVersion();
  *result = &version;
  return env->ClearLastError();
}

AddonStatus AddonReadEventLoop(AddonEnv env, struct uv_loop_s** result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, result);
  *result = env->env->event_loop();
  return env->ClearLastError();
}

// The text belongs to the environment; the add-on must neither free it nor use it once the
// environment is gone.
AddonStatus AddonReadModuleFileName(AddonEnv env, const char** result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, result);
  *result = env->module_file_name.c_str();
  return env->ClearLastError();
}

AddonStatus AddonAdjustExternalMemory(AddonEnv env, int64_t change, int64_t* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, result);
  *result = env->isolate->AdjustAmountOfExternalAllocatedMemory(change);
  return env->ClearLastError();
}

AddonStatus AddonSetInstanceData(AddonEnv env, void* data, AddonFinalize finalize, void* hint) {
  ADDON_CHECK_ENV(env);
  // The old record has delete_self_ set, so Delete frees it at once. It does not go through
  // Finalize, so replacing the data does not call the old finalize function.
  if (env->instance_data != nullptr) AddonFinalizerRecord::Delete(env->instance_data);
  // Count 0 and delete_self_ let teardown finalize and free the record in a single pass.
  env->instance_data = new AddonFinalizerRecord(env, 0, true, finalize, data, hint);
  return env->ClearLastError();
}

AddonStatus AddonGetInstanceData(AddonEnv env, void** data) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, data);
  *data = env->instance_data == nullptr ? nullptr : env->instance_data->data();
  return env->ClearLastError();
}
