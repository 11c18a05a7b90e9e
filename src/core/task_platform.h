// TaskPlatform: where the engine's background work and the work it sends
// back to an isolate go, and the runtime's own per-isolate task queues.
//
// One platform per process (the embedding interface may make more). It is
// the engine's task-platform bridge: helper tasks go to the worker pool
// (worker_pool.h), and tasks for an isolate go to that isolate's
// IsolateTaskQueue, whose flush handle wakes the isolate's loop while it
// runs (the loop runner drains the queue again when the loop has ended);
// the loop thread runs them, inside a ScriptCallScope when the current
// context has an environment. Delayed foreground tasks get a timer on the isolate's loop,
// delayed worker tasks one on the pool's delayed-task thread. Idle tasks are
// not supported: posting one is a failed check.
//
// Order of life: construct, Engine::SetPlatform before the first isolate,
// attach each isolate with its loop (on the loop's thread) before its
// environment exists, post, run and drain, detach before the isolate is
// disposed, then run the loop once more: the queue's handles close there and
// the isolate-finished callbacks run. Shutdown stops every platform thread;
// the engine needs the pool until Engine::Shutdown has returned.
//
// Easy to get wrong:
//  - pending platform work never keeps a loop alive (the flush handle and the
//    timers are unreferenced), and work still queued at detach is dropped;
//  - a drain waits for every worker task of the process, not only the
//    isolate's;
//  - other threads may post while the loop thread detaches: a post and the
//    closing of the flush handle are ordered by the queue's post lock, so a
//    post either wakes a live handle or destroys its task unrun.
//
// Constructed without a trace controller, the platform keeps the current one
// when there is one (so a second platform does not switch tracing off), else
// it installs one process-wide controller that records nothing.
#ifndef FESK_CORE_TASK_PLATFORM_H_
#define FESK_CORE_TASK_PLATFORM_H_

#include <uv.h>

#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/worker_pool.h"
#include "engine/engine.h"

namespace fesk {

class TracingController;

// Foreground tasks of one isolate.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void PostTask(std::unique_ptr<engine::Task> task) = 0;
  virtual void PostDelayedTask(std::unique_ptr<engine::Task> task, double delay_in_seconds) = 0;
  virtual void PostIdleTask(std::unique_ptr<engine::Task> task) = 0;
  virtual bool IdleTasksEnabled() = 0;
};

// What an embedder that runs an isolate's tasks itself attaches instead of
// a loop.
class IsolateTaskDelegate {
 public:
  virtual ~IsolateTaskDelegate() = default;
  virtual std::shared_ptr<TaskRunner> GetForegroundTaskRunner() = 0;
  virtual bool IdleTasksSupported() = 0;
};

using IsolateFinishedCallback = void (*)(void* data);

class IsolateTaskQueue : public IsolateTaskDelegate,
                         public TaskRunner,
                         public std::enable_shared_from_this<IsolateTaskQueue> {
 public:
  // On the loop's thread.
  IsolateTaskQueue(engine::Isolate* isolate, uv_loop_t* loop);
  ~IsolateTaskQueue() override;
  IsolateTaskQueue(const IsolateTaskQueue&) = delete;
  IsolateTaskQueue& operator=(const IsolateTaskQueue&) = delete;

  // IsolateTaskDelegate.
  std::shared_ptr<TaskRunner> GetForegroundTaskRunner() override { return shared_from_this(); }
  bool IdleTasksSupported() override { return false; }

  // TaskRunner; any thread. After Shutdown a task is destroyed unrun.
  void PostTask(std::unique_ptr<engine::Task> task) override { Post(std::move(task)); }
  void PostDelayedTask(std::unique_ptr<engine::Task> task, double delay_in_seconds) override;
  void PostIdleTask(std::unique_ptr<engine::Task> task) override;
  bool IdleTasksEnabled() override { return false; }

  // PostTask that tells whether the task was taken.
  bool Post(std::unique_ptr<engine::Task> task);
  // On the loop thread: starts timers for new delayed tasks and runs the
  // tasks queued so far. True when it did either.
  bool FlushTasks();
  // On the loop thread, under the platform's lock: drops pending work and
  // closes the handles; the isolate-finished callbacks run once they closed.
  void Shutdown();
  void AddFinishedCallback(IsolateFinishedCallback callback, void* data);

 private:
  struct DelayedTask;

  static void OnFlush(uv_async_t* handle);
  static void OnDelayedTaskTimer(uv_timer_t* timer);
  void RunForegroundTask(std::unique_ptr<engine::Task> task);
  void CloseTimer(DelayedTask* record);
  void ReleaseHandle();

  std::vector<std::pair<IsolateFinishedCallback, void*>> finished_callbacks_;
  std::shared_ptr<IsolateTaskQueue> self_while_closing_;
  uint32_t handle_count_ = 1;
  engine::Isolate* const isolate_;
  uv_loop_t* const loop_;
  uv_mutex_t post_mutex_;   // orders posts against the closing of flush_
  uv_async_t* flush_;       // null once shut down
  PlatformTaskQueue<engine::Task> foreground_;
  PlatformTaskQueue<DelayedTask> delayed_;
  std::list<DelayedTask*> scheduled_;
};

class TaskPlatform : public engine::TaskPlatformBridge {
 public:
  // A size below 1 runs one worker thread.
  explicit TaskPlatform(int thread_pool_size, TracingController* tracing_controller = nullptr,
                        WorkerPool::ThreadStarter start_thread = uv_thread_create_ex);
  ~TaskPlatform() override;
  TaskPlatform(const TaskPlatform&) = delete;
  TaskPlatform& operator=(const TaskPlatform&) = delete;

  // The engine's bridge.
  size_t NumberOfWorkerThreads() override { return WorkerThreadCount() - 1; }
  size_t WorkerThreadStackSize() override { return WorkerPool::kWorkerStackSize; }
  void PostWorkerTask(std::unique_ptr<engine::Task> task) override;
  // False when the isolate is not attached or its queue is shut down.
  bool PostForegroundTask(engine::Isolate* isolate, std::unique_ptr<engine::Task> task) override;
  void WorkerTasksWaitForHost(int delta) override { pool_->TasksWaitForHost(delta); }

  // Stops and joins the worker threads only: what the process-exit road
  // does, which leaves the isolates attached.
  void StopWorkerThreads() { pool_->Stop(); }
  // Stops the worker queues and leaves the threads as they are: for the
  // exit handler, which ends the process with _exit next.
  void StopWorkerQueuesForExit() { pool_->StopWithoutJoining(); }
  // Every platform thread, the delayed-task thread included; the threads
  // start with the first worker task.
  int WorkerThreadCount() const { return pool_->ThreadCount(); }
  void PostDelayedWorkerTask(std::unique_ptr<engine::Task> task, double delay_in_seconds);
  // The isolate must be attached.
  std::shared_ptr<TaskRunner> ForegroundRunner(engine::Isolate* isolate);
  bool IdleTasksSupported(engine::Isolate* isolate);
  static double MonotonicSeconds();
  static double WallClockMillis();
  using StackTracePrinterFunction = void (*)();
  static StackTracePrinterFunction StackTracePrinter();
  TracingController* Tracing();

  // On the loop's thread.
  void AttachIsolate(engine::Isolate* isolate, uv_loop_t* loop);
  void AttachIsolateDelegate(engine::Isolate* isolate, IsolateTaskDelegate* delegate);
  void DetachIsolate(engine::Isolate* isolate);
  // Calls `callback` once the isolate's queue is released (at once when the
  // isolate is not attached).
  void OnIsolateReleased(engine::Isolate* isolate, IsolateFinishedCallback callback, void* data);
  // Runs the isolate's pending foreground work once; false without a queue.
  bool RunForegroundTasks(engine::Isolate* isolate);
  // Until no worker task is outstanding and a flush finds nothing to do.
  void DrainIsolateTasks(engine::Isolate* isolate);

  // Stops every platform thread; once.
  void Shutdown();

 private:
  struct Entry {
    IsolateTaskDelegate* delegate;
    std::shared_ptr<IsolateTaskQueue> queue;
  };
  // The isolate's entry, which must exist.
  Entry FindEntry(engine::Isolate* isolate);

  uv_mutex_t mutex_;
  std::unordered_map<engine::Isolate*, Entry> isolates_;
  TracingController* tracing_controller_;
  std::shared_ptr<WorkerPool> pool_;
  bool shut_down_ = false;
};

}  // namespace fesk

#endif  // FESK_CORE_TASK_PLATFORM_H_
