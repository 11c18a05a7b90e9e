// The engine side of every environment: the isolate with the callbacks fesk
// installs on it, and the engine options that fesk handles itself.
//
// Three engine options of the command line are the host's, not the engine
// layer's: --abort-on-uncaught-exception (the uncaught-exception road asks
// ShouldAbortOnUncaughtException), --expose-gc (prepared contexts get a
// global gc()) and --disallow-code-generation-from-strings (contexts made
// here refuse eval and new Function). Start-up takes them out of the engine
// arguments before the engine sees the rest.
//
// Easy to get wrong: an isolate is attached to the task platform before any
// environment of it exists and detached (by its owner) before it is
// disposed; the handlers read the process-wide options under their mutex.
#ifndef FESK_STARTUP_ISOLATE_SETUP_H_
#define FESK_STARTUP_ISOLATE_SETUP_H_

#include <uv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace fesk {

class TaskPlatform;

// What start-up does with the host's engine options.
struct HostEngineSwitches {
  bool exposeGc = false;
  bool disallowCodeGeneration = false;
};
HostEngineSwitches& ProcessHostEngineSwitches();

// Removes the host's engine options from `engineArgs` (entry 0, the program
// name, stays) and applies them: the abort option to
// EnvironmentOptions::engineFlagMirror, the others to
// ProcessHostEngineSwitches(). A "--no-" form switches off; the last wins.
void TakeHostEngineOptions(std::vector<std::string>* engineArgs);

// Which callbacks an isolate receives.
enum IsolateCallbackFlags : uint64_t {
  kInstallMessageListener = 1,
  kDetailedSourcePositions = 2,  // the engine has no profiler: no effect
  kNoPromiseRejectCallback = 4,
  kNoStackTraceCallback = 8,
};
struct IsolateCallbackSettings {
  uint64_t flags = kInstallMessageListener | kDetailedSourcePositions;
  engine::MicrotasksPolicy microtaskPolicy = engine::MicrotasksPolicy::kExplicit;
  engine::MessageCallback messageListener = nullptr;
  engine::FatalErrorCallback fatalErrorCallback = nullptr;
  engine::PrepareStackTraceCallback stackTraceCallback = nullptr;
  engine::PromiseRejectCallback promiseRejectCallback = nullptr;
  engine::AllowWasmCodeGenerationCallback wasmCodeGenCallback = nullptr;
};

void InstallIsolateErrorCallbacks(engine::Isolate* isolate,
                                  const IsolateCallbackSettings& settings);
void InstallIsolateMiscCallbacks(engine::Isolate* isolate,
                                 const IsolateCallbackSettings& settings);
void SetIsolateHandlers(engine::Isolate* isolate, const IsolateCallbackSettings& settings);
void SetIsolateDefaultHandlers(engine::Isolate* isolate);

// A new isolate for `loop`, attached to `platform` (when given) and with the
// default handlers; null when the engine cannot make one.
engine::Isolate* CreateIsolate(engine::ArrayBufferAllocator* allocator, uv_loop_t* loop,
                               TaskPlatform* platform);

// True when an uncaught exception in the current context should abort the
// process (exit 134) rather than go to the process object: the environment
// asks for it (--abort-on-uncaught-exception), script has not switched the
// toggle off, no scope that forbids aborting is open, and a worker
// environment is not stopping.
bool ShouldAbortOnUncaughtException(engine::Isolate* isolate);

}  // namespace fesk

#endif  // FESK_STARTUP_ISOLATE_SETUP_H_
