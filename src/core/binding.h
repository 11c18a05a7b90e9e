// How a built-in binding declares itself, once: FESK_BINDING(name, table)
// at namespace fesk scope, at the end of the binding's file
// (src/<area>/<name>_binding.cc), names the binding (the name script asks
// for) and gives its table of members (binding_table.h), which fills the
// exports object and lists the native callbacks for the external reference
// list. Nothing else names the binding: start-up's list of built-in
// bindings is made at build time from these lines (tools/binding_list.py).
//
// Easy to get wrong: a callback that a hook installs outside the tables
// must still be listed in the table (BindingListed, BindingInstall with its
// table).
#ifndef FESK_CORE_BINDING_H_
#define FESK_CORE_BINDING_H_

#include "core/binding_methods.h"
#include "core/binding_registry.h"
#include "core/binding_table.h"
#include "core/external_refs.h"

namespace fesk {

// One built-in binding: its module record and the registrar of its native
// callbacks.
struct BindingDefinition {
  BindingModule* record;
  ExternalRefRegistry::Registrar pushExternals;
};

// Fills a binding's exports object from its table. A failed guard leaves
// its exception pending for the loader's caller.
void InitializeBindingFromTable(BindingTable table, engine::Local<engine::Object> exports,
                                engine::Local<engine::Context> context);

}  // namespace fesk

#define FESK_BINDING(name, table)                                                          \
  namespace {                                                                              \
  void InitializeBinding_##name(::engine::Local<::engine::Object> exports,                 \
                                ::engine::Local<::engine::Value>,                          \
                                ::engine::Local<::engine::Context> context, void*) {       \
    ::fesk::InitializeBindingFromTable(table, exports, context);                           \
  }                                                                                        \
  ::fesk::BindingModule binding_record_##name = {                                          \
      ::fesk::kAddonInterfaceVersion, ::fesk::BindingInternalFlag, nullptr, __FILE__,      \
      nullptr, InitializeBinding_##name, #name, nullptr, nullptr};                         \
  void PushBindingExternals_##name(::fesk::ExternalRefRegistry* registry) {                \
    ::fesk::BindingTable(table).PushExternals(registry);                                   \
  }                                                                                        \
  }                                                                                        \
  extern const ::fesk::BindingDefinition kBinding_##name;                                  \
  const ::fesk::BindingDefinition kBinding_##name = {&binding_record_##name,               \
                                                     PushBindingExternals_##name}

#endif  // FESK_CORE_BINDING_H_
