// The step that makes a new script context ready for user code beyond what
// the engine gives it (the process's switches applied to its globals). The
// start-up code installs it, being the one that knows those switches; areas
// below start-up that make contexts (a sandbox's) call it through here.
#ifndef FESK_CORE_CONTEXT_PREPARER_H_
#define FESK_CORE_CONTEXT_PREPARER_H_

#include "engine/engine.h"

namespace fesk {

using ContextPreparer = engine::Maybe<bool> (*)(engine::Local<engine::Context> context);

// Installed once per process, before any environment runs.
void SetContextPreparer(ContextPreparer preparer);
// Runs the installed step; Just(true) when there is none.
engine::Maybe<bool> PrepareNewContext(engine::Local<engine::Context> context);

}  // namespace fesk

#endif  // FESK_CORE_CONTEXT_PREPARER_H_
