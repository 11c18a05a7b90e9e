// The host-callback observer of engine/host_callbacks.h. Every layer call
// that takes a host callback reports it through NoteHostCallback; the cost
// without an observer is one relaxed load per template or accessor made,
// nothing per call.
#include "host_callbacks_internal.h"

#include <atomic>

#include "engine/host_callbacks.h"

namespace engine {
namespace internal {

namespace {
std::atomic<HostCallbackObserver> g_observer{nullptr};
}  // namespace

void NoteHostCallback(intptr_t address) {
  HostCallbackObserver observer = g_observer.load(std::memory_order_acquire);
  if (observer != nullptr && address != 0) observer(address);
}

}  // namespace internal

void SetHostCallbackObserver(HostCallbackObserver observer) {
  internal::g_observer.store(observer, std::memory_order_release);
}

}  // namespace engine
