// The binding loader: the two lookups the built-in loader script receives
// (internal bindings by name, linked bindings by name), the way an embedder
// links a binding into one environment, and the loading of native add-on
// files on a script's request.
//
// Besides the registered bindings, internalBinding answers two names of its
// own with a fresh object each time: "constants" (the constants object) and
// "natives" (every built-in script's text by id, and the configuration text
// under "config").
//
// Easy to get wrong:
//  - every internal lookup runs the binding's initialiser again on a fresh
//    exports object; keeping one per name is the calling script's business;
//  - an add-on file may register its record from its load-time code while it
//    is being opened; that record reaches the thread that opened it through
//    the registry's pending slot, which is always empty again afterwards;
//  - loads are serialised by one process-wide lock, which is released while
//    the add-on's initialiser runs (it may load further add-ons).
#ifndef FESK_STARTUP_BINDING_LOADER_H_
#define FESK_STARTUP_BINDING_LOADER_H_

#include "core/binding_registry.h"
#include "engine/engine.h"

namespace fesk {

class Environment;
class ExternalRefRegistry;

// The exported symbols an add-on file may initialise itself through when it
// registers no record: the plain initialiser, called with (exports, module,
// context), and the C add-on interface's initialiser.
inline constexpr char kAddonInitSymbol[] = "fesk_addon_initialize";
inline constexpr char kCAddonInitSymbol[] = "fesk_c_addon_initialize";
using AddonInitFunction = void (*)(engine::Local<engine::Object> exports,
                                   engine::Local<engine::Value> module,
                                   engine::Local<engine::Context> context);

// internalBinding(name) and linkedBinding(name); the name must be a string.
void LoadInternalBinding(const engine::FunctionCallbackInfo<engine::Value>& info);
void LoadLinkedBinding(const engine::FunctionCallbackInfo<engine::Value>& info);

// loadAddon(module, fileName[, flags]): fills module.exports in place.
void LoadAddonMethod(const engine::FunctionCallbackInfo<engine::Value>& info);

// Copies `record` into the environment's linked bindings (any thread). The
// second form makes the record: version 108, the linked flag, the context
// initialiser and its data.
void LinkBindingToEnvironment(Environment* env, const BindingModule& record);
void LinkBindingToEnvironment(Environment* env, const char* name,
                              BindingContextRegisterFunction initializer, void* privateData);

void RegisterBindingLoaderExternals(ExternalRefRegistry* registry);

}  // namespace fesk

#endif  // FESK_STARTUP_BINDING_LOADER_H_
