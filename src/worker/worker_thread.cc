// WorkerThread; see worker_thread.h.
#include "worker/worker_thread.h"

#include "core/assert.h"
#include "core/environment.h"

namespace fesk {

namespace {
// The stack the worker's engine needs, at the least.
constexpr size_t kWorkerStackSize = 4 * 1024 * 1024;
}  // namespace

WorkerThread::WorkerThread(Environment* parent) : ChildThread(parent) {
  CHECK_EQ(uv_mutex_init(&mutex_), 0);
}

WorkerThread::~WorkerThread() {
  CHECK(!thread_running_);
  uv_mutex_destroy(&mutex_);
}

bool WorkerThread::StartThread(std::function<void(WorkerThread*)> body) {
  body_ = std::move(body);
  uv_thread_options_t options;
  options.flags = UV_THREAD_HAS_STACK_SIZE;
  options.stack_size = kWorkerStackSize;
  int result = uv_thread_create_ex(
      &thread_, &options,
      [](void* arg) {
        auto* worker = static_cast<WorkerThread*>(arg);
        worker->body_(worker);
      },
      this);
  if (result != 0) return false;
  thread_running_ = true;
  parent_env_->resources().child_workers().insert(this);
  return true;
}

void WorkerThread::AttachEnvironment(Environment* env) {
  uv_mutex_lock(&mutex_);
  env_ = env;
  bool stop = stop_requested_;
  uv_mutex_unlock(&mutex_);
  if (stop) env->Stop();
}

void WorkerThread::DetachEnvironment() {
  uv_mutex_lock(&mutex_);
  env_ = nullptr;
  uv_mutex_unlock(&mutex_);
}

bool WorkerThread::is_stop_requested() const {
  uv_mutex_lock(&mutex_);
  bool stop = stop_requested_;
  uv_mutex_unlock(&mutex_);
  return stop;
}

void WorkerThread::Exit(int32_t code, const char* error_code, const char* error_message) {
  uv_mutex_lock(&mutex_);
  if (error_code != nullptr) {
    error_code_ = error_code;
    error_message_ = error_message != nullptr ? error_message : "";
  }
  exit_code_ = code;
  stop_requested_ = true;
  if (env_ != nullptr) env_->Stop();
  uv_mutex_unlock(&mutex_);
}

void WorkerThread::JoinThread() {
  if (!thread_running_) return;
  CHECK_EQ(uv_thread_join(&thread_), 0);
  thread_running_ = false;
  parent_env_->resources().child_workers().erase(this);
  if (exit_callback_) exit_callback_(exit_code_, error_code_, error_message_);
}

}  // namespace fesk
