// The built-in bindings, in the order they register (by name; the internal
// list ends up in the reverse order) and push their callbacks to the
// external reference list; after them, the callbacks of classes that several
// bindings or the bootstrap install (the handle base class, the
// environment-variable interceptors, the process object's accessors, the
// binding loader's functions, the bootstrap's own and the context globals
// that options add).
//
// A binding declares itself with FESK_BINDING (core/binding.h) in its own
// file; the build lists every such line (tools/binding_list.py), and the
// executable links the bindings listed.
#include "startup/binding_list.h"

#include <mutex>

#include "core/binding.h"
#include "core/core_bindings.h"
#include "core/env_var_store.h"
#include "process/constants.h"
#include "process/env_var_object.h"
#include "process/process_bindings.h"
#include "startup/binding_loader.h"
#include "startup/bootstrap.h"
#include "startup/host_hooks.h"
#include "startup/per_context.h"

// FESK_BUILTIN_BINDINGS(V): one row per FESK_BINDING line, by name.
#include "builtin_binding_list.h"

namespace fesk {

#define V(name) extern const BindingDefinition kBinding_##name;
FESK_BUILTIN_BINDINGS(V)
#undef V

namespace {

const BindingDefinition* const kBuiltinBindings[] = {
#define V(name) &kBinding_##name,
    FESK_BUILTIN_BINDINGS(V)
#undef V
};

void RegisterAll() {
  InstallStartupHooks();
  for (const BindingDefinition* binding : kBuiltinBindings) RegisterBindingModule(binding->record);
}

void PushBuiltinBindingExternals(ExternalRefRegistry* registry) {
  for (const BindingDefinition* binding : kBuiltinBindings) binding->pushExternals(registry);
}

}  // namespace

void RegisterAllBindings() {
  // Once per process: a second run would link every record to itself.
  static std::once_flag once;
  std::call_once(once, RegisterAll);
}

const intptr_t* GetExternalReferenceList() {
  // Kept until the process ends: isolates may use the list up to then.
  static ExternalRefRegistry* const registry = [] {
    auto* list = new ExternalRefRegistry({
        PushBuiltinBindingExternals,
        RegisterLoopHandleExternals,
        RegisterEnvVarExternals,
        RegisterProcessObjectExternals,
        RegisterBindingLoaderExternals,
        RegisterBootstrapExternals,
        RegisterPerContextExternals,
        RegisterConstantsExternals,
    });
    list->Finalize();
    return list;
  }();
  return registry->Finalize().data();
}

std::vector<const char*> BuiltinBindingNames() {
  std::vector<const char*> names;
  for (const BindingDefinition* binding : kBuiltinBindings) {
    names.push_back(binding->record->moduleName);
  }
  return names;
}

}  // namespace fesk
