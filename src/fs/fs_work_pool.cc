// The file-system pool and its ports; see fs_work_pool.h for the design.
//
// The pool's queue is a doubly linked list under one mutex, so that a
// cancellation can take a job out of its middle. A port's list of finished
// work is a stack that pool threads push onto with a compare-and-swap; the
// loop thread takes all of it with one exchange and reverses it, so jobs
// complete in the order they finished.
#include "fs/fs_work_pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>

#include "core/assert.h"
#include "core/environment.h"

namespace fesk {
namespace fs {

namespace {

// Threads that may spin at once: two keep a second one at hand while the
// first runs a job. On the callbacks benchmark one spinner took about 10%
// more wall time than two; more than two made no difference.
constexpr unsigned kMaxSpinners = 2;
// How long an idle thread spins before it sleeps. A chain of callbacks on
// the loop thread submits its next job a few microseconds after the last
// one finished; 50 us covers that with room for a slow callback. 20 us and
// 100 us measured the same within the noise of the machine, so the middle
// was kept.
constexpr uint64_t kSpinBudgetNs = 50 * 1000;
// The first part of the spin pauses between looks at the queue; after it
// the thread yields the processor between looks, so that on a busy
// machine it gives way to the thread that will submit.
constexpr uint64_t kPauseSpinNs = 5 * 1000;
// Looks at the queue between two readings of the clock.
constexpr int kLooksPerClockReading = 32;
// libuv's bounds for UV_THREADPOOL_SIZE.
constexpr unsigned kDefaultThreads = 4;
constexpr unsigned kMaxThreads = 1024;

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

unsigned ThreadCountFromEnvironment() {
  const char* value = getenv("UV_THREADPOOL_SIZE");
  // As libuv reads it: a number that is not one, or 0, gives one thread;
  // a negative one wraps to a large count and is clamped.
  unsigned count = value == nullptr ? kDefaultThreads : static_cast<unsigned>(atoi(value));
  if (count == 0) count = 1;
  return std::min(count, kMaxThreads);
}

unsigned ProcessorsAvailable() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

}  // namespace

// ---- FsWorkPool ---------------------------------------------------------------

FsWorkPool* FsWorkPool::Get() {
  // Never destroyed: its threads outlive the end of main.
  static FsWorkPool* pool = new FsWorkPool();
  return pool;
}

FsWorkPool::FsWorkPool() {
  CHECK_EQ(uv_mutex_init(&mutex_), 0);
  CHECK_EQ(uv_cond_init(&work_available_), 0);
  if (ProcessorsAvailable() > 1) spin_budget_ns_ = kSpinBudgetNs;
  const unsigned wanted = ThreadCountFromEnvironment();
  uv_thread_options_t options;
  options.flags = UV_THREAD_HAS_STACK_SIZE;
  // The stack libuv gives its own pool's threads, which run the same calls.
  options.stack_size = 8 << 20;
  for (unsigned i = 0; i < wanted; ++i) {
    uv_thread_t thread;
    if (uv_thread_create_ex(&thread, &options, ThreadMain, this) != 0) break;
    pthread_detach(thread);
    ++thread_count_;
  }
  // Without a single thread every request would wait for ever.
  CHECK_GT(thread_count_, 0u);
}

void FsWorkPool::ThreadMain(void* arg) { static_cast<FsWorkPool*>(arg)->Work(); }

void FsWorkPool::Push(FsWorkJob* job) {
  uv_mutex_lock(&mutex_);
  job->state_ = FsWorkJob::State::kQueued;
  job->next_ = nullptr;
  job->prev_ = tail_;
  if (tail_ != nullptr) {
    tail_->next_ = job;
  } else {
    head_ = job;
  }
  tail_ = job;
  queued_.fetch_add(1, std::memory_order_release);
  const bool wake = ClaimWakeLocked();
  uv_mutex_unlock(&mutex_);
  if (wake) uv_cond_signal(&work_available_);
}

bool FsWorkPool::Remove(FsWorkJob* job) {
  uv_mutex_lock(&mutex_);
  const bool queued = job->state_ == FsWorkJob::State::kQueued;
  if (queued) {
    if (job->prev_ != nullptr) {
      job->prev_->next_ = job->next_;
    } else {
      head_ = job->next_;
    }
    if (job->next_ != nullptr) {
      job->next_->prev_ = job->prev_;
    } else {
      tail_ = job->prev_;
    }
    job->prev_ = job->next_ = nullptr;
    job->state_ = FsWorkJob::State::kFinished;
    queued_.fetch_sub(1, std::memory_order_relaxed);
  }
  uv_mutex_unlock(&mutex_);
  return queued;
}

FsWorkJob* FsWorkPool::TakeLocked() {
  FsWorkJob* job = head_;
  if (job == nullptr) return nullptr;
  head_ = job->next_;
  if (head_ != nullptr) {
    head_->prev_ = nullptr;
  } else {
    tail_ = nullptr;
  }
  job->prev_ = job->next_ = nullptr;
  job->state_ = FsWorkJob::State::kRunning;
  queued_.fetch_sub(1, std::memory_order_relaxed);
  return job;
}

bool FsWorkPool::ClaimWakeLocked() {
  // Someone spinning or already woken will look at the queue soon.
  if (spinners_ != 0 || wakes_on_the_way_ != 0 || sleepers_ == 0) return false;
  ++wakes_on_the_way_;
  return true;
}

bool FsWorkPool::Spin() const {
  const uint64_t start = uv_hrtime();
  const uint64_t pause_until = start + kPauseSpinNs;
  const uint64_t deadline = start + spin_budget_ns_;
  for (;;) {
    for (int i = 0; i < kLooksPerClockReading; ++i) {
      if (queued_.load(std::memory_order_acquire) != 0) return true;
      CpuPause();
    }
    const uint64_t now = uv_hrtime();
    if (now >= deadline) return false;
    if (now >= pause_until) sched_yield();
  }
}

void FsWorkPool::Work() {
  const unsigned max_spinners = std::min(kMaxSpinners, std::max(ProcessorsAvailable(), 2u) - 1);
  uv_mutex_lock(&mutex_);
  for (;;) {
    FsWorkJob* job = TakeLocked();
    if (job == nullptr) {
      if (spin_budget_ns_ != 0 && spinners_ < max_spinners) {
        ++spinners_;
        uv_mutex_unlock(&mutex_);
        Spin();
        uv_mutex_lock(&mutex_);
        --spinners_;
        if (head_ != nullptr) continue;
      }
      ++sleepers_;
      uv_cond_wait(&work_available_, &mutex_);
      --sleepers_;
      if (wakes_on_the_way_ != 0) --wakes_on_the_way_;
      continue;
    }
    // More work is waiting and nobody else will look at it soon: wake a
    // sleeper for it, here rather than at the next submission on the loop
    // thread. With nothing waiting no one is woken; this thread comes back
    // to spin once its job is done, which for a chain of jobs (each
    // submitted from the completion of the last) is in time for the next.
    const bool wake = head_ != nullptr && ClaimWakeLocked();
    uv_mutex_unlock(&mutex_);
    if (wake) uv_cond_signal(&work_available_);
    job->Run();
    job->port_->Finished(job);
    uv_mutex_lock(&mutex_);
  }
}

// ---- FsWorkPort ---------------------------------------------------------------

namespace {

void CloseWithEnvironment(FsWorkPort* port, void* arg) {
  static_cast<Environment*>(arg)->CloseHandle(
      port->handle(), [](uv_handle_t* handle) { delete FsWorkPort::FromHandle(handle); });
}

void CloseAtDrain(Environment* env, uv_handle_t* handle, void*) {
  FsWorkPort::FromHandle(handle)->CloseWhenIdle(CloseWithEnvironment, env);
}

}  // namespace

FsWorkPort* FsWorkPort::ForEnvironment(Environment* env) {
  FsWorkPort*& slot = env->loop_handles().fs_work_port;
  if (slot != nullptr) return slot;
  auto* port = new FsWorkPort(env->event_loop());
  if (port->Init() != 0) {
    delete port;
    return nullptr;
  }
  port->env_ = env;
  slot = port;
  if (env->cleanup_running()) {
    // The drain that would close it may have passed already.
    port->closer_ = CloseWithEnvironment;
    port->closer_arg_ = env;
  } else {
    env->resources().handle_cleanups().push_back(
        EnvResources::HandleCleanup{port->handle(), CloseAtDrain, nullptr});
  }
  return port;
}

FsWorkPort::FsWorkPort(uv_loop_t* loop) : loop_(loop) {}

FsWorkPort::~FsWorkPort() {
  CHECK_EQ(outstanding_, 0u);
  if (event_fd_ >= 0) close(event_fd_);
}

int FsWorkPort::Init() {
  event_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event_fd_ < 0) return -errno;
  const int result = uv_poll_init(loop_, &poll_, event_fd_);
  if (result != 0) return result;
  initialized_ = true;
  poll_.data = this;
  // Watching a new eventfd fails only when the kernel is out of memory.
  CHECK_EQ(uv_poll_start(&poll_, UV_READABLE, OnSignal), 0);
  uv_unref(handle());
  return 0;
}

FsWorkPort* FsWorkPort::FromHandle(uv_handle_t* handle) {
  return static_cast<FsWorkPort*>(handle->data);
}

void FsWorkPort::Submit(FsWorkJob* job) {
  CHECK(initialized_);
  job->port_ = this;
  job->status_ = 0;
  if (outstanding_++ == 0) uv_ref(handle());
  FsWorkPool::Get()->Push(job);
}

bool FsWorkPort::Cancel(FsWorkJob* job) {
  CHECK_EQ(job->port_, this);
  if (!FsWorkPool::Get()->Remove(job)) return false;
  job->status_ = UV_ECANCELED;
  // Completed from the loop later, as libuv completes a cancelled request.
  Finished(job);
  return true;
}

void FsWorkPort::Finished(FsWorkJob* job) {
  signalling_.fetch_add(1, std::memory_order_seq_cst);
  FsWorkJob* head = finished_.load(std::memory_order_relaxed);
  do {
    job->next_ = head;
  } while (!finished_.compare_exchange_weak(head, job, std::memory_order_release,
                                            std::memory_order_relaxed));
  // Only the job that finds the list empty signals: the loop thread reads
  // the signal before it takes the list, so a job pushed after that finds
  // it empty again and signals anew.
  if (head == nullptr) {
    const uint64_t one = 1;
    ssize_t written;
    do {
      written = write(event_fd_, &one, sizeof(one));
    } while (written < 0 && errno == EINTR);
  }
  signalling_.fetch_sub(1, std::memory_order_release);
}

void FsWorkPort::OnSignal(uv_poll_t* poll, int, int) {
  auto* port = static_cast<FsWorkPort*>(poll->data);
  uint64_t count;
  while (read(port->event_fd_, &count, sizeof(count)) < 0 && errno == EINTR) {
  }
  port->CompleteFinished();
}

void FsWorkPort::CompleteFinished() {
  FsWorkJob* newest_first = finished_.exchange(nullptr, std::memory_order_acquire);
  FsWorkJob* in_order = nullptr;
  while (newest_first != nullptr) {
    FsWorkJob* next = newest_first->next_;
    newest_first->next_ = in_order;
    in_order = newest_first;
    newest_first = next;
  }
  while (in_order != nullptr) {
    FsWorkJob* job = in_order;
    in_order = job->next_;
    // Like libuv, the request stops holding the loop before its callback,
    // which may submit the next one.
    if (--outstanding_ == 0) uv_unref(handle());
    job->Done(job->status_);
    delete job;
  }
  if (closer_ != nullptr && outstanding_ == 0) Close();
}

void FsWorkPort::CloseWhenIdle(Closer closer, void* arg) {
  closer_ = closer;
  closer_arg_ = arg;
  if (outstanding_ == 0) Close();
}

void FsWorkPort::Close() {
  // Every job has come back, but the thread that pushed the last one may
  // still be about to signal: wait for it, as libuv waits for a sender
  // when it closes an async handle.
  while (signalling_.load(std::memory_order_acquire) != 0) sched_yield();
  if (env_ != nullptr) {
    if (env_->loop_handles().fs_work_port == this) env_->loop_handles().fs_work_port = nullptr;
    std::list<EnvResources::HandleCleanup>& cleanups = env_->resources().handle_cleanups();
    cleanups.remove_if(
        [this](const EnvResources::HandleCleanup& cleanup) { return cleanup.handle == handle(); });
  }
  Closer closer = closer_;
  closer_ = nullptr;
  closer(this, closer_arg_);
}

}  // namespace fs
}  // namespace fesk
