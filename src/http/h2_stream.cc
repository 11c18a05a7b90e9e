// HTTP/2 streams: their set-up, their side of the stream layer (reads are
// slices of the session's input, writes are queued and handed to the
// library without a copy), received headers, submissions and teardown.
#include <algorithm>
#include <cstring>

#include "core/assert.h"
#include "core/debug_print.h"
#include "core/memory_graph.h"
#include "core/environment.h"
#include "http/h2_session.h"

namespace fesk {

H2Stream::H2Stream(H2Session* session, engine::Local<engine::Object> object, int32_t id,
                   nghttp2_headers_category category, int options)
    : AsyncResourceWrap(session->env(), object, PROVIDER_HTTP2STREAM),
      StreamApi(session->env()),
      session_(session),
      id_(id),
      headers_category_(category),
      body_listener_(this) {
  MakeWeak();
  stats_.start_time = uv_hrtime();
  max_header_pairs_ = session->max_header_pairs() == 0 ? 128 : session->max_header_pairs();
  headers_.reserve(std::min<uint32_t>(max_header_pairs_, 12));
  max_header_length_ = std::min<uint32_t>(
      nghttp2_session_get_local_settings(session->library(), NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE),
      0xffffff);
  if ((options & kTrailers) != 0) flags_ |= kWantsTrailers;
  PushListener(&body_listener_);
  if ((options & kNoBody) != 0) DoShutdown(nullptr);
  CHECK_LT(session->stats_.streams_opened, INT32_MAX);
  ++session->stats_.streams_opened;
  session->streams_[id] = StrongRef(this);
  session->stats_.peak_streams =
      std::max<uint64_t>(session->stats_.peak_streams, session->streams_.size());
  session->AddSessionMemory(sizeof(*this));
}

H2Stream::~H2Stream() { DebugPrint(this, "freeing stream"); }

nghttp2_stream* H2Stream::FindLibraryStream() const {
  H2Session* owner = session();
  if (owner == nullptr || owner->library() == nullptr) return nullptr;
  return nghttp2_session_find_stream(owner->library(), id_);
}

nghttp2_data_provider H2Stream::Provider() {
  nghttp2_data_provider provider;
  provider.source.ptr = this;
  provider.read_callback = ReadBody;
  return provider;
}

// ---- The stream layer -------------------------------------------------------------

int H2Stream::ReadStart() {
  H2Session* owner = session();
  if (IsDestroyed() || owner == nullptr || owner->library() == nullptr) return UV_EPIPE;
  H2SessionScope scope(owner);
  flags_ = (flags_ & ~kReadPaused) | kReading;
  DebugPrint(this, "reading starts");
  // What arrived while paused is given back to the peer's window now.
  nghttp2_session_consume_stream(owner->library(), id_, consumed_while_paused_);
  consumed_while_paused_ = 0;
  return 0;
}

int H2Stream::ReadStop() {
  if (IsDestroyed() || (flags_ & kReading) == 0 || (flags_ & kReadPaused) != 0) return 0;
  flags_ |= kReadPaused;
  DebugPrint(this, "reading paused");
  return 0;
}

int H2Stream::DoShutdown(ShutdownReq*) {
  if (IsDestroyed()) return UV_EPIPE;
  flags_ |= kWriteShut;
  H2Session* owner = session();
  if (owner != nullptr && owner->library() != nullptr) {
    H2SessionScope scope(owner);
    CHECK_NE(nghttp2_session_resume_data(owner->library(), id_), NGHTTP2_ERR_NOMEM);
  }
  DebugPrint(this, "writable side shut");
  // Done at once: the caller disposes of the request.
  return 1;
}

// A write of at most kTakeLimit bytes that the peer's stream and session
// windows take whole is done at once: the stream keeps a copy, so the
// write needs no request and no completion (which cost more than copying
// that much). Anything else waits in the queue under a request.
int H2Stream::DoTryWrite(uv_buf_t** bufs, size_t* count) {
  H2Session* owner = session();
  if ((flags_ & (kWriteShut | kDestroyed)) != 0 || owner == nullptr ||
      owner->library() == nullptr) {
    return 0;
  }
  size_t total = 0;
  for (size_t i = 0; i < *count; ++i) total += (*bufs)[i].len;
  if (total > kTakeLimit) return 0;
  nghttp2_session* library = owner->library();
  const int32_t stream_window = nghttp2_session_get_stream_remote_window_size(library, id_);
  const int32_t session_window = nghttp2_session_get_remote_window_size(library);
  const uint64_t open = static_cast<uint64_t>(std::max(std::min(stream_window, session_window), 0));
  if (outbound_available_ + total > open) return 0;
  if (total > 0) {
    std::unique_ptr<char[]> copy(new char[total]);
    size_t at = 0;
    for (size_t i = 0; i < *count; ++i) {
      memcpy(copy.get() + at, (*bufs)[i].base, (*bufs)[i].len);
      at += (*bufs)[i].len;
    }
    H2SessionScope scope(owner);
    DebugPrint(this, "taking %d bytes to send", total);
    write_queue_.emplace_back(std::move(copy), total);
    outbound_available_ += total;
    owner->AddSessionMemory(total);
    CHECK_NE(nghttp2_session_resume_data(library, id_), NGHTTP2_ERR_NOMEM);
  }
  *bufs += *count;
  *count = 0;
  return 0;
}

int H2Stream::DoWrite(WriteReq* req, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) {
  if (send_handle != nullptr) return UV_EINVAL;  // streams carry no handles
  H2Session* owner = session();
  if ((flags_ & (kWriteShut | kDestroyed)) != 0 || owner == nullptr ||
      owner->library() == nullptr) {
    // Completed on the next turn: the caller still holds the request.
    env()->SetImmediate([keep = StrongRef(req->GetAsyncWrap()), req](Environment*) {
      req->Done(UV_EOF);
    });
    return 0;
  }
  H2SessionScope scope(owner);
  DebugPrint(this, "queuing %d buffers to send", count);
  if (count == 0) write_queue_.emplace_back(req, uv_buf_init(nullptr, 0));
  for (size_t i = 0; i < count; ++i) {
    // The last buffer's chunk completes the request.
    write_queue_.emplace_back(i + 1 == count ? req : nullptr, bufs[i]);
    outbound_available_ += bufs[i].len;
    owner->AddSessionMemory(bufs[i].len);
  }
  CHECK_NE(nghttp2_session_resume_data(owner->library(), id_), NGHTTP2_ERR_NOMEM);
  return 0;
}

uv_buf_t H2Stream::BodyListener::OnStreamAlloc(size_t suggested_size) {
  // No memory: the payload is read where the session received it.
  return uv_buf_init(nullptr, static_cast<unsigned int>(suggested_size));
}

void H2Stream::BodyListener::OnStreamRead(ssize_t nread, const uv_buf_t& buf) {
  Environment* env = stream_->env();
  engine::HandleScope scope(env->isolate());
  engine::Context::Scope context_scope(env->context());
  if (nread < 0) {
    CHECK_NOT_NULL(previous_);
    previous_->OnStreamRead(nread, uv_buf_init(nullptr, 0));
    return;
  }
  H2Session* session = stream_->session();
  if (session == nullptr) return;
  engine::Local<engine::ArrayBuffer> chunk = session->InputBufferObject();
  const uv_buf_t& input = session->input_buffer_;
  CHECK_GE(buf.base, input.base);
  const size_t offset = static_cast<size_t>(buf.base - input.base);
  CHECK_GE(offset, session->input_offset_);
  CHECK_LE(offset + buf.len, input.len);
  (void)stream_->EmitRead(nread, chunk, offset);
}

// ---- The body the library pulls ---------------------------------------------------

ssize_t H2Stream::ReadBody(nghttp2_session*, int32_t id, uint8_t*, size_t length,
                           uint32_t* data_flags, nghttp2_data_source*, void* user_data) {
  H2Session* session = static_cast<H2Session*>(user_data);
  DebugPrint(session, "reading outbound data for stream %d", id);
  H2Stream* stream = session->FindStream(id);
  // A stream torn down before the library was done with it sends nothing
  // more (an answer of 0 would make the library ask again at once).
  if (stream == nullptr) return NGHTTP2_ERR_DEFERRED;
  StrongRef keep(stream);
  if (stream->stats_.first_byte_sent_time == 0) stream->stats_.first_byte_sent_time = uv_hrtime();
  CHECK_EQ(stream->id_, id);
  while (!stream->write_queue_.empty() && stream->write_queue_.front().buffer.len == 0) {
    H2OutputChunk done = std::move(stream->write_queue_.front());
    stream->write_queue_.pop_front();
    done.Complete(0);
  }
  size_t amount = 0;
  if (!stream->write_queue_.empty()) {
    amount = static_cast<size_t>(std::min<uint64_t>(length, stream->outbound_available_));
    DebugPrint(stream, "sending %d bytes of stream %d", amount, id);
    if (amount > 0) {
      *data_flags |= NGHTTP2_DATA_FLAG_NO_COPY;
      stream->outbound_available_ -= amount;
      session->SubtractSessionMemory(amount);
    }
  }
  const bool shut = (stream->flags_ & kWriteShut) != 0;
  if (amount > 0 || shut) {
    if (stream->outbound_available_ == 0 && shut) {
      DebugPrint(stream, "no more data to send");
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
      if ((stream->flags_ & kWantsTrailers) != 0 && !stream->IsDestroyed()) {
        *data_flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        stream->flags_ &= ~kWantsTrailers;
        Environment* env = stream->env();
        engine::HandleScope scope(env->isolate());
        engine::Context::Scope context_scope(env->context());
        engine::Local<engine::Function> handler = env->http2_session_on_stream_trailers();
        if (!handler.IsEmpty() && env->may_call_into_script()) {
          (void)stream->MakeCallback(handler, 0, nullptr);
        }
      }
    }
    stream->stats_.bytes_sent += amount;
    return static_cast<ssize_t>(amount);
  }
  // Bytes handed over and not yet taken by the send-data callback.
  if (!stream->write_queue_.empty()) return NGHTTP2_ERR_DEFERRED;
  DebugPrint(stream, "waiting for more data");
  stream->ReportWantsWrite(length);
  if (stream->outbound_available_ > 0 || (stream->flags_ & kWriteShut) != 0) {
    return ReadBody(session->library(), id, nullptr, length, data_flags, nullptr, user_data);
  }
  return NGHTTP2_ERR_DEFERRED;
}

// ---- Received headers -------------------------------------------------------------

bool H2Stream::AddInboundHeader(nghttp2_rcbuf* name, nghttp2_rcbuf* value, uint8_t flags) {
  if (IsDestroyed() || name == nullptr || value == nullptr) return true;
  const size_t name_length = nghttp2_rcbuf_get_buf(name).len;
  if (name_length == 0) return true;
  H2Session* owner = session();
  if (owner == nullptr) return true;
  const uint64_t length = name_length + nghttp2_rcbuf_get_buf(value).len + 32;
  if (!owner->HasRoomFor(length) || headers_.size() >= max_header_pairs_ ||
      headers_length_ + length > max_header_length_) {
    return false;
  }
  if (stats_.first_header_time == 0) stats_.first_header_time = uv_hrtime();
  headers_.emplace_back(name, value, flags);
  headers_length_ += static_cast<uint32_t>(length);
  owner->AddSessionMemory(length);
  return true;
}

void H2Stream::ClearHeaders() {
  if (H2Session* owner = session()) owner->SubtractSessionMemory(headers_length_);
  headers_length_ = 0;
  headers_.clear();
}

// ---- Submissions ------------------------------------------------------------------

int H2Stream::SendResponse(const H2HeaderList& headers, int options) {
  H2Session* owner = session();
  if (IsDestroyed() || owner == nullptr || owner->IsDestroyed()) return NGHTTP2_ERR_INVALID_STATE;
  H2SessionScope scope(owner);
  DebugPrint(this, "submitting response");
  if ((options & kTrailers) != 0) flags_ |= kWantsTrailers;
  nghttp2_data_provider provider = Provider();
  const bool body = (flags_ & kWriteShut) == 0 && (options & kNoBody) == 0;
  const int result = nghttp2_submit_response(owner->library(), id_, headers.data(),
                                             headers.size(), body ? &provider : nullptr);
  CHECK_NE(result, NGHTTP2_ERR_NOMEM);
  return result;
}

int H2Stream::SendInformational(const H2HeaderList& headers) {
  H2Session* owner = session();
  if (IsDestroyed() || owner == nullptr || owner->IsDestroyed()) return NGHTTP2_ERR_INVALID_STATE;
  H2SessionScope scope(owner);
  DebugPrint(this, "sending %d informational headers", headers.size());
  const int result = nghttp2_submit_headers(owner->library(), NGHTTP2_FLAG_NONE, id_, nullptr,
                                            headers.data(), headers.size(), nullptr);
  CHECK_NE(result, NGHTTP2_ERR_NOMEM);
  return result;
}

int H2Stream::SendTrailers(const H2HeaderList& headers) {
  H2Session* owner = session();
  if (IsDestroyed() || owner == nullptr || owner->IsDestroyed()) return NGHTTP2_ERR_INVALID_STATE;
  H2SessionScope scope(owner);
  DebugPrint(this, "sending %d trailers", headers.size());
  int result;
  if (headers.size() > 0) {
    result = nghttp2_submit_trailer(owner->library(), id_, headers.data(), headers.size());
  } else {
    // No empty trailer block: an empty DATA frame ends the stream instead.
    nghttp2_data_provider provider = Provider();
    result = nghttp2_submit_data(owner->library(), NGHTTP2_FLAG_END_STREAM, id_, &provider);
  }
  CHECK_NE(result, NGHTTP2_ERR_NOMEM);
  return result;
}

int H2Stream::SendPriority(const nghttp2_priority_spec& spec, bool silent) {
  H2Session* owner = session();
  if (IsDestroyed() || owner == nullptr || owner->IsDestroyed()) return NGHTTP2_ERR_INVALID_STATE;
  H2SessionScope scope(owner);
  DebugPrint(this, "sending priority");
  const int result =
      silent ? nghttp2_session_change_stream_priority(owner->library(), id_, &spec)
             : nghttp2_submit_priority(owner->library(), NGHTTP2_FLAG_NONE, id_, &spec);
  CHECK_NE(result, NGHTTP2_ERR_NOMEM);
  return result;
}

H2Stream* H2Stream::SendPushPromise(const H2HeaderList& headers, int options, int32_t* result) {
  H2Session* owner = session();
  if (IsDestroyed() || owner == nullptr || owner->IsDestroyed()) {
    *result = NGHTTP2_ERR_INVALID_STATE;
    return nullptr;
  }
  // The library refuses a promise to a peer that disabled push only when
  // it comes to send it; refuse it here, before a stream is made for it.
  if (nghttp2_session_get_remote_settings(owner->library(), NGHTTP2_SETTINGS_ENABLE_PUSH) == 0) {
    *result = NGHTTP2_ERR_PUSH_DISABLED;
    return nullptr;
  }
  H2SessionScope scope(owner);
  DebugPrint(this, "sending push promise");
  *result = nghttp2_submit_push_promise(owner->library(), NGHTTP2_FLAG_NONE, id_, headers.data(),
                                        headers.size(), nullptr);
  CHECK_NE(*result, NGHTTP2_ERR_NOMEM);
  if (*result < 1) return nullptr;
  return owner->OpenStream(*result, NGHTTP2_HCAT_HEADERS, options);
}

void H2Stream::SendReset(uint32_t code) {
  H2Session* owner = session();
  if (IsDestroyed() || owner == nullptr) return;
  code_ = code;
  // A CANCEL asked for inside a scope waits for the write in progress.
  if (owner->in_scope() && code == NGHTTP2_CANCEL) {
    owner->PostponeReset(id_);
    return;
  }
  if (owner->FlushOutput()) {
    owner->PostponeReset(id_);
    return;
  }
  SendPendingReset();
}

void H2Stream::SendPendingReset() {
  H2Session* owner = session();
  if (IsDestroyed() || owner == nullptr || owner->IsDestroyed()) return;
  H2SessionScope scope(owner);
  CHECK_EQ(nghttp2_submit_rst_stream(owner->library(), NGHTTP2_FLAG_NONE, id_, code_), 0);
}

// ---- Teardown ---------------------------------------------------------------------

void H2Stream::Teardown() {
  if (IsDestroyed()) return;
  H2Session* owner = session();
  if (owner != nullptr && owner->HasPendingReset(id_)) SendPendingReset();
  flags_ |= kDestroyed;
  DebugPrint(this, "tearing down stream");
  // Headers never delivered go back to the library now, while it exists.
  ClearHeaders();
  StrongRef entry;
  if (owner != nullptr) {
    auto found = owner->streams_.find(id_);
    if (found != owner->streams_.end() && found->second.get() == this) {
      entry = std::move(found->second);
      owner->streams_.erase(found);
      owner->SubtractSessionMemory(sizeof(*this));
    }
  }
  stats_.end_time = uv_hrtime();
  if (owner != nullptr) {
    owner->StreamTornDown(stats_.end_time - stats_.start_time);
    PublishStatistics();
  }
  // Writes that never reached the library end on the next turn; a write
  // still on the wire holds the stream until it completes. A stream with
  // nothing queued goes once the last reference to it does (at the latest
  // when this call returns).
  if (write_queue_.empty()) {
    StrongRef keep(this);
    Detach();
    return;
  }
  env()->SetImmediate([keep = StrongRef(this), entry, this](Environment*) {
    while (!write_queue_.empty()) {
      H2OutputChunk chunk = std::move(write_queue_.front());
      write_queue_.pop_front();
      chunk.Complete(UV_ECANCELED);
    }
    Detach();
  });
}

void H2Stream::MemoryInfo(MemoryGraph* graph) const {
  for (const NgHeader& header : headers_) graph->AddVertex("NgHeader", header.length(), "headers");
  for (const H2OutputChunk& chunk : write_queue_) {
    graph->AddVertex("H2OutputChunk", sizeof(chunk) + chunk.buffer.len, "writeQueue");
  }
}

}  // namespace fesk
