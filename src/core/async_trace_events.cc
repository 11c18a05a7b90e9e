// Emission of the per-provider events. Each provider type and event kind is
// its own trace site with its own slot.
//
// Every request's reset, destruction and callbacks come through here: the
// header's inline test of the category's byte (shared by all the sites,
// which have one category) keeps them out of this file while tracing is
// off, and no argument is allocated.
#include "core/async_trace_events.h"

#include "core/assert.h"
#include "core/provider_types.h"
#include "core/trace_events.h"

namespace fesk {

namespace {

const char* const kCallbackNames[] = {
#define V(name) #name "_CALLBACK",
    FESK_ASYNC_PROVIDER_TYPES(V)
#undef V
};

constexpr int kEventKinds = 4;
TraceSiteSlot site_slots[kAsyncProviderTypeCount][kEventKinds];

// Async ids are doubles holding integers; the event wants them as integers.
int64_t IdToInteger(double id) { return static_cast<int64_t>(id); }

}  // namespace

TraceSiteSlot async_hooks_trace_flag;

void EmitProviderEvent(AsyncTraceEventKind kind, int32_t provider_type, double async_id,
                       double execution_async_id, double trigger_async_id) {
  CHECK(provider_type >= 0 && provider_type < kAsyncProviderTypeCount);
  TraceSiteSlot* slot = &site_slots[provider_type][static_cast<int>(kind)];
  const uint8_t* flag = CachedCategoryFlag(slot, kAsyncHooksTraceCategory);
  if (async_hooks_trace_flag.load(std::memory_order_relaxed) == nullptr) {
    // The controller's own byte for the category, never a stand-in taken
    // while there was no controller.
    if (TracingController* controller = CurrentTraceController()) {
      async_hooks_trace_flag.store(controller->GetCategoryGroupEnabled(kAsyncHooksTraceCategory),
                                   std::memory_order_relaxed);
    }
  }
  if (!TraceCategoryRecords(flag)) return;
  const uint64_t id = static_cast<uint64_t>(IdToInteger(async_id));

  if (kind == AsyncTraceEventKind::kBegin) {
    std::unique_ptr<TraceArgValue> data = TraceArgValue::Create();
    data->SetInteger("executionAsyncId", static_cast<int32_t>(IdToInteger(execution_async_id)));
    data->SetInteger("triggerAsyncId", static_cast<int32_t>(IdToInteger(trigger_async_id)));
    EmitTraceEventWithArg(kTracePhaseNestableAsyncBegin, flag, AsyncProviderName(provider_type),
                          nullptr, id, 0, kTraceEventFlagHasId, "data", std::move(data));
    return;
  }

  const bool is_callback = kind == AsyncTraceEventKind::kCallbackBegin ||
                           kind == AsyncTraceEventKind::kCallbackEnd;
  const char phase = kind == AsyncTraceEventKind::kCallbackBegin
                         ? kTracePhaseNestableAsyncBegin
                         : kTracePhaseNestableAsyncEnd;
  const char* name = is_callback ? kCallbackNames[provider_type] : AsyncProviderName(provider_type);
  EmitTraceEvent(phase, flag, name, nullptr, id, 0, kTraceEventFlagHasId);
}

}  // namespace fesk
