// The layer's private state: what an Isolate really is, how slots and global
// nodes are kept, and the helpers every engine/src file uses to turn handles
// into engine values and back.
//
// Two rules hold everywhere in engine/src:
//  - Every engine value the layer keeps is reachable from IsolateImpl::Trace
//    (handle slots, global nodes, template data, entered contexts) or from a
//    traced engine object. Trace runs in every collection, minor ones too,
//    because it is reached through a PersistentRooted, not an extra-roots
//    tracer (the engine skips those in nursery collections).
//  - A layer call that fails calls ReportFailure before returning empty, so
//    that the innermost TryCatch at the current call depth takes the
//    exception at once.
#ifndef FESK_ENGINE_SRC_INTERNAL_H_
#define FESK_ENGINE_SRC_INTERNAL_H_

#include "sm.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/callback.h"
#include "engine/context.h"
#include "engine/exception.h"
#include "engine/function.h"
#include "engine/handles.h"
#include "engine/isolate.h"
#include "engine/object.h"
#include "engine/script.h"
#include "engine/value.h"

namespace engine {
namespace internal {

static_assert(sizeof(JS::Value) == sizeof(Address), "a slot holds one value");

class IsolateImpl;
struct GlobalNode;
struct FunctionTemplateImpl;
struct ObjectTemplateImpl;

// Per-concern state an isolate may carry; each is defined in its own file.
struct MicrotaskState;
struct ArrayBufferState;
struct InterruptState;
struct WeakState;
struct HeapState;
struct SourceRegistry;
struct TemplateState;
struct PrivateState;
struct StringState;
struct PlatformState;
struct ModuleState;
struct WasmState;

[[noreturn]] void Fatal(const char* where, const char* what);
#define ENGINE_CHECK(cond)                                              \
  do {                                                                  \
    if (!(cond)) ::engine::internal::Fatal(__func__, "check failed: " #cond); \
  } while (0)

// ---- Slots -----------------------------------------------------------------

inline JS::Value& Val(Address* slot) { return *reinterpret_cast<JS::Value*>(slot); }
inline const JS::Value& Val(const void* self) {
  return *reinterpret_cast<const JS::Value*>(self);
}
inline JS::Value& MutVal(const void* self) {
  return *reinterpret_cast<JS::Value*>(const_cast<void*>(self));
}
inline JSObject* Obj(const void* self) { return &Val(self).toObject(); }
inline JSString* Str(const void* self) { return Val(self).toString(); }
inline Address Bits(const JS::Value& v) { return v.asRawBits(); }

// One global handle's node. The node's first member is the value, so a
// Global's slot pointer is also a pointer to its node.
struct GlobalNode {
  enum State : uint8_t { kFree, kStrong, kWeak, kPendingCallback };

  JS::Heap<JS::Value> value;
  State state = kFree;
  // Weak handles (weak.cc): what to call when the object dies.
  WeakCallbackType weak_type = WeakCallbackType::kParameter;
  void* weak_parameter = nullptr;
  void* weak_callback = nullptr;  // WeakCallbackInfo<P>::Callback, type-erased
  // Internal fields 0 and 1 read before the object was swept, for
  // kInternalFields callbacks.
  void* embedder_fields[2] = {nullptr, nullptr};
  IsolateImpl* isolate = nullptr;
  GlobalNode* next_free = nullptr;
  // Whether the node is on weak.cc's list of weak nodes.
  bool weak_listed = false;

  Address* slot() { return reinterpret_cast<Address*>(value.unsafeGet()); }
  static GlobalNode* FromSlot(Address* slot) {
    return reinterpret_cast<GlobalNode*>(slot);
  }
  void ClearWeakInfo() {
    weak_parameter = nullptr;
    weak_callback = nullptr;
    embedder_fields[0] = embedder_fields[1] = nullptr;
  }
};

GlobalNode* NewNode(IsolateImpl* iso);

// Handle blocks: 1,022 slots each, so a block with its bookkeeping stays
// within 8 KiB.
constexpr int kHandleBlockSize = 1022;

// The layer's roots, reached by every collection through a PersistentRooted.
struct RootSet {
  IsolateImpl* iso = nullptr;
  void trace(JSTracer* trc);
};

class IsolateImpl {
 public:
  static IsolateImpl* From(Isolate* isolate) {
    return reinterpret_cast<IsolateImpl*>(isolate);
  }
  Isolate* api() { return reinterpret_cast<Isolate*>(this); }
  static IsolateImpl* Current() { return current_; }

  JSContext* cx = nullptr;
  JS::PersistentRooted<RootSet>* roots = nullptr;

  // Handle slots.
  Address* next = nullptr;
  Address* limit = nullptr;
  int block = -1;
  bool sealed = false;
  std::vector<Address*> blocks;
  std::vector<Address*> block_ends;  // used end of every block below `block`
  Address* NewSlot(Address value) {
    if (next == limit) Extend();
    *next = value;
    return next++;
  }
  void Extend();

  // Global nodes (handles.cc).
  GlobalNode* free_nodes = nullptr;
  std::vector<std::unique_ptr<GlobalNode[]>> node_chunks;
  size_t node_count = 0;

  // The global of the hidden realm every context's compartment comes from;
  // also the realm the isolate rests in when no context is entered.
  JSObject* root_global = nullptr;
  // "prototype", atomized and pinned on first use: a pinned atom is never
  // collected nor moved, so the pointer may be kept (template.cc reads every
  // instance's prototype by it; by its C text each read atomizes anew).
  JSString* prototype_atom = nullptr;
  struct Entered {
    JSObject* global;
    JS::Realm* previous;
  };
  std::vector<Entered> entered;

  // Exceptions (exception.cc).
  TryCatch* try_catch = nullptr;
  int call_depth = 0;  // native callbacks on the stack
  struct Listener {
    MessageCallback callback;
    JS::Heap<JS::Value> data;
  };
  std::vector<std::unique_ptr<Listener>> listeners;
  bool capture_stack_for_uncaught = false;
  int uncaught_frame_limit = 10;
  FatalErrorCallback fatal_error_callback = nullptr;
  OOMErrorCallback oom_error_callback = nullptr;
  PrepareStackTraceCallback prepare_stack_trace = nullptr;
  AllowWasmCodeGenerationCallback allow_wasm_callback = nullptr;
  AtomicsWaitCallback atomics_wait_callback = nullptr;  // atomics.cc
  void* atomics_wait_data = nullptr;
  int disallow_script = 0;

  void* data_slots[Isolate::kNumberOfDataSlots] = {};
  ArrayBufferAllocator* array_buffer_allocator = nullptr;
  TaskPlatformBridge* platform = nullptr;
  std::atomic<bool> terminating{false};

  // Per-concern state, owned here and defined in the concern's file. Each
  // file creates its own on first use and frees it in its Dispose hook.
  MicrotaskState* microtasks = nullptr;
  ArrayBufferState* array_buffers = nullptr;
  InterruptState* interrupts = nullptr;
  WeakState* weak = nullptr;
  HeapState* heap = nullptr;
  SourceRegistry* sources = nullptr;
  TemplateState* templates = nullptr;
  PrivateState* privates = nullptr;
  StringState* strings = nullptr;
  PlatformState* platform_state = nullptr;
  ModuleState* modules = nullptr;
  WasmState* wasm = nullptr;

  // Traces every root the layer keeps. Each concern with engine values of
  // its own adds one call here (isolate.cc), and one to Dispose.
  void Trace(JSTracer* trc);

  // __thread rather than thread_local: a thread_local defined in another
  // file is reached through a check for a dynamic initialiser on every use,
  // and every native call reads this.
  static __thread IsolateImpl* current_;
};

// Wraps an engine value in a new slot of the current scope.
template <class T>
inline Local<T> L(IsolateImpl* iso, const JS::Value& v) {
  return Local<T>(reinterpret_cast<T*>(iso->NewSlot(Bits(v))));
}
template <class T>
inline Local<T> L(const JS::Value& v) {
  return L<T>(IsolateImpl::Current(), v);
}
template <class T>
inline Local<T> L(JSObject* obj) {
  return L<T>(IsolateImpl::Current(), JS::ObjectValue(*obj));
}
template <class T>
inline Local<T> L(JSString* str) {
  return L<T>(IsolateImpl::Current(), JS::StringValue(str));
}
// The value a handle names.
template <class T>
inline const JS::Value& V(Local<T> h) {
  return *reinterpret_cast<const JS::Value*>(*h);
}
template <class T>
inline JS::HandleValue HV(Local<T> h) {
  return JS::HandleValue::fromMarkedLocation(reinterpret_cast<const JS::Value*>(*h));
}
// A slot as a rooted engine handle (slots are roots, so this is safe).
inline JS::HandleValue HV(const void* self) {
  return JS::HandleValue::fromMarkedLocation(reinterpret_cast<const JS::Value*>(self));
}
inline JS::MutableHandleValue MHV(Address* slot) {
  return JS::MutableHandleValue::fromMarkedLocation(reinterpret_cast<JS::Value*>(slot));
}
// The current context's global for APIs that need one (null if none).
inline JSContext* CX() { return IsolateImpl::Current()->cx; }

// The collector's stress mode (engine/gc_testing.h; testing.cc). Every entry to
// a host callback calls MaybeStressGC first; it costs one relaxed load when
// no stress mode is set.
extern std::atomic<int> g_gc_stress;
void GCStressPoint(IsolateImpl* iso);
inline void MaybeStressGC(IsolateImpl* iso) {
  if (g_gc_stress.load(std::memory_order_relaxed) != 0) GCStressPoint(iso);
}

// The test seam of gc_testing::SetCollectInTextCopies: a collection where
// a copy of a string's characters could collect.
extern std::atomic<bool> g_collect_in_copies;
void CollectInCopy(JSContext* cx);
inline void MaybeCollectInCopy(JSContext* cx) {
  if (g_collect_in_copies.load(std::memory_order_relaxed)) CollectInCopy(cx);
}

// Tells the platform bridge that helper tasks wait for the host (platform.cc).
void NoteWorkerTasksWaitForHost(int delta);

// Called by every layer call that fails; see the file heading.
void ReportFailure(IsolateImpl* iso);
// Puts the layer's Atomics.wait in front of the engine's in a new global
// (atomics.cc).
bool InstallAtomicsWait(JSContext* cx, JS::HandleObject global);
// Hands a caught exception to the message listeners (exception.cc).
void ReportToListeners(IsolateImpl* iso, JS::HandleValue exception,
                       JS::HandleObject stack);

// Embedder data of a context (context.cc).
JSObject* ContextGlobal(const void* context_slot);
bool IsContextGlobal(JSObject* obj);
// A context's microtask queue id and promise hooks (context.cc keeps them;
// null for a global that is not a context's).
uint32_t* ContextMicrotaskQueueId(JSObject* global);
JS::Heap<JS::Value>* ContextPromiseHooks(JSObject* global);
// The interceptor object of a context whose global template has
// interceptors: scripts run there with it as their innermost scope object
// (script.cc). Null for other contexts.
JSObject* ContextScopeObject(JSObject* global);

// False, with an error thrown, while a DisallowJavascriptExecutionScope
// forbids running script (object.cc). Every call path from native code into
// script asks first.
bool ScriptAllowed(IsolateImpl* iso);

// Microtasks (microtask.cc). The id a context stores for its queue (0: the
// default queue). MaybeRunMicrotasks runs the kAuto queues when no call from
// native code into script is left on the stack. Every call path from native
// code into script opens a MicrotasksOnReturn first (Script::Run and
// Function::Call do; a new path must too).
uint32_t MicrotaskQueueId(MicrotaskQueue* queue);
void MaybeRunMicrotasks(IsolateImpl* iso);
// A context got promise hooks: from now on every promise job must run as a
// job of its own, for the hooks to see it.
void NotePromiseHooks(IsolateImpl* iso);
// Where the isolate keeps its promise watcher (promise.cc makes it; a root
// traced with the microtasks). Null until some context has an init or
// resolve hook.
JSObject** PromiseWatchSlot(IsolateImpl* iso);
struct MicrotasksOnReturn {
  explicit MicrotasksOnReturn(IsolateImpl* iso) : iso(iso) {}
  ~MicrotasksOnReturn() { MaybeRunMicrotasks(iso); }
  IsolateImpl* iso;
};

// The engine's string as UTF-8 / UTF-16 (string.cc).
std::string ToUtf8(JSContext* cx, JSString* str);
JSString* NewStringUtf8(JSContext* cx, const char* data, size_t length);

// An error made by the constructor of `key`, with `message` when there is
// one and an own "stack" of `stack` (undefined when null), defined with
// `stack_attrs`; null with an exception pending on failure (exception.cc).
JSObject* NewErrorWithStack(JSContext* cx, JSProtoKey key, JS::HandleString message,
                            JS::HandleString stack, unsigned stack_attrs);

// Whether a handle's value is a private key (private.cc).
bool IsPrivateKey(const JS::Value& v);

}  // namespace internal
}  // namespace engine

#endif  // FESK_ENGINE_SRC_INTERNAL_H_
