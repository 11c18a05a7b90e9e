// The environment's own loop handles and its queues of native callbacks.
//
// EnvLoopHandles: the six handles every environment starts (the timer that
// carries all script timers, the check and idle handles of immediates, the
// idle-notification prepare and check handles, and the cross-thread async
// handle), all unreferenced unless something asks them to keep the loop
// alive, and the completion port of the file-system pool, which the fs area
// makes at its first request and closes at tear-down (fs/fs_work_pool.h).
// ImmediateQueues: native immediates (loop thread only), thread-safe
// immediates and interrupts (any thread), and the engine interrupt pending.
//
// Easy to get wrong: the thread-safe queues, `async_ready` and the async
// handle's signal go together under `threadsafe_mutex`; other threads may
// signal the handle only while `async_ready` is true, and the drain clears
// it under the same mutex before the handle closes.
#ifndef FESK_CORE_ENV_LOOP_STATE_H_
#define FESK_CORE_ENV_LOOP_STATE_H_

#include <uv.h>

#include <atomic>
#include <cstdint>

#include "core/callback_queue.h"

namespace fesk {

class Environment;
namespace fs {
class FsWorkPort;
}  // namespace fs

struct EnvLoopHandles {
  uv_timer_t timer;
  uv_check_t immediate_check;
  uv_idle_t immediate_idle;
  uv_prepare_t idle_prepare;
  uv_check_t idle_check;
  uv_async_t cross_thread_async;
  // Users of the async handle that keep the loop alive.
  int64_t async_ref_count = 0;
  fs::FsWorkPort* fs_work_port = nullptr;
};

struct ImmediateQueues {
  using Queue = CallbackQueue<void, Environment*>;
  // The record an engine interrupt carries; the environment's destructor
  // clears `env` so that an interrupt arriving later only frees it.
  struct PendingInterrupt {
    std::atomic<Environment*> env;
  };

  Queue native;
  uv_mutex_t threadsafe_mutex;
  Queue threadsafe;
  Queue interrupts;
  bool async_ready = false;
  std::atomic<PendingInterrupt*> pending_interrupt{nullptr};
};

}  // namespace fesk

#endif  // FESK_CORE_ENV_LOOP_STATE_H_
