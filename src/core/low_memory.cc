// The low-memory notification that every allocation retry sends first: it
// asks the calling thread's isolate, and only that one, to free what it can.
// Before the engine starts, or on a thread without an isolate (the thread
// pool, the platform's workers), it does nothing.
#include "core/process_utils.h"

#include "engine/isolate.h"

namespace fesk {

void NotifyLowMemory() {
  if (!engine::Engine::IsInitialized()) return;
  engine::Isolate* isolate = engine::Isolate::TryGetCurrent();
  if (isolate != nullptr) isolate->LowMemoryNotification();
}

}  // namespace fesk
