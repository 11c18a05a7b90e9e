// Trace emission: the layer every trace site goes through.
//
// A site keeps its own slot with the address of its category's enabled byte,
// looked up once; after that a site whose category is off costs one load and
// one byte test, and builds nothing. A slot is never refreshed: a site first
// reached before a controller was installed stays off for the life of the
// process. Events are recorded when the byte has bit 0 or bit 2 set.
//
// The controller is installed during single-threaded start-up and never
// removed; until one is, no site records anything. The real one and the
// agent that owns it live in diagnostics/trace_controller.h and
// diagnostics/trace_agent.h.
#ifndef FESK_CORE_TRACE_EVENTS_H_
#define FESK_CORE_TRACE_EVENTS_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/trace_arg_value.h"

namespace fesk {

// Phases of the events fesk records.
constexpr char kTracePhaseBegin = 'B';
constexpr char kTracePhaseEnd = 'E';
constexpr char kTracePhaseComplete = 'X';
constexpr char kTracePhaseNestableAsyncBegin = 'b';
constexpr char kTracePhaseNestableAsyncEnd = 'e';
constexpr char kTracePhaseCounter = 'C';
constexpr char kTracePhaseMetadata = 'M';
constexpr char kTracePhaseInstant = 'I';

// Argument type codes and event flags.
constexpr uint8_t kTraceArgTypeBool = 1;
constexpr uint8_t kTraceArgTypeUnsigned = 2;
constexpr uint8_t kTraceArgTypeInteger = 3;
constexpr uint8_t kTraceArgTypeDouble = 4;
constexpr uint8_t kTraceArgTypePointer = 5;
constexpr uint8_t kTraceArgTypeString = 6;      // the value is a const char* that lives on
constexpr uint8_t kTraceArgTypeCopyString = 7;  // the value is a const char* to copy
constexpr uint8_t kTraceArgTypeStructured = 8;
constexpr uint32_t kTraceEventFlagNone = 0;
constexpr uint32_t kTraceEventFlagHasId = 2;

// Bits of an enabled byte that mean "record".
constexpr uint8_t kTraceRecordMask = 5;

class TraceStateObserver {
 public:
  virtual ~TraceStateObserver() = default;
  virtual void OnTraceEnabled() = 0;
  virtual void OnTraceDisabled() = 0;
};

// What a trace controller offers the runtime. The enabled byte of a category
// group stays at one address for the controller's life; the controller
// changes it when tracing starts, stops or changes categories.
class TracingController {
 public:
  virtual ~TracingController() = default;
  virtual const uint8_t* GetCategoryGroupEnabled(const char* category_group) = 0;
  // Adds an event; returns its handle (0 when nothing was added). A
  // structured argument it keeps is moved out of its slot.
  virtual uint64_t AddTraceEvent(char phase, const uint8_t* category_enabled_flag,
                                 const char* name, const char* scope, uint64_t id,
                                 uint64_t bind_id, int32_t num_args, const char** arg_names,
                                 const uint8_t* arg_types, const uint64_t* arg_values,
                                 std::unique_ptr<TraceStructuredValue>* arg_structured,
                                 uint32_t flags) = 0;
  virtual uint64_t AddTraceEventWithTimestamp(
      char phase, const uint8_t* category_enabled_flag, const char* name, const char* scope,
      uint64_t id, uint64_t bind_id, int32_t num_args, const char** arg_names,
      const uint8_t* arg_types, const uint64_t* arg_values,
      std::unique_ptr<TraceStructuredValue>* arg_structured, uint32_t flags,
      int64_t timestamp) = 0;
  virtual void UpdateTraceEventDuration(const uint8_t* category_enabled_flag,
                                        const char* name, uint64_t handle) = 0;
  // A metadata event ("M", a thread or process name): kept apart from the
  // other events and written again into every trace file. A controller
  // without an agent drops it.
  virtual void AddMetadataEvent(const uint8_t* category_enabled_flag, const char* name,
                                int32_t num_args, const char** arg_names,
                                const uint8_t* arg_types, const uint64_t* arg_values,
                                std::unique_ptr<TraceStructuredValue>* arg_structured,
                                uint32_t flags) {}
  virtual void AddTraceStateObserver(TraceStateObserver* observer) = 0;
  virtual void RemoveTraceStateObserver(TraceStateObserver* observer) = 0;
};

// A controller that records nothing and has every category off: what a
// platform made without a controller uses, and a base for controllers that
// watch only part of the traffic.
class NullTracingController : public TracingController {
 public:
  const uint8_t* GetCategoryGroupEnabled(const char*) override { return &disabled_; }
  uint64_t AddTraceEvent(char, const uint8_t*, const char*, const char*, uint64_t, uint64_t,
                         int32_t, const char**, const uint8_t*, const uint64_t*,
                         std::unique_ptr<TraceStructuredValue>*, uint32_t) override {
    return 0;
  }
  uint64_t AddTraceEventWithTimestamp(char, const uint8_t*, const char*, const char*, uint64_t,
                                      uint64_t, int32_t, const char**, const uint8_t*,
                                      const uint64_t*, std::unique_ptr<TraceStructuredValue>*,
                                      uint32_t, int64_t) override {
    return 0;
  }
  void UpdateTraceEventDuration(const uint8_t*, const char*, uint64_t) override {}
  void AddTraceStateObserver(TraceStateObserver*) override {}
  void RemoveTraceStateObserver(TraceStateObserver*) override {}

 private:
  const uint8_t disabled_ = 0;
};

TracingController* CurrentTraceController();
// Makes `controller` the one every site asks (not owned).
void ReplaceTraceController(TracingController* controller);

using TraceSiteSlot = std::atomic<const uint8_t*>;

// The enabled byte of a site's category, looked up on the site's first use.
// Every request passes several sites, so the cached case is inline.
const uint8_t* LookUpCategoryFlag(TraceSiteSlot* slot, const char* category);
inline const uint8_t* CachedCategoryFlag(TraceSiteSlot* slot, const char* category) {
  const uint8_t* flag = slot->load(std::memory_order_relaxed);
  return flag != nullptr ? flag : LookUpCategoryFlag(slot, category);
}

inline bool TraceCategoryRecords(const uint8_t* flag) {
  return (*flag & kTraceRecordMask) != 0;
}

// Add an event without arguments, or with one structured argument (whose
// ownership passes to the call). Both return the event's handle, or 0 when
// no controller is installed.
uint64_t EmitTraceEvent(char phase, const uint8_t* flag, const char* name, const char* scope,
                        uint64_t id, uint64_t bind_id, uint32_t flags);
uint64_t EmitTraceEventWithArg(char phase, const uint8_t* flag, const char* name,
                               const char* scope, uint64_t id, uint64_t bind_id,
                               uint32_t flags, const char* arg_name,
                               std::unique_ptr<TraceStructuredValue> value);

// A complete event ("X") spanning the scope's life, when its category
// records at the start. Its duration is set at the end only while the
// category is still on.
class TraceScope {
 public:
  TraceScope(TraceSiteSlot* slot, const char* category, const char* name);
  ~TraceScope();
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  const uint8_t* flag_ = nullptr;
  const char* name_ = nullptr;
  uint64_t handle_ = 0;
};

}  // namespace fesk

#endif  // FESK_CORE_TRACE_EVENTS_H_
