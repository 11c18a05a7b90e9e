// Test and diagnostic hook: the address of every host callback handed to the
// layer (function callbacks and call handlers of functions and templates,
// accessor getters and setters, interceptor callbacks), as it is handed
// over. The host uses it to check that each callback it installs is in its
// list of external references. Production code never sets an observer.
//
// Easy to get wrong: the observer is process-wide and runs on whichever
// thread hands the callback over (a worker's isolate too), so it must be
// safe to call from several threads; set it before those threads start.
#ifndef FESK_ENGINE_HOST_CALLBACKS_H_
#define FESK_ENGINE_HOST_CALLBACKS_H_

#include <cstdint>

namespace engine {

using HostCallbackObserver = void (*)(intptr_t address);

// Null removes the observer.
void SetHostCallbackObserver(HostCallbackObserver observer);

}  // namespace engine

#endif  // FESK_ENGINE_HOST_CALLBACKS_H_
