// The bindings of the runtime core: their registration stubs, their
// registrars of native callback addresses, and the isolate-wide promise
// rejection callback of the task-queue binding.
#ifndef FESK_CORE_CORE_BINDINGS_H_
#define FESK_CORE_CORE_BINDINGS_H_

#include "engine/engine.h"

namespace fesk {

class ExternalRefRegistry;

void RegisterAsyncHooksModule();
void RegisterAsyncHooksExternals(ExternalRefRegistry* registry);
void RegisterLoopHandleExternals(ExternalRefRegistry* registry);
void RegisterTaskQueueModule();
void RegisterTaskQueueExternals(ExternalRefRegistry* registry);
void RegisterSymbolsModule();

// The engine's promise-rejection callback (the isolate set-up installs it).
void PromiseRejectionHandler(engine::PromiseRejectMessage message);

}  // namespace fesk

#endif  // FESK_CORE_CORE_BINDINGS_H_
