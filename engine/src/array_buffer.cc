// Array buffers, backing stores, typed arrays and data views (see
// array_buffer.h for where bytes live and which ones move).
//
// A fesk-made buffer is an engine "external" buffer over the store's bytes;
// the engine's free callback, which may run on a helper thread at any point
// after the buffer is collected or at once when it is detached, drops the
// buffer's reference. The engine cannot tell us which store a buffer was made
// over, so a process-wide registry maps each attached data pointer to its
// store; GetBackingStore looks the buffer's data pointer up there first.
// Nor does the engine count an external buffer's bytes towards its heap:
// the layer does (associated memory, taken off when a collection finds the
// buffer dead), or dropped buffers would pile up with no collection coming.
//
// A store over a script-made buffer's out-of-line bytes pins the buffer: the
// isolate traces it as a root for as long as the store lives (the entry
// holds the store weakly, so letting go of the store on any thread is
// enough). Before the layer detaches a pinned buffer, or disposes its
// isolate, it takes the bytes out of the engine's hands (the engine's
// "steal", which for out-of-line bytes hands over the same block), and the
// store frees them when it goes.
//
// A BufferBorrow of such a buffer makes no store: its handle keeps the
// buffer (and so its bytes) alive, and it is listed with the isolate while
// it lives. Detaching through the layer, or disposing the isolate, hands the
// bytes of a listed buffer to a store as above and gives that store to each
// of its borrows, so the bytes stay where the borrows point until the last
// one goes. The list only ever holds borrows in flight, so looking through
// it stays short.
//
// A shared store is a structured-clone record of one shared array buffer: the
// record holds a reference to the engine's shared memory, from any thread,
// and reading it in any isolate gives a new buffer over the same memory.
#include "internal.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/array_buffer.h"

namespace engine {
namespace internal {

// Tells the layer's collection scheduling of fesk-made buffers' bytes.
void CountBufferBytes(IsolateImpl* iso, int64_t change);  // heap.cc

struct StoreTie {
  // Bytes taken over from a pinned script-made buffer (js_free'd).
  std::atomic<void*> owned{nullptr};
  // A reference to shared memory.
  std::unique_ptr<JSStructuredCloneData> shared;
};

struct StoreAccess {
  static std::unique_ptr<BackingStore> New(void* data, size_t length) {
    std::unique_ptr<BackingStore> store(new BackingStore());
    store->data_ = data;
    store->length_ = length;
    return store;
  }
  static std::unique_ptr<BackingStore> FromAllocator(ArrayBufferAllocator* allocator,
                                                     void* data, size_t length) {
    std::unique_ptr<BackingStore> store = New(data, length);
    store->allocator_ = allocator;
    return store;
  }
  static std::unique_ptr<BackingStore> Tied(void* data, size_t length, bool shared,
                                            StoreTie* tie) {
    std::unique_ptr<BackingStore> store = New(data, length);
    store->shared_ = shared;
    store->tie_ = tie;
    return store;
  }
  static std::unique_ptr<BackingStore> WithDeleter(void* data, size_t length,
                                                   BackingStore::DeleterCallback deleter,
                                                   void* deleter_data) {
    std::unique_ptr<BackingStore> store = New(data, length);
    store->deleter_ = deleter;
    store->deleter_data_ = deleter_data;
    return store;
  }
  static ArrayBufferAllocator* allocator(const BackingStore& store) {
    return store.allocator_;
  }
  static StoreTie* tie(const BackingStore& store) { return store.tie_; }
  static void Resize(BackingStore& store, void* data, size_t length) {
    store.data_ = data;
    store.length_ = length;
  }
};

// Script-made buffers whose stores are alive (see the file heading).
struct ArrayBufferState {
  struct Pin {
    JSObject* buffer;
    std::weak_ptr<BackingStore> store;
  };
  std::vector<Pin> pins;
  // Fesk-made buffers whose bytes are counted against the heap, held weakly.
  // `associated`: the layer told the engine of the bytes (external buffers);
  // the engine counts an adopted buffer's bytes itself.
  struct Counted {
    JS::Heap<JSObject*> buffer;
    size_t bytes;
    bool associated;
  };
  std::vector<Counted> counted;
  // Borrows whose bytes are a script-made buffer's own (no store yet).
  std::vector<BufferBorrow*> borrows;
};

struct BorrowAccess {
  static JSObject* Buffer(const BufferBorrow& borrow) {
    return &JS::Value::fromRawBits(GlobalRead(borrow.buffer_.node())).toObject();
  }
  static void Unlist(ArrayBufferState* state, BufferBorrow* borrow) {
    auto& borrows = state->borrows;
    for (size_t i = 0; i < borrows.size(); ++i) {
      if (borrows[i] == borrow) {
        borrows[i] = borrows.back();
        borrows.pop_back();
        break;
      }
    }
    borrow->listed_ = false;
  }
  // The borrows of `buffer` keep their bytes through `store` from now on.
  static void Adopt(ArrayBufferState* state, JSObject* buffer,
                    const std::shared_ptr<BackingStore>& store) {
    auto& borrows = state->borrows;
    for (size_t i = 0; i < borrows.size();) {
      BufferBorrow* borrow = borrows[i];
      if (Buffer(*borrow) != buffer) {
        ++i;
        continue;
      }
      borrow->store_ = store;
      borrow->listed_ = false;
      borrows[i] = borrows.back();
      borrows.pop_back();
    }
  }
  static bool Listed(const ArrayBufferState* state, JSObject* buffer) {
    for (const BufferBorrow* borrow : state->borrows) {
      if (Buffer(*borrow) == buffer) return true;
    }
    return false;
  }
};

namespace {

class DefaultAllocator final : public ArrayBufferAllocator {
 public:
  void* Allocate(size_t length) override { return calloc(length, 1); }
  void* AllocateUninitialized(size_t length) override { return malloc(length); }
  void Free(void* data, size_t) override { free(data); }
  void* Reallocate(void* data, size_t, size_t new_length) override {
    return realloc(data, new_length);
  }
};

ArrayBufferAllocator* AllocatorOf(IsolateImpl* iso) {
  // Never destroyed: stores may be freed on helper threads during exit.
  static ArrayBufferAllocator* fallback = new DefaultAllocator();
  return iso->array_buffer_allocator != nullptr ? iso->array_buffer_allocator : fallback;
}

// The registry of stores attached to fesk-made buffers, by data pointer.
// Like the fallback allocator, never destroyed.
using Holder = std::shared_ptr<BackingStore>;
std::mutex& RegistryMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::unordered_multimap<const void*, Holder*>& Registry() {
  static auto* registry = new std::unordered_multimap<const void*, Holder*>();
  return *registry;
}

void Register(const void* data, Holder* holder) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().emplace(data, holder);
}

void Unregister(const void* data, Holder* holder) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto range = Registry().equal_range(data);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == holder) {
      Registry().erase(it);
      return;
    }
  }
}

std::shared_ptr<BackingStore> Registered(const void* data) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(data);
  return it == Registry().end() ? nullptr : *it->second;
}

// The engine's free callback of fesk-made buffers; any thread.
void ReleaseExternal(void* contents, void* user_data) {
  auto* holder = static_cast<Holder*>(user_data);
  Unregister(contents, holder);
  delete holder;
}

constexpr JS::MemoryUse kExternalBytes = JS::MemoryUse::Embedding1;


// The engine does not count an external buffer's bytes towards its heap, so
// without this a program that makes and drops fesk-made buffers would grow
// without bound before any collection came. Each buffer's bytes are counted
// against it while it lives; when a collection finds it dead (before it is
// finalised), they are taken off again. The layer's own scheduling hears of
// them too (heap.cc): the engine's trigger, set from what was counted when
// a collection began, would lie half as far again after every collection.
void SweepCounted(JSTracer* trc, void* data) {
  auto& counted = static_cast<IsolateImpl*>(data)->array_buffers->counted;
  size_t kept = 0;
  for (size_t i = 0; i < counted.size(); ++i) {
    JSObject* buffer = counted[i].buffer.unbarrieredGet();
    if (!JS_UpdateWeakPointerAfterGC(trc, &counted[i].buffer)) {
      if (counted[i].associated) JS::RemoveAssociatedMemory(buffer, counted[i].bytes, kExternalBytes);
      CountBufferBytes(static_cast<IsolateImpl*>(data), -static_cast<int64_t>(counted[i].bytes));
      continue;
    }
    if (kept != i) {
      // Nothing is in the nursery while a collection sweeps: no barriers.
      counted[kept].buffer.unbarrieredSet(counted[i].buffer.unbarrieredGet());
      counted[kept].bytes = counted[i].bytes;
      counted[kept].associated = counted[i].associated;
    }
    ++kept;
  }
  counted.resize(kept, {JS::Heap<JSObject*>(), 0, false});
}

ArrayBufferState* State(IsolateImpl* iso) {
  if (iso->array_buffers == nullptr) {
    iso->array_buffers = new ArrayBufferState();
    JS_AddWeakPointerZonesCallback(iso->cx, SweepCounted, iso);
  }
  return iso->array_buffers;
}

void CountExternalBytes(IsolateImpl* iso, JSObject* buffer, size_t bytes) {
  ENGINE_CHECK(JS::ObjectIsTenured(buffer));
  State(iso)->counted.push_back({JS::Heap<JSObject*>(buffer), bytes, true});
  JS::AddAssociatedMemory(buffer, bytes, kExternalBytes);
  CountBufferBytes(iso, static_cast<int64_t>(bytes));
}

// An adopted buffer's bytes are the engine's malloc memory, whose own
// trigger lies tens of MiB away in a small heap and further after each
// collection in a row: a cipher giving out a fresh 16 KiB buffer per call
// went through about 100 MiB of new memory between collections, each page
// of it a fault on first touch. Counted with the fesk-made buffers, they
// bring a collection every few MiB like those, and malloc hands the same,
// still-mapped memory out again.
void CountAdoptedBytes(IsolateImpl* iso, JSObject* buffer, size_t bytes) {
  // A buffer in the young generation goes with its next collection.
  if (!JS::ObjectIsTenured(buffer)) return;
  State(iso)->counted.push_back({JS::Heap<JSObject*>(buffer), bytes, false});
  CountBufferBytes(iso, static_cast<int64_t>(bytes));
}

// Throws a RangeError; ThrowException hands it on (ReportFailure).
void ThrowRangeError(IsolateImpl* iso, const char* text) {
  Isolate* isolate = iso->api();
  isolate->ThrowException(
      Exception::RangeError(String::NewFromUtf8(isolate, text).ToLocalChecked()));
}

struct Bytes {
  uint8_t* data = nullptr;
  size_t length = 0;
  bool shared = false;
};

Bytes BytesOf(JSObject* buffer) {
  Bytes b;
  JS::GetArrayBufferMaybeSharedLengthAndData(buffer, &b.length, &b.shared, &b.data);
  return b;
}

// Script-made buffers of up to about 96 bytes keep their bytes in the
// object's own slots, just after its header.
bool BytesInsideObject(JSObject* buffer, const uint8_t* data) {
  auto d = reinterpret_cast<uintptr_t>(data);
  auto o = reinterpret_cast<uintptr_t>(buffer);
  return d >= o && d < o + 512;
}

// Also drops the pins whose stores are gone: a borrow for one native call
// leaves one behind each time, and between collections they would pile up
// and make every look-up slower than the last.
std::shared_ptr<BackingStore> PinnedStore(ArrayBufferState* state, JSObject* buffer) {
  auto& pins = state->pins;
  for (size_t i = 0; i < pins.size();) {
    if (pins[i].store.expired()) {
      pins[i] = pins.back();
      pins.pop_back();
      continue;
    }
    if (pins[i].buffer == buffer) {
      if (std::shared_ptr<BackingStore> store = pins[i].store.lock()) return store;
    }
    ++i;
  }
  return nullptr;
}

// Takes a pinned or borrowed buffer's bytes from the engine for its store
// (detaching the buffer), or for a new one when it has none; its borrows
// keep that store. False with an exception pending when the engine refuses.
bool HandOverPinnedBytes(IsolateImpl* iso, JSObject* buffer,
                         std::shared_ptr<BackingStore> store) {
  JSContext* cx = iso->cx;
  JS::RootedObject obj(cx, buffer);
  if (!store) {
    Bytes b = BytesOf(buffer);
    store = StoreAccess::Tied(b.data, b.length, false, new StoreTie());
  }
  void* bytes = JS::StealArrayBufferContents(cx, obj);
  if (bytes == nullptr) return false;
  // Stealing cannot collect: `buffer` is still where it was.
  BorrowAccess::Adopt(iso->array_buffers, buffer, store);
  if (bytes == store->Data()) {
    StoreAccess::tie(*store)->owned.store(bytes);
  } else {
    // The engine copied rather than handed over: the bytes the store names
    // were not the engine's to give (never the case for script-made buffers
    // of the kinds that are pinned).
    js_free(bytes);
  }
  auto& pins = iso->array_buffers->pins;
  for (size_t i = 0; i < pins.size();) {
    if (pins[i].buffer == buffer) {
      pins.erase(pins.begin() + i);
    } else {
      ++i;
    }
  }
  return true;
}

// A new store naming the shared memory of `buffer`; null when out of memory.
std::unique_ptr<BackingStore> SharedStoreOf(JSContext* cx, JSObject* buffer) {
  JS::RootedValue value(cx, JS::ObjectValue(*buffer));
  auto record = std::make_unique<JSStructuredCloneData>(JS::StructuredCloneScope::SameProcess);
  JS::CloneDataPolicy policy;
  policy.allowIntraClusterClonableSharedObjects();
  policy.allowSharedMemoryObjects();
  if (!JS_WriteStructuredClone(cx, value, record.get(), JS::StructuredCloneScope::SameProcess,
                               policy, nullptr, nullptr, JS::UndefinedHandleValue)) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  // Writing the record may have collected and moved the buffer object:
  // read it through the rooted value, never the pointer passed in.
  Bytes b = BytesOf(&value.toObject());
  auto* tie = new StoreTie();
  tie->shared = std::move(record);
  return StoreAccess::Tied(b.data, b.length, true, tie);
}

}  // namespace

// The store for any buffer (shared or not); `copied` tells whether it is a
// copy of bytes that live inside the buffer object.
std::shared_ptr<BackingStore> StoreOf(IsolateImpl* iso, JSObject* buffer, bool* copied) {
  *copied = false;
  Bytes b = BytesOf(buffer);
  if (b.shared) {
    std::shared_ptr<BackingStore> store = SharedStoreOf(iso->cx, buffer);
    if (!store) Fatal("SharedArrayBuffer::GetBackingStore", "out of memory");
    return store;
  }
  if (b.data == nullptr || b.length == 0) return StoreAccess::New(nullptr, 0);
  if (std::shared_ptr<BackingStore> store = Registered(b.data)) return store;
  if (BytesInsideObject(buffer, b.data)) {
    std::unique_ptr<BackingStore> copy = ArrayBuffer::NewBackingStore(
        iso->api(), b.length, BackingStoreInitializationMode::kUninitialized);
    if (!copy) Fatal("ArrayBuffer::GetBackingStore", "out of memory");
    // Nothing above can collect, but read the bytes' place again anyway.
    b = BytesOf(buffer);
    memcpy(copy->Data(), b.data, b.length);
    *copied = true;
    return copy;
  }
  ArrayBufferState* state = State(iso);
  if (std::shared_ptr<BackingStore> store = PinnedStore(state, buffer)) return store;
  std::shared_ptr<BackingStore> store = StoreAccess::Tied(b.data, b.length, false, new StoreTie());
  state->pins.push_back({buffer, store});
  return store;
}

void TraceArrayBuffers(IsolateImpl* iso, JSTracer* trc) {
  ArrayBufferState* state = iso->array_buffers;
  if (state == nullptr) return;
  auto& pins = state->pins;
  for (size_t i = 0; i < pins.size();) {
    if (pins[i].store.expired()) {
      pins.erase(pins.begin() + i);
      continue;
    }
    JS::TraceRoot(trc, &pins[i].buffer, "pinned array buffer");
    ++i;
  }
}

void DisposeArrayBuffers(IsolateImpl* iso) {
  ArrayBufferState* state = iso->array_buffers;
  if (state == nullptr) return;
  // Stores held elsewhere, and borrows, keep their bytes past the isolate.
  while (!state->borrows.empty()) {
    BufferBorrow* borrow = state->borrows.back();
    JSObject* buffer = BorrowAccess::Buffer(*borrow);
    if (!HandOverPinnedBytes(iso, buffer, PinnedStore(state, buffer))) {
      JS_ClearPendingException(iso->cx);
      BorrowAccess::Unlist(state, borrow);
    }
  }
  while (!state->pins.empty()) {
    ArrayBufferState::Pin pin = state->pins.back();
    std::shared_ptr<BackingStore> store = pin.store.lock();
    if (!store || !HandOverPinnedBytes(iso, pin.buffer, store)) {
      JS_ClearPendingException(iso->cx);
      state->pins.pop_back();
    }
  }
  for (ArrayBufferState::Counted& entry : state->counted) {
    if (entry.associated) JS::RemoveAssociatedMemory(entry.buffer, entry.bytes, kExternalBytes);
  }
  JS_RemoveWeakPointerZonesCallback(iso->cx, SweepCounted);
  delete state;
  iso->array_buffers = nullptr;
}

}  // namespace internal

using internal::IsolateImpl;
using internal::StoreAccess;

// ---- Allocator and BackingStore ---------------------------------------------

ArrayBufferAllocator* ArrayBufferAllocator::NewDefaultAllocator() {
  return new internal::DefaultAllocator();
}

void BackingStore::EmptyDeleter(void*, size_t, void*) {}

BackingStore::~BackingStore() {
  if (tie_ != nullptr) {
    if (void* owned = tie_->owned.exchange(nullptr)) js_free(owned);
    delete tie_;
  } else if (allocator_ != nullptr) {
    if (data_ != nullptr) allocator_->Free(data_, length_);
  } else if (deleter_ != nullptr && data_ != nullptr) {
    deleter_(data_, length_, deleter_data_);
  }
}

std::unique_ptr<BackingStore> BackingStore::Reallocate(Isolate* isolate,
                                                       std::unique_ptr<BackingStore> store,
                                                       size_t byte_length) {
  ENGINE_CHECK(store && !store->IsShared());
  if (byte_length == store->length_) return store;
  ArrayBufferAllocator* allocator = StoreAccess::allocator(*store);
  if (allocator != nullptr && allocator == internal::AllocatorOf(IsolateImpl::From(isolate))) {
    if (byte_length == 0) {
      if (store->data_ != nullptr) allocator->Free(store->data_, store->length_);
      StoreAccess::Resize(*store, nullptr, 0);
      return store;
    }
    void* data = store->data_ == nullptr
                     ? allocator->AllocateUninitialized(byte_length)
                     : allocator->Reallocate(store->data_, store->length_, byte_length);
    if (data == nullptr) return nullptr;
    StoreAccess::Resize(*store, data, byte_length);
    return store;
  }
  std::unique_ptr<BackingStore> resized = ArrayBuffer::NewBackingStore(
      isolate, byte_length, BackingStoreInitializationMode::kUninitialized);
  if (!resized) return nullptr;
  size_t common = byte_length < store->length_ ? byte_length : store->length_;
  if (common > 0) memcpy(resized->data_, store->data_, common);
  return resized;
}

// ---- ArrayBuffer --------------------------------------------------------------

std::unique_ptr<BackingStore> ArrayBuffer::NewBackingStore(Isolate* isolate, size_t byte_length,
                                                           BackingStoreInitializationMode mode) {
  ArrayBufferAllocator* allocator = internal::AllocatorOf(IsolateImpl::From(isolate));
  if (byte_length == 0) return StoreAccess::FromAllocator(allocator, nullptr, 0);
  void* data = mode == BackingStoreInitializationMode::kZeroInitialized
                   ? allocator->Allocate(byte_length)
                   : allocator->AllocateUninitialized(byte_length);
  if (data == nullptr) return nullptr;
  return StoreAccess::FromAllocator(allocator, data, byte_length);
}

std::unique_ptr<BackingStore> ArrayBuffer::NewBackingStore(
    void* data, size_t byte_length, BackingStore::DeleterCallback deleter, void* deleter_data) {
  ENGINE_CHECK(data != nullptr || byte_length == 0);
  return StoreAccess::WithDeleter(data, byte_length, deleter, deleter_data);
}

MaybeLocal<ArrayBuffer> ArrayBuffer::New(Isolate* isolate, size_t byte_length,
                                         BackingStoreInitializationMode mode) {
  std::unique_ptr<BackingStore> store = NewBackingStore(isolate, byte_length, mode);
  if (!store) {
    internal::ThrowRangeError(IsolateImpl::From(isolate), "Array buffer allocation failed");
    return MaybeLocal<ArrayBuffer>();
  }
  return New(isolate, std::shared_ptr<BackingStore>(std::move(store)));
}

MaybeLocal<ArrayBuffer> ArrayBuffer::New(Isolate* isolate,
                                         std::shared_ptr<BackingStore> backing_store) {
  ENGINE_CHECK(backing_store && !backing_store->IsShared());
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  void* data = backing_store->Data();
  size_t length = backing_store->ByteLength();
  JSObject* buffer;
  if (data == nullptr) {
    buffer = JS::NewArrayBuffer(cx, 0);
  } else {
    auto* holder = new internal::Holder(std::move(backing_store));
    internal::Register(data, holder);
    buffer = JS::NewExternalArrayBuffer(cx, length, data, internal::ReleaseExternal, holder);
    // On failure the engine took nothing over.
    if (buffer == nullptr) {
      internal::ReleaseExternal(data, holder);
    } else {
      internal::CountExternalBytes(iso, buffer, length);
    }
  }
  if (buffer == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<ArrayBuffer>();
  }
  return internal::L<ArrayBuffer>(iso, JS::ObjectValue(*buffer));
}

MaybeLocal<ArrayBuffer> ArrayBuffer::NewAdopted(Isolate* isolate, void* data, size_t length) {
  ENGINE_CHECK(data != nullptr);
  IsolateImpl* iso = IsolateImpl::From(isolate);
  // The engine's malloc and free are the C library's (no arena of its own
  // in this build), so memory from malloc is the engine's to free.
#if defined(MOZ_MEMORY)
#error "this engine build has an allocator of its own: NewAdopted would have to copy"
#endif
  JSObject* buffer = JS::NewArrayBufferWithContents(iso->cx, length, data);
  if (buffer == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<ArrayBuffer>();
  }
  internal::CountAdoptedBytes(iso, buffer, length);
  return internal::L<ArrayBuffer>(iso, JS::ObjectValue(*buffer));
}

size_t ArrayBuffer::ByteLength() const { return internal::BytesOf(internal::Obj(this)).length; }

void* ArrayBuffer::Data() const { return internal::BytesOf(internal::Obj(this)).data; }

bool ArrayBuffer::IsDetachable() const {
  JSContext* cx = internal::CX();
  JS::RootedObject buffer(cx, internal::Obj(this));
  if (JS::IsSharedArrayBufferObject(buffer)) return false;
  bool has_key = false;
  if (!JS::HasDefinedArrayBufferDetachKey(cx, buffer, &has_key)) {
    JS_ClearPendingException(cx);
    return false;
  }
  return !has_key;
}

bool ArrayBuffer::WasDetached() const {
  return JS::IsDetachedArrayBufferObject(internal::Obj(this));
}

Maybe<bool> ArrayBuffer::Detach() {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject buffer(cx, internal::Obj(this));
  bool ok;
  std::shared_ptr<BackingStore> pinned;
  if (iso->array_buffers != nullptr &&
      ((pinned = internal::PinnedStore(iso->array_buffers, buffer)) != nullptr ||
       internal::BorrowAccess::Listed(iso->array_buffers, buffer))) {
    ok = internal::HandOverPinnedBytes(iso, buffer, std::move(pinned));
  } else {
    ok = JS::DetachArrayBuffer(cx, buffer);
  }
  if (!ok) {
    internal::ReportFailure(iso);
    return Nothing<bool>();
  }
  return Just(true);
}

std::shared_ptr<BackingStore> ArrayBuffer::GetBackingStore() {
  bool copied;
  return internal::StoreOf(IsolateImpl::Current(), internal::Obj(this), &copied);
}

// ---- SharedArrayBuffer ----------------------------------------------------------

MaybeLocal<SharedArrayBuffer> SharedArrayBuffer::New(Isolate* isolate, size_t byte_length) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSObject* buffer = JS::NewSharedArrayBuffer(iso->cx, byte_length);
  if (buffer == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<SharedArrayBuffer>();
  }
  return internal::L<SharedArrayBuffer>(iso, JS::ObjectValue(*buffer));
}

MaybeLocal<SharedArrayBuffer> SharedArrayBuffer::New(
    Isolate* isolate, std::shared_ptr<BackingStore> backing_store) {
  ENGINE_CHECK(backing_store && backing_store->IsShared());
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  JS::CloneDataPolicy policy;
  policy.allowIntraClusterClonableSharedObjects();
  policy.allowSharedMemoryObjects();
  JS::RootedValue buffer(cx);
  if (!JS_ReadStructuredClone(cx, *StoreAccess::tie(*backing_store)->shared,
                              JS_STRUCTURED_CLONE_VERSION, JS::StructuredCloneScope::SameProcess,
                              &buffer, policy, nullptr, nullptr)) {
    internal::ReportFailure(iso);
    return MaybeLocal<SharedArrayBuffer>();
  }
  return internal::L<SharedArrayBuffer>(iso, buffer);
}

std::unique_ptr<BackingStore> SharedArrayBuffer::NewBackingStore(Isolate* isolate,
                                                                 size_t byte_length) {
  JSContext* cx = IsolateImpl::From(isolate)->cx;
  JS::RootedObject buffer(cx, JS::NewSharedArrayBuffer(cx, byte_length));
  if (!buffer) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  return internal::SharedStoreOf(cx, buffer);
}

size_t SharedArrayBuffer::ByteLength() const {
  return internal::BytesOf(internal::Obj(this)).length;
}

void* SharedArrayBuffer::Data() const { return internal::BytesOf(internal::Obj(this)).data; }

std::shared_ptr<BackingStore> SharedArrayBuffer::GetBackingStore() {
  bool copied;
  return internal::StoreOf(IsolateImpl::Current(), internal::Obj(this), &copied);
}

// ---- Views --------------------------------------------------------------------------

Local<ArrayBuffer> ArrayBufferView::Buffer() {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedObject view(iso->cx, internal::Obj(this));
  bool shared;
  JSObject* buffer = JS_GetArrayBufferViewBuffer(iso->cx, view, &shared);
  if (buffer == nullptr) {
    internal::ReportFailure(iso);
    return Local<ArrayBuffer>();
  }
  return internal::L<ArrayBuffer>(iso, JS::ObjectValue(*buffer));
}

size_t ArrayBufferView::ByteOffset() {
  return JS_GetArrayBufferViewByteOffset(internal::Obj(this));
}

size_t ArrayBufferView::ByteLength() {
  return JS_GetArrayBufferViewByteLength(internal::Obj(this));
}

size_t ArrayBufferView::CopyContents(void* dest, size_t byte_length) {
  return CopyContents(dest, 0, byte_length);
}

namespace internal {
namespace {

// How many of the `byte_length` bytes from `byte_offset` lie inside the view.
size_t BytesInView(JSObject* view, size_t byte_offset, size_t byte_length) {
  const size_t view_length = JS_GetArrayBufferViewByteLength(view);
  return byte_offset >= view_length ? 0 : std::min(byte_length, view_length - byte_offset);
}

// The view's bytes from `byte_offset`, valid while nothing can collect.
uint8_t* ViewBytes(JSObject* view, size_t byte_offset, const JS::AutoCheckCannotGC& nogc) {
  bool shared;
  return static_cast<uint8_t*>(JS_GetArrayBufferViewData(view, &shared, nogc)) + byte_offset;
}

}  // namespace
}  // namespace internal

size_t ArrayBufferView::CopyContents(void* dest, size_t byte_offset, size_t byte_length) {
  JSObject* view = internal::Obj(this);
  const size_t length = internal::BytesInView(view, byte_offset, byte_length);
  if (length == 0) return 0;
  JS::AutoCheckCannotGC nogc;
  memcpy(dest, internal::ViewBytes(view, byte_offset, nogc), length);
  return length;
}

size_t ArrayBufferView::WriteContents(const void* src, size_t byte_offset, size_t byte_length) {
  JSObject* view = internal::Obj(this);
  const size_t length = internal::BytesInView(view, byte_offset, byte_length);
  if (length == 0) return 0;
  JS::AutoCheckCannotGC nogc;
  memcpy(internal::ViewBytes(view, byte_offset, nogc), src, length);
  return length;
}

bool ArrayBufferView::HasBuffer() const {
  // A view's first reserved slot holds its buffer object once it has one.
  return JS::GetReservedSlot(internal::Obj(this), 0).isObject();
}

namespace internal {
namespace {

// A plain engine native: no trampoline, no handle scope, nothing that can
// fail. The test is the engine's own class test on the object itself, which
// a proxy does not pass (all of an isolate's contexts share a compartment,
// so there are no wrappers to look through).
bool ViewByteLengthNative(JSContext*, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  double length = -1;
  if (args.get(0).isObject()) {
    JSObject* obj = &args[0].toObject();
    if (JS_IsArrayBufferViewObject(obj)) {
      length = static_cast<double>(JS_GetArrayBufferViewByteLength(obj));
    }
  }
  args.rval().setNumber(length);
  return true;
}

}  // namespace
}  // namespace internal

MaybeLocal<Function> ArrayBufferView::NewByteLengthFunction(Local<Context> context) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JSAutoRealm ar(cx, internal::ContextGlobal(*context));
  JSFunction* fn = JS_NewFunction(cx, internal::ViewByteLengthNative, 1, 0, "viewByteLength");
  if (fn == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<Function>();
  }
  return internal::L<Function>(iso, JS::ObjectValue(*JS_GetFunctionObject(fn)));
}

size_t TypedArray::Length() { return JS_GetTypedArrayLength(internal::Obj(this)); }

namespace internal {
namespace {

using NewViewFn = JSObject* (*)(JSContext*, JS::HandleObject, size_t, int64_t);

template <class T>
MaybeLocal<T> NewView(NewViewFn make, const void* buffer_slot, size_t byte_offset,
                      size_t length) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject buffer(cx, Obj(buffer_slot));
  if (length > static_cast<size_t>(INT64_MAX)) {
    ThrowRangeError(iso, "Invalid typed array length");
    return MaybeLocal<T>();
  }
  JSObject* view = make(cx, buffer, byte_offset, static_cast<int64_t>(length));
  if (view == nullptr) {
    ReportFailure(iso);
    return MaybeLocal<T>();
  }
  return L<T>(iso, JS::ObjectValue(*view));
}

JSObject* NewDataView(JSContext* cx, JS::HandleObject buffer, size_t byte_offset,
                      int64_t length) {
  return JS_NewDataView(cx, buffer, byte_offset, static_cast<size_t>(length));
}

}  // namespace
}  // namespace internal

#define FESK_TYPED_ARRAY_NEW(Name)                                                      \
  MaybeLocal<Name##Array> Name##Array::New(Local<ArrayBuffer> buffer, size_t byte_offset, \
                                           size_t length) {                             \
    return internal::NewView<Name##Array>(JS_New##Name##ArrayWithBuffer, *buffer,       \
                                          byte_offset, length);                         \
  }                                                                                     \
  MaybeLocal<Name##Array> Name##Array::New(Local<SharedArrayBuffer> buffer,             \
                                           size_t byte_offset, size_t length) {         \
    return internal::NewView<Name##Array>(JS_New##Name##ArrayWithBuffer, *buffer,       \
                                          byte_offset, length);                         \
  }
FESK_TYPED_ARRAY_NEW(Uint8)
FESK_TYPED_ARRAY_NEW(Uint8Clamped)
FESK_TYPED_ARRAY_NEW(Int8)
FESK_TYPED_ARRAY_NEW(Uint16)
FESK_TYPED_ARRAY_NEW(Int16)
FESK_TYPED_ARRAY_NEW(Uint32)
FESK_TYPED_ARRAY_NEW(Int32)
FESK_TYPED_ARRAY_NEW(Float32)
FESK_TYPED_ARRAY_NEW(Float64)
FESK_TYPED_ARRAY_NEW(BigInt64)
FESK_TYPED_ARRAY_NEW(BigUint64)
#undef FESK_TYPED_ARRAY_NEW

namespace internal {
namespace {

// A new engine object of `length` bytes (made by `make`) holding a copy of
// `data`, which `bytes_of` finds with no collection in between.
template <typename T, typename Make, typename BytesOf>
MaybeLocal<T> NewCopyOf(Isolate* isolate, const void* data, size_t length, Make make,
                        BytesOf bytes_of) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSObject* object = make(iso->cx, length);
  if (object == nullptr) {
    ReportFailure(iso);
    return MaybeLocal<T>();
  }
  if (length > 0) {
    JS::AutoCheckCannotGC nogc;
    bool shared = false;
    memcpy(bytes_of(object, &shared, nogc), data, length);
  }
  return L<T>(iso, JS::ObjectValue(*object));
}

}  // namespace
}  // namespace internal

MaybeLocal<ArrayBuffer> ArrayBuffer::NewCopy(Isolate* isolate, const void* data, size_t length) {
  return internal::NewCopyOf<ArrayBuffer>(isolate, data, length, JS::NewArrayBuffer,
                                          JS::GetArrayBufferData);
}

MaybeLocal<Uint8Array> Uint8Array::NewCopy(Isolate* isolate, const void* data, size_t length) {
  return internal::NewCopyOf<Uint8Array>(isolate, data, length, JS_NewUint8Array,
                                         JS_GetUint8ArrayData);
}

MaybeLocal<DataView> DataView::New(Local<ArrayBuffer> buffer, size_t byte_offset,
                                   size_t length) {
  return internal::NewView<DataView>(internal::NewDataView, *buffer, byte_offset, length);
}

MaybeLocal<DataView> DataView::New(Local<SharedArrayBuffer> buffer, size_t byte_offset,
                                   size_t length) {
  return internal::NewView<DataView>(internal::NewDataView, *buffer, byte_offset, length);
}

// ---- BufferBorrow -----------------------------------------------------------------

namespace {

// Bufferless typed arrays up to this size are borrowed as copies (see
// InitCopyOfView); larger ones are given their buffer object, once, since a
// copy of each operation's bytes would cost more than a fault.
constexpr size_t kCopiedViewLimit = 4096;

// The blocks that hold those copies, each kCopiedViewLimit bytes. A program
// that reads into a fresh buffer per operation makes a copy per operation:
// a few blocks kept per thread are still in the cache when the next one is
// needed, where the allocator would find a block of this size by its slow
// path. A block may go back on any thread (it is plain allocator memory);
// those a thread keeps are freed when it ends, and a block given back after
// that (a borrow dropped during the thread's own exit) is freed at once.
struct CopyBlocks {
  // As many as a program usually has reads in flight.
  static constexpr size_t kKept = 16;
  uint8_t* kept[kKept];
  size_t count;
  bool closed;
};
// Trivially destructible, so it stays usable after the closer below ran.
thread_local CopyBlocks t_copy_blocks{};

struct CopyBlocksCloser {
  ~CopyBlocksCloser() {
    for (size_t i = 0; i < t_copy_blocks.count; ++i) free(t_copy_blocks.kept[i]);
    t_copy_blocks.count = 0;
    t_copy_blocks.closed = true;
  }
};
thread_local CopyBlocksCloser t_copy_blocks_closer;

uint8_t* TakeCopyBlock() {
  CopyBlocks& blocks = t_copy_blocks;
  if (blocks.count > 0) return blocks.kept[--blocks.count];
  return static_cast<uint8_t*>(malloc(kCopiedViewLimit));
}

void GiveCopyBlock(uint8_t* block) {
  CopyBlocks& blocks = t_copy_blocks;
  if (blocks.closed || blocks.count == CopyBlocks::kKept) {
    free(block);
    return;
  }
  // Touching the closer makes it, so the thread's end frees what is kept.
  (void)&t_copy_blocks_closer;
  blocks.kept[blocks.count++] = block;
}

}  // namespace

BufferBorrow::BufferBorrow(Isolate* isolate, Local<ArrayBufferView> view, Use use)
    : isolate_(isolate) {
  size_t offset = view->ByteOffset();
  size_t length = view->ByteLength();
  if (length <= kCopiedViewLimit && !view->HasBuffer()) {
    InitCopyOfView(view, length, use);
    return;
  }
  Local<ArrayBuffer> buffer = view->Buffer();
  if (!buffer.IsEmpty()) Init(buffer, offset, length);
}

BufferBorrow::BufferBorrow(Isolate* isolate, Local<ArrayBuffer> buffer) : isolate_(isolate) {
  Init(buffer, 0, buffer->ByteLength());
}

BufferBorrow::~BufferBorrow() {
  if (listed_) internal::BorrowAccess::Unlist(IsolateImpl::From(isolate_)->array_buffers, this);
  if (view_copy_ != nullptr) GiveCopyBlock(view_copy_);
}

void BufferBorrow::Init(Local<ArrayBuffer> buffer, size_t offset, size_t length) {
  IsolateImpl* iso = IsolateImpl::From(isolate_);
  JSObject* obj = internal::Obj(*buffer);
  buffer_.Reset(isolate_, buffer);
  offset_ = offset;
  length_ = length;
  internal::Bytes b = internal::BytesOf(obj);
  // The common case, a script-made buffer with its bytes out of line: no
  // store, only the handle and a place in the isolate's list.
  const bool own_bytes = !b.shared && b.data != nullptr && b.length != 0 &&
                         !internal::BytesInsideObject(obj, b.data) &&
                         !internal::Registered(b.data);
  if (own_bytes) {
    internal::State(iso)->borrows.push_back(this);
    listed_ = true;
  } else {
    store_ = internal::StoreOf(iso, obj, &copy_);
    b.data = static_cast<uint8_t*>(store_->Data());
    b.length = store_->ByteLength();
  }
  if (b.data != nullptr && offset + length <= b.length) {
    data_ = b.data + offset;
  } else {
    length_ = 0;
  }
}

// A typed array the engine has not yet given a buffer object keeps its bytes
// inside itself or with the young objects, where a minor collection frees
// them once the array dies. Making the buffer object would move the bytes
// into a new block that only a full collection frees, so a program reading
// into a fresh small buffer per operation would touch fresh memory (a page
// fault) each time; two copies of up to a page cost less than that. A copy
// that native code only fills skips the first one: nothing reads those bytes,
// and only what native code wrote goes back.
void BufferBorrow::InitCopyOfView(Local<ArrayBufferView> view, size_t length, Use use) {
  view_.Reset(isolate_, view);
  copy_ = true;
  if (length == 0) return;
  view_copy_ = TakeCopyBlock();
  if (view_copy_ == nullptr) internal::Fatal("BufferBorrow", "out of memory");
  length_ = use == Use::kFill ? length : view->CopyContents(view_copy_, length);
  data_ = view_copy_;
}

void BufferBorrow::WriteBack() { WriteBack(0, length_); }

void BufferBorrow::WriteBack(size_t offset, size_t length) {
  if (!copy_ || offset >= length_) return;
  length = std::min(length, length_ - offset);
  if (length == 0) return;
  HandleScope scope(isolate_);
  if (!view_.IsEmpty()) {
    // Read the bytes' place now: they may have moved, or been given a
    // buffer object, since the borrow began.
    JSObject* view = internal::Obj(*view_.Get(isolate_));
    JS::AutoCheckCannotGC nogc;
    bool shared;
    uint8_t* now = static_cast<uint8_t*>(JS_GetArrayBufferViewData(view, &shared, nogc));
    if (now != nullptr && JS_GetArrayBufferViewByteLength(view) >= length_) {
      memcpy(now + offset, data_ + offset, length);
    }
    return;
  }
  if (buffer_.IsEmpty()) return;
  Local<ArrayBuffer> buffer = buffer_.Get(isolate_);
  internal::Bytes now = internal::BytesOf(internal::Obj(*buffer));
  if (now.data == nullptr || now.length < offset_ + length_) return;
  memcpy(now.data + offset_ + offset, data_ + offset, length);
}

}  // namespace engine
