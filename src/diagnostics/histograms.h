// Histograms of the performance binding, over libs/histogram:
//  - HistogramCore: one library histogram with its counts of values
//    recorded and refused, and the time of the previous delta sample, all
//    under one mutex, so that wrappers on several threads may share it;
//  - ValueHistogram: script records values (or the time since the previous
//    call) into it;
//  - TimerHistogram: a libuv timer calls a recording function every
//    interval; the loop-delay histogram is one. Its timer never keeps the
//    loop alive.
//
// Easy to get wrong: every read of a core takes its mutex, the percentile
// walk included; `add` of two cores takes both mutexes in address order, and
// only one when the wrappers share a core.
#ifndef FESK_DIAGNOSTICS_HISTOGRAMS_H_
#define FESK_DIAGNOSTICS_HISTOGRAMS_H_

#include <uv.h>

#include <cstdint>
#include <memory>

#include "core/binding_table.h"
#include "core/loop_handle_wrap.h"
#include "core/memory_graph.h"
#include "fhist.h"

namespace fesk {

struct HistogramOptions {
  int64_t lowest = 1;
  int64_t highest = INT64_MAX;
  int32_t figures = 3;
};

class HistogramCore : public HeapRetainer {
 public:
  // A core whose options the library refused holds no histogram (valid()
  // is false); its owner must not be made.
  explicit HistogramCore(const HistogramOptions& options);
  ~HistogramCore() override;
  HistogramCore(const HistogramCore&) = delete;
  HistogramCore& operator=(const HistogramCore&) = delete;

  // Holds the core's mutex for the length of the scope.
  class Lock {
   public:
    explicit Lock(const HistogramCore* core) : core_(core) { uv_mutex_lock(&core_->mutex_); }
    ~Lock() { uv_mutex_unlock(&core_->mutex_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    const HistogramCore* core_;
  };

  bool valid() const { return histogram_ != nullptr; }

  // With the mutex held.
  fhist* histogram() const { return histogram_; }
  void RecordLocked(int64_t value);
  // Records the time since the previous call (nothing on the first);
  // returns that time, 0 on the first call.
  uint64_t RecordDeltaLocked();
  void ResetLocked();
  uint64_t count() const { return count_; }
  uint64_t exceeds() const { return exceeds_; }

  void Record(int64_t value);
  // Adds the counts of `other`; returns the values the library dropped.
  int64_t Add(const HistogramCore& other);

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "HistogramCore"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  mutable uv_mutex_t mutex_;
  fhist* histogram_;
  uint64_t previous_ = 0;
  uint64_t exceeds_ = 0;
  uint64_t count_ = 0;
};

// The classes as the performance binding offers them: ValueHistogram by
// name; TimerHistogram only through NewLoopDelayHistogram, its template
// made by InstallTimerHistogramClass (a BindingInstall with the registrar
// PushTimerHistogramExternals).
extern const BindingClass kValueHistogramClass;
void InstallTimerHistogramClass(Environment* env, engine::Local<engine::Object> target);
void PushTimerHistogramExternals(ExternalRefRegistry* registry);

// A new loop-delay histogram (a TimerHistogram sampling every
// `interval_ms`); its script object, or empty.
engine::MaybeLocal<engine::Object> NewLoopDelayHistogram(Environment* env, int32_t interval_ms);

}  // namespace fesk

#endif  // FESK_DIAGNOSTICS_HISTOGRAMS_H_
