// The environment timer: one libuv timer for all script timers. Script keeps
// its own timer lists; native code keeps the handle armed for the earliest
// expiry and, when it fires, calls the script's timers callback with the
// time since the timer base. Script answers with the next expiry: 0 for
// none, positive to keep the loop alive, negative for an expiry that should
// not (the timer is then unreferenced).
#include <cstdlib>

#include "core/assert.h"
#include "core/environment.h"
#include "core/exception_guard.h"
#include "core/script_call_scope.h"

namespace fesk {

namespace {
TraceSiteSlot run_timers_site;
constexpr char kEnvironmentCategory[] = "fesk.environment";
}  // namespace

void Environment::ScheduleTimer(int64_t duration_ms) {
  if (cleanup_running_) return;
  uv_timer_start(&loop_handles_.timer, RunTimers, duration_ms, 0);
}

void Environment::SetTimerKeepAlive(bool keep_alive) {
  if (cleanup_running_) return;
  if (keep_alive) {
    uv_ref(reinterpret_cast<uv_handle_t*>(&loop_handles_.timer));
  } else {
    uv_unref(reinterpret_cast<uv_handle_t*>(&loop_handles_.timer));
  }
}

void Environment::RunTimers(uv_timer_t* handle) {
  auto* env = static_cast<Environment*>(handle->data);
  TraceScope trace(&run_timers_site, kEnvironmentCategory, "RunTimers");
  if (!env->may_call_into_script()) return;

  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(env->context());
  engine::Local<engine::Object> process = env->process_object();
  ScriptCallScope call_scope(env, process, AsyncContext{0, 0});

  engine::Local<engine::Value> now = env->GetNow();
  engine::Local<engine::Function> callback = env->timers_callback_function();
  engine::Local<engine::Value> result;
  // A callback that throws has not run every timer: call it again (the
  // exception reaches the message listeners) until it returns normally.
  while (!callback.IsEmpty()) {
    ExceptionGuard guard(env, ExceptionGuard::kNormal);
    guard.try_catch().SetVerbose(true);
    if (callback->Call(env->context(), process, 1, &now).ToLocal(&result)) break;
    if (!env->may_call_into_script()) return;
  }
  if (result.IsEmpty()) return;

  int64_t expiry = result->IntegerValue(env->context()).FromJust();
  uv_handle_t* timer = reinterpret_cast<uv_handle_t*>(handle);
  if (expiry == 0) {
    uv_unref(timer);
    return;
  }
  int64_t elapsed = static_cast<int64_t>(uv_now(env->event_loop()) - env->timer_base());
  int64_t timeout = llabs(expiry) - elapsed;
  if (timeout <= 0) timeout = 1;
  if (!env->cleanup_running_) uv_timer_start(handle, RunTimers, timeout, 0);
  if (expiry > 0) {
    uv_ref(timer);
  } else {
    uv_unref(timer);
  }
}

}  // namespace fesk
