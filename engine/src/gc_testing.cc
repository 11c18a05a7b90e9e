// The collector's stress modes and the test-only heap steps of
// engine/gc_testing.h.
//
// A stress point runs on entry to a host callback. It must never start a
// collection while one is running (a weak callback's first pass runs at the
// end of a collection, and a collection at a stress point runs those), so it
// does nothing while the heap is busy or while another stress point of the
// thread is still inside its collection.
#include "internal.h"

#include <cstring>

#include "engine/gc_testing.h"

namespace engine {
namespace internal {

std::atomic<int> g_gc_stress{0};
std::atomic<bool> g_collect_in_copies{false};

namespace {

std::atomic<int> g_stress_period{1};
// Marking work per stress slice: small enough that a collection stays in
// progress across many callbacks, large enough that it ends now and then.
constexpr int64_t kStressSliceWork = 2000;

thread_local bool t_in_stress = false;
// How often a major collection's marking traced the layer's roots.
thread_local uint64_t t_roots_marked = 0;
thread_local unsigned t_stress_count = 0;

void EnsureIncremental(JSContext* cx) {
  if (JS_GetGCParameter(cx, JSGC_INCREMENTAL_GC_ENABLED) == 0) {
    JS_SetGCParameter(cx, JSGC_INCREMENTAL_GC_ENABLED, 1);
  }
}

void Slice(JSContext* cx, int64_t work) {
  js::SliceBudget budget{js::WorkBudget(work)};
  if (JS::IsIncrementalGCInProgress(cx)) {
    JS::PrepareForIncrementalGC(cx);
    JS::IncrementalGCSlice(cx, JS::GCReason::API, budget);
  } else {
    JS::PrepareForFullGC(cx);
    JS::StartIncrementalGC(cx, JS::GCOptions::Normal, JS::GCReason::API, budget);
  }
}

}  // namespace

void RunSecondPassCallbacks(IsolateImpl* iso);  // weak.cc

void NoteRootsMarked() { ++t_roots_marked; }

void GCStressPoint(IsolateImpl* iso) {
  if (t_in_stress || JS::RuntimeHeapIsBusy()) return;
  JSContext* cx = iso->cx;
  t_in_stress = true;
  switch (static_cast<gc_testing::GCStress>(g_gc_stress.load(std::memory_order_relaxed))) {
    case gc_testing::GCStress::kIncrementalMarking:
      EnsureIncremental(cx);
      Slice(cx, kStressSliceWork);
      break;
    case gc_testing::GCStress::kCompactOnCallback: {
      int period = g_stress_period.load(std::memory_order_relaxed);
      if (++t_stress_count % static_cast<unsigned>(period) == 0) {
        JS::PrepareForFullGC(cx);
        JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
      }
      break;
    }
    case gc_testing::GCStress::kOff:
      break;
  }
  t_in_stress = false;
}

void CollectInCopy(JSContext* cx) {
  if (t_in_stress || JS::RuntimeHeapIsBusy()) return;
  t_in_stress = true;
  JS::PrepareForFullGC(cx);
  JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
  t_in_stress = false;
}

}  // namespace internal

namespace gc_testing {

void SetCollectInTextCopies(bool on) { internal::g_collect_in_copies.store(on); }

using internal::IsolateImpl;

void SetGCStress(GCStress mode, int period) {
  if (period > 0) internal::g_stress_period.store(period);
  internal::g_gc_stress.store(static_cast<int>(mode));
}

GCStress GetGCStress() { return static_cast<GCStress>(internal::g_gc_stress.load()); }

bool SetGCStressFromName(const char* name) {
  if (name == nullptr || *name == '\0' || strcmp(name, "off") == 0) {
    SetGCStress(GCStress::kOff);
  } else if (strcmp(name, "incremental") == 0) {
    SetGCStress(GCStress::kIncrementalMarking);
  } else if (strcmp(name, "compact") == 0) {
    SetGCStress(GCStress::kCompactOnCallback, 1);
  } else if (strncmp(name, "compact:", 8) == 0) {
    char* end = nullptr;
    long period = strtol(name + 8, &end, 10);
    if (end == name + 8 || *end != '\0' || period < 1 || period > 1000000) return false;
    SetGCStress(GCStress::kCompactOnCallback, static_cast<int>(period));
  } else {
    return false;
  }
  return true;
}

void StartIncrementalMarking(Isolate* isolate) {
  JSContext* cx = IsolateImpl::From(isolate)->cx;
  if (JS::IsIncrementalGCInProgress(cx)) {
    JS::PrepareForIncrementalGC(cx);
    JS::FinishIncrementalGC(cx, JS::GCReason::API);
  }
  internal::EnsureIncremental(cx);
  // The engine may need several slices before it traces the roots (it first
  // waits for background work); marking has begun once it has.
  uint64_t before = internal::t_roots_marked;
  internal::Slice(cx, 1);
  while (JS::IsIncrementalGCInProgress(cx) && internal::t_roots_marked == before) {
    internal::Slice(cx, 1);
  }
}

bool IsIncrementalMarking(Isolate* isolate) {
  return JS::IsIncrementalBarrierNeeded(IsolateImpl::From(isolate)->cx);
}

bool CollectionSlice(Isolate* isolate) {
  JSContext* cx = IsolateImpl::From(isolate)->cx;
  if (!JS::IsIncrementalGCInProgress(cx)) return false;
  internal::Slice(cx, internal::kStressSliceWork);
  return true;
}

void FinishCollection(Isolate* isolate) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  if (JS::IsIncrementalGCInProgress(iso->cx)) {
    JS::PrepareForIncrementalGC(iso->cx);
    JS::FinishIncrementalGC(iso->cx, JS::GCReason::API);
  }
  internal::RunSecondPassCallbacks(iso);
}

CollectorSettings GetCollectorSettings(Isolate* isolate) {
  JSContext* cx = IsolateImpl::From(isolate)->cx;
  return {JS_GetGCParameter(cx, JSGC_INCREMENTAL_GC_ENABLED) != 0,
          JS_GetGCParameter(cx, JSGC_PER_ZONE_GC_ENABLED) != 0,
          JS_GetGCParameter(cx, JSGC_COMPACTING_ENABLED) != 0,
          JS_GetGCParameter(cx, JSGC_SLICE_TIME_BUDGET_MS),
          JS_GetGCParameter(cx, JSGC_MIN_NURSERY_BYTES),
          JS_GetGCParameter(cx, JSGC_MAX_NURSERY_BYTES)};
}

uintptr_t AddressOf(Local<Value> value) {
  const JS::Value& v = internal::V(value);
  return v.isGCThing() ? reinterpret_cast<uintptr_t>(v.toGCThing()) : 0;
}

}  // namespace gc_testing
}  // namespace engine
