// Start-up's list of the built-in bindings: the one place that names them
// all, in the order they register and push their callbacks.
#ifndef FESK_STARTUP_BINDING_LIST_H_
#define FESK_STARTUP_BINDING_LIST_H_

#include <cstdint>
#include <vector>

namespace fesk {

// Registers every built-in binding and installs the host hooks
// (host_hooks.h); per-process initialisation calls it once.
void RegisterAllBindings();

// The process-wide external reference list, built by the first call
// (concurrent first callers wait for it) and ended by one null entry.
const intptr_t* GetExternalReferenceList();

// The names of the built-in bindings, in the list's order.
std::vector<const char*> BuiltinBindingNames();

}  // namespace fesk

#endif  // FESK_STARTUP_BINDING_LIST_H_
