// Promises, the microtask queues that run their reactions, and the reports of
// rejections nobody handles.
//
// Microtasks run only at checkpoints: PerformMicrotaskCheckpoint, the close
// of the outermost MicrotasksScope of a kScoped queue, or, for a kAuto queue,
// the return of the outermost call from native code into script (Script::Run
// and Function::Call end with that check). A checkpoint runs its queue until
// it is empty, so tasks queued by running tasks run in the same checkpoint,
// in order of queueing; promise reactions, queued functions and native
// callbacks share that one order. A task's uncaught exception goes to the
// message listeners, never to a TryCatch around the checkpoint, and the next
// task runs. Termination empties the queue.
//
// What this engine cannot show us:
//  - Rejection reports: the engine tells of a rejection with no handler and
//    of a handler added later. kPromiseRejectAfterResolved and
//    kPromiseResolveAfterResolved are reported only when Promise::Resolver is
//    asked to settle a promise that has settled already; a second settlement
//    by script, or one of a promise locked in to a still-pending thenable, is
//    ignored by the engine without a word.
//  - Promise hooks: before and after run around each promise reaction, with
//    the reaction's promise (the one `then` made). init and resolve come
//    from the engine's debugger (promise.cc), with these limits: init gets
//    no parent promise (the engine does not say which promise a derived one
//    comes from; the host takes the running reaction's context instead),
//    resolve runs when the promise settles, not when it is resolved with a
//    thenable that is still pending, and an exception thrown by either is
//    dropped. Promises made inside the engine for `await` of a value that is
//    not a promise are seen too; an `await` of a native promise makes none.
#ifndef FESK_ENGINE_PROMISE_H_
#define FESK_ENGINE_PROMISE_H_

#include <memory>

#include "engine/isolate.h"
#include "engine/object.h"

namespace engine {

class Promise : public Object {
 public:
  enum PromiseState { kPending, kFulfilled, kRejected };

  // A promise that host code settles. The resolver is the promise itself.
  class Resolver : public Object {
   public:
    static MaybeLocal<Resolver> New(Local<Context> context);
    Local<Promise> GetPromise();
    // Settling a settled promise changes nothing and is reported to the
    // promise-reject callback (kPromiseResolveAfterResolved or
    // kPromiseRejectAfterResolved). Resolving with a thenable follows it.
    Maybe<bool> Resolve(Local<Context> context, Local<Value> value);
    Maybe<bool> Reject(Local<Context> context, Local<Value> value);
  };

  // The built-in `then`, whatever script did to Promise.prototype.
  MaybeLocal<Promise> Then(Local<Context> context, Local<Function> on_fulfilled);
  MaybeLocal<Promise> Then(Local<Context> context, Local<Function> on_fulfilled,
                           Local<Function> on_rejected);
  MaybeLocal<Promise> Catch(Local<Context> context, Local<Function> on_rejected);

  // True once a handler was attached or the promise was marked handled.
  bool HasHandler() const;
  // The value or reason; undefined while pending.
  Local<Value> Result();
  PromiseState State();
  // Keeps a rejection of this promise from being reported as unhandled.
  void MarkAsHandled();
};

// A fixed underlying type: values read back from storage are always in
// range for it.
enum PromiseRejectEvent : int {
  kPromiseRejectWithNoHandler = 0,
  kPromiseHandlerAddedAfterReject = 1,
  kPromiseRejectAfterResolved = 2,
  kPromiseResolveAfterResolved = 3,
};

// What the promise-reject callback receives. The value is the reason for
// kPromiseRejectWithNoHandler, the value passed for the two "after resolved"
// kinds, and undefined for kPromiseHandlerAddedAfterReject.
class PromiseRejectMessage {
 public:
  PromiseRejectMessage(Local<Promise> promise, PromiseRejectEvent event,
                       Local<Value> value)
      : promise_(promise), event_(event), value_(value) {}
  Local<Promise> GetPromise() const { return promise_; }
  PromiseRejectEvent GetEvent() const { return event_; }
  Local<Value> GetValue() const { return value_; }

 private:
  Local<Promise> promise_;
  PromiseRejectEvent event_;
  Local<Value> value_;
};

// A queue of microtasks. Every isolate has a default one (its policy is the
// isolate's); a context made with a queue of its own sends the reactions of
// its functions there. A queue must be destroyed on its isolate's thread; a
// context whose queue is gone falls back to the default queue.
class MicrotaskQueue {
 public:
  static std::unique_ptr<MicrotaskQueue> New(
      Isolate* isolate, MicrotasksPolicy policy = MicrotasksPolicy::kAuto);
  virtual ~MicrotaskQueue() = default;

  virtual void EnqueueMicrotask(Isolate* isolate, Local<Function> microtask) = 0;
  virtual void EnqueueMicrotask(Isolate* isolate, MicrotaskCallback callback,
                                void* data = nullptr) = 0;
  // Runs the queue until it is empty; does nothing when called from one of
  // its own tasks or inside an open MicrotasksScope of the queue.
  virtual void PerformCheckpoint(Isolate* isolate) = 0;
  virtual bool IsRunningMicrotasks() const = 0;
  virtual int GetMicrotasksScopeDepth() const = 0;
  virtual MicrotasksPolicy microtasks_policy() const = 0;
  virtual void set_microtasks_policy(MicrotasksPolicy policy) = 0;

 protected:
  MicrotaskQueue() = default;
  MicrotaskQueue(const MicrotaskQueue&) = delete;
  MicrotaskQueue& operator=(const MicrotaskQueue&) = delete;
};

// Brackets host work that may queue microtasks. For a kScoped queue, closing
// the outermost kRunMicrotasks scope runs a checkpoint; a kDoNotRunMicrotasks
// scope holds back the automatic checkpoints of a kAuto queue while open.
class MicrotasksScope {
 public:
  enum Type { kRunMicrotasks, kDoNotRunMicrotasks };
  // `queue` null means the isolate's default queue.
  MicrotasksScope(Isolate* isolate, MicrotaskQueue* queue, Type type);
  MicrotasksScope(Local<Context> context, Type type);
  ~MicrotasksScope();
  MicrotasksScope(const MicrotasksScope&) = delete;
  MicrotasksScope& operator=(const MicrotasksScope&) = delete;

  // On the default queue.
  static void PerformCheckpoint(Isolate* isolate);
  static int GetCurrentDepth(Isolate* isolate);
  static bool IsRunningMicrotasks(Isolate* isolate);

 private:
  MicrotaskQueue* queue_;
  bool run_;
};

}  // namespace engine

#endif  // FESK_ENGINE_PROMISE_H_
