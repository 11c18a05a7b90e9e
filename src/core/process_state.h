// Process-wide moments and switches of start-up that the runtime core reads:
// when the process began, when per-process set-up began and when the engine
// had been initialised, and whether the engine is initialised right now.
//
// The time origin is taken by a static initialiser, before main. The rest is
// written during single-threaded start-up and tear-down; readers on other
// threads only read the atomic flag.
#ifndef FESK_CORE_PROCESS_STATE_H_
#define FESK_CORE_PROCESS_STATE_H_

#include <cstdint>

namespace fesk {

// uv_hrtime() when the program was loaded, and the wall-clock time then
// (microseconds since the epoch).
uint64_t ProcessTimeOrigin();
double ProcessTimeOriginWallClock();

// Per-process set-up: its start, and the moment the engine was ready.
void MarkPerProcessSetupStart();
uint64_t PerProcessSetupStartTime();  // 0 until marked
void MarkEngineInitialized();
uint64_t EngineInitializedTime();     // 0 until marked
// True from MarkEngineInitialized until ClearEngineInitialized (run-main
// clears it before the engine is disposed).
bool IsEngineInitialized();
void ClearEngineInitialized();

}  // namespace fesk

#endif  // FESK_CORE_PROCESS_STATE_H_
