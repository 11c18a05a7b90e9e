// Environment: construction, binding to a context and the start of its own
// loop handles.
//
// The environment is found from a context through embedder data: slot 32
// holds the Environment, slot 35 the address of a marker unique to fesk
// (another embedder may use the low slots for itself), slot 36 the binding
// data store. All six own loop handles are unreferenced (or, for the idle
// handle, started only on demand), so they never keep the loop alive alone.
#include "core/environment.h"

#include <uv.h>

#include "core/assert.h"
#include "core/async_trace_events.h"
#include "core/binding_object.h"
#include "core/env_var_store.h"
#include "core/exception_guard.h"
#include "core/host_hooks.h"
#include "core/options.h"
#include "core/perf_state.h"
#include "core/process_state.h"
#include "core/thread_ids.h"
#include "core/trace_arg_value.h"

namespace fesk {

namespace {

constexpr int kContextEnvironmentSlot = 32;
// The tag slot has a higher number than the environment slot, so a context with enough fields for
// the tag also has one for the environment. FromContext relies on this and compares the field
// count with this slot alone.
constexpr int kContextTagSlot = 35;
constexpr int kContextBindingDataSlot = 36;
// Its address is the tag of contexts that carry an environment.
const int context_tag_marker = 0;
// Embedder data takes a plain void*, hence the cast. Only the address is ever compared; nothing
// writes through the pointer.
void* const kContextTag = const_cast<int*>(&context_tag_marker);

constexpr char kEnvironmentCategory[] = "fesk.environment";
TraceSiteSlot environment_trace_site;

std::unique_ptr<TraceArgValue> TraceArguments(const std::vector<std::string>& args,
                                              const std::vector<std::string>& exec_args) {
  std::unique_ptr<TraceArgValue> value = TraceArgValue::Create();
  value->BeginArray("args");
  for (const std::string& arg : args) value->AppendString(arg.c_str());
  value->EndArray();
  value->BeginArray("exec_args");
  for (const std::string& arg : exec_args) value->AppendString(arg.c_str());
  value->EndArray();
  return value;
}

}  // namespace

void ImmediateCounters::MemoryInfo(MemoryGraph* graph) const {
  graph->TrackSharedArray("fields", fields_);
}

void TickInfo::MemoryInfo(MemoryGraph* graph) const {
  graph->TrackSharedArray("fields", fields_);
}

DebugHostPort::DebugHostPort(const std::string& host, int32_t port)
    : host(host), port(port) {
  CHECK_EQ(uv_mutex_init(&mutex), 0);
}

DebugHostPort::~DebugHostPort() { uv_mutex_destroy(&mutex); }

// The two clocks differ: timer_base_ is the loop's cached time in milliseconds, while time_origin_
// is the high-resolution clock in nanoseconds. The exit handler looks the host hooks up when it is
// called, not now. Construct runs in the body, when every member has been initialised.
Environment::Environment(PerIsolateData* isolate_data, engine::Isolate* isolate,
                         const std::vector<std::string>& args,
                         const std::vector<std::string>& exec_args, uint64_t flags,
                         uint64_t thread_id)
    : isolate_(isolate),
      isolate_data_(isolate_data),
      flags_(flags),
      thread_id_(thread_id == kAllocateThreadId ? AllocateThreadId() : thread_id),
      timer_base_(uv_now(isolate_data->event_loop())),
      time_origin_(uv_hrtime()),
      exit_handler_([](Environment* env, int32_t code) { GetHostHooks().exit_process(env, code); }),
      async_hooks_(isolate, this),
      immediate_info_(isolate),
      tick_info_(isolate),
      abort_toggle_(isolate, 1),
      stream_state_(isolate, 4),
      loop_time_(isolate, 1) {
  Construct(args, exec_args);
}

Environment::Environment(PerIsolateData* isolate_data, engine::Local<engine::Context> context,
                         const std::vector<std::string>& args,
                         const std::vector<std::string>& exec_args, uint64_t flags,
                         uint64_t thread_id)
    : Environment(isolate_data, context->GetIsolate(), args, exec_args, flags, thread_id) {
  // Must follow the delegated constructor: attaching reads options_ and perf_state_, which
  // Construct fills.
  AttachToContext(context);
}

void Environment::Construct(const std::vector<std::string>& args,
                            const std::vector<std::string>& exec_args) {
  argv_ = args;
  exec_argv_ = exec_args;
  exec_path_ = ComputeExecPath(args);
  // Initialised before anything can queue a thread-safe immediate; StartLoopHandles locks this
  // mutex too.
  CHECK_EQ(uv_mutex_init(&immediates_.threadsafe_mutex), 0);

  engine::HandleScope scope(isolate_);
  // The default flag stands for both kinds of ownership. It is expanded first because the
  // engineFlagMirror step below and the trace observer test kOwnsProcessState, not the default
  // flag.
  if (flags_ & kEnvDefaultFlags) flags_ |= kOwnsProcessState | kOwnsInspector;
  // Set before ParseDebugCategories receives this environment, so that a variable read through its
  // store finds one.
  env_vars_ = ProcessEnvVarStore();
  ParseDebugCategories(&diagnostics_.debug_categories, this);
  // A copy, not a share: the change to engineFlagMirror below stays within this environment and
  // leaves the isolate's options as they were.
  options_ = std::make_shared<EnvironmentOptions>(*isolate_data_->options()->environmentOptions);
  const HostAndPort& endpoint = options_->debuggerOptions.debuggerEndpoint;
  diagnostics_.debug_host_port = std::make_shared<DebugHostPort>(endpoint.host, endpoint.port);
  if (!(flags_ & kOwnsProcessState)) options_->engineFlagMirror = false;

  trace_state_observer_ = std::make_unique<EnvTraceStateObserver>(this);
  // The controller gets a raw pointer and ownership stays with trace_state_observer_. A
  // notification that arrives before the script function is set ends at the IsEmpty test in
  // UpdateCategoryState.
  if (TracingController* controller = CurrentTraceController()) {
    controller->AddTraceStateObserver(trace_state_observer_.get());
  }
  // Room for 512 ids before the vector has to reallocate.
  destroy_async_id_list_.reserve(512);
  perf_state_ = std::make_unique<PerfState>(isolate_);
  if (options_->heapSnapshotNearLimit > 0) AddHeapLimitCallback();

  const uint8_t* flag = CachedCategoryFlag(&environment_trace_site, kEnvironmentCategory);
  // The argument lists are copied into a trace value only while the category records. The
  // environment's address is the event's id, so an end event must carry the same address to pair
  // with this one.
  if (TraceCategoryRecords(flag)) {
    EmitTraceEventWithArg(kTracePhaseNestableAsyncBegin, flag, "Environment", nullptr,
                          reinterpret_cast<uint64_t>(this), 0, kTraceEventFlagHasId, "data",
                          TraceArguments(args, exec_args));
  }
}

std::string Environment::ComputeExecPath(const std::vector<std::string>& args) {
  char path[520];
  size_t size = sizeof(path);
  // `size` goes in as the buffer's capacity and comes back as the path's length without the
  // terminator: "/usr/bin/app" gives 12. On failure the first argument stands in, or an empty
  // string when there are no arguments.
  if (uv_exepath(path, &size) == 0) return std::string(path, size);
  return args.empty() ? std::string() : args[0];
}

engine::Local<engine::Value> Environment::GetNow() {
  // uv_now only returns a cached time, so it is refreshed first. With a timer base of 1000 and a
  // loop time of 1250 the result is 250.
  uv_update_time(event_loop());
  uint64_t now = uv_now(event_loop());
  // The values are unsigned: a loop time below the base would wrap to a huge number in the
  // subtraction.
  CHECK_GE(now, timer_base_);
  now -= timer_base_;
  loop_time_[0] = static_cast<double>(now);
  // Up to 4294967295 ms, about 49.7 days, the result is an engine integer; beyond that it becomes
  // a double instead of being truncated.
  if (now <= UINT32_MAX) {
    return engine::Integer::NewFromUnsigned(isolate_, static_cast<uint32_t>(now));
  }
  return engine::Number::New(isolate_, static_cast<double>(now));
}

Environment* Environment::FromContext(engine::Local<engine::Context> context) {
  // The order of the tests matters. The field count must exceed 35 before slot 35 may be read, and
  // the tag must match before the pointer in slot 32 may be taken for an Environment, as the cast
  // itself checks nothing.
  if (context.IsEmpty() || context->GetNumberOfEmbedderDataFields() <= kContextTagSlot ||
      context->GetAlignedPointerFromEmbedderData(kContextTagSlot) != kContextTag) {
    return nullptr;
  }
  return static_cast<Environment*>(
      context->GetAlignedPointerFromEmbedderData(kContextEnvironmentSlot));
}

Environment* Environment::FromCurrentContext(engine::Isolate* isolate) {
  // Every native call asks this: one lookup of the context for both slots.
  static constexpr int kSlots[] = {kContextTagSlot, kContextEnvironmentSlot};
  void* pointers[2];
  // `pointers` is uninitialised until the lookup succeeds, so the result is tested before the tag.
  // The entries follow the order of kSlots: tag first, environment second.
  if (!isolate->GetCurrentContextAlignedPointers(kSlots, 2, pointers) ||
      pointers[0] != kContextTag) {
    return nullptr;
  }
  return static_cast<Environment*>(pointers[1]);
}

void Environment::AttachToContext(engine::Local<engine::Context> context) {
  context_.Reset(isolate_, context);
  microtask_queue_ = context->GetMicrotaskQueue();
  // The environment goes in before the tag, so a context that shows the tag already has its
  // environment pointer.
  context->SetAlignedPointerInEmbedderData(kContextEnvironmentSlot, this);
  context->SetAlignedPointerInEmbedderData(kContextTagSlot, kContextTag);
  context->SetAlignedPointerInEmbedderData(kContextBindingDataSlot, bindings_.data_store());
  async_hooks_.AddContext(context);
  CreateEnvValues();
  // The check is a counter, so one is taken off rather than zero written. Attaching a second time
  // would take off another one; further contexts go through AdoptContext, which leaves it alone.
  if (!options_->asyncIdChecks) async_hooks_.counters()[AsyncHookState::kCheck] -= 1;
  abort_toggle_[0] = 1;

  // The environment milestone is the time origin taken in the constructor, not the moment of
  // attaching.
  StampMilestone(perf_state_.get(), kMilestoneEnvironment, time_origin_);
  StampMilestone(perf_state_.get(), kMilestoneProcessSetupStart, PerProcessSetupStartTime());
  if (IsEngineInitialized()) {
    StampMilestone(perf_state_.get(), kMilestoneEngineStart, EngineInitializedTime());
  }
}

// Fills the same slots as AttachToContext but leaves context_ and microtask_queue_ alone, so
// context() still returns the main context.
void Environment::AdoptContext(engine::Local<engine::Context> context) {
  context->SetAlignedPointerInEmbedderData(kContextEnvironmentSlot, this);
  context->SetAlignedPointerInEmbedderData(kContextTagSlot, kContextTag);
  context->SetAlignedPointerInEmbedderData(kContextBindingDataSlot, bindings_.data_store());
  async_hooks_.AddContext(context);
}

void Environment::ForgetContext(engine::Local<engine::Context> context) {
  async_hooks_.RemoveContext(context);
}

// Needs an attached context, since it enters context() at once.
void Environment::StartLoopHandles() {
  engine::HandleScope scope(isolate_);
  engine::Context::Scope context_scope(context());
  uv_loop_t* loop = event_loop();

  CHECK_EQ(uv_timer_init(loop, &loop_handles_.timer), 0);
  uv_unref(reinterpret_cast<uv_handle_t*>(&loop_handles_.timer));
  CHECK_EQ(uv_check_init(loop, &loop_handles_.immediate_check), 0);
  uv_unref(reinterpret_cast<uv_handle_t*>(&loop_handles_.immediate_check));
  // Not unreferenced like its neighbours: it is not started here, and an inactive handle does not
  // keep the loop alive. While active, an idle handle also keeps the loop from blocking for I/O.
  CHECK_EQ(uv_idle_init(loop, &loop_handles_.immediate_idle), 0);
  CHECK_EQ(uv_check_start(&loop_handles_.immediate_check, CheckImmediates), 0);
  CHECK_EQ(uv_prepare_init(loop, &loop_handles_.idle_prepare), 0);
  CHECK_EQ(uv_check_init(loop, &loop_handles_.idle_check), 0);
  CHECK_EQ(uv_async_init(loop, &loop_handles_.cross_thread_async, OnCrossThreadWake), 0);
  uv_unref(reinterpret_cast<uv_handle_t*>(&loop_handles_.idle_prepare));
  uv_unref(reinterpret_cast<uv_handle_t*>(&loop_handles_.idle_check));
  uv_unref(reinterpret_cast<uv_handle_t*>(&loop_handles_.cross_thread_async));
  // Set before the send below, because OnCrossThreadWake finds its environment through this field.
  loop_handles_.timer.data = this;
  loop_handles_.immediate_check.data = this;
  loop_handles_.immediate_idle.data = this;
  loop_handles_.idle_prepare.data = this;
  loop_handles_.idle_check.data = this;
  loop_handles_.cross_thread_async.data = this;

  {
    // The flag is set and the queues are examined under one lock. An entry queued earlier could
    // not signal a handle that was not ready, so it is signalled here; one queued later sees the
    // flag. Without the lock an entry could fall between the two and wait unnoticed.
    uv_mutex_lock(&immediates_.threadsafe_mutex);
    immediates_.async_ready = true;
    if (immediates_.threadsafe.size() != 0 || immediates_.interrupts.size() != 0) {
      uv_async_send(&loop_handles_.cross_thread_async);
    }
    uv_mutex_unlock(&immediates_.threadsafe_mutex);
  }

  RegisterHandleCleanups();
  uv_prepare_start(&loop_handles_.idle_prepare, OnIdlePrepare);
  uv_check_start(&loop_handles_.idle_check, OnIdleCheck);
}

// Runs on the loop thread. Several sends may merge into one call, so one wake must serve
// everything queued so far, unreferenced entries included. The loop calls in without any scope,
// hence the two opened here.
void Environment::OnCrossThreadWake(uv_async_t* handle) {
  auto* env = static_cast<Environment*>(handle->data);
  engine::HandleScope scope(env->isolate());
  engine::Context::Scope context_scope(env->context());
  env->RunNativeImmediates(false);
}

// The engine has no idle notification; these mark the moments for the
// day it does (the prepare phase runs just before the loop blocks for I/O,
// the check phase right after).
void Environment::OnIdlePrepare(uv_prepare_t*) {}
void Environment::OnIdleCheck(uv_check_t*) {}

void Environment::ModifyAsyncRefCount(int64_t delta) {
  loop_handles_.async_ref_count += delta;
  CHECK_GE(loop_handles_.async_ref_count, 0);
  // Referencing a referenced handle changes nothing, so only zero matters: two calls with +1 and
  // one with -1 leave the count at 1 and the loop held; another -1 lets it go.
  if (loop_handles_.async_ref_count > 0) {
    uv_ref(reinterpret_cast<uv_handle_t*>(&loop_handles_.cross_thread_async));
  } else {
    uv_unref(reinterpret_cast<uv_handle_t*>(&loop_handles_.cross_thread_async));
  }
}

void EnvResources::DecreaseRequestsInFlight() {
  --requests_in_flight_;
  CHECK_GE(requests_in_flight_, 0);
}

EnvBindings::EnvBindings() { CHECK_EQ(uv_mutex_init(&linked_mutex_), 0); }

EnvBindings::~EnvBindings() { uv_mutex_destroy(&linked_mutex_); }

// Holds a strong reference to the object. Storing under a key already present replaces the entry
// and drops the reference to the earlier object.
void EnvBindings::SetData(const char* key, BindingObject* data) {
  data_[key] = std::make_unique<StrongRef>(data);
}

BindingObject* EnvBindings::GetData(const char* key) const {
  auto it = data_.find(key);
  return it == data_.end() ? nullptr : it->second->get();
}

void EnvBindings::ClearData() { data_.clear(); }

// Keyed by the address of the memory, so a caller of Take that has only the raw data pointer can
// get the owning store back.
void ReadStores::Track(std::unique_ptr<engine::BackingStore> store) {
  void* data = store->Data();
  tracked_[data] = std::move(store);
}

std::unique_ptr<engine::BackingStore> ReadStores::Take(void* data) {
  auto it = tracked_.find(data);
  if (it == tracked_.end()) return nullptr;
  std::unique_ptr<engine::BackingStore> store = std::move(it->second);
  // Ownership has moved to the caller; the erase keeps an emptied entry from staying behind. A
  // second Take of the same address returns null.
  tracked_.erase(it);
  return store;
}

// The environment's trace category is that of the async-hook events: the
// script function switches their recording on and off. A notification may
// arrive while script cannot run; it is then dropped.
void Environment::EnvTraceStateObserver::UpdateCategoryState() {
  if (!env_->owns_process_state() || !env_->may_call_into_script()) return;
  // Gives `enabled` something to point at when there is no controller, so script is then told
  // false.
  static const uint8_t kDisabled = 0;
  TracingController* controller = CurrentTraceController();
  const uint8_t* enabled = controller != nullptr
                               ? controller->GetCategoryGroupEnabled(kAsyncHooksTraceCategory)
                               : &kDisabled;
  engine::Isolate* isolate = env_->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Function> update = env_->trace_category_state_function();
  if (update.IsEmpty()) return;
  engine::Local<engine::Value> argument = engine::Boolean::New(isolate, *enabled != 0);
  // The call's result is discarded, so the guard has to be in place before it to deal with an
  // exception from the script function.
  ExceptionGuard guard(env_, ExceptionGuard::kNormal);
  guard.try_catch().SetVerbose(true);
  (void)update->Call(env_->context(), engine::Undefined(isolate), 1, &argument);
}

}  // namespace fesk
