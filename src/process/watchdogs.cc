// Watchdogs and the interrupt registry; see watchdogs.h.
//
// The registry's record is made on first use and never destroyed: the
// interrupt thread blocks on its pipe until the process ends, and a record
// destroyed at exit under it would leave it reading a closed descriptor
// and locking a destroyed mutex.
//
// Locks: the start mutex (count, the signal disposition) before the stack
// mutex (listeners, pending flag, whether interrupts are listened to). The
// interrupt thread takes only the stack mutex.
#include "process/watchdogs.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "core/assert.h"
#include "core/fatal_error.h"
#include "core/loop_report.h"

namespace fesk {

namespace {

// The write end of the interrupt pipe, for the signal handler.
std::atomic<int> interrupt_pipe_write{-1};

struct Registry {
  std::mutex start_mutex;
  int32_t start_count = 0;                   // under start_mutex
  bool thread_started = false;               // under start_mutex
  struct sigaction previous_action = {};     // under start_mutex
  std::mutex stack_mutex;
  std::vector<SigintListener*> stack;        // oldest first; under stack_mutex
  bool pending = false;                      // under stack_mutex
  bool listening = false;                    // under stack_mutex
};

Registry& GetRegistry() {
  static Registry* const registry = new Registry();
  return *registry;
}

// Async-signal-safe: one write, errno preserved. A full pipe drops the byte;
// the interrupts already queued stand for it.
void OnSigintSignal(int) {
  int saved_errno = errno;
  char byte = 1;
  ssize_t ignored = write(interrupt_pipe_write.load(std::memory_order_relaxed), &byte, 1);
  (void)ignored;
  errno = saved_errno;
}

void DeliverInterrupt() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.stack_mutex);
  // An interrupt that was queued before the last Stop finds nobody
  // listening; it arrived while a run was ending and is dropped.
  if (!registry.listening) return;
  if (registry.stack.empty()) {
    registry.pending = true;
    return;
  }
  for (auto it = registry.stack.rbegin(); it != registry.stack.rend(); ++it) {
    if ((*it)->OnSigint()) break;
  }
}

void InterruptThreadMain(int read_fd) {
  char buffer[64];
  for (;;) {
    ssize_t n = read(read_fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) DeliverInterrupt();
  }
}

// Under the start mutex: the pipe and its reader, once per process.
void StartInterruptThread(Registry* registry) {
  if (registry->thread_started) return;
  int fds[2];
  CHECK_EQ(pipe2(fds, O_CLOEXEC), 0);
  CHECK_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  interrupt_pipe_write.store(fds[1]);
  std::thread(InterruptThreadMain, fds[0]).detach();
  registry->thread_started = true;
}

bool OurHandlerIsInstalled() {
  struct sigaction current;
  CHECK_EQ(sigaction(SIGINT, nullptr, &current), 0);
  return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == OnSigintSignal;
}

}  // namespace

int SigintRegistry::Start() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> start_lock(registry.start_mutex);
  if (registry.start_count++ > 0) return 0;
  StartInterruptThread(&registry);
  {
    std::lock_guard<std::mutex> lock(registry.stack_mutex);
    registry.listening = true;
  }
  if (!OurHandlerIsInstalled()) {
    struct sigaction action = {};
    action.sa_handler = OnSigintSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    CHECK_EQ(sigaction(SIGINT, &action, &registry.previous_action), 0);
  }
  return 0;
}

bool SigintRegistry::Stop() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> start_lock(registry.start_mutex);
  bool had_pending;
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(registry.stack_mutex);
    if (registry.start_count > 0) last = --registry.start_count == 0;
    had_pending = registry.pending;
    registry.pending = false;
    if (last) registry.listening = false;
  }
  if (last && OurHandlerIsInstalled()) {
    CHECK_EQ(sigaction(SIGINT, &registry.previous_action, nullptr), 0);
  }
  return had_pending;
}

void SigintRegistry::Register(SigintListener* listener) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.stack_mutex);
  registry.stack.push_back(listener);
}

void SigintRegistry::Unregister(SigintListener* listener) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.stack_mutex);
  auto it = std::find(registry.stack.begin(), registry.stack.end(), listener);
  CHECK(it != registry.stack.end());
  registry.stack.erase(it);
}

bool SigintRegistry::IsRegistered(SigintListener* listener) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.stack_mutex);
  return std::find(registry.stack.begin(), registry.stack.end(), listener) !=
         registry.stack.end();
}

bool SigintRegistry::HasPendingSignal() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.stack_mutex);
  return registry.pending;
}

// ---- SigintWatchdog ----------------------------------------------------------

SigintWatchdog::SigintWatchdog(engine::Isolate* isolate, std::atomic<bool>* received)
    : isolate_(isolate), received_(received) {
  SigintRegistry::Register(this);
  SigintRegistry::Start();
}

SigintWatchdog::~SigintWatchdog() {
  SigintRegistry::Unregister(this);
  SigintRegistry::Stop();
}

bool SigintWatchdog::OnSigint() {
  received_->store(true);
  isolate_->TerminateExecution();
  return true;
}

// ---- TimeoutWatchdog ---------------------------------------------------------

TimeoutWatchdog::TimeoutWatchdog(engine::Isolate* isolate, uint64_t milliseconds,
                                 std::atomic<bool>* timed_out)
    : isolate_(isolate), timed_out_(timed_out) {
  if (uv_loop_init(&loop_) != 0) {
    FatalErrorExit("TimeoutWatchdog::TimeoutWatchdog", "the watchdog's event loop cannot start");
  }
  CHECK_EQ(uv_async_init(&loop_, &stop_async_, OnStop), 0);
  stop_async_.data = this;
  CHECK_EQ(uv_timer_init(&loop_, &timer_), 0);
  timer_.data = this;
  CHECK_EQ(uv_timer_start(&timer_, OnTimeout, milliseconds, 0), 0);
  CHECK_EQ(uv_thread_create(&thread_, ThreadMain, this), 0);
}

TimeoutWatchdog::~TimeoutWatchdog() {
  uv_async_send(&stop_async_);
  CHECK_EQ(uv_thread_join(&thread_), 0);
  uv_close(reinterpret_cast<uv_handle_t*>(&stop_async_), nullptr);
  // Completes the closes of the async handle and the timer.
  uv_run(&loop_, UV_RUN_DEFAULT);
  CloseLoopOrReportHandles(&loop_);
}

void TimeoutWatchdog::ThreadMain(void* arg) {
  auto* self = static_cast<TimeoutWatchdog*>(arg);
  uv_run(&self->loop_, UV_RUN_DEFAULT);
  uv_close(reinterpret_cast<uv_handle_t*>(&self->timer_), nullptr);
}

void TimeoutWatchdog::OnTimeout(uv_timer_t* timer) {
  auto* self = static_cast<TimeoutWatchdog*>(timer->data);
  // The flag first: the run that the termination ends reads it.
  self->timed_out_->store(true);
  self->isolate_->TerminateExecution();
  uv_stop(&self->loop_);
}

void TimeoutWatchdog::OnStop(uv_async_t* async) {
  uv_stop(&static_cast<TimeoutWatchdog*>(async->data)->loop_);
}

}  // namespace fesk
