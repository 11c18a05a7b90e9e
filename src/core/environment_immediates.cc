// Native immediates, thread-safe immediates and interrupts, and the check
// handle that also drives the script-side immediate queue.
//
// Three queues: native immediates (loop thread only, run in the check phase
// of each iteration), thread-safe immediates (any thread; run after a wake-up
// of the cross-thread async handle) and interrupts (any thread; run from
// inside the engine while script executes, or before the next immediates).
// Other threads push under the thread-safe mutex and signal the async handle
// only while the async-ready flag is set; the loop thread moves a whole queue out
// under the mutex and runs the entries without it, so an entry may queue
// more work.
#include "core/assert.h"
#include "core/environment.h"
#include "core/exception_guard.h"
#include "core/make_callback.h"
#include "core/script_call_scope.h"
#include "core/host_hooks.h"

namespace fesk {

namespace {
TraceSiteSlot run_immediates_site;
TraceSiteSlot check_immediates_site;
constexpr char kEnvironmentCategory[] = "fesk.environment";
}  // namespace

void Environment::PushNativeImmediate(std::unique_ptr<NativeImmediateQueue::Entry> entry) {
  if (entry->is_refed()) {
    if (immediate_info_.ref_count() == 0) SetImmediateKeepAlive(true);
    immediate_info_.ref_count_inc(1);
  }
  immediates_.native.Push(std::move(entry));
}

void Environment::PushThreadsafeImmediate(std::unique_ptr<NativeImmediateQueue::Entry> entry) {
  uv_mutex_lock(&immediates_.threadsafe_mutex);
  immediates_.threadsafe.Push(std::move(entry));
  if (immediates_.async_ready) uv_async_send(&loop_handles_.cross_thread_async);
  uv_mutex_unlock(&immediates_.threadsafe_mutex);
}

void Environment::PushInterrupt(std::unique_ptr<NativeImmediateQueue::Entry> entry) {
  uv_mutex_lock(&immediates_.threadsafe_mutex);
  immediates_.interrupts.Push(std::move(entry));
  if (immediates_.async_ready) uv_async_send(&loop_handles_.cross_thread_async);
  uv_mutex_unlock(&immediates_.threadsafe_mutex);
  RequestInterrupt();
}

void Environment::RequestInterrupt() {
  auto* record = new ImmediateQueues::PendingInterrupt{this};
  ImmediateQueues::PendingInterrupt* expected = nullptr;
  if (!immediates_.pending_interrupt.compare_exchange_strong(expected, record)) {
    delete record;  // one engine interrupt is pending already; it runs them all
    return;
  }
  isolate_->RequestInterrupt(OnEngineInterrupt, record);
}

void Environment::OnEngineInterrupt(engine::Isolate*, void* data) {
  using PendingInterrupt = ImmediateQueues::PendingInterrupt;
  std::unique_ptr<PendingInterrupt> record(static_cast<PendingInterrupt*>(data));
  Environment* env = record->env.load();
  if (env == nullptr) return;
  env->immediates_.pending_interrupt.exchange(nullptr);
  env->RunInterrupts();
}

void Environment::RunInterrupts() {
  while (immediates_.interrupts.size() != 0) {
    NativeImmediateQueue queue;
    uv_mutex_lock(&immediates_.threadsafe_mutex);
    immediates_.interrupts.MoveInto(&queue);
    uv_mutex_unlock(&immediates_.threadsafe_mutex);
    while (std::unique_ptr<NativeImmediateQueue::Entry> entry = queue.Shift()) {
      entry->Call(this);
    }
  }
}

uint32_t Environment::RunImmediateQueue(NativeImmediateQueue* queue, bool only_refed,
                                        bool count_refed) {
  uint32_t refed = 0;
  auto guard = std::make_unique<ExceptionGuard>(this, ExceptionGuard::kNormal);
  while (std::unique_ptr<NativeImmediateQueue::Entry> entry = queue->Shift()) {
    if (entry->is_refed()) {
      if (count_refed) ++refed;
      entry->Call(this);
    } else if (!only_refed) {
      entry->Call(this);
    }
    entry.reset();
    if (guard->HasCaught()) {
      if (!guard->HasTerminated() && may_call_into_script()) {
        GetHostHooks().raise_caught_as_uncaught(isolate_, guard->try_catch());
      }
      // A fresh try-catch for the entries that follow.
      guard.reset();
      guard = std::make_unique<ExceptionGuard>(this, ExceptionGuard::kNormal);
    }
  }
  return refed;
}

void Environment::RunNativeImmediates(bool only_refed) {
  TraceScope trace(&run_immediates_site, kEnvironmentCategory, "RunNativeImmediates");
  // Most turns of the loop find nothing queued: they need no call scope,
  // unless its end has ticks to run (those left after one threw).
  if (immediates_.native.size() == 0 && immediates_.threadsafe.size() == 0 &&
      immediates_.interrupts.size() == 0 && !tick_info()->has_tick_scheduled() &&
      !tick_info()->has_rejection_to_warn()) {
    if (immediate_info_.ref_count() == 0 && !cleanup_running_) {
      uv_idle_stop(&loop_handles_.immediate_idle);
    }
    return;
  }
  engine::HandleScope scope(isolate_);
  ScriptCallScope call_scope(this, engine::Object::New(isolate_), AsyncContext{0, 0});

  RunInterrupts();
  uint32_t refed = RunImmediateQueue(&immediates_.native, only_refed, true);
  immediate_info_.ref_count_dec(refed);
  if (immediate_info_.ref_count() == 0 && !cleanup_running_) {
    uv_idle_stop(&loop_handles_.immediate_idle);
  }

  if (immediates_.threadsafe.size() != 0) {
    NativeImmediateQueue queue;
    uv_mutex_lock(&immediates_.threadsafe_mutex);
    immediates_.threadsafe.MoveInto(&queue);
    uv_mutex_unlock(&immediates_.threadsafe_mutex);
    RunImmediateQueue(&queue, only_refed, false);
  }
}

void Environment::CheckImmediates(uv_check_t* handle) {
  auto* env = static_cast<Environment*>(handle->data);
  TraceScope trace(&check_immediates_site, kEnvironmentCategory, "CheckImmediates");
  engine::HandleScope scope(env->isolate());
  engine::Context::Scope context_scope(env->context());

  env->RunNativeImmediates(false);

  if (env->immediate_info_.count() != 0 && env->may_call_into_script()) {
    engine::Local<engine::Function> callback = env->immediate_callback_function();
    engine::Local<engine::Object> process = env->process_object();
    if (!callback.IsEmpty()) {
      do {
        if (MakeCallbackWithFunction(env->isolate(), process, callback, 0, nullptr,
                                     AsyncContext{0, 0})
                .IsEmpty()) {
          break;
        }
      } while (env->immediate_info_.has_outstanding() && env->may_call_into_script());
    }
  }

  if (env->immediate_info_.ref_count() == 0 && !env->cleanup_running_) {
    uv_idle_stop(&env->loop_handles_.immediate_idle);
  }
}

void Environment::SetImmediateKeepAlive(bool keep_alive) {
  if (cleanup_running_) return;
  if (keep_alive) {
    uv_idle_start(&loop_handles_.immediate_idle, [](uv_idle_t*) {});
  } else {
    uv_idle_stop(&loop_handles_.immediate_idle);
  }
}

}  // namespace fesk
