// How a built-in binding declares itself, once: FESK_BINDING(name,
// initialiser, refs...) at namespace fesk scope, at the end of the binding's
// file, names the binding (the name script asks for), gives the function
// that fills its exports object, and lists its native callbacks for the
// external reference list. The callbacks are given as the same tables the
// initialiser installs from (BindingMethod tables, see binding_methods.h),
// plus any single callback or part registrar that is not in a table, so no
// callback is listed twice.
//
// It defines the module record and `kBinding_<name>`, which start-up's list
// of built-in bindings (startup/binding_list.cc) refers to: a binding
// that is not in that list is neither linked into the executable nor found.
//
// Easy to get wrong: a callback that the initialiser installs outside the
// tables must still be named in the macro; a part registrar (a class shared
// by several bindings) is named once, by the binding that installs it.
#ifndef FESK_CORE_BINDING_H_
#define FESK_CORE_BINDING_H_

#include "core/binding_methods.h"
#include "core/binding_registry.h"
#include "core/external_refs.h"

namespace fesk {

// One built-in binding: its module record and the registrar of its native
// callbacks.
struct BindingDefinition {
  BindingModule* record;
  ExternalRefRegistry::Registrar pushExternals;
};

}  // namespace fesk

#define FESK_BINDING(name, initializer, ...)                                            \
  namespace {                                                                           \
  ::fesk::BindingModule binding_record_##name = {                                       \
      ::fesk::kAddonInterfaceVersion, ::fesk::BindingInternalFlag, nullptr, __FILE__,   \
      nullptr, initializer, #name, nullptr, nullptr};                                   \
  void PushBindingExternals_##name([[maybe_unused]] ::fesk::ExternalRefRegistry* registry) { \
    registry->PushAll(__VA_ARGS__);                                                     \
  }                                                                                     \
  }                                                                                     \
  extern const ::fesk::BindingDefinition kBinding_##name;                               \
  const ::fesk::BindingDefinition kBinding_##name = {&binding_record_##name,            \
                                                     PushBindingExternals_##name}

#endif  // FESK_CORE_BINDING_H_
