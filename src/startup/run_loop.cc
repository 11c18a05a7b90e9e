// The run loop and the two exit events; see run_loop.h.
//
// Exit codes are read with the engine's 32-bit conversion: 2.7 gives 2, a
// text that is not a number gives 0, and values outside the 32-bit range
// wrap.
#include "startup/run_loop.h"

#include <uv.h>

#include "core/assert.h"
#include "core/async_hooks_emit.h"
#include "core/environment.h"
#include "core/perf_state.h"
#include "core/task_platform.h"
#include "core/trace_events.h"
#include "process/warnings.h"
#include "startup/options.h"

namespace fesk {

namespace {

// Carries an environment from its first loop turn to its exit code. RunEventLoopUntilDone
// alternates libuv turns with the platform's tasks, asks the beforeExit listeners for more work
// when nothing is alive, and finishes through EmitExitEvent. Both events take their argument from
// the process object's exit code property, so scripts can change it up to the end. The stop flag
// is read again after the steps that can run for long, because it may change during them.
constexpr char kBeforeExitEvent[] = "beforeExit";
constexpr char kExitEvent[] = "exit";
constexpr char kExitingProperty[] = "_exiting";

TraceSiteSlot before_exit_site;

engine::Local<engine::String> OneByte(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

// Gives nothing when the read or the conversion throws. A property never set reads as undefined
// and converts to 0; 4294967297 wraps to 1.
engine::Maybe<int32_t> ReadExitCode(Environment* env) {
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Value> code;
  if (!env->process_object()->Get(context, env->isolate_data()->exit_code_string()).ToLocal(&code)) {
    return engine::Nothing<int32_t>();
  }
  return code->Int32Value(context);
}

}  // namespace

engine::Maybe<int32_t> RunEventLoopUntilDone(Environment* env) {
  CHECK_NOT_NULL(env);
  TaskPlatform* platform = env->isolate_data()->platform();
  CHECK_NOT_NULL(platform);
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(env->context());
  // Refuses handles made directly in this scope, where they would pile up for as long as the loop
  // runs. Code called from the loop must open its own HandleScope, as both Emit functions do.
  engine::SealHandleScope seal(isolate);
  if (env->is_stopping()) return engine::Nothing<int32_t>();

  env->diagnostics().trace_sync_io = env->options()->traceSyncIo;
  StampMilestone(env->performance_state(), kMilestoneLoopStart, uv_hrtime());
  uv_loop_t* loop = env->event_loop();
  bool more;
  do {
    if (env->is_stopping()) break;
    uv_run(loop, UV_RUN_DEFAULT);
    if (env->is_stopping()) break;
    platform->DrainIsolateTasks(isolate);
    // Asked only after the drain, since a task may have started a timer or other handle.
    more = uv_loop_alive(loop);
    // In a do-while, continue jumps to the condition below, so new work leads to another turn
    // without emitting beforeExit.
    if (more && !env->is_stopping()) continue;
    // A failed emit leaves the loop, but unless the environment is stopping, the exit event below
    // is still emitted.
    if (EmitBeforeExitEvent(env).IsNothing()) break;
    more = uv_loop_alive(loop);
  } while (more && !env->is_stopping());
  StampMilestone(env->performance_state(), kMilestoneLoopExit, uv_hrtime());

  if (env->is_stopping()) return engine::Nothing<int32_t>();
  env->diagnostics().trace_sync_io = false;
  env->PrintLiveBindingObjects();
  env->VerifyNoLeakedBindingObjects();
  return EmitExitEvent(env);
}

engine::Maybe<bool> EmitBeforeExitEvent(Environment* env) {
  TraceScope trace(&before_exit_site, "fesk.environment", "BeforeExit");
  engine::Isolate* isolate = env->isolate();
  if (!env->destroy_async_id_list()->empty()) RunDestroyHooks(env);
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  engine::Local<engine::Value> code;
  engine::Local<engine::Integer> integer;
  if (!env->process_object()->Get(context, env->isolate_data()->exit_code_string()).ToLocal(&code) ||
      !code->ToInteger(context).ToLocal(&integer) ||
      DispatchProcessEvent(env, kBeforeExitEvent, integer).IsEmpty()) {
    return engine::Nothing<bool>();
  }
  return engine::Just(true);
}

engine::Maybe<int32_t> EmitExitEvent(Environment* env) {
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  engine::Local<engine::Object> process = env->process_object();
  int32_t code;
  // The flag is set first so that exit listeners already see it.
  if (process->Set(context, OneByte(isolate, kExitingProperty), engine::True(isolate)).IsNothing() ||
      !ReadExitCode(env).To(&code) ||
      DispatchProcessEvent(env, kExitEvent, engine::Integer::New(isolate, code)).IsEmpty()) {
    return engine::Nothing<int32_t>();
  }
  // Read a second time for the listeners' sake: if the code was 0 and a listener sets 3, listeners
  // were passed 0 and the caller gets 3.
  return ReadExitCode(env);
}

void NotifyBeforeExit(Environment* env) { (void)EmitBeforeExitEvent(env); }

int32_t NotifyExit(Environment* env) { return EmitExitEvent(env).FromMaybe(1); }

}  // namespace fesk
