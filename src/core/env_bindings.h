// EnvBindings: what an environment keeps about the native bindings loaded
// into it: the internal bindings it loaded, the built-in scripts it compiled
// (with and without a code cache), the add-ons it opened, the bindings an
// embedder linked to it, and each binding's per-context data object.
//
// Easy to get wrong:
//  - the list of linked bindings is guarded by linked_mutex(): an embedder
//    may link from any thread, so walk and change it only under the lock;
//  - a data object is held strongly by its key text's address, not by the
//    text: every binding keeps one static key; the store is emptied before
//    the cleanup hooks run, so a data object dies like any other object.
#ifndef FESK_CORE_ENV_BINDINGS_H_
#define FESK_CORE_ENV_BINDINGS_H_

#include <uv.h>

#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "core/addon_library.h"
#include "core/binding_registry.h"

namespace fesk {

class BindingObject;
class StrongRef;

class EnvBindings {
 public:
  EnvBindings();
  ~EnvBindings();
  EnvBindings(const EnvBindings&) = delete;
  EnvBindings& operator=(const EnvBindings&) = delete;

  void SetData(const char* key, BindingObject* data);
  BindingObject* GetData(const char* key) const;
  void ClearData();
  // The store itself: the context's embedder data points at it.
  void* data_store() { return &data_; }

  std::set<BindingModule*, BindingNameOrder>& loaded_internal() { return loaded_internal_; }
  const std::set<BindingModule*, BindingNameOrder>& loaded_internal() const {
    return loaded_internal_;
  }
  std::set<std::string>& builtins_with_cache() { return builtins_with_cache_; }
  const std::set<std::string>& builtins_with_cache() const { return builtins_with_cache_; }
  std::set<std::string>& builtins_without_cache() { return builtins_without_cache_; }
  const std::set<std::string>& builtins_without_cache() const { return builtins_without_cache_; }
  std::list<AddonLibrary>& addons() { return addons_; }
  uv_mutex_t* linked_mutex() { return &linked_mutex_; }
  std::list<BindingModule>& linked() { return linked_; }

 private:
  std::set<BindingModule*, BindingNameOrder> loaded_internal_;
  std::set<std::string> builtins_with_cache_;
  std::set<std::string> builtins_without_cache_;
  std::list<AddonLibrary> addons_;
  uv_mutex_t linked_mutex_;
  std::list<BindingModule> linked_;
  std::unordered_map<const char*, std::unique_ptr<StrongRef>> data_;
};

}  // namespace fesk

#endif  // FESK_CORE_ENV_BINDINGS_H_
