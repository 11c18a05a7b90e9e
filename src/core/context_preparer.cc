// The installed context preparer (context_preparer.h). Written once at
// process start, before threads that make contexts exist; read afterwards.
#include "core/context_preparer.h"

#include <atomic>

namespace fesk {

namespace {

std::atomic<ContextPreparer> installed{nullptr};

}  // namespace

void SetContextPreparer(ContextPreparer preparer) { installed.store(preparer); }

engine::Maybe<bool> PrepareNewContext(engine::Local<engine::Context> context) {
  ContextPreparer preparer = installed.load();
  return preparer == nullptr ? engine::Just(true) : preparer(context);
}

}  // namespace fesk
