// The trace controller every trace site of the process reports to: the
// table of category groups with their enabled bytes, the trace
// configuration (which categories record), the events themselves and the
// buffer interface they are claimed from.
//
// A category group ("a,b") records when any of its categories is included
// in the running configuration; the group "__metadata" records whenever
// tracing runs. Enabled bytes never move: a site keeps the address for the
// life of the process, so the table has a fixed size and a group that does
// not fit shares one byte that is never set.
//
// Easy to get wrong: an event slot is claimed from the buffer first and
// filled after, outside any lock; only the completion flag, set last by
// the emitter, says that a reader may look at it (TraceEvent::MarkComplete).
#ifndef FESK_DIAGNOSTICS_TRACE_CONTROLLER_H_
#define FESK_DIAGNOSTICS_TRACE_CONTROLLER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/trace_events.h"

namespace fesk {

// Event flag: the name and argument names are copied (script's texts).
constexpr uint32_t kTraceEventFlagCopy = 1;
constexpr int kTraceMaxArgs = 2;

// One recorded event. Names, categories and arguments of type string are
// kept as pointers (program literals); copied strings are owned.
class TraceEvent {
 public:
  union ArgValue {
    bool as_bool;
    uint64_t as_uint;
    int64_t as_int;
    double as_double;
    const void* as_pointer;
    const char* as_string;
  };

  void Initialize(char phase, const uint8_t* category_enabled_flag, const char* category,
                  const char* name, const char* scope, uint64_t id, uint64_t bind_id,
                  int32_t num_args, const char** arg_names, const uint8_t* arg_types,
                  const uint64_t* arg_values, std::unique_ptr<TraceStructuredValue>* arg_structured,
                  uint32_t flags, int64_t timestamp, int64_t cpu_timestamp);
  void UpdateDuration(int64_t timestamp, int64_t cpu_timestamp);

  // The emitter's last step, and the readers' first: a reader sees every
  // field the emitter wrote once this reads true.
  void MarkComplete() { complete_.store(true, std::memory_order_release); }
  bool IsComplete() const { return complete_.load(std::memory_order_acquire); }
  // Under the buffer's lock, when the slot is claimed.
  void MarkClaimed() { complete_.store(false, std::memory_order_relaxed); }

  int32_t pid() const { return pid_; }
  int32_t tid() const { return tid_; }
  char phase() const { return phase_; }
  const uint8_t* category_enabled_flag() const { return category_enabled_flag_; }
  const char* category() const { return category_; }
  const char* name() const { return name_; }
  const char* scope() const { return scope_; }
  uint64_t id() const { return id_; }
  uint64_t bind_id() const { return bind_id_; }
  uint32_t flags() const { return flags_; }
  int32_t num_args() const { return num_args_; }
  const char* arg_name(int i) const { return arg_names_[i]; }
  uint8_t arg_type(int i) const { return arg_types_[i]; }
  ArgValue arg_value(int i) const { return arg_values_[i]; }
  const TraceStructuredValue* arg_structured(int i) const { return arg_structured_[i].get(); }
  int64_t ts() const { return ts_; }
  int64_t tts() const { return tts_; }
  int64_t duration() const { return duration_; }
  int64_t cpu_duration() const { return cpu_duration_; }

 private:
  std::atomic<bool> complete_{false};
  int32_t pid_ = 0;
  int32_t tid_ = 0;
  char phase_ = 0;
  const uint8_t* category_enabled_flag_ = nullptr;
  const char* category_ = nullptr;
  const char* name_ = nullptr;
  const char* scope_ = nullptr;
  uint64_t id_ = 0;
  uint64_t bind_id_ = 0;
  uint32_t flags_ = 0;
  int32_t num_args_ = 0;
  const char* arg_names_[kTraceMaxArgs] = {};
  uint8_t arg_types_[kTraceMaxArgs] = {};
  ArgValue arg_values_[kTraceMaxArgs] = {};
  std::unique_ptr<TraceStructuredValue> arg_structured_[kTraceMaxArgs];
  // Copies of the texts the emitter may free once it returns.
  std::string copies_[1 + 2 * kTraceMaxArgs];
  int64_t ts_ = 0;
  int64_t tts_ = 0;
  int64_t duration_ = 0;
  int64_t cpu_duration_ = 0;
};

// Where the controller claims event slots (TraceEventBuffer). A handle is
// 0 for no event.
class TraceBuffer {
 public:
  virtual ~TraceBuffer() = default;
  virtual TraceEvent* AddTraceEvent(uint64_t* handle) = 0;
  virtual TraceEvent* GetEventByHandle(uint64_t handle) = 0;
  // Sets the duration of the event `handle` names, if the buffer still has it.
  virtual void UpdateEventDuration(uint64_t handle, int64_t timestamp, int64_t cpu_timestamp) = 0;
  virtual bool Flush() = 0;
};

// The categories a trace session records.
class TraceConfig {
 public:
  void AddIncludedCategory(const std::string& category) { included_.push_back(category); }
  const std::vector<std::string>& included() const { return included_; }
  bool IsCategoryGroupEnabled(const char* category_group) const;

 private:
  std::vector<std::string> included_;
};

class TraceAgent;

class TraceController : public TracingController {
 public:
  static constexpr size_t kMaxCategoryGroups = 200;

  // Metadata events go to `agent` (none: they are dropped).
  explicit TraceController(TraceAgent* agent = nullptr);
  ~TraceController() override;

  // Replaces the buffer (owned; null deletes the old one).
  void Initialize(TraceBuffer* buffer);
  TraceBuffer* buffer() const { return buffer_.get(); }
  // Starts recording what `config` includes and tells the observers.
  void StartTracing(std::unique_ptr<TraceConfig> config);
  // Stops recording, flushes the buffer and tells the observers; nothing
  // when tracing is not running.
  void StopTracing();
  bool IsTracing() const { return recording_.load(std::memory_order_acquire); }

  // Microseconds of libuv's high-resolution clock, and of the calling
  // thread's processor time.
  virtual int64_t CurrentTimestampMicros();
  int64_t CurrentCpuTimestampMicros();
  // The text of the group whose enabled byte is `flag`.
  const char* CategoryGroupName(const uint8_t* flag) const;

  const uint8_t* GetCategoryGroupEnabled(const char* category_group) override;
  uint64_t AddTraceEvent(char phase, const uint8_t* category_enabled_flag, const char* name,
                         const char* scope, uint64_t id, uint64_t bind_id, int32_t num_args,
                         const char** arg_names, const uint8_t* arg_types,
                         const uint64_t* arg_values,
                         std::unique_ptr<TraceStructuredValue>* arg_structured,
                         uint32_t flags) override;
  uint64_t AddTraceEventWithTimestamp(char phase, const uint8_t* category_enabled_flag,
                                      const char* name, const char* scope, uint64_t id,
                                      uint64_t bind_id, int32_t num_args, const char** arg_names,
                                      const uint8_t* arg_types, const uint64_t* arg_values,
                                      std::unique_ptr<TraceStructuredValue>* arg_structured,
                                      uint32_t flags, int64_t timestamp) override;
  void UpdateTraceEventDuration(const uint8_t* category_enabled_flag, const char* name,
                                uint64_t handle) override;
  void AddMetadataEvent(const uint8_t* category_enabled_flag, const char* name, int32_t num_args,
                        const char** arg_names, const uint8_t* arg_types,
                        const uint64_t* arg_values,
                        std::unique_ptr<TraceStructuredValue>* arg_structured,
                        uint32_t flags) override;
  void AddTraceStateObserver(TraceStateObserver* observer) override;
  void RemoveTraceStateObserver(TraceStateObserver* observer) override;

 private:
  void UpdateCategoryFlags();
  uint8_t FlagFor(const char* category_group) const;

  TraceAgent* const agent_;
  std::unique_ptr<TraceBuffer> buffer_;
  std::unique_ptr<TraceConfig> config_;
  std::atomic<bool> recording_{false};
  // Guards the configuration, the observers and additions to the table.
  mutable std::mutex mutex_;
  std::vector<TraceStateObserver*> observers_;
  // The table: names are written once before the count that covers them.
  std::atomic<size_t> group_count_{0};
  std::unique_ptr<char[]> group_names_[kMaxCategoryGroups];
  uint8_t group_flags_[kMaxCategoryGroups] = {};
  uint8_t exhausted_flag_ = 0;
};

}  // namespace fesk

#endif  // FESK_DIAGNOSTICS_TRACE_CONTROLLER_H_
