// Bootstrap and main-script selection; see bootstrap.h.
//
// Parameter names are the per-isolate strings: "process", "require",
// "internalBinding", "intrinsics"; the loader script receives
// "getLinkedBinding" and "getInternalBinding" instead of the last two
// functions, and a main script "markBootstrapComplete" besides.
#include "startup/bootstrap.h"

#include <uv.h>

#include <cmath>
#include <cstdio>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/env_var_store.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/perf_state.h"
#include "core/script_call_scope.h"
#include "core/std_stream.h"
#include "process/env_var_object.h"
#include "process/version_info.h"
#include "startup/binding_loader.h"
#include "startup/builtin_store.h"
#include "startup/options.h"

namespace fesk {

namespace {

// Bootstrap stores the global object under this name on itself, so scripts can reach it as global.
constexpr char kGlobalName[] = "global";

// Meant for short fixed names. ToLocalChecked treats a failure as fatal, so text of unbounded
// length does not belong here.
engine::Local<engine::String> OneByte(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

// With kThrow the function can be called but not used with new.
engine::Local<engine::Function> NewFunction(Environment* env, engine::FunctionCallback callback) {
  return engine::Function::New(env->context(), callback, engine::Local<engine::Value>(), 0,
                               engine::ConstructorBehavior::kThrow)
      .ToLocalChecked();
}

// Reaches scripts as the markBootstrapComplete parameter, so the milestone is the moment the
// script calls it, not the moment the native bootstrap returns.
void MarkBootstrapComplete(const engine::FunctionCallbackInfo<engine::Value>& info) {
  Environment* env = GetCallerEnvironment(info);
  StampMilestone(env->performance_state(), kMilestoneBootstrapComplete, uv_hrtime());
}

// Both a failed read and a value that is no function end the process: the object comes from a
// built-in script, so neither is an error user code could handle.
engine::Local<engine::Function> FunctionProperty(Environment* env,
                                                 engine::Local<engine::Object> object,
                                                 engine::Local<engine::String> key) {
  engine::Local<engine::Value> value = object->Get(env->context(), key).ToLocalChecked();
  CHECK(value->IsFunction());
  return value.As<engine::Function>();
}

// Has to run before any other built-in script, because it stores the two functions that
// BootstrapArguments hands to all later ones. Returns empty when the script fails to compile or
// throws.
engine::MaybeLocal<engine::Object> RunLoadersScript(Environment* env) {
  engine::Isolate* isolate = env->isolate();
  PerIsolateData* data = env->isolate_data();
  std::vector<engine::Local<engine::String>> parameters = {
      data->process_string(), OneByte(isolate, "getLinkedBinding"),
      OneByte(isolate, "getInternalBinding"), data->intrinsics_string()};
  // Matched to the parameters by position: LoadLinkedBinding is what the script sees as
  // getLinkedBinding, LoadInternalBinding as getInternalBinding.
  std::vector<engine::Local<engine::Value>> arguments = {
      env->process_object(), NewFunction(env, LoadLinkedBinding),
      NewFunction(env, LoadInternalBinding), env->intrinsics()};
  engine::Local<engine::Value> result;
  if (!CompileAndRunBuiltin(env, kLoaderScript, parameters, arguments).ToLocal(&result)) {
    return {};
  }
  CHECK(result->IsObject());
  engine::Local<engine::Object> loaders = result.As<engine::Object>();
  // Scripts run later get the script's own internalBinding wrapper, not the native
  // LoadInternalBinding; the wrapper is the place where one exports object per name can be kept.
  env->set_internal_binding_loader(FunctionProperty(env, loaders, data->internal_binding_string()));
  env->set_builtin_require_function(FunctionProperty(env, loaders, data->require_string()));
  return loaders;
}

// Must keep the same order and length as BootstrapArguments, since names and values are paired by
// index only.
std::vector<engine::Local<engine::String>> BootstrapParameters(Environment* env) {
  PerIsolateData* data = env->isolate_data();
  return {data->process_string(), data->require_string(), data->internal_binding_string(),
          data->intrinsics_string()};
}

// Usable only after RunLoadersScript has stored the require function and the internal binding
// loader.
std::vector<engine::Local<engine::Value>> BootstrapArguments(Environment* env) {
  return {env->process_object(), env->builtin_require_function(),
          env->internal_binding_loader(), env->intrinsics()};
}

// process.config, made on its first read.
void ProcessConfigRead(engine::Local<engine::Name>,
                       const engine::PropertyCallbackInfo<engine::Value>& info) {
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Object> config;
  // When the configuration cannot be built no return value is set here.
  if (BuildProcessConfig(isolate->GetCurrentContext(), GetBuiltinStore().GetConfigString(isolate))
          .ToLocal(&config)) {
    info.GetReturnValue().Set(config);
  }
}

// Runs the setup scripts in a fixed order, then adds env and config to the process object. Yields
// the result of the last script, or empty at the first failure.
engine::MaybeLocal<engine::Value> RunMainBootstrapScript(Environment* env) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Object> global = context->Global();
  global->Set(context, OneByte(isolate, kGlobalName), global).Check();

  // Example: a main thread that owns the process state and wants browser globals runs setup, web
  // globals, main thread, process owner. A worker with kNoBrowserGlobals and no process state runs
  // setup, worker thread, no process owner.
  std::vector<const char*> scripts = {kSetupScript};
  if (!(env->flags() & kNoBrowserGlobals)) scripts.push_back(kWebGlobalsScript);
  scripts.push_back(env->is_main_thread() ? kMainThreadScript : kWorkerThreadScript);
  scripts.push_back(env->owns_process_state() ? kProcessOwnerScript : kNoProcessOwnerScript);

  engine::Local<engine::Value> result;
  for (const char* id : scripts) {
    // Each round overwrites result, and a failure skips the remaining scripts, as they may build
    // on what the failed one was setting up.
    if (!CompileAndRunBuiltin(env, id, BootstrapParameters(env), BootstrapArguments(env))
             .ToLocal(&result)) {
      return {};
    }
  }
  engine::Local<engine::Object> env_vars;
  // Made only after the scripts above have finished, so code that runs during them cannot count on
  // this process.env object.
  if (!MakeEnvVarObject(context).ToLocal(&env_vars)) return {};
  env->set_env_vars_object(env_vars);
  if (env->process_object()->Set(context, OneByte(isolate, "env"), env_vars).IsNothing() ||
      env->process_object()
          ->SetLazyDataProperty(context, OneByte(isolate, "config"), ProcessConfigRead,
                                engine::Local<engine::Value>(), engine::ReadOnly)
          .IsNothing()) {
    return {};
  }
  return result;
}

}  // namespace

// The first matching test decides, so the order of the lines is the precedence. A worker ignores
// all other conditions, and a first argument of "inspect" wins even over printHelp.
const char* ChooseMainScript(const MainScriptConditions& c) {
  const std::string& first = c.firstScriptArgument;
  if (c.isWorker) return kWorkerMainScript;
  if (first == "inspect") return kInspectMainScript;
  if (c.buildSnapshot) return kBuildSnapshotMainScript;
  if (c.printHelp) return kHelpMainScript;
  if (c.profileReport) return kProfileReportMainScript;
  // When interactive mode is forced as well, this is passed over, and without a script file,
  // syntax check or test run the choice ends at the REPL.
  if (c.evalGiven && !c.forceInteractive) return kEvalStringMainScript;
  if (c.checkSyntax) return kCheckSyntaxMainScript;
  if (c.runTests) return kTestRunnerMainScript;
  // A lone "-" does not count as a file. It falls through to the REPL when standard input is a
  // terminal, and otherwise to the script that reads standard input.
  if (!first.empty() && first != "-") return kRunMainModuleScript;
  if (c.forceInteractive || c.stdinIsTerminal) return kReplMainScript;
  return kEvalStdinMainScript;
}

MainScriptConditions MainScriptConditionsOf(Environment* env) {
  MainScriptConditions conditions;
  conditions.isWorker = !env->is_main_thread();
  // argv()[0] is not a script argument. With fewer than two entries firstScriptArgument stays
  // empty, which ChooseMainScript takes as no file given.
  if (env->argv().size() >= 2) conditions.firstScriptArgument = env->argv()[1];
  {
    // The process options are shared by all threads, so they are read under their mutex; the block
    // ends the lock before the environment's own options are read.
    std::lock_guard<std::mutex> lock(OptionsMutex());
    conditions.buildSnapshot = ProcessOptions()->buildSnapshot;
    conditions.printHelp = ProcessOptions()->printHelp;
  }
  const EnvironmentOptions& options = *env->options();
  conditions.profileReport = options.profileReport;
  conditions.evalGiven = options.evalGiven;
  conditions.checkSyntax = options.checkSyntax;
  conditions.runTests = options.runTests;
  conditions.forceInteractive = options.forceInteractive;
  // Descriptor 0 is standard input.
  conditions.stdinIsTerminal = uv_guess_handle(0) == UV_TTY;
  return conditions;
}

// Compiles the script as a function with the given parameter names and calls it at once. An empty
// result means that either step failed.
engine::MaybeLocal<engine::Value> CompileAndRunBuiltin(
    Environment* env, const char* id, const std::vector<engine::Local<engine::String>>& parameters,
    std::vector<engine::Local<engine::Value>> arguments) {
  CHECK_EQ(parameters.size(), arguments.size());
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Function> function;
  // Returns without touching the async id stack, since none of the script has run yet.
  if (!CompileBuiltin(context, id, parameters, env).ToLocal(&function)) return {};
  engine::MaybeLocal<engine::Value> result =
      function->Call(context, engine::Undefined(env->isolate()),
                     static_cast<int>(arguments.size()), arguments.data());
  // A script that threw may have left ids on the async stack without popping them; they are
  // cleared so that later callbacks do not run under a stale id.
  if (result.IsEmpty()) {
    engine::HandleScope scope(env->isolate());
    env->async_hooks()->ClearIdStack();
  }
  return result;
}

engine::MaybeLocal<engine::Value> RunBuiltinScript(Environment* env, const char* id) {
  CHECK_NOT_NULL(id);
  std::vector<engine::Local<engine::String>> parameters = BootstrapParameters(env);
  // Parameter and argument are each appended last, which keeps the two lists paired;
  // CompileAndRunBuiltin checks only that their sizes agree.
  parameters.push_back(OneByte(env->isolate(), "markBootstrapComplete"));
  std::vector<engine::Local<engine::Value>> arguments = BootstrapArguments(env);
  arguments.push_back(NewFunction(env, MarkBootstrapComplete));
  return CompileAndRunBuiltin(env, id, parameters, std::move(arguments));
}

// Runs the loader script and then the main bootstrap scripts, at most once with success per
// environment. On failure bootstrapped stays false and the result is empty.
engine::MaybeLocal<engine::Value> BootstrapEnvironment(Environment* env) {
  CHECK(!env->bootstrapped());
  engine::EscapableHandleScope scope(env->isolate());
  engine::Local<engine::Value> result;
  if (RunLoadersScript(env).IsEmpty() || !RunMainBootstrapScript(env).ToLocal(&result)) {
    return {};
  }
  // Checks that the scripts closed every async scope they opened: an id left on the stack would
  // become the context of whatever runs next.
  CHECK_EQ(env->async_hooks()->depth(), 0u);
  CHECK_EQ(env->async_hooks()->native_resource_count(), 0u);
  env->set_bootstrapped(true);
  return scope.Escape(result);
}

// Runs a preparing script and then the actual entry point: the embedder's callback when one is
// given, otherwise the script ChooseMainScript picks. If the preparing script fails, the entry
// point is not run.
engine::MaybeLocal<engine::Value> SelectMainScript(Environment* env, StartCallback callback) {
  engine::Isolate* isolate = env->isolate();
  engine::EscapableHandleScope scope(isolate);
  // Opened before the preparing script and left only on return, so both steps run inside one call
  // scope instead of each ending its own.
  ScriptCallScope call_scope(env, engine::Object::New(isolate), AsyncContext{1, 0},
                             ScriptCallScope::kSkipHooks);
  if (callback) {
    if (RunBuiltinScript(env, kPrepareEmbedderScript).IsEmpty()) return {};
    engine::Local<engine::Value> result;
    // The callback takes the place of the main script: command-line conditions are not consulted,
    // and its value becomes the result.
    if (!callback(env->process_object(), env->builtin_require_function()).ToLocal(&result)) {
      return {};
    }
    return scope.Escape(result);
  }
  if (RunBuiltinScript(env, kPrepareMainScript).IsEmpty()) return {};
  engine::Local<engine::Value> result;
  // The conditions are gathered only now, after the preparing script, so they reflect anything it
  // changed.
  if (!RunBuiltinScript(env, ChooseMainScript(MainScriptConditionsOf(env))).ToLocal(&result)) {
    return {};
  }
  return scope.Escape(result);
}

namespace {

// --trace-atomics-wait: one line on standard error for each event of a
// wait, naming the process, the thread, the element (its buffer's data
// address and its offset there), the value and the timeout.
void PrintAtomicsWaitEvent(engine::AtomicsWaitEvent event,
                           engine::Local<engine::SharedArrayBuffer> buffer, size_t offset,
                           int64_t value, double timeout_ms, void*, void* data) {
  // The pointer InstallIsolateHooks registered together with this callback.
  auto* env = static_cast<Environment*>(data);
  const char* what;
  switch (event) {
    case engine::AtomicsWaitEvent::kStartWait: what = "started"; break;
    case engine::AtomicsWaitEvent::kWokenUp: what = "was woken up by another thread"; break;
    case engine::AtomicsWaitEvent::kTimedOut: what = "timed out"; break;
    case engine::AtomicsWaitEvent::kTerminatedExecution:
      what = "was stopped because execution was terminated";
      break;
    case engine::AtomicsWaitEvent::kAPIStopped: what = "was stopped by the embedder"; break;
    case engine::AtomicsWaitEvent::kNotEqual:
      what = "did not wait: the value was not the one expected";
      break;
    default: what = "had an unknown event"; break;
  }
  char timeout[32];
  // A wait without a limit arrives as an infinite timeout, which would otherwise be printed as
  // "inf ms".
  if (std::isinf(timeout_ms)) {
    snprintf(timeout, sizeof(timeout), "no timeout");
  } else {
    // Rounded to whole milliseconds: 1500.4 prints as "1500 ms" and 0.4 as "0 ms". snprintf cuts a
    // very long number to fit the buffer.
    snprintf(timeout, sizeof(timeout), "%.f ms", timeout_ms);
  }
  PrintToStream(stderr, "(fesk:%d) thread %d: Atomics.wait(%p + %d, %d, %s) %s\n",
                uv_os_getpid(), env->thread_id(), buffer->Data(), offset, value, timeout, what);
}

// Runs as an environment cleanup hook, while the environment and its isolate can still be used.
void ClearAtomicsWaitCallback(void* data) {
  static_cast<Environment*>(data)->isolate()->SetAtomicsWaitCallback(nullptr, nullptr);
}

}  // namespace

// Applies the options that act on the isolate itself; with neither option set it changes nothing.
void InstallIsolateHooks(Environment* env) {
  if (env->options()->uncaughtStackTraces) {
    // Keeps at most 10 stack frames for each uncaught exception.
    env->isolate()->SetCaptureStackTraceForUncaughtExceptions(true, 10);
  }
  if (env->options()->traceAtomicsWait) {
    // env->context() makes a local handle, which needs an open handle scope.
    engine::HandleScope scope(env->isolate());
    engine::Context::Scope context_scope(env->context());
    env->isolate()->SetAtomicsWaitCallback(PrintAtomicsWaitEvent, env);
    // The isolate holds a bare pointer to env from here on. Without this hook a wait after the
    // environment is gone would call back with a dangling pointer.
    env->AddCleanupHook(ClearAtomicsWaitCallback, env);
  }
}

// Covers the callbacks installed here: MarkBootstrapComplete by RunBuiltinScript, and
// ProcessConfigRead as the lazy getter of process.config. A new native callback in the bootstrap
// needs its entry here too.
void RegisterBootstrapExternals(ExternalRefRegistry* registry) {
  registry->PushAll(MarkBootstrapComplete);
  registry->Push(ProcessConfigRead);
}

}  // namespace fesk
