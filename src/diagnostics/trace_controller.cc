// The trace controller, its events and its configuration; see
// trace_controller.h.
//
// The observers are told about a start or a stop after the controller's
// lock is released: an observer may call script, and script may start or
// stop tracing again.
#include "diagnostics/trace_controller.h"

#include <time.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <cstring>

#include "core/assert.h"
#include "diagnostics/trace_agent.h"

namespace fesk {

namespace {

constexpr char kMetadataGroup[] = "__metadata";
constexpr uint8_t kRecording = 1;

int32_t CurrentPid() {
  static const int32_t pid = static_cast<int32_t>(uv_os_getpid());
  return pid;
}

int32_t CurrentTid() {
  // Kept per thread, so that the system call is made once for a thread and not for each event.
  static thread_local const int32_t tid = static_cast<int32_t>(gettid());
  return tid;
}

}  // namespace

// ---- TraceEvent --------------------------------------------------------------

void TraceEvent::Initialize(char phase, const uint8_t* category_enabled_flag, const char* category,
                            const char* name, const char* scope, uint64_t id, uint64_t bind_id,
                            int32_t num_args, const char** arg_names, const uint8_t* arg_types,
                            const uint64_t* arg_values,
                            std::unique_ptr<TraceStructuredValue>* arg_structured, uint32_t flags,
                            int64_t timestamp, int64_t cpu_timestamp) {
  // The loop below stops at kTraceMaxArgs, so a larger count would leave num_args_ promising
  // arguments that were not stored.
  CHECK(num_args >= 0 && num_args <= kTraceMaxArgs);
  pid_ = CurrentPid();
  tid_ = CurrentTid();
  phase_ = phase;
  category_enabled_flag_ = category_enabled_flag;
  category_ = category;
  name_ = name;
  scope_ = scope;
  id_ = id;
  bind_id_ = bind_id;
  flags_ = flags;
  num_args_ = num_args;
  ts_ = timestamp;
  tts_ = cpu_timestamp;
  duration_ = 0;
  cpu_duration_ = 0;
  const bool copy = (flags & kTraceEventFlagCopy) != 0;
  if (copy) {
    // copies_ holds the name at 0, the argument names from 1 and the string values from 1 +
    // kTraceMaxArgs; argument 1 thus uses 2 and 2 + kTraceMaxArgs. Without the copy flag only the
    // name pointers are kept, so those strings must outlive the event.
    copies_[0] = name;
    name_ = copies_[0].c_str();
  }
  for (int i = 0; i < kTraceMaxArgs; ++i) {
    // Done for unused positions too, so that a reused slot frees the structured values of its
    // previous event.
    arg_structured_[i].reset();
    if (i >= num_args) continue;
    arg_names_[i] = arg_names[i];
    if (copy) {
      copies_[1 + i] = arg_names[i];
      arg_names_[i] = copies_[1 + i].c_str();
    }
    arg_types_[i] = arg_types[i];
    arg_values_[i].as_uint = arg_values[i];
    if (arg_types[i] == kTraceArgTypeStructured) {
      if (arg_structured != nullptr) arg_structured_[i] = std::move(arg_structured[i]);
    } else if (arg_types[i] == kTraceArgTypeCopyString) {
      const char* text = arg_values_[i].as_string;
      // String values of this type are copied whatever the flags. Null is replaced, because a
      // std::string cannot be assigned from a null pointer.
      copies_[1 + kTraceMaxArgs + i] = text != nullptr ? text : "";
      arg_values_[i].as_string = copies_[1 + kTraceMaxArgs + i].c_str();
    }
  }
}

// Both results are differences from the times Initialize stored: start 1000 and end 1450 give 450.
// CPU time is counted per thread, so that difference means something only when both ends come from
// the same thread.
void TraceEvent::UpdateDuration(int64_t timestamp, int64_t cpu_timestamp) {
  duration_ = timestamp - ts_;
  cpu_duration_ = cpu_timestamp - tts_;
}

// ---- TraceConfig -------------------------------------------------------------

bool TraceConfig::IsCategoryGroupEnabled(const char* category_group) const {
  // One match in the comma-separated list is enough. With fs included, the group net,fs first
  // fails on net (length 3 against 2), then start moves past the comma and fs matches. The
  // comparison is exact, without trimming or wildcards.
  const char* start = category_group;
  while (true) {
    const char* end = strchr(start, ',');
    const size_t length = end != nullptr ? static_cast<size_t>(end - start) : strlen(start);
    for (const std::string& category : included_) {
      if (category.size() == length && memcmp(category.data(), start, length) == 0) return true;
    }
    if (end == nullptr) return false;
    start = end + 1;
  }
}

// ---- TraceController ---------------------------------------------------------

TraceController::TraceController(TraceAgent* agent) : agent_(agent) {}

TraceController::~TraceController() = default;

// Takes ownership of the buffer; null leaves the controller without one. The previous buffer is
// destroyed when old goes out of scope, after the lock is released, as its destructor waits for
// the agent thread.
void TraceController::Initialize(TraceBuffer* buffer) {
  std::unique_ptr<TraceBuffer> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(buffer_);
    buffer_.reset(buffer);
  }
}

void TraceController::StartTracing(std::unique_ptr<TraceConfig> config) {
  std::vector<TraceStateObserver*> observers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = std::move(config);
    // Set before the flags are recomputed, because FlagFor answers 0 for each group while
    // recording_ is false.
    recording_.store(true, std::memory_order_release);
    UpdateCategoryFlags();
    observers = observers_;
  }
  for (TraceStateObserver* observer : observers) observer->OnTraceEnabled();
}

void TraceController::StopTracing() {
  std::vector<TraceStateObserver*> observers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stop while nothing is recorded neither flushes nor notifies, so TraceAgent can call it
    // before each change without checking.
    if (!recording_.load(std::memory_order_relaxed)) return;
    recording_.store(false, std::memory_order_release);
    UpdateCategoryFlags();
    observers = observers_;
  }
  // The buffer hands its events to the agent's clients, which may block on
  // the agent thread; the lock is not held for that.
  if (buffer_ != nullptr) buffer_->Flush();
  for (TraceStateObserver* observer : observers) observer->OnTraceDisabled();
}

int64_t TraceController::CurrentTimestampMicros() {
  // uv_hrtime counts nanoseconds from an arbitrary origin, so these values serve for order and
  // differences, not as wall-clock time.
  return static_cast<int64_t>(uv_hrtime() / 1000);
}

int64_t TraceController::CurrentCpuTimestampMicros() {
  struct timespec now;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  // Seconds are widened before the multiplication. For example, 2 s and 345678 ns give 2000345,
  // with the rest of the microsecond cut off.
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The caller holds mutex_, since config_ is read here. The metadata group is on whenever tracing
// records, whatever the configuration includes.
uint8_t TraceController::FlagFor(const char* category_group) const {
  if (!recording_.load(std::memory_order_relaxed)) return 0;
  if (strcmp(category_group, kMetadataGroup) == 0) return kRecording;
  return config_ != nullptr && config_->IsCategoryGroupEnabled(category_group) ? kRecording : 0;
}

void TraceController::UpdateCategoryFlags() {
  const size_t count = group_count_.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    // Flags are reached through pointers that GetCategoryGroupEnabled gave out, outside mutex_,
    // hence the atomic store.
    __atomic_store_n(&group_flags_[i], FlagFor(group_names_[i].get()), __ATOMIC_RELAXED);
  }
}

// The first scan takes no lock, as registered names are neither changed nor removed. A miss is
// checked again under mutex_, because another thread may have added the group meanwhile, and one
// name would then get two flags. Starts and stops rewrite the flag in place, so a caller can keep
// the pointer instead of looking the group up again.
const uint8_t* TraceController::GetCategoryGroupEnabled(const char* category_group) {
  size_t count = group_count_.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    if (strcmp(group_names_[i].get(), category_group) == 0) return &group_flags_[i];
  }
  std::lock_guard<std::mutex> lock(mutex_);
  count = group_count_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < count; ++i) {
    if (strcmp(group_names_[i].get(), category_group) == 0) return &group_flags_[i];
  }
  // Once the table is full, further groups share one flag, for which CategoryGroupName finds no
  // name.
  if (count == kMaxCategoryGroups) return &exhausted_flag_;
  const size_t length = strlen(category_group);
  group_names_[count].reset(new char[length + 1]);
  memcpy(group_names_[count].get(), category_group, length + 1);
  group_flags_[count] = FlagFor(category_group);
  // Stored last and with release order, so that a reader without the lock who sees the new count
  // also sees the name and flag behind it.
  group_count_.store(count + 1, std::memory_order_release);
  return &group_flags_[count];
}

const char* TraceController::CategoryGroupName(const uint8_t* flag) const {
  // A flag's position is also its group's index: a pointer to group_flags_ + 7 leads to
  // group_names_[7]. The name stays allocated with the table, so events can hold the pointer
  // without a copy.
  if (flag >= group_flags_ && flag < group_flags_ + kMaxCategoryGroups) {
    const size_t index = static_cast<size_t>(flag - group_flags_);
    if (index < group_count_.load(std::memory_order_acquire)) return group_names_[index].get();
  }
  return "";
}

uint64_t TraceController::AddTraceEvent(char phase, const uint8_t* category_enabled_flag,
                                        const char* name, const char* scope, uint64_t id,
                                        uint64_t bind_id, int32_t num_args, const char** arg_names,
                                        const uint8_t* arg_types, const uint64_t* arg_values,
                                        std::unique_ptr<TraceStructuredValue>* arg_structured,
                                        uint32_t flags) {
  return AddTraceEventWithTimestamp(phase, category_enabled_flag, name, scope, id, bind_id,
                                    num_args, arg_names, arg_types, arg_values, arg_structured,
                                    flags, CurrentTimestampMicros());
}

uint64_t TraceController::AddTraceEventWithTimestamp(
    char phase, const uint8_t* category_enabled_flag, const char* name, const char* scope,
    uint64_t id, uint64_t bind_id, int32_t num_args, const char** arg_names,
    const uint8_t* arg_types, const uint64_t* arg_values,
    std::unique_ptr<TraceStructuredValue>* arg_structured, uint32_t flags, int64_t timestamp) {
  // A result of 0 means that nothing was recorded; UpdateTraceEventDuration ignores that handle,
  // so callers can pass it on untested.
  if (!recording_.load(std::memory_order_acquire) || buffer_ == nullptr) return 0;
  uint64_t handle = 0;
  TraceEvent* event = buffer_->AddTraceEvent(&handle);
  if (event == nullptr) return 0;
  event->Initialize(phase, category_enabled_flag, CategoryGroupName(category_enabled_flag), name,
                    scope, id, bind_id, num_args, arg_names, arg_types, arg_values, arg_structured,
                    flags, timestamp, CurrentCpuTimestampMicros());
  // Must come last: a flush hands out an event as soon as it is complete, and marking it earlier
  // would expose half-written fields.
  event->MarkComplete();
  return handle;
}

void TraceController::UpdateTraceEventDuration(const uint8_t*, const char*, uint64_t handle) {
  if (handle == 0 || buffer_ == nullptr) return;
  buffer_->UpdateEventDuration(handle, CurrentTimestampMicros(), CurrentCpuTimestampMicros());
}

void TraceController::AddMetadataEvent(const uint8_t* category_enabled_flag, const char* name,
                                       int32_t num_args, const char** arg_names,
                                       const uint8_t* arg_types, const uint64_t* arg_values,
                                       std::unique_ptr<TraceStructuredValue>* arg_structured,
                                       uint32_t flags) {
  if (agent_ == nullptr) return;
  // Metadata events get their own allocation instead of a buffer slot, and recording_ is not
  // tested, so they can be added before tracing starts and are kept by the agent for later
  // flushes.
  auto event = std::make_unique<TraceEvent>();
  event->Initialize(kTracePhaseMetadata, category_enabled_flag,
                    CategoryGroupName(category_enabled_flag), name, nullptr, 0, 0, num_args,
                    arg_names, arg_types, arg_values, arg_structured, flags,
                    CurrentTimestampMicros(), CurrentCpuTimestampMicros());
  event->MarkComplete();
  agent_->AddMetadataEvent(std::move(event));
}

void TraceController::AddTraceStateObserver(TraceStateObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.push_back(observer);
}

void TraceController::RemoveTraceStateObserver(TraceStateObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Removes each entry equal to observer, even if it was added twice; an unknown pointer changes
  // nothing.
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

}  // namespace fesk
