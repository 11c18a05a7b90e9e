// Heap: forced collections, statistics and GC callbacks.
//
// The engine has no public call that runs only a nursery collection, so a
// forced minor collection allocates short-lived objects until the nursery
// callback reports that one ran.
#include "internal.h"

namespace engine {
namespace internal {

struct HeapState {
  uint64_t minor_collections = 0;
};

namespace {

HeapState* Heap(IsolateImpl* iso) {
  if (iso->heap == nullptr) iso->heap = new HeapState();
  return iso->heap;
}

void OnNurseryCollection(JSContext* cx, JS::GCNurseryProgress progress, JS::GCReason) {
  if (progress != JS::GCNurseryProgress::GC_NURSERY_COLLECTION_END) return;
  auto* iso = static_cast<IsolateImpl*>(JS_GetContextPrivate(cx));
  if (iso != nullptr) ++Heap(iso)->minor_collections;
}

}  // namespace

void InitHeap(IsolateImpl* iso) {
  Heap(iso);
  JS::SetGCNurseryCollectionCallback(iso->cx, OnNurseryCollection);
}

void DisposeHeap(IsolateImpl* iso) {
  JS::SetGCNurseryCollectionCallback(iso->cx, nullptr);
  delete iso->heap;
  iso->heap = nullptr;
}

}  // namespace internal

using internal::IsolateImpl;

void Isolate::RequestGarbageCollectionForTesting(GarbageCollectionType type) {
  IsolateImpl* iso = IsolateImpl::From(this);
  JSContext* cx = iso->cx;
  if (type == GarbageCollectionType::kFull) {
    JS::PrepareForFullGC(cx);
    JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
    return;
  }
  internal::HeapState* heap = internal::Heap(iso);
  uint64_t before = heap->minor_collections;
  // Each plain object takes a few dozen bytes; the nursery is at most 64 MiB.
  for (int i = 0; i < 4 * 1024 * 1024 && heap->minor_collections == before; ++i) {
    if (JS_NewPlainObject(cx) == nullptr) break;
  }
}

}  // namespace engine
