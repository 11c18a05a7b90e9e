// Trace events of asynchronous resources: each resource's life is a pair of
// nestable async events ("b" at reset, "e" at destruction) named after its
// provider type, and every call into script for it a nested pair named
// "<PROVIDER>_CALLBACK". All four share the resource's async id as event id
// and the category "fesk.async_hooks". The begin event carries
// {"data": {"executionAsyncId": n, "triggerAsyncId": n}}.
//
// The callback-end event must use the provider type and id read before the
// call into script, which may reset or destroy the resource.
#ifndef FESK_CORE_ASYNC_TRACE_EVENTS_H_
#define FESK_CORE_ASYNC_TRACE_EVENTS_H_

#include <cstdint>

#include "core/trace_events.h"

namespace fesk {

constexpr char kAsyncHooksTraceCategory[] = "fesk.async_hooks";

enum class AsyncTraceEventKind { kBegin, kEnd, kCallbackBegin, kCallbackEnd };

// The category's enabled byte once some event looked it up: every request
// passes four events, and with tracing off the test of this byte is all
// they cost.
extern TraceSiteSlot async_hooks_trace_flag;

void EmitProviderEvent(AsyncTraceEventKind kind, int32_t provider_type, double async_id,
                       double execution_async_id, double trigger_async_id);

// Emits one event for a resource of `provider_type` (0..56; anything else is
// an assertion failure). The execution and trigger ids are used by kBegin.
inline void TraceProviderEvent(AsyncTraceEventKind kind, int32_t provider_type, double async_id,
                               double execution_async_id = 0, double trigger_async_id = 0) {
  const uint8_t* flag = async_hooks_trace_flag.load(std::memory_order_relaxed);
  if (flag != nullptr && !TraceCategoryRecords(flag)) return;
  EmitProviderEvent(kind, provider_type, async_id, execution_async_id, trigger_async_id);
}

}  // namespace fesk

#endif  // FESK_CORE_ASYNC_TRACE_EVENTS_H_
