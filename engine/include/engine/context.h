// Contexts: one global object with its own set of built-in objects.
//
// Every context of an isolate lives in one engine compartment (each in its own
// realm), so objects pass between contexts without wrappers. A context's
// embedder data is an open-ended array kept beside its global object: indexes
// are not limited by the engine's reserved slots. Values stored there are kept
// alive by the global; aligned pointers are opaque to the engine.
//
// The engine cannot intercept a global object's own properties. A context
// whose global template has interceptors gets them in its global's
// prototype chain, and scripts run there (Script::Run, and functions
// ScriptCompiler::CompileFunction makes there) use the interceptor object as
// their innermost scope: names go to the interceptors before the global's
// own properties, `var` and function declarations go to the definer, and a
// plain property a run's sloppy assignment left on the global is handed to
// the setter afterwards and taken off the global. Top-level `this` in such a
// run is the interceptor object (a run whose value is that object answers the
// global instead).
#ifndef FESK_ENGINE_CONTEXT_H_
#define FESK_ENGINE_CONTEXT_H_

#include "engine/handles.h"

namespace engine {

class MicrotaskQueue;

class Context {
 public:
  // Creates a context whose global object is made from `global_template`
  // (its internal fields, accessors and interceptors) when one is given.
  // Promise reactions of the context's functions go to `microtask_queue`
  // when one is given, else to the isolate's default queue (promise.h).
  static Local<Context> New(
      Isolate* isolate,
      MaybeLocal<ObjectTemplate> global_template = MaybeLocal<ObjectTemplate>(),
      MaybeLocal<Value> global_object = MaybeLocal<Value>(),
      MicrotaskQueue* microtask_queue = nullptr);

  Local<Object> Global();
  Isolate* GetIsolate();
  // The context's microtask queue: its own, or the isolate's default one.
  MicrotaskQueue* GetMicrotaskQueue();
  // Functions called with a promise when it is made (init), around its
  // reactions (before, after) and when it settles (resolve); promise.h says
  // what this engine cannot report. Empty handles mean no hook.
  void SetPromiseHooks(Local<Function> init, Local<Function> before,
                       Local<Function> after, Local<Function> resolve);

  // Makes this the current context (and realm) until the matching Exit.
  void Enter();
  void Exit();

  // Embedder data by index. Values are traced; aligned pointers are not.
  int GetNumberOfEmbedderDataFields();
  Local<Value> GetEmbedderData(int index);
  void SetEmbedderData(int index, Local<Value> value);
  void* GetAlignedPointerFromEmbedderData(int index);
  void SetAlignedPointerInEmbedderData(int index, void* value);

  // Switches of what the context's scripts may do.
  void AllowCodeGenerationFromStrings(bool allow);
  bool IsCodeGenerationFromStringsAllowed();
  void SetErrorMessageForCodeGenerationFromStrings(Local<String> message);
  void SetErrorMessageForWasmCodeGeneration(Local<String> message);
  void AllowWasmCodeGeneration(bool allow);
  bool IsWasmCodeGenerationAllowed();

  // A value identifying the context's security origin; contexts with the
  // same token may touch each other's objects (all may: one compartment).
  void SetSecurityToken(Local<Value> token);
  Local<Value> GetSecurityToken();
  void UseDefaultSecurityToken();

  class Scope {
   public:
    explicit Scope(Local<Context> context) : context_(context) {
      context_->Enter();
    }
    ~Scope() { context_->Exit(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Local<Context> context_;
  };
};

}  // namespace engine

#endif  // FESK_ENGINE_CONTEXT_H_
