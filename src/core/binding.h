// How a built-in binding declares itself, once: FESK_BINDING(name, table)
// at namespace fesk scope, at the end of the binding's file
// (src/<area>/<name>_binding.cc), names the binding (the name script asks
// for) and gives its table of members (binding_table.h), which fills the
// exports object and lists the native callbacks for the external reference
// list. Nothing else names the binding: start-up's list of built-in
// bindings is made at build time from these lines (tools/binding_list.py).
//
// A binding whose exports cannot be a table gives its initialiser instead,
// followed by the tables and callbacks it installs:
// FESK_BINDING(name, initialiser, refs...).
//
// Easy to get wrong: a callback that an initialiser or a hook installs
// outside the tables must still be named; a part shared by several
// bindings (a base class) is named once, by start-up's list
// (startup/binding_list.cc).
#ifndef FESK_CORE_BINDING_H_
#define FESK_CORE_BINDING_H_

#include <type_traits>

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

// Fills a binding's exports object from its table, or runs its initialiser.
template <typename First>
void InitializeBindingFrom(const First& first, engine::Local<engine::Object> exports,
                           engine::Local<engine::Value> module,
                           engine::Local<engine::Context> context, void* data) {
  if constexpr (std::is_array_v<First>) {
    Environment* env = GetContextEnvironment(context);
    // A failed guard leaves its exception pending for the loader's caller.
    if (env != nullptr) static_cast<void>(InstallMembers(env, exports, first));
  } else {
    first(exports, module, context, data);
  }
}

// Lists a binding's callbacks: its table (an initialiser lists none of its
// own), then the refs given after it.
template <typename First, typename... Rest>
void PushBindingExternals(ExternalRefRegistry* registry, const First& first,
                          const Rest&... rest) {
  if constexpr (std::is_array_v<First>) registry->PushAll(first);
  registry->PushAll(rest...);
}

}  // namespace fesk

#define FESK_BINDING(name, first, ...)                                                     \
  namespace {                                                                              \
  void InitializeBinding_##name(::engine::Local<::engine::Object> exports,                 \
                                ::engine::Local<::engine::Value> module,                   \
                                ::engine::Local<::engine::Context> context, void* data) {  \
    ::fesk::InitializeBindingFrom(first, exports, module, context, data);                  \
  }                                                                                        \
  ::fesk::BindingModule binding_record_##name = {                                          \
      ::fesk::kAddonInterfaceVersion, ::fesk::BindingInternalFlag, nullptr, __FILE__,      \
      nullptr, InitializeBinding_##name, #name, nullptr, nullptr};                         \
  void PushBindingExternals_##name(::fesk::ExternalRefRegistry* registry) {                \
    ::fesk::PushBindingExternals(registry, first, ##__VA_ARGS__);                          \
  }                                                                                        \
  }                                                                                        \
  extern const ::fesk::BindingDefinition kBinding_##name;                                  \
  const ::fesk::BindingDefinition kBinding_##name = {&binding_record_##name,               \
                                                     PushBindingExternals_##name}

#endif  // FESK_CORE_BINDING_H_
