// The constants object: the read-only table of platform and library numbers
// that the built-in scripts read instead of hard-coding them. The binding
// loader builds a new one for every request of the constants binding.
//
// Layout, two levels deep, every object with a null prototype:
//   os:     UV_UDP_REUSEADDR, then the groups dlopen (empty), errno,
//           signals, priority
//   fs, crypto, zlib, trace
// A constant is read-only and cannot be deleted; a group link is an
// ordinary property. The top-level groups other than os are made when first
// read (lazy data properties): only the fesk scripts that need them read
// them, and start-up needs only the signals.
#ifndef FESK_PROCESS_CONSTANTS_H_
#define FESK_PROCESS_CONSTANTS_H_

#include "core/external_refs.h"
#include "engine/engine.h"

namespace fesk {

// Fills `target` (an empty object with a null prototype) in the current
// context, which must carry an environment.
void BuildConstantsObject(engine::Isolate* isolate, engine::Local<engine::Object> target);
// The getters of the groups made on first read.
void RegisterConstantsExternals(ExternalRefRegistry* registry);

}  // namespace fesk

#endif  // FESK_PROCESS_CONSTANTS_H_
