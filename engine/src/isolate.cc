// Engine start-up and shutdown, and the life cycle of isolates.
//
// An isolate is a JSContext plus the layer's own state. Creating one sets the
// heap limit explicitly (the engine's default is 32 MiB), sets up self-hosted
// code from a process-wide cache after the first isolate made it, switches
// `stack` texts to the conventional "    at f (file:line:col)" form, and
// creates the hidden root realm that every context's compartment comes from.
// The isolate then rests in the root realm, so engine calls that need a realm
// (strings, symbols) work before any context is entered.
#include "internal.h"

#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <sys/resource.h>

#include <cstring>
#include <mutex>
#include <string>

namespace engine {
namespace internal {

__thread IsolateImpl* IsolateImpl::current_ = nullptr;

namespace {

bool g_initialized = false;

// Self-hosted code, encoded by the first isolate and decoded by the others,
// or given at start (an embedded cache, used in place). The engine requires
// the bytes to stay alive until shutdown. A cache is framed as "FKSH", the
// build id's length (32-bit, little-endian) and bytes, zeros up to a multiple
// of 8, then the engine's payload: the frame is checked here, so a cache made
// for another library never reaches the engine's decoder, and the payload
// keeps the 8-byte alignment of the embedded array.
std::mutex g_self_hosted_mutex;
std::vector<uint8_t>* g_self_hosted_cache = nullptr;  // framed
const uint8_t* g_self_hosted_payload = nullptr;
size_t g_self_hosted_payload_length = 0;

constexpr char kSelfHostedMagic[4] = {'F', 'K', 'S', 'H'};

size_t SelfHostedFrameSize(size_t id_length) { return (8 + id_length + 7) & ~size_t{7}; }

std::string ProcessBuildId();

bool WriteSelfHostedCache(JSContext*, JS::SelfHostedCache cache) {
  std::string id = ProcessBuildId();
  size_t frame = SelfHostedFrameSize(id.size());
  auto* bytes = new std::vector<uint8_t>(frame + cache.size(), 0);
  memcpy(bytes->data(), kSelfHostedMagic, 4);
  uint32_t n = static_cast<uint32_t>(id.size());
  for (int i = 0; i < 4; ++i) (*bytes)[4 + i] = static_cast<uint8_t>(n >> (8 * i));
  memcpy(bytes->data() + 8, id.data(), id.size());
  memcpy(bytes->data() + frame, cache.data(), cache.size());
  g_self_hosted_cache = bytes;
  g_self_hosted_payload = bytes->data() + frame;
  g_self_hosted_payload_length = cache.size();
  return true;
}

bool InitSelfHosted(JSContext* cx) {
  std::lock_guard<std::mutex> lock(g_self_hosted_mutex);
  if (g_self_hosted_payload == nullptr) {
    return JS::InitSelfHostedCode(cx, nullptr, WriteSelfHostedCache);
  }
  return JS::InitSelfHostedCode(
      cx, JS::SelfHostedCache(g_self_hosted_payload, g_self_hosted_payload_length));
}

// The build id of the engine library: the GNU build-id note of the loaded
// object that holds the engine, so that caches made against one installed
// library are refused by another. The compile time of this file stands in
// when the library carries no note.
int FindEngineNote(struct dl_phdr_info* info, size_t, void* data) {
  auto* out = static_cast<std::string*>(data);
  const char* name = info->dlpi_name;
  if (name == nullptr || strstr(name, "libmozjs") == nullptr) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
    const uint8_t* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
      const uint8_t* desc = p + sizeof(ElfW(Nhdr)) + ((note->n_namesz + 3) & ~3u);
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
          memcmp(p + sizeof(ElfW(Nhdr)), "GNU", 4) == 0 && desc + note->n_descsz <= end) {
        static const char kHex[] = "0123456789abcdef";
        for (uint32_t k = 0; k < note->n_descsz; ++k) {
          *out += kHex[desc[k] >> 4];
          *out += kHex[desc[k] & 15];
        }
        return 1;
      }
      p = desc + ((note->n_descsz + 3) & ~3u);
    }
  }
  return 0;
}

std::string ProcessBuildId() {
  static const std::string id = [] {
    std::string note;
    dl_iterate_phdr(FindEngineNote, &note);
    if (note.empty()) note = __DATE__ "-" __TIME__;
    return "fesk1-mozjs102-" + note;
  }();
  return id;
}

bool GetBuildId(JS::BuildIdCharVector* build_id) {
  std::string id = ProcessBuildId();
  return build_id->append(id.data(), id.size());
}

// Leaves room below the thread's stack end for the engine's own frames and
// for native code that runs after a "too much recursion" error.
size_t NativeStackQuota() {
  size_t size = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
  }
  if (size == 0) size = 1024 * 1024;
  // The main thread's reported size can be the whole rlimit, mapped lazily.
  struct rlimit rl;
  if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
      rl.rlim_cur < size) {
    size = rl.rlim_cur;
  }
  if (size > 8 * 1024 * 1024) size = 8 * 1024 * 1024;
  size_t margin = size / 8 < 128 * 1024 ? 128 * 1024 : size / 8;
  return size > margin * 2 ? size - margin : size / 2;
}

void RootGlobalTrace(JSTracer* trc, JSObject* obj) { JS_GlobalObjectTraceHook(trc, obj); }

const JSClassOps kRootGlobalOps = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, RootGlobalTrace,
};
const JSClass kRootGlobalClass = {"FeskRootGlobal", JSCLASS_GLOBAL_FLAGS,
                                  &kRootGlobalOps};

}  // namespace

void TraceHandles(IsolateImpl* iso, JSTracer* trc);   // handles.cc
void DisposeHandles(IsolateImpl* iso);                // handles.cc
void TraceExceptions(IsolateImpl* iso, JSTracer* trc);  // exception.cc
void DisposeSources(IsolateImpl* iso);                // script.cc
void TraceSources(IsolateImpl* iso, JSTracer* trc);   // script.cc
void InitHeap(IsolateImpl* iso);                      // heap.cc
void DisposeHeap(IsolateImpl* iso);                   // heap.cc
void InitMicrotasks(IsolateImpl* iso);                // microtask.cc
void TraceMicrotasks(IsolateImpl* iso, JSTracer* trc);  // microtask.cc
void DisposeMicrotasks(IsolateImpl* iso);             // microtask.cc
void TraceArrayBuffers(IsolateImpl* iso, JSTracer* trc);  // array_buffer.cc
void DisposeArrayBuffers(IsolateImpl* iso);           // array_buffer.cc
void TracePrivate(IsolateImpl* iso, JSTracer* trc);   // private.cc
void DisposePrivate(IsolateImpl* iso);                // private.cc
void DisposeStrings(IsolateImpl* iso);                // string.cc
void TraceTemplates(IsolateImpl* iso, JSTracer* trc);  // template.cc
void DisposeTemplates(IsolateImpl* iso);              // template.cc
void InitInterrupts(IsolateImpl* iso);                // interrupt.cc
void DisposeInterrupts(IsolateImpl* iso);             // interrupt.cc
void InitWeak(IsolateImpl* iso);                      // weak.cc
void DisposeWeak(IsolateImpl* iso);                   // weak.cc
void InitProcessPlatform();                           // platform.cc
void InitPlatform(IsolateImpl* iso);                  // platform.cc
void DisposePlatform(IsolateImpl* iso);               // platform.cc
void DisposeModules(IsolateImpl* iso);                // module.cc
void InitWasm(IsolateImpl* iso);                      // wasm.cc
void DisposeWasm(IsolateImpl* iso);                   // wasm.cc
void ApplyEngineFlags(IsolateImpl* iso, const Isolate::CreateParams& params,
                      size_t stack_quota);            // flags.cc

void RootSet::trace(JSTracer* trc) {
  if (iso != nullptr) iso->Trace(trc);
}

void IsolateImpl::Trace(JSTracer* trc) {
  TraceHandles(this, trc);
  TraceExceptions(this, trc);
  TraceMicrotasks(this, trc);
  TraceArrayBuffers(this, trc);
  TracePrivate(this, trc);
  TraceSources(this, trc);
  TraceTemplates(this, trc);
  for (Entered& e : entered) {
    JS::TraceRoot(trc, &e.global, "entered context");
  }
  if (root_global != nullptr) JS::TraceRoot(trc, &root_global, "root global");
}

[[noreturn]] void Fatal(const char* where, const char* what) {
  IsolateImpl* iso = IsolateImpl::Current();
  if (iso != nullptr && iso->fatal_error_callback != nullptr) {
    iso->fatal_error_callback(where, what);
  }
  fprintf(stderr, "\n#\n# Fatal error in %s\n# %s\n#\n", where, what);
  fflush(stderr);
  abort();
}

void FatalEmptyHandle(const char* where) { Fatal(where, "empty handle"); }

}  // namespace internal

using internal::IsolateImpl;

bool Engine::Initialize() {
  if (internal::g_initialized) return true;
  const char* error = JS_InitWithFailureDiagnostic();
  if (error != nullptr) {
    fprintf(stderr, "engine initialisation failed: %s\n", error);
    return false;
  }
  JS::SetProcessBuildIdOp(internal::GetBuildId);
  internal::InitProcessPlatform();
  internal::g_initialized = true;
  return true;
}

void Engine::Shutdown() {
  if (!internal::g_initialized) return;
  JS_ShutDown();
  internal::g_initialized = false;
}

bool Engine::IsInitialized() { return internal::g_initialized; }

void Engine::GetSelfHostedCache(const uint8_t** data, size_t* length) {
  std::lock_guard<std::mutex> lock(internal::g_self_hosted_mutex);
  std::vector<uint8_t>* cache = internal::g_self_hosted_cache;
  *data = cache == nullptr ? nullptr : cache->data();
  *length = cache == nullptr ? 0 : cache->size();
}

bool Engine::UseSelfHostedCache(const uint8_t* data, size_t length) {
  std::string id = internal::ProcessBuildId();
  if (data == nullptr || length < 8 || memcmp(data, internal::kSelfHostedMagic, 4) != 0) {
    return false;
  }
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(data[4 + i]) << (8 * i);
  size_t frame = internal::SelfHostedFrameSize(n);
  if (n != id.size() || frame > length || memcmp(data + 8, id.data(), n) != 0 ||
      reinterpret_cast<uintptr_t>(data + frame) % 8 != 0) {
    return false;
  }
  std::lock_guard<std::mutex> lock(internal::g_self_hosted_mutex);
  internal::g_self_hosted_payload = data + frame;
  internal::g_self_hosted_payload_length = length - frame;
  return true;
}

const char* Engine::GetVersion() {
  static std::string version = [] {
    std::string v = JS_GetImplementationVersion();
    // "JavaScript-C102.15.1" -> "102.15.1"
    size_t pos = v.find_first_of("0123456789");
    return pos == std::string::npos ? v : v.substr(pos);
  }();
  return version.c_str();
}

Isolate* Isolate::New(const CreateParams& params) {
  ENGINE_CHECK(internal::g_initialized);
  size_t max_heap = params.max_heap_size_bytes;
  constexpr size_t kDefaultHeap = size_t{2048} * 1024 * 1024;
  constexpr size_t kMaxHeap = size_t{0xffffffff};
  if (max_heap == 0) max_heap = kDefaultHeap;
  if (max_heap > kMaxHeap) max_heap = kMaxHeap;

  JSRuntime* parent =
      params.parent == nullptr ? nullptr : JS_GetRuntime(IsolateImpl::From(params.parent)->cx);
  JSContext* cx = JS_NewContext(static_cast<uint32_t>(max_heap), parent);
  if (cx == nullptr) return nullptr;

  auto* iso = new IsolateImpl();
  iso->cx = cx;
  iso->array_buffer_allocator = params.array_buffer_allocator;
  iso->platform = params.platform;
  JS_SetContextPrivate(cx, iso);
  JS_SetGCParameter(cx, JSGC_MAX_BYTES, static_cast<uint32_t>(max_heap));
  if (params.max_young_generation_size_bytes != 0) {
    JS_SetGCParameter(cx, JSGC_MAX_NURSERY_BYTES,
                      static_cast<uint32_t>(params.max_young_generation_size_bytes));
  }
  // Asking for the main thread's stack reads the process's memory map: once.
  size_t stack_quota = internal::NativeStackQuota();
  JS_SetNativeStackQuota(cx, stack_quota);
  // Atomics.wait may block any thread, the main one too.
  JS_SetFutexCanWait(cx);
  // Async stacks (the stack of whatever queued a job, captured at every
  // promise and job) only when the async-stack-traces flag asks for them.
  JS::ContextOptionsRef(cx).setWasm(true).setAsmJS(true).setWasmBaseline(true)
      .setWasmIon(true).setSourcePragmas(true).setAsyncStack(false);
  internal::ApplyEngineFlags(iso, params, stack_quota);

  if (!internal::InitSelfHosted(cx)) {
    JS_DestroyContext(cx);
    delete iso;
    return nullptr;
  }
  js::SetStackFormat(cx, js::StackFormat::V8);
  internal::InitHeap(iso);
  internal::InitMicrotasks(iso);
  internal::InitInterrupts(iso);
  internal::InitWeak(iso);
  internal::InitPlatform(iso);
  internal::InitWasm(iso);

  IsolateImpl* previous = IsolateImpl::current_;
  IsolateImpl::current_ = iso;

  iso->roots = new JS::PersistentRooted<internal::RootSet>(cx, internal::RootSet{iso});

  JS::RealmOptions options;
  options.creationOptions().setNewCompartmentAndZone().setSharedMemoryAndAtomicsEnabled(true);
  iso->root_global = JS_NewGlobalObject(cx, &internal::kRootGlobalClass, nullptr,
                                        JS::DontFireOnNewGlobalHook, options);
  ENGINE_CHECK(iso->root_global != nullptr);
  JS::EnterRealm(cx, iso->root_global);

  IsolateImpl::current_ = previous;
  return iso->api();
}

void Isolate::Dispose() {
  IsolateImpl* iso = IsolateImpl::From(this);
  IsolateImpl* previous = IsolateImpl::current_;
  IsolateImpl::current_ = iso;
  JSContext* cx = iso->cx;

  while (!iso->entered.empty()) {
    JS::LeaveRealm(cx, iso->entered.back().previous);
    iso->entered.pop_back();
  }
  internal::DisposeSources(iso);
  // Streams still open are ended first: the platform's shutdown waits for
  // every compilation the engine has in hand.
  internal::DisposeWasm(iso);
  internal::DisposePlatform(iso);
  internal::DisposeModules(iso);
  internal::DisposeWeak(iso);
  internal::DisposeInterrupts(iso);
  internal::DisposeHeap(iso);
  internal::DisposeMicrotasks(iso);
  internal::DisposeArrayBuffers(iso);
  internal::DisposePrivate(iso);
  internal::DisposeTemplates(iso);
  iso->listeners.clear();
  delete iso->roots;
  iso->roots = nullptr;
  // Collect with nothing rooted, so that finalisers of host objects run.
  iso->root_global = nullptr;
  JS::LeaveRealm(cx, nullptr);
  internal::DisposeHandles(iso);
  JS_DestroyContext(cx);
  internal::DisposeStrings(iso);
  IsolateImpl::current_ = previous == iso ? nullptr : previous;
  delete iso;
}

Isolate* Isolate::GetCurrent() {
  IsolateImpl* iso = IsolateImpl::current_;
  return iso == nullptr ? nullptr : iso->api();
}

Isolate* Isolate::TryGetCurrent() { return GetCurrent(); }

void Isolate::Enter() { IsolateImpl::current_ = IsolateImpl::From(this); }

void Isolate::Exit() {}

Local<Context> Isolate::GetCurrentContext() {
  IsolateImpl* iso = IsolateImpl::From(this);
  JSObject* global = JS::CurrentGlobalOrNull(iso->cx);
  if (global == nullptr || global == iso->root_global) return Local<Context>();
  return internal::L<Context>(global);
}

Local<Context> Isolate::GetEnteredOrMicrotaskContext() {
  IsolateImpl* iso = IsolateImpl::From(this);
  if (iso->entered.empty()) return Local<Context>();
  return internal::L<Context>(iso->entered.back().global);
}

Local<Context> Isolate::GetIncumbentContext() { return GetCurrentContext(); }

bool Isolate::InContext() {
  IsolateImpl* iso = IsolateImpl::From(this);
  JSObject* global = JS::CurrentGlobalOrNull(iso->cx);
  return global != nullptr && global != iso->root_global;
}

void Isolate::SetData(uint32_t slot, void* data) {
  ENGINE_CHECK(slot < kNumberOfDataSlots);
  IsolateImpl::From(this)->data_slots[slot] = data;
}

void* Isolate::GetData(uint32_t slot) {
  ENGINE_CHECK(slot < kNumberOfDataSlots);
  return IsolateImpl::From(this)->data_slots[slot];
}

void Isolate::SetFatalErrorHandler(FatalErrorCallback callback) {
  IsolateImpl::From(this)->fatal_error_callback = callback;
}

void Isolate::SetOOMErrorHandler(OOMErrorCallback callback) {
  IsolateImpl::From(this)->oom_error_callback = callback;
}

void Isolate::SetPrepareStackTraceCallback(PrepareStackTraceCallback callback) {
  IsolateImpl::From(this)->prepare_stack_trace = callback;
}

void Isolate::SetAllowWasmCodeGenerationCallback(
    AllowWasmCodeGenerationCallback callback) {
  IsolateImpl::From(this)->allow_wasm_callback = callback;
}

ArrayBufferAllocator* Isolate::GetArrayBufferAllocator() {
  return IsolateImpl::From(this)->array_buffer_allocator;
}

Isolate::DisallowJavascriptExecutionScope::DisallowJavascriptExecutionScope(
    Isolate* isolate, OnFailure)
    : isolate_(isolate), prev_(IsolateImpl::From(isolate)->disallow_script) {
  IsolateImpl::From(isolate)->disallow_script = prev_ + 1;
}

Isolate::DisallowJavascriptExecutionScope::~DisallowJavascriptExecutionScope() {
  IsolateImpl::From(isolate_)->disallow_script = prev_;
}

Isolate::AllowJavascriptExecutionScope::AllowJavascriptExecutionScope(Isolate* isolate)
    : isolate_(isolate), prev_(IsolateImpl::From(isolate)->disallow_script) {
  IsolateImpl::From(isolate)->disallow_script = 0;
}

Isolate::AllowJavascriptExecutionScope::~AllowJavascriptExecutionScope() {
  IsolateImpl::From(isolate_)->disallow_script = prev_;
}

}  // namespace engine
