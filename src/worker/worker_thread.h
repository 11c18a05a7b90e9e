// WorkerThread: a worker thread started by an environment, with its own
// isolate, loop and environment. The runtime core knows it as a ChildThread
// (core/child_thread.h): the parent's record of the worker, stopping it from
// the parent's thread and joining it.
//
// Easy to get wrong: Exit may be called before the worker's environment
// exists; the stop request is then remembered and honoured as soon as the
// environment is made (AttachEnvironment). The mutex guards the worker's
// environment pointer, its exit code and its error texts.
#ifndef FESK_WORKER_WORKER_THREAD_H_
#define FESK_WORKER_WORKER_THREAD_H_

#include <uv.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/child_thread.h"
#include "engine/engine.h"

namespace fesk {

class Environment;

class WorkerThread final : public ChildThread {
 public:
  // Called on the parent's thread after the join, with the exit code and
  // the error code and message (empty when none).
  using ExitCallback =
      std::function<void(int32_t code, const std::string& error_code, const std::string& message)>;

  explicit WorkerThread(Environment* parent);
  ~WorkerThread() override;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void set_exit_callback(ExitCallback callback) { exit_callback_ = std::move(callback); }

  // Starts the thread running `body` and registers the worker with its
  // parent. False when the thread cannot be started.
  bool StartThread(std::function<void(WorkerThread*)> body);
  // The worker's own environment, set and cleared on the worker's thread.
  // Attaching stops the environment at once when a stop was requested.
  void AttachEnvironment(Environment* env);
  void DetachEnvironment();
  bool is_stop_requested() const;

  // Asks the worker to stop with `code`; any thread.
  void Exit(int32_t code, const char* error_code = nullptr,
            const char* error_message = nullptr) override;
  // Waits for the thread, forgets it in the parent and reports the exit.
  void JoinThread() override;

 private:
  mutable uv_mutex_t mutex_;
  Environment* env_ = nullptr;
  bool stop_requested_ = false;
  int32_t exit_code_ = 0;
  std::string error_code_;
  std::string error_message_;
  uv_thread_t thread_;
  bool thread_running_ = false;
  std::function<void(WorkerThread*)> body_;
  ExitCallback exit_callback_;
};

}  // namespace fesk

#endif  // FESK_WORKER_WORKER_THREAD_H_
