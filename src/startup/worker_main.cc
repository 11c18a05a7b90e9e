// The body of a worker thread and the parser of a worker's runtime
// arguments; see worker_main.h.
//
// The road of one worker: its loop, an isolate that is a child runtime of
// the parent's (sharing the engine's immutable state), the resource limits
// written back as they are in force, the PerIsolateData with the worker as
// its worker context, a context, the environment (published to the parent
// from here on, a stop stops it), the environment's port to the parent,
// the worker main script and the loop until done; then everything is torn
// down in the reverse order, and the parent joins the thread.
//
// Easy to get wrong:
//  - the parent may ask for a stop at any point: each step first checks
//    IsStopped, and a stop before the environment is published leaves the
//    exit code at 0;
//  - the engine has no call before the heap limit is reached, only its
//    out-of-memory report: that report ends the worker with the
//    out-of-memory code (and no more heap), where on the main thread it
//    ends the process;
//  - the isolate is disposed before the loop is closed, and the platform
//    may still hold tasks for it: the loop turns until it lets go.
#include "startup/worker_main.h"

#include <pthread.h>

#include <memory>
#include <string>

#include "core/assert.h"
#include "core/buffer_allocator.h"
#include "core/env_var_store.h"
#include "core/loop_report.h"
#include "core/per_isolate_data.h"
#include "core/task_platform.h"
#include "startup/arg_parser.h"
#include "startup/environment_setup.h"
#include "startup/isolate_setup.h"
#include "startup/per_context.h"
#include "startup/run_loop.h"
#include "worker/message_port.h"
#include "worker/worker_thread.h"

namespace fesk {

namespace {

constexpr double kMiB = 1024 * 1024;
constexpr char kInitFailed[] = "ERR_WORKER_INIT_FAILED";
constexpr char kOutOfMemory[] = "ERR_WORKER_OUT_OF_MEMORY";

thread_local WorkerThread* t_worker = nullptr;

void WorkerOutOfMemory(const char*, bool) {
  if (t_worker != nullptr) {
    t_worker->Exit(1, kOutOfMemory, "Worker terminated due to reaching memory limit: "
                                    "JS heap out of memory");
  }
}

void NameThread(uint64_t id) {
  // A thread name holds 15 characters.
  std::string name = "fesk:worker" + std::to_string(id);
  name.resize(std::min<size_t>(name.size(), 15));
  pthread_setname_np(pthread_self(), name.c_str());
}

// Limits 0 and 1 in bytes for the engine, 0 when the engine's own value is
// to be used.
size_t LimitBytes(WorkerThread* worker, int index) {
  double value = worker->limit(index);
  return value > 0 ? static_cast<size_t>(value * kMiB) : 0;
}

// The environment's life on this thread, from its context to its
// destruction. Returns when the worker is done or was stopped.
void RunWorkerEnvironment(WorkerThread* worker, PerIsolateData* data) {
  engine::Isolate* isolate = data->isolate();
  engine::HandleScope scope(isolate);
  if (worker->IsStopped()) return;
  engine::Local<engine::Context> context;
  {
    engine::TryCatch try_catch(isolate);
    if (!CreateScriptContext(isolate).ToLocal(&context)) {
      worker->Exit(1, kInitFailed, "The worker's context could not be made");
      return;
    }
  }
  if (worker->IsStopped()) return;
  engine::Context::Scope context_scope(context);
  Environment* env = CreateEnvironment(data, context, worker->args(), worker->TakeExecArgs(),
                                       worker->flags(), worker->thread_id());
  if (env == nullptr) {
    // A bootstrap script threw, which only a stop makes happen.
    return;
  }
  env->set_env_vars(worker->TakeVariables());
  env->set_exit_handler([worker](Environment*, int32_t code) { worker->Exit(code); });
  if (worker->PublishEnvironment(env) && !worker->IsStopped()) {
    ChannelPort* port = ChannelPort::Create(env, context, worker->TakeChildPortData());
    if (port != nullptr) {
      env->set_environment_message_port(port->object());
      if (!StartEnvironmentMain(env, StartCallback()).IsEmpty()) {
        engine::Maybe<int32_t> code = RunEventLoopUntilDone(env);
        if (code.IsJust()) worker->SetLoopExitCode(code.FromJust());
      }
    }
  }
  isolate->CancelTerminateExecution();
  env->set_can_call_into_script(false);
  worker->UnpublishEnvironment();
  DestroyEnvironment(env);
}

void WorkerThreadMain(WorkerThread* worker) {
  NameThread(worker->thread_id());
  t_worker = worker;
  uv_loop_t loop;
  int status = uv_loop_init(&loop);
  if (status != 0) {
    worker->Exit(1, kInitFailed, uv_err_name(status));
    return;
  }
  uv_loop_configure(&loop, UV_METRICS_IDLE_TIME);
  TaskPlatform* platform = worker->platform();
  // Stores of this isolate may outlive it in messages to other threads: its
  // allocator goes back to the pool for the next worker, never away.
  struct GiveBack {
    void operator()(BufferAllocator* allocator) const { BufferAllocator::GiveBack(allocator); }
  };
  std::unique_ptr<BufferAllocator, GiveBack> allocator(BufferAllocator::TakeRecycled());

  engine::Isolate::CreateParams params;
  params.array_buffer_allocator = allocator.get();
  params.platform = platform;
  params.parent = worker->parent_isolate();
  params.max_heap_size_bytes = LimitBytes(worker, kLimitOldMb);
  params.max_young_generation_size_bytes = LimitBytes(worker, kLimitYoungMb);
  engine::Isolate* isolate = engine::Isolate::New(params);
  if (isolate == nullptr) {
    worker->Exit(1, kInitFailed, "The worker's isolate could not be made");
    CloseLoopOrReportHandles(&loop);
    return;
  }
  platform->AttachIsolate(isolate, &loop);
  SetIsolateDefaultHandlers(isolate);
  isolate->SetOOMErrorHandler(WorkerOutOfMemory);
  {
    // What is in force, for readLimits; the code range has no counterpart
    // in this engine and keeps what was asked.
    engine::HeapStatistics heap;
    isolate->GetHeapStatistics(&heap);
    worker->set_limit(kLimitOldMb, static_cast<double>(heap.heap_size_limit()) / kMiB);
    worker->set_limit(kLimitYoungMb, static_cast<double>(isolate->YoungGenerationLimit()) / kMiB);
  }
  {
    engine::Locker locker(isolate);
    engine::Isolate::Scope isolate_scope(isolate);
    std::unique_ptr<PerIsolateData> data;
    {
      engine::HandleScope scope(isolate);
      data = std::make_unique<PerIsolateData>(isolate, &loop, platform, allocator.get());
    }
    if (std::shared_ptr<PerIsolateOptions> options = worker->TakeOptions()) {
      data->set_options(std::move(options));
    }
    data->set_worker_context(worker);
    data->set_max_young_gen_size(isolate->YoungGenerationLimit());
    worker->PublishIsolate(isolate);
    RunWorkerEnvironment(worker, data.get());
    worker->PublishIsolate(nullptr);
    data.reset();
  }
  bool released = false;
  platform->OnIsolateReleased(
      isolate, [](void* flag) { *static_cast<bool*>(flag) = true; }, &released);
  platform->DetachIsolate(isolate);
  isolate->Dispose();
  while (!released) uv_run(&loop, UV_RUN_ONCE);
  CloseLoopOrReportHandles(&loop);
  t_worker = nullptr;
}

// The runtime arguments of a worker: a fresh options record, set from the
// worker's environment variables and then from the arguments. Refused are
// the parser's errors, or else whatever it did not take.
bool ParseWorkerArgs(const std::vector<std::string>& given,
                     const std::shared_ptr<EnvVarStore>& variables,
                     std::shared_ptr<PerIsolateOptions>* options,
                     std::vector<std::string>* accepted, std::vector<std::string>* refused) {
  auto record = std::make_shared<PerIsolateOptions>();
  ApplyEnvironmentFlags(record->environmentOptions.get(), [&variables](const char* name) {
    return variables->Get(name).value_or(std::string());
  });
  std::vector<std::string> args = {""};
  args.insert(args.end(), given.begin(), given.end());
  std::vector<std::string> engine_args;
  std::vector<std::string> errors;
  {
    std::lock_guard<std::mutex> lock(OptionsMutex());
    ParseIsolateArgs(&args, accepted, &engine_args, record.get(), kCommandLineMode, &errors);
  }
  if (!errors.empty()) {
    *refused = std::move(errors);
    return false;
  }
  // The program-name placeholder leads both lists.
  refused->assign(engine_args.begin() + (engine_args.empty() ? 0 : 1), engine_args.end());
  refused->insert(refused->end(), args.begin() + (args.empty() ? 0 : 1), args.end());
  if (!refused->empty()) return false;
  *options = std::move(record);
  return true;
}

}  // namespace

void InstallWorkerStartup() { SetWorkerStartup({WorkerThreadMain, ParseWorkerArgs}); }

}  // namespace fesk
