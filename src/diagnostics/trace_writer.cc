// The JSON form of trace events and the trace-file writer; see
// trace_writer.h.
#include "diagnostics/trace_writer.h"

#include <fcntl.h>

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "core/assert.h"
#include "core/trace_arg_value.h"

namespace fesk {

namespace {

// Turns trace events into JSON text in memory and moves that text to numbered files through a
// queue of libuv writes. An appended event goes into stream_; a flush only wakes the loop, where
// FlushOnLoop takes the text out, pairs it with its file and a request id, and queues it. Just the
// front entry is in flight, and finishing it wakes the blocking flushes it answers. stream_mutex_
// covers the text and event count, request_mutex_ the queue and request numbers; where both are
// held, request_mutex_ is taken first.
constexpr char kPidPlaceholder[] = "${pid}";
constexpr char kRotationPlaceholder[] = "${rotation}";

void AppendNumber(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendNumber(std::string* out, const char* format, ...) {
  char text[64];
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (length > 0) out->append(text, static_cast<size_t>(length));
}

// The type byte selects which union member is read. An unknown type becomes null, so the argument
// still has a value after its colon.
void AppendArgValue(std::string* out, const TraceEvent& event, int i) {
  const TraceEvent::ArgValue value = event.arg_value(i);
  switch (event.arg_type(i)) {
    case kTraceArgTypeBool:
      *out += value.as_bool ? "true" : "false";
      break;
    case kTraceArgTypeUnsigned:
      AppendNumber(out, "%" PRIu64, value.as_uint);
      break;
    case kTraceArgTypeInteger:
      AppendNumber(out, "%" PRId64, value.as_int);
      break;
    case kTraceArgTypeDouble:
      // JSON has no literal for NaN or the infinities, so they become quoted strings. For finite
      // values, 17 significant digits are enough to read the same double back.
      if (std::isfinite(value.as_double)) {
        AppendNumber(out, "%.17g", value.as_double);
      } else {
        *out += std::isnan(value.as_double) ? "\"NaN\""
                : value.as_double > 0       ? "\"Infinity\""
                                            : "\"-Infinity\"";
      }
      break;
    case kTraceArgTypePointer:
      AppendNumber(out, "\"0x%" PRIxPTR "\"", reinterpret_cast<uintptr_t>(value.as_pointer));
      break;
    case kTraceArgTypeString:
    case kTraceArgTypeCopyString:
      *out += QuoteTraceString(value.as_string != nullptr ? value.as_string : "");
      break;
    case kTraceArgTypeStructured:
      // The object is taken from the slot the event owns, not from the union's value.
      if (const TraceStructuredValue* structured = event.arg_structured(i)) {
        structured->AppendJson(out);
      } else {
        *out += "null";
      }
      break;
    default:
      *out += "null";
  }
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again and the loop ends.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  size_t at = 0;
  while ((at = text->find(from, at)) != std::string::npos) {
    text->replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

// ---- TraceJsonWriter ---------------------------------------------------------

TraceJsonWriter::TraceJsonWriter(std::string* out) : out_(out) { *out_ += "{\"traceEvents\":["; }

TraceJsonWriter::~TraceJsonWriter() { *out_ += "]}\n"; }

void TraceJsonWriter::AppendTraceEvent(const TraceEvent& event) {
  std::string& out = *out_;
  if (!first_) out += ',';
  first_ = false;
  AppendNumber(&out, "{\"pid\":%d,\"tid\":%d,\"ts\":%" PRId64 ",\"tts\":%" PRId64 ",\"ph\":\"",
               event.pid(), event.tid(), event.ts(), event.tts());
  out += event.phase();
  out += "\",\"cat\":";
  out += QuoteTraceString(event.category() != nullptr ? event.category() : "");
  out += ",\"name\":";
  out += QuoteTraceString(event.name() != nullptr ? event.name() : "");
  if (event.phase() == kTracePhaseComplete) {
    AppendNumber(&out, ",\"dur\":%" PRId64 ",\"tdur\":%" PRId64, event.duration(),
                 event.cpu_duration());
  }
  // Quoted hex keeps all 64 bits, where a reader that parses numbers as doubles is exact only up
  // to 2^53. An id of 255 gives "0xff".
  if (event.flags() & kTraceEventFlagHasId) {
    AppendNumber(&out, ",\"id\":\"0x%" PRIx64 "\"", event.id());
  }
  if (event.scope() != nullptr) {
    out += ",\"scope\":";
    out += QuoteTraceString(event.scope());
  }
  out += ",\"args\":{";
  for (int i = 0; i < event.num_args(); ++i) {
    if (i > 0) out += ',';
    out += QuoteTraceString(event.arg_name(i) != nullptr ? event.arg_name(i) : "");
    out += ':';
    AppendArgValue(&out, event, i);
  }
  out += "}}";
}

// ---- TraceFileWriter ---------------------------------------------------------

TraceFileWriter::TraceFileWriter(std::string pattern, int32_t events_per_file)
    : events_per_file_(events_per_file), pattern_(std::move(pattern)) {
  CHECK_EQ(uv_mutex_init(&stream_mutex_), 0);
  CHECK_EQ(uv_mutex_init(&request_mutex_), 0);
  CHECK_EQ(uv_cond_init(&request_cond_), 0);
  CHECK_EQ(uv_cond_init(&exit_cond_), 0);
}

// Raising the count to the limit makes FlushOnLoop treat the pending text as the file's last. The
// loop must still be running on another thread: both the blocking flush and the wait for exited_
// depend on its callbacks.
TraceFileWriter::~TraceFileWriter() {
  bool has_events;
  uv_mutex_lock(&stream_mutex_);
  has_events = event_count_ > 0;
  // The next flush ends the document.
  if (has_events) event_count_ = events_per_file_;
  uv_mutex_unlock(&stream_mutex_);
  // The flush ends the document and its write closes the file.
  if (has_events) Flush(true);
  if (loop_ != nullptr) {
    CHECK_EQ(uv_async_send(&exit_signal_), 0);
    uv_mutex_lock(&request_mutex_);
    while (!exited_) uv_cond_wait(&exit_cond_, &request_mutex_);
    uv_mutex_unlock(&request_mutex_);
  }
  json_.reset();
  uv_cond_destroy(&exit_cond_);
  uv_cond_destroy(&request_cond_);
  uv_mutex_destroy(&request_mutex_);
  uv_mutex_destroy(&stream_mutex_);
}

// Runs once per writer. Until loop_ is set, Flush returns without doing anything and the
// destructor skips the exit handshake.
void TraceFileWriter::InitializeOnThread(uv_loop_t* loop) {
  CHECK_NULL(loop_);
  loop_ = loop;
  flush_signal_.data = this;
  exit_signal_.data = this;
  CHECK_EQ(uv_async_init(loop_, &flush_signal_, FlushOnLoop), 0);
  CHECK_EQ(uv_async_init(loop_, &exit_signal_,
                         [](uv_async_t* signal) {
                           auto* self = static_cast<TraceFileWriter*>(signal->data);
                           self->exit_requested_ = true;
                           self->CloseWhenIdle();
                         }),
           0);
}

// Called when the exit signal arrives and again whenever StartFront finds the queue empty, so an
// exit requested during a write takes effect after the last entry. closing_ prevents a second
// uv_close on the same handles.
void TraceFileWriter::CloseWhenIdle() {
  if (!exit_requested_ || closing_) return;
  uv_mutex_lock(&request_mutex_);
  const bool idle = queue_.empty();
  uv_mutex_unlock(&request_mutex_);
  if (!idle) return;
  closing_ = true;
  uv_close(reinterpret_cast<uv_handle_t*>(&flush_signal_), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&exit_signal_), [](uv_handle_t* h) {
    auto* writer = static_cast<TraceFileWriter*>(h->data);
    // Setting exited_ under the mutex the destructor waits with means the wakeup cannot fall
    // between its test and its wait.
    uv_mutex_lock(&writer->request_mutex_);
    writer->exited_ = true;
    uv_cond_signal(&writer->exit_cond_);
    uv_mutex_unlock(&writer->request_mutex_);
  });
}

void TraceFileWriter::AppendTraceEvent(TraceEvent* event) {
  uv_mutex_lock(&stream_mutex_);
  // A count of zero means no document is open. The limit is looked at only in a flush: with a
  // limit of 2, three events appended before one all land in the same file, and the fourth, after
  // it, opens the next.
  if (event_count_ == 0) {
    OpenNextFile();
    // Assignment alone would build the new writer first, and an old one would then put its closing
    // behind the new opening.
    json_.reset();
    json_ = std::make_unique<TraceJsonWriter>(&stream_);
  }
  ++event_count_;
  json_->AppendTraceEvent(*event);
  uv_mutex_unlock(&stream_mutex_);
}

// A blocking call must not come from the loop's own thread, which has to run the callbacks that
// end the wait.
void TraceFileWriter::Flush(bool blocking) {
  uv_mutex_lock(&request_mutex_);
  uv_mutex_lock(&stream_mutex_);
  const bool has_writer = json_ != nullptr;
  uv_mutex_unlock(&stream_mutex_);
  if (!has_writer || loop_ == nullptr) {
    uv_mutex_unlock(&request_mutex_);
    return;
  }
  const int32_t request_id = ++request_count_;
  CHECK_EQ(uv_async_send(&flush_signal_), 0);
  if (blocking) {
    while (highest_completed_ < request_id) uv_cond_wait(&request_cond_, &request_mutex_);
  }
  uv_mutex_unlock(&request_mutex_);
}

void TraceFileWriter::FlushOnLoop(uv_async_t* signal) {
  auto* self = static_cast<TraceFileWriter*>(signal->data);
  Write write;
  uv_mutex_lock(&self->stream_mutex_);
  write.close_after = self->event_count_ >= self->events_per_file_;
  // The reset has to precede the move below, so that the closing brackets travel with this file's
  // last text.
  if (write.close_after) {
    self->event_count_ = 0;
    self->json_.reset();  // writes the document closing
  }
  // json_ points at the stream_ object, not at its characters, so it goes on with the same
  // document after the move; the next text then begins with a comma.
  write.text = std::move(self->stream_);
  // The next flush will want about as much room.
  self->stream_ = std::string();
  self->stream_.reserve(write.text.size());
  write.fd = self->fd_;
  // The file is the queue's from here: its last write closes it.
  if (write.close_after) self->fd_ = -1;
  uv_mutex_unlock(&self->stream_mutex_);

  uv_mutex_lock(&self->request_mutex_);
  // libuv may fold several sends into one callback. If requests 3, 4 and 5 arrive as one, the
  // write carries 5 and its completion releases all three.
  write.request_id = self->request_count_;
  uv_mutex_unlock(&self->request_mutex_);
  self->QueueWrite(std::move(write));
}

void TraceFileWriter::QueueWrite(Write write) {
  uv_mutex_lock(&request_mutex_);
  queue_.push_back(std::move(write));
  // With more than one entry a write is already in flight, and AfterWrite will reach this one in
  // turn.
  const bool start = queue_.size() == 1;
  uv_mutex_unlock(&request_mutex_);
  if (start) StartFront();
}

void TraceFileWriter::StartFront() {
  while (true) {
    uv_mutex_lock(&request_mutex_);
    if (queue_.empty()) {
      uv_mutex_unlock(&request_mutex_);
      CloseWhenIdle();
      return;
    }
    Write& front = queue_.front();
    uv_mutex_unlock(&request_mutex_);
    // Only this thread removes entries, so `front` stays put.
    if (front.fd >= 0 && front.written < front.text.size()) {
      uv_buf_t buf = uv_buf_init(front.text.data() + front.written,
                                 static_cast<unsigned int>(front.text.size() - front.written));
      write_req_.data = this;
      // Offset -1 writes at the file's current position, so successive texts follow each other.
      // Zero means the request was accepted and AfterWrite continues; an error means no callback
      // will come, so the entry is finished here.
      const int result = uv_fs_write(loop_, &write_req_, front.fd, &buf, 1, -1, AfterWrite);
      if (result == 0) return;
      ReportWriteFailure(result);
    }
    FinishFront();
  }
}

void TraceFileWriter::AfterWrite(uv_fs_t* req) {
  auto* self = static_cast<TraceFileWriter*>(req->data);
  const ssize_t result = req->result;
  // write_req_ is reused by the next write, so it is released before StartFront runs.
  uv_fs_req_cleanup(req);
  uv_mutex_lock(&self->request_mutex_);
  Write& front = self->queue_.front();
  uv_mutex_unlock(&self->request_mutex_);
  if (result < 0) {
    self->ReportWriteFailure(static_cast<int>(result));
    front.written = front.text.size();  // the rest of this text is dropped
  } else {
    // A write may be partial: if 60 of 100 bytes went out, the entry stays in front and StartFront
    // sends the other 40.
    front.written += static_cast<size_t>(result);
  }
  if (front.written >= front.text.size()) self->FinishFront();
  self->StartFront();
}

void TraceFileWriter::FinishFront() {
  uv_mutex_lock(&request_mutex_);
  Write done = std::move(queue_.front());
  queue_.pop_front();
  uv_mutex_unlock(&request_mutex_);
  // The close is synchronous and outside the lock. It comes before the completion is published, so
  // a flush waiting for this entry returns with the file closed.
  if (done.close_after && done.fd >= 0) {
    uv_fs_t req;
    const int result = uv_fs_close(nullptr, &req, done.fd, nullptr);
    uv_fs_req_cleanup(&req);
    if (result < 0) ReportWriteFailure(result);
  }
  uv_mutex_lock(&request_mutex_);
  if (done.request_id > highest_completed_) highest_completed_ = done.request_id;
  // Several flushes may be waiting for different ids, so all are woken and each tests its own.
  uv_cond_broadcast(&request_cond_);
  uv_mutex_unlock(&request_mutex_);
}

// Reached only on the loop's thread, so the flag needs no lock. Failed closes count as well as
// failed writes.
void TraceFileWriter::ReportWriteFailure(int error) {
  if (write_failure_reported_) return;
  write_failure_reported_ = true;
  fprintf(stderr, "fesk: writing a trace file failed: %s; later failures are not reported\n",
          uv_strerror(error));
  fflush(stderr);
}

// With pid 42 and number 1, "t-${pid}-${rotation}.json" becomes "t-42-1.json".
std::string TraceFileWriter::FileName(const std::string& pattern, int64_t pid, int32_t number) {
  std::string name = pattern;
  ReplaceAll(&name, kPidPlaceholder, std::to_string(pid));
  ReplaceAll(&name, kRotationPlaceholder, std::to_string(number));
  return name;
}

// Called with stream_mutex_ held. The number advances even when the open fails.
void TraceFileWriter::OpenNextFile() {
  ++file_number_;
  const std::string name = FileName(pattern_, uv_os_getpid(), file_number_);
  // The previous file, if any, went to the write queue with its last text.
  uv_fs_t req;
  // A pattern without "${rotation}" gives the same name each time, and the truncation then empties
  // the earlier file.
  const int fd = uv_fs_open(nullptr, &req, name.c_str(),
                            UV_FS_O_WRONLY | UV_FS_O_CREAT | UV_FS_O_TRUNC, 0644, nullptr);
  uv_fs_req_cleanup(&req);
  // fd_ stays -1, so StartFront drops this document's texts while still completing their flushes.
  if (fd < 0) {
    fprintf(stderr, "fesk: cannot open trace file %s: %s\n", name.c_str(), uv_strerror(fd));
    fflush(stderr);
    return;
  }
  fd_ = fd;
}

}  // namespace fesk
