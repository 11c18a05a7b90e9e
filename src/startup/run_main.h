// The start function and the main runner: per-process initialisation, the
// main isolate and environment, the run on the main thread, and tear-down.
//
// Tear-down order after a run: the environment (inside Run), the isolate
// (detached from the platform before it is disposed, then the loop turned
// until the platform has released it), the per-isolate data, the allocator,
// the engine, then the task platform. A script that ends the process does
// not come back here: it leaves through the environment's exit handler.
//
// fesk has no start-up heap snapshot, so the main environment is always
// built in a fresh context and bootstrapped by the built-in scripts; what
// --startup-snapshot (on by default) still switches is the use of the code
// cache of the built-in scripts made at build time.
#ifndef FESK_STARTUP_RUN_MAIN_H_
#define FESK_STARTUP_RUN_MAIN_H_

#include <uv.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace fesk {

class Environment;
class PerIsolateData;
class BufferAllocator;
class TaskPlatform;

// Returns the process exit code.
int RunMain(int argc, char** argv);

class MainRunner {
 public:
  MainRunner(uv_loop_t* loop, TaskPlatform* platform, const std::vector<std::string>& args,
             const std::vector<std::string>& exec_args);
  ~MainRunner();
  MainRunner(const MainRunner&) = delete;
  MainRunner& operator=(const MainRunner&) = delete;

  int Run();

 private:
  // Null when a bootstrap script threw.
  Environment* CreateMainEnvironment();

  std::vector<std::string> args_;
  std::vector<std::string> exec_args_;
  std::unique_ptr<BufferAllocator> allocator_;
  uv_loop_t* const loop_;
  TaskPlatform* const platform_;
  engine::Isolate* isolate_ = nullptr;
  std::unique_ptr<PerIsolateData> isolate_data_;
};

}  // namespace fesk

#endif  // FESK_STARTUP_RUN_MAIN_H_
