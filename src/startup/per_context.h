// The per-context exports: one object per context, kept on the context's
// global under a private key, that the per-context set-up fills with what
// native code and the built-in scripts need from that context.
//
// For now the set-up makes the intrinsics object: the guarded collection
// classes, whose methods are fixed copies taken before any user script ran,
// so that code using them is not affected by changes to the built-in
// prototypes. The built-in per-context scripts take this over when the
// built-in script store exists.
#ifndef FESK_STARTUP_PER_CONTEXT_H_
#define FESK_STARTUP_PER_CONTEXT_H_

#include "engine/engine.h"

namespace fesk {

// The context's exports object, made and set up on first use. Empty when the
// set-up failed (an exception is then pending).
engine::MaybeLocal<engine::Object> GetPerContextExports(engine::Local<engine::Context> context);

}  // namespace fesk

#endif  // FESK_STARTUP_PER_CONTEXT_H_
