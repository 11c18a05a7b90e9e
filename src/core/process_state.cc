// Process-wide start-up moments; see process_state.h.
#include "core/process_state.h"

#include <sys/time.h>
#include <uv.h>

#include <atomic>

namespace fesk {

namespace {
// Records when the process was loaded, set up and given its engine, in file-local variables that
// small accessors expose.
const uint64_t time_origin = uv_hrtime();
double WallClockMicroseconds() {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_usec);
}
// Initialisers in one file run in order of definition, so this reading directly follows
// time_origin and both clocks name nearly the same moment.
const double time_origin_wall_clock = WallClockMicroseconds();
uint64_t setup_start_time = 0;
uint64_t engine_initialized_time = 0;
std::atomic<bool> engine_initialized{false};
}  // namespace

uint64_t ProcessTimeOrigin() { return time_origin; }
double ProcessTimeOriginWallClock() { return time_origin_wall_clock; }

void MarkPerProcessSetupStart() { setup_start_time = uv_hrtime(); }
uint64_t PerProcessSetupStartTime() { return setup_start_time; }

void MarkEngineInitialized() {
  // Written before the atomic store, so a thread that sees the flag true also sees this time.
  engine_initialized_time = uv_hrtime();
  engine_initialized.store(true);
}
uint64_t EngineInitializedTime() { return engine_initialized_time; }
bool IsEngineInitialized() { return engine_initialized.load(); }
void ClearEngineInitialized() { engine_initialized.store(false); }

}  // namespace fesk
