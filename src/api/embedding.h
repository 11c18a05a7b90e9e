// The embedding interface: what a host program (and the add-on interface
// above it) uses to take part in the life of an Environment — cleanup hooks
// run at teardown, plain and asynchronous; at-exit callbacks; async ids and
// async-hook events for its own resources; callback scopes; and calls into
// script that run the async hooks, the microtasks and the ticks as any call
// from the loop does. Creating, running and destroying an environment is
// start-up's (startup/environment_setup.h).
//
// Everything here runs on the environment's thread.
//
// Easy to get wrong:
//  - the operations that need an environment assert that there is one,
//    except CurrentExecutionAsyncId and CurrentTriggerAsyncId, which give
//    kDefaultTriggerAsyncId, and the make-callback forms, which give an
//    empty result when the environment may not run script;
//  - a make-callback whose function throws gives undefined when no
//    callback scope is open (the outermost caller never sees an empty
//    value), and empty inside an EmbedderCallbackScope;
//  - an asynchronous cleanup hook must call its completion exactly once:
//    teardown keeps draining the loop until it has.
#ifndef FESK_API_EMBEDDING_H_
#define FESK_API_EMBEDDING_H_

#include <memory>
#include <optional>

#include "core/environment.h"
#include "core/make_callback.h"
#include "core/script_call_scope.h"
#include "engine/engine.h"
#include "process/signal_name.h"

namespace fesk {

// The trigger id that means "none given": the environment's default
// trigger id (or its current execution id) is used instead.
constexpr double kDefaultTriggerAsyncId = -1;

// ---- Cleanup hooks and at-exit callbacks ----------------------------------
// A pair may be added once; adding it again is a bug of the caller's and
// stops the process. Hooks run newest first.
void AddEnvCleanupHook(engine::Isolate* isolate, void (*fn)(void* arg), void* arg);
void RemoveEnvCleanupHook(engine::Isolate* isolate, void (*fn)(void* arg), void* arg);

// An asynchronous hook gets, besides its argument, a completion function and
// the argument to call it with; teardown keeps running the loop until the
// completion has been called.
struct AsyncCleanupHookInfo;
class AsyncCleanupHookHandle {
 public:
  explicit AsyncCleanupHookHandle(std::shared_ptr<AsyncCleanupHookInfo> info)
      : info_(std::move(info)) {}
  AsyncCleanupHookInfo* info() const { return info_.get(); }

 private:
  std::shared_ptr<AsyncCleanupHookInfo> info_;
};
using AsyncCleanupHook = void (*)(void* arg, void (*done)(void* done_arg), void* done_arg);
std::unique_ptr<AsyncCleanupHookHandle> AddAsyncEnvCleanupHook(engine::Isolate* isolate,
                                                               AsyncCleanupHook hook, void* arg);
// Unregisters a hook that has not started yet; a started one finishes by
// its completion. The handle itself is the caller's to release.
void RemoveAsyncEnvCleanupHook(AsyncCleanupHookHandle* handle);

void AddAtExitCallback(Environment* env, void (*fn)(void* arg), void* arg);
void RunAtExit(Environment* env);

// ---- Async ids -----------------------------------------------------------
double CurrentExecutionAsyncId(engine::Isolate* isolate);
double CurrentTriggerAsyncId(engine::Isolate* isolate);

// Gives `resource` a new async id and announces it to the init hooks under
// `name`; the trigger id, when kDefaultTriggerAsyncId, is the
// environment's default. The resource may be empty only while no init hook
// is enabled.
AsyncContext EmitEmbedderAsyncInit(engine::Isolate* isolate, engine::Local<engine::Object> resource,
                                   const char* name,
                                   double trigger_async_id = kDefaultTriggerAsyncId);
AsyncContext EmitEmbedderAsyncInit(engine::Isolate* isolate, engine::Local<engine::Object> resource,
                                   engine::Local<engine::String> name,
                                   double trigger_async_id = kDefaultTriggerAsyncId);
void EmitEmbedderAsyncDestroy(Environment* env, const AsyncContext& context);
void EmitEmbedderAsyncDestroy(engine::Isolate* isolate, const AsyncContext& context);

// ---- Calls into script ---------------------------------------------------
// By name, the receiver's property is read first: a value that is not a
// function gives undefined without a call. InternalMakeCallback (the form
// without an async context) is core's: core/make_callback.h.
engine::MaybeLocal<engine::Value> EmbedderMakeCallback(
    engine::Isolate* isolate, engine::Local<engine::Object> receiver,
    engine::Local<engine::Function> function, int argc, engine::Local<engine::Value> argv[],
    const AsyncContext& context);
engine::MaybeLocal<engine::Value> EmbedderMakeCallback(engine::Isolate* isolate,
                                                       engine::Local<engine::Object> receiver,
                                                       engine::Local<engine::String> name, int argc,
                                                       engine::Local<engine::Value> argv[],
                                                       const AsyncContext& context);
engine::MaybeLocal<engine::Value> EmbedderMakeCallback(engine::Isolate* isolate,
                                                       engine::Local<engine::Object> receiver,
                                                       const char* name, int argc,
                                                       engine::Local<engine::Value> argv[],
                                                       const AsyncContext& context);

// ---- Resources and scopes ------------------------------------------------
// An asynchronous resource of the embedder's: init is emitted when it is
// made and destroy when it is destroyed; it keeps its object alive.
class EmbedderAsyncResource {
 public:
  EmbedderAsyncResource(engine::Isolate* isolate, engine::Local<engine::Object> resource,
                        const char* name, double trigger_async_id = kDefaultTriggerAsyncId);
  virtual ~EmbedderAsyncResource();
  EmbedderAsyncResource(const EmbedderAsyncResource&) = delete;
  EmbedderAsyncResource& operator=(const EmbedderAsyncResource&) = delete;

  engine::MaybeLocal<engine::Value> MakeCallback(engine::Local<engine::Function> function, int argc,
                                                 engine::Local<engine::Value> argv[]);
  engine::MaybeLocal<engine::Value> MakeCallback(engine::Local<engine::String> name, int argc,
                                                 engine::Local<engine::Value> argv[]);
  engine::MaybeLocal<engine::Value> MakeCallback(const char* name, int argc,
                                                 engine::Local<engine::Value> argv[]);

  double AsyncId() const { return async_context_.async_id; }
  double TriggerId() const { return async_context_.trigger_id; }
  // Empty when the resource was made without an object.
  engine::Local<engine::Object> Resource() const;

 private:
  friend class EmbedderCallbackScope;

  Environment* env_;
  engine::Global<engine::Object> resource_;
  AsyncContext async_context_;
};

// A callback scope: while it is open, calls into script made through
// make-callback run in its async context, and the microtasks and ticks wait
// for its end. An exception script throws inside it is still reported to
// the engine's message listeners.
class EmbedderCallbackScope {
 public:
  EmbedderCallbackScope(engine::Isolate* isolate, engine::Local<engine::Object> resource,
                        const AsyncContext& context);
  EmbedderCallbackScope(Environment* env, engine::Local<engine::Object> resource,
                        const AsyncContext& context);
  explicit EmbedderCallbackScope(EmbedderAsyncResource* resource);
  ~EmbedderCallbackScope();
  EmbedderCallbackScope(const EmbedderCallbackScope&) = delete;
  EmbedderCallbackScope& operator=(const EmbedderCallbackScope&) = delete;

 private:
  std::optional<ScriptCallScope> scope_;  // inline: no allocation per callback
  engine::TryCatch try_catch_;
};

}  // namespace fesk

#endif  // FESK_API_EMBEDDING_H_
