// Registration and initialisation of C add-on modules (api/fesk_addon.h).
//
// An add-on reaches RunAddonModuleInit one of two ways: the loader finds its
// exported initialiser (FESK_ADDON_INIT) and calls it directly, or the file
// registered a descriptor while it was being opened (FESK_ADDON_REGISTER):
// AddonRegisterModule made a binding record of it whose context initialiser,
// ForwardAddonRegister, calls RunAddonModuleInit with the descriptor's init
// function. Each initialisation makes a new add-on environment in the
// requesting context.
#ifndef FESK_API_ADDON_INIT_H_
#define FESK_API_ADDON_INIT_H_

#include "api/fesk_addon.h"
#include "core/binding_registry.h"
#include "engine/engine.h"

namespace fesk {

using CAddonInitFunction = ::AddonInitFunction;

// Runs `init` for the environment of `context`; a value it returns other
// than `exports` becomes module.exports. False (with an error pending) only
// when there is no init function; an exception the init function left is
// pending too, but the module stays loaded, as its environment may hold its
// finalizers.
[[nodiscard]] bool RunAddonModuleInit(engine::Local<engine::Object> exports,
                                      engine::Local<engine::Value> module,
                                      engine::Local<engine::Context> context,
                                      ::AddonInitFunction init);

// Fills `record` from `descriptor` without registering it (the embedding
// interface links such records into one environment).
void BuildAddonModuleRecord(BindingModule* record, AddonModuleDescriptor* descriptor);

}  // namespace fesk

#endif  // FESK_API_ADDON_INIT_H_
