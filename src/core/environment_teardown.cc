// The end of an environment: Stop (any thread), Exit, the drain of its loop
// and its destructor.
//
// Tear-down order (the owner drives it): mark stopping, stop the workers,
// RunCleanup (which drains the loop: cancel requests, close handle wrappers,
// close the environment's own handles, run the loop until nothing is
// closing or in flight), RunAtExitCallbacks, delete.
//
// Easy to get wrong: Stop may run on another thread at any moment, even
// during or after DrainLoop. It only stores atomics, asks the engine to
// terminate and queues a thread-safe immediate, which signals the async
// handle only while the async-ready flag is set; DrainLoop clears that flag under
// the same mutex before the handle is closed.
#include <uv.h>

#include <cstdio>

#include "core/addon_library.h"
#include "core/assert.h"
#include "core/binding_object.h"
#include "core/env_var_store.h"
#include "core/environment.h"
#include "core/exception_print.h"
#include "core/loop_handle_wrap.h"
#include "core/options.h"
#include "core/perf_state.h"
#include "core/request_wrap.h"

namespace fesk {

namespace {

constexpr char kEnvironmentCategory[] = "fesk.environment";
TraceSiteSlot environment_end_site;

// What CloseOwnedHandle leaves in a handle's data until its close completes.
struct CloseRecord {
  Environment* env;
  void* previous_data;
  void (*done)(uv_handle_t*) = nullptr;
};

}  // namespace

void Environment::Stop() {
  set_can_call_into_script(false);
  set_stopping(true);
  isolate_->TerminateExecution();
  SetImmediateThreadsafe(StopLoopCallback);
}

void Environment::StopLoopCallback(Environment* env) { uv_stop(env->event_loop()); }

void Environment::Exit(int32_t code) {
  if (options_->traceExit) {
    engine::HandleScope scope(isolate_);
    engine::Isolate::DisallowJavascriptExecutionScope no_script(
        isolate_, engine::Isolate::DisallowJavascriptExecutionScope::CRASH_ON_FAILURE);
    if (is_main_thread()) {
      fprintf(stderr, "(fesk:%d) ", uv_os_getpid());
    } else {
      fprintf(stderr, "(fesk:%d, thread:%llu) ", uv_os_getpid(),
              static_cast<unsigned long long>(thread_id_));
    }
    fprintf(stderr, "WARNING: Exited the environment with code %d\n", code);
    PrintStackFrames(isolate_,
                     engine::StackTrace::CurrentStackTrace(isolate_, 10, engine::StackTrace::kDetailed));
  }
  exit_handler_(this, code);
}

void Environment::DrainLoop() {
  uv_mutex_lock(&immediates_.threadsafe_mutex);
  immediates_.async_ready = false;
  uv_mutex_unlock(&immediates_.threadsafe_mutex);

  engine::Isolate::DisallowJavascriptExecutionScope no_script(
      isolate_, engine::Isolate::DisallowJavascriptExecutionScope::THROW_ON_FAILURE);
  RunNativeImmediates(true);

  // Each step may unlink the entry it acts on; take the next one first.
  for (ListLink* link = resources_.request_wraps()->next(); link != resources_.request_wraps();) {
    ListLink* next = link->next();
    RequestListEntry::FromListLink(link)->Cancel();
    link = next;
  }
  for (ListLink* link = resources_.handle_wraps()->next(); link != resources_.handle_wraps();) {
    ListLink* next = link->next();
    LoopHandleWrap::FromListLink(link)->Close();
    link = next;
  }
  std::list<EnvResources::HandleCleanup> cleanups;
  cleanups.swap(resources_.handle_cleanups());
  for (const EnvResources::HandleCleanup& cleanup : cleanups) {
    cleanup.cb(this, cleanup.handle, cleanup.arg);
  }

  while (resources_.HasPendingWork()) {
    uv_run(event_loop(), UV_RUN_ONCE);
  }
}

void Environment::CloseOwnedHandle(Environment* env, uv_handle_t* handle, void*) {
  env->resources_.IncreaseClosingHandles();
  handle->data = new CloseRecord{env, handle->data};
  uv_close(handle, [](uv_handle_t* closed) {
    auto* record = static_cast<CloseRecord*>(closed->data);
    record->env->resources_.DecreaseClosingHandles();
    closed->data = record->previous_data;
    delete record;
  });
}

void Environment::CloseHandle(uv_handle_t* handle, void (*done)(uv_handle_t*)) {
  resources_.IncreaseClosingHandles();
  handle->data = new CloseRecord{this, handle->data, done};
  uv_close(handle, [](uv_handle_t* closed) {
    auto* record = static_cast<CloseRecord*>(closed->data);
    record->env->resources_.DecreaseClosingHandles();
    closed->data = record->previous_data;
    void (*done)(uv_handle_t*) = record->done;
    delete record;
    done(closed);
  });
}

Environment::~Environment() {
  if (ImmediateQueues::PendingInterrupt* pending = immediates_.pending_interrupt.load()) {
    // The interrupt may still arrive; it must find no environment. Running
    // a script lets the engine deliver it now, so that its record is freed;
    // the script makes a call because this engine checks for interrupts at
    // calls and loops, not when an empty script starts.
    pending->env.store(nullptr);
    engine::Isolate::AllowJavascriptExecutionScope allow(isolate_);
    engine::HandleScope scope(isolate_);
    engine::TryCatch try_catch(isolate_);
    engine::Local<engine::Context> context = this->context();
    engine::Context::Scope context_scope(context);
    engine::Local<engine::Script> script;
    engine::Local<engine::String> source =
        engine::String::NewFromUtf8(isolate_, "(() => {})()").ToLocalChecked();
    if (engine::Script::Compile(context, source).ToLocal(&script)) {
      (void)script->Run(context);
    }
  }
  CHECK(is_stopping());
  if (diagnostics_.heap_limit.callback_registered) RemoveHeapLimitCallback(0);

  engine::HandleScope scope(isolate_);
  if (!context_.IsEmpty()) {
    context()->SetAlignedPointerInEmbedderData(32, nullptr);
  }
  if (trace_state_observer_ != nullptr) {
    if (TracingController* controller = CurrentTraceController()) {
      controller->RemoveTraceStateObserver(trace_state_observer_.get());
    }
  }
  const uint8_t* flag = CachedCategoryFlag(&environment_end_site, kEnvironmentCategory);
  if (TraceCategoryRecords(flag)) {
    EmitTraceEvent(kTracePhaseNestableAsyncEnd, flag, "Environment", nullptr,
                   reinterpret_cast<uint64_t>(this), 0, kTraceEventFlagHasId);
  }
  if (!is_main_thread()) {
    for (AddonLibrary& addon : bindings_.addons()) addon.Close();
  }
  CHECK_EQ(resources_.live_binding_objects(), 0);

  uv_mutex_destroy(&immediates_.threadsafe_mutex);
}

}  // namespace fesk
