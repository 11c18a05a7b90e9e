// Add-on thread-safe functions (fesk_addon.h): any thread queues items, the
// loop thread hands them, in order, to the add-on's call-script function.
//
// The mutex guards the queue, the thread count, the closing flag and the
// count of callers blocked on a full queue; everything else is the loop
// thread's. Wake-ups that arrive while a dispatch runs are folded into it
// through the dispatch state (bit 0x1: dispatching, bit 0x2: woken), so a
// busy producer does not send one async signal per item.
//
// Easy to get wrong:
//  - each item taken wakes one caller blocked on a full queue, whether or
//    not the queue was full just before: otherwise callers left waiting
//    after the loop drained faster than the others refilled never wake;
//  - closing (an abort, the last release with an empty queue, teardown)
//    wakes every caller blocked on a full queue, not one: each then returns
//    FunctionShuttingDown. The object is destroyed only once the last of
//    them has left its wait, since they still hold the mutex and condition;
//  - one wake-up dispatches at most 999 items and asks for another wake-up
//    when more remain, so that one busy function cannot starve the loop;
//  - finalisation runs the thread finalizer first and only then hands each
//    item still queued back to call-script with a null environment, for
//    the add-on to free; so does an environment that has stopped running
//    script (a worker ending) when its loop wakes the function again.
#include <uv.h>

#include <atomic>
#include <deque>
#include <memory>

#include "api/addon_env.h"
#include "api/embedding.h"
#include "core/assert.h"
#include "core/coded_errors.h"
#include "core/environment.h"

using fesk::FromAddonValue;
using fesk::ToAddonValue;

namespace {

constexpr uint8_t kDispatching = 0x1;
constexpr uint8_t kWoken = 0x2;
// One more than the most items one wake-up dispatches.
constexpr int kDispatchBudget = 1000;

constexpr char kCallFailedMessage[] = "The thread-safe function could not call its function";

// Calls the script function with no arguments, undefined as receiver.
void DefaultCallScript(AddonEnv env, AddonValue function, void* /*context*/, void* /*data*/) {
  if (env == nullptr || function == nullptr) return;
  AddonValue undefined;
  AddonFetchUndefined(env, &undefined);
  AddonStatus status = AddonCallFunction(env, undefined, function, 0, nullptr, nullptr);
  if (status != AddonStatusSuccess && status != AddonStatusExceptionWaiting) {
    AddonThrowError(env, fesk::ErrorCodeText(fesk::ErrorCode::kAddonThreadsafeCallFailed),
                    kCallFailedMessage);
  }
}

}  // namespace

struct AddonThreadSafeFunctionRecord : public fesk::EmbedderAsyncResource {
  AddonThreadSafeFunctionRecord(AddonEnv env, engine::Local<engine::Object> resource,
                                const char* name, engine::Local<engine::Value> function,
                                size_t queue_limit, size_t thread_count, void* finalize_data,
                                AddonFinalize finalize, void* context,
                                AddonThreadSafeCallScript call_script)
      : EmbedderAsyncResource(env->isolate, resource, name),
        thread_count_(thread_count),
        context_(context),
        queue_limit_(queue_limit),
        env_(env),
        finalize_data_(finalize_data),
        finalize_(finalize),
        call_script_(call_script != nullptr ? call_script : DefaultCallScript) {
    CHECK_EQ(uv_mutex_init(&mutex_), 0);
    if (!function.IsEmpty()) function_.Reset(env->isolate, function);
    env->env->AddCleanupHook(OnTeardown, this);
    env->Ref();
  }

  ~AddonThreadSafeFunctionRecord() override {
    env_->env->RemoveCleanupHook(OnTeardown, this);
    if (has_condition_) {
      uv_mutex_lock(&mutex_);
      while (waiters_ > 0) uv_cond_wait(&condition_, &mutex_);
      uv_mutex_unlock(&mutex_);
      uv_cond_destroy(&condition_);
    }
    uv_mutex_destroy(&mutex_);
    function_.Reset();
    env_->Unref();
  }

  // False when the loop's async handle (or the condition) could not be
  // made; the object is then destroyed without finalisation.
  bool Init() {
    if (queue_limit_ > 0) {
      if (uv_cond_init(&condition_) != 0) return false;
      has_condition_ = true;
    }
    if (uv_async_init(env_->env->event_loop(), &async_, OnWake) != 0) return false;
    async_.data = this;
    async_made_ = true;
    return true;
  }

  AddonStatus Call(void* data, AddonCallMode mode) {
    uv_mutex_lock(&mutex_);
    for (;;) {
      if (queue_limit_ == 0 || queue_.size() < queue_limit_) {
        if (closing_) break;
        queue_.push_back(data);
        Wake();
        uv_mutex_unlock(&mutex_);
        return AddonStatusSuccess;
      }
      if (closing_) break;
      if (mode == AddonCallModeNonblocking) {
        uv_mutex_unlock(&mutex_);
        return AddonStatusCallQueueAtLimit;
      }
      ++waiters_;
      uv_cond_wait(&condition_, &mutex_);
      --waiters_;
      // The last waiter to leave a closing function tells its destructor.
      if (closing_ && waiters_ == 0) uv_cond_broadcast(&condition_);
    }
    AddonStatus status = AddonStatusBadArgument;
    if (thread_count_ > 0) {
      --thread_count_;
      status = AddonStatusFunctionShuttingDown;
    }
    uv_mutex_unlock(&mutex_);
    return status;
  }

  AddonStatus Acquire() {
    uv_mutex_lock(&mutex_);
    AddonStatus status = AddonStatusFunctionShuttingDown;
    if (!closing_) {
      ++thread_count_;
      status = AddonStatusSuccess;
    }
    uv_mutex_unlock(&mutex_);
    return status;
  }

  AddonStatus Release(AddonReleaseMode mode) {
    uv_mutex_lock(&mutex_);
    if (thread_count_ == 0) {
      uv_mutex_unlock(&mutex_);
      return AddonStatusBadArgument;
    }
    --thread_count_;
    if ((thread_count_ == 0 || mode == AddonReleaseModeAbort) && !closing_) {
      if (mode == AddonReleaseModeAbort) SetClosingLocked();
      Wake();
    }
    uv_mutex_unlock(&mutex_);
    return AddonStatusSuccess;
  }

  void* context() const { return context_; }
  uv_async_t* async_handle() { return &async_; }

  // Destroys an object whose Init failed (its async handle, if made, is
  // closed first).
  void Discard() {
    if (!async_made_) {
      delete this;
      return;
    }
    uv_close(reinterpret_cast<uv_handle_t*>(&async_), [](uv_handle_t* handle) {
      delete static_cast<AddonThreadSafeFunctionRecord*>(handle->data);
    });
  }

 private:
  // Under the mutex: nothing more is accepted, and every blocked caller
  // wakes up to find that out.
  void SetClosingLocked() {
    closing_ = true;
    if (has_condition_) uv_cond_broadcast(&condition_);
  }

  // Any thread, under the mutex (or on the loop thread): asks the loop
  // thread to dispatch, unless a running dispatch will see the request.
  void Wake() {
    uint8_t before = dispatch_state_.fetch_or(kWoken);
    if ((before & kDispatching) == 0) CHECK_EQ(uv_async_send(&async_), 0);
  }

  static void OnWake(uv_async_t* handle) {
    auto* self = static_cast<AddonThreadSafeFunctionRecord*>(handle->data);
    for (int budget = kDispatchBudget; --budget > 0;) {
      self->dispatch_state_.store(kDispatching);
      bool more = self->DispatchOne();
      if (self->dispatch_state_.exchange(0) != kDispatching) more = true;
      if (!more) return;
    }
    self->Wake();
  }

  // Hands the next item to call-script; whether more remain.
  bool DispatchOne() {
    void* item = nullptr;
    bool popped = false, more = false, close = false;
    // An environment on its way out runs its loop once more to close its
    // handles, but script no longer: items then wait for the hand-back
    // after the finalizer rather than reach a callback that cannot run.
    bool stopping = !env_->CanCallIntoScript();
    uv_mutex_lock(&mutex_);
    if (stopping && !closing_) SetClosingLocked();
    if (closing_) {
      close = true;
    } else {
      if (!queue_.empty()) {
        item = queue_.front();
        queue_.pop_front();
        popped = true;
        // Every slot freed wakes a blocked caller, not only the one freed
        // from a full queue: the loop may drain faster than callers refill,
        // and callers still waiting then would wait for a full queue that
        // no one is left to fill.
        if (waiters_ > 0) uv_cond_signal(&condition_);
        more = !queue_.empty();
      }
      if (queue_.empty() && thread_count_ == 0) {
        SetClosingLocked();
        close = true;
        more = false;
      }
    }
    uv_mutex_unlock(&mutex_);
    if (close) CloseHandles();
    if (popped) {
      engine::HandleScope scope(env_->isolate);
      engine::Context::Scope context_scope(env_->context());
      fesk::EmbedderCallbackScope callback_scope(this);
      AddonValue function =
          function_.IsEmpty() ? nullptr : ToAddonValue(function_.Get(env_->isolate));
      env_->CallIntoModule([&] { call_script_(env_, function, context_, item); },
                           fesk::AddonExceptionHandler::kByPolicy);
    }
    return more;
  }

  // Loop thread: closes the async handle once; its close callback
  // finalises the function.
  void CloseHandles() {
    if (handles_closing_) return;
    handles_closing_ = true;
    env_->env->resources().IncreaseClosingHandles();
    uv_close(reinterpret_cast<uv_handle_t*>(&async_), [](uv_handle_t* handle) {
      auto* self = static_cast<AddonThreadSafeFunctionRecord*>(handle->data);
      self->env_->env->resources().DecreaseClosingHandles();
      self->Finalize();
    });
  }

  void Finalize() {
    {
      engine::HandleScope scope(env_->isolate);
      engine::Context::Scope context_scope(env_->context());
      if (finalize_ != nullptr) {
        fesk::EmbedderCallbackScope callback_scope(this);
        env_->CallIntoModule([&] { finalize_(env_, finalize_data_, context_); },
                             fesk::AddonExceptionHandler::kByPolicy);
      }
    }
    for (;;) {
      uv_mutex_lock(&mutex_);
      if (queue_.empty()) {
        uv_mutex_unlock(&mutex_);
        break;
      }
      void* item = queue_.front();
      queue_.pop_front();
      uv_mutex_unlock(&mutex_);
      call_script_(nullptr, nullptr, context_, item);
    }
    delete this;
  }

  static void OnTeardown(void* arg) {
    auto* self = static_cast<AddonThreadSafeFunctionRecord*>(arg);
    uv_mutex_lock(&self->mutex_);
    self->SetClosingLocked();
    uv_mutex_unlock(&self->mutex_);
    self->CloseHandles();
  }

  uv_mutex_t mutex_;
  uv_cond_t condition_;
  bool has_condition_ = false;
  std::deque<void*> queue_;
  uv_async_t async_;
  size_t thread_count_;
  size_t waiters_ = 0;
  bool closing_ = false;
  std::atomic<uint8_t> dispatch_state_{0};
  void* const context_;
  const size_t queue_limit_;
  engine::Global<engine::Value> function_;
  AddonEnv const env_;
  void* const finalize_data_;
  const AddonFinalize finalize_;
  const AddonThreadSafeCallScript call_script_;
  bool handles_closing_ = false;
  bool async_made_ = false;
};

AddonStatus AddonMakeThreadSafeFunction(AddonEnv env, AddonValue function, AddonValue resource,
                                        AddonValue resource_name, size_t queue_limit,
                                        size_t initial_thread_count, void* finalize_data,
                                        AddonFinalize finalize, void* context,
                                        AddonThreadSafeCallScript call_script,
                                        AddonThreadSafeFunction* result) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, resource_name);
  ADDON_CHECK_ARG(env, result);
  ADDON_RETURN_STATUS_IF_FALSE(env, initial_thread_count > 0, AddonStatusBadArgument);
  engine::HandleScope scope(env->isolate);
  engine::Local<engine::Value> script_function;
  if (function == nullptr) {
    ADDON_CHECK_ARG(env, call_script);
  } else {
    script_function = FromAddonValue(function);
    ADDON_RETURN_STATUS_IF_FALSE(env, script_function->IsFunction(), AddonStatusBadArgument);
  }
  engine::Local<engine::Object> object;
  engine::Local<engine::String> name;
  if (!fesk::AddonResourceAndName(env, resource, resource_name, &object, &name)) {
    return env->last_error.status;
  }
  engine::String::Utf8Value name_text(env->isolate, name);
  auto* record = new AddonThreadSafeFunctionRecord(
      env, object, *name_text, script_function, queue_limit, initial_thread_count,
      finalize_data, finalize, context, call_script);
  if (!record->Init()) {
    record->Discard();
    return env->SetLastError(AddonStatusOperationFailed);
  }
  *result = record;
  return env->ClearLastError();
}

AddonStatus AddonCallThreadSafeFunction(AddonThreadSafeFunction function, void* data,
                                        AddonCallMode mode) {
  CHECK_NOT_NULL(function);
  return function->Call(data, mode);
}

AddonStatus AddonAcquireThreadSafeFunction(AddonThreadSafeFunction function) {
  CHECK_NOT_NULL(function);
  return function->Acquire();
}

AddonStatus AddonReleaseThreadSafeFunction(AddonThreadSafeFunction function,
                                           AddonReleaseMode mode) {
  CHECK_NOT_NULL(function);
  return function->Release(mode);
}

AddonStatus AddonFetchThreadSafeContext(AddonThreadSafeFunction function, void** result) {
  CHECK_NOT_NULL(function);
  CHECK_NOT_NULL(result);
  *result = function->context();
  return AddonStatusSuccess;
}

AddonStatus AddonRefThreadSafeFunction(AddonEnv env, AddonThreadSafeFunction function) {
  CHECK_NOT_NULL(function);
  uv_ref(reinterpret_cast<uv_handle_t*>(function->async_handle()));
  return env == nullptr ? AddonStatusSuccess : env->ClearLastError();
}

AddonStatus AddonUnrefThreadSafeFunction(AddonEnv env, AddonThreadSafeFunction function) {
  CHECK_NOT_NULL(function);
  uv_unref(reinterpret_cast<uv_handle_t*>(function->async_handle()));
  return env == nullptr ? AddonStatusSuccess : env->ClearLastError();
}
