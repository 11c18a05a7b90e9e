// Test-only control of the collector: the stress modes the native suite runs
// under a second time, and the steps tests need to put the heap in a given
// state. Production code never includes this header.
//
// The stress modes make the collector's harder moments happen where host
// code is most exposed, on entry to every host callback (function,
// accessor and interceptor callbacks, message listeners, second-pass weak
// callbacks):
//  - kIncrementalMarking keeps an incremental collection in progress across
//    callbacks, advancing it by one small slice at each entry; a value that
//    goes from weak to strong without the engine's read barrier is swept
//    while held;
//  - kCompactOnCallback runs a compacting collection at each entry (every
//    `period`th entry when a period above 1 is given), so every unrooted
//    engine pointer that host code keeps across a callback goes stale.
// Host GC callbacks and first-pass weak callbacks run inside or at the very
// end of a collection, where the engine forbids starting another, so they
// are left out.
//
// FESK_TEST_GC_STRESS names the mode for a whole test process
// ("incremental", "compact" or "compact:N"); test/support/test_main.cc reads
// it through SetGCStressFromName.
#ifndef FESK_ENGINE_GC_TESTING_H_
#define FESK_ENGINE_GC_TESTING_H_

#include <cstdint>

#include "engine/handles.h"

namespace engine {
namespace gc_testing {

enum class GCStress { kOff, kIncrementalMarking, kCompactOnCallback };

// Process-wide; takes effect at the next callback entry of every isolate.
// A period of 0 keeps the one set before (1 at first).
void SetGCStress(GCStress mode, int period = 0);
GCStress GetGCStress();
// "", "off", "incremental", "compact" or "compact:N"; false for other text.
[[nodiscard]] bool SetGCStressFromName(const char* name);

// Starts an incremental collection of the whole heap and runs it until it is
// marking; write and read barriers are then in force until it finishes.
void StartIncrementalMarking(Isolate* isolate);
// Whether the collector is marking incrementally right now.
bool IsIncrementalMarking(Isolate* isolate);
// Runs one small slice of the collection in progress; false when none was.
bool CollectionSlice(Isolate* isolate);
// Finishes the collection in progress (if any) in one go, then runs the weak
// callbacks it queued, as a forced collection would.
void FinishCollection(Isolate* isolate);

// Runs a full compacting collection at the start of every copy the layer
// makes of an engine string's characters. Such a copy can collect (the
// engine may flatten the string first), but only when an allocation there
// happens to cross a limit, and this engine build has no zeal mode to make
// it do so: tests of code that holds layer state across the copy (a
// script's source entry while its comments are read) switch this on.
void SetCollectInTextCopies(bool on);

// How an isolate's collector is set up (the defaults and the flags).
struct CollectorSettings {
  bool incremental;
  bool per_zone;
  bool compacting;
  uint32_t slice_ms;  // 0: no limit
  uint32_t min_nursery_bytes;
  uint32_t max_nursery_bytes;
};
CollectorSettings GetCollectorSettings(Isolate* isolate);

// Where the engine keeps the value's cell right now (0 for values that are
// not cells). Only for telling that a collection moved an object: the
// address may change at any later collection.
uintptr_t AddressOf(Local<Value> value);

}  // namespace gc_testing
}  // namespace engine

#endif  // FESK_ENGINE_GC_TESTING_H_
