// The process-wide binding registry: the lists of records and the pending
// slot of add-on files. Which built-in bindings register, and in which
// order, is start-up's business (startup/binding_list.cc).
#include "core/binding_registry.h"

#include <atomic>
#include <cstring>

namespace fesk {
namespace {

// Holds a single record: a second registration on the same thread before TakePendingAddonRecord
// runs replaces the first.
thread_local BindingModule* pending_addon_record = nullptr;
std::atomic<bool> startup_finished{false};

BindingModule* FindInList(BindingModule* head, const char* name) {
  for (BindingModule* record = head; record != nullptr; record = record->link) {
    // Register links new records at the head, so the first match is the newest and hides older
    // records of the same name.
    if (strcmp(record->moduleName, name) == 0) return record;
  }
  return nullptr;
}

}  // namespace

void BindingRegistry::Register(BindingModule* record, bool startupFinished) {
  // Tested before the start-up state, so a record with the internal flag joins the internal list
  // even after start-up.
  if (record->flags & BindingInternalFlag) {
    record->link = internalHead_;
    internalHead_ = record;
  } else if (!startupFinished) {
    // An assignment, not an OR: a record that arrives with flags 8 leaves with flags 2.
    record->flags = BindingLinkedFlag;
    record->link = linkedHead_;
    linkedHead_ = record;
  } else {
    pending_addon_record = record;
  }
}

BindingModule* BindingRegistry::FindInternal(const char* name) const {
  return FindInList(internalHead_, name);
}

BindingModule* BindingRegistry::FindLinked(const char* name) const {
  return FindInList(linkedHead_, name);
}

BindingRegistry& ProcessBindingRegistry() {
  // Built on the first call, so registering from another file's static initializer works whatever
  // order those run in.
  static BindingRegistry registry;
  return registry;
}

void RegisterBindingModule(BindingModule* record) {
  ProcessBindingRegistry().Register(record, startup_finished.load());
}

void MarkBindingStartupFinished() { startup_finished.store(true); }

BindingModule* TakePendingAddonRecord() {
  BindingModule* record = pending_addon_record;
  pending_addon_record = nullptr;
  return record;
}

}  // namespace fesk
