// Environment: the runtime state of one script context, everything fesk
// keeps for the scripts of that context and for the native objects bound to
// them. Created and used only on its loop thread; other threads may only
// stop it (Stop), queue thread-safe immediates and interrupts, or ask the
// engine to interrupt it.
//
// Life: construct (the context form also attaches it to its context), start
// the loop handles, bootstrap, run, Stop or reach the end of the loop,
// RunCleanup, RunAtExitCallbacks, delete.
//
// The state is grouped by concern. The class holds its identity (isolate,
// context, options, arguments, flags), the flags that say whether script
// may run, and the state it shares with script; the rest are records of
// their own, each in a small header, handed out by reference:
// diagnostics() (env_diagnostics.h), script_ids() (env_script_ids.h),
// bindings() (env_bindings.h), resources() (env_resources.h), read_stores()
// (env_read_stores.h) and loop_handles() (env_loop_state.h, with the
// private queues of immediates); the cleanup hooks are env_cleanup_hooks.h.
// The code lives in files by concern too: environment.cc (construction,
// context binding, loop start), environment_values.cc,
// environment_immediates.cc, environment_timer.cc, environment_cleanup.cc
// (cleanup hooks, at-exit, descriptors, workers), environment_teardown.cc
// (stop, exit, drain, destructor), environment_memory.cc (memory
// description, heap graph, leak check) and environment_heap_limit.cc
// (snapshots near the heap limit).
//
// Easy to get wrong:
//  - the can-call-into-script and stopping flags are written by other
//    threads: read them with atomic loads every time, never cache them;
//  - other threads signal the cross-thread async handle only while the
//    async-ready flag of the immediate queues is true, which DrainLoop
//    clears under the same mutex before the handle is closed;
//  - members are destroyed in the reverse order of their declaration: the
//    records that counted objects outlive the queues whose entries may hold
//    such objects, and the engine handles go first.
//
// The engine has no start-up heap snapshot, so environments are always
// created fresh: there is no restore road and no snapshot record argument.
#ifndef FESK_CORE_ENVIRONMENT_H_
#define FESK_CORE_ENVIRONMENT_H_

#include <uv.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/async_hook_state.h"
#include "core/child_thread.h"
#include "core/env_bindings.h"
#include "core/env_cleanup_hooks.h"
#include "core/env_diagnostics.h"
#include "core/env_loop_state.h"
#include "core/env_read_stores.h"
#include "core/env_resources.h"
#include "core/env_script_ids.h"
#include "core/env_values.h"
#include "core/environment_records.h"
#include "core/memory_graph.h"
#include "core/per_isolate_data.h"
#include "core/script_shared_array.h"
#include "core/trace_events.h"
#include "engine/engine.h"

namespace fesk {

class BindingObject;
class EnvVarStore;
class EnvironmentOptions;
class PerfState;

class Environment : public HeapRetainer {
 public:
  using CleanupCallback = void (*)(void* arg);
  using NativeImmediateQueue = ImmediateQueues::Queue;
  using ExitHandler = std::function<void(Environment*, int32_t)>;

  // The isolate form: the environment is not bound to a context yet.
  Environment(PerIsolateData* isolate_data, engine::Isolate* isolate,
              const std::vector<std::string>& args, const std::vector<std::string>& exec_args,
              uint64_t flags = kEnvDefaultFlags, uint64_t thread_id = kAllocateThreadId);
  // The context form: constructs and attaches to `context` in one step.
  Environment(PerIsolateData* isolate_data, engine::Local<engine::Context> context,
              const std::vector<std::string>& args, const std::vector<std::string>& exec_args,
              uint64_t flags = kEnvDefaultFlags, uint64_t thread_id = kAllocateThreadId);
  ~Environment() override;
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // ---- Identity and configuration ------------------------------------------
  engine::Isolate* isolate() const { return isolate_; }
  PerIsolateData* isolate_data() const { return isolate_data_; }
  uv_loop_t* event_loop() const { return isolate_data_->event_loop(); }
  engine::Local<engine::Context> context() const { return context_.Get(isolate_); }
  // The context's microtask queue, fixed when the context is attached: every
  // call from the loop into script ends with a checkpoint of it.
  engine::MicrotaskQueue* microtask_queue() const { return microtask_queue_; }
  const std::shared_ptr<EnvironmentOptions>& options() const { return options_; }
  const std::shared_ptr<EnvVarStore>& env_vars() const { return env_vars_; }
  void set_env_vars(std::shared_ptr<EnvVarStore> store) { env_vars_ = std::move(store); }
  uint64_t flags() const { return flags_; }
  bool owns_process_state() const { return (flags_ & kOwnsProcessState) != 0; }
  bool tracks_unmanaged_fds() const { return (flags_ & kTrackUnmanagedFds) != 0; }
  bool hide_console_windows() const { return (flags_ & kHideConsoleWindows) != 0; }
  bool no_native_addons() const { return (flags_ & kNoNativeAddons) != 0; }
  uint64_t thread_id() const { return thread_id_; }
  bool is_main_thread() const { return isolate_data_->worker_context() == nullptr; }
  const std::vector<std::string>& argv() const { return argv_; }
  const std::vector<std::string>& exec_argv() const { return exec_argv_; }
  const std::string& exec_path() const { return exec_path_; }
  uint64_t timer_base() const { return timer_base_; }
  uint64_t time_origin() const { return time_origin_; }

  // ---- Whether script may run ----------------------------------------------
  bool can_call_into_script() const { return can_call_into_script_.load(); }
  void set_can_call_into_script(bool value) { can_call_into_script_.store(value); }
  bool is_stopping() const { return stopping_.load(); }
  void set_stopping(bool value) { stopping_.store(value); }
  // Both flags allow script: the test every call into script makes.
  bool may_call_into_script() const { return can_call_into_script() && !is_stopping(); }
  // Ends the turn for WeakRef targets the engine kept alive during it.
  void ClearKeptObjects() { isolate()->ClearKeptObjects(); }
  bool bootstrapped() const { return bootstrapped_; }
  void set_bootstrapped(bool value) { bootstrapped_ = value; }
  bool cleanup_running() const { return cleanup_running_; }
  // Open ScriptCallScopes.
  uint64_t script_call_depth() const { return script_call_depth_; }
  void increase_script_call_depth() { ++script_call_depth_; }
  void decrease_script_call_depth() { --script_call_depth_; }
  int32_t no_abort_depth() const { return no_abort_depth_; }
  void set_no_abort_depth(int32_t depth) { no_abort_depth_ = depth; }

  // ---- State shared with script --------------------------------------------
  AsyncHookState* async_hooks() { return &async_hooks_; }
  std::vector<double>* destroy_async_id_list() { return &destroy_async_id_list_; }
  ImmediateCounters* immediate_info() { return &immediate_info_; }
  TickInfo* tick_info() { return &tick_info_; }
  SharedUint32Array& should_abort_on_uncaught_toggle() { return abort_toggle_; }
  SharedInt32Array& stream_state() { return stream_state_; }
  // The loop's cached time (ms since the timer base) as of the latest entry
  // from the loop into script: script reads it instead of calling in.
  SharedFloat64Array& loop_time() { return loop_time_; }
  void RefreshLoopTime() {
    loop_time_[0] = static_cast<double>(uv_now(event_loop()) - timer_base_);
  }
  PerfState* performance_state() const { return perf_state_.get(); }

  // ---- Records by concern --------------------------------------------------
  EnvDiagnostics& diagnostics() { return diagnostics_; }
  const EnvDiagnostics& diagnostics() const { return diagnostics_; }
  DebugCategorySwitches& debug_categories() { return diagnostics_.debug_categories; }
  const DebugCategorySwitches& debug_categories() const { return diagnostics_.debug_categories; }
  ScriptIds& script_ids() { return script_ids_; }
  EnvBindings& bindings() { return bindings_; }
  const EnvBindings& bindings() const { return bindings_; }
  EnvResources& resources() { return resources_; }
  const EnvResources& resources() const { return resources_; }
  ReadStores& read_stores() { return read_stores_; }
  EnvLoopHandles& loop_handles() { return loop_handles_; }

  // ---- Context binding and loop start (environment.cc) --------------------
  void AttachToContext(engine::Local<engine::Context> context);
  // Makes a further context (a sandbox's) one of this environment's: its
  // environment lookup, tag and binding data, its promise hooks and a place
  // in the context list. ForgetContext takes it off the list again (an
  // empty handle only drops the entries of collected contexts).
  void AdoptContext(engine::Local<engine::Context> context);
  void ForgetContext(engine::Local<engine::Context> context);
  void StartLoopHandles();
  // Users of the cross-thread async handle that keep the loop alive.
  void ModifyAsyncRefCount(int64_t delta);
  // The loop's time since the environment was made, in milliseconds.
  engine::Local<engine::Value> GetNow();
  static std::string ComputeExecPath(const std::vector<std::string>& args);

  // The environment of a context, or null (environment_lookup in
  // binding_methods.h offers the same from a callback or an isolate).
  static Environment* FromContext(engine::Local<engine::Context> context);
  // The same for the isolate's current context, without a handle scope.
  static Environment* FromCurrentContext(engine::Isolate* isolate);

  // ---- Per-environment values (environment_values.cc) ---------------------
  void CreateEnvValues();
#define V(accessor, type)                                   \
  engine::Local<engine::type> accessor() const;             \
  void set_##accessor(engine::Local<engine::type> value);
  FESK_ENV_VALUES(V)
#undef V
#define V(accessor)                                                \
  engine::Local<engine::FunctionTemplate> accessor() const;        \
  void set_##accessor(engine::Local<engine::FunctionTemplate> value);
  FESK_ENV_TEMPLATES(V)
#undef V
  // The same slots by id (for class tables that name the slot they keep).
  engine::Local<engine::FunctionTemplate> class_template(EnvTemplateId id) const;
  void set_class_template(EnvTemplateId id, engine::Local<engine::FunctionTemplate> value);

  // ---- Cleanup, at-exit, descriptors, workers (environment_cleanup.cc) ----
  void AddCleanupHook(CleanupCallback fn, void* arg);
  void RemoveCleanupHook(CleanupCallback fn, void* arg);
  bool HasCleanupHook(CleanupCallback fn, void* arg) const;
  void RunCleanup();
  void AtExit(CleanupCallback fn, void* arg);
  void RunAtExitCallbacks();
  void TrackFd(int fd);
  void UntrackFd(int fd);
  void StopWorkers();
  Environment* ParentEnvironment() const;
  void RegisterHandleCleanups();
  void PrintSyncCallStack();

  // ---- Immediates and interrupts (environment_immediates.cc) -------------
  template <typename Fn>
  void SetImmediate(Fn&& fn, bool refed = true) {
    PushNativeImmediate(NativeImmediateQueue::CreateEntry(std::forward<Fn>(fn), RefKind(refed)));
  }
  template <typename Fn>
  void SetImmediateThreadsafe(Fn&& fn, bool refed = true) {
    PushThreadsafeImmediate(
        NativeImmediateQueue::CreateEntry(std::forward<Fn>(fn), RefKind(refed)));
  }
  template <typename Fn>
  void QueueInterrupt(Fn&& fn) {
    PushInterrupt(NativeImmediateQueue::CreateEntry(std::forward<Fn>(fn), RefKind(true)));
  }
  void RequestInterrupt();
  void RunInterrupts();
  void RunNativeImmediates(bool only_refed);
  void SetImmediateKeepAlive(bool keep_alive);
  static void CheckImmediates(uv_check_t* handle);

  // ---- Timer (environment_timer.cc) ---------------------------------------
  void ScheduleTimer(int64_t duration_ms);
  void SetTimerKeepAlive(bool keep_alive);
  static void RunTimers(uv_timer_t* handle);

  // ---- Stop, exit and tear-down (environment_teardown.cc) ----------------
  // Any thread.
  void Stop();
  void Exit(int32_t code);
  void DrainLoop();
  // Does to every listed request not yet detached what a cleanup hook does
  // to other binding objects; false when there was none.
  bool CleanUpRequests();
  static void CloseOwnedHandle(Environment* env, uv_handle_t* handle, void* arg);
  // Closes a handle the environment does not list, counted like the owned
  // ones so that tear-down waits for it; `done` then gets the closed handle.
  void CloseHandle(uv_handle_t* handle, void (*done)(uv_handle_t*));
  void set_exit_handler(ExitHandler handler) { exit_handler_ = std::move(handler); }

  // ---- Memory (environment_memory.cc) -------------------------------------
  // HeapRetainer.
  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "Environment"; }
  size_t SelfSize() const override;
  bool IsGraphRoot() const override { return true; }
  // Adds the environment and its binding objects (those done initialising)
  // to a heap snapshot's graph; `data` is the Environment.
  static void BuildEmbedderGraph(engine::Isolate* isolate, NativeGraph* graph, void* data);
  // At the end of the loop: with the SNAPSHOT debug category on, lists the
  // live binding objects, the built-ins and the loaded bindings; with the
  // verification option on, aborts at the first binding object that must not
  // outlive the environment.
  void PrintLiveBindingObjects();
  void VerifyNoLeakedBindingObjects();

  // ---- Snapshots near the heap limit (environment_heap_limit.cc) ----------
  // Writes a heap snapshot of the isolate to `path`; false, with an
  // exception pending, when it could not.
  using HeapSnapshotWriter = bool (*)(Environment* env, const std::string& path);
  // The engine's near-heap-limit callback (`data` is the Environment): the
  // new heap limit, in bytes.
  static size_t OnNearHeapLimit(void* data, size_t current_heap_limit, size_t initial_heap_limit);
  // The same with the writer given.
  size_t HandleNearHeapLimit(size_t current_heap_limit, size_t initial_heap_limit,
                             HeapSnapshotWriter write);
  void AddHeapLimitCallback();
  void RemoveHeapLimitCallback(size_t initial_heap_limit);

 private:
  class EnvTraceStateObserver : public TraceStateObserver {
   public:
    explicit EnvTraceStateObserver(Environment* env) : env_(env) {}
    void OnTraceEnabled() override { UpdateCategoryState(); }
    void OnTraceDisabled() override { UpdateCategoryState(); }
    // Tells script whether the environment's trace category records now;
    // it calls script, so controllers notify on the loop thread only.
    void UpdateCategoryState();

   private:
    Environment* env_;
  };

  static NativeImmediateQueue::Flags RefKind(bool refed) {
    return refed ? NativeImmediateQueue::kRefed : NativeImmediateQueue::kUnrefed;
  }
  void Construct(const std::vector<std::string>& args, const std::vector<std::string>& exec_args);
  void PushNativeImmediate(std::unique_ptr<NativeImmediateQueue::Entry> entry);
  void PushThreadsafeImmediate(std::unique_ptr<NativeImmediateQueue::Entry> entry);
  void PushInterrupt(std::unique_ptr<NativeImmediateQueue::Entry> entry);
  // Runs one queue's entries; counts the referenced ones when asked.
  uint32_t RunImmediateQueue(NativeImmediateQueue* queue, bool only_refed, bool count_refed);
  static void OnEngineInterrupt(engine::Isolate* isolate, void* data);
  static void OnCrossThreadWake(uv_async_t* handle);
  static void OnIdlePrepare(uv_prepare_t* handle);
  static void OnIdleCheck(uv_check_t* handle);
  static void StopLoopCallback(Environment* env);
  void CloseTrackedFds();
  // The binding objects whose cleanup hooks are registered, in the hook
  // set's order.
  std::vector<BindingObject*> LiveBindingObjects() const;

  // Identity and configuration.
  engine::Isolate* const isolate_;
  PerIsolateData* const isolate_data_;
  uint64_t flags_;
  uint64_t thread_id_;
  std::vector<std::string> argv_;
  std::vector<std::string> exec_argv_;
  std::string exec_path_;
  std::shared_ptr<EnvironmentOptions> options_;
  std::shared_ptr<EnvVarStore> env_vars_;
  uint64_t timer_base_;
  uint64_t time_origin_;
  ExitHandler exit_handler_;

  // Records by concern. The counting records come before the queues, whose
  // entries may hold counted objects, so that they outlive them.
  EnvBindings bindings_;
  EnvDiagnostics diagnostics_;
  ScriptIds script_ids_;
  EnvResources resources_;
  CleanupHookSet cleanup_hooks_;
  std::list<std::pair<CleanupCallback, void*>> at_exit_functions_;
  EnvLoopHandles loop_handles_;
  ImmediateQueues immediates_;

  // Whether script may run: the two atomics are written by other threads.
  std::atomic<bool> can_call_into_script_{true};
  std::atomic<bool> stopping_{false};
  bool bootstrapped_ = false;
  bool cleanup_running_ = false;
  uint64_t script_call_depth_ = 0;
  int32_t no_abort_depth_ = 0;

  // Shared with script.
  AsyncHookState async_hooks_;
  std::vector<double> destroy_async_id_list_;
  ImmediateCounters immediate_info_;
  TickInfo tick_info_;
  SharedUint32Array abort_toggle_;
  SharedInt32Array stream_state_;
  SharedFloat64Array loop_time_;
  std::unique_ptr<PerfState> perf_state_;
  std::unique_ptr<EnvTraceStateObserver> trace_state_observer_;

  // Engine handles and read stores, released first.
  engine::Global<engine::Value> values_[static_cast<int>(EnvValueId::kCount)];
  engine::Global<engine::FunctionTemplate> templates_[static_cast<int>(EnvTemplateId::kCount)];
  engine::Global<engine::Context> context_;
  engine::MicrotaskQueue* microtask_queue_ = nullptr;
  ReadStores read_stores_;

  friend class ScriptCallScope;
};

}  // namespace fesk

#endif  // FESK_CORE_ENVIRONMENT_H_
