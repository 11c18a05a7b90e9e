// The list of native function addresses that an engine heap snapshot refers
// to by index: one fixed array per process, the same in the process that
// writes a snapshot and in every process that reads it.
//
// Easy to get wrong: the order is the contract. Each binding's registrar
// appends its callbacks in its own fixed order, and the registrars run in the
// fixed order of external_refs.cc; reordering either invalidates snapshots.
#ifndef FESK_STARTUP_EXTERNAL_REFS_H_
#define FESK_STARTUP_EXTERNAL_REFS_H_

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace fesk {

class ExternalRefRegistry {
 public:
  // Appends the addresses of one binding's native callbacks.
  using Registrar = void (*)(ExternalRefRegistry* registry);

  // Runs the registrars in order.
  explicit ExternalRefRegistry(std::initializer_list<Registrar> registrars);

  void Push(intptr_t address) { entries_.push_back(address); }
  template <typename Function>
  void Push(Function* function) {
    Push(reinterpret_cast<intptr_t>(function));
  }

  // Appends the null terminator on the first call only; returns the entries.
  const std::vector<intptr_t>& Finalize();
  bool finalized() const { return finalized_; }

 private:
  bool finalized_ = false;
  std::vector<intptr_t> entries_;
};

// The process-wide list, built by the first call (concurrent first callers
// wait for it) and ended by one null entry.
const intptr_t* GetExternalReferenceList();

}  // namespace fesk

#endif  // FESK_STARTUP_EXTERNAL_REFS_H_
