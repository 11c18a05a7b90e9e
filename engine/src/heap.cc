// Heap: forced collections, statistics, GC callbacks and external memory.
//
// This file owns the engine's collection callbacks: the end-of-collection
// callback of major collections (JS_SetGCCallback) and the nursery callback
// of minor ones. It fans them out to the host's prologue and epilogue
// callbacks and, at the end of a major collection, lets weak.cc run the weak
// callbacks that collection queued. Host GC callbacks run while the engine is
// collecting (a minor collection is still in progress when they are called):
// they must not touch engine values, make handles or run script. The first
// passes of weak callbacks also run at the end of every slice. Nursery
// collections from the start to the end of a major collection (the one that
// opens it, and those between the slices of an incremental one) are reported
// as part of it, so prologue and epilogue calls never nest.
//
// The statistics come from the engine's GC parameters and the layer's own
// counters, never from allocating engine objects, so they may be read from a
// GC callback:
//  - total size: the tenured heap's chunks plus the nursery's current size;
//    physical size is the same (the engine does not tell committed memory
//    apart); used size: the bytes of the tenured heap in use; limit: the
//    isolate's maximum heap size (JSGC_MAX_BYTES);
//  - malloced memory: what the process has taken from malloc (the engine uses
//    the system allocator), so it is the same for every isolate; its peak is
//    the highest value seen by this isolate's statistics calls;
//  - executable size and detached contexts: 0, the engine measures neither;
//  - native contexts: the realms of the isolate other than its hidden root
//    realm, counted when the heap is idle (the last count otherwise);
//  - spaces: "nursery" (its current size; counted as empty, see heap.h) and
//    "tenured";
//  - code statistics: all 0, the engine keeps its code and bytecode in the
//    tenured heap with everything else and does not count them apart.
// External memory is the layer's own counter. The engine hears of its
// positive part as memory associated with the isolate's root global, which
// makes the engine schedule collections as it grows. That alone does not
// keep short-lived native objects in check: the host frees them in weak
// callbacks after a collection has ended, and the engine sets its next
// trigger from what was counted when the collection began, dead objects
// included, so each trigger lies half as far again as the last. The layer
// therefore keeps a limit of its own, set after each major collection's
// weak callbacks from what is then still counted; growing past it asks for
// a collection at the next interrupt check, and while that collection is
// under way each further step of growth asks for another of its slices. A
// slice may do little (the collector waits for its helper threads between
// phases), so growth by as much again finishes the collection at once.
#include "internal.h"

#include <malloc.h>

#include <algorithm>

#include "engine/heap.h"

namespace engine {
namespace internal {

void RunFirstPassCallbacks(IsolateImpl* iso);   // weak.cc
void RunSecondPassCallbacks(IsolateImpl* iso);  // weak.cc

// How far external memory may grow past what the last major collection
// left before the layer asks for another: as much as the collected heap
// holds, so that the collections' cost stays in proportion to the bytes
// that bring them, and at least kExternalGrowth. Not a share of what was
// left: objects made during an incremental collection outlive it, so what
// is left counts garbage too, and a limit that grew with it would grow each
// time.
constexpr int64_t kExternalGrowth = 8 << 20;
constexpr int64_t kExternalSliceStep = 4 << 20;

struct HeapState {
  uint64_t minor_collections = 0;
  bool in_major_collection = false;
  struct Callback {
    GCCallbackWithData callback;
    void* data;
    GCType filter;
  };
  std::vector<Callback> prologue;
  std::vector<Callback> epilogue;
  int64_t external_memory = 0;
  // The bytes of fesk-made array buffers alive (array_buffer.cc counts them).
  int64_t buffer_bytes = 0;
  size_t reported_external = 0;  // the part the engine was told of
  int64_t external_limit = kExternalGrowth;  // see the file heading
  int64_t external_hard_limit = 0;  // where the collection under way is finished at once
  bool external_collection_requested = false;
  size_t peak_malloced = 0;
  size_t native_contexts = 0;
  int collections_near_limit = 0;  // in a row, see OnCollection
  Isolate::NearHeapLimitCallback near_limit_callback = nullptr;
  void* near_limit_data = nullptr;
  size_t initial_heap_limit = 0;
  bool near_limit_requested = false;
  bool reporting_out_of_memory = false;  // see OnEngineOutOfMemory
};

namespace {

HeapState* Heap(IsolateImpl* iso) {
  if (iso->heap == nullptr) iso->heap = new HeapState();
  return iso->heap;
}

// What the layer schedules collections for: external memory and the bytes
// of fesk-made array buffers.
int64_t NativeBytes(const HeapState* heap) { return heap->external_memory + heap->buffer_bytes; }

size_t GCParameter(JSContext* cx, JSGCParamKey key);

int64_t ExternalGrowth(IsolateImpl* iso) {
  return std::max(kExternalGrowth, static_cast<int64_t>(GCParameter(iso->cx, JSGC_BYTES)));
}

GCCallbackFlags FlagsFor(JS::GCReason reason) {
  switch (reason) {
    case JS::GCReason::API:
      return kGCCallbackFlagForced;
    case JS::GCReason::MEM_PRESSURE:
      return static_cast<GCCallbackFlags>(kGCCallbackFlagForced |
                                          kGCCallbackFlagCollectAllAvailableGarbage);
    default:
      return kNoGCCallbackFlags;
  }
}

void FanOut(IsolateImpl* iso, const std::vector<HeapState::Callback>& callbacks,
            GCType type, GCCallbackFlags flags) {
  // A callback may add or remove callbacks; walk a copy.
  std::vector<HeapState::Callback> copy(callbacks);
  for (const HeapState::Callback& c : copy) {
    if ((c.filter & type) != 0) c.callback(iso->api(), type, flags, c.data);
  }
}

void OnNurseryCollection(JSContext* cx, JS::GCNurseryProgress progress, JS::GCReason reason) {
  auto* iso = static_cast<IsolateImpl*>(JS_GetContextPrivate(cx));
  if (iso == nullptr) return;
  HeapState* heap = Heap(iso);
  bool start = progress == JS::GCNurseryProgress::GC_NURSERY_COLLECTION_START;
  if (!start) ++heap->minor_collections;
  if (heap->in_major_collection) return;
  FanOut(iso, start ? heap->prologue : heap->epilogue, kGCTypeScavenge, FlagsFor(reason));
}

// A program that keeps everything it allocates makes the engine collect again
// and again just below the heap limit, each collection freeing almost
// nothing, for many seconds before an allocation finally fails. A few full
// collections in a row that leave the heap this close to its limit count as
// running out of memory, reported through the isolate's OOM handler.
constexpr size_t kNearLimitPercent = 90;
constexpr int kNearLimitCollections = 3;

// The engine has no hook before its heap limit, so the near-limit callback
// is an approximation: it runs after a full collection (other than one the
// host forced) that left the heap at kNearLimitCallbackPercent of its limit
// or more, before the collections that count as running out of memory
// (kNearLimitPercent). A program whose heap jumps past both in one step
// between two collections gets no call.
constexpr size_t kNearLimitCallbackPercent = 80;

void RunNearHeapLimitCallback(Isolate* isolate, void*) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  HeapState* heap = Heap(iso);
  heap->near_limit_requested = false;
  if (heap->near_limit_callback == nullptr) return;
  const size_t limit = GCParameter(iso->cx, JSGC_MAX_BYTES);
  const size_t next =
      heap->near_limit_callback(heap->near_limit_data, limit, heap->initial_heap_limit);
  if (next != limit) {
    JS_SetGCParameter(iso->cx, JSGC_MAX_BYTES, static_cast<uint32_t>(std::min<size_t>(next, UINT32_MAX)));
  }
}

void CheckNearHeapLimit(IsolateImpl* iso, HeapState* heap, JS::GCReason reason) {
  if (reason == JS::GCReason::API) return;
  if (heap->near_limit_callback != nullptr && !heap->near_limit_requested) {
    size_t limit = GCParameter(iso->cx, JSGC_MAX_BYTES);
    if (GCParameter(iso->cx, JSGC_BYTES) / kNearLimitCallbackPercent * 100 >= limit) {
      heap->near_limit_requested = true;
      iso->api()->RequestInterrupt(RunNearHeapLimitCallback, nullptr);
    }
  }
  if (iso->oom_error_callback == nullptr) return;
  size_t limit = GCParameter(iso->cx, JSGC_MAX_BYTES);
  size_t used = GCParameter(iso->cx, JSGC_BYTES);
  if (used / kNearLimitPercent * 100 < limit) {
    heap->collections_near_limit = 0;
    return;
  }
  if (++heap->collections_near_limit < kNearLimitCollections) return;
  iso->oom_error_callback("Ineffective collections near the heap limit", true);
}

// The engine calls this at the site of every failed allocation of its own
// (a full heap after its last-ditch collection, a failed malloc), before it
// makes the "out of memory" exception that script could catch and go on
// allocating with. The host's handler ends the process; it runs with the
// collector suppressed, so if it fails to allocate in turn we land here
// again and stop at once instead of recursing.
void OnEngineOutOfMemory(JSContext*, void* data) {
  auto* iso = static_cast<IsolateImpl*>(data);
  HeapState* heap = Heap(iso);
  if (iso->oom_error_callback == nullptr) return;
  if (heap->reporting_out_of_memory) Fatal("engine allocation", "out of memory while reporting it");
  heap->reporting_out_of_memory = true;
  iso->oom_error_callback("Allocation failed in the engine", true);
  heap->reporting_out_of_memory = false;
}

void OnCollection(JSContext* cx, JSGCStatus status, JS::GCReason reason, void* data) {
  auto* iso = static_cast<IsolateImpl*>(data);
  HeapState* heap = Heap(iso);
  if (status == JSGC_BEGIN) {
    heap->in_major_collection = true;
    FanOut(iso, heap->prologue, kGCTypeMarkSweepCompact, FlagsFor(reason));
    return;
  }
  heap->in_major_collection = false;
  FanOut(iso, heap->epilogue, kGCTypeMarkSweepCompact, FlagsFor(reason));
  RunFirstPassCallbacks(iso);
  heap->external_limit = NativeBytes(heap) + ExternalGrowth(iso);
  CheckNearHeapLimit(iso, heap, reason);
}

// The interrupt that AdjustAmountOfExternalAllocatedMemory asks for: starts
// an incremental collection of the whole heap, or runs the next slice of
// the one under way (whose end sets the limit again).
void CollectForExternalMemory(Isolate* isolate, void*) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  HeapState* heap = Heap(iso);
  heap->external_collection_requested = false;
  const int64_t native = NativeBytes(heap);
  if (native <= heap->external_limit || JS::RuntimeHeapIsBusy()) return;
  const int64_t slice_ms = JS_GetGCParameter(cx, JSGC_SLICE_TIME_BUDGET_MS);
  const js::SliceBudget budget = slice_ms > 0 ? js::SliceBudget(js::TimeBudget(slice_ms))
                                              : js::SliceBudget::unlimited();
  if (!JS::IsIncrementalGCInProgress(cx)) {
    heap->external_hard_limit = native + ExternalGrowth(iso);
    JS::PrepareForFullGC(cx);
    JS::StartIncrementalGC(cx, JS::GCOptions::Normal, JS::GCReason::TOO_MUCH_MALLOC, budget);
  } else if (native <= heap->external_hard_limit) {
    JS::PrepareForIncrementalGC(cx);
    JS::IncrementalGCSlice(cx, JS::GCReason::TOO_MUCH_MALLOC, budget);
  } else {
    JS::PrepareForIncrementalGC(cx);
    JS::FinishIncrementalGC(cx, JS::GCReason::TOO_MUCH_MALLOC);
  }
  if (JS::IsIncrementalGCInProgress(cx)) {
    heap->external_limit = NativeBytes(heap) + kExternalSliceStep;
  }
}

// Asks for CollectForExternalMemory once the bytes it schedules for have
// grown past the limit.
void MaybeCollectForNativeBytes(IsolateImpl* iso, HeapState* heap) {
  if (NativeBytes(heap) <= heap->external_limit || heap->external_collection_requested) return;
  heap->external_collection_requested = true;
  iso->api()->RequestInterrupt(CollectForExternalMemory, nullptr);
}

// An incremental collection finds weak objects dead in one slice and may go
// on for many more, with script and the loop running in between. Their
// first passes run at the end of that slice, so that no host code sees a
// weak handle that reads as undefined while its callback still waits. The
// heap is idle again when a slice has ended. The last slice leaves them to
// the end-of-collection callback, after the host's epilogue callbacks.
void OnSlice(JSContext* cx, JS::GCProgress progress, const JS::GCDescription&) {
  if (progress != JS::GC_SLICE_END || JS::RuntimeHeapIsBusy() ||
      !JS::IsIncrementalGCInProgress(cx)) {
    return;
  }
  auto* iso = static_cast<IsolateImpl*>(JS_GetContextPrivate(cx));
  if (iso != nullptr) RunFirstPassCallbacks(iso);
}

void CountRealm(JSContext*, void* data, JS::Realm*, const JS::AutoRequireNoGC&) {
  ++*static_cast<size_t*>(data);
}

void AddCallback(std::vector<HeapState::Callback>* list, GCCallbackWithData callback,
                 void* data, GCType filter) {
  list->push_back({callback, data, filter});
}

void RemoveCallback(std::vector<HeapState::Callback>* list, GCCallbackWithData callback,
                    void* data) {
  for (size_t i = 0; i < list->size(); ++i) {
    if ((*list)[i].callback == callback && (*list)[i].data == data) {
      list->erase(list->begin() + i);
      return;
    }
  }
}

// Tells the engine of the positive part of the external memory counter.
void ReportExternal(IsolateImpl* iso, size_t bytes) {
  HeapState* heap = Heap(iso);
  JSObject* holder = iso->root_global;
  if (holder == nullptr || bytes == heap->reported_external) return;
  if (bytes > heap->reported_external) {
    JS::AddAssociatedMemory(holder, bytes - heap->reported_external, JS::MemoryUse::Embedding1);
  } else {
    JS::RemoveAssociatedMemory(holder, heap->reported_external - bytes,
                               JS::MemoryUse::Embedding1);
  }
  heap->reported_external = bytes;
}

size_t GCParameter(JSContext* cx, JSGCParamKey key) {
  return static_cast<size_t>(JS_GetGCParameter(cx, key));
}

#if defined(__SANITIZE_ADDRESS__)
// From the address checker's runtime (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

size_t MallocedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  // The address checker's allocator keeps its own books; mallinfo2 sees none.
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

void CollectFully(IsolateImpl* iso, JS::GCReason reason) {
  JS::PrepareForFullGC(iso->cx);
  JS::NonIncrementalGC(iso->cx, JS::GCOptions::Shrink, reason);
  // A forced collection also runs the second passes due, see engine/weak.h.
  RunSecondPassCallbacks(iso);
}

}  // namespace

void CountBufferBytes(IsolateImpl* iso, int64_t change) {
  // Buffers swept as the isolate goes, after its heap state.
  if (iso->heap == nullptr) return;
  HeapState* heap = iso->heap;
  heap->buffer_bytes += change;
  if (change > 0) MaybeCollectForNativeBytes(iso, heap);
}

void InitHeap(IsolateImpl* iso) {
  Heap(iso);
  JS::SetGCNurseryCollectionCallback(iso->cx, OnNurseryCollection);
  JS_SetGCCallback(iso->cx, OnCollection, iso);
  JS::SetOutOfMemoryCallback(iso->cx, OnEngineOutOfMemory, iso);
  JS::SetGCSliceCallback(iso->cx, OnSlice);
}

void DisposeHeap(IsolateImpl* iso) {
  JS::SetGCNurseryCollectionCallback(iso->cx, nullptr);
  JS_SetGCCallback(iso->cx, nullptr, nullptr);
  JS::SetOutOfMemoryCallback(iso->cx, nullptr, nullptr);
  JS::SetGCSliceCallback(iso->cx, nullptr);
  ReportExternal(iso, 0);
  delete iso->heap;
  iso->heap = nullptr;
}

}  // namespace internal

using internal::IsolateImpl;

void Isolate::RequestGarbageCollectionForTesting(GarbageCollectionType type) {
  IsolateImpl* iso = IsolateImpl::From(this);
  JSContext* cx = iso->cx;
  if (type == GarbageCollectionType::kFull) {
    internal::CollectFully(iso, JS::GCReason::API);
    return;
  }
  internal::HeapState* heap = internal::Heap(iso);
  uint64_t before = heap->minor_collections;
  // Each plain object takes a few dozen bytes; the nursery is at most 64 MiB.
  for (int i = 0; i < 4 * 1024 * 1024 && heap->minor_collections == before; ++i) {
    if (JS_NewPlainObject(cx) == nullptr) break;
  }
}

void Isolate::ClearKeptObjects() { JS::ClearKeptObjects(IsolateImpl::From(this)->cx); }

void Isolate::LowMemoryNotification() {
  internal::CollectFully(IsolateImpl::From(this), JS::GCReason::MEM_PRESSURE);
}

int64_t Isolate::AdjustAmountOfExternalAllocatedMemory(int64_t change_in_bytes) {
  IsolateImpl* iso = IsolateImpl::From(this);
  internal::HeapState* heap = internal::Heap(iso);
  heap->external_memory += change_in_bytes;
  internal::ReportExternal(
      iso, heap->external_memory > 0 ? static_cast<size_t>(heap->external_memory) : 0);
  if (change_in_bytes > 0) internal::MaybeCollectForNativeBytes(iso, heap);
  return heap->external_memory;
}

void Isolate::AddGCPrologueCallback(GCCallbackWithData callback, void* data,
                                    GCType gc_type_filter) {
  internal::AddCallback(&internal::Heap(IsolateImpl::From(this))->prologue, callback, data,
                        gc_type_filter);
}

void Isolate::RemoveGCPrologueCallback(GCCallbackWithData callback, void* data) {
  internal::RemoveCallback(&internal::Heap(IsolateImpl::From(this))->prologue, callback, data);
}

void Isolate::AddGCEpilogueCallback(GCCallbackWithData callback, void* data,
                                    GCType gc_type_filter) {
  internal::AddCallback(&internal::Heap(IsolateImpl::From(this))->epilogue, callback, data,
                        gc_type_filter);
}

void Isolate::RemoveGCEpilogueCallback(GCCallbackWithData callback, void* data) {
  internal::RemoveCallback(&internal::Heap(IsolateImpl::From(this))->epilogue, callback, data);
}

size_t Isolate::YoungGenerationLimit() {
  return internal::GCParameter(IsolateImpl::From(this)->cx, JSGC_MAX_NURSERY_BYTES);
}

void Isolate::GetHeapStatistics(HeapStatistics* stats) {
  IsolateImpl* iso = IsolateImpl::From(this);
  JSContext* cx = iso->cx;
  internal::HeapState* heap = internal::Heap(iso);
  HeapSpaceStatistics nursery, tenured;
  GetHeapSpaceStatistics(&nursery, 0);
  GetHeapSpaceStatistics(&tenured, 1);

  *stats = HeapStatistics();
  stats->total_heap_size_ = nursery.space_size() + tenured.space_size();
  stats->total_physical_size_ = nursery.physical_space_size() + tenured.physical_space_size();
  stats->used_heap_size_ = nursery.space_used_size() + tenured.space_used_size();
  stats->heap_size_limit_ = internal::GCParameter(cx, JSGC_MAX_BYTES);
  stats->total_available_size_ = stats->heap_size_limit_ > stats->used_heap_size_
                                     ? stats->heap_size_limit_ - stats->used_heap_size_
                                     : 0;
  size_t malloced = internal::MallocedBytes();
  if (malloced > heap->peak_malloced) heap->peak_malloced = malloced;
  stats->malloced_memory_ = malloced;
  stats->peak_malloced_memory_ = heap->peak_malloced;

  if (!JS::RuntimeHeapIsBusy()) {
    size_t realms = 0;
    JS::IterateRealms(cx, &realms, internal::CountRealm);
    heap->native_contexts = realms > 0 ? realms - 1 : 0;  // less the root realm
  }
  stats->number_of_native_contexts_ = heap->native_contexts;

  size_t free_nodes = 0;
  for (internal::GlobalNode* n = iso->free_nodes; n != nullptr; n = n->next_free) ++free_nodes;
  stats->used_global_handles_size_ = iso->node_count * sizeof(internal::GlobalNode);
  stats->total_global_handles_size_ =
      (iso->node_count + free_nodes) * sizeof(internal::GlobalNode);
  stats->external_memory_ =
      heap->external_memory > 0 ? static_cast<size_t>(heap->external_memory) : 0;
}

size_t Isolate::NumberOfHeapSpaces() { return 2; }

void Isolate::AddNearHeapLimitCallback(NearHeapLimitCallback callback, void* data) {
  IsolateImpl* iso = IsolateImpl::From(this);
  internal::HeapState* heap = internal::Heap(iso);
  heap->near_limit_callback = callback;
  heap->near_limit_data = data;
  if (heap->initial_heap_limit == 0) {
    heap->initial_heap_limit = internal::GCParameter(iso->cx, JSGC_MAX_BYTES);
  }
}

void Isolate::RemoveNearHeapLimitCallback(NearHeapLimitCallback callback, size_t heap_limit) {
  IsolateImpl* iso = IsolateImpl::From(this);
  internal::HeapState* heap = internal::Heap(iso);
  if (heap->near_limit_callback != callback) return;
  heap->near_limit_callback = nullptr;
  heap->near_limit_data = nullptr;
  if (heap_limit != 0) {
    JS_SetGCParameter(iso->cx, JSGC_MAX_BYTES,
                      static_cast<uint32_t>(std::min<size_t>(heap_limit, UINT32_MAX)));
  }
}

bool Isolate::GetHeapCodeAndMetadataStatistics(HeapCodeStatistics* stats) {
  *stats = HeapCodeStatistics();
  return true;
}

bool Isolate::GetHeapSpaceStatistics(HeapSpaceStatistics* stats, size_t index) {
  JSContext* cx = IsolateImpl::From(this)->cx;
  *stats = HeapSpaceStatistics();
  if (index == 0) {
    stats->space_name_ = "nursery";
    stats->space_size_ = internal::GCParameter(cx, JSGC_NURSERY_BYTES);
    stats->space_used_size_ = 0;
  } else if (index == 1) {
    stats->space_name_ = "tenured";
    stats->space_size_ = internal::GCParameter(cx, JSGC_TOTAL_CHUNKS) *
                         internal::GCParameter(cx, JSGC_CHUNK_BYTES);
    size_t used = internal::GCParameter(cx, JSGC_BYTES);
    stats->space_used_size_ = used < stats->space_size_ ? used : stats->space_size_;
  } else {
    return false;
  }
  stats->space_available_size_ = stats->space_size_ - stats->space_used_size_;
  stats->physical_space_size_ = stats->space_size_;
  return true;
}

}  // namespace engine
