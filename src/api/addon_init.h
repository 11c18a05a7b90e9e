// The entry of the C add-on interface that the add-on loader calls for a
// file exporting the C interface's initialiser symbol.
//
// The C interface itself is not built yet: running such an initialiser
// throws a coded error that says so, and the loader closes the file again.
#ifndef FESK_API_ADDON_INIT_H_
#define FESK_API_ADDON_INIT_H_

#include "engine/engine.h"

namespace fesk {

// What a C-interface add-on exports: it receives the interface's environment
// handle and the exports, and returns the exports to use.
using CAddonInitFunction = void* (*)(void* env, void* exports);

// Runs `init` for the environment of `context` and stores its result as
// module.exports. False (with an exception pending) when it could not run.
[[nodiscard]] bool RunAddonModuleInit(engine::Local<engine::Object> exports,
                                      engine::Local<engine::Value> module,
                                      engine::Local<engine::Context> context,
                                      CAddonInitFunction init);

}  // namespace fesk

#endif  // FESK_API_ADDON_INIT_H_
