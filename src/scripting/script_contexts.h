// Script contexts: a sandbox object turned into the global of a context of
// its own (script_contexts_binding.cc), scripts and functions compiled to run there
// or in the caller's context, and microtask queues a sandbox can own
// (compiled_script.cc). One binding, "script_contexts", offers all of it to
// the built-in scripts.
//
// Easy to get wrong: a VmContext is reached from its sandbox through a
// private key holding an External; the External does not keep the VmContext
// alive, the context does (its weak callback deletes the VmContext), so a
// pointer read from a sandbox is only good while the sandbox's context is.
#ifndef FESK_SCRIPTING_SCRIPT_CONTEXTS_H_
#define FESK_SCRIPTING_SCRIPT_CONTEXTS_H_

#include <cstdint>
#include <memory>

#include "engine/engine.h"

namespace fesk {

class Environment;
class ExternalRefRegistry;

// The native side of a sandbox's context.
class VmContext {
 public:
  VmContext(Environment* env, std::shared_ptr<engine::MicrotaskQueue> queue);
  ~VmContext();
  VmContext(const VmContext&) = delete;
  VmContext& operator=(const VmContext&) = delete;

  Environment* env() const { return env_; }
  // Empty once the context is gone or the environment tore it down.
  engine::Local<engine::Context> context() const;
  engine::Local<engine::Object> sandbox() const;
  engine::Local<engine::Object> global_proxy() const;
  // The sandbox's own microtask queue, or null.
  engine::MicrotaskQueue* microtask_queue() const { return queue_.get(); }

  // Makes the engine context for `sandbox`; empty (the exception pending,
  // if any) when a step failed.
  engine::MaybeLocal<engine::Context> CreateEngineContext(engine::Local<engine::Object> sandbox,
                                                          bool allow_strings, bool allow_wasm);
  void HoldContext(engine::Local<engine::Context> context);

  static void WeakCallback(const engine::WeakCallbackInfo<VmContext>& info);
  static void CleanupHook(void* arg);

 private:
  Environment* const env_;
  std::shared_ptr<engine::MicrotaskQueue> queue_;
  engine::Global<engine::Context> context_;
};

// The VmContext of a sandbox, or null when the object is not one.
VmContext* ContextFromSandbox(Environment* env, engine::Local<engine::Object> sandbox);

// What every compilation carries as its host-defined options, so that
// import() can name the object that made the code: slot 8 the kind of that
// object, slot 9 its id in the environment's referrer maps.
enum ReferrerKind { kReferrerScript = 0, kReferrerModule = 1, kReferrerFunction = 2 };
constexpr int kReferrerSlots = 10;
engine::Local<engine::Array> ReferrerOptions(engine::Isolate* isolate, ReferrerKind kind,
                                             uint32_t id);
// A copy of the bytes of an array-buffer view, as the engine's cache input.
engine::ScriptCompiler::CachedData* CopyCachedData(engine::Local<engine::Value> view);
// Throws the coded error of a run stopped by its time limit (`timeout` ms)
// or, when it did not time out, by an interrupt.
void ThrowRunStopped(engine::Isolate* isolate, bool timed_out, int64_t timeout);
// The bytes of a code cache the engine made, as a new Buffer (empty when it
// made none).
engine::MaybeLocal<engine::Uint8Array> CodeCacheBuffer(
    Environment* env, std::unique_ptr<engine::ScriptCompiler::CachedData> cache);

// The compiled-script half of the binding (compiled_script.cc).
extern const BindingTable kCompiledScriptMembers;
// The queue of a MicrotaskQueue object made by the binding, or null.
std::shared_ptr<engine::MicrotaskQueue> MicrotaskQueueOf(Environment* env,
                                                         engine::Local<engine::Value> value);

}  // namespace fesk

#endif  // FESK_SCRIPTING_SCRIPT_CONTEXTS_H_
