// PerfState; see perf_state.h.
#include "core/perf_state.h"

#include "core/assert.h"
#include "core/trace_events.h"

namespace fesk {

namespace {

// Keeps performance milestones and observer counts in one buffer that native code reaches through
// raw pointers and the engine through typed arrays. The constructor lays out the buffer and makes
// three views of it. StampMilestone later writes a time into it and, if tracing records the
// category, emits an event with that same time.
constexpr size_t kRootBytes = 72;
// Six doubles take 6 * 8 = 48 bytes, so the counts start right after them, leaving 24 bytes for
// 4-byte counters.
constexpr size_t kObserverOffset = 48;
constexpr char kMilestoneCategory[] = "fesk.perf.milestone";
const char* const kMilestoneNames[kMilestoneCount] = {
    "environment", "processSetupStart", "engineStart", "loopStart", "loopExit",
    "bootstrapComplete",
};

}  // namespace

PerfState::PerfState(engine::Isolate* isolate) {
  static_assert(kMilestoneCount * sizeof(double) <= kObserverOffset, "milestones fit");
  static_assert(kObserverOffset + kPerfObserverCount * sizeof(uint32_t) <= kRootBytes,
                "observer counts fit");
  engine::HandleScope scope(isolate);
  std::unique_ptr<engine::BackingStore> store =
      engine::ArrayBuffer::NewBackingStore(isolate, kRootBytes);
  CHECK_NOT_NULL(store);
  // Shared with the ArrayBuffer below, so the raw pointers stay valid while this member holds the
  // store.
  store_ = std::move(store);
  auto* bytes = static_cast<uint8_t*>(store_->Data());
  milestones_ = reinterpret_cast<double*>(bytes);
  observers_ = reinterpret_cast<uint32_t*>(bytes + kObserverOffset);
  // Marks a milestone as not yet reached, which zero could not do clearly.
  for (int i = 0; i < kMilestoneCount; ++i) milestones_[i] = -1.0;

  engine::Local<engine::ArrayBuffer> buffer =
      engine::ArrayBuffer::New(isolate, store_).ToLocalChecked();
  root_.Reset(isolate, engine::Uint8Array::New(buffer, 0, kRootBytes).ToLocalChecked());
  milestone_array_.Reset(isolate,
                         engine::Float64Array::New(buffer, 0, kMilestoneCount).ToLocalChecked());
  observer_array_.Reset(
      isolate,
      engine::Uint32Array::New(buffer, kObserverOffset, kPerfObserverCount).ToLocalChecked());
}

std::ostream& PrintPerfSnapshotInfo(std::ostream& output, const PerfSnapshotInfo& info) {
  return output << "{ root: " << info.root << ", milestones: " << info.milestones
                << ", observers: " << info.observers << " }";
}

void StampMilestone(PerfState* state, int milestone, uint64_t time) {
  CHECK(milestone >= 0 && milestone < kMilestoneCount);
  // Atomic: a worker's parent reads the loop start while the worker runs.
  double value = static_cast<double>(time);
  // The release store publishes the whole double at once, so a reader on another thread never sees
  // half a value.
  __atomic_store(&state->milestones()[milestone], &value, __ATOMIC_RELEASE);
  static TraceSiteSlot site;
  const uint8_t* flag = CachedCategoryFlag(&site, kMilestoneCategory);
  // The event carries the milestone's own time: several are stamped late,
  // when the environment that records them is made.
  TracingController* controller = CurrentTraceController();
  if (TraceCategoryRecords(flag) && controller != nullptr) {
    controller->AddTraceEventWithTimestamp(kTracePhaseInstant, flag, kMilestoneNames[milestone],
                                           nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                           kTraceEventFlagNone, static_cast<int64_t>(time / 1000));
  }
}

}  // namespace fesk
