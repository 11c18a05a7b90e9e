// The trace event buffer; see trace_buffer.h.
#include "diagnostics/trace_buffer.h"

#include "core/assert.h"

namespace fesk {

// Looks only at claimed slots, since those past next_free_ may hold state from an earlier use of
// the chunk. A chunk with none claimed counts as complete.
bool TraceBufferChunk::AllComplete() const {
  for (size_t i = 0; i < next_free_; ++i) {
    if (!events_[i].IsComplete()) return false;
  }
  return true;
}

// ---- TraceBufferHalf ---------------------------------------------------------

TraceBufferHalf::TraceBufferHalf(size_t max_chunks, TraceEventReceiver* receiver, uint32_t id)
    : max_chunks_(max_chunks), receiver_(receiver), id_(id) {
  // With zero chunks, IsFullLocked would find the maximum already in use and index before the
  // first chunk.
  CHECK_GT(max_chunks, 0u);
  chunks_.resize(max_chunks);
}

TraceEvent* TraceBufferHalf::AddTraceEvent(uint64_t* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (IsFullLocked()) return nullptr;
  if (chunks_in_use_ == 0 || chunks_[chunks_in_use_ - 1]->IsFull()) {
    std::unique_ptr<TraceBufferChunk>& slot = chunks_[chunks_in_use_++];
    const uint32_t seq = next_chunk_seq_++;
    // A chunk left from an earlier round is reused under a new sequence number, which makes its
    // old handles stale. The slot is null on first use, or when a flush has retired its chunk.
    if (slot != nullptr) {
      slot->Reset(seq);
    } else {
      slot = std::make_unique<TraceBufferChunk>(seq);
    }
  }
  const size_t chunk_index = chunks_in_use_ - 1;
  TraceBufferChunk* chunk = chunks_[chunk_index].get();
  size_t event_index;
  TraceEvent* event = chunk->AddTraceEvent(&event_index);
  *handle = ((static_cast<uint64_t>(chunk->seq()) * max_chunks_ + chunk_index) *
                 TraceBufferChunk::kChunkSize +
             event_index) *
                2 +
            id_;
  return event;
}

// Reverses the arithmetic of AddTraceEvent; the caller holds mutex_. With 1024 chunks, sequence 3,
// chunk 2, event 5 and half 1 give ((3 * 1024 + 2) * 64 + 5) * 2 + 1 = 393483. Here the low bit is
// 1 and rest is 196741; per_sequence is 65536, so the remainder 133 gives chunk 133 / 64 = 2, the
// quotient gives sequence 3, and 196741 % 64 gives event 5.
TraceEvent* TraceBufferHalf::FindLocked(uint64_t handle) {
  if (handle == 0 || (handle & 1) != id_) return nullptr;
  const uint64_t rest = handle / 2;
  const uint64_t per_sequence = max_chunks_ * TraceBufferChunk::kChunkSize;
  const uint64_t chunk_index = (rest % per_sequence) / TraceBufferChunk::kChunkSize;
  // A flush sets chunks_in_use_ to 0, so handles to flushed events fail here even before their
  // slot gets a new sequence.
  if (chunk_index >= chunks_in_use_) return nullptr;
  TraceBufferChunk* chunk = chunks_[chunk_index].get();
  if (chunk == nullptr || chunk->seq() != rest / per_sequence) return nullptr;
  const uint64_t event_index = rest % TraceBufferChunk::kChunkSize;
  if (event_index >= chunk->size()) return nullptr;
  return chunk->GetEventAt(event_index);
}

TraceEvent* TraceBufferHalf::GetEventByHandle(uint64_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindLocked(handle);
}

void TraceBufferHalf::UpdateEventDuration(uint64_t handle, int64_t timestamp,
                                          int64_t cpu_timestamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  TraceEvent* event = FindLocked(handle);
  // An event still being filled is left alone, since its emitter writes to it without the lock.
  if (event != nullptr && event->IsComplete()) event->UpdateDuration(timestamp, cpu_timestamp);
}

bool TraceBufferHalf::IsFull() {
  std::lock_guard<std::mutex> lock(mutex_);
  return IsFullLocked();
}

bool TraceBufferHalf::IsFlushing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return flushing_;
}

// Events are handed over under the lock, so emitters to this half wait meanwhile. The receiver's
// own Flush may block and is called after the release, also when the half was empty.
void TraceBufferHalf::Flush(bool blocking) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (chunks_in_use_ > 0) {
      flushing_ = true;
      for (size_t i = 0; i < chunks_in_use_; ++i) {
        TraceBufferChunk* chunk = chunks_[i].get();
        bool all_complete = true;
        for (size_t j = 0; j < chunk->size(); ++j) {
          TraceEvent* event = chunk->GetEventAt(j);
          if (event->IsComplete()) {
            receiver_->AppendTraceEvent(event);
          } else {
            all_complete = false;
            dropped_.fetch_add(1, std::memory_order_relaxed);
          }
        }
        if (!all_complete) retired_.push_back(std::move(chunks_[i]));
      }
      chunks_in_use_ = 0;
      flushing_ = false;
    }
    for (size_t i = 0; i < retired_.size();) {
      if (retired_[i]->AllComplete()) {
        // The last entry fills the gap, and i is not advanced, so that the moved entry is tested
        // too.
        retired_[i] = std::move(retired_.back());
        retired_.pop_back();
      } else {
        ++i;
      }
    }
  }
  receiver_->Flush(blocking);
}

// ---- TraceEventBuffer --------------------------------------------------------

TraceEventBuffer::TraceEventBuffer(size_t max_chunks, TraceEventReceiver* receiver, uv_loop_t* loop)
    : loop_(loop), first_(max_chunks, receiver, 0), second_(max_chunks, receiver, 1) {
  CHECK_EQ(uv_mutex_init(&exit_mutex_), 0);
  CHECK_EQ(uv_cond_init(&exit_cond_), 0);
  current_.store(&first_);
  flush_signal_.data = this;
  exit_signal_.data = this;
  CHECK_EQ(uv_async_init(loop_, &flush_signal_, OnFlushSignal), 0);
  CHECK_EQ(uv_async_init(loop_, &exit_signal_, OnExitSignal), 0);
}

TraceEventBuffer::~TraceEventBuffer() {
  // uv_close must run on the loop's thread, so the destructor only sends the signal and waits
  // until OnExitSignal's close callback sets exited_.
  CHECK_EQ(uv_async_send(&exit_signal_), 0);
  uv_mutex_lock(&exit_mutex_);
  while (!exited_) uv_cond_wait(&exit_cond_, &exit_mutex_);
  uv_mutex_unlock(&exit_mutex_);
  uv_cond_destroy(&exit_cond_);
  uv_mutex_destroy(&exit_mutex_);
}

void TraceEventBuffer::OnFlushSignal(uv_async_t* signal) {
  auto* self = static_cast<TraceEventBuffer*>(signal->data);
  // Both halves are tested, because the signal does not say which one is full and libuv can merge
  // sends. The flush must not block: this is the agent thread, which a blocking client may be
  // waiting for.
  for (TraceBufferHalf* half : {&self->first_, &self->second_}) {
    if (half->IsFull() && !half->IsFlushing()) half->Flush(false);
  }
}

void TraceEventBuffer::OnExitSignal(uv_async_t* signal) {
  auto* self = static_cast<TraceEventBuffer*>(signal->data);
  uv_close(reinterpret_cast<uv_handle_t*>(&self->flush_signal_), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&self->exit_signal_), [](uv_handle_t* handle) {
    auto* buffer = static_cast<TraceEventBuffer*>(handle->data);
    uv_mutex_lock(&buffer->exit_mutex_);
    buffer->exited_ = true;
    uv_cond_signal(&buffer->exit_cond_);
    uv_mutex_unlock(&buffer->exit_mutex_);
  });
}

TraceEvent* TraceEventBuffer::AddTraceEvent(uint64_t* handle) {
  // Two tries: another thread may fill the half between the read of the
  // current half and the claim.
  for (int attempt = 0; attempt < 2; ++attempt) {
    TraceBufferHalf* half = current_.load(std::memory_order_acquire);
    if (TraceEvent* event = half->AddTraceEvent(handle)) return event;
    uv_async_send(&flush_signal_);
    TraceBufferHalf* other = Other(half);
    if (other->IsFull()) break;
    // Moves on only if current_ is still the half found full. A plain store by a late thread could
    // undo a newer switch; a failed exchange just lets the next try read the current half.
    current_.compare_exchange_strong(half, other, std::memory_order_acq_rel);
  }
  *handle = 0;
  dropped_.fetch_add(1, std::memory_order_relaxed);
  return nullptr;
}

TraceEvent* TraceEventBuffer::GetEventByHandle(uint64_t handle) {
  // Only the current half is asked: a handle from the other half fails the low-bit test in
  // FindLocked and gives null.
  return current_.load(std::memory_order_acquire)->GetEventByHandle(handle);
}

void TraceEventBuffer::UpdateEventDuration(uint64_t handle, int64_t timestamp,
                                           int64_t cpu_timestamp) {
  current_.load(std::memory_order_acquire)->UpdateEventDuration(handle, timestamp, cpu_timestamp);
}

bool TraceEventBuffer::Flush() {
  first_.Flush(true);
  second_.Flush(true);
  return true;
}

}  // namespace fesk
