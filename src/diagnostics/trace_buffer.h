// TraceEventBuffer: the double buffer the trace controller claims event
// slots from, on any thread. Two halves of `max_chunks` chunks of 64 events
// each; emitters fill the current half, and when it is full the buffer
// moves to the other one and asks the agent thread to flush the full half
// into the agent's clients. With both halves full, events are dropped (and
// counted) until a flush has emptied one.
//
// A handle is ((chunk sequence * max_chunks + chunk index) * 64 + event
// index) * 2 + half; sequences start at 1, so no event has handle 0, and a
// handle into a chunk slot that was reused since names no event.
//
// Easy to get wrong: an emitter fills its slot after the claim, outside the
// half's lock, and a flush may run meanwhile. A flush hands out only
// complete events; one still being filled is counted dropped, and its chunk
// is retired rather than reused, so that the late emitter never writes into
// an event a new emitter claimed. Retired chunks are freed once complete.
#ifndef FESK_DIAGNOSTICS_TRACE_BUFFER_H_
#define FESK_DIAGNOSTICS_TRACE_BUFFER_H_

#include <uv.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "diagnostics/trace_controller.h"

namespace fesk {

// Where a flushed half goes: the trace agent.
class TraceEventReceiver {
 public:
  virtual ~TraceEventReceiver() = default;
  virtual void AppendTraceEvent(TraceEvent* event) = 0;
  virtual void Flush(bool blocking) = 0;
};

class TraceBufferChunk {
 public:
  static constexpr size_t kChunkSize = 64;

  explicit TraceBufferChunk(uint32_t seq) : seq_(seq) {}
  void Reset(uint32_t seq) {
    seq_ = seq;
    next_free_ = 0;
  }
  bool IsFull() const { return next_free_ == kChunkSize; }
  TraceEvent* AddTraceEvent(size_t* event_index) {
    *event_index = next_free_;
    TraceEvent* event = &events_[next_free_++];
    event->MarkClaimed();
    return event;
  }
  TraceEvent* GetEventAt(size_t index) { return &events_[index]; }
  size_t size() const { return next_free_; }
  uint32_t seq() const { return seq_; }
  // Whether every claimed slot has been filled.
  bool AllComplete() const;

 private:
  size_t next_free_ = 0;
  uint32_t seq_;
  TraceEvent events_[kChunkSize];
};

class TraceBufferHalf {
 public:
  TraceBufferHalf(size_t max_chunks, TraceEventReceiver* receiver, uint32_t id);

  // A slot in this half, or null when it is full.
  TraceEvent* AddTraceEvent(uint64_t* handle);
  TraceEvent* GetEventByHandle(uint64_t handle);
  void UpdateEventDuration(uint64_t handle, int64_t timestamp, int64_t cpu_timestamp);
  // Hands the complete events to the receiver and empties the half.
  void Flush(bool blocking);
  bool IsFull();
  bool IsFlushing();
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  bool IsFullLocked() const {
    return chunks_in_use_ == max_chunks_ && chunks_[max_chunks_ - 1]->IsFull();
  }
  TraceEvent* FindLocked(uint64_t handle);

  std::mutex mutex_;
  bool flushing_ = false;
  const size_t max_chunks_;
  TraceEventReceiver* const receiver_;
  std::vector<std::unique_ptr<TraceBufferChunk>> chunks_;
  size_t chunks_in_use_ = 0;
  uint32_t next_chunk_seq_ = 1;
  const uint32_t id_;
  // Chunks a flush found with an event still being filled.
  std::vector<std::unique_ptr<TraceBufferChunk>> retired_;
  std::atomic<uint64_t> dropped_{0};
};

class TraceEventBuffer final : public TraceBuffer {
 public:
  TraceEventBuffer(size_t max_chunks, TraceEventReceiver* receiver, uv_loop_t* loop);
  // Closes the signals on the loop's thread; that loop must be running (or
  // be run by the caller) until the destructor returns.
  ~TraceEventBuffer() override;

  TraceEvent* AddTraceEvent(uint64_t* handle) override;
  TraceEvent* GetEventByHandle(uint64_t handle) override;
  void UpdateEventDuration(uint64_t handle, int64_t timestamp, int64_t cpu_timestamp) override;
  // Flushes both halves and waits for the receiver's clients.
  bool Flush() override;

  // Events dropped: both halves full, or not filled in time for a flush.
  uint64_t dropped() const {
    return dropped_.load(std::memory_order_relaxed) + first_.dropped() + second_.dropped();
  }

 private:
  static void OnFlushSignal(uv_async_t* signal);
  static void OnExitSignal(uv_async_t* signal);
  TraceBufferHalf* Other(TraceBufferHalf* half) { return half == &first_ ? &second_ : &first_; }

  uv_loop_t* const loop_;
  uv_async_t flush_signal_;
  uv_async_t exit_signal_;
  bool exited_ = false;
  uv_mutex_t exit_mutex_;
  uv_cond_t exit_cond_;
  std::atomic<TraceBufferHalf*> current_;
  TraceBufferHalf first_;
  TraceBufferHalf second_;
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace fesk

#endif  // FESK_DIAGNOSTICS_TRACE_BUFFER_H_
