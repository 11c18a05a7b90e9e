// An environment's life outside its loop: creation and bootstrap in a
// prepared context, the start of its main script, and its destruction; and
// EnvironmentSetup, which makes a loop, an isolate, its PerIsolateData, a
// context and an environment in one step (for embedders and tests).
//
// The road every environment follows: CreateEnvironment, StartEnvironmentMain,
// RunEventLoopUntilDone (run_loop.h), DestroyEnvironment. A script that ends
// the process leaves that road through the environment's exit handler.
//
// Easy to get wrong: DestroyEnvironment forbids calls into script for its
// whole run, and drains the platform's tasks for the isolate while the
// environment still exists; the isolate, its data and the loop stay the
// caller's.
#ifndef FESK_STARTUP_ENVIRONMENT_SETUP_H_
#define FESK_STARTUP_ENVIRONMENT_SETUP_H_

#include <uv.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/environment.h"
#include "engine/engine.h"

namespace fesk {

class BufferAllocator;
class TaskPlatform;

// Makes and bootstraps an environment for `context`; null (with the
// environment already destroyed) when a bootstrap script threw.
Environment* CreateEnvironment(PerIsolateData* isolate_data, engine::Local<engine::Context> context,
                               const std::vector<std::string>& args,
                               const std::vector<std::string>& exec_args,
                               uint64_t flags = kEnvDefaultFlags,
                               uint64_t thread_id = kAllocateThreadId);
void DestroyEnvironment(Environment* env);

// What an embedder runs instead of a main script: it receives the process
// object and the built-in require function.
using StartCallback = std::function<engine::MaybeLocal<engine::Value>(
    engine::Local<engine::Object> process, engine::Local<engine::Function> require)>;

// Starts the loop handles, installs the isolate hooks and runs the main
// script (or the callback). Empty when the script threw.
engine::MaybeLocal<engine::Value> StartEnvironmentMain(Environment* env, StartCallback callback);
// The same with a main script given as UTF-8 text; it runs as a function of
// (process, require) under the id "embedder_main_" and the thread id.
engine::MaybeLocal<engine::Value> StartEnvironmentMain(Environment* env, const char* main_source);

// Stops `env` from any thread; returns 0.
int StopEnvironment(Environment* env);

class EnvironmentSetup {
 public:
  using MakeEnvironment = std::function<Environment*(EnvironmentSetup* setup)>;

  // Appends to `errors` what failed; whatever was made is released by the
  // destructor either way.
  EnvironmentSetup(TaskPlatform* platform, std::vector<std::string>* errors,
                   MakeEnvironment make_environment);
  ~EnvironmentSetup();
  EnvironmentSetup(const EnvironmentSetup&) = delete;
  EnvironmentSetup& operator=(const EnvironmentSetup&) = delete;

  uv_loop_t* SetupLoop() { return &loop_; }
  std::shared_ptr<BufferAllocator> SetupAllocator() const { return allocator_; }
  engine::Isolate* SetupIsolate() const { return isolate_; }
  PerIsolateData* SetupIsolateData() const { return isolate_data_.get(); }
  Environment* SetupEnvironment() const { return env_; }
  // Empty when no context was made.
  engine::Local<engine::Context> SetupContext() const { return context_.Get(isolate_); }

 private:
  TaskPlatform* const platform_;
  uv_loop_t loop_;
  bool loop_initialized_ = false;
  std::shared_ptr<BufferAllocator> allocator_;
  engine::Isolate* isolate_ = nullptr;
  std::unique_ptr<PerIsolateData> isolate_data_;
  Environment* env_ = nullptr;
  engine::Global<engine::Context> context_;
};

}  // namespace fesk

#endif  // FESK_STARTUP_ENVIRONMENT_SETUP_H_
