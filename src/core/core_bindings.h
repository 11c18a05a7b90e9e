// What the runtime core's bindings share with start-up: the registrar of the
// handle base class's callbacks, and the isolate-wide promise rejection
// callback of the task-queue binding.
#ifndef FESK_CORE_CORE_BINDINGS_H_
#define FESK_CORE_CORE_BINDINGS_H_

#include "engine/engine.h"

namespace fesk {

class ExternalRefRegistry;

void RegisterLoopHandleExternals(ExternalRefRegistry* registry);

// The engine's promise-rejection callback (the isolate set-up installs it).
void PromiseRejectionHandler(engine::PromiseRejectMessage message);

}  // namespace fesk

#endif  // FESK_CORE_CORE_BINDINGS_H_
