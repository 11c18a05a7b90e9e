// The trace-emission layer: the current controller, the per-site enabled
// byte cache and the two ways to add an event.
//
// Two threads reaching a fresh site together may both look the byte up;
// they get the same address (one byte per category group), so the race is
// harmless. The byte itself is read without a lock while the controller may
// change it: a stale read can only add or drop one event as tracing changes.
#include "core/trace_events.h"

namespace fesk {

namespace {

// Written during single-threaded start-up, read freely afterwards.
TracingController* current_controller = nullptr;

// The byte of every site first reached while no controller exists.
const uint8_t kDisabledFlag = 0;

}  // namespace

TracingController* CurrentTraceController() { return current_controller; }

void ReplaceTraceController(TracingController* controller) { current_controller = controller; }

const uint8_t* LookUpCategoryFlag(TraceSiteSlot* slot, const char* category) {
  TracingController* controller = CurrentTraceController();
  const uint8_t* flag =
      controller != nullptr ? controller->GetCategoryGroupEnabled(category) : &kDisabledFlag;
  slot->exchange(flag);
  return flag;
}

uint64_t EmitTraceEvent(char phase, const uint8_t* flag, const char* name, const char* scope,
                        uint64_t id, uint64_t bind_id, uint32_t flags) {
  std::unique_ptr<TraceStructuredValue> structured[2];
  TracingController* controller = CurrentTraceController();
  if (controller == nullptr) return 0;
  return controller->AddTraceEvent(phase, flag, name, scope, id, bind_id, 0, nullptr, nullptr,
                                   nullptr, structured, flags);
}

uint64_t EmitTraceEventWithArg(char phase, const uint8_t* flag, const char* name,
                               const char* scope, uint64_t id, uint64_t bind_id,
                               uint32_t flags, const char* arg_name,
                               std::unique_ptr<TraceStructuredValue> value) {
  std::unique_ptr<TraceStructuredValue> structured[2] = {std::move(value), nullptr};
  const char* names[1] = {arg_name};
  const uint8_t types[1] = {kTraceArgTypeStructured};
  const uint64_t values[1] = {reinterpret_cast<uintptr_t>(structured[0].get())};
  TracingController* controller = CurrentTraceController();
  if (controller == nullptr) return 0;
  // Whatever the controller leaves in the slots is deleted on return.
  return controller->AddTraceEvent(phase, flag, name, scope, id, bind_id, 1, names, types,
                                   values, structured, flags);
}

TraceScope::TraceScope(TraceSiteSlot* slot, const char* category, const char* name) {
  const uint8_t* flag = CachedCategoryFlag(slot, category);
  if (!TraceCategoryRecords(flag)) return;
  flag_ = flag;
  name_ = name;
  handle_ = EmitTraceEvent(kTracePhaseComplete, flag, name, nullptr, 0, 0, kTraceEventFlagNone);
}

TraceScope::~TraceScope() {
  if (flag_ == nullptr || *flag_ == 0) return;
  TracingController* controller = CurrentTraceController();
  if (controller != nullptr) controller->UpdateTraceEventDuration(flag_, name_, handle_);
}

}  // namespace fesk
