// Watchdogs: stopping or reporting a running script from outside it.
//
//   TimeoutWatchdog  a thread with its own loop and a one-shot timer; when
//                    the time limit of one script run passes it sets the
//                    caller's timed-out flag, then terminates execution.
//   SigintWatchdog   for one script run with break-on-interrupt: on SIGINT
//                    it sets the caller's received flag and terminates
//                    execution; it stops the interrupt from going further.
//
// Interrupts reach the watchdogs through the process-wide SigintRegistry, a
// stack of listeners told newest first until one stops the interrupt. While
// the registry is started (Start called more often than Stop), SIGINT is
// taken by a handler of ours that only writes a byte to a pipe; a dedicated
// thread reads it and tells the listeners, so no lock is ever taken inside
// a signal handler. An interrupt that finds no listener is remembered as
// pending. When the last Stop brings the count to zero, the disposition that
// was in place before the first Start is put back, so that SIGINT ends the
// process as usual when no watchdog is active (unless something else, such
// as a script's own signal watcher, has taken SIGINT over meanwhile; then
// that stays).
//
// Easy to get wrong:
//  - listeners are called on the interrupt thread with the registry's lock
//    held: they may only do thread-safe things (terminate execution, request
//    an engine interrupt, send a libuv async) and must not call back into
//    the registry;
//  - a listener must be unregistered before it is destroyed;
//  - Stop never takes the count below zero and never drops listeners: a
//    listener leaves the stack only through Unregister.
#ifndef FESK_PROCESS_WATCHDOGS_H_
#define FESK_PROCESS_WATCHDOGS_H_

#include <uv.h>

#include <atomic>
#include <cstdint>

#include "engine/engine.h"

namespace fesk {

class SigintListener {
 public:
  virtual ~SigintListener() = default;
  // On the interrupt thread. True stops the interrupt from reaching older
  // listeners.
  virtual bool OnSigint() = 0;
};

class SigintRegistry {
 public:
  // Counts one user; the first takes SIGINT. Always 0.
  static int Start();
  // Uncounts one user (never below zero); the last gives SIGINT back.
  // Returns whether an interrupt was pending, and clears it.
  static bool Stop();
  static void Register(SigintListener* listener);
  // The listener must be registered.
  static void Unregister(SigintListener* listener);
  static bool IsRegistered(SigintListener* listener);
  static bool HasPendingSignal();
};

// Lives on the caller's stack around one script run.
class SigintWatchdog final : public SigintListener {
 public:
  SigintWatchdog(engine::Isolate* isolate, std::atomic<bool>* received);
  ~SigintWatchdog() override;
  SigintWatchdog(const SigintWatchdog&) = delete;
  SigintWatchdog& operator=(const SigintWatchdog&) = delete;

  bool OnSigint() override;

 private:
  engine::Isolate* const isolate_;
  std::atomic<bool>* const received_;
};

// Lives on the caller's stack around one script run; the time counts from
// construction.
class TimeoutWatchdog {
 public:
  TimeoutWatchdog(engine::Isolate* isolate, uint64_t milliseconds, std::atomic<bool>* timed_out);
  ~TimeoutWatchdog();
  TimeoutWatchdog(const TimeoutWatchdog&) = delete;
  TimeoutWatchdog& operator=(const TimeoutWatchdog&) = delete;

 private:
  static void ThreadMain(void* arg);
  static void OnTimeout(uv_timer_t* timer);
  static void OnStop(uv_async_t* async);

  engine::Isolate* const isolate_;
  std::atomic<bool>* const timed_out_;
  uv_thread_t thread_;
  uv_loop_t loop_;
  uv_async_t stop_async_;
  uv_timer_t timer_;
};

}  // namespace fesk

#endif  // FESK_PROCESS_WATCHDOGS_H_
