// ScriptCallScope: the scope around every call from native code into script.
//
// Opening it checks that the environment may run script and is in its own
// context, enters the call's async context (ids on the id stack, resource on
// the resource stack) and runs the before hook. Closing it runs the after
// hook, leaves the async context and, for the outermost scope only, drains
// the script-side task queues: a microtask checkpoint (skipped while a tick
// is scheduled, because the tick callback runs the microtasks itself) and
// then the tick callback when a tick or a rejection warning waits.
//
// Easy to get wrong:
//  - a scope that failed on open (the environment is stopping) runs no hook
//    and pushes nothing, but still counts in the depth until destroyed;
//  - stopping may be set by another thread at any time: it is tested again
//    before the after hook, after the checkpoint and after the tick, and
//    each time it is found the async context stack is cleared, so a
//    terminated script leaves no stale ids behind;
//  - callers read failed() after opening and call no script when it is set.
#ifndef FESK_CORE_SCRIPT_CALL_SCOPE_H_
#define FESK_CORE_SCRIPT_CALL_SCOPE_H_

#include "engine/engine.h"

namespace fesk {

class AsyncResourceWrap;
class Environment;

// An async context: the (async id, trigger id) a call runs under.
struct AsyncContext {
  double async_id;
  double trigger_id;
};

class ScriptCallScope {
 public:
  enum Flags : int {
    kNoFlags = 0,
    kSkipHooks = 1,       // the trampoline emits before and after in script
    kSkipTaskQueues = 2,  // the caller drains the task queues itself
  };

  ScriptCallScope(Environment* env, engine::Local<engine::Object> resource,
                  const AsyncContext& context, int flags = kNoFlags);
  ~ScriptCallScope();
  ScriptCallScope(const ScriptCallScope&) = delete;
  ScriptCallScope& operator=(const ScriptCallScope&) = delete;

  // A scope for `wrap`: its environment, its script object as resource,
  // its ids as the async context, and its context frame until the scope
  // is destroyed.
  explicit ScriptCallScope(AsyncResourceWrap* wrap, int flags = kNoFlags);

  void Close();
  bool failed() const { return failed_; }
  void MarkAsFailed() { failed_ = true; }

 private:
  void ResetIfStopping();

  Environment* env_;
  double async_id_;
  double trigger_id_;
  engine::Local<engine::Object> resource_;
  bool skip_hooks_;
  bool skip_task_queues_;
  bool failed_ = false;
  bool context_pushed_ = false;
  bool closed_ = false;
  bool frame_entered_ = false;
  engine::Local<engine::Value> saved_frame_;
};

// Calls `function` with `receiver` under a ScriptCallScope for `resource`
// and `context`, through the async-callback trampoline when hooks want it.
// Empty when the call threw, when script may not run, or when draining the
// task queues afterwards failed.
engine::MaybeLocal<engine::Value> CallIntoScript(Environment* env,
                                                 engine::Local<engine::Object> resource,
                                                 engine::Local<engine::Value> receiver,
                                                 engine::Local<engine::Function> function, int argc,
                                                 engine::Local<engine::Value> argv[],
                                                 const AsyncContext& context);

}  // namespace fesk

#endif  // FESK_CORE_SCRIPT_CALL_SCOPE_H_
