// The background half of the task platform: PlatformTaskQueue, the blocking
// queue every platform queue is made of, and WorkerPool, N worker threads
// over one such queue plus one delayed-task thread whose own libuv loop
// keeps a timer per delayed task and moves the task onto the worker queue
// when it is due.
//
// Easy to get wrong:
//  - the outstanding count of a queue goes up on every push but down only
//    when a worker reports a task done, so it means something for the worker
//    queue alone; a drain waits for every worker task of the process,
//    except those the engine says wait for a loop thread (a streaming
//    WebAssembly compilation waiting for its bytes would never be done);
//  - a stopped queue hands out nothing, even with elements left: tasks still
//    queued when the pool stops are destroyed unrun, and so are delayed tasks
//    whose timers had not fired;
//  - a worker thread that cannot be started is not waited for: the pool runs
//    with the threads it has (the start handshake counts only threads that
//    were really started). No worker at all is a failed check, since worker
//    tasks and drains would then wait for ever; so is a delayed-task thread
//    that cannot be started;
//  - a pool told to start with its first task starts every thread then,
//    from whichever thread posts it (under the start lock, which the stop
//    takes too, so a stopped pool never starts).
//
// A size below 1 starts one worker thread. Delays are rounded to the nearest
// whole millisecond, halves away from zero.
#ifndef FESK_CORE_WORKER_POOL_H_
#define FESK_CORE_WORKER_POOL_H_

#include <uv.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "core/assert.h"
#include "engine/platform.h"

namespace fesk {

template <typename T>
class PlatformTaskQueue {
 public:
  PlatformTaskQueue() {
    CHECK_EQ(uv_mutex_init(&mutex_), 0);
    CHECK_EQ(uv_cond_init(&tasks_available_), 0);
    CHECK_EQ(uv_cond_init(&tasks_drained_), 0);
  }
  ~PlatformTaskQueue() {
    uv_cond_destroy(&tasks_drained_);
    uv_cond_destroy(&tasks_available_);
    uv_mutex_destroy(&mutex_);
  }
  PlatformTaskQueue(const PlatformTaskQueue&) = delete;
  PlatformTaskQueue& operator=(const PlatformTaskQueue&) = delete;

  void Push(std::unique_ptr<T> task) {
    uv_mutex_lock(&mutex_);
    ++outstanding_;
    tasks_.push_back(std::move(task));
    uv_cond_signal(&tasks_available_);
    uv_mutex_unlock(&mutex_);
  }

  // The front element; null once the queue is stopped.
  std::unique_ptr<T> PopOrWait() {
    uv_mutex_lock(&mutex_);
    while (tasks_.empty() && !stopped_) uv_cond_wait(&tasks_available_, &mutex_);
    std::unique_ptr<T> task;
    if (!stopped_) {
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    uv_mutex_unlock(&mutex_);
    return task;
  }

  // The front element or null, without waiting.
  std::unique_ptr<T> Pop() {
    uv_mutex_lock(&mutex_);
    std::unique_ptr<T> task;
    if (!tasks_.empty()) {
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    uv_mutex_unlock(&mutex_);
    return task;
  }

  // Every element in one swap; the outstanding count stays.
  std::deque<std::unique_ptr<T>> TakeAll() {
    std::deque<std::unique_ptr<T>> taken;
    uv_mutex_lock(&mutex_);
    taken.swap(tasks_);
    uv_mutex_unlock(&mutex_);
    return taken;
  }

  void TaskDone() {
    uv_mutex_lock(&mutex_);
    if (--outstanding_ <= waiting_) uv_cond_broadcast(&tasks_drained_);
    uv_mutex_unlock(&mutex_);
  }

  // Outstanding tasks that wait for a loop thread's work, and that a drain
  // therefore does not wait for (the one waiting would never be done).
  void TasksWaitForHost(int delta) {
    uv_mutex_lock(&mutex_);
    waiting_ += delta;
    if (outstanding_ <= waiting_) uv_cond_broadcast(&tasks_drained_);
    uv_mutex_unlock(&mutex_);
  }

  void WaitUntilDrained() {
    uv_mutex_lock(&mutex_);
    while (outstanding_ > waiting_) uv_cond_wait(&tasks_drained_, &mutex_);
    uv_mutex_unlock(&mutex_);
  }

  void Stop() {
    uv_mutex_lock(&mutex_);
    stopped_ = true;
    uv_cond_broadcast(&tasks_available_);
    uv_mutex_unlock(&mutex_);
  }

 private:
  uv_mutex_t mutex_;
  uv_cond_t tasks_available_;
  uv_cond_t tasks_drained_;
  int32_t outstanding_ = 0;
  int32_t waiting_ = 0;
  bool stopped_ = false;
  std::deque<std::unique_ptr<T>> tasks_;
};

// Milliseconds of a delay in seconds, rounded to the nearest.
uint64_t DelayToTimeoutMs(double delay_in_seconds);

// The thread that turns delayed worker tasks into worker tasks when due.
class DelayedTaskThread {
 public:
  explicit DelayedTaskThread(PlatformTaskQueue<engine::Task>* worker_queue);
  ~DelayedTaskThread();
  DelayedTaskThread(const DelayedTaskThread&) = delete;
  DelayedTaskThread& operator=(const DelayedTaskThread&) = delete;

  // Starts the thread and returns once its loop is ready.
  void Start(uv_thread_t* thread);
  // Any thread; after Stop the task is destroyed unrun.
  void PostDelayedTask(std::unique_ptr<engine::Task> task, double delay_in_seconds);
  // Ends the thread's loop; timers not yet fired are destroyed unrun.
  void Stop();

  // What the scheduler thread runs; one operation each.
  class SchedulerTask {
   public:
    virtual ~SchedulerTask() = default;
    virtual void Run() = 0;
  };

 private:
  class ScheduleTask;
  class StopTask;

  static void ThreadMain(void* arg);
  static void RunQueued(uv_async_t* handle);
  static void FireTimer(uv_timer_t* timer);
  // Takes the timer's task, stops and closes the timer, forgets it.
  std::unique_ptr<engine::Task> TakeTimerTask(uv_timer_t* timer);

  uv_sem_t ready_;
  PlatformTaskQueue<engine::Task>* const worker_queue_;
  PlatformTaskQueue<SchedulerTask> scheduler_queue_;
  uv_loop_t loop_;
  uv_async_t wake_;
  uv_mutex_t wake_mutex_;  // orders wake-ups against the stop
  bool stopping_ = false;
  std::set<uv_timer_t*> timers_;
};

class WorkerPool {
 public:
  // How a thread is started; a test may pass one that fails.
  using ThreadStarter = int (*)(uv_thread_t* thread, const uv_thread_options_t* options,
                                uv_thread_cb entry, void* arg);
  static constexpr size_t kWorkerStackSize = 4 * 1024 * 1024;

  // When the threads start: at once, or with the first task posted (a
  // process that never needs them never pays for them).
  enum class Start { kNow, kOnFirstTask };

  explicit WorkerPool(int thread_pool_size, ThreadStarter start_thread = uv_thread_create_ex,
                      Start start = Start::kNow);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void PostTask(std::unique_ptr<engine::Task> task) {
    EnsureStarted();
    worker_queue_.Push(std::move(task));
  }
  void PostDelayedTask(std::unique_ptr<engine::Task> task, double delay_in_seconds);
  void WaitUntilDrained() { worker_queue_.WaitUntilDrained(); }
  void TasksWaitForHost(int delta) { worker_queue_.TasksWaitForHost(delta); }
  // Every platform thread, the delayed-task thread included: those started,
  // or those to be started while the pool waits for its first task.
  int ThreadCount();
  // Stops the queues and joins every thread; once.
  void Stop();
  // Stops the queues without joining the worker threads, for a process
  // about to end with _exit: a worker may be inside an engine task that
  // waits for tasks the stopped queue will never run (a WebAssembly
  // compilation waiting for its parts), and would keep a join waiting for
  // ever. A later Stop does nothing.
  void StopWithoutJoining();

 private:
  struct StartRecord;
  static void ThreadMain(void* arg);
  void EnsureStarted();
  void StartThreads();
  // Stops the task queues and the delayed-task thread; false when stopped
  // already.
  bool StopQueues();

  const int size_;
  const ThreadStarter start_thread_;
  uv_mutex_t start_lock_;  // orders the start against the stop
  std::atomic<bool> started_{false};
  PlatformTaskQueue<engine::Task> worker_queue_;
  std::unique_ptr<DelayedTaskThread> delayed_;
  std::vector<std::unique_ptr<uv_thread_t>> threads_;
  bool stopped_ = false;
};

}  // namespace fesk

#endif  // FESK_CORE_WORKER_POOL_H_
