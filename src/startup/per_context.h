// Script contexts as fesk prepares them: made, given the per-context exports
// (one object per context, kept on its global under a private key, that the
// per-context built-in scripts fill: among them the intrinsics, the fixed
// copies of the built-in classes and functions that fesk's own scripts use
// so that user code changing the built-ins cannot change them), and their
// globals adjusted to the options.
//
// Easy to get wrong: the per-context scripts run once per context, either
// from the set-up or from the first look for the exports object, whichever
// comes first; a lookup that makes the exports object must not run them when
// the set-up is what asked for it. Later lookups run nothing.
#ifndef FESK_STARTUP_PER_CONTEXT_H_
#define FESK_STARTUP_PER_CONTEXT_H_

#include "engine/engine.h"

namespace fesk {

class ExternalRefRegistry;

// The per-context scripts, in the order they run; null-terminated.
extern const char* const kPerContextScripts[];

// A new context with its per-context scripts run and its globals prepared;
// empty when a step failed (the exception stays pending).
engine::MaybeLocal<engine::Context> CreateScriptContext(
    engine::Isolate* isolate,
    engine::Local<engine::ObjectTemplate> global_template = engine::Local<engine::ObjectTemplate>());
// Marks the context as allowing WebAssembly, runs the per-context scripts
// and prepares the globals.
engine::Maybe<bool> SetUpScriptContext(engine::Local<engine::Context> context);
engine::Maybe<bool> RunPerContextScripts(engine::Local<engine::Context> context);
// The context's exports object, made (and filled) on first use.
engine::MaybeLocal<engine::Object> GetPerContextExports(engine::Local<engine::Context> context);
// Applies the process-wide switches to the context's globals: the
// Object.prototype.__proto__ mode (--proto-access), a global gc() under
// --expose-gc, and refused code generation from strings under
// --disallow-code-generation-from-strings.
engine::Maybe<bool> PrepareContextGlobals(engine::Local<engine::Context> context);
// The native callbacks PrepareContextGlobals installs, for the external
// reference list.
void RegisterPerContextExternals(ExternalRefRegistry* registry);

}  // namespace fesk

#endif  // FESK_STARTUP_PER_CONTEXT_H_
