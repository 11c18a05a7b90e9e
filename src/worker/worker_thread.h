// WorkerThread: the parent's object of one worker thread, which runs with
// its own isolate, loop and environment. The runtime core knows it as a
// ChildThread (core/child_thread.h): the parent's record of the worker,
// stopping it and joining it. The thread's body (making the isolate, the
// environment, running the main script and tearing down) belongs to
// start-up, which installs it with SetWorkerThreadMain; this object holds
// what the body needs and what the two threads share.
//
// Easy to get wrong:
//  - every field below the mutex is shared by the two threads: the worker's
//    isolate and environment, the stop flag, the exit code and error, the
//    parent's end of the channel hand-over, and the limits the worker writes
//    back at start-up;
//  - Exit may come from any thread and before the worker's environment
//    exists: it then sets the stop flag, which the thread checks at each
//    step of its start, and stores no exit code;
//  - the object stays strong from launch to the join, and the join runs on
//    the parent's loop thread, from a task the ending thread queues; when
//    the parent's tear-down joined the worker first, that task finds the
//    worker gone from the parent's set and does nothing;
//  - a heap snapshot is taken on the worker's thread and handed to the
//    parent's loop thread, which makes the stream: the pending requests
//    stay with the parent (the worker's task carries only their number),
//    so a task the worker drops unrun releases nothing of the parent's,
//    and the join drops the requests no answer came for.
#ifndef FESK_WORKER_WORKER_THREAD_H_
#define FESK_WORKER_WORKER_THREAD_H_

#include <uv.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/async_resource_wrap.h"
#include "core/child_thread.h"
#include "engine/engine.h"
#include "engine/heap_snapshot.h"

namespace fesk {

class ChannelPortData;
class EnvVarStore;
class PerIsolateOptions;
class TaskPlatform;
class WorkerThread;
struct BindingClass;

// The script class of a heap snapshot request (the worker binding lists it).
extern const BindingClass kHeapSnapshotRequestClass;

// The indexes of the resource limits.
enum WorkerLimit : int {
  kLimitYoungMb = 0,
  kLimitOldMb = 1,
  kLimitCodeMb = 2,
  kLimitStackMb = 3,
  kLimitCount = 4,
};

// Start-up's part: the body of a worker thread, and the parser of a
// worker's runtime arguments (`accepted`, or the texts of what was refused).
struct WorkerStartup {
  void (*thread_main)(WorkerThread* worker);
  bool (*parse_runtime_args)(const std::vector<std::string>& args,
                             const std::shared_ptr<EnvVarStore>& variables,
                             std::shared_ptr<PerIsolateOptions>* options,
                             std::vector<std::string>* accepted,
                             std::vector<std::string>* refused);
};
void SetWorkerStartup(const WorkerStartup& startup);
const WorkerStartup& GetWorkerStartup();

class WorkerThread final : public AsyncResourceWrap, public ChildThread {
 public:
  using Info = engine::FunctionCallbackInfo<engine::Value>;

  WorkerThread(Environment* parent, engine::Local<engine::Object> object,
               std::vector<std::string> exec_args, std::shared_ptr<PerIsolateOptions> options,
               std::shared_ptr<EnvVarStore> variables, const double limits[kLimitCount],
               uint64_t flags);
  ~WorkerThread() override;

  // ChildThread.
  void Exit(int32_t code, const char* error_code = nullptr,
            const char* error_message = nullptr) override;
  void JoinThread() override;
  bool QueueInterrupt(std::function<void(Environment*)> task) override;

  // For the thread's body. Read-only after launch:
  uint64_t thread_id() const { return thread_id_; }
  uint64_t flags() const { return flags_; }
  const std::vector<std::string>& args() const { return args_; }
  std::vector<std::string> TakeExecArgs() { return std::move(exec_args_); }
  std::shared_ptr<PerIsolateOptions> TakeOptions() { return std::move(options_); }
  std::shared_ptr<EnvVarStore> TakeVariables() { return std::move(variables_); }
  engine::Isolate* parent_isolate() const;
  TaskPlatform* platform() const;
  // Under the mutex:
  double limit(int index);
  void set_limit(int index, double value);
  bool IsStopped();
  void PublishIsolate(engine::Isolate* isolate);
  // False (and nothing published) when a stop came first.
  bool PublishEnvironment(Environment* env);
  void UnpublishEnvironment();
  std::unique_ptr<ChannelPortData> TakeChildPortData();
  // The code to report unless a stop stored one.
  void SetLoopExitCode(int32_t code);
  // The live workers of `env` (each has a thread, running or ended and not
  // yet joined), for code that must reach all of them.
  static std::vector<WorkerThread*> LiveWorkers(Environment* env);

  // Script methods.
  static void New(const Info& info);
  static void Launch(const Info& info);
  static void RequestStop(const Info& info);
  static void IsReferenced(const Info& info);
  static void HoldLoop(const Info& info);
  static void ReleaseLoop(const Info& info);
  static void ReadLimits(const Info& info);
  static void RequestHeapSnapshot(const Info& info);
  static void LoopIdleMillis(const Info& info);
  static void LoopStartMillis(const Info& info);

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "WorkerThread"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  static void ThreadEntry(void* arg);
  // Whether this worker is still among `env`'s live workers (`id` guards
  // against another worker made at the same address).
  bool IsLiveIn(Environment* env, uint64_t id);
  // On the parent's loop thread: hands `snapshot` to request `number` as a
  // stream.
  void DeliverHeapSnapshot(uint64_t number, std::unique_ptr<engine::HeapSnapshot> snapshot);
  // Queues the join on the parent's loop thread.
  void OnThreadEnded();
  // Calls the script object's onThreadExit with the code and the error.
  void ReportExit();

  std::vector<std::string> exec_args_;
  std::vector<std::string> args_;
  std::shared_ptr<PerIsolateOptions> options_;
  std::shared_ptr<EnvVarStore> variables_;
  uv_thread_t thread_;
  bool thread_held_ = false;
  bool referenced_ = true;
  const uint64_t thread_id_;
  const uint64_t flags_;
  size_t stack_size_ = 4 * 1024 * 1024;
  // The parent's heap snapshot requests awaiting an answer, by number.
  std::unordered_map<uint64_t, StrongRef> snapshot_requests_;
  uint64_t next_snapshot_request_ = 0;

  uv_mutex_t mutex_;
  engine::Isolate* isolate_ = nullptr;
  Environment* child_env_ = nullptr;
  bool stopped_ = true;
  int32_t exit_code_ = 0;
  const char* error_code_ = nullptr;
  std::string error_message_;
  double limits_[kLimitCount];
  std::unique_ptr<ChannelPortData> child_port_data_;
};

}  // namespace fesk

#endif  // FESK_WORKER_WORKER_THREAD_H_
