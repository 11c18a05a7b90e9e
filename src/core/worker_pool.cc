// The worker pool and the delayed-task thread; see worker_pool.h.
//
// The delayed-task thread owns its loop, async handle and timers: every
// change to them runs on that thread as a scheduler task, so the timer set
// needs no lock. Each timer's data is the engine task it will release.
#include "core/worker_pool.h"

#include <cmath>

#include "core/loop_report.h"
#include "core/trace_events.h"

namespace fesk {

namespace {

constexpr char kMetadataCategory[] = "__metadata";
constexpr char kWorkerThreadName[] = "PlatformWorkerThread";
constexpr char kDelayedTaskThreadName[] = "DelayedTaskThread";

TraceSiteSlot metadata_site;

// A "thread_name" metadata event for the calling thread, when tracing
// records metadata.
void EmitThreadName(const char* name) {
  const uint8_t* flag = CachedCategoryFlag(&metadata_site, kMetadataCategory);
  TracingController* controller = CurrentTraceController();
  if (!TraceCategoryRecords(flag) || controller == nullptr) return;
  const char* names[1] = {"name"};
  const uint8_t types[1] = {kTraceArgTypeString};
  // The event receives the pointer as an integer. Both callers pass a constant array of static
  // storage, so it stays valid however long the event is kept.
  const uint64_t values[1] = {reinterpret_cast<uintptr_t>(name)};
  controller->AddMetadataEvent(flag, "thread_name", 1, names, types, values, nullptr,
                               kTraceEventFlagNone);
}

}  // namespace

uint64_t DelayToTimeoutMs(double delay_in_seconds) {
  // Written as a negated comparison so that NaN gives 0 too, like zero and negative delays.
  if (!(delay_in_seconds > 0)) return 0;
  // For example, 0.25 gives 250, 0.0006 gives 1 and 0.0004 gives 0, a timer due at once.
  return static_cast<uint64_t>(std::llround(delay_in_seconds * 1000));
}

// ---- DelayedTaskThread -------------------------------------------------------

class DelayedTaskThread::ScheduleTask : public SchedulerTask {
 public:
  ScheduleTask(DelayedTaskThread* scheduler, std::unique_ptr<engine::Task> task, double delay)
      : scheduler_(scheduler), task_(std::move(task)), delay_(delay) {}

  void Run() override {
    // The timer lives on the heap because libuv uses its memory until the close callback, which
    // frees it.
    auto* timer = new uv_timer_t;
    CHECK_EQ(uv_timer_init(&scheduler_->loop_, timer), 0);
    // The timer now owns the task through a raw pointer; TakeTimerTask is where it becomes a
    // unique_ptr again.
    timer->data = task_.release();
    // The repeat of 0 makes the timer fire once. The delay runs from the moment this thread
    // handles the request, not from the post.
    CHECK_EQ(uv_timer_start(timer, FireTimer, DelayToTimeoutMs(delay_), 0), 0);
    scheduler_->timers_.insert(timer);
  }

 private:
  DelayedTaskThread* const scheduler_;
  std::unique_ptr<engine::Task> task_;
  const double delay_;
};

class DelayedTaskThread::StopTask : public SchedulerTask {
 public:
  explicit StopTask(DelayedTaskThread* scheduler) : scheduler_(scheduler) {}

  void Run() override {
    // A copy is needed because TakeTimerTask erases from the set, which would invalidate an
    // iterator walking it.
    std::vector<uv_timer_t*> timers(scheduler_->timers_.begin(), scheduler_->timers_.end());
    for (uv_timer_t* timer : timers) scheduler_->TakeTimerTask(timer);  // destroyed unrun
    // With the timers closed as well, this was the last handle keeping the loop alive, so uv_run
    // returns. No callback is needed since wake_ is a member, not a heap object.
    uv_close(reinterpret_cast<uv_handle_t*>(&scheduler_->wake_), nullptr);
  }

 private:
  DelayedTaskThread* const scheduler_;
};

DelayedTaskThread::DelayedTaskThread(PlatformTaskQueue<engine::Task>* worker_queue)
    : worker_queue_(worker_queue) {
  CHECK_EQ(uv_mutex_init(&wake_mutex_), 0);
}

DelayedTaskThread::~DelayedTaskThread() { uv_mutex_destroy(&wake_mutex_); }

void DelayedTaskThread::Start(uv_thread_t* thread) {
  CHECK_EQ(uv_sem_init(&ready_, 0), 0);
  CHECK_EQ(uv_thread_create(thread, ThreadMain, this), 0);
  // Waits until the async handle exists: a post or a stop coming earlier would signal an
  // uninitialised handle.
  uv_sem_wait(&ready_);
  uv_sem_destroy(&ready_);
}

void DelayedTaskThread::ThreadMain(void* arg) {
  auto* scheduler = static_cast<DelayedTaskThread*>(arg);
  EmitThreadName(kDelayedTaskThreadName);
  CHECK_EQ(uv_loop_init(&scheduler->loop_), 0);
  // FireTimer finds the scheduler through the loop, since a timer's own data field holds its task.
  scheduler->loop_.data = scheduler;
  CHECK_EQ(uv_async_init(&scheduler->loop_, &scheduler->wake_, RunQueued), 0);
  scheduler->wake_.data = scheduler;
  uv_sem_post(&scheduler->ready_);
  uv_run(&scheduler->loop_, UV_RUN_DEFAULT);
  CloseLoopOrReportHandles(&scheduler->loop_);
}

void DelayedTaskThread::RunQueued(uv_async_t* handle) {
  // libuv may merge several sends into one callback, so one wake-up empties the whole queue: three
  // quick posts may arrive as a single call.
  auto* scheduler = static_cast<DelayedTaskThread*>(handle->data);
  while (std::unique_ptr<SchedulerTask> task = scheduler->scheduler_queue_.Pop()) task->Run();
}

void DelayedTaskThread::PostDelayedTask(std::unique_ptr<engine::Task> task,
                                        double delay_in_seconds) {
  uv_mutex_lock(&wake_mutex_);
  // The flag is tested and the wake-up sent under one lock, so a stop cannot come between them. A
  // refused task is destroyed with the parameter.
  if (!stopping_) {
    scheduler_queue_.Push(std::make_unique<ScheduleTask>(this, std::move(task), delay_in_seconds));
    uv_async_send(&wake_);
  }
  uv_mutex_unlock(&wake_mutex_);
}

void DelayedTaskThread::Stop() {
  // No wake-up may follow this one: the handle and its loop go away.
  uv_mutex_lock(&wake_mutex_);
  stopping_ = true;
  // The queue is first in, first out, and nothing is posted after this. Earlier requests therefore
  // still create their timers, which StopTask then closes.
  scheduler_queue_.Push(std::make_unique<StopTask>(this));
  uv_async_send(&wake_);
  uv_mutex_unlock(&wake_mutex_);
}

void DelayedTaskThread::FireTimer(uv_timer_t* timer) {
  auto* scheduler = static_cast<DelayedTaskThread*>(timer->loop->data);
  std::unique_ptr<engine::Task> task = scheduler->TakeTimerTask(timer);
  // Only now does the task enter the outstanding count, so a drain does not wait for delayed tasks
  // that are not yet due.
  scheduler->worker_queue_->Push(std::move(task));
}

std::unique_ptr<engine::Task> DelayedTaskThread::TakeTimerTask(uv_timer_t* timer) {
  std::unique_ptr<engine::Task> task(static_cast<engine::Task*>(timer->data));
  timer->data = nullptr;
  uv_timer_stop(timer);
  // Closing is asynchronous: the memory must last until the loop runs the callback, so the timer
  // is not deleted here.
  uv_close(reinterpret_cast<uv_handle_t*>(timer),
           [](uv_handle_t* handle) { delete reinterpret_cast<uv_timer_t*>(handle); });
  timers_.erase(timer);
  return task;
}

// ---- WorkerPool --------------------------------------------------------------

// Handed to each worker thread, which frees it. The mutex, condition and
// counter belong to the constructor's frame.
struct WorkerPool::StartRecord {
  PlatformTaskQueue<engine::Task>* queue;
  uv_mutex_t* start_mutex;
  uv_cond_t* start_condition;
  int* pending_starts;
};

WorkerPool::WorkerPool(int thread_pool_size, ThreadStarter start_thread, Start start)
    : size_(thread_pool_size < 1 ? 1 : thread_pool_size), start_thread_(start_thread) {
  CHECK_EQ(uv_mutex_init(&start_lock_), 0);
  if (start == Start::kNow) EnsureStarted();
}

void WorkerPool::EnsureStarted() {
  // The acquire pairs with the release store below, so a caller that skips the lock still sees
  // delayed_ and threads_ fully set up.
  if (started_.load(std::memory_order_acquire)) return;
  uv_mutex_lock(&start_lock_);
  // A stopped pool starts nothing: its queue hands out nothing anyway.
  if (!started_.load(std::memory_order_relaxed) && !stopped_) {
    StartThreads();
    started_.store(true, std::memory_order_release);
  }
  uv_mutex_unlock(&start_lock_);
}

int WorkerPool::ThreadCount() {
  uv_mutex_lock(&start_lock_);
  // Before the start this is the plan, so a size of 4 gives 5. Afterwards it is the real number,
  // which is lower if a worker failed to start.
  int count = started_.load() ? static_cast<int>(threads_.size()) : size_ + 1;
  uv_mutex_unlock(&start_lock_);
  return count;
}

void WorkerPool::PostDelayedTask(std::unique_ptr<engine::Task> task, double delay_in_seconds) {
  EnsureStarted();
  // There is no delayed-task thread if the pool was stopped before it ever started; the task is
  // then destroyed unrun.
  if (delayed_ != nullptr) delayed_->PostDelayedTask(std::move(task), delay_in_seconds);
}

void WorkerPool::StartThreads() {
  uv_mutex_t start_mutex;
  uv_cond_t start_condition;
  CHECK_EQ(uv_mutex_init(&start_mutex), 0);
  CHECK_EQ(uv_cond_init(&start_condition), 0);
  // Held until the wait below, so new workers block in ThreadMain before touching the counter. The
  // caller holds start_lock_ throughout.
  uv_mutex_lock(&start_mutex);
  int pending_starts = 0;

  delayed_ = std::make_unique<DelayedTaskThread>(&worker_queue_);
  threads_.push_back(std::make_unique<uv_thread_t>());
  delayed_->Start(threads_.back().get());

  uv_thread_options_t options;
  options.flags = UV_THREAD_HAS_STACK_SIZE;
  options.stack_size = kWorkerStackSize;
  for (int i = 0; i < size_; ++i) {
    auto* record = new StartRecord{&worker_queue_, &start_mutex, &start_condition, &pending_starts};
    auto thread = std::make_unique<uv_thread_t>();
    if (start_thread_(thread.get(), &options, ThreadMain, record) != 0) {
      // No thread took over the record, so it is freed here. One failure ends the loop, and the
      // workers started so far are kept.
      delete record;
      break;
    }
    // Counted only once started: the start lock is held, so the thread
    // cannot report before it is counted.
    ++pending_starts;
    threads_.push_back(std::move(thread));
  }
  while (pending_starts > 0) uv_cond_wait(&start_condition, &start_mutex);
  // Every started worker has reported by now, so the mutex, condition and counter in this frame
  // can go away.
  uv_mutex_unlock(&start_mutex);
  uv_cond_destroy(&start_condition);
  uv_mutex_destroy(&start_mutex);
  // The first entry is the delayed-task thread, so fewer than 2 means no worker.
  if (threads_.size() < 2) {
    // Worker tasks would never run, and every drain would wait for ever.
    stopped_ = true;
    // The steps are spelled out because StopQueues would take start_lock_, which this thread
    // already holds.
    worker_queue_.Stop();
    delayed_->Stop();
    for (const std::unique_ptr<uv_thread_t>& thread : threads_) uv_thread_join(thread.get());
    CHECK_FAILED("no worker thread of the task platform could be started");
  }
}

WorkerPool::~WorkerPool() {
  Stop();
  uv_mutex_destroy(&start_lock_);
}

void WorkerPool::ThreadMain(void* arg) {
  std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(arg));
  EmitThreadName(kWorkerThreadName);
  uv_mutex_lock(record->start_mutex);
  // The starter may return once this thread releases the mutex, so after that only the record's
  // queue pointer may be used.
  --*record->pending_starts;
  uv_cond_signal(record->start_condition);
  uv_mutex_unlock(record->start_mutex);

  PlatformTaskQueue<engine::Task>* queue = record->queue;
  while (std::unique_ptr<engine::Task> task = queue->PopOrWait()) {
    task->Run();
    // Destroyed before it counts as done: a drain that returns finds the
    // task's resources released too.
    task.reset();
    queue->TaskDone();
  }
}

void WorkerPool::Stop() {
  if (!StopQueues()) return;
  // A worker finishes the task it is running before its next PopOrWait returns null, so a join can
  // last as long as that task.
  for (const std::unique_ptr<uv_thread_t>& thread : threads_) {
    CHECK_EQ(uv_thread_join(thread.get()), 0);
  }
}

void WorkerPool::StopWithoutJoining() { StopQueues(); }

bool WorkerPool::StopQueues() {
  uv_mutex_lock(&start_lock_);
  // Reading and setting the flag under one lock lets a single caller go on to stop the queues and,
  // in Stop, join the threads.
  bool was_stopped = stopped_;
  stopped_ = true;
  uv_mutex_unlock(&start_lock_);
  if (was_stopped) return false;
  worker_queue_.Stop();
  // Read without the lock, which is sound because no start can follow once stopped_ is set. A
  // timer firing just before this pushes to a stopped queue, and its task is never run.
  if (delayed_ != nullptr) delayed_->Stop();
  return true;
}

}  // namespace fesk
