// Compiled scripts, compiled functions and own microtask queues: the half of
// the script-contexts binding that compiles and runs code.
//
// A CompiledScript holds an unbound script; each run binds it to the context
// it runs in (the caller's, or a sandbox's) under the watchdogs the run asks
// for. A sandbox with its own microtask queue has that queue drained before
// the run returns, still under the watchdogs, so the time limit and the
// interrupt cover its promise jobs too.
//
// Easy to get wrong:
//  - a timed-out or interrupted run ends by termination; the termination is
//    cancelled only after both watchdogs are gone (their flags are read only
//    then), and the run then throws the timeout error (which wins when both
//    fired) or the interrupt error, never the termination itself;
//  - a timeout error is never decorated with the source line; a script's
//    own error is, once, when display-errors is asked;
//  - cache bytes from script are copied before the engine reads them: a
//    small array buffer's bytes may move with a collection.
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/binding_object.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/per_isolate_data.h"
#include "core/source_line_decoration.h"
#include "core/trace_events.h"
#include "encoding/buffer_helpers.h"
#include "process/watchdogs.h"
#include "scripting/script_contexts.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// ToLocalChecked ends the process if the string cannot be made, so this is for short fixed
// property names, not for text that comes from script.
engine::Local<engine::String> Name(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

constexpr char kScriptClassName[] = "CompiledScript";
constexpr char kQueueClassName[] = "MicrotaskQueue";
constexpr char kCacheKeyClassName[] = "CompiledFunctionKey";

// Compiles (begin and end, with the file name) and runs (complete events)
// of compiled scripts.
constexpr char kScriptTraceCategory[] = "fesk.vm.script";
// One slot serves the compile events and both run entries. All of them pass kScriptTraceCategory
// with it, so the category flag cached here fits each use.
TraceSiteSlot g_script_trace_site;

// Ends the compile's trace event however the constructor returns.
class CompileTrace {
 public:
  // Decides once, at the start, whether this compile is traced. The begin event is emitted here
  // and the end event in the destructor, so the two stay paired across each early return of
  // CompiledScript::New.
  CompileTrace(engine::Isolate* isolate, engine::Local<engine::Value> filename)
      : flag_(CachedCategoryFlag(&g_script_trace_site, kScriptTraceCategory)) {
    if (!TraceCategoryRecords(flag_)) {
      // A null flag_ is the mark for "no begin event was sent". The destructor tests only this, so
      // a category switched on during the compile does not yield an end event without a begin.
      flag_ = nullptr;
      return;
    }
    engine::String::Utf8Value name(isolate, filename);
    std::unique_ptr<TraceArgValue> data = TraceArgValue::Create();
    // The UTF-8 conversion can fail and leave a null pointer; the event then carries an empty file
    // name.
    data->SetString("filename", *name == nullptr ? "" : *name);
    EmitTraceEventWithArg(kTracePhaseBegin, flag_, kName, nullptr, 0, 0, kTraceEventFlagNone,
                          "data", std::move(data));
  }
  ~CompileTrace() {
    if (flag_ != nullptr) {
      EmitTraceEvent(kTracePhaseEnd, flag_, kName, nullptr, 0, 0, kTraceEventFlagNone);
    }
  }
  CompileTrace(const CompileTrace&) = delete;
  CompileTrace& operator=(const CompileTrace&) = delete;

 private:
  static constexpr char kName[] = "CompiledScript::New";
  const uint8_t* flag_;
};

// Chooses the context that code is compiled in: undefined means the environment's main context, an
// object must be a sandbox already made into a context. A sandbox whose context handle is empty
// falls back to the main context, whereas RunInSandbox returns without running in that case.
engine::Local<engine::Context> ParsingContext(Environment* env, engine::Local<engine::Value> sandbox) {
  if (sandbox->IsUndefined()) return env->context();
  CHECK(sandbox->IsObject());
  VmContext* vm = ContextFromSandbox(env, sandbox.As<engine::Object>());
  // An object that has no VmContext ends the process here instead of throwing, so the calling
  // scripts must check the sandbox first.
  CHECK_NOT_NULL(vm);
  engine::Local<engine::Context> context = vm->context();
  return context.IsEmpty() ? env->context() : context;
}

// Reports the outcome on `target` as properties: the flag is set in both cases, the buffer only
// when there is one. A null cache or a failed copy gives produced = false and no exception of its
// own. CodeCacheBuffer differs: it answers a null cache with an empty buffer.
void StoreCache(Environment* env, engine::Local<engine::Object> target,
                std::unique_ptr<engine::ScriptCompiler::CachedData> cache) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Uint8Array> buffer;
  // The bytes are copied into the buffer, so the cache can be freed when this function returns.
  bool produced = cache != nullptr &&
                  BufferCopyOf(env, reinterpret_cast<const char*>(cache->data),
                               static_cast<size_t>(cache->length))
                      .ToLocal(&buffer);
  if (produced) {
    (void)target->Set(context, env->isolate_data()->cached_data_string(), buffer);
  }
  (void)target->Set(context, env->isolate_data()->cached_data_produced_string(),
                    engine::Boolean::New(isolate, produced));
}

// Lets script own a microtask queue. The queue is held by shared pointer, so whoever got it
// through MicrotaskQueueOf keeps it alive after this weak wrapper has been collected.
class MicrotaskQueueWrap final : public BindingObject {
 public:
  // With the explicit policy the engine does not drain the queue by itself when a call ends. For
  // runs in a sandbox, Execute performs the checkpoint.
  MicrotaskQueueWrap(Environment* env, engine::Local<engine::Object> object)
      : BindingObject(env, object),
        queue_(engine::MicrotaskQueue::New(env->isolate(), engine::MicrotasksPolicy::kExplicit)) {
    MakeWeak();
  }

  static void New(const Info& info) {
    new MicrotaskQueueWrap(GetCallerEnvironment(info), info.This());
  }

  const std::shared_ptr<engine::MicrotaskQueue>& queue() const { return queue_; }

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return kQueueClassName; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  std::shared_ptr<engine::MicrotaskQueue> queue_;
};

// Script's handle on one unbound script. New compiles and fills script_; the two run entries read
// their options and meet in Execute. While the object lives, the environment's referrer table maps
// its id to it, and the same id travels in the script's origin options.
class CompiledScript final : public BindingObject {
 public:
  CompiledScript(Environment* env, engine::Local<engine::Object> object)
      : BindingObject(env, object), id_(env->script_ids().NextScriptId()) {
    MakeWeak();
    env->script_ids().referrers().scripts[id_] = this;
  }
  // The table holds a plain pointer, so the entry has to go before the object does.
  ~CompiledScript() override { env()->script_ids().referrers().scripts.erase(id_); }

  static void New(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    engine::Isolate* isolate = info.GetIsolate();
    const int argc = info.Length();
    CHECK_GE(argc, 2);
    // Either just source and file name, or the long form with offsets, cache, produce flag and
    // parsing context; a ninth argument is optional. Any other count ends the process.
    CHECK(argc == 2 || argc == 8 || argc == 9);
    CHECK_ARG(info, 0, IsString);
    CHECK_ARG(info, 1, IsString);
    int line_offset = 0;
    int column_offset = 0;
    engine::ScriptCompiler::CachedData* cached = nullptr;
    bool produce = false;
    engine::Local<engine::Context> parsing_context = env->context();
    if (argc >= 8) {
      CHECK_ARG(info, 2, IsNumber);
      line_offset = info[2].As<engine::Number>()->Value();
      CHECK_ARG(info, 3, IsNumber);
      column_offset = info[3].As<engine::Number>()->Value();
      CHECK_ARG_IF(info, 4, info[4]->IsUndefined() || info[4]->IsArrayBufferView(),
                   "ArrayBufferView or undefined");
      if (info[4]->IsArrayBufferView()) cached = CopyCachedData(info[4]);
      CHECK_ARG(info, 5, IsBoolean);
      produce = info[5]->IsTrue();
      parsing_context = ParsingContext(env, info[6]);
    }
    // A ninth argument true: the script is made for runs in sandboxes (the
    // one-call run forms), so it is compiled for them alone.
    const bool for_sandboxes = argc == 9 && info[8]->IsTrue();

    // The object comes before the compile because the origin needs its id. If the compile fails,
    // the object stays behind with an empty script_, which is why MakeCodeCache and Execute test
    // for that.
    auto* self = new CompiledScript(env, info.This());
    engine::ScriptOrigin origin(isolate, info[1], line_offset, column_offset, true, -1,
                                engine::Local<engine::Value>(), false, false, false,
                                ReferrerOptions(isolate, kReferrerScript, self->id_));
    // The source takes over `cached` and frees it when New returns. The pointer remains usable
    // until then, and the rejected flag is read from the source after the compile.
    engine::ScriptCompiler::Source source(info[0].As<engine::String>(), origin, cached);
    // Supplied cache bytes take precedence: a nine-argument call with both a cache and a true last
    // argument compiles with kConsumeCodeCache, not for a scope object.
    engine::ScriptCompiler::CompileOptions options =
        cached != nullptr ? engine::ScriptCompiler::kConsumeCodeCache
        : for_sandboxes   ? engine::ScriptCompiler::kCompileForScopeObject
                          : engine::ScriptCompiler::kNoCompileOptions;

    CompileTrace trace(isolate, info[1]);
    engine::TryCatch try_catch(isolate);
    // Raised for the compile alone and lowered before the result is looked at, so the failing and
    // the successful path both leave the depth as they found it.
    env->set_no_abort_depth(env->no_abort_depth() + 1);
    engine::Context::Scope scope(parsing_context);
    engine::Local<engine::UnboundScript> unbound;
    bool compiled =
        engine::ScriptCompiler::CompileUnboundScript(isolate, &source, options).ToLocal(&unbound);
    env->set_no_abort_depth(env->no_abort_depth() - 1);
    if (!compiled) {
      // A termination is neither decorated nor rethrown; an ordinary error, such as a syntax
      // error, gets its source line and goes on to the caller.
      if (try_catch.HasCaught() && !try_catch.HasTerminated()) {
        DecorateErrorStack(env, try_catch);
        try_catch.ReThrow();
      }
      return;
    }
    self->script_.Reset(isolate, unbound);
    engine::Local<engine::Object> object = info.This();
    engine::Local<engine::Context> context = env->context();
    // Consuming wins over producing: with cache bytes given, only the rejected flag is set and
    // `produce` is ignored. A rejected cache is not an error, since the script has been compiled
    // from its source by then.
    if (cached != nullptr) {
      (void)object->Set(context, env->isolate_data()->cached_data_rejected_string(),
                        engine::Boolean::New(isolate, source.GetCachedData()->rejected));
    } else if (produce) {
      StoreCache(env, object,
                 std::unique_ptr<engine::ScriptCompiler::CachedData>(
                     engine::ScriptCompiler::CreateCodeCache(unbound)));
    }
  }

  // Makes the cache from the unbound script at the time of the call, independently of the
  // `produce` argument of New. An object whose compile failed returns undefined.
  static void MakeCodeCache(const Info& info) {
    CompiledScript* self = Unwrap<CompiledScript>(info.This());
    if (self == nullptr || self->script_.IsEmpty()) return;
    Environment* env = self->env();
    std::unique_ptr<engine::ScriptCompiler::CachedData> cache(
        engine::ScriptCompiler::CreateCodeCache(self->script_.Get(env->isolate())));
    engine::Local<engine::Uint8Array> buffer;
    if (CodeCacheBuffer(env, std::move(cache)).ToLocal(&buffer)) info.GetReturnValue().Set(buffer);
  }

  static void RunInCurrent(const Info& info) {
    CompiledScript* self = Unwrap<CompiledScript>(info.This());
    if (self == nullptr) return;
    CHECK_ARG_COUNT(info, 4);
    RunOptions options;
    // On false an exception is already pending, so the only thing left to do is return to script.
    if (!ReadRunOptions(info, 0, &options)) return;
    TraceScope trace(&g_script_trace_site, kScriptTraceCategory, "CompiledScript::RunInThisContext");
    // No queue is passed, so Execute performs no checkpoint of its own for a run in the caller's
    // context.
    Execute(self->env(), options, nullptr, info);
  }

  static void RunInSandbox(const Info& info) {
    CompiledScript* self = Unwrap<CompiledScript>(info.This());
    if (self == nullptr) return;
    CHECK_ARG_COUNT(info, 5);
    CHECK_ARG(info, 0, IsObject);
    VmContext* vm = ContextFromSandbox(self->env(), info[0].As<engine::Object>());
    CHECK_NOT_NULL(vm);
    RunOptions options;
    if (!ReadRunOptions(info, 1, &options)) return;
    TraceScope trace(&g_script_trace_site, kScriptTraceCategory, "CompiledScript::RunInContext");
    engine::Local<engine::Context> context = vm->context();
    // With no context left to run in, the call returns undefined without throwing.
    if (context.IsEmpty()) return;
    // Execute binds and runs the script in whichever context is current, so the sandbox's must be
    // entered before the call.
    engine::Context::Scope scope(context);
    Execute(vm->env(), options, vm->microtask_queue(), info);
  }

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return kScriptClassName; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  struct RunOptions {
    // Milliseconds; -1 means no limit, and Execute then creates no timeout watchdog.
    int64_t timeout = -1;
    bool display_errors = true;
    bool break_on_sigint = false;
  };

  // False with ERR_INVALID_ARG_TYPE pending for an argument of the wrong type.
  [[nodiscard]] static bool ReadRunOptions(const Info& info, int first, RunOptions* options) {
    // Positions count from `first`: RunInCurrent passes 0 and reads arguments 0 to 3, RunInSandbox
    // passes 1 and reads 1 to 4, because its argument 0 is the sandbox. All four types are checked
    // before any option is written.
    CHECK_ARG(info, first, IsNumber, false);
    CHECK_ARG(info, first + 1, IsBoolean, false);
    CHECK_ARG(info, first + 2, IsBoolean, false);
    CHECK_ARG(info, first + 3, IsBoolean, false);  // break on the first line: no debugger here
    options->timeout = static_cast<int64_t>(info[first].As<engine::Number>()->Value());
    options->display_errors = info[first + 1]->IsTrue();
    options->break_on_sigint = info[first + 2]->IsTrue();
    return true;
  }

  // Shared by both run entries. It binds the script to the current context, runs it with the
  // requested watchdogs in place, removes them, and then turns what happened into a return value,
  // a rethrown error or a timeout or interrupt error. `queue` may be null.
  static void Execute(Environment* env, const RunOptions& options,
                      engine::MicrotaskQueue* queue, const Info& info) {
    engine::Isolate* isolate = env->isolate();
    // Returns undefined with no exception when the environment no longer allows calls into script.
    if (!env->may_call_into_script()) return;
    if (!env->script_context_template()->HasInstance(info.This())) {
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kNotACompiledScript,
                                             "Illegal invocation: not a compiled script"));
      return;
    }
    CompiledScript* self = Unwrap<CompiledScript>(info.This());
    if (self == nullptr || self->script_.IsEmpty()) return;
    engine::Local<engine::Context> context = isolate->GetCurrentContext();

    // Covers the binding, the run and the checkpoint. Whatever it catches reaches the caller only
    // through an explicit ReThrow below.
    engine::TryCatch try_catch(isolate);
    engine::Local<engine::Script> script = self->script_.Get(isolate)->BindToCurrentContext();
    if (script.IsEmpty()) {
      if (!try_catch.HasTerminated()) try_catch.ReThrow();
      return;
    }
    // Both flags are declared outside the watchdogs' block because other threads write them
    // through pointers until the watchdogs are destroyed, and they are read after that.
    std::atomic<bool> timed_out{false};
    std::atomic<bool> interrupted{false};
    engine::MaybeLocal<engine::Value> result;
    {
      std::optional<TimeoutWatchdog> timeout;
      std::optional<SigintWatchdog> sigint;
      if (options.timeout != -1) {
        // For a limit of 50 the clock starts here, at construction, so the 50 ms cover Run and the
        // checkpoint together but not the compile or the binding.
        timeout.emplace(isolate, static_cast<uint64_t>(options.timeout), &timed_out);
      }
      if (options.break_on_sigint) sigint.emplace(isolate, &interrupted);
      result = script->Run(context);
      // The queue is drained only after a run that gave a value; if the script threw, its promise
      // jobs are left in the queue.
      if (!result.IsEmpty() && queue != nullptr) queue->PerformCheckpoint(isolate);
      // These resets are the barrier for the code below. Unregistering takes the lock that
      // listeners are called under, and the timeout's destructor joins its thread, so after both
      // lines neither can set a flag or request another termination.
      sigint.reset();
      timeout.reset();
    }

    // The flags decide, not the result: a limit that passes just after Run has returned, but
    // before the resets, still discards the value and throws.
    if (timed_out || interrupted) {
      // A worker that is being stopped keeps its termination: cancelling it would let the worker's
      // script carry on.
      if (!env->is_main_thread() && env->is_stopping()) return;
      isolate->CancelTerminateExecution();
      // Drops the caught termination, so that the error thrown next is what try_catch holds and
      // what ReThrow passes on.
      try_catch.Reset();
      // With a limit of 50 and both flags set, the caller sees "Script execution timed out after
      // 50ms".
      ThrowRunStopped(isolate, timed_out, options.timeout);
      try_catch.ReThrow();
      return;
    }
    if (try_catch.HasCaught() || result.IsEmpty()) {
      if (try_catch.HasCaught() && options.display_errors) DecorateErrorStack(env, try_catch);
      // A termination that did not come from this run's watchdogs is not rethrown as an error; the
      // method just returns without a value.
      if (try_catch.HasCaught() && !try_catch.HasTerminated()) try_catch.ReThrow();
      return;
    }
    info.GetReturnValue().Set(result.ToLocalChecked());
  }

  engine::Global<engine::UnboundScript> script_;
  const uint32_t id_;
};

// The cache key of a compiled function: the object that stands for the
// function's compilation as an import referrer. It must outlive every script
// reference to the key, since import() from inside the function still names
// it, so the entry holds the key strongly and lives as long as the function:
// a weak handle on the function deletes the entry (and lets the key go) when
// the function is collected. The engine layer hands out no handle to a
// function's script, and the function is what carries it.
class CompiledFunctionEntry final : public BindingObject {
 public:
  // Unlike the two classes above, the constructor does not call MakeWeak: the entry's lifetime is
  // tied to `function` through the weak handle, not to `key`.
  CompiledFunctionEntry(Environment* env, engine::Local<engine::Object> key, uint32_t id,
                        engine::Local<engine::Function> function)
      : BindingObject(env, key), id_(id) {
    function_.Reset(env->isolate(), function);
    function_.SetWeak(this, FunctionCollected, engine::WeakCallbackType::kParameter);
    env->script_ids().referrers().functions[id_] = this;
  }
  ~CompiledFunctionEntry() override {
    env()->script_ids().referrers().functions.erase(id_);
    // Clears the weak handle, so that its callback cannot fire later with a pointer to a deleted
    // entry.
    function_.Reset();
  }

  uint32_t id() const { return id_; }
  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return kCacheKeyClassName; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  static void FunctionCollected(const engine::WeakCallbackInfo<CompiledFunctionEntry>& info) {
    CompiledFunctionEntry* entry = info.GetParameter();
    // The engine requires a weak handle to be reset in its first callback. The destructor's own
    // Reset then finds it empty and does nothing.
    entry->function_.Reset();
    delete entry;
  }

  engine::Global<engine::Function> function_;
  const uint32_t id_;
};

// Reads elements 0.. of an array; false when a read threw.
template <typename T>
[[nodiscard]] bool ReadElements(engine::Local<engine::Context> context, engine::Local<engine::Value> value,
                  std::vector<engine::Local<T>>* out) {
  // Undefined counts as an empty list, so script can leave out the extensions or the parameters.
  if (value->IsUndefined()) return true;
  CHECK(value->IsArray());
  engine::Local<engine::Array> array = value.As<engine::Array>();
  // The length is read again on each turn, because reading an element can run a getter that
  // changes the array.
  for (uint32_t i = 0; i < array->Length(); ++i) {
    engine::Local<engine::Value> element;
    if (!array->Get(context, i).ToLocal(&element)) return false;
    if constexpr (std::is_same_v<T, engine::String>) {
      // A wrong element type ends the process; only a read that throws is reported through the
      // return value.
      CHECK(element->IsString());
    } else {
      CHECK(element->IsObject());
    }
    out->push_back(element.As<T>());
  }
  return true;
}

// Compiles a function body with named parameters and optional extension objects as extra scopes.
// Returns an object with the function, its cache key and, if asked, the code cache. The arguments
// are source, file name, line and column offset, cache bytes, produce flag, parsing context,
// extensions and parameter names.
void CompileFunctionInContext(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG(info, 0, IsString);
  CHECK_ARG(info, 1, IsString);
  CHECK_ARG(info, 2, IsNumber);
  CHECK_ARG(info, 3, IsNumber);
  CHECK_ARG_IF(info, 4, info[4]->IsUndefined() || info[4]->IsArrayBufferView(),
               "ArrayBufferView or undefined");
  CHECK_ARG(info, 5, IsBoolean);
  int line_offset = info[2].As<engine::Number>()->Value();
  int column_offset = info[3].As<engine::Number>()->Value();
  bool produce = info[5]->IsTrue();
  engine::Local<engine::Context> parsing_context = ParsingContext(env, info[6]);

  engine::ScriptCompiler::CachedData* cached =
      info[4]->IsArrayBufferView() ? CopyCachedData(info[4]) : nullptr;
  // Taken before the compile because the origin carries it. The entry made further down registers
  // under the same number, which is how the origin's id leads back to the function; a failed
  // compile merely uses a number up.
  uint32_t id = env->script_ids().NextFunctionId();
  engine::ScriptOrigin origin(isolate, info[1], line_offset, column_offset, true, -1,
                              engine::Local<engine::Value>(), false, false, false,
                              ReferrerOptions(isolate, kReferrerFunction, id));
  engine::ScriptCompiler::Source source(info[0].As<engine::String>(), origin, cached);
  engine::ScriptCompiler::CompileOptions options =
      cached != nullptr ? engine::ScriptCompiler::kConsumeCodeCache
                        : engine::ScriptCompiler::kNoCompileOptions;

  engine::TryCatch try_catch(isolate);
  engine::Context::Scope scope(parsing_context);
  std::vector<engine::Local<engine::Object>> extensions;
  std::vector<engine::Local<engine::String>> params;
  // Both reads can run script, so they happen inside the TryCatch and before the compile. Either
  // one failing passes its exception on, undecorated.
  if (!ReadElements(parsing_context, info[7], &extensions) ||
      !ReadElements(parsing_context, info[8], &params)) {
    try_catch.ReThrow();
    return;
  }
  engine::Local<engine::Function> function;
  if (!engine::ScriptCompiler::CompileFunction(parsing_context, &source, params.size(),
                                               params.data(), extensions.size(),
                                               extensions.data(), options)
           .ToLocal(&function)) {
    if (try_catch.HasCaught() && !try_catch.HasTerminated()) {
      DecorateErrorStack(env, try_catch);
      try_catch.ReThrow();
    }
    return;
  }

  engine::Local<engine::Context> main_context = env->context();
  engine::Local<engine::Object> key;
  // The key is instantiated in the environment's main context even when the function was compiled
  // for a sandbox.
  if (!env->compiled_function_context_template()
           ->InstanceTemplate()
           ->NewInstance(main_context)
           .ToLocal(&key)) {
    try_catch.ReThrow();
    return;
  }
  // Not a leak: the entry deletes itself once the function is collected. That also holds when one
  // of the property writes below fails and the caller never sees the function.
  new CompiledFunctionEntry(env, key, id, function);
  engine::Local<engine::Object> result = engine::Object::New(isolate);
  if (result->Set(main_context, env->isolate_data()->function_string(), function).IsNothing() ||
      result->Set(main_context, Name(isolate, "cacheKey"), key)
          .IsNothing()) {
    try_catch.ReThrow();
    return;
  }
  if (produce) {
    StoreCache(env, result,
               std::unique_ptr<engine::ScriptCompiler::CachedData>(
                   engine::ScriptCompiler::CreateCodeCacheForFunction(function)));
  }
  info.GetReturnValue().Set(result);
}

}  // namespace

// Builds the host options that identify a compilation. For script number 5, slot 8 holds
// kReferrerScript and slot 9 holds 5. Scripts and functions draw their numbers from separate
// calls, so an id means something only together with its kind; code that reads the options must
// use the same slots.
engine::Local<engine::Array> ReferrerOptions(engine::Isolate* isolate, ReferrerKind kind,
                                             uint32_t id) {
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  engine::Local<engine::Array> options = engine::Array::New(isolate, kReferrerSlots);
  (void)options->Set(context, 8, engine::Integer::New(isolate, kind));
  (void)options->Set(context, 9, engine::Integer::NewFromUnsigned(isolate, id));
  return options;
}

// Throws exactly one of the two errors. When both watchdogs fired, `timed_out` is tested first and
// the timeout is reported; `timeout` is used only for that message.
void ThrowRunStopped(engine::Isolate* isolate, bool timed_out, int64_t timeout) {
  if (timed_out) {
    std::string limit = std::to_string(timeout);
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kScriptTimedOut,
                                           "Script execution timed out after %sms",
                                           limit.c_str()));
  } else {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kScriptInterrupted,
                                           "Script execution was interrupted by SIGINT"));
  }
}

engine::MaybeLocal<engine::Uint8Array> CodeCacheBuffer(
    Environment* env, std::unique_ptr<engine::ScriptCompiler::CachedData> cache) {
  // Callers get a buffer in this case too, with length 0 instead of an exception.
  if (cache == nullptr) return BufferAllocate(env, 0);
  return BufferCopyOf(env, reinterpret_cast<const char*>(cache->data),
                      static_cast<size_t>(cache->length));
}

engine::ScriptCompiler::CachedData* CopyCachedData(engine::Local<engine::Value> view) {
  size_t length = BufferLength(view);
  // At least one byte is allocated, so an empty view still yields a CachedData with storage behind
  // it, and the copy is skipped for it. The array belongs to the CachedData from here on, as
  // BufferOwned says.
  auto* bytes = new uint8_t[length == 0 ? 1 : length];
  if (length != 0) memcpy(bytes, BufferData(view), length);
  return new engine::ScriptCompiler::CachedData(bytes, static_cast<int>(length),
                                                engine::ScriptCompiler::CachedData::BufferOwned);
}

std::shared_ptr<engine::MicrotaskQueue> MicrotaskQueueOf(Environment* env,
                                                         engine::Local<engine::Value> value) {
  // A value that does not unwrap to a queue gives a null pointer, which callers must be ready for.
  auto* wrap = BindingObject::Unwrap<MicrotaskQueueWrap>(value);
  return wrap == nullptr ? nullptr : wrap->queue();
}

namespace {

const BindingMethod kMethods[] = {
    {"compileFunction", CompileFunctionInContext},
};

// Script sees different names from the ones used here: createCachedData is MakeCodeCache, and the
// two run methods are RunInSandbox and RunInCurrent.
const BindingMethod kScriptMethods[] = {
    {"createCachedData", CompiledScript::MakeCodeCache},
    {"runInContext", CompiledScript::RunInSandbox},
    {"runInThisContext", CompiledScript::RunInCurrent},
};

}  // namespace

namespace {

// Execute tests its receiver against this template, so the template has to be stored before the
// first run.
void KeepScriptClass(Environment* env, engine::Local<engine::FunctionTemplate> tmpl) {
  env->set_script_context_template(tmpl);
}
void KeepQueueClass(Environment* env, engine::Local<engine::FunctionTemplate> tmpl) {
  env->set_microtask_queue_template(tmpl);
}

const BindingClass kScriptClass = {kScriptClassName, nullptr,        CompiledScript::New,
                                   kScriptMethods,   {},             1,
                                   KeepScriptClass};
const BindingClass kQueueClass = {kQueueClassName, nullptr, MicrotaskQueueWrap::New, {}, {}, 1,
                                  KeepQueueClass};
// The keys of compiled functions' contexts: made for the environment, not
// offered to script.
const BindingClass kCacheKeyClass = {kCacheKeyClassName};

// Runs as an install step of the binding, because CompileFunctionInContext instantiates its keys
// from the template stored here.
void KeepCacheKeyClass(Environment* env, engine::Local<engine::Object>) {
  env->set_compiled_function_context_template(MakeClassTemplate(env, kCacheKeyClass));
}

const BindingMember kMembers[] = {
    BindingInclude(kMethods),
    BindingClassMember(kScriptClass),
    BindingClassMember(kQueueClass),
    BindingInstall(KeepCacheKeyClass),
};

}  // namespace

const BindingTable kCompiledScriptMembers = kMembers;

}  // namespace fesk
