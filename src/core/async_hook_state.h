// AsyncHookState: the async-context bookkeeping that native code and script
// share. Hook counters, the current execution and trigger ids, the id
// counter and the default trigger id live in shared arrays, so script reads
// and writes them without calling native code; the id stack saves the
// (execution id, trigger id) pair of every entered context.
//
// Easy to get wrong:
//  - ids are whole numbers in doubles and -1 means "none"; while the check
//    switch (counter 6) is on, pushing an id below -1 (or NaN) and popping
//    an id other than the current one end the process;
//  - the id stack grows by tripling and is then a new typed array: the old
//    view script holds goes stale, so the new one is published again on the
//    async-hooks binding object;
//  - every pop must drop the script resources stored at or above the new
//    depth, or a later context at that depth would report a stale one.
//    Reading the list's length costs more than the rest of a pop, so the
//    counter kScriptResourceTop bounds it: script raises it when it stores
//    a resource and lowers it when it cuts the list, and a pop reads the
//    list only when the bound is above the new depth.
//
// Promise hooks: the engine runs only the before and after promise hooks
// (around each promise reaction); it has no hook at promise creation or
// resolution, so init and resolve promise hooks are stored and installed but
// never called.
#ifndef FESK_CORE_ASYNC_HOOK_STATE_H_
#define FESK_CORE_ASYNC_HOOK_STATE_H_

#include <cstdint>
#include <vector>

#include "core/memory_graph.h"
#include "core/script_shared_array.h"
#include "engine/engine.h"

namespace fesk {

class Environment;
class AsyncResourceWrap;

class AsyncHookState : public HeapRetainer {
 public:
  // Indexes of the hook counters (unsigned 32-bit).
  enum Counter : int {
    kInit = 0,
    kBefore = 1,
    kAfter = 2,
    kDestroy = 3,
    kPromiseResolve = 4,
    kCheckIdsAfterTicks = 5,  // outermost scope checks ids are 0 after its ticks
    kCheck = 6,               // the id checks are made while non-zero
    kStackDepth = 7,
    kUsesTrampoline = 8,      // with kBefore and kAfter: calls go through the trampoline
    kScriptResourceTop = 9,   // at least the length of the script resource list
    kCounterCount = 10,
  };
  // Indexes of the id fields (doubles).
  enum IdField : int {
    kExecutionId = 0,
    kTriggerId = 1,
    kIdCounter = 2,
    kDefaultTriggerId = 3,
    kIdFieldCount = 4,
  };
  static constexpr size_t kInitialIdStackLength = 32;

  AsyncHookState(engine::Isolate* isolate, Environment* env);
  AsyncHookState(const AsyncHookState&) = delete;
  AsyncHookState& operator=(const AsyncHookState&) = delete;

  uint32_t counter(Counter index) const { return counters_[index]; }
  SharedUint32Array& counters() { return counters_; }
  SharedFloat64Array& id_fields() { return id_fields_; }
  SharedFloat64Array& id_stack() { return id_stack_; }
  double execution_id() const { return id_fields_[kExecutionId]; }
  double trigger_id() const { return id_fields_[kTriggerId]; }
  double default_trigger_id() const { return id_fields_[kDefaultTriggerId]; }
  uint32_t depth() const { return counters_[kStackDepth]; }
  bool checks_on() const { return counters_[kCheck] != 0; }
  // Hands out the next async id.
  double NewAsyncId() { return id_fields_[kIdCounter] += 1; }

  void PushContext(double async_id, double trigger_id,
                   engine::Local<engine::Object> resource = engine::Local<engine::Object>());
  // Leaves the innermost context; true while contexts remain.
  bool PopContext(double expected_async_id);
  void ClearIdStack();
  void GrowIdStack();

  // The resource of the context at `depth` that a native push gave, or empty.
  engine::Local<engine::Object> NativeResourceAt(size_t depth) const;
  size_t native_resource_count() const { return native_resources_used_; }
  // Resources of the contexts entered from script; created on first use.
  engine::Local<engine::Array> ScriptResourceList();

  void AddContext(engine::Local<engine::Context> context);
  // Drops the entries of collected contexts, then the first entry of
  // `context`, keeping the order of the rest.
  void RemoveContext(engine::Local<engine::Context> context);
  void SetPromiseHooks(engine::Local<engine::Function> init, engine::Local<engine::Function> before,
                       engine::Local<engine::Function> after,
                       engine::Local<engine::Function> resolve);
  size_t registered_context_count() const { return contexts_.size(); }

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "AsyncHookState"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  engine::Isolate* isolate_;
  Environment* env_;
  SharedFloat64Array id_stack_;
  SharedUint32Array counters_;
  SharedFloat64Array id_fields_;
  engine::Global<engine::Array> script_resources_;
  // Empty slots above native_resources_used_ wait for reuse.
  void TruncateNativeResources(size_t count);
  std::vector<engine::Global<engine::Object>> native_resources_;
  size_t native_resources_used_ = 0;
  std::vector<engine::Global<engine::Context>> contexts_;
  engine::Global<engine::Function> promise_hooks_[4];
};

// Prints the two ids and a native backtrace, then ends the process: with
// exit code 134 when the environment aborts on uncaught exceptions, else 1.
[[noreturn]] void FailCorruptedAsyncStack(Environment* env, double expected_async_id);

// Makes resources created in its scope take `trigger_id` as their trigger.
class DefaultTriggerIdScope {
 public:
  DefaultTriggerIdScope(Environment* env, double trigger_id);
  explicit DefaultTriggerIdScope(AsyncResourceWrap* wrap);
  ~DefaultTriggerIdScope();
  DefaultTriggerIdScope(const DefaultTriggerIdScope&) = delete;
  DefaultTriggerIdScope& operator=(const DefaultTriggerIdScope&) = delete;

 private:
  AsyncHookState* state_;
  double saved_;
};

}  // namespace fesk

#endif  // FESK_CORE_ASYNC_HOOK_STATE_H_
