// How the layer's calls report the host callbacks they are handed
// (engine/host_callbacks.h). Null callbacks are not reported.
#ifndef FESK_ENGINE_SRC_HOST_CALLBACKS_INTERNAL_H_
#define FESK_ENGINE_SRC_HOST_CALLBACKS_INTERNAL_H_

#include <cstdint>

namespace engine {
namespace internal {

void NoteHostCallback(intptr_t address);

template <typename... Callbacks>
void NoteHostCallbacks(Callbacks... callbacks) {
  (NoteHostCallback(reinterpret_cast<intptr_t>(callbacks)), ...);
}

}  // namespace internal
}  // namespace engine

#endif  // FESK_ENGINE_SRC_HOST_CALLBACKS_INTERNAL_H_
