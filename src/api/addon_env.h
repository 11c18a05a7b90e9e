// The inside of the C add-on interface (fesk_addon.h): the environment
// record every operation takes, the records that keep native data with
// script values, and the helpers every operation follows.
//
// The call convention, in short:
//  - light operations (making and reading primitives, type tests, scopes,
//    references): a null environment is BadArgument and touches nothing;
//    a failure is recorded; a success clears the record;
//  - operations that may run script add: refuse with ExceptionWaiting while
//    an exception is pending or script cannot run, and catch what the work
//    throws into the environment's pending exception (AddonTryCatch);
//  - CallIntoModule wraps every call from fesk into add-on code: scopes the
//    add-on opened must be closed when it returns (an assertion otherwise),
//    and an exception it left pending goes to the call site's handler.
//
// Records (AddonFinalizerRecord, AddonReference) sit in one of two intrusive
// lists of their environment: the finalizer list (those with a finalize
// function) and the reference list. When the environment goes, every record
// left is finalized at once, finalizer list first.
//
// Easy to get wrong: a finalize function never runs inside a collection.
// A weak reference's first pass only drops the handle; its second pass
// finalizes, which queues the call on a native immediate (at once while the
// environment is being torn down).
#ifndef FESK_API_ADDON_ENV_H_
#define FESK_API_ADDON_ENV_H_

#include <cstdint>
#include <string>
#include <vector>

#include "api/fesk_addon.h"
#include "engine/engine.h"

namespace fesk {

class Environment;
class AddonFinalizerRecord;

// A link in one of an environment's record lists; a list's head is one too.
class AddonRefTracker {
 public:
  AddonRefTracker() = default;
  virtual ~AddonRefTracker() { Unlink(); }
  AddonRefTracker(const AddonRefTracker&) = delete;
  AddonRefTracker& operator=(const AddonRefTracker&) = delete;

  virtual void Finalize(bool /*teardown*/) {}

  void LinkAfter(AddonRefTracker* head) {
    next_ = head->next_;
    prev_link_ = &head->next_;
    if (next_ != nullptr) next_->prev_link_ = &next_;
    head->next_ = this;
  }
  void Unlink() {
    if (prev_link_ != nullptr) *prev_link_ = next_;
    if (next_ != nullptr) next_->prev_link_ = prev_link_;
    next_ = nullptr;
    prev_link_ = nullptr;
  }
  AddonRefTracker* next() const { return next_; }

 private:
  AddonRefTracker* next_ = nullptr;
  AddonRefTracker** prev_link_ = nullptr;
};

// What becomes of an exception an add-on callback leaves behind: thrown into
// the calling script, uncaught, or by the --addon-exceptions-uncaught
// policy (uncaught when set, else a warning and dropped).
enum class AddonExceptionHandler { kRethrow, kUncaught, kByPolicy };

}  // namespace fesk

// The environment record behind AddonEnv: one per initialisation of an
// add-on module in a context.
struct AddonEnvRecord {
  AddonEnvRecord(engine::Local<engine::Context> context, std::string module_file_name);
  ~AddonEnvRecord();
  AddonEnvRecord(const AddonEnvRecord&) = delete;
  AddonEnvRecord& operator=(const AddonEnvRecord&) = delete;

  engine::Local<engine::Context> context() const { return context_.Get(isolate); }
  bool CanCallIntoScript() const;

  // Calls `call` (add-on code) and hands an exception it left pending to
  // `handler` (see the heading); false when there was one. Work the add-on
  // queued during the call goes to the thread pool when the outermost call
  // returns, all at once.
  template <typename Call>
  bool CallIntoModule(Call&& call, fesk::AddonExceptionHandler handler) {
    int32_t handle_scopes = open_handle_scopes;
    int32_t callback_scopes = open_callback_scopes;
    ClearLastError();
    ++module_call_depth;
    call();
    if (--module_call_depth == 0 && !queued_works.empty()) ScheduleQueuedWorks();
    CheckScopesBalanced(handle_scopes, callback_scopes);
    if (pending_exception.IsEmpty()) return true;
    HandlePendingException(handler);
    return false;
  }
  void HandlePendingException(fesk::AddonExceptionHandler handler);
  void ScheduleQueuedWorks();
  void CheckScopesBalanced(int32_t handle_scopes, int32_t callback_scopes) const;

  // Runs the finalize function now (teardown) or from a native immediate.
  void CallFinalizer(AddonFinalize finalize, void* data, void* hint);
  void CallFinalizerNow(AddonFinalize finalize, void* data, void* hint);

  void Ref() { ++reference_count; }
  void Unref() {
    if (--reference_count == 0) delete this;
  }

  AddonStatus SetLastError(AddonStatus status, uint32_t engine_code = 0) {
    last_error.status = status;
    last_error.engine_error_code = engine_code;
    last_error.engine_reserved = nullptr;
    return status;
  }
  AddonStatus ClearLastError() {
    last_error = AddonLastError{nullptr, nullptr, 0, AddonStatusSuccess};
    return AddonStatusSuccess;
  }

  engine::Isolate* const isolate;
  fesk::Environment* const env;
  engine::Global<engine::Context> context_;
  engine::Global<engine::Value> pending_exception;
  fesk::AddonRefTracker reference_list;
  fesk::AddonRefTracker finalizer_list;
  AddonLastError last_error{nullptr, nullptr, 0, AddonStatusSuccess};
  int32_t open_handle_scopes = 0;
  int32_t open_callback_scopes = 0;
  int32_t module_call_depth = 0;
  // Work queued inside a call into the add-on, not yet on the thread pool:
  // scheduling each at once would wake a pool thread per work.
  std::vector<AddonAsyncWork> queued_works;
  int32_t reference_count = 1;
  fesk::AddonFinalizerRecord* instance_data = nullptr;
  std::string module_file_name;
  bool in_teardown = false;
};

namespace fesk {

// One reference on an add-on environment, for entries queued on the loop
// (native immediates): dropped when the entry is destroyed, whether it ran
// or was dropped with its queue.
class AddonEnvHold {
 public:
  explicit AddonEnvHold(AddonEnv env) : env_(env) { env_->Ref(); }
  AddonEnvHold(AddonEnvHold&& other) noexcept : env_(other.env_) { other.env_ = nullptr; }
  ~AddonEnvHold() {
    if (env_ != nullptr) env_->Unref();
  }
  AddonEnvHold(const AddonEnvHold&) = delete;
  AddonEnvHold& operator=(const AddonEnvHold&) = delete;
  AddonEnv get() const { return env_; }

 private:
  AddonEnv env_;
};

// The engine try-catch of an operation that may run script: what it caught
// becomes the environment's pending exception when it closes.
class AddonTryCatch : public engine::TryCatch {
 public:
  explicit AddonTryCatch(AddonEnv env) : engine::TryCatch(env->isolate), env_(env) {}
  ~AddonTryCatch();

 private:
  AddonEnv env_;
};

// A record that runs a finalize function for native data once, and is
// destroyed by the deletion rule.
class AddonFinalizerRecord : public AddonRefTracker {
 public:
  AddonFinalizerRecord(AddonEnv env, uint32_t count, bool delete_self, AddonFinalize finalize,
                       void* data, void* hint);
  void Finalize(bool teardown) override;
  // Destroys `record` now when it is counted, self-deleting or already
  // finalized; otherwise marks it to destroy itself when finalized.
  static void Delete(AddonFinalizerRecord* record);

  void* data() const { return data_; }
  uint32_t count() const { return count_; }
  // The finalize function is not to run any more (a removed wrap).
  void ForgetFinalize() { finalize_ = nullptr; }

 protected:
  AddonEnv env_;
  AddonFinalize finalize_;
  void* data_;
  void* hint_;
  bool finalize_ran_ = false;
  uint32_t count_;
  bool delete_self_;
};

// A record that also holds a script value: strong while its count is above
// 0, weak at 0 (objects only: anything else stays strong).
class AddonReference : public AddonFinalizerRecord {
 public:
  static AddonReference* New(AddonEnv env, engine::Local<engine::Value> value, uint32_t count,
                             bool delete_self, AddonFinalize finalize = nullptr,
                             void* data = nullptr, void* hint = nullptr);
  ~AddonReference() override;

  uint32_t AddRef();
  // 0 when the count was 0 already (nothing changes then); else the new
  // count plus one, so that a release to 0 is told from a refusal.
  uint32_t Release();
  // The value, or an empty handle once it was collected.
  engine::Local<engine::Value> Get() const;
  void Finalize(bool teardown) override;

 private:
  AddonReference(AddonEnv env, engine::Local<engine::Value> value, uint32_t count,
                 bool delete_self, AddonFinalize finalize, void* data, void* hint);
  void MakeWeak();
  void ClearWeak();
  static void FirstPass(const engine::WeakCallbackInfo<AddonReference*>& info);
  static void SecondPass(const engine::WeakCallbackInfo<AddonReference*>& info);

  engine::Global<engine::Value> value_;
  AddonReference** weak_cell_ = nullptr;
  bool weak_callback_ran_ = false;
  bool can_be_weak_;
};

// The status of an engine call that gave no result: ExceptionWaiting when
// it threw, else OperationFailed.
inline AddonStatus NoResult(AddonEnv env, const engine::TryCatch& try_catch) {
  return env->SetLastError(try_catch.HasCaught() ? AddonStatusExceptionWaiting
                                                 : AddonStatusOperationFailed);
}

// Shared by the families: the value behind a handle, and back.
inline engine::Local<engine::Value> FromAddonValue(AddonValue value) {
  return engine::Local<engine::Value>(reinterpret_cast<engine::Value*>(value));
}
template <class T>
inline AddonValue ToAddonValue(engine::Local<T> local) {
  return reinterpret_cast<AddonValue>(*local);
}

// An add-on's argument array as the engine's calls take it (a value handle
// is a handle slot).
inline engine::Local<engine::Value>* AddonArguments(const AddonValue* argv) {
  return reinterpret_cast<engine::Local<engine::Value>*>(const_cast<AddonValue*>(argv));
}

// The resource object and the name of an async resource an add-on names:
// the resource converted to an object (when null, a new empty one, or
// none unless `make_missing`), the name to a string. False, with
// NeedObject or NeedString recorded and what the conversion threw dropped,
// when either fails.
bool AddonResourceAndName(AddonEnv env, AddonValue resource, AddonValue name,
                          engine::Local<engine::Object>* resource_out,
                          engine::Local<engine::String>* name_out, bool make_missing = true);

// Key creation for UTF-8 names handed in by add-ons.
engine::MaybeLocal<engine::String> InternalizedName(engine::Isolate* isolate, const char* name,
                                                    size_t length = SIZE_MAX);

// The text-length rule: SIZE_MAX means NUL-terminated, others must fit in
// 31 bits.
inline bool AddonLengthValid(size_t length) {
  return length == SIZE_MAX || length <= 2147483647u;
}

// Defines `properties` on `object` (AddonDefineProperties without the
// preamble, for class statics).
AddonStatus DefineAddonProperties(AddonEnv env, engine::Local<engine::Context> context,
                                  engine::Local<engine::Object> object, size_t count,
                                  const AddonPropertyDescriptor* properties);
// A function over `callback` whose record the function's data keeps.
engine::MaybeLocal<engine::Function> MakeAddonFunction(AddonEnv env,
                                                       engine::Local<engine::Context> context,
                                                       AddonCallback callback, void* data);

}  // namespace fesk

// The preambles. `env` must be the operation's first parameter.
#define ADDON_CHECK_ENV(env)                       \
  do {                                             \
    if ((env) == nullptr) return AddonStatusBadArgument; \
  } while (0)

#define ADDON_RETURN_STATUS_IF_FALSE(env, condition, status) \
  do {                                                       \
    if (!(condition)) return (env)->SetLastError(status);    \
  } while (0)

#define ADDON_CHECK_ARG(env, arg) \
  ADDON_RETURN_STATUS_IF_FALSE(env, (arg) != nullptr, AddonStatusBadArgument)

// Opens the script-running preamble: refuses while an exception is pending,
// clears the record, opens the try-catch `try_catch`.
#define ADDON_PREAMBLE(env)                                                     \
  ADDON_CHECK_ENV(env);                                                         \
  if (!(env)->pending_exception.IsEmpty() || !(env)->CanCallIntoScript())       \
    return (env)->SetLastError(AddonStatusExceptionWaiting);                    \
  (env)->ClearLastError();                                                      \
  ::fesk::AddonTryCatch try_catch(env)

// The end of an operation with the preamble.
#define ADDON_FINISH(env)                                                        \
  return try_catch.HasCaught() ? (env)->SetLastError(AddonStatusExceptionWaiting) \
                               : (env)->ClearLastError()

#endif  // FESK_API_ADDON_ENV_H_
