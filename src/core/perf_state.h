// PerfState: the performance state of an environment that native code and
// the built-in scripts share: six milestone timestamps (nanoseconds of
// uv_hrtime, as doubles; -1 until stamped) and five observer counts, in one
// 72-byte buffer that fesk allocates, so the native pointers never move.
#ifndef FESK_CORE_PERF_STATE_H_
#define FESK_CORE_PERF_STATE_H_

#include <cstdint>
#include <memory>
#include <ostream>

#include "engine/engine.h"

namespace fesk {

enum PerfMilestone : int {
  kMilestoneEnvironment = 0,
  kMilestoneProcessSetupStart = 1,
  kMilestoneEngineStart = 2,
  kMilestoneLoopStart = 3,
  kMilestoneLoopExit = 4,
  kMilestoneBootstrapComplete = 5,
  kMilestoneCount = 6,  // also "no milestone"
};
constexpr int kPerfObserverCount = 5;

class PerfState {
 public:
  explicit PerfState(engine::Isolate* isolate);
  PerfState(const PerfState&) = delete;
  PerfState& operator=(const PerfState&) = delete;

  double* milestones() const { return milestones_; }
  uint32_t* observers() const { return observers_; }
  uint64_t gc_start() const { return gc_start_; }
  void set_gc_start(uint64_t time) { gc_start_ = time; }

  engine::Local<engine::Uint8Array> root(engine::Isolate* isolate) const { return root_.Get(isolate); }
  engine::Local<engine::Float64Array> milestone_array(engine::Isolate* isolate) const {
    return milestone_array_.Get(isolate);
  }
  engine::Local<engine::Uint32Array> observer_array(engine::Isolate* isolate) const {
    return observer_array_.Get(isolate);
  }

 private:
  std::shared_ptr<engine::BackingStore> store_;
  double* milestones_;
  uint32_t* observers_;
  engine::Global<engine::Uint8Array> root_;
  engine::Global<engine::Float64Array> milestone_array_;
  engine::Global<engine::Uint32Array> observer_array_;
  uint64_t gc_start_ = 0;
};

// The snapshot indexes of a PerfState's three arrays (root, milestones,
// observer counts); fesk never restores from a snapshot, but the record is
// part of the environment's snapshot record and printed with it.
struct PerfSnapshotInfo {
  uint64_t root = 0;
  uint64_t milestones = 0;
  uint64_t observers = 0;
};
std::ostream& PrintPerfSnapshotInfo(std::ostream& output, const PerfSnapshotInfo& info);

// Stores `time` (uv_hrtime nanoseconds) at `milestone` and records an
// instant trace event for it when its category is on.
void StampMilestone(PerfState* state, int milestone, uint64_t time);

}  // namespace fesk

#endif  // FESK_CORE_PERF_STATE_H_
