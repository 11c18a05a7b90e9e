// FsWorkPool: the process-wide thread pool that runs the file-system
// binding's asynchronous requests, and FsWorkPort, the queue through which
// finished work comes back to one event loop.
//
// Why it exists: libuv's own pool puts a thread to sleep as soon as it
// finds its queue empty, and every later submission from the loop thread
// then pays a futex wake on the loop thread. A program that chains small
// file operations (open, read, close, one after the other from callbacks)
// keeps the pool idle for a few microseconds between jobs, long enough for
// every thread to fall asleep, so most of its loop thread's time went to
// waking pool threads. This pool keeps one or two idle threads awake for a
// short while instead, and lets pool threads, not the loop thread, pay for
// the wakes that remain.
//
// Idle policy. A thread that finds the queue empty spins, when fewer than
// kMaxSpinners threads already do: it polls the queue's length with a cpu
// pause between looks for the first kPauseSpinNs, then with sched_yield,
// until kSpinBudgetNs has passed; then it sleeps on the condition variable.
// A submission (on the loop thread) takes the lock, queues the job and
// wakes a sleeper only when no thread is spinning and no wake is already
// on its way: the usual submission is a lock, a push and an unlock. A
// thread that takes a job while more are waiting, with nobody spinning or
// being woken, wakes a sleeper for them, paying that wake itself, so a
// burst of submissions spreads over the threads without the loop thread's
// help. (Waking a replacement spinner after every job taken, the other
// choice tried, cost a third more processor time on a stream's chain of
// reads and was no faster anywhere.) With a single processor available
// spinning could only delay the thread it waits for, so there the budget
// is zero and threads sleep at once; with two, one thread spins at most.
// The numbers were measured on the open/read/close callbacks benchmark
// (bench/builtin_scripts.cc) and a file stream; see the constants in
// fs_work_pool.cc. Where the gaps between jobs are longer than the budget
// (a file stream piped to a socket through script) the spin is paid for
// nothing: that case ran about 10% slower, with a third more processor
// time, than with no spinning at all, though still no slower than libuv's
// pool. A budget halved after each spin in vain and restored by work that
// came soon enough was tried; shared by two spinners, of which one spins in
// vain while the other catches a single chain's jobs, it made sequential
// chains (stats one after the other, a plain file stream) up to twice as
// slow, and was dropped.
//
// What runs where: Submit, Cancel and the completions run on the loop
// thread that owns the port; Run runs on a pool thread; a port's handle is
// signalled from pool threads. Threads are started at the first
// submission, as many as libuv's pool would have (UV_THREADPOOL_SIZE,
// default 4, at least 1, at most 1024), and never joined: a job may block
// for ever (an open of a FIFO with no writer), and the end of the process
// must not wait for it.
//
// Easy to get wrong:
//  - a port may be closed only when nothing it is owed is outstanding and
//    no pool thread is still between pushing onto it and signalling its
//    handle; the signal counter covers that second window;
//  - a cancelled job never ran: its completion must not assume Run did
//    anything (FsWorkJob::Done gets UV_ECANCELED);
//  - the port's handle keeps its loop alive exactly while work is
//    outstanding, like libuv's own requests do.
#ifndef FESK_FS_FS_WORK_POOL_H_
#define FESK_FS_FS_WORK_POOL_H_

#include <uv.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace fesk {

class Environment;

namespace fs {

class FsWorkPort;

// One piece of work: Run on a pool thread, then Done on the loop thread of
// the port it was submitted through, which deletes the job afterwards.
class FsWorkJob {
 public:
  FsWorkJob() = default;
  virtual ~FsWorkJob() = default;
  FsWorkJob(const FsWorkJob&) = delete;
  FsWorkJob& operator=(const FsWorkJob&) = delete;

  virtual void Run() = 0;
  // 0 after Run, or UV_ECANCELED for a job cancelled before it started.
  virtual void Done(int status) = 0;

  // The port it was submitted through.
  FsWorkPort* port() const { return port_; }

 private:
  friend class FsWorkPool;
  friend class FsWorkPort;
  enum class State : uint8_t { kQueued, kRunning, kFinished };

  // The pool's queue (under its lock), then the port's list of finished
  // work.
  FsWorkJob* prev_ = nullptr;
  FsWorkJob* next_ = nullptr;
  FsWorkPort* port_ = nullptr;
  int status_ = 0;
  State state_ = State::kQueued;
};

class FsWorkPool {
 public:
  // The pool, made (and its threads started) at the first call.
  static FsWorkPool* Get();

  // Any thread; the job's port is set.
  void Push(FsWorkJob* job);
  // True when the job was still queued: it is then off the queue and will
  // never run.
  bool Remove(FsWorkJob* job);

  unsigned thread_count() const { return thread_count_; }

 private:
  FsWorkPool();
  static void ThreadMain(void* arg);
  void Work();
  FsWorkJob* TakeLocked();
  // Whether a sleeper should be woken so that someone looks at the queue
  // soon; counts the wake as on its way when so. Under the lock.
  bool ClaimWakeLocked();
  // Polls the queue for the spin budget; true when work arrived.
  bool Spin() const;

  uv_mutex_t mutex_;
  uv_cond_t work_available_;
  FsWorkJob* head_ = nullptr;
  FsWorkJob* tail_ = nullptr;
  // The queue's length, read without the lock by spinning threads.
  std::atomic<size_t> queued_{0};
  unsigned spinners_ = 0;
  unsigned sleepers_ = 0;
  unsigned wakes_on_the_way_ = 0;
  unsigned thread_count_ = 0;
  uint64_t spin_budget_ns_ = 0;
};

// The finished work of one loop: a list that pool threads push onto
// without a lock and an eventfd, polled by the loop, that tells it; the
// loop thread takes the whole list at once and completes the jobs in the
// order they finished. Not a uv_async_t: libuv's loop thread, woken by an
// async send, spins until the sending thread is back from its write, which
// cost a tenth of a file stream's samples; a pool thread signals only when
// it finds the list empty, and the loop thread never waits for it.
class FsWorkPort {
 public:
  using Closer = void (*)(FsWorkPort* port, void* arg);

  // The port of an environment's loop, made at the first call (null when
  // its handle cannot be made). The environment's tear-down closes it
  // once nothing is outstanding; a port made during tear-down closes as
  // soon as its work is done.
  static FsWorkPort* ForEnvironment(Environment* env);

  // A port on `loop`; Init makes its handle.
  explicit FsWorkPort(uv_loop_t* loop);
  ~FsWorkPort();
  FsWorkPort(const FsWorkPort&) = delete;
  FsWorkPort& operator=(const FsWorkPort&) = delete;

  int Init();
  // Loop thread: hands `job` to the pool; it will come back here.
  void Submit(FsWorkJob* job);
  // Loop thread: takes a job that has not started off the pool's queue;
  // it then comes back with UV_ECANCELED, later, as a finished one would.
  // False when it is running or done.
  bool Cancel(FsWorkJob* job);
  // Loop thread: closes the handle as soon as nothing is outstanding (at
  // once when nothing is): `closer(port, arg)` then must uv_close handle()
  // and delete the port in the close callback or later.
  void CloseWhenIdle(Closer closer, void* arg);

  uv_handle_t* handle() { return reinterpret_cast<uv_handle_t*>(&poll_); }
  uv_loop_t* loop() const { return loop_; }
  size_t outstanding() const { return outstanding_; }
  static FsWorkPort* FromHandle(uv_handle_t* handle);

 private:
  friend class FsWorkPool;
  // Any thread: puts a finished (or cancelled) job on the list and signals.
  void Finished(FsWorkJob* job);
  static void OnSignal(uv_poll_t* poll, int status, int events);
  void CompleteFinished();
  void Close();

  uv_poll_t poll_;
  int event_fd_ = -1;
  uv_loop_t* const loop_;
  std::atomic<FsWorkJob*> finished_{nullptr};
  // Pool threads between pushing a job and signalling the handle.
  std::atomic<int> signalling_{0};
  // Loop thread only.
  size_t outstanding_ = 0;
  bool initialized_ = false;
  Closer closer_ = nullptr;
  void* closer_arg_ = nullptr;
  Environment* env_ = nullptr;
};

}  // namespace fs
}  // namespace fesk

#endif  // FESK_FS_FS_WORK_POOL_H_
