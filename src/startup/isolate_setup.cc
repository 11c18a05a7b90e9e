// Isolates and the callbacks fesk installs on them; see isolate_setup.h.
//
// The message listener forwards an exception that reached the top of the
// stack uncaught to the process object (the uncaught-exception road), unless
// the environment asked to abort on one. The stack-trace callback hands an
// error's frames to the function the built-in scripts stored in the
// environment; without one it declines, and the engine layer writes its own
// text (the frames in the usual "    at f (file:line:column)" form).
//
// Not done here, for want of an engine call: heap-profiler hooks, a separate
// abort-on-uncaught callback (the message listener asks instead) and
// detailed profiler positions.
#include "startup/isolate_setup.h"

#include <cstdio>
#include <mutex>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/core_bindings.h"
#include "core/environment.h"
#include "core/exception_guard.h"
#include "core/exception_print.h"
#include "core/fatal_error.h"
#include "core/task_platform.h"
#include "process/uncaught_exception.h"
#include "scripting/wasm_streaming.h"
#include "startup/option_table.h"
#include "startup/options.h"

namespace fesk {

namespace {

constexpr char kExposeGcOption[] = "--expose-gc";
constexpr char kDisallowCodeGenerationOption[] = "--disallow-code-generation-from-strings";

// "--name" gives 1, "--no-name" 0, anything else -1. Underscores read as
// hyphens, as for every option.
int MatchSwitch(const std::string& arg, const char* name) {
  std::string text = arg;
  for (size_t i = 2; i < text.size(); ++i) {
    if (text[i] == '_') text[i] = '-';
  }
  if (text == name) return 1;
  std::string negated = std::string("--no-") + (name + 2);
  return text == negated ? 0 : -1;
}

// The abort test comes first: the engine has no callback of its own for it.
void UncaughtExceptionListener(engine::Local<engine::Message> message,
                               engine::Local<engine::Value> error) {
  engine::Isolate* isolate = message->GetIsolate();
  if (ShouldAbortOnUncaughtException(isolate)) {
    engine::HandleScope scope(isolate);
    PrintExceptionDetails(isolate, isolate->GetCurrentContext(), error, message);
    AbortWithBacktrace();
  }
  IsolateMessageListener(message, error);
}

engine::MaybeLocal<engine::Value> StackTraceFormatterCallback(engine::Local<engine::Context> context,
                                                              engine::Local<engine::Value> error,
                                                              engine::Local<engine::Array> sites) {
  Environment* env = Environment::FromContext(context);
  if (env == nullptr) return {};
  engine::Local<engine::Function> prepare = env->prepare_stack_trace_callback();
  if (prepare.IsEmpty()) return {};
  engine::Local<engine::Value> argv[] = {context->Global(), error, sites};
  ExceptionGuard guard(env, ExceptionGuard::kNormal);
  engine::MaybeLocal<engine::Value> result =
      prepare->Call(context, engine::Undefined(env->isolate()), 3, argv);
  if (guard.HasCaught() && !guard.HasTerminated()) guard.try_catch().ReThrow();
  return result;
}

// A context made by CreateScriptContext holds true in slot 34; the script
// context binding stores its own switch there for the contexts it makes.
bool WasmCodeGenerationGate(engine::Local<engine::Context> context, engine::Local<engine::String>) {
  engine::Local<engine::Value> permission = context->GetEmbedderData(34);
  return permission->IsUndefined() || permission->IsTrue();
}

}  // namespace

HostEngineSwitches& ProcessHostEngineSwitches() {
  static HostEngineSwitches switches;
  return switches;
}

void TakeHostEngineOptions(std::vector<std::string>* engineArgs) {
  HostEngineSwitches& switches = ProcessHostEngineSwitches();
  EnvironmentOptions* options = ProcessOptions()->isolateOptions->environmentOptions.get();
  for (auto it = engineArgs->begin() + 1; it != engineArgs->end();) {
    int value;
    if ((value = MatchSwitch(*it, kAbortOnUncaughtOption)) >= 0) {
      options->engineFlagMirror = value != 0;
    } else if ((value = MatchSwitch(*it, kExposeGcOption)) >= 0) {
      switches.exposeGc = value != 0;
    } else if ((value = MatchSwitch(*it, kDisallowCodeGenerationOption)) >= 0) {
      switches.disallowCodeGeneration = value != 0;
    } else {
      ++it;
      continue;
    }
    it = engineArgs->erase(it);
  }
}

namespace {

// The engine gives up on a heap that stays full after collecting: stop at
// once with the fatal report rather than collect on for many seconds.
void OutOfMemoryExit(const char* location, bool) {
  FatalErrorExit(location, "Reached the heap limit: out of memory");
}

}  // namespace

void InstallIsolateErrorCallbacks(engine::Isolate* isolate,
                                  const IsolateCallbackSettings& settings) {
  isolate->SetOOMErrorHandler(OutOfMemoryExit);
  if (settings.flags & kInstallMessageListener) {
    isolate->AddMessageListener(settings.messageListener != nullptr ? settings.messageListener
                                                                    : UncaughtExceptionListener);
  }
  isolate->SetFatalErrorHandler(settings.fatalErrorCallback != nullptr
                                    ? settings.fatalErrorCallback
                                    : FatalErrorExit);
  if (!(settings.flags & kNoStackTraceCallback)) {
    isolate->SetPrepareStackTraceCallback(settings.stackTraceCallback != nullptr
                                              ? settings.stackTraceCallback
                                              : StackTraceFormatterCallback);
  }
}

void InstallIsolateMiscCallbacks(engine::Isolate* isolate,
                                 const IsolateCallbackSettings& settings) {
  isolate->SetMicrotasksPolicy(settings.microtaskPolicy);
  isolate->SetAllowWasmCodeGenerationCallback(settings.wasmCodeGenCallback != nullptr
                                                  ? settings.wasmCodeGenCallback
                                                  : WasmCodeGenerationGate);
  if (ProcessOptions()->isolateOptions->environmentOptions->streamingCompileCallback) {
    isolate->SetWasmStreamingCallback(OnWasmStreamingRequest);
  }
  if (!(settings.flags & kNoPromiseRejectCallback)) {
    isolate->SetPromiseRejectCallback(settings.promiseRejectCallback != nullptr
                                          ? settings.promiseRejectCallback
                                          : PromiseRejectionHandler);
  }
}

void SetIsolateHandlers(engine::Isolate* isolate, const IsolateCallbackSettings& settings) {
  InstallIsolateErrorCallbacks(isolate, settings);
  InstallIsolateMiscCallbacks(isolate, settings);
}

void SetIsolateDefaultHandlers(engine::Isolate* isolate) {
  SetIsolateHandlers(isolate, IsolateCallbackSettings());
}

engine::Isolate* CreateIsolate(engine::ArrayBufferAllocator* allocator, uv_loop_t* loop,
                               TaskPlatform* platform) {
  engine::Isolate::CreateParams params;
  params.array_buffer_allocator = allocator;
  params.platform = platform;
  engine::Isolate* isolate = engine::Isolate::New(params);
  if (isolate == nullptr) return nullptr;
  if (platform != nullptr) platform->AttachIsolate(isolate, loop);
  SetIsolateDefaultHandlers(isolate);
  return isolate;
}

bool ShouldAbortOnUncaughtException(engine::Isolate* isolate) {
  if (!isolate->InContext()) return false;
  engine::HandleScope scope(isolate);
  Environment* env = Environment::FromContext(isolate->GetCurrentContext());
  if (env == nullptr) return false;
  return (env->is_main_thread() || !env->is_stopping()) && env->options()->engineFlagMirror &&
         env->should_abort_on_uncaught_toggle()[0] != 0 && env->no_abort_depth() <= 0;
}

}  // namespace fesk
