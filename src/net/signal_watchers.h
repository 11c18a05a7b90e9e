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

// Installs what runs when the last watcher of a signal stops: libuv has then
// given the signal its default action, which the runtime may want to adjust
// (start-up sets this once, before any watcher exists).
void SetLastSignalWatcherGoneHook(void (*hook)(int32_t signal_number));

}  // namespace fesk

#endif  // FESK_NET_SIGNAL_WATCHERS_H_
