// The engine as a whole (Engine) and one engine instance (Isolate).
//
// An isolate is one engine context on one thread: it is created, used and
// disposed on the same thread, and only TerminateExecution, RequestInterrupt
// and the task-platform bridge may be called from others. Engine::Initialize
// runs once per process before any isolate exists, and Engine::Shutdown once
// after the last one is gone.
//
// The methods are implemented by concern: isolate.cc (life cycle, data slots,
// contexts, message listeners), microtask.cc, interrupt.cc, heap.cc,
// promise.cc; each file's heading says which.
#ifndef FESK_ENGINE_ISOLATE_H_
#define FESK_ENGINE_ISOLATE_H_

#include <cstddef>
#include <cstdint>

#include "engine/handles.h"

namespace engine {

class ArrayBufferAllocator;
class HeapStatistics;
class HeapSpaceStatistics;
class HeapCodeStatistics;
class PromiseRejectMessage;
class SharedArrayBuffer;
class TaskPlatformBridge;
template <typename T>
class FunctionCallbackInfo;

// Process-wide engine set-up.
class Engine {
 public:
  // Initialises the engine. Must run on the main thread before any other
  // thread exists that may touch the engine. Returns false (and prints why)
  // when the engine cannot start.
  [[nodiscard]] static bool Initialize();
  // Tears the engine down; every isolate must be disposed already.
  static void Shutdown();
  static bool IsInitialized();
  // The engine's version text, for example "102.15.1".
  static const char* GetVersion();
  // Engine flags from the command line, in the engine's own spelling
  // ("--flag", "--no-flag", "--flag=value"). Returns false for a flag the
  // layer does not know; see flags.cc for the table.
  [[nodiscard]] static bool SetFlag(const char* flag);
  // Several flags in one text, separated by white space, each as SetFlag
  // takes it. Returns false when any of them was refused; the others still
  // take effect.
  static bool SetFlagsFromString(const char* text, size_t length);
  // Every flag of the table with its help text, one per line.
  static const char* FlagHelp();
  // Hands the engine's background work and the results it sends back to an
  // isolate's thread to the host's task platform (engine/platform.h). Call it
  // before Initialize, or at the latest before the first isolate is created;
  // returns false when that moment has passed or another bridge is in place.
  // The bridge's pool must keep running until Shutdown has returned.
  [[nodiscard]] static bool SetPlatform(TaskPlatformBridge* platform);
  // The engine's self-hosted code, encoded: what the first isolate of a
  // process without a cache produced (empty before that), framed with the
  // engine library's build id so that it can be embedded in an executable.
  static void GetSelfHostedCache(const uint8_t** data, size_t* length);
  // Hands a cache from GetSelfHostedCache (of this or an earlier process) to
  // the isolates still to come, used in place: the bytes must stay until
  // Shutdown. Call it after Initialize and before the first isolate. Returns
  // false, and the isolates set the code up from its source, when the cache
  // is malformed or was made for another engine library.
  [[nodiscard]] static bool UseSelfHostedCache(const uint8_t* data, size_t length);
};

using MessageCallback = void (*)(Local<Message> message, Local<Value> data);
using FatalErrorCallback = void (*)(const char* location, const char* message);
using OOMErrorCallback = void (*)(const char* location, bool is_heap_oom);
using InterruptCallback = void (*)(Isolate* isolate, void* data);
using MicrotaskCallback = void (*)(void* data);
using PromiseRejectCallback = void (*)(PromiseRejectMessage message);
using AllowWasmCodeGenerationCallback = bool (*)(Local<Context> context,
                                                 Local<String> source);
// A streaming WebAssembly compilation asks the host for its bytes
// (engine/wasm.h).
using WasmStreamingCallback = void (*)(const FunctionCallbackInfo<Value>& info);
// Turns an error and its frames into the text of its `stack` property.
using PrepareStackTraceCallback = MaybeLocal<Value> (*)(Local<Context> context,
                                                        Local<Value> error,
                                                        Local<Array> sites);

enum class MicrotasksPolicy { kExplicit, kScoped, kAuto };

enum GCType {
  kGCTypeScavenge = 1 << 0,
  kGCTypeMinorMarkCompact = 1 << 1,
  kGCTypeMarkSweepCompact = 1 << 2,
  kGCTypeIncrementalMarking = 1 << 3,
  kGCTypeProcessWeakCallbacks = 1 << 4,
  kGCTypeAll = kGCTypeScavenge | kGCTypeMinorMarkCompact |
               kGCTypeMarkSweepCompact | kGCTypeIncrementalMarking |
               kGCTypeProcessWeakCallbacks
};

enum GCCallbackFlags {
  kNoGCCallbackFlags = 0,
  kGCCallbackFlagForced = 1 << 2,
  kGCCallbackFlagCollectAllAvailableGarbage = 1 << 4,
  kGCCallbackFlagCollectAllExternalMemory = 1 << 5,
  kGCCallbackScheduleIdleGarbageCollection = 1 << 6,
};

using GCCallbackWithData = void (*)(Isolate* isolate, GCType type,
                                    GCCallbackFlags flags, void* data);

// What an Atomics.wait did (Isolate::SetAtomicsWaitCallback).
enum class AtomicsWaitEvent {
  kStartWait,
  kWokenUp,
  kTimedOut,
  kTerminatedExecution,
  kAPIStopped,
  kNotEqual,
};
// `offset_in_bytes` is the element's offset in the buffer; `value` the
// value waited on; `timeout_in_ms` infinite for none. `wake_handle` is
// always null: the engine offers no way to stop a wait from outside.
using AtomicsWaitCallback = void (*)(AtomicsWaitEvent event,
                                     Local<SharedArrayBuffer> array_buffer,
                                     size_t offset_in_bytes, int64_t value,
                                     double timeout_in_ms, void* wake_handle,
                                     void* data);

class Isolate {
 public:
  struct CreateParams {
    // Upper bound of the engine heap in bytes; 0 takes the layer's default.
    // The engine keeps this as a 32-bit number, so it cannot exceed 4 GiB.
    size_t max_heap_size_bytes = 0;
    // Size of the young generation in bytes; 0 takes the engine's default.
    size_t max_young_generation_size_bytes = 0;
    // Allocator of array buffers made by the host (engine layer II).
    ArrayBufferAllocator* array_buffer_allocator = nullptr;
    // Where this isolate's foreground tasks go (engine/platform.h); null
    // takes the bridge given to Engine::SetPlatform, if any. Helper work is
    // process-wide and always goes to that one.
    TaskPlatformBridge* platform = nullptr;
    // An isolate of another thread (a worker's parent) whose engine runtime
    // this one shares immutable state with (self-hosted code, permanent
    // atoms). Every isolate made this way must be disposed before the first
    // isolate of the process is.
    Isolate* parent = nullptr;
  };

  // Makes the current thread's isolate current for the block.
  class Scope {
   public:
    explicit Scope(Isolate* isolate) : isolate_(isolate) { isolate->Enter(); }
    ~Scope() { isolate_->Exit(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Isolate* const isolate_;
  };

  // While one exists, calls into script fail (or, with kCrashOnFailure,
  // abort). Used around code that must not run user script.
  class DisallowJavascriptExecutionScope {
   public:
    enum OnFailure { CRASH_ON_FAILURE, THROW_ON_FAILURE, DUMP_ON_FAILURE };
    DisallowJavascriptExecutionScope(Isolate* isolate, OnFailure on_failure);
    ~DisallowJavascriptExecutionScope();

   private:
    Isolate* isolate_;
    int prev_;
  };
  class AllowJavascriptExecutionScope {
   public:
    explicit AllowJavascriptExecutionScope(Isolate* isolate);
    ~AllowJavascriptExecutionScope();

   private:
    Isolate* isolate_;
    int prev_;
  };

  static Isolate* New(const CreateParams& params);
  void Dispose();

  // The isolate entered on this thread, or null.
  static Isolate* GetCurrent();
  static Isolate* TryGetCurrent();
  void Enter();
  void Exit();

  // The context of the running script or the innermost entered context.
  Local<Context> GetCurrentContext();
  Local<Context> GetEnteredOrMicrotaskContext();
  Local<Context> GetIncumbentContext();
  bool InContext();
  // Context::GetAlignedPointerFromEmbedderData of the current context for
  // `count` indexes at once into out[0..count), without making a handle and
  // with one lookup of the current context for all: the host's way to find
  // its environment on every native call. False, leaving `out` alone,
  // outside any context.
  bool GetCurrentContextAlignedPointers(const int* indexes, size_t count, void** out);

  // Schedules an exception; returns undefined for convenience.
  Local<Value> ThrowException(Local<Value> exception);
  // Throws a plain Error with the message; for the layer's own failures.
  Local<Value> ThrowError(const char* message);

  // Exceptions that nobody catches reach these, in order of addition.
  bool AddMessageListener(MessageCallback callback,
                          Local<Value> data = Local<Value>());
  void RemoveMessageListeners(MessageCallback callback);
  void SetCaptureStackTraceForUncaughtExceptions(bool capture,
                                                 int frame_limit = 10);
  void SetFatalErrorHandler(FatalErrorCallback callback);
  // Called where the engine fails to allocate (before script could catch
  // the "out of memory" it then throws) and after a few full collections in
  // a row that leave the heap near its limit. A host handler is expected
  // not to return; one that does leaves the exception pending.
  void SetOOMErrorHandler(OOMErrorCallback callback);
  void SetPrepareStackTraceCallback(PrepareStackTraceCallback callback);
  void SetAllowWasmCodeGenerationCallback(
      AllowWasmCodeGenerationCallback callback);
  // Without one, WebAssembly.compileStreaming and instantiateStreaming
  // reject with an Error (wasm.cc).
  void SetWasmStreamingCallback(WasmStreamingCallback callback);
  // Every thread of an isolate may wait in Atomics.wait. While a callback
  // is set, each wait on a shared Int32Array or BigInt64Array is reported
  // to it: the start and the end, or a value that was not equal. It takes
  // effect in the current context and in contexts made afterwards
  // (atomics.cc); null stops the reports.
  void SetAtomicsWaitCallback(AtomicsWaitCallback callback, void* data);

  // Embedder data slots of the isolate.
  static constexpr uint32_t kNumberOfDataSlots = 4;
  void SetData(uint32_t slot, void* data);
  void* GetData(uint32_t slot);
  static uint32_t GetNumberOfDataSlots() { return kNumberOfDataSlots; }

  // Execution control (interrupt.cc); safe to call from any thread.
  void TerminateExecution();
  void CancelTerminateExecution();
  bool IsExecutionTerminating();
  void RequestInterrupt(InterruptCallback callback, void* data);

  // Microtasks (microtask.cc).
  void PerformMicrotaskCheckpoint();
  void EnqueueMicrotask(Local<Function> microtask);
  void EnqueueMicrotask(MicrotaskCallback callback, void* data = nullptr);
  void SetMicrotasksPolicy(MicrotasksPolicy policy);
  MicrotasksPolicy GetMicrotasksPolicy() const;
  void SetPromiseRejectCallback(PromiseRejectCallback callback);
  // The async context: one value the host sets while it works on behalf of
  // an asynchronous operation (undefined at first). A microtask carries the
  // value that was current when it was queued (for a promise reaction: when
  // the promise settled, or at the then() or await on a settled promise)
  // and runs with it; the previous value comes back afterwards.
  void SetAsyncContext(Local<Value> value);
  Local<Value> GetAsyncContext();

  // Heap (heap.cc).
  void GetHeapStatistics(HeapStatistics* heap_statistics);
  size_t NumberOfHeapSpaces();
  bool GetHeapSpaceStatistics(HeapSpaceStatistics* space_statistics,
                              size_t index);
  bool GetHeapCodeAndMetadataStatistics(HeapCodeStatistics* code_statistics);
  // Called when a full collection has left the heap near its limit (see
  // heap.cc for how near), outside the collection, at the next interrupt
  // check; returns the heap limit to use from then on. One callback at a
  // time; removing it with a non-zero `heap_limit` sets that limit again.
  using NearHeapLimitCallback = size_t (*)(void* data, size_t current_heap_limit,
                                           size_t initial_heap_limit);
  void AddNearHeapLimitCallback(NearHeapLimitCallback callback, void* data);
  void RemoveNearHeapLimitCallback(NearHeapLimitCallback callback, size_t heap_limit);
  void AddGCPrologueCallback(GCCallbackWithData callback, void* data = nullptr,
                             GCType gc_type_filter = kGCTypeAll);
  void RemoveGCPrologueCallback(GCCallbackWithData callback,
                                void* data = nullptr);
  void AddGCEpilogueCallback(GCCallbackWithData callback, void* data = nullptr,
                             GCType gc_type_filter = kGCTypeAll);
  void RemoveGCEpilogueCallback(GCCallbackWithData callback,
                                void* data = nullptr);
  void LowMemoryNotification();
  // Lets go of the objects kept alive for WeakRef targets during the current
  // turn; the host calls it when a turn of script work ends.
  void ClearKeptObjects();
  int64_t AdjustAmountOfExternalAllocatedMemory(int64_t change_in_bytes);
  // The most the young generation (the nursery) may grow to, in bytes.
  size_t YoungGenerationLimit();
  // Forces a collection: kMinor empties the nursery, kFull collects and
  // compacts everything. For tests and for low-memory situations.
  enum class GarbageCollectionType { kMinor, kFull };
  void RequestGarbageCollectionForTesting(GarbageCollectionType type);

  ArrayBufferAllocator* GetArrayBufferAllocator();

  Isolate(const Isolate&) = delete;
  Isolate& operator=(const Isolate&) = delete;

 private:
  Isolate() = default;
  ~Isolate() = default;
};

// Single-thread ownership makes lockers no-ops; they exist so that code
// written for several threads per isolate compiles and reads the same.
class Locker {
 public:
  explicit Locker(Isolate* isolate) {}
  static bool IsLocked(Isolate* isolate) { return true; }
};
class Unlocker {
 public:
  explicit Unlocker(Isolate* isolate) {}
};

}  // namespace engine

#endif  // FESK_ENGINE_ISOLATE_H_
