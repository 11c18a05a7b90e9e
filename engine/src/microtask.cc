// Microtask queues: the engine's job queue, native and function microtasks,
// and the checkpoints that run them (Isolate's microtask methods, the
// MicrotaskQueue class and MicrotasksScope).
//
// The engine hands every promise reaction to our JS::JobQueue; it goes to the
// queue of the context whose realm the reaction's job belongs to. A queued
// task is a root: IsolateImpl::Trace traces it in every collection, minor
// ones too, so it holds bare engine pointers and a collection updates them
// in place. Bare pointers matter here: a JS::Heap field would pay a store
// buffer entry for every young job and promise at every copy, a few hundred
// instructions per job. A task is taken out of its queue (rooted on the
// stack) before it runs, so that tasks it queues land behind the rest and a
// failing task is never run twice.
//
// While the last task of the only queue runs, the engine is told that the
// queue is empty (JS::JobQueueIsEmpty): an `await` at the top of that job
// may then go on at once instead of queueing a job that would run next
// anyway. Nothing can tell the difference, as long as the engine hears of
// every task queued meanwhile (JS::JobQueueMayNotBeEmpty in Push) and the
// signal never outlives the task. It is never given while a second queue
// exists (the awaiting function's job could belong to that queue) or once
// a context has had promise hooks (they see every job).
//
// A task runs as if at the top of the stack: no TryCatch of the host code
// around the checkpoint takes its exception and the call depth is 0, so an
// uncaught exception goes the uncaught road (ReportFailure reaches the
// message listeners). Each job runs entered into its own realm, which is the
// entered context while it runs.
//
// Every task carries the isolate's async context of the moment it was
// queued and runs with it, the value before coming back afterwards. The
// engine tells nothing when a promise reaction is made, only when its job
// is queued, so that is the moment a reaction's context is taken.
//
// Contexts refer to their queue by id, never by pointer: a queue the host
// destroyed while a context still names it simply is not found, and the
// context's reactions go to the default queue.
#include "internal.h"

#include <algorithm>
#include <deque>

#include "engine/promise.h"

namespace engine {
namespace internal {

struct Task {
  enum Kind : uint8_t { kPromiseJob, kFunction, kNative };

  Task(Kind kind, JSObject* callable, JSObject* promise)
      : kind(kind), callable(callable), promise(promise) {}
  Task(MicrotaskCallback callback, void* data)
      : kind(kNative), callback(callback), data(data) {}

  // Roots, traced by TraceTasks; see the file heading.
  Kind kind;
  JS::Value async_context = JS::UndefinedValue();  // set by QueueImpl::Push
  JSObject* callable = nullptr;
  JSObject* promise = nullptr;  // the reaction's promise, may be null
  MicrotaskCallback callback = nullptr;
  void* data = nullptr;
};

class QueueImpl;

// The engine's view of our queues.
class JobQueueImpl final : public JS::JobQueue {
 public:
  explicit JobQueueImpl(IsolateImpl* iso) : iso_(iso) {}

  JSObject* getIncumbentGlobal(JSContext* cx) override;
  bool enqueuePromiseJob(JSContext* cx, JS::HandleObject promise, JS::HandleObject job,
                         JS::HandleObject allocation_site,
                         JS::HandleObject incumbent_global) override;
  void runJobs(JSContext* cx) override;
  bool empty() const override;

 private:
  // The debugger runs its own jobs between ours: it saves the default queue
  // away, runs, and restores it.
  class Saved final : public SavedJobQueue {
   public:
    Saved(IsolateImpl* iso, std::deque<Task> tasks);
    ~Saved() override;

   private:
    IsolateImpl* iso_;
  };
  js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext* cx) override;

  IsolateImpl* iso_;
};

struct MicrotaskState {
  explicit MicrotaskState(IsolateImpl* iso) : job_queue(iso) {}

  JobQueueImpl job_queue;
  QueueImpl* default_queue = nullptr;
  std::unordered_map<uint32_t, QueueImpl*> queues;  // every live queue by id
  // The same queues in a list, walked at every return to the top of the
  // stack (MaybeRunMicrotasks): usually one or two, so a walk costs nothing.
  std::vector<QueueImpl*> list;
  uint32_t next_id = 0;
  // Queues the debugger set aside, innermost last; traced like live ones.
  std::vector<std::deque<Task>*> saved;
  PromiseRejectCallback reject_callback = nullptr;
  // Isolate::SetAsyncContext; a root like the tasks, swapped at every job.
  JS::Value async_context = JS::UndefinedValue();
  // The engine was told the queue is empty (see the file heading).
  bool empty_signalled = false;
  // Some context has had promise hooks: no more empty signals.
  bool hooks_seen = false;
  // The debugger that reports promises made and settled (promise.cc).
  JSObject* promise_watch = nullptr;
};

namespace {

// Takes back an empty signal: a task was queued, or the last one ended.
void EndEmptySignal(IsolateImpl* iso) {
  MicrotaskState* state = iso->microtasks;
  if (!state->empty_signalled) return;
  state->empty_signalled = false;
  JS::JobQueueMayNotBeEmpty(iso->cx);
}

}  // namespace

class QueueImpl final : public MicrotaskQueue {
 public:
  QueueImpl(IsolateImpl* iso, MicrotasksPolicy policy) : iso_(iso), policy_(policy) {
    MicrotaskState* state = iso->microtasks;
    id_ = state->next_id++;
    state->queues[id_] = this;
    state->list.push_back(this);
    EndEmptySignal(iso);
  }
  ~QueueImpl() override {
    if (iso_ == nullptr) return;
    MicrotaskState* state = iso_->microtasks;
    state->queues.erase(id_);
    state->list.erase(std::find(state->list.begin(), state->list.end(), this));
  }

  void EnqueueMicrotask(Isolate* isolate, Local<Function> microtask) override {
    Push(Task(Task::kFunction, &V(microtask).toObject(), nullptr));
  }
  void EnqueueMicrotask(Isolate* isolate, MicrotaskCallback callback, void* data) override {
    Push(Task(callback, data));
  }
  void PerformCheckpoint(Isolate* isolate) override;
  bool IsRunningMicrotasks() const override { return running_; }
  int GetMicrotasksScopeDepth() const override { return scope_depth_; }
  MicrotasksPolicy microtasks_policy() const override { return policy_; }
  void set_microtasks_policy(MicrotasksPolicy policy) override { policy_ = policy; }

  void Push(Task&& task) {
    if (iso_ == nullptr) return;
    EndEmptySignal(iso_);
    task.async_context = iso_->microtasks->async_context;
    tasks_.push_back(std::move(task));
  }
  bool Empty() const { return tasks_.empty(); }
  // The engine's automatic checkpoint: only when nothing holds it back.
  bool WantsAutoCheckpoint() const {
    return policy_ == MicrotasksPolicy::kAuto && !running_ && suppressions_ == 0 &&
           scope_depth_ == 0 && !tasks_.empty();
  }
  uint32_t id() const { return id_; }
  std::deque<Task>& tasks() { return tasks_; }
  void Detach() {
    tasks_.clear();
    iso_ = nullptr;
  }

  int scope_depth_ = 0;
  int suppressions_ = 0;

 private:
  void Run(Task::Kind kind, JS::HandleObject callable, JS::HandleObject promise,
           MicrotaskCallback callback, void* data, JS::HandleValue async_context);

  IsolateImpl* iso_;
  uint32_t id_ = 0;
  MicrotasksPolicy policy_;
  bool running_ = false;
  std::deque<Task> tasks_;
};

namespace {

MicrotaskState* State(IsolateImpl* iso) { return iso->microtasks; }

QueueImpl* QueueById(IsolateImpl* iso, uint32_t id) {
  // Most contexts use the default queue, which was made first.
  QueueImpl* default_queue = State(iso)->default_queue;
  if (default_queue != nullptr && id == default_queue->id()) return default_queue;
  auto it = State(iso)->queues.find(id);
  return it == State(iso)->queues.end() ? State(iso)->default_queue : it->second;
}

// The queue of the context `obj` belongs to.
QueueImpl* QueueFor(IsolateImpl* iso, JSObject* obj) {
  uint32_t* id = ContextMicrotaskQueueId(JS::GetNonCCWObjectGlobal(obj));
  return id == nullptr ? State(iso)->default_queue : QueueById(iso, *id);
}

QueueImpl* Impl(MicrotaskQueue* queue) { return static_cast<QueueImpl*>(queue); }

// Calls the context's before or after hook (promise.cc) with the reaction's
// promise; its exception takes the uncaught road like the job's own.
void RunPromiseHook(IsolateImpl* iso, JS::HandleObject global, int which,
                    JS::HandleObject promise) {
  JS::Heap<JS::Value>* hooks = ContextPromiseHooks(global);
  if (hooks == nullptr || !hooks->get().isObject() || !promise) return;
  JSContext* cx = iso->cx;
  JS::RootedObject list(cx, &hooks->get().toObject());
  JS::RootedValue hook(cx);
  if (!JS_GetElement(cx, list, which, &hook) || !hook.isObject()) {
    JS_ClearPendingException(cx);
    return;
  }
  JS::RootedValue arg(cx, JS::ObjectValue(*promise));
  JS::RootedValue rval(cx);
  if (!JS::Call(cx, JS::UndefinedHandleValue, hook, JS::HandleValueArray(arg), &rval)) {
    ReportFailure(iso);
  }
}

}  // namespace

// The hook indexes of ContextPromiseHooks' list (promise.cc fills it).
constexpr int kPromiseHookBefore = 1;
constexpr int kPromiseHookAfter = 2;

void QueueImpl::Run(Task::Kind kind, JS::HandleObject callable, JS::HandleObject promise,
                    MicrotaskCallback callback, void* data, JS::HandleValue async_context) {
  IsolateImpl* iso = iso_;
  JSContext* cx = iso->cx;
  HandleScope scope(iso->api());
  JS::Value& current = iso->microtasks->async_context;
  JS::RootedValue saved_context(cx, current);
  current = async_context;
  struct Restore {
    JS::Value& current;
    JS::HandleValue saved;
    ~Restore() { current = saved; }
  } restore{current, saved_context};
  if (kind == Task::kNative) {
    callback(data);
    if (JS_IsExceptionPending(cx)) ReportFailure(iso);
    return;
  }
  JS::RootedObject global(cx, JS::GetNonCCWObjectGlobal(callable));
  JS::Realm* previous = JS::EnterRealm(cx, global);
  iso->entered.push_back({global, previous});
  // Hooks are looked up once per job, and a context without any (the usual
  // case) goes straight to the call.
  JS::Heap<JS::Value>* hooks =
      kind == Task::kPromiseJob ? ContextPromiseHooks(global) : nullptr;
  bool hooked = hooks != nullptr && hooks->unbarrieredGet().isObject();
  if (hooked) RunPromiseHook(iso, global, kPromiseHookBefore, promise);
  JS::RootedValue fn(cx, JS::ObjectValue(*callable));
  JS::RootedValue rval(cx);
  if (!iso->terminating.load() &&
      !JS::Call(cx, JS::UndefinedHandleValue, fn, JS::HandleValueArray::empty(), &rval)) {
    ReportFailure(iso);
  }
  if (hooked && !iso->terminating.load()) {
    RunPromiseHook(iso, global, kPromiseHookAfter, promise);
  }
  iso->entered.pop_back();
  JS::LeaveRealm(cx, previous);
}

void QueueImpl::PerformCheckpoint(Isolate*) {
  IsolateImpl* iso = iso_;
  // Every call from the loop into script ends with a checkpoint, mostly of
  // an empty queue.
  if (tasks_.empty() || iso == nullptr || running_ || scope_depth_ > 0 || suppressions_ > 0 ||
      iso->disallow_script > 0) {
    return;
  }
  JSContext* cx = iso->cx;
  running_ = true;
  // Tasks run as if nothing were below them; see the file heading.
  TryCatch* try_catch = iso->try_catch;
  int call_depth = iso->call_depth;
  iso->try_catch = nullptr;
  iso->call_depth = 0;
  while (!tasks_.empty() && !iso->terminating.load()) {
    Task& front = tasks_.front();
    Task::Kind kind = front.kind;
    JS::RootedObject callable(cx, front.callable);
    JS::RootedObject promise(cx, front.promise);
    MicrotaskCallback callback = front.callback;
    void* data = front.data;
    JS::RootedValue async_context(cx, front.async_context);
    tasks_.pop_front();
    MicrotaskState* state = iso->microtasks;
    if (tasks_.empty() && state->list.size() == 1 && !state->hooks_seen) {
      state->empty_signalled = true;
      JS::JobQueueIsEmpty(cx);
    }
    Run(kind, callable, promise, callback, data, async_context);
    EndEmptySignal(iso);
  }
  if (iso->terminating.load()) tasks_.clear();
  iso->try_catch = try_catch;
  iso->call_depth = call_depth;
  running_ = false;
}

JSObject* JobQueueImpl::getIncumbentGlobal(JSContext* cx) {
  // The engine requires a real global here (it dereferences it); with no
  // realm entered, the isolate's root realm stands in.
  JSObject* global = JS::CurrentGlobalOrNull(cx);
  return global != nullptr ? global : iso_->root_global;
}

bool JobQueueImpl::enqueuePromiseJob(JSContext* cx, JS::HandleObject promise,
                                     JS::HandleObject job, JS::HandleObject,
                                     JS::HandleObject) {
  QueueFor(iso_, job)->Push(Task(Task::kPromiseJob, job, promise));
  return true;
}

void JobQueueImpl::runJobs(JSContext*) {
  State(iso_)->default_queue->PerformCheckpoint(iso_->api());
}

bool JobQueueImpl::empty() const {
  for (QueueImpl* queue : State(iso_)->list) {
    if (!queue->Empty()) return false;
  }
  return true;
}

JobQueueImpl::Saved::Saved(IsolateImpl* iso, std::deque<Task> tasks) : iso_(iso) {
  State(iso)->saved.push_back(new std::deque<Task>(std::move(tasks)));
}

JobQueueImpl::Saved::~Saved() {
  std::deque<Task>* saved = State(iso_)->saved.back();
  State(iso_)->saved.pop_back();
  std::deque<Task>& tasks = State(iso_)->default_queue->tasks();
  // Whatever the debugger left behind runs after the saved tasks.
  for (Task& task : tasks) saved->push_back(std::move(task));
  tasks.swap(*saved);
  delete saved;
}

js::UniquePtr<JS::JobQueue::SavedJobQueue> JobQueueImpl::saveJobQueue(JSContext*) {
  std::deque<Task> tasks;
  tasks.swap(State(iso_)->default_queue->tasks());
  return js::MakeUnique<Saved>(iso_, std::move(tasks));
}

uint32_t MicrotaskQueueId(MicrotaskQueue* queue) {
  return queue == nullptr ? 0 : Impl(queue)->id();
}

void MaybeRunMicrotasks(IsolateImpl* iso) {
  MicrotaskState* state = State(iso);
  if (state == nullptr || iso->call_depth != 0 || iso->terminating.load()) return;
  bool any = false;
  for (QueueImpl* queue : state->list) any = any || queue->WantsAutoCheckpoint();
  if (!any) return;
  // A task may create or destroy queues; walk a list of ids.
  std::vector<uint32_t> due;
  for (QueueImpl* queue : state->list) {
    if (queue->WantsAutoCheckpoint()) due.push_back(queue->id());
  }
  for (uint32_t id : due) {
    auto it = state->queues.find(id);
    if (it != state->queues.end()) it->second->PerformCheckpoint(iso->api());
  }
}

void NotePromiseHooks(IsolateImpl* iso) {
  if (iso->microtasks != nullptr) iso->microtasks->hooks_seen = true;
}

JSObject** PromiseWatchSlot(IsolateImpl* iso) { return &iso->microtasks->promise_watch; }

// The engine's rejection reports (promise.cc).
void TrackRejection(JSContext* cx, bool muted_errors, JS::HandleObject promise,
                    JS::PromiseRejectionHandlingState state, void* data);

PromiseRejectCallback RejectCallback(IsolateImpl* iso) {
  return iso->microtasks == nullptr ? nullptr : iso->microtasks->reject_callback;
}

void InitMicrotasks(IsolateImpl* iso) {
  iso->microtasks = new MicrotaskState(iso);
  iso->microtasks->default_queue = new QueueImpl(iso, MicrotasksPolicy::kExplicit);
  JS::SetJobQueue(iso->cx, &iso->microtasks->job_queue);
  JS::SetPromiseRejectionTrackerCallback(iso->cx, TrackRejection, iso);
}

namespace {
void TraceTasks(JSTracer* trc, std::deque<Task>& tasks) {
  for (Task& task : tasks) {
    JS::TraceRoot(trc, &task.callable, "microtask");
    JS::TraceRoot(trc, &task.promise, "microtask promise");
    JS::TraceRoot(trc, &task.async_context, "microtask async context");
  }
}
}  // namespace

void TraceMicrotasks(IsolateImpl* iso, JSTracer* trc) {
  MicrotaskState* state = State(iso);
  if (state == nullptr) return;
  JS::TraceRoot(trc, &state->async_context, "async context");
  if (state->promise_watch != nullptr) {
    JS::TraceRoot(trc, &state->promise_watch, "promise watch");
  }
  for (auto& entry : state->queues) TraceTasks(trc, entry.second->tasks());
  for (std::deque<Task>* saved : state->saved) TraceTasks(trc, *saved);
}

void DisposeMicrotasks(IsolateImpl* iso) {
  MicrotaskState* state = State(iso);
  if (state == nullptr) return;
  // Queues the host still owns outlive the isolate as empty shells.
  for (auto& entry : state->queues) entry.second->Detach();
  delete state->default_queue;
  JS::SetJobQueue(iso->cx, nullptr);
  JS::SetPromiseRejectionTrackerCallback(iso->cx, nullptr, nullptr);
  delete state;
  iso->microtasks = nullptr;
}

}  // namespace internal

using internal::IsolateImpl;

std::unique_ptr<MicrotaskQueue> MicrotaskQueue::New(Isolate* isolate, MicrotasksPolicy policy) {
  return std::unique_ptr<MicrotaskQueue>(
      new internal::QueueImpl(IsolateImpl::From(isolate), policy));
}

void Isolate::PerformMicrotaskCheckpoint() {
  IsolateImpl::From(this)->microtasks->default_queue->PerformCheckpoint(this);
}

void Isolate::EnqueueMicrotask(Local<Function> microtask) {
  IsolateImpl::From(this)->microtasks->default_queue->EnqueueMicrotask(this, microtask);
}

void Isolate::EnqueueMicrotask(MicrotaskCallback callback, void* data) {
  IsolateImpl::From(this)->microtasks->default_queue->EnqueueMicrotask(this, callback, data);
}

void Isolate::SetMicrotasksPolicy(MicrotasksPolicy policy) {
  IsolateImpl::From(this)->microtasks->default_queue->set_microtasks_policy(policy);
}

MicrotasksPolicy Isolate::GetMicrotasksPolicy() const {
  return IsolateImpl::From(const_cast<Isolate*>(this))
      ->microtasks->default_queue->microtasks_policy();
}

void Isolate::SetAsyncContext(Local<Value> value) {
  IsolateImpl::From(this)->microtasks->async_context = internal::V(value);
}

Local<Value> Isolate::GetAsyncContext() {
  internal::IsolateImpl* iso = IsolateImpl::From(this);
  return internal::L<Value>(iso, iso->microtasks->async_context);
}

void Isolate::SetPromiseRejectCallback(PromiseRejectCallback callback) {
  IsolateImpl::From(this)->microtasks->reject_callback = callback;
}

MicrotaskQueue* Context::GetMicrotaskQueue() {
  IsolateImpl* iso = IsolateImpl::Current();
  uint32_t* id = internal::ContextMicrotaskQueueId(internal::ContextGlobal(this));
  return id == nullptr ? iso->microtasks->default_queue : internal::QueueById(iso, *id);
}

MicrotasksScope::MicrotasksScope(Isolate* isolate, MicrotaskQueue* queue, Type type)
    : queue_(queue != nullptr ? queue : IsolateImpl::From(isolate)->microtasks->default_queue),
      run_(type == kRunMicrotasks) {
  if (run_) {
    ++internal::Impl(queue_)->scope_depth_;
  } else {
    ++internal::Impl(queue_)->suppressions_;
  }
}

MicrotasksScope::MicrotasksScope(Local<Context> context, Type type)
    : MicrotasksScope(context->GetIsolate(), context->GetMicrotaskQueue(), type) {}

MicrotasksScope::~MicrotasksScope() {
  internal::QueueImpl* queue = internal::Impl(queue_);
  if (!run_) {
    --queue->suppressions_;
    return;
  }
  if (--queue->scope_depth_ == 0 && queue->microtasks_policy() == MicrotasksPolicy::kScoped) {
    queue->PerformCheckpoint(nullptr);
  }
}

void MicrotasksScope::PerformCheckpoint(Isolate* isolate) {
  isolate->PerformMicrotaskCheckpoint();
}

int MicrotasksScope::GetCurrentDepth(Isolate* isolate) {
  return IsolateImpl::From(isolate)->microtasks->default_queue->GetMicrotasksScopeDepth();
}

bool MicrotasksScope::IsRunningMicrotasks(Isolate* isolate) {
  return IsolateImpl::From(isolate)->microtasks->default_queue->IsRunningMicrotasks();
}

}  // namespace engine
