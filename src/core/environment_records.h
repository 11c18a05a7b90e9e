// The small records an Environment is made of and hands out: the counters
// and flags it shares with script, and its flag bits. Kept apart from environment.h so
// that the class there reads as the environment's own interface.
//
// Easy to get wrong: the shared counters are views script writes too; read
// them through their accessors each time, never cache a value across a call
// into script.
#ifndef FESK_CORE_ENVIRONMENT_RECORDS_H_
#define FESK_CORE_ENVIRONMENT_RECORDS_H_

#include <cstddef>
#include <cstdint>

#include "core/memory_graph.h"
#include "core/script_shared_array.h"
#include "engine/engine.h"

namespace fesk {

// The environment's three counters of immediates shared with script.
class ImmediateCounters : public HeapRetainer {
 public:
  enum Field { kQueued = 0, kRefed = 1, kHasOutstanding = 2, kFieldCount = 3 };
  explicit ImmediateCounters(engine::Isolate* isolate) : fields_(isolate, kFieldCount) {}

  uint32_t count() const { return fields_[kQueued]; }
  uint32_t ref_count() const { return fields_[kRefed]; }
  bool has_outstanding() const { return fields_[kHasOutstanding] == 1; }
  void ref_count_inc(uint32_t increment) { fields_[kRefed] += increment; }
  void ref_count_dec(uint32_t decrement) { fields_[kRefed] -= decrement; }
  SharedUint32Array& fields() { return fields_; }

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "ImmediateCounters"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  SharedUint32Array fields_;
};

// Two flags shared with script: a tick is scheduled; a rejection awaits its
// warning.
class TickInfo : public HeapRetainer {
 public:
  enum Field { kHasTickScheduled = 0, kHasRejectionToWarn = 1, kFieldCount = 2 };
  explicit TickInfo(engine::Isolate* isolate) : fields_(isolate, kFieldCount) {}

  bool has_tick_scheduled() const { return fields_[kHasTickScheduled] == 1; }
  bool has_rejection_to_warn() const { return fields_[kHasRejectionToWarn] == 1; }
  SharedUint8Array& fields() { return fields_; }

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "TickInfo"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  SharedUint8Array fields_;
};

// Flag bits of an environment.
enum EnvironmentFlags : uint64_t {
  kEnvDefaultFlags = 1 << 0,            // sets kOwnsProcessState and kOwnsInspector
  kOwnsProcessState = 1 << 1,
  kOwnsInspector = 1 << 2,
  kNoRegisterEsmLoader = 1 << 3,        // reported to script by the options binding
  kTrackUnmanagedFds = 1 << 4,
  kHideConsoleWindows = 1 << 5,
  kNoNativeAddons = 1 << 6,
  kNoGlobalSearchPaths = 1 << 7,
  kNoBrowserGlobals = 1 << 8,
};

// The thread id that asks the constructor for a new one.
constexpr uint64_t kAllocateThreadId = UINT64_MAX;

}  // namespace fesk

#endif  // FESK_CORE_ENVIRONMENT_RECORDS_H_
