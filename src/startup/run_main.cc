// The start function and the main runner; see run_main.h.
//
// In debug builds the default loop must be empty once everything is torn
// down: an open handle means something was not closed, and the report of
// the open handles ends the process with an assertion failure. Release
// builds skip the isolate's disposal and the engine's shutdown on the way
// out of the process (see RunMain).
#include "startup/run_main.h"

#include <mutex>

#include "core/assert.h"
#include "core/buffer_allocator.h"
#include "core/environment.h"
#include "core/loop_report.h"
#include "core/per_isolate_data.h"
#include "core/process_state.h"
#include "core/std_stream.h"
#include "core/task_platform.h"
#include "crypto/openssl_init.h"
#include "startup/bootstrap.h"
#include "startup/environment_setup.h"
#include "startup/exit_handler.h"
#include "startup/init_process.h"
#include "startup/isolate_setup.h"
#include "startup/options.h"
#include "startup/per_context.h"
#include "startup/run_loop.h"
#include "startup/snapshot_support.h"

namespace fesk {

namespace {

constexpr char kBuildSnapshotMessage[] =
    "--build-snapshot: fesk has no engine heap snapshots, so none can be built";

}  // namespace

int RunMain(int argc, char** argv) {
  InitResult result;
  InitProcess(&result, argc, argv, kInitDefault, 0);
  if (result.earlyReturn) return result.exitCode;

  std::shared_ptr<PerProcessOptions> options = ProcessOptions();
  if (options->buildSnapshot) {
    fprintf(stderr, "%s: %s\n", result.args[0].c_str(), kBuildSnapshotMessage);
    return 1;
  }
  uv_loop_configure(uv_default_loop(), UV_METRICS_IDLE_TIME);
  if (options->useSnapshot) InstallEmbeddedCodeCache();

  PlatformHolder& holder = ProcessPlatformHolder();
  int exit_code;
  // Debug and AddressSanitizer builds tear everything down, so that the leak
  // checker sees what was not freed.
#if defined(FESK_DEBUG) || defined(__SANITIZE_ADDRESS__)
  {
    MainRunner runner(uv_default_loop(), holder.platform.get(), result.args, result.execArgs);
    exit_code = runner.Run();
  }
  ClearEngineInitialized();
  engine::Engine::Shutdown();
  holder.Shutdown();
  CloseLoopOrReportHandles(uv_default_loop());
#else
  // The process ends right after: the environment was torn down (its cleanup
  // hooks ran) and the at-exit callbacks still run, but the isolate and the
  // engine are left to the end of the process, whose memory goes at once.
  // The platform's threads are stopped first, so that none runs engine work
  // while the process exits.
  auto* runner =
      new MainRunner(uv_default_loop(), holder.platform.get(), result.args, result.execArgs);
  exit_code = runner->Run();
  ClearEngineInitialized();
  holder.FinishTracing();
  holder.platform->StopWorkerThreads();
#endif
  return exit_code;
}

MainRunner::MainRunner(uv_loop_t* loop, TaskPlatform* platform,
                       const std::vector<std::string>& args,
                       const std::vector<std::string>& exec_args)
    : args_(args),
      exec_args_(exec_args),
      allocator_(std::make_unique<BufferAllocator>()),
      loop_(loop),
      platform_(platform) {
  engine::Isolate::CreateParams params;
  params.array_buffer_allocator = allocator_.get();
  params.platform = platform_;
  isolate_ = engine::Isolate::New(params);
  CHECK_NOT_NULL(isolate_);
  platform_->AttachIsolate(isolate_, loop_);
  engine::Isolate::Scope isolate_scope(isolate_);
  isolate_data_ = std::make_unique<PerIsolateData>(isolate_, loop_, platform_, allocator_.get());
  SetIsolateDefaultHandlers(isolate_);
}

MainRunner::~MainRunner() {
  {
    engine::Isolate::Scope isolate_scope(isolate_);
    isolate_data_.reset();
  }
  bool released = false;
  platform_->OnIsolateReleased(
      isolate_, [](void* data) { *static_cast<bool*>(data) = true; }, &released);
  platform_->DetachIsolate(isolate_);
  isolate_->Dispose();
  while (!released) uv_run(loop_, UV_RUN_ONCE);
}

int MainRunner::Run() {
  engine::Locker locker(isolate_);
  engine::Isolate::Scope isolate_scope(isolate_);
  engine::HandleScope scope(isolate_);
  Environment* env = CreateMainEnvironment();
  CHECK_NOT_NULL(env);
  int exit_code;
  {
    engine::Context::Scope context_scope(env->context());
    // What the main script throws has gone the uncaught-exception road
    // (listeners, exit code) by the time this returns.
    (void)StartEnvironmentMain(env, StartCallback());
    exit_code = RunEventLoopUntilDone(env).FromMaybe(1);
    ResetStdio();
  }
  DestroyEnvironment(env);
  return exit_code;
}

Environment* MainRunner::CreateMainEnvironment() {
  engine::HandleScope scope(isolate_);
  engine::Local<engine::Context> context;
  CHECK(CreateScriptContext(isolate_).ToLocal(&context));
  engine::Context::Scope context_scope(context);
  // OpenSSL's SSL and engine set-up waits for the first crypto or TLS
  // binding, which runs it: a program that never uses them does not pay for
  // it. The legacy provider, when asked for, still loads here, so that a
  // missing one is reported at start.
  if (ProcessOptions()->opensslExtraProvider && !CheckOpenSslInitialized(isolate_, nullptr)) {
    return nullptr;
  }
  auto* env = new Environment(isolate_data_.get(), context, args_, exec_args_, kEnvDefaultFlags,
                              kAllocateThreadId);
  if (BootstrapEnvironment(env).IsEmpty()) {
    DestroyEnvironment(env);
    return nullptr;
  }
  return env;
}

}  // namespace fesk
