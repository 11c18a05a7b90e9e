// The task platform and the per-isolate task queues; see task_platform.h.
//
// An IsolateTaskQueue lives as long as someone holds it: the platform's map
// entry, every delayed task whose timer has not closed, and, from Shutdown
// until the flush handle has closed, the queue itself. Its handle count
// (the flush handle plus one per started timer) reaches zero only after all
// of them closed; the isolate-finished callbacks run then, on the loop
// thread.
#include "core/task_platform.h"

#include <cstdio>

#include "core/binding_methods.h"
#include "core/native_symbols.h"
#include "core/script_call_scope.h"
#include "core/trace_events.h"

namespace fesk {

namespace {

void PrintPlatformStackTrace() {
  fprintf(stderr, "\n==== Native stack trace (task platform) ====\n\n");
  PrintNativeBacktrace(stderr);
  fflush(stderr);
}

}  // namespace

// ---- IsolateTaskQueue ----------------------------------------------------------

struct IsolateTaskQueue::DelayedTask {
  std::unique_ptr<engine::Task> task;
  uv_timer_t timer;
  double delay_in_seconds;
  std::shared_ptr<IsolateTaskQueue> queue;
};

// Must run on the loop's thread, since uv_async_init is not thread-safe. The flush handle has its
// own allocation, which the close callback in Shutdown frees.
IsolateTaskQueue::IsolateTaskQueue(engine::Isolate* isolate, uv_loop_t* loop)
    : isolate_(isolate), loop_(loop), flush_(new uv_async_t) {
  CHECK_EQ(uv_mutex_init(&post_mutex_), 0);
  CHECK_EQ(uv_async_init(loop_, flush_, OnFlush), 0);
  flush_->data = this;
  // An idle queue must not keep uv_run from returning, so the handle does not count as a reason
  // for the loop to go on.
  uv_unref(reinterpret_cast<uv_handle_t*>(flush_));
}

IsolateTaskQueue::~IsolateTaskQueue() {
  // An isolate left attached until its queue's last reference went.
  CHECK_NULL(flush_);
  uv_mutex_destroy(&post_mutex_);
}

bool IsolateTaskQueue::Post(std::unique_ptr<engine::Task> task) {
  uv_mutex_lock(&post_mutex_);
  bool taken = flush_ != nullptr;
  if (taken) {
    foreground_.Push(std::move(task));
    // Sent while the lock is held: after the unlock, Shutdown could close the handle and it could
    // be freed. libuv may merge several sends into one wake-up, which is enough because a flush
    // takes everything queued.
    uv_async_send(flush_);
  }
  uv_mutex_unlock(&post_mutex_);
  return taken;  // an untaken task is destroyed on return, outside the lock
}

void IsolateTaskQueue::PostDelayedTask(std::unique_ptr<engine::Task> task,
                                       double delay_in_seconds) {
  uv_mutex_lock(&post_mutex_);
  if (flush_ != nullptr) {
    auto record = std::make_unique<DelayedTask>();
    record->task = std::move(task);
    record->delay_in_seconds = delay_in_seconds;
    // While the record waits in delayed_, queue and record hold each other. FlushTasks breaks the
    // cycle by popping the record, Shutdown by dropping it.
    record->queue = shared_from_this();
    delayed_.Push(std::move(record));
    uv_async_send(flush_);
  }
  // When the queue is already shut down no record was made, and the task is destroyed unrun with
  // the parameter.
  uv_mutex_unlock(&post_mutex_);
}

void IsolateTaskQueue::PostIdleTask(std::unique_ptr<engine::Task>) {
  CHECK_FAILED("idle tasks are not supported by the task platform");
}

void IsolateTaskQueue::OnFlush(uv_async_t* handle) {
  static_cast<IsolateTaskQueue*>(handle->data)->FlushTasks();
}

bool IsolateTaskQueue::FlushTasks() {
  bool did_work = false;
  // Timers are started here and not in PostDelayedTask because libuv timers may be touched only on
  // the loop thread. The delay therefore counts from this flush, not from the post.
  while (std::unique_ptr<DelayedTask> record = delayed_.Pop()) {
    // From here the raw pointer in scheduled_ and the timer's data field stand for the record; the
    // close callback in CloseTimer is what deletes it.
    DelayedTask* scheduled = record.release();
    CHECK_EQ(uv_timer_init(loop_, &scheduled->timer), 0);
    scheduled->timer.data = scheduled;
    CHECK_EQ(uv_timer_start(&scheduled->timer, OnDelayedTaskTimer,
                            DelayToTimeoutMs(scheduled->delay_in_seconds), 0),
             0);
    uv_unref(reinterpret_cast<uv_handle_t*>(&scheduled->timer));
    // Each started timer adds one and its close callback takes one away, so this must stay paired
    // with CloseTimer.
    ++handle_count_;
    scheduled_.push_back(scheduled);
    did_work = true;
  }
  // Tasks posted while these run wait for the next flush.
  for (std::unique_ptr<engine::Task>& task : foreground_.TakeAll()) {
    RunForegroundTask(std::move(task));
    did_work = true;
  }
  return did_work;
}

void IsolateTaskQueue::RunForegroundTask(std::unique_ptr<engine::Task> task) {
  if (isolate_->InContext()) {
    engine::HandleScope scope(isolate_);
    Environment* env = GetContextEnvironment(isolate_->GetCurrentContext());
    if (env != nullptr) {
      // Async ids 0 and 0 with a fresh object as resource, since a platform task has no async
      // resource of its own. The scope closes before the task object is destroyed.
      ScriptCallScope call_scope(env, engine::Object::New(isolate_), AsyncContext{0, 0});
      task->Run();
      return;
    }
  }
  task->Run();
}

void IsolateTaskQueue::OnDelayedTaskTimer(uv_timer_t* timer) {
  auto* record = static_cast<DelayedTask*>(timer->data);
  IsolateTaskQueue* queue = record->queue.get();
  // Out of the list before it runs, so that a task which detaches its own
  // isolate does not close this timer a second time.
  auto it = queue->scheduled_.begin();
  while (it != queue->scheduled_.end() && *it != record) ++it;
  CHECK(it != queue->scheduled_.end());
  queue->scheduled_.erase(it);
  // The task may detach the isolate and shut the queue down. The record's own reference keeps the
  // queue valid for the CloseTimer call below.
  queue->RunForegroundTask(std::move(record->task));
  queue->CloseTimer(record);
}

void IsolateTaskQueue::CloseTimer(DelayedTask* record) {
  uv_close(reinterpret_cast<uv_handle_t*>(&record->timer), [](uv_handle_t* handle) {
    auto* closed = static_cast<DelayedTask*>(handle->data);
    // The handle is released before the record is deleted, because the record may hold the last
    // reference to the queue.
    closed->queue->ReleaseHandle();
    delete closed;  // may delete the queue
  });
}

// The caller must hold a reference to the queue: dropping the delayed records gives up theirs, and
// shared_from_this needs a live owner.
void IsolateTaskQueue::Shutdown() {
  uv_mutex_lock(&post_mutex_);
  // Taking the pointer under the post lock is the cut-off: a post that got the lock earlier has
  // finished its send, and a later one sees null. A second Shutdown leaves at the null test.
  uv_async_t* flush = flush_;
  flush_ = nullptr;
  uv_mutex_unlock(&post_mutex_);
  if (flush == nullptr) return;

  // Records still in delayed_ have no initialized timer, so destroying them is enough; those in
  // scheduled_ need uv_close first.
  delayed_.TakeAll();
  foreground_.TakeAll();
  // uv_close calls back only from a later loop turn, so no record is deleted during this walk.
  for (DelayedTask* record : scheduled_) CloseTimer(record);
  scheduled_.clear();
  self_while_closing_ = shared_from_this();
  uv_close(reinterpret_cast<uv_handle_t*>(flush), [](uv_handle_t* handle) {
    auto* queue = static_cast<IsolateTaskQueue*>(handle->data);
    delete reinterpret_cast<uv_async_t*>(handle);
    queue->ReleaseHandle();
    // Moving the reference into a local lets the queue die at the end of the callback, not while
    // its own member is being reset.
    std::shared_ptr<IsolateTaskQueue> self = std::move(queue->self_while_closing_);
  });
}

void IsolateTaskQueue::ReleaseHandle() {
  CHECK_GE(handle_count_, 1u);
  // The count starts at 1 for the flush handle. With two timers started it is 3, and the third
  // close runs the callbacks. A timer that fires in normal running brings it back to 1 at the
  // lowest.
  if (--handle_count_ > 0) return;
  for (const auto& callback : finished_callbacks_) callback.first(callback.second);
}

void IsolateTaskQueue::AddFinishedCallback(IsolateFinishedCallback callback, void* data) {
  finished_callbacks_.emplace_back(callback, data);
}

// ---- TaskPlatform ------------------------------------------------------------

TaskPlatform::TaskPlatform(int thread_pool_size, TracingController* tracing_controller,
                           WorkerPool::ThreadStarter start_thread) {
  CHECK_EQ(uv_mutex_init(&mutex_), 0);
  if (tracing_controller == nullptr) tracing_controller = CurrentTraceController();
  if (tracing_controller == nullptr) {
    // Shared by every platform that needs it and never deleted, so it outlives each of them.
    static NullTracingController* const null_controller = new NullTracingController();
    tracing_controller = null_controller;
  }
  tracing_controller_ = tracing_controller;
  ReplaceTraceController(tracing_controller_);
  pool_ = std::make_shared<WorkerPool>(thread_pool_size, start_thread,
                                       WorkerPool::Start::kOnFirstTask);
}

TaskPlatform::~TaskPlatform() {
  Shutdown();
  pool_.reset();
  isolates_.clear();
  uv_mutex_destroy(&mutex_);
}

void TaskPlatform::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  // The pool stops before the map is emptied, so a worker task that is still finishing can find
  // its isolate's entry.
  pool_->Stop();
  uv_mutex_lock(&mutex_);
  isolates_.clear();
  uv_mutex_unlock(&mutex_);
}

void TaskPlatform::PostWorkerTask(std::unique_ptr<engine::Task> task) {
  pool_->PostTask(std::move(task));
}

void TaskPlatform::PostDelayedWorkerTask(std::unique_ptr<engine::Task> task,
                                         double delay_in_seconds) {
  pool_->PostDelayedTask(std::move(task), delay_in_seconds);
}

bool TaskPlatform::PostForegroundTask(engine::Isolate* isolate,
                                      std::unique_ptr<engine::Task> task) {
  // Both references are taken under the platform lock and used after it is released, so a post
  // never runs with that lock held. If the isolate is detached in between, the queue is still
  // alive and Post returns false.
  std::shared_ptr<IsolateTaskQueue> queue;
  std::shared_ptr<TaskRunner> runner;
  uv_mutex_lock(&mutex_);
  auto it = isolates_.find(isolate);
  if (it != isolates_.end()) {
    if (it->second.queue != nullptr) {
      queue = it->second.queue;
    } else {
      runner = it->second.delegate->GetForegroundTaskRunner();
    }
  }
  uv_mutex_unlock(&mutex_);
  if (queue != nullptr) return queue->Post(std::move(task));
  if (runner == nullptr) return false;
  runner->PostTask(std::move(task));
  return true;
}

std::shared_ptr<TaskRunner> TaskPlatform::ForegroundRunner(engine::Isolate* isolate) {
  // The temporary entry lives to the end of the statement, so a queue cannot be destroyed during
  // the call.
  return FindEntry(isolate).delegate->GetForegroundTaskRunner();
}

bool TaskPlatform::IdleTasksSupported(engine::Isolate* isolate) {
  return FindEntry(isolate).delegate->IdleTasksSupported();
}

// uv_hrtime counts nanoseconds: 1500000000 gives 1.5.
double TaskPlatform::MonotonicSeconds() { return static_cast<double>(uv_hrtime()) / 1e9; }

double TaskPlatform::WallClockMillis() {
  uv_timeval64_t now;
  CHECK_EQ(uv_gettimeofday(&now), 0);
  // Seconds and microseconds both become milliseconds: 2 s and 500000 us give 2000 + 500 = 2500.
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_usec) / 1e3;
}

TaskPlatform::StackTracePrinterFunction TaskPlatform::StackTracePrinter() {
  return PrintPlatformStackTrace;
}

TracingController* TaskPlatform::Tracing() {
  CHECK_NOT_NULL(tracing_controller_);
  return tracing_controller_;
}

void TaskPlatform::AttachIsolate(engine::Isolate* isolate, uv_loop_t* loop) {
  uv_mutex_lock(&mutex_);
  CHECK(isolates_.find(isolate) == isolates_.end());
  auto queue = std::make_shared<IsolateTaskQueue>(isolate, loop);
  // Both fields name the same object: the raw pointer serves calls through the delegate interface,
  // the shared one owns the queue.
  isolates_[isolate] = Entry{queue.get(), queue};
  uv_mutex_unlock(&mutex_);
}

void TaskPlatform::AttachIsolateDelegate(engine::Isolate* isolate,
                                         IsolateTaskDelegate* delegate) {
  uv_mutex_lock(&mutex_);
  CHECK(isolates_.find(isolate) == isolates_.end());
  // The platform does not own the delegate, which must stay valid until it is detached. The null
  // queue marks an isolate whose tasks the embedder runs.
  isolates_[isolate] = Entry{delegate, nullptr};
  uv_mutex_unlock(&mutex_);
}

void TaskPlatform::DetachIsolate(engine::Isolate* isolate) {
  std::shared_ptr<IsolateTaskQueue> queue;
  uv_mutex_lock(&mutex_);
  auto it = isolates_.find(isolate);
  CHECK(it != isolates_.end());
  queue = std::move(it->second.queue);
  // The local reference meets Shutdown's need for an owner. An isolate attached with a delegate
  // has no queue and only loses its entry.
  if (queue != nullptr) queue->Shutdown();
  isolates_.erase(it);
  uv_mutex_unlock(&mutex_);
}

void TaskPlatform::OnIsolateReleased(engine::Isolate* isolate, IsolateFinishedCallback callback,
                                     void* data) {
  uv_mutex_lock(&mutex_);
  auto it = isolates_.find(isolate);
  if (it == isolates_.end()) {
    // Runs with the platform lock held, so the callback must not call a platform method that takes
    // it.
    callback(data);
  } else {
    // An isolate attached with a delegate has no queue to wait for, so asking for it is a failed
    // check.
    CHECK_NOT_NULL(it->second.queue);
    it->second.queue->AddFinishedCallback(callback, data);
  }
  uv_mutex_unlock(&mutex_);
}

TaskPlatform::Entry TaskPlatform::FindEntry(engine::Isolate* isolate) {
  uv_mutex_lock(&mutex_);
  auto it = isolates_.find(isolate);
  CHECK(it != isolates_.end());
  // A copy, so that its queue reference stays good after the unlock even if the entry is erased.
  Entry entry = it->second;
  uv_mutex_unlock(&mutex_);
  return entry;
}

bool TaskPlatform::RunForegroundTasks(engine::Isolate* isolate) {
  std::shared_ptr<IsolateTaskQueue> queue = FindEntry(isolate).queue;
  return queue != nullptr && queue->FlushTasks();
}

void TaskPlatform::DrainIsolateTasks(engine::Isolate* isolate) {
  std::shared_ptr<IsolateTaskQueue> queue = FindEntry(isolate).queue;
  if (queue == nullptr) return;
  // Worker tasks can post foreground tasks and the other way round, so one pass is not enough. If
  // a worker posts one task, the first flush runs it and returns true, and the second finds
  // nothing and ends the loop. Starting a timer counts as work, but the loop does not wait for it
  // to fire.
  do {
    pool_->WaitUntilDrained();
  } while (queue->FlushTasks());
}

}  // namespace fesk
