// The external reference registry; see external_refs.h. Start-up owns the
// process-wide list (startup/binding_list.cc).
#include "core/external_refs.h"

namespace fesk {

ExternalRefRegistry::ExternalRefRegistry(std::initializer_list<Registrar> registrars) {
  for (Registrar registrar : registrars) registrar(this);
}

const std::vector<intptr_t>& ExternalRefRegistry::Finalize() {
  if (!finalized_) {
    entries_.push_back(0);
    finalized_ = true;
  }
  return entries_;
}

}  // namespace fesk
