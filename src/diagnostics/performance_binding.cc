// The performance binding: what the performance module shares with native
// code.
//
//   entryObserverCounts    Uint32Array(5): observers per entry type (gc,
//                          function, http2, http, net), kept by script
//   milestones             Float64Array(6): start-up moments, uv_hrtime ns,
//                          -1 until stamped (both views over one buffer)
//   PerfEntryClass         a plain constructible class
//   markMilestone(i)       stamps milestone i (0 to 5) now; other i: nothing
//   setEntryCallback(fn)   the function entries are delivered to:
//                          fn(name, type, startMs, durationMs, details)
//   startGcTracking(), stopGcTracking()
//   deliverEntry(type, entry)  calls the delivery function with entry when
//                          the type is observed
//   getLoopIdleTime()      ms the loop spent waiting
//   getTimeOrigin(), getTimeOriginWallClock()  the process's, in ms
//   createLoopDelayHistogram(intervalMs)
//   perfConstants          GC kinds and flags, observer and milestone indexes
//   ValueHistogram         the histogram class (histograms.h)
//
// Garbage collections become entries only while slot 0 is observed: the
// epilogue queues an unreferenced native immediate that delivers it on the
// loop thread, never inside the collection.
#include <uv.h>

#include <cstring>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/make_callback.h"
#include "core/perf_state.h"
#include "core/process_state.h"
#include "diagnostics/histograms.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// The entry types by observer slot; garbage collections are "gc".
const char* const kEntryTypes[kPerfObserverCount] = {"gc", "function", "http2", "http", "net"};
// Index of "gc" in kEntryTypes and of its count in the observer array; the two must stay in step.
constexpr int kObserveGc = 0;

// One finished collection, with times in milliseconds on the uv_hrtime clock. It holds plain
// numbers and no engine handles, so the epilogue can copy it into a closure that runs later.
struct GcEntry {
  double start;
  double duration;
  uint32_t type;
  uint32_t flags;
};

// The function stored here serves both delivery paths, EmitGcEntry and DeliverEntry. The check
// stands before the cast, which relies on the argument being a function.
void SetEntryCallback(const Info& info) {
  CHECK_ARG(info, 0, IsFunction);
  GetCallerEnvironment(info)->set_performance_entry_callback(info[0].As<engine::Function>());
}

void MarkMilestone(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  // A conversion that fails yields kMilestoneCount, one past the last slot, so the range test
  // below turns it away together with other bad indexes.
  int32_t index = info[0]->Int32Value(env->context()).FromMaybe(kMilestoneCount);
  // Only the six slots exist: any other index changes nothing.
  if (index < 0 || index >= kMilestoneCount) return;
  StampMilestone(env->performance_state(), index, uv_hrtime());
}

// Runs from the immediate queued by OnGcEpilogue, with no script call around it, so it opens its
// own handle and context scopes before it touches any engine object.
void EmitGcEntry(Environment* env, const GcEntry& entry) {
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  engine::Local<engine::Function> deliver = env->performance_entry_callback();
  // Tested again although the epilogue has looked at the count: script may have dropped its
  // observer between the collection and this immediate. The callback may also never have been set,
  // as tracking can start without one.
  if (deliver.IsEmpty() || env->performance_state()->observers()[kObserveGc] == 0) return;
  engine::Local<engine::Object> details = engine::Object::New(isolate);
  auto name = [isolate](const char* text) {
    return engine::String::NewFromUtf8(isolate, text).ToLocalChecked();
  };
  // A property that cannot be set abandons the whole entry, so script never receives details with
  // a field lacking.
  if (details->Set(context, name("gcType"), engine::Integer::NewFromUnsigned(isolate, entry.type))
          .IsNothing() ||
      details->Set(context, name("gcFlags"), engine::Integer::NewFromUnsigned(isolate, entry.flags))
          .IsNothing()) {
    return;
  }
  // The order is the callback's signature: name, type, start, duration, details. For collections
  // the name and the type are both "gc". The count of 5 passed below must match this array.
  engine::Local<engine::Value> argv[] = {
      name("gc"), name(kEntryTypes[kObserveGc]), engine::Number::New(isolate, entry.start),
      engine::Number::New(isolate, entry.duration), details};
  (void)InternalMakeCallback(isolate, context->Global(), deliver, 5, argv);
}

// Stamps the start in nanoseconds whether or not collections are observed; the epilogue does the
// filtering. There is a single start slot, so each prologue overwrites the one before.
void OnGcPrologue(engine::Isolate*, engine::GCType, engine::GCCallbackFlags, void* data) {
  static_cast<Environment*>(data)->performance_state()->set_gc_start(uv_hrtime());
}

// Pairs with OnGcPrologue through the start time kept in the performance state. Both times become
// milliseconds before the subtraction: a start of 5000000 ns and an end of 7500000 ns give start 5
// and duration 2.5.
void OnGcEpilogue(engine::Isolate*, engine::GCType type, engine::GCCallbackFlags flags,
                  void* data) {
  auto* env = static_cast<Environment*>(data);
  PerfState* state = env->performance_state();
  if (state->observers()[kObserveGc] == 0) return;
  double start = static_cast<double>(state->gc_start()) / 1e6;
  double end = static_cast<double>(uv_hrtime()) / 1e6;
  GcEntry entry{start, end - start, static_cast<uint32_t>(type), static_cast<uint32_t>(flags)};
  // The entry is captured by value because the local is gone by the time the closure runs. The
  // closure's own env parameter hides the outer one, which is not captured.
  env->SetImmediate([entry](Environment* env) { EmitGcEntry(env, entry); }, false);
}

// Used in two ways: as the environment's cleanup hook and as a direct call from StopGcTracking.
// The function and env pairs must be the same as those StartGcTracking added, or the engine would
// not find the callbacks to remove.
void RemoveGcHooks(void* data) {
  auto* env = static_cast<Environment*>(data);
  env->isolate()->RemoveGCPrologueCallback(OnGcPrologue, env);
  env->isolate()->RemoveGCEpilogueCallback(OnGcEpilogue, env);
}

// The registered cleanup hook doubles as the flag that tracking is on, so no separate field has to
// be kept in step. The hook also takes the callbacks off the isolate at environment cleanup, as
// they hold a raw pointer to env.
void StartGcTracking(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  // A second start while tracking is on changes nothing.
  if (env->HasCleanupHook(RemoveGcHooks, env)) return;
  env->isolate()->AddGCPrologueCallback(OnGcPrologue, env, engine::kGCTypeAll);
  env->isolate()->AddGCEpilogueCallback(OnGcEpilogue, env, engine::kGCTypeAll);
  env->AddCleanupHook(RemoveGcHooks, env);
}

// Without a running tracker this does nothing, so a second stop is harmless. The hook is dropped
// as well as the callbacks; left in place, it would make the next start believe that tracking is
// still on.
void StopGcTracking(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  if (!env->HasCleanupHook(RemoveGcHooks, env)) return;
  env->RemoveCleanupHook(RemoveGcHooks, env);
  RemoveGcHooks(env);
}

// The path for entries that script has built itself: the entry goes to the callback as its single
// argument, unlike the five that EmitGcEntry passes. A type missing from kEntryTypes runs through
// the loop and delivers nothing.
void DeliverEntry(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::String::Utf8Value type(info.GetIsolate(), info[0]);
  // The text is null when the value could not be converted to a string, and strcmp must not see a
  // null pointer.
  if (*type == nullptr) return;
  for (int slot = 0; slot < kPerfObserverCount; ++slot) {
    if (std::strcmp(*type, kEntryTypes[slot]) != 0) continue;
    engine::Local<engine::Function> deliver = env->performance_entry_callback();
    if (env->performance_state()->observers()[slot] == 0 || deliver.IsEmpty()) return;
    // Script is already running here, so a plain Call is used where EmitGcEntry, entered from the
    // loop, goes through InternalMakeCallback.
    engine::Local<engine::Value> argv[] = {info[1]};
    (void)deliver->Call(env->context(), engine::Undefined(info.GetIsolate()), 1, argv);
    return;
  }
}

// libuv counts idle time in nanoseconds, and only on a loop configured with UV_METRICS_IDLE_TIME;
// otherwise the result is 0.
void GetLoopIdleTime(const Info& info) {
  uint64_t idle = uv_metrics_idle_time(GetCallerEnvironment(info)->event_loop());
  info.GetReturnValue().Set(static_cast<double>(idle) / 1e6);
}

void GetTimeOrigin(const Info& info) {
  info.GetReturnValue().Set(static_cast<double>(ProcessTimeOrigin()) / 1e6);
}

// The divisor is 1e3, not the 1e6 of GetTimeOrigin, because this origin is held in microseconds:
// 2500 becomes 2.5 ms.
void GetTimeOriginWallClock(const Info& info) {
  info.GetReturnValue().Set(ProcessTimeOriginWallClock() / 1e3);
}

// When no histogram could be made, the return value is left unset.
void CreateLoopDelayHistogram(const Info& info) {
  CHECK_ARG(info, 0, IsInt32);
  Environment* env = GetCallerEnvironment(info);
  engine::Local<engine::Object> histogram;
  if (NewLoopDelayHistogram(env, info[0].As<engine::Int32>()->Value()).ToLocal(&histogram)) {
    info.GetReturnValue().Set(histogram);
  }
}

// Script and native code share memory through these two views: a count that script writes into
// entryObserverCounts is what the collection hooks and DeliverEntry read, with no call between
// them.
void InstallStateViews(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  PerfState* state = env->performance_state();
  target
      ->Set(context, engine::String::NewFromUtf8(isolate, "entryObserverCounts").ToLocalChecked(),
            state->observer_array(isolate))
      .Check();
  target
      ->Set(context, engine::String::NewFromUtf8(isolate, "milestones").ToLocalChecked(),
            state->milestone_array(isolate))
      .Check();
}

const BindingClass kPerfEntryClass = {"PerfEntryClass"};

// The PERF_OBSERVE values are written out as numbers and must follow the order of kEntryTypes,
// since script uses them as indexes into entryObserverCounts. The milestone values are the indexes
// that markMilestone accepts.
const BindingMember kConstants[] = {
    BindingConstant("PERF_GC_MARK_COMPACT", engine::kGCTypeMarkSweepCompact),
    BindingConstant("PERF_GC_SCAVENGE", engine::kGCTypeScavenge),
    BindingConstant("PERF_GC_INCREMENTAL", engine::kGCTypeIncrementalMarking),
    BindingConstant("PERF_GC_WEAK_CALLBACKS", engine::kGCTypeProcessWeakCallbacks),
    BindingConstant("PERF_GC_FLAG_NONE", engine::kNoGCCallbackFlags),
    BindingConstant("PERF_GC_FLAG_RETAINED_INFO", 2),
    BindingConstant("PERF_GC_FLAG_FORCED", engine::kGCCallbackFlagForced),
    BindingConstant("PERF_GC_FLAG_SYNC_PHANTOM", 8),
    BindingConstant("PERF_GC_FLAG_ALL_GARBAGE", engine::kGCCallbackFlagCollectAllAvailableGarbage),
    BindingConstant("PERF_GC_FLAG_ALL_EXTERNAL", engine::kGCCallbackFlagCollectAllExternalMemory),
    BindingConstant("PERF_GC_FLAG_IDLE", engine::kGCCallbackScheduleIdleGarbageCollection),
    BindingConstant("PERF_OBSERVE_GC", 0, kHiddenReadOnlyMember),
    BindingConstant("PERF_OBSERVE_FUNCTION", 1, kHiddenReadOnlyMember),
    BindingConstant("PERF_OBSERVE_HTTP2", 2, kHiddenReadOnlyMember),
    BindingConstant("PERF_OBSERVE_HTTP", 3, kHiddenReadOnlyMember),
    BindingConstant("PERF_OBSERVE_NET", 4, kHiddenReadOnlyMember),
    BindingConstant("PERF_MILESTONE_ENV_CREATED", kMilestoneEnvironment, kHiddenReadOnlyMember),
    BindingConstant("PERF_MILESTONE_PROCESS_INIT", kMilestoneProcessSetupStart,
                    kHiddenReadOnlyMember),
    BindingConstant("PERF_MILESTONE_ENGINE_READY", kMilestoneEngineStart, kHiddenReadOnlyMember),
    BindingConstant("PERF_MILESTONE_LOOP_START", kMilestoneLoopStart, kHiddenReadOnlyMember),
    BindingConstant("PERF_MILESTONE_LOOP_EXIT", kMilestoneLoopExit, kHiddenReadOnlyMember),
    BindingConstant("PERF_MILESTONE_BOOTSTRAP_DONE", kMilestoneBootstrapComplete,
                    kHiddenReadOnlyMember),
};

// The members marked true only read a time; those that change state, call script or create objects
// carry no mark. The timer histogram comes in through an install function, since script obtains
// its objects from createLoopDelayHistogram and not from a named class.
const BindingMember kMembers[] = {
    BindingInstall(InstallStateViews),
    BindingClassMember(kPerfEntryClass),
    {"markMilestone", MarkMilestone},
    {"setEntryCallback", SetEntryCallback},
    {"startGcTracking", StartGcTracking},
    {"stopGcTracking", StopGcTracking},
    {"deliverEntry", DeliverEntry},
    {"getLoopIdleTime", GetLoopIdleTime, true},
    {"getTimeOrigin", GetTimeOrigin, true},
    {"getTimeOriginWallClock", GetTimeOriginWallClock, true},
    {"createLoopDelayHistogram", CreateLoopDelayHistogram},
    BindingObjectMember("perfConstants", kConstants, kReadOnlyMember),
    BindingClassMember(kValueHistogramClass),
    BindingInstall(InstallTimerHistogramClass, PushTimerHistogramExternals),
};

}  // namespace

FESK_BINDING(performance, kMembers);

}  // namespace fesk
