// Calls into script from outside any binding (embedders, add-ons, the
// environment's own callbacks): the function's environment is found from
// the context it was made in, and the call runs under a ScriptCallScope.
#ifndef FESK_CORE_MAKE_CALLBACK_H_
#define FESK_CORE_MAKE_CALLBACK_H_

#include "core/script_call_scope.h"
#include "engine/engine.h"

namespace fesk {

// Calls `function` with `receiver` (also the resource of the call) in the
// async context `context`. When the call fails and no ScriptCallScope is
// open any more, the result is undefined rather than empty, so that the
// outermost caller never sees an empty value.
engine::MaybeLocal<engine::Value> MakeCallbackWithFunction(
    engine::Isolate* isolate, engine::Local<engine::Object> receiver,
    engine::Local<engine::Function> function, int argc, engine::Local<engine::Value> argv[],
    const AsyncContext& context);

// Calls `function` with `receiver` for the runtime's own deliveries (no
// resource of their own: the process object stands in, async context 0, 0).
// Inside an open ScriptCallScope it is a plain call. Empty when the
// function's environment may not run script or the call threw.
engine::MaybeLocal<engine::Value> InternalMakeCallback(engine::Isolate* isolate,
                                                       engine::Local<engine::Object> receiver,
                                                       engine::Local<engine::Function> function,
                                                       int argc, engine::Local<engine::Value> argv[]);

}  // namespace fesk

#endif  // FESK_CORE_MAKE_CALLBACK_H_
