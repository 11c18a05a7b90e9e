// The process-wide count of script watchers per signal (signal_binding.cc),
// for the parts of the runtime that must know whether a script handles a
// signal.
#ifndef FESK_NET_SIGNAL_WATCHERS_H_
#define FESK_NET_SIGNAL_WATCHERS_H_

#include <cstdint>

namespace fesk {

void AddSignalWatcher(int32_t signal_number);
void ReleaseSignalWatcher(int32_t signal_number);
bool HasSignalWatcher(int32_t signal_number);

}  // namespace fesk

#endif  // FESK_NET_SIGNAL_WATCHERS_H_
