// The clients of the trace agent (TraceSink), the JSON form of trace
// events, and TraceFileWriter, the client that writes them to files.
//
// A trace file is one JSON object with a "traceEvents" array, as trace
// viewers load it; each event has pid, tid, ts (microseconds), ph, cat,
// name and args, plus dur for complete events ("X") and id for events that
// carry one. The file name comes from a pattern in which "${pid}" becomes
// the process id and "${rotation}" the file's number (1 for the first);
// after kEventsPerFile events the writer ends the document at the next
// flush and the next event opens the next file.
//
// Easy to get wrong: writes are asynchronous on the agent's loop, one at a
// time, each remembering its file. A finished file is closed only after its
// last write (the close rides on that write's queue entry), so the next
// file never gets the previous one's text and no file is closed under a
// write. A flush whose text cannot be written (no file open, a failed
// write) still completes, so a blocking flush never waits forever; a
// failed write is reported once on standard error and writing goes on.
#ifndef FESK_DIAGNOSTICS_TRACE_WRITER_H_
#define FESK_DIAGNOSTICS_TRACE_WRITER_H_

#include <uv.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "diagnostics/trace_controller.h"

namespace fesk {

// A client of the trace agent. Every call but Flush comes on the agent
// thread; a blocking Flush returns when the text is written.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void AppendTraceEvent(TraceEvent* event) = 0;
  virtual void Flush(bool blocking) = 0;
  virtual void InitializeOnThread(uv_loop_t* loop) = 0;
};

// Appends trace events as JSON to a text: the document opening when made,
// one object per event, the closing when deleted.
class TraceJsonWriter {
 public:
  explicit TraceJsonWriter(std::string* out);
  ~TraceJsonWriter();
  TraceJsonWriter(const TraceJsonWriter&) = delete;
  TraceJsonWriter& operator=(const TraceJsonWriter&) = delete;

  void AppendTraceEvent(const TraceEvent& event);

 private:
  std::string* const out_;
  bool first_ = true;
};

class TraceFileWriter final : public TraceSink {
 public:
  static constexpr int32_t kEventsPerFile = 524288;

  explicit TraceFileWriter(std::string pattern, int32_t events_per_file = kEventsPerFile);
  ~TraceFileWriter() override;

  void AppendTraceEvent(TraceEvent* event) override;
  void Flush(bool blocking) override;
  void InitializeOnThread(uv_loop_t* loop) override;

  // The pattern with "${pid}" and "${rotation}" replaced.
  static std::string FileName(const std::string& pattern, int64_t pid, int32_t number);

 private:
  struct Write {
    std::string text;
    int32_t request_id;
    uv_file fd;
    bool close_after;  // the file's last text
    size_t written = 0;
  };

  static void FlushOnLoop(uv_async_t* signal);
  static void AfterWrite(uv_fs_t* req);
  void OpenNextFile();
  void QueueWrite(Write write);
  // Starts the front write, or finishes entries that have nothing to write,
  // until one is in flight or the queue is empty.
  void StartFront();
  void FinishFront();
  // Closes the signals once the exit was asked for and no write is queued:
  // a write in flight still needs this writer when it completes.
  void CloseWhenIdle();
  void ReportWriteFailure(int error);

  uv_loop_t* loop_ = nullptr;
  uv_async_t flush_signal_;
  uv_async_t exit_signal_;
  uv_mutex_t stream_mutex_;
  uv_mutex_t request_mutex_;
  uv_cond_t request_cond_;
  uv_cond_t exit_cond_;
  // Agent thread, and any thread under stream_mutex_.
  uv_file fd_ = -1;
  uv_fs_t write_req_;
  std::deque<Write> queue_;
  int32_t request_count_ = 0;
  int32_t highest_completed_ = 0;
  int32_t event_count_ = 0;
  int32_t file_number_ = 0;
  const int32_t events_per_file_;
  const std::string pattern_;
  std::string stream_;
  std::unique_ptr<TraceJsonWriter> json_;
  bool exited_ = false;
  // Agent thread only.
  bool exit_requested_ = false;
  bool closing_ = false;
  bool write_failure_reported_ = false;
};

}  // namespace fesk

#endif  // FESK_DIAGNOSTICS_TRACE_WRITER_H_
