// HTTP/2 sessions: set-up, input and output, memory accounting and the
// framing library's callbacks (see h2_session.h).
#include "http/h2_session.h"

#include <algorithm>
#include <cstring>

#include "core/assert.h"
#include "core/coded_errors.h"
#include "core/debug_print.h"
#include "core/memory_graph.h"
#include "core/environment.h"
#include "core/process_utils.h"
#include "core/script_call_scope.h"
#include "encoding/buffer_helpers.h"
#include "net/read_buffer.h"

namespace fesk {

namespace {

// Each block the library allocates starts with this header: the counted
// size of the whole block, or 0 once it is no longer counted.
constexpr size_t kBlockHeader = sizeof(uint64_t);

// The library's message for a peer that does not speak HTTP/2 at all
// (its first frame is no SETTINGS frame).
constexpr char kBadPeerMessage[] =
    "Remote peer returned unexpected data while we expected SETTINGS frame.  Perhaps, peer does "
    "not support HTTP/2 properly.";

// Zeros for padding, sent from here without a copy.
const uint8_t kZeroPadding[256] = {};

// Copies the bytes, one character for each, so the caller's buffer may go afterwards. A string the
// engine cannot make ends the process.
engine::Local<engine::String> OneByte(engine::Isolate* isolate, const uint8_t* data,
                                      size_t length) {
  return engine::String::NewFromOneByte(isolate, data, engine::NewStringType::kNormal,
                                        static_cast<int>(length))
      .ToLocalChecked();
}

// The library's pointer lies just behind the header: for a block at address 1000 the header is at
// 992. Only valid for blocks that came from Reallocate.
uint64_t* HeaderOf(void* block) { return static_cast<uint64_t*>(block) - 1; }

// A failed realloc leaves the old block intact, so trying again with the same pointer is correct.
// The callers add the header size, so `size` is never zero here.
void* ReallocRetried(void* block, size_t size) {
  void* result = realloc(block, size);
  if (result == nullptr) {
    NotifyLowMemory();
    result = realloc(block, size);
  }
  return result;
}

// The HTTP/2 error code for a frame the library could not send.
uint32_t FrameErrorCode(int library_error) {
  // Errors not listed, fatal ones included, are reported as an internal error.
  switch (library_error) {
    case NGHTTP2_ERR_REFUSED_STREAM:
      return NGHTTP2_REFUSED_STREAM;
    case NGHTTP2_ERR_HTTP_MESSAGING:
    case NGHTTP2_ERR_HTTP_HEADER:
    case NGHTTP2_ERR_PROTO:
      return NGHTTP2_PROTOCOL_ERROR;
    case NGHTTP2_ERR_FLOW_CONTROL:
      return NGHTTP2_FLOW_CONTROL_ERROR;
    case NGHTTP2_ERR_HEADER_COMP:
      return NGHTTP2_COMPRESSION_ERROR;
    case NGHTTP2_ERR_FRAME_SIZE_ERROR:
      return NGHTTP2_FRAME_SIZE_ERROR;
    default:
      return NGHTTP2_INTERNAL_ERROR;
  }
}

// A PUSH_PROMISE arrives on the stream of the request, but its headers belong to the promised
// stream: a promise of stream 2 sent on stream 1 gives 2.
int32_t FrameStreamId(const nghttp2_frame* frame) {
  return frame->hd.type == NGHTTP2_PUSH_PROMISE ? frame->push_promise.promised_stream_id
                                                : frame->hd.stream_id;
}

engine::Local<engine::String> FieldsKey(engine::Isolate* isolate) {
  return NetName(isolate, "fields");
}

engine::Local<engine::String> FinishedHookKey(engine::Isolate* isolate) {
  return NetName(isolate, "finishedHook");
}

}  // namespace

// ---- The library's callbacks ------------------------------------------------------

struct H2Callbacks {
  // The pointer is the `this` that the constructor gave the library along with the callbacks.
  static H2Session* From(void* user_data) { return static_cast<H2Session*>(user_data); }

  // Starts a header block. An unknown id opens a stream, or refuses it; a known one, as for a
  // response or trailers, starts again with an empty list and the new category.
  static int BeginHeaders(nghttp2_session* library, const nghttp2_frame* frame, void* data) {
    H2Session* session = From(data);
    const int32_t id = FrameStreamId(frame);
    DebugPrint(session, "beginning headers for stream %d", id);
    if (H2Stream* stream = session->FindStream(id)) {
      if (!stream->IsDestroyed()) {
        stream->ClearHeaders();
        stream->headers_category_ = frame->headers.cat;
      }
      return 0;
    }
    // The tests run in order and stop at the first that fails, so the stream object is made only
    // when both the stream limit and the memory limit leave room.
    const bool refused =
        session->streams_.size() >=
            nghttp2_session_get_local_settings(library, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS) ||
        !session->HasRoomFor(sizeof(H2Stream)) ||
        session->OpenStream(id, frame->headers.cat, 0) == nullptr;
    if (refused) {
      // Counts refusals in a row, as an accepted stream sets it back to 0. The old value is
      // compared: with a maximum of 100, the first 101 refusals reset only their stream and the
      // next one fails the whole session.
      const uint32_t rejected = session->rejected_streams_++;
      if (rejected > session->script_fields()->max_rejected_streams) {
        return NGHTTP2_ERR_CALLBACK_FAILURE;
      }
      CHECK_EQ(nghttp2_submit_rst_stream(library, NGHTTP2_FLAG_NONE, id,
                                         NGHTTP2_ENHANCE_YOUR_CALM),
               0);
      // Ends this stream alone and keeps the connection. The reset is submitted first because the
      // library would otherwise choose an error code of its own.
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    session->rejected_streams_ = 0;
    return 0;
  }

  static int HeaderField(nghttp2_session*, const nghttp2_frame* frame, nghttp2_rcbuf* name,
                         nghttp2_rcbuf* value, uint8_t flags, void* data) {
    H2Session* session = From(data);
    H2Stream* stream = session->FindStream(FrameStreamId(frame));
    if (stream == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    // Fields for a stream already torn down are ignored without an error, since the rest of the
    // block must still be read.
    if (stream->IsDestroyed()) return 0;
    // When the stream does not take the field, only this stream is reset; other streams go on.
    if (!stream->AddInboundHeader(name, value, flags)) {
      stream->SendReset(NGHTTP2_ENHANCE_YOUR_CALM);
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    return 0;
  }

  // An invalid or empty DATA frame; non-zero once there were too many.
  static int CountInvalidFrame(H2Session* session) {
    // The old value is compared, so with the default maximum of 1000 the first 1001 frames pass
    // and the next one fails. The failure makes the library's receive call return an error, and
    // ProcessInput then reports custom_input_error_ with it.
    const uint32_t seen = session->invalid_frames_++;
    if (seen > session->script_fields()->max_invalid_frames) {
      session->custom_input_error_ = ErrorCodeText(ErrorCode::kHttp2TooManyInvalidFrames);
      DebugPrint(session, "too many invalid frames");
      return 1;
    }
    return 0;
  }

  static int FrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* data) {
    H2Session* session = From(data);
    ++session->stats_.frames_received;
    DebugPrint(session, "frame type %d received", static_cast<int>(frame->hd.type));
    switch (frame->hd.type) {
      case NGHTTP2_DATA: {
        H2Stream* stream = session->FindStream(frame->hd.stream_id);
        // The frame's bytes have already gone through DataChunk, so only the end is left to
        // report. Returning here also keeps an empty frame that ends the stream out of the invalid
        // count.
        if (stream != nullptr && !stream->IsDestroyed() &&
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
          engine::HandleScope scope(session->env()->isolate());
          stream->ReportRead(UV_EOF, uv_buf_init(nullptr, 0));
          return 0;
        }
        // An empty DATA frame that does not end the stream carries nothing but still costs work,
        // so it counts towards the limit.
        if (frame->hd.length != 0) return 0;
        return CountInvalidFrame(session);
      }
      case NGHTTP2_HEADERS:
      case NGHTTP2_PUSH_PROMISE:
        DeliverHeaders(session, frame);
        break;
      case NGHTTP2_PRIORITY:
        // Checked first, so that a session without listeners makes no call into script for these
        // frames.
        if (session->script_fields()->priority_listeners != 0) DeliverPriority(session, frame);
        break;
      case NGHTTP2_SETTINGS:
        DeliverSettings(session, frame);
        break;
      case NGHTTP2_PING:
        DeliverPing(session, frame);
        break;
      case NGHTTP2_GOAWAY:
        DeliverGoaway(session, frame);
        break;
      case NGHTTP2_ALTSVC:
        if ((session->script_fields()->bits & kListensForAltService) != 0) {
          DeliverAltService(session, frame);
        }
        break;
      case NGHTTP2_ORIGIN:
        DeliverOrigins(session, frame);
        break;
      default:
        break;
    }
    return 0;
  }

  static int FrameSent(nghttp2_session* library, const nghttp2_frame* frame, void* data) {
    H2Session* session = From(data);
    ++session->stats_.frames_sent;
    // The type test matters: END_STREAM has the same bit value as the ACK flag of SETTINGS and
    // PING frames, which are sent through here too.
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0 && session->kind() == H2Session::kServer &&
        (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS)) {
      ResetIfAnswered(session, library, frame->hd.stream_id);
    }
    return 0;
  }

  // A server's whole answer has left while the request body is still
  // coming: when script said that nothing read that body as it ended its
  // answer, and nothing has read it since, the client is asked to stop
  // sending with RST_STREAM NO_ERROR (which HTTP/2 allows after a complete
  // answer). Otherwise a client uploading more than the stream's window
  // would wait for ever for a window that only reading opens.
  static void ResetIfAnswered(H2Session* session, nghttp2_session* library, int32_t id) {
    H2Stream* stream = session->FindStream(id);
    // The last test is non-zero both when the client has already ended its side and when the
    // library no longer knows the stream; neither needs a reset.
    if (stream == nullptr || stream->IsDestroyed() ||
        (stream->flags_ & (H2Stream::kReading | H2Stream::kClosed)) != 0 ||
        (stream->flags_ & H2Stream::kUnread) == 0 ||
        nghttp2_session_get_stream_remote_close(library, id) != 0) {
      return;
    }
    DebugPrint(session, "stream %d answered before its request ended: reset with NO_ERROR", id);
    // StreamClosed passes this flag to script, which can then tell this reset from a real failure.
    stream->flags_ |= H2Stream::kAnsweredReset;
    stream->code_ = NGHTTP2_NO_ERROR;
    // Submitted while WriteOutput is still collecting frames, so the reset can leave in the same
    // write as the end of the answer.
    CHECK_EQ(nghttp2_submit_rst_stream(library, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR), 0);
  }

  static int FrameNotSent(nghttp2_session*, const nghttp2_frame* frame, int error, void* data) {
    H2Session* session = From(data);
    DebugPrint(session, "frame type %d was not sent, code: %d", static_cast<int>(frame->hd.type),
               error);
    // Frames dropped because their stream or session is closing are a normal result of closing and
    // are not reported to script as errors.
    if (error != NGHTTP2_ERR_SESSION_CLOSING && error != NGHTTP2_ERR_STREAM_CLOSING &&
        error != NGHTTP2_ERR_STREAM_CLOSED &&
        session->script_fields()->frame_error_listeners != 0) {
      engine::Isolate* isolate = session->env()->isolate();
      engine::HandleScope scope(isolate);
      engine::Context::Scope context_scope(session->env()->context());
      engine::Local<engine::Value> argv[] = {
          engine::Integer::New(isolate, frame->hd.stream_id),
          engine::Integer::New(isolate, frame->hd.type),
          engine::Integer::NewFromUnsigned(isolate, FrameErrorCode(error))};
      (void)session->CallHandler(session->env()->http2_session_on_frame_error(), 3, argv);
      return 0;
    }
    H2Stream* stream = session->FindStream(FrameStreamId(frame));
    // The error was not reported to script: headers still held for this stream are dropped, which
    // gives their buffers back.
    if (stream != nullptr && !stream->IsDestroyed() && !stream->headers_.empty()) {
      DebugPrint(session, "clearing the headers of stream %d", stream->id());
      stream->ClearHeaders();
    }
    return 0;
  }

  static int StreamClosed(nghttp2_session*, int32_t id, uint32_t code, void* data) {
    H2Session* session = From(data);
    DebugPrint(session, "stream %d closed with code: %d", id, code);
    H2Stream* stream = session->FindStream(id);
    if (stream == nullptr || stream->IsDestroyed()) return 0;
    // The handler or Teardown can drop the session's hold on the stream, so this reference keeps
    // it alive to the end.
    StrongRef keep(stream);
    stream->flags_ |= H2Stream::kClosed;
    stream->code_ = code;
    engine::Isolate* isolate = session->env()->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(session->env()->context());
    engine::Local<engine::Function> handler = session->env()->http2_session_on_stream_close();
    engine::Local<engine::Value> result;
    // Script takes charge of the stream by returning anything but false, undefined included. If
    // there is no handler, or script may not run, the stream is torn down here.
    bool keep_stream = false;
    if (!handler.IsEmpty() && session->env()->may_call_into_script()) {
      engine::Local<engine::Value> argv[] = {
          engine::Integer::NewFromUnsigned(isolate, code),
          engine::Boolean::New(isolate, (stream->flags_ & H2Stream::kAnsweredReset) != 0)};
      keep_stream = stream->MakeCallback(handler, 2, argv).ToLocal(&result) && !result->IsFalse();
    }
    // A handler that threw or answered false leaves the stream to us.
    if (!keep_stream) stream->Teardown();
    return 0;
  }

  // Hands received body bytes to the stream's listener and keeps both flow-control windows in step
  // with what was taken.
  static int DataChunk(nghttp2_session* library, uint8_t flags, int32_t id, const uint8_t* bytes,
                       size_t length, void* data) {
    H2Session* session = From(data);
    DebugPrint(session, "buffering data chunk for stream %d, size: %d, flags: %d", id, length,
               flags);
    engine::HandleScope scope(session->env()->isolate());
    if (length == 0) return 0;
    // The connection's window opens at once; the stream's as script reads.
    CHECK_EQ(nghttp2_session_consume_connection(library, length), 0);
    H2Stream* stream = session->FindStream(id);
    // This comes after the connection's window was credited; otherwise bytes for a dead stream
    // would shrink the window the other streams share.
    if (stream == nullptr || stream->IsDestroyed()) return 0;
    StrongRef keep(stream);
    stream->stats_.bytes_received += length;
    if (stream->stats_.first_byte_time == 0) stream->stats_.first_byte_time = uv_hrtime();
    // A listener may offer less room than asked: 10000 bytes with 4096-byte buffers go as 4096,
    // 4096 and 1808. Script can destroy the stream in between, which ends the loop.
    while (length > 0 && !stream->IsDestroyed()) {
      uv_buf_t buffer = stream->ReportAlloc(length);
      const size_t amount = std::min<size_t>(buffer.len, length);
      // Without a buffer of its own the listener gets a pointer straight into the session's input,
      // with no copy.
      if (buffer.base == nullptr) {
        buffer.base = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes));
      } else {
        memcpy(buffer.base, bytes, amount);
      }
      buffer.len = static_cast<unsigned int>(amount);
      stream->ReportRead(static_cast<ssize_t>(amount), buffer);
      // Asked after the report, because that call may have paused the stream. Bytes taken while it
      // is paused are only added up, so the peer's window for the stream does not open yet.
      if (stream->IsReading()) {
        nghttp2_session_consume_stream(library, id, amount);
      } else {
        stream->consumed_while_paused_ += amount;
      }
      // Lets a large backlog out in the middle of the input; this may start a write, which then
      // leads to the pause below.
      if (session->output_length_ > 4096 || stream->outbound_available_ > 4096) {
        session->FlushOutput();
      }
      bytes += amount;
      length -= amount;
      // A listener without room would otherwise keep this loop running without progress.
      if (amount == 0) break;
    }
    // WriteOutput stops reading whenever it leaves a write under way, which is what the CHECK
    // relies on. The rest of the input stays where it is until OnStreamAfterWrite resumes it.
    if ((session->flags_ & H2Session::kWriteInProgress) != 0) {
      CHECK(session->flags_ & H2Session::kReadingStopped);
      session->flags_ |= H2Session::kInputPaused;
      DebugPrint(session, "pausing input while a write is in progress");
      return NGHTTP2_ERR_PAUSE;
    }
    return 0;
  }

  static int InvalidFrame(nghttp2_session*, const nghttp2_frame*, int error, void* data) {
    H2Session* session = From(data);
    DebugPrint(session, "invalid frame received (%d/%d), code: %d", session->invalid_frames_,
               session->script_fields()->max_invalid_frames, error);
    // Counted whatever the error is, so many small faults end the session even if none of them is
    // fatal.
    if (CountInvalidFrame(session) != 0) return 1;
    // Other errors are left to the library, which answers them itself, and go no further than the
    // count.
    if (nghttp2_is_fatal(error) || error == NGHTTP2_ERR_STREAM_CLOSED) {
      engine::HandleScope scope(session->env()->isolate());
      engine::Context::Scope context_scope(session->env()->context());
      session->ReportError(error);
    }
    return 0;
  }

  static int InvalidHeader(nghttp2_session*, const nghttp2_frame*, nghttp2_rcbuf*,
                           nghttp2_rcbuf*, uint8_t, void*) {
    return 0;  // the field is dropped and the stream goes on
  }

  // Returns the padded payload length, which has to lie between the frame's present length and
  // `maximum`.
  static ssize_t ChoosePadding(nghttp2_session*, const nghttp2_frame* frame, size_t maximum,
                               void* data) {
    H2Session* session = From(data);
    const size_t length = frame->hd.length;
    switch (session->padding_mode_) {
      case 1: {  // aligned: the frame with its 9-byte header a multiple of 8
        // For a length of 10 the remainder of 19 is 3, so the result is 15, and 15 + 9 = 24. When
        // `maximum` is smaller it wins, and the frame is then not aligned.
        const size_t remainder = (length + 9) % 8;
        if (remainder == 0) return static_cast<ssize_t>(length);
        return static_cast<ssize_t>(std::min(length + 8 - remainder, maximum));
      }
      case 2:
        return static_cast<ssize_t>(maximum);
      default:
        return static_cast<ssize_t>(length);
    }
  }

  static int LibraryError(nghttp2_session*, const char* message, size_t length, void* data) {
    H2Session* session = From(data);
    DebugPrint(session, "library error: %s", std::string(message, length));
    // This callback receives only text, so the message has to be matched exactly; the 1 taken off
    // is the terminating zero of the array.
    if (length == sizeof(kBadPeerMessage) - 1 && memcmp(message, kBadPeerMessage, length) == 0) {
      engine::HandleScope scope(session->env()->isolate());
      engine::Context::Scope context_scope(session->env()->context());
      session->ReportError(NGHTTP2_ERR_PROTO);
    }
    return 0;
  }

  // The payload of a DATA frame whose bytes were reserved without a copy:
  // its header, the pad length, the stream's own buffers, zeros.
  static int SendData(nghttp2_session*, nghttp2_frame* frame, const uint8_t* header,
                      size_t length, nghttp2_data_source*, void* data) {
    H2Session* session = From(data);
    H2Stream* stream = session->FindStream(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    session->AppendOutputBytes(header, 9);
    // The library's padlen includes the pad-length byte itself: a padlen of 5 writes a byte with
    // value 4 and then 4 zeros. The byte can hold at most 255, which kZeroPadding covers.
    const size_t padding = frame->data.padlen;
    if (padding > 0) {
      CHECK_LE(padding - 1, 0xffu);
      const uint8_t pad_length = static_cast<uint8_t>(padding - 1);
      session->AppendOutputBytes(&pad_length, 1);
    }
    DebugPrint(session, "sending %d bytes of data for stream %d", length, stream->id());
    // Takes exactly `length` bytes off the front of the stream's queue. With 100 to send and
    // chunks of 60 and 80, the first moves whole and the second gives 40 and keeps 40.
    while (length > 0) {
      CHECK(!stream->write_queue_.empty());
      H2OutputChunk& head = stream->write_queue_.front();
      if (head.buffer.len > length) {
        // A copy the stream owns may go before this write completes (with
        // a torn-down stream): its first bytes go as the session's own.
        if (head.owned != nullptr) {
          session->AppendOutputBytes(reinterpret_cast<const uint8_t*>(head.buffer.base), length);
        } else {
          // Sent without its request, which stays with the remainder in the queue, so the write
          // completes only when its last bytes have gone out.
          session->QueueOutputChunk(H2OutputChunk(
              nullptr, uv_buf_init(head.buffer.base, static_cast<unsigned>(length))));
        }
        head.buffer.base += length;
        head.buffer.len -= static_cast<unsigned>(length);
        break;
      }
      length -= head.buffer.len;
      // The stream has to live until the request is completed; Complete drops this reference
      // afterwards.
      if (head.request != nullptr) head.stream_ref.Reset(stream);
      session->QueueOutputChunk(std::move(head));
      stream->write_queue_.pop_front();
    }
    if (padding > 1) {
      session->QueueOutputChunk(H2OutputChunk(
          nullptr, uv_buf_init(reinterpret_cast<char*>(const_cast<uint8_t*>(kZeroPadding)),
                               static_cast<unsigned>(padding - 1))));
    }
    return 0;
  }

  static void DeliverHeaders(H2Session* session, const nghttp2_frame* frame) {
    const int32_t id = FrameStreamId(frame);
    DebugPrint(session, "handling headers for stream %d", id);
    H2Stream* stream = session->FindStream(id);
    // Nothing can be delivered to a stream that was torn down between the start of its headers and
    // this frame.
    if (stream == nullptr || stream->IsDestroyed()) return;
    StrongRef keep(stream);
    Environment* env = session->env();
    engine::Isolate* isolate = env->isolate();
    engine::HandleScope scope(isolate);
    engine::Local<engine::Context> context = env->context();
    engine::Context::Scope context_scope(context);
    H2BindingState* state = session->binding_state();
    // Both lists are made whole from their elements: setting them one by
    // one costs a property definition each.
    const size_t count = stream->headers_.size();
    // Names and values alternate, so header i takes slots 2i and 2i + 1; up to 32 headers fit
    // without a heap allocation.
    InlineBuffer<engine::Local<engine::Value>, 64> texts(count * 2);
    InlineBuffer<engine::Local<engine::Value>, 8> never_indexed(count);
    size_t sensitive_count = 0;
    for (size_t i = 0; i < count; ++i) {
      const NgHeader& header = stream->headers_[i];
      engine::Local<engine::String> name = HeaderText(session, state, header.name());
      if (name.IsEmpty()) return;
      engine::Local<engine::String> value = HeaderText(session, state, header.value());
      if (value.IsEmpty()) return;
      texts[2 * i] = name;
      texts[2 * i + 1] = value;
      // The sender marked this field as one that must never enter a compression table. Script gets
      // the names, so that it can keep the mark when it passes the headers on.
      if ((header.flags() & NGHTTP2_NV_FLAG_NO_INDEX) != 0) never_indexed[sensitive_count++] = name;
    }
    engine::Local<engine::Array> pairs = engine::Array::New(isolate, texts.out(), count * 2);
    if (pairs.IsEmpty()) return;
    // Most heads have no never-indexed header: undefined stands for none.
    engine::Local<engine::Value> sensitive = engine::Undefined(isolate);
    if (sensitive_count > 0) {
      sensitive = engine::Array::New(isolate, never_indexed.out(), sensitive_count);
      if (sensitive.IsEmpty()) return;
    }
    // All texts are copied by now, so the library's buffers go back before the handler runs any
    // script.
    stream->ClearHeaders();
    engine::Local<engine::Value> argv[] = {
        stream->object(),
        engine::Integer::New(isolate, id),
        engine::Integer::New(isolate, stream->headers_category_),
        engine::Integer::New(isolate, frame->hd.flags),
        pairs,
        sensitive};
    (void)session->CallHandler(env->http2_session_on_headers(), 6, argv);
  }

  // A received header's text as a script string: a name of the library's
  // static table is made once; other texts are copied and their buffer
  // leaves the session's count at once.
  static engine::Local<engine::String> HeaderText(H2Session* session, H2BindingState* state,
                                                  nghttp2_rcbuf* buffer) {
    engine::Isolate* isolate = session->env()->isolate();
    // Static buffers belong to the library's built-in table and have no size header before them,
    // so they must never reach UntrackBuffer.
    if (nghttp2_rcbuf_is_static(buffer)) return state->StaticHeaderName(buffer);
    nghttp2_vec bytes = nghttp2_rcbuf_get_buf(buffer);
    // An empty buffer stays counted, and Free subtracts it later when it is released.
    if (bytes.len == 0) return engine::String::Empty(isolate);
    // Works because the library places its buffer object at the start of the block it allocated,
    // directly behind our header.
    session->UntrackBuffer(buffer);
    return OneByte(isolate, bytes.base, bytes.len);
  }

  static void DeliverPriority(H2Session* session, const nghttp2_frame* frame) {
    engine::Isolate* isolate = session->env()->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(session->env()->context());
    const nghttp2_priority_spec& spec = frame->priority.pri_spec;
    engine::Local<engine::Value> argv[] = {engine::Integer::New(isolate, frame->hd.stream_id),
                                           engine::Integer::New(isolate, spec.stream_id),
                                           engine::Integer::New(isolate, spec.weight),
                                           engine::Boolean::New(isolate, spec.exclusive != 0)};
    (void)session->CallHandler(session->env()->http2_session_on_priority(), 4, argv);
  }

  static void DeliverSettings(H2Session* session, const nghttp2_frame* frame) {
    engine::Isolate* isolate = session->env()->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(session->env()->context());
    if ((frame->hd.flags & NGHTTP2_FLAG_ACK) != 0) {
      // Acknowledgements answer the requests of settingsRequest in order.
      StrongRef settings = session->TakeSettings();
      // An acknowledgement that no request is waiting for is a fault of the peer.
      if (!settings) {
        session->ReportError(NGHTTP2_ERR_PROTO);
        return;
      }
      H2Session::SettingsAnswered(std::move(settings));
      return;
    }
    H2ScriptFields* fields = session->script_fields();
    // Marks the remote settings that script may have read as out of date, whether or not it
    // listens for the change.
    fields->bits &= static_cast<uint8_t>(~kRemoteSettingsCurrent);
    if ((fields->bits & kListensForRemoteSettings) != 0) {
      (void)session->CallHandler(session->env()->http2_session_on_settings(), 0, nullptr);
    }
  }

  static void DeliverPing(H2Session* session, const nghttp2_frame* frame) {
    engine::Isolate* isolate = session->env()->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(session->env()->context());
    if ((frame->hd.flags & NGHTTP2_FLAG_ACK) != 0) {
      StrongRef ping = session->TakePing();
      // Either the peer acknowledged a ping that was not sent, or it answered one twice; script is
      // told of a protocol error.
      if (!ping) {
        session->ReportError(NGHTTP2_ERR_PROTO);
        return;
      }
      H2Session::PingAnswered(std::move(ping), frame->ping.opaque_data);
      return;
    }
    if ((session->script_fields()->bits & kListensForPings) == 0) return;
    engine::Local<engine::Uint8Array> payload;
    // Copied, because the frame's eight bytes are the library's and script may keep the array.
    if (!BufferCopyOf(session->env(), reinterpret_cast<const char*>(frame->ping.opaque_data), 8)
             .ToLocal(&payload)) {
      return;
    }
    engine::Local<engine::Value> argv[] = {payload};
    (void)session->CallHandler(session->env()->http2_session_on_ping(), 1, argv);
  }

  static void DeliverGoaway(H2Session* session, const nghttp2_frame* frame) {
    engine::Isolate* isolate = session->env()->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(session->env()->context());
    const nghttp2_goaway& goaway = frame->goaway;
    engine::Local<engine::Value> opaque = engine::Undefined(isolate);
    // Without extra data the third argument stays undefined, so script never sees an empty array.
    if (goaway.opaque_data_len > 0) {
      engine::Local<engine::Uint8Array> copy;
      if (!BufferCopyOf(session->env(), reinterpret_cast<const char*>(goaway.opaque_data),
                        goaway.opaque_data_len)
               .ToLocal(&copy)) {
        return;
      }
      opaque = copy;
    }
    engine::Local<engine::Value> argv[] = {
        engine::Integer::NewFromUnsigned(isolate, goaway.error_code),
        engine::Integer::New(isolate, goaway.last_stream_id), opaque};
    (void)session->CallHandler(session->env()->http2_session_on_goaway_data(), 3, argv);
  }

  static void DeliverAltService(H2Session* session, const nghttp2_frame* frame) {
    engine::Isolate* isolate = session->env()->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(session->env()->context());
    // The cast holds only because FrameReceived sends nothing but ALTSVC frames here; each
    // extension type has its own payload struct.
    const auto* altsvc = static_cast<const nghttp2_ext_altsvc*>(frame->ext.payload);
    engine::Local<engine::Value> argv[] = {
        engine::Integer::New(isolate, frame->hd.stream_id),
        OneByte(isolate, altsvc->origin, altsvc->origin_len),
        OneByte(isolate, altsvc->field_value, altsvc->field_value_len)};
    (void)session->CallHandler(session->env()->http2_session_on_altsvc(), 3, argv);
  }

  static void DeliverOrigins(H2Session* session, const nghttp2_frame* frame) {
    engine::Isolate* isolate = session->env()->isolate();
    engine::HandleScope scope(isolate);
    engine::Local<engine::Context> context = session->env()->context();
    engine::Context::Scope context_scope(context);
    const auto* origins = static_cast<const nghttp2_ext_origin*>(frame->ext.payload);
    engine::Local<engine::Array> list = engine::Array::New(isolate);
    for (size_t i = 0; i < origins->nov; ++i) {
      const nghttp2_origin_entry& entry = origins->ov[i];
      // An origin that cannot be stored ends the delivery, so script never gets a partial list.
      if (list->Set(context, static_cast<uint32_t>(i),
                    OneByte(isolate, entry.origin, entry.origin_len))
              .IsNothing()) {
        return;
      }
    }
    engine::Local<engine::Value> argv[] = {list};
    (void)session->CallHandler(session->env()->http2_session_on_origin(), 1, argv);
  }
};

// The two callback sets, made once for the process.
class H2CallbackTable {
 public:
  explicit H2CallbackTable(bool padding) {
    CHECK_EQ(nghttp2_session_callbacks_new(&callbacks_), 0);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks_, H2Callbacks::BeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback2(callbacks_, H2Callbacks::HeaderField);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks_, H2Callbacks::FrameReceived);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks_, H2Callbacks::StreamClosed);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks_, H2Callbacks::DataChunk);
    nghttp2_session_callbacks_set_on_frame_not_send_callback(callbacks_,
                                                             H2Callbacks::FrameNotSent);
    nghttp2_session_callbacks_set_on_invalid_header_callback2(callbacks_,
                                                              H2Callbacks::InvalidHeader);
    nghttp2_session_callbacks_set_error_callback(callbacks_, H2Callbacks::LibraryError);
    nghttp2_session_callbacks_set_send_data_callback(callbacks_, H2Callbacks::SendData);
    nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(callbacks_,
                                                                 H2Callbacks::InvalidFrame);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks_, H2Callbacks::FrameSent);
    // Only the second table has this callback, so sessions without padding are not asked for a
    // length for each frame.
    if (padding) {
      nghttp2_session_callbacks_set_select_padding_callback(callbacks_,
                                                            H2Callbacks::ChoosePadding);
    }
  }
  ~H2CallbackTable() { nghttp2_session_callbacks_del(callbacks_); }
  // A copy would delete the same callback set twice.
  H2CallbackTable(const H2CallbackTable&) = delete;
  H2CallbackTable& operator=(const H2CallbackTable&) = delete;

  nghttp2_session_callbacks* get() const { return callbacks_; }

 private:
  nghttp2_session_callbacks* callbacks_ = nullptr;
};

nghttp2_session_callbacks* H2Session::Callbacks(bool padding) {
  // A function-local static is built once even with several threads. The elements are constructed
  // in place, so the deleted copy constructor is no obstacle.
  static const H2CallbackTable tables[] = {H2CallbackTable(false), H2CallbackTable(true)};
  return tables[padding ? 1 : 0].get();
}

// ---- Output chunks ----------------------------------------------------------------

H2OutputChunk::H2OutputChunk(WriteReq* request, uv_buf_t buffer)
    : request(request), buffer(buffer) {
  // Keeps the request alive until Complete has run. Chunks of plain bytes pass a null request.
  if (request != nullptr) request_ref.Reset(request->GetAsyncWrap());
}

// The buffer has to be initialised before `owned`, because the move empties `copy`; members are
// initialised in the order of their declaration.
H2OutputChunk::H2OutputChunk(std::unique_ptr<char[]> copy, size_t length)
    : buffer(uv_buf_init(copy.get(), static_cast<unsigned int>(length))), owned(std::move(copy)) {}

H2OutputChunk::H2OutputChunk(H2OutputChunk&& other) noexcept
    : request(other.request),
      request_ref(std::move(other.request_ref)),
      stream_ref(std::move(other.stream_ref)),
      buffer(other.buffer),
      owned(std::move(other.owned)) {
  // The raw pointer has to be cleared, or both chunks would complete the same request.
  other.request = nullptr;
}

H2OutputChunk& H2OutputChunk::operator=(H2OutputChunk&& other) noexcept {
  // A request this chunk already held is overwritten, not completed, so the target should have
  // none waiting.
  request = other.request;
  request_ref = std::move(other.request_ref);
  stream_ref = std::move(other.stream_ref);
  buffer = other.buffer;
  owned = std::move(other.owned);
  other.request = nullptr;
  return *this;
}

void H2OutputChunk::Complete(int status) {
  WriteReq* done = request;
  // Cleared before Done, which may run script and come back here; a second call then does nothing.
  // The references are dropped last, so the request and its stream live through Done.
  request = nullptr;
  if (done != nullptr) done->Done(status);
  request_ref.Reset();
  stream_ref.Reset();
}

// ---- Session set-up ---------------------------------------------------------------

H2Session::H2Session(H2BindingState* state, engine::Local<engine::Object> object, uint32_t kind)
    : AsyncResourceWrap(state->env(), object, PROVIDER_HTTP2SESSION), state_(state), kind_(kind) {
  MakeWeak();
  stats_.start_time = uv_hrtime();
  engine::Isolate* isolate = env()->isolate();
  // Script and C++ share this memory: script reads and writes it through the "fields" array set
  // below, and C++ through script_fields(), without a call in either direction.
  fields_store_ = engine::ArrayBuffer::NewBackingStore(isolate, sizeof(H2ScriptFields));
  CHECK_NOT_NULL(fields_store_);
  H2ScriptFields* fields = script_fields();
  // Only starting values, as script can write to the same fields.
  fields->max_invalid_frames = 1000;
  fields->max_rejected_streams = 100;
  engine::Local<engine::ArrayBuffer> fields_buffer =
      engine::ArrayBuffer::New(isolate, fields_store_).ToLocalChecked();
  fields_buffer_.Reset(isolate, fields_buffer);

  H2Options options(state, kind);
  session_memory_limit_ = options.session_memory_limit;
  // The option has a floor: a value of 0 becomes 4 on a server and 1 on a client.
  max_header_pairs_ = std::max<uint32_t>(options.max_header_pairs, kind == kServer ? 4 : 1);
  max_pending_pings_ = options.max_pending_pings;
  max_pending_settings_ = options.max_pending_settings;
  padding_mode_ = options.padding_mode;

  // The library copies this struct, so a local is enough. It allocates through it during the call
  // below already, with `this` as user data, so the members used for accounting have to be ready
  // by now.
  nghttp2_mem allocator = {this, LibMalloc, LibFree, LibCalloc, LibRealloc};
  nghttp2_session_callbacks* callbacks = Callbacks(padding_mode_ != 0);
  nghttp2_session* library = nullptr;
  const int result =
      kind == kServer
          ? nghttp2_session_server_new3(&library, callbacks, this, options.library(), &allocator)
          : nghttp2_session_client_new3(&library, callbacks, this, options.library(), &allocator);
  CHECK_EQ(result, 0);
  if (library_ != nullptr) nghttp2_session_del(library_);
  library_ = library;
  output_bytes_.reserve(1024);
  output_chunks_.reserve(32);
  CHECK(object
            ->Set(env()->context(), FieldsKey(isolate),
                  engine::Uint8Array::New(fields_buffer, 0, sizeof(H2ScriptFields))
                      .ToLocalChecked())
            .FromMaybe(false));
}

H2Session::~H2Session() {
  // An open scope would touch the session again in its own destructor.
  CHECK(!in_scope());
  DebugPrint(this, "freeing session");
  // Received headers hold library buffers, which must go back before the
  // library does.
  for (auto& entry : streams_) entry.second.get_as<H2Stream>()->ClearHeaders();
  nghttp2_session_del(library_);
  library_ = nullptr;
  // Each counted block has to have come back by now, either freed or taken out of the count by
  // UntrackBuffer; anything left would be a leak.
  CHECK_EQ(library_memory_, 0u);
  state_.Reset();
  pending_resets_.clear();
  output_bytes_.clear();
  output_chunks_.clear();
  pending_settings_.clear();
  pending_pings_.clear();
  input_store_.reset();
  input_buffer_object_.Reset();
  // Streams script still holds live on without a session.
  streams_.clear();
  fields_buffer_.Reset();
}

void H2Session::New(const engine::FunctionCallbackInfo<engine::Value>& info) {
  Environment* env = GetCallerEnvironment(info);
  H2BindingState* state = H2BindingState::Get(env);
  // Refuses a plain call without `new`, and a context whose binding state does not exist.
  if (!info.IsConstructCall() || state == nullptr) {
    ThrowInvalidState(info.GetIsolate(), "Http2Session must be made with new");
    return;
  }
  CHECK_ARG_IF(info, 0, info[0]->IsUint32() && info[0].As<engine::Uint32>()->Value() <= kClient,
               "session kind (0 or 1)");
  auto* session = new H2Session(state, info.This(), info[0].As<engine::Uint32>()->Value());
  DebugPrint(session, "session created");
}

H2ScriptFields* H2Session::script_fields() const {
  return static_cast<H2ScriptFields*>(fields_store_->Data());
}

// ---- Memory accounting ------------------------------------------------------------

void* H2Session::LibMalloc(size_t size, void* user_data) {
  return static_cast<H2Session*>(user_data)->Reallocate(nullptr, size);
}

void H2Session::LibFree(void* block, void* user_data) {
  static_cast<H2Session*>(user_data)->Free(block);
}

void* H2Session::LibCalloc(size_t count, size_t size, void* user_data) {
  // Catches a product that wraps: with 64-bit sizes, 2^33 times 2^33 gives 0, and 0 divided by the
  // count is not the size.
  if (count != 0) CHECK_EQ(count * size / count, size);
  void* block = static_cast<H2Session*>(user_data)->Reallocate(nullptr, count * size);
  // Memory from realloc is not zeroed, and the library relies on calloc's zeros.
  if (block != nullptr) memset(block, 0, count * size);
  return block;
}

void* H2Session::LibRealloc(void* block, size_t size, void* user_data) {
  return static_cast<H2Session*>(user_data)->Reallocate(block, size);
}

// A zero size frees a block; a new block of zero bytes is still a block
// (a null would read to the library as a failed allocation).
void* H2Session::Reallocate(void* block, size_t size) {
  uint64_t* header = block == nullptr ? nullptr : HeaderOf(block);
  // A block that UntrackBuffer took out of the count stays out: realloc carries the 0 in its
  // header along, and no total changes.
  if (header != nullptr && *header == 0) {
    if (size == 0) {
      free(header);
      return nullptr;
    }
    void* moved = ReallocRetried(header, size + kBlockHeader);
    return moved == nullptr ? nullptr : static_cast<uint64_t*>(moved) + 1;
  }
  const uint64_t old = header == nullptr ? 0 : *header;
  CHECK_GE(library_memory_, old);
  if (size == 0 && header != nullptr) {
    free(header);
    library_memory_ -= old;
    env()->isolate()->AdjustAmountOfExternalAllocatedMemory(-static_cast<int64_t>(old));
    return nullptr;
  }
  // The header is counted as well: a new block of 100 bytes counts 108, and growing it to 200
  // makes that 208, so the totals rise by 100.
  const uint64_t counted = size + kBlockHeader;
  void* moved = ReallocRetried(header, counted);
  // After a failure the old block and its header are unchanged, so the totals have to stay as they
  // are.
  if (moved == nullptr) return nullptr;
  library_memory_ = library_memory_ - old + counted;
  // Signed, because a block that shrinks gives a negative difference.
  env()->isolate()->AdjustAmountOfExternalAllocatedMemory(static_cast<int64_t>(counted) -
                                                         static_cast<int64_t>(old));
  *static_cast<uint64_t*>(moved) = counted;
  return static_cast<uint64_t*>(moved) + 1;
}

void H2Session::Free(void* block) {
  if (block == nullptr) return;
  uint64_t* header = HeaderOf(block);
  const uint64_t counted = *header;
  // An untracked block was subtracted already and only needs freeing.
  if (counted != 0) {
    CHECK_GE(library_memory_, counted);
    library_memory_ -= counted;
    env()->isolate()->AdjustAmountOfExternalAllocatedMemory(-static_cast<int64_t>(counted));
  }
  free(header);
}

void H2Session::UntrackBuffer(void* block) {
  // `block` has to come from the session's allocator. It may come here twice, as two headers can
  // share one buffer; the header is 0 the second time and nothing more is subtracted.
  uint64_t* header = HeaderOf(block);
  CHECK_GE(library_memory_, *header);
  library_memory_ -= *header;
  env()->isolate()->AdjustAmountOfExternalAllocatedMemory(-static_cast<int64_t>(*header));
  *header = 0;
}

bool H2Session::HasRoomFor(uint64_t amount) const {
  // Only a test: nothing is reserved, and the caller has to count the memory once it really takes
  // it. Reaching the limit exactly is still allowed.
  return session_memory_ + library_memory_ + output_bytes_.size() + sizeof(*this) + amount <=
         session_memory_limit_;
}

void H2Session::SubtractSessionMemory(uint64_t amount) {
  // Without this an unbalanced subtraction would wrap to a huge number, and HasRoomFor would
  // refuse everything.
  CHECK_GE(session_memory_, amount);
  session_memory_ -= amount;
}

// ---- Streams ----------------------------------------------------------------------

H2Stream* H2Session::FindStream(int32_t id) const {
  auto found = streams_.find(id);
  // The stream found may already be destroyed but not yet removed, which is why the callbacks also
  // ask IsDestroyed.
  return found == streams_.end() ? nullptr : found->second.get_as<H2Stream>();
}

H2Stream* H2Session::OpenStream(int32_t id, nghttp2_headers_category category, int options) {
  engine::HandleScope scope(env()->isolate());
  engine::Local<engine::Object> object;
  if (!KeptClassTemplate(env(), kH2StreamClass)
           ->InstanceTemplate()
           ->NewInstance(env()->context())
           .ToLocal(&object)) {
    // BeginHeaders treats this null like any other lack of room and refuses the stream.
    return nullptr;
  }
  return new H2Stream(this, object, id, category, options);
}

H2Stream* H2Session::SubmitRequest(const nghttp2_priority_spec* priority,
                                   const H2HeaderList& headers, int options, int32_t* result) {
  CHECK(headers.valid());
  H2SessionScope scope(this);
  // The library copies the provider, so a local will do. With kNoBody it gets none, and the
  // request then ends with its headers.
  nghttp2_data_provider provider;
  provider.source.ptr = nullptr;
  provider.read_callback = H2Stream::ReadBody;
  *result = nghttp2_submit_request(library_, priority, headers.data(), headers.size(),
                                   (options & H2Stream::kNoBody) != 0 ? nullptr : &provider,
                                   nullptr);
  CHECK_NE(*result, NGHTTP2_ERR_NOMEM);
  // The caller reads the cause from `result`: a negative value is the library's error, while a
  // null stream with a positive id means that the script object could not be made.
  if (*result <= 0) return nullptr;
  return OpenStream(*result, NGHTTP2_HCAT_HEADERS, options);
}

bool H2Session::HasPendingReset(int32_t id) const {
  return std::find(pending_resets_.begin(), pending_resets_.end(), id) != pending_resets_.end();
}

bool H2Session::OutputHoldsWriteOf(const H2Stream* stream) const {
  for (const H2OutputChunk& chunk : output_chunks_) {
    // Only chunks with a request count; copied bytes and the first part of a split chunk carry
    // none.
    if (chunk.request != nullptr && chunk.request->stream() == stream) return true;
  }
  return false;
}

// The mean of the lifetimes of the session's closed streams.
void H2Session::StreamTornDown(uint64_t lifetime_ns) {
  // Raised first because the mean below divides by it. Lifetimes of 10 and 20 ms give 10, then 10
  // + (20 - 10) / 2 = 15.
  ++stats_.streams_closed;
  const double lifetime_ms = static_cast<double>(lifetime_ns) / 1e6;
  stats_.mean_stream_time_ms += (lifetime_ms - stats_.mean_stream_time_ms) / stats_.streams_closed;
}

// ---- Input ------------------------------------------------------------------------

void H2Session::AttachToStream(StreamApi* stream) {
  // A session reads from one transport only. The listener it displaces stays in previous_, where
  // ForwardReadError sends read errors.
  CHECK_NULL(source_);
  stream->PushListener(this);
  DebugPrint(this, "attached to a stream");
}

uv_buf_t H2Session::OnStreamAlloc(size_t suggested_size) {
  // OnStreamRead later finds the store behind this buffer again by its base address.
  return AllocateReadBuffer(env(), suggested_size);
}

void H2Session::SetInputChunk(std::unique_ptr<engine::BackingStore> store) {
  // The data pointer is read before the store is moved away. The length is added to the session's
  // memory here and taken off in DropInputChunk, so the two must come in pairs.
  input_buffer_ = uv_buf_init(static_cast<char*>(store->Data()),
                              static_cast<unsigned int>(store->ByteLength()));
  session_memory_ += input_buffer_.len;
  input_store_ = std::move(store);
}

void H2Session::DropInputChunk() {
  // Has to come first, as it needs the length that is reset below.
  SubtractSessionMemory(input_buffer_.len);
  input_offset_ = 0;
  // Drops only the session's own hold; memory that script still refers to through the array buffer
  // lives on.
  input_buffer_object_.Reset();
  input_store_.reset();
  input_buffer_ = uv_buf_init(nullptr, 0);
}

void H2Session::OnStreamRead(ssize_t nread, const uv_buf_t& buf) {
  engine::Isolate* isolate = env()->isolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(env()->context());
  H2SessionScope session_scope(this);
  CHECK_NOT_NULL(source_);
  DebugPrint(this, "receiving %d bytes, offset %d", nread, input_offset_);
  std::unique_ptr<engine::BackingStore> store;
  // Taken back before any early return, so the store is released on errors and at the end of input
  // too.
  if (buf.base != nullptr) store = env()->read_stores().Take(buf.base);
  if (nread <= 0) {
    // Negative values are errors or the end of the input; zero means that nothing was read this
    // time.
    if (nread < 0) ForwardReadError(nread);
    return;
  }
  const size_t length = static_cast<size_t>(nread);
  if (store == nullptr || IsDestroyed()) return;
  CHECK_LE(length, store->ByteLength());
  stats_.bytes_received += length;
  if (input_offset_ == 0) {
    if (store->ByteLength() != length) store = FitReadStore(std::move(store), length);
  } else {
    // The rest of the last chunk, which a write held back, goes first.
    const size_t rest = input_buffer_.len - input_offset_;
    // With 1000 bytes held and 600 of them processed, 400 are left; a read of 500 then makes one
    // chunk of 900.
    std::unique_ptr<engine::BackingStore> merged = NewUninitializedStore(env(), rest + length);
    CHECK_NOT_NULL(merged);
    memcpy(merged->Data(), input_buffer_.base + input_offset_, rest);
    memcpy(static_cast<char*>(merged->Data()) + rest, store->Data(), length);
    store = std::move(merged);
    // Only after the copy, since this frees the old bytes; it also puts the offset back to 0 for
    // the merged chunk.
    DropInputChunk();
  }
  SetInputChunk(std::move(store));
  ProcessInput();
  PauseInputIfIdle();
}

// A read's store cut to the `length` bytes read. A short read is copied
// into a store of its own and the read store kept as the spare of the next
// read (shrinking it would give the allocator a large block to split and
// take back on every read); a long one is shrunk in place.
std::unique_ptr<engine::BackingStore> H2Session::FitReadStore(
    std::unique_ptr<engine::BackingStore> store, size_t length) {
  if (length <= kCopiedInputLimit) {
    std::unique_ptr<engine::BackingStore> copy = NewUninitializedStore(env(), length);
    // If the small store cannot be made, the read store is shrunk instead, as for a long read.
    if (copy != nullptr) {
      memcpy(copy->Data(), store->Data(), length);
      env()->read_stores().KeepSpare(std::move(store));
      return copy;
    }
  }
  store = engine::BackingStore::Reallocate(env()->isolate(), std::move(store), length);
  CHECK_NOT_NULL(store);
  return store;
}

void H2Session::ForwardReadError(ssize_t nread) {
  // The listener below the session on the same transport learns of the failure or the end; the
  // session itself does not act on it here.
  CHECK_NOT_NULL(previous_);
  previous_->OnStreamRead(nread, uv_buf_init(nullptr, 0));
}

void H2Session::ProcessInput() {
  CHECK_NOT_NULL(input_buffer_.base);
  CHECK_LE(input_offset_, input_buffer_.len);
  const size_t length = input_buffer_.len - input_offset_;
  DebugPrint(this, "processing %d bytes, library wants read: %d", length,
             nghttp2_session_want_read(library_));
  // Cleared before the call, so that afterwards the flag tells a pause from a chunk that was used
  // up.
  flags_ &= ~kInputPaused;
  custom_input_error_ = nullptr;
  // The receiving callbacks above run inside this call, so script may have run and closed the
  // session by the time it returns.
  const ssize_t result = nghttp2_session_mem_recv(
      library_, reinterpret_cast<const uint8_t*>(input_buffer_.base) + input_offset_, length);
  CHECK_NE(result, NGHTTP2_ERR_NOMEM);
  // CountInvalidFrame sets the text only together with a failing return, which has to come out
  // here as a negative result.
  CHECK(custom_input_error_ == nullptr || result < 0);
  if ((flags_ & kInputPaused) != 0) {
    CHECK(flags_ & kReadingStopped);
    CHECK_GT(result, 0);
    CHECK_LE(static_cast<size_t>(result), length);
    // The result counts from the old offset: an offset of 200 and a result of 300 give 500. It
    // includes the bytes whose callback asked for the pause, so they are not delivered twice.
    input_offset_ += static_cast<uint64_t>(result);
    return;
  }
  // The chunk goes before the error is reported, so the handler finds no input left in the
  // session.
  DropInputChunk();
  // What the input made the library and script queue leaves at the end of
  // the turn (the scope of the caller schedules it), with what the ticks
  // of those callbacks add: one write for all of it.
  if (result >= 0) return;
  DebugPrint(this, "library failed on input: %d", static_cast<int>(result));
  ReportError(static_cast<int>(result), custom_input_error_);
}

engine::Local<engine::ArrayBuffer> H2Session::InputBufferObject() {
  engine::Isolate* isolate = env()->isolate();
  if (input_buffer_object_.IsEmpty()) {
    // Made once per chunk, when first asked for. The store moves into the array buffer, which the
    // session's handle keeps alive, so input_buffer_ still points at valid memory.
    std::shared_ptr<engine::BackingStore> store(std::move(input_store_));
    input_buffer_object_.Reset(isolate, engine::ArrayBuffer::New(isolate, store).ToLocalChecked());
  }
  return input_buffer_object_.Get(isolate);
}

int H2Session::PauseInputIfIdle() {
  if ((flags_ & kReadingStopped) != 0) return 1;
  const int wants = nghttp2_session_want_read(library_);
  DebugPrint(this, "library wants read: %d", wants);
  // Reading goes on only while the library wants input and no write is out. Waiting for the write
  // keeps a peer that does not read from filling memory with answers.
  if (wants != 0 && (flags_ & kWriteInProgress) == 0) return 0;
  // OnStreamAfterWrite clears the flag and starts reading again once both conditions hold.
  flags_ |= kReadingStopped;
  return source_ == nullptr ? 0 : source_->ReadStop();
}

// ---- Output -----------------------------------------------------------------------

void H2Session::AppendOutputBytes(const uint8_t* data, size_t length) {
  // The chunk gets a null base instead of a pointer, because this vector can move as it grows;
  // WriteOutput fills in the addresses once it has stopped growing.
  output_bytes_.insert(output_bytes_.end(), data, data + length);
  QueueOutputChunk(H2OutputChunk(nullptr, uv_buf_init(nullptr, static_cast<unsigned>(length))));
}

void H2Session::QueueOutputChunk(H2OutputChunk chunk) {
  // The length is read before the move. DataChunk compares this total with its threshold, and
  // FinishOutput sets it back to 0.
  output_length_ += chunk.buffer.len;
  output_chunks_.push_back(std::move(chunk));
}

bool H2Session::FlushOutput() {
  DebugPrint(this, "flushing output");
  // The result is true only when a round of output was already under way and the new frames were
  // left for later; false covers both written and nothing to write.
  if (IsDestroyed()) return false;
  return WriteOutput();
}

bool H2Session::WriteOutput() {
  // An immediate that is still scheduled finds the flag clear and does nothing.
  flags_ &= ~kFlushScheduled;
  // A round lasts from here to FinishOutput, across an asynchronous write. A nested call would
  // otherwise change the buffers that write is using.
  if ((flags_ & kSending) != 0) return true;
  flags_ |= kSending;
  CHECK(output_chunks_.empty());
  CHECK(output_bytes_.empty());
  for (;;) {
    const uint8_t* data;
    // DATA frames sent without a copy come in through SendData during this call, so the chunks end
    // up in wire order. The returned bytes are valid only until the next call and are copied.
    const ssize_t length = nghttp2_session_mem_send(library_, &data);
    CHECK_NE(length, NGHTTP2_ERR_NOMEM);
    if (length <= 0) break;
    DebugPrint(this, "the library produced %d bytes", length);
    AppendOutputBytes(data, static_cast<size_t>(length));
  }
  if (source_ == nullptr) {
    // Without a transport the script writes already collected end with a cancelled status instead
    // of waiting.
    FinishOutput(UV_ECANCELED);
    return false;
  }
  if (output_chunks_.empty()) {
    // Needed even with nothing to send: it ends the round and lets the pending resets go.
    FinishOutput(0);
    return false;
  }
  InlineBuffer<uv_buf_t, 32> buffers(output_chunks_.size());
  size_t offset = 0;
  for (size_t i = 0; i < output_chunks_.size(); ++i) {
    const uv_buf_t& chunk = output_chunks_[i].buffer;
    stats_.bytes_sent += chunk.len;
    if (chunk.base != nullptr) {
      buffers[i] = chunk;
    } else {
      // Chunks without a base take the next stretch of output_bytes_: for own bytes of 9, a script
      // buffer of 100 and own bytes of 17, the own parts start at offsets 0 and 9.
      buffers[i] = uv_buf_init(reinterpret_cast<char*>(output_bytes_.data()) + offset, chunk.len);
      offset += chunk.len;
    }
  }
  ++write_count_;
  CHECK_EQ(flags_ & kWriteInProgress, 0u);
  flags_ |= kWriteInProgress;
  StreamWriteResult result = static_cast<StreamApi*>(source_)->Write(
      buffers.out(), output_chunks_.size(), nullptr, engine::Local<engine::Object>());
  // A write that stays open is remembered, so that OnStreamAfterWrite can tell it from others; one
  // that finished at once is settled right here.
  if (result.async) {
    current_write_ = result.req;
  } else {
    flags_ &= ~kWriteInProgress;
    FinishOutput(result.err);
  }
  PauseInputIfIdle();
  return false;
}

void H2Session::FinishOutput(int status) {
  CHECK(flags_ & kSending);
  // The round is over before any completion runs, since the script called from there may start the
  // next one.
  flags_ &= ~kSending;
  if (!output_chunks_.empty()) {
    output_bytes_.clear();
    output_length_ = 0;
    std::vector<H2OutputChunk> chunks;
    // Swapped out first, because completions can queue new output and WriteOutput insists on
    // starting with empty lists.
    chunks.swap(output_chunks_);
    output_chunks_.reserve(32);
    // Script writes end with what became of the bytes they went out with.
    for (H2OutputChunk& chunk : chunks) chunk.Complete(status);
  }
  if (!pending_resets_.empty()) {
    std::vector<int32_t> ids;
    // Swapped for the same reason. The flush lets what is already queued go ahead of the resets.
    ids.swap(pending_resets_);
    FlushOutput();
    for (int32_t id : ids) {
      // Looked up by id, because the flush or an earlier reset may have removed the stream.
      if (H2Stream* stream = FindStream(id)) stream->SendPendingReset();
    }
  }
}

void H2Session::OnStreamAfterWrite(WriteReq* req, int status) {
  if (req == nullptr || req != current_write_) {
    // Not ours: a write script made on the stream itself.
    StreamSink::OnStreamAfterWrite(req, status);
    return;
  }
  // The completions below run script, which can drop the last other reference to the session.
  StrongRef keep(this);
  engine::HandleScope scope(env()->isolate());
  engine::Context::Scope context_scope(env()->context());
  DebugPrint(this, "write finished with status %d", status);
  CHECK(flags_ & kWriteInProgress);
  flags_ &= ~kWriteInProgress;
  current_write_ = nullptr;
  FinishOutput(status);
  // Checked again, as FinishOutput may have started another write; reading then stays stopped
  // until that one ends.
  if ((flags_ & kReadingStopped) != 0 && (flags_ & kWriteInProgress) == 0 &&
      library_ != nullptr && nghttp2_session_want_read(library_) != 0 && source_ != nullptr) {
    flags_ &= ~kReadingStopped;
    source_->ReadStart();
  }
  if (IsDestroyed()) {
    // The GOAWAY of a teardown waited for this write; the hook waits for
    // the GOAWAY's.
    if ((flags_ & kGoawayWaiting) != 0 && status == 0 && library_ != nullptr &&
        source_ != nullptr) {
      flags_ &= ~kGoawayWaiting;
      // WriteOutput is called directly because FlushOutput refuses a destroyed session. If this
      // write stays open, its own completion gets back here with kGoawayWaiting clear and calls
      // the hook.
      WriteOutput();
      if ((flags_ & kWriteInProgress) != 0) return;
    }
    CallFinishedHook();
    return;
  }
  // A non-zero offset means that a pause left part of a chunk unprocessed; it goes on from there.
  if (input_offset_ > 0) ProcessInput();
  // Processing the input may have scheduled a flush or closed the session, and ScheduleFlush does
  // not accept a second schedule.
  if ((flags_ & (kFlushScheduled | kDestroyed)) == 0 && library_ != nullptr) ScheduleFlush();
}

void H2Session::ScheduleFlush() {
  CHECK_EQ(flags_ & kFlushScheduled, 0u);
  if (library_ == nullptr || nghttp2_session_want_write(library_) == 0) return;
  DebugPrint(this, "scheduling a flush");
  flags_ |= kFlushScheduled;
  // One immediate gathers what the rest of the turn queues. The captured reference keeps the
  // session alive until it runs.
  env()->SetImmediate([keep = StrongRef(this), this](Environment*) {
    // Another flush may have done the work in the meantime, and clears the flag when it does.
    if (library_ == nullptr || (flags_ & kFlushScheduled) == 0) return;
    engine::HandleScope scope(env()->isolate());
    ScriptCallScope call_scope(this);
    FlushOutput();
  });
}

// ---- Calls into script ------------------------------------------------------------

engine::MaybeLocal<engine::Value> H2Session::CallHandler(engine::Local<engine::Function> fn,
                                                          int argc,
                                                          engine::Local<engine::Value> argv[]) {
  // The result is empty when no handler is set, when script may not run or when the handler threw;
  // most callers ignore it.
  if (fn.IsEmpty() || !env()->may_call_into_script()) return {};
  return MakeCallback(fn, argc, argv);
}

void H2Session::ReportError(int code, const char* text) {
  // Opens no handle scope or context of its own, so the caller needs to have both. Script gets
  // null as the text when there is only a code.
  engine::Isolate* isolate = env()->isolate();
  engine::Local<engine::Value> argv[] = {
      engine::Integer::New(isolate, code),
      text == nullptr ? engine::Null(isolate).As<engine::Value>()
                      : engine::String::NewFromUtf8(isolate, text,
                                                    engine::NewStringType::kInternalized)
                            .ToLocalChecked()
                            .As<engine::Value>()};
  (void)CallHandler(env()->http2_session_on_error(), 2, argv);
}

void H2Session::CallFinishedHook() {
  // The script object may already be gone when the last write ends, and there is then nothing to
  // look the hook up on.
  if (!has_object() || !env()->may_call_into_script()) return;
  engine::HandleScope scope(env()->isolate());
  (void)MakeCallbackByKey(FinishedHookKey(env()->isolate()), 0, nullptr);
}

void H2Session::MemoryInfo(MemoryGraph* graph) const {
  graph->TrackHandle("fields", fields_buffer_);
  graph->TrackHandle("inputBuffer", input_buffer_object_);
  for (const auto& entry : streams_) graph->TrackField("streams", entry.second.get());
  for (const StrongRef& ping : pending_pings_) graph->TrackField("pendingPings", ping.get());
  for (const StrongRef& settings : pending_settings_) {
    graph->TrackField("pendingSettings", settings.get());
  }
  for (const H2OutputChunk& chunk : output_chunks_) {
    graph->AddVertex("H2OutputChunk", sizeof(chunk) + (chunk.buffer.base != nullptr ? 0 : chunk.buffer.len),
                     "outputChunks");
    if (chunk.request != nullptr) graph->TrackField("request", chunk.request_ref.get());
  }
  if (input_buffer_.len != 0) graph->AddVertex("inputChunk", input_buffer_.len, "inputChunk");
  if (!output_bytes_.empty()) {
    graph->AddVertex("outputBytes", output_bytes_.capacity(), "outputBytes");
  }
  if (!pending_resets_.empty()) {
    graph->AddVertex("pendingResets", pending_resets_.size() * sizeof(int32_t), "pendingResets");
  }
  if (library_memory_ != 0) graph->AddVertex("nghttp2", library_memory_, "libraryMemory");
}

// ---- Scope ------------------------------------------------------------------------

H2SessionScope::H2SessionScope(H2Session* session) : session_(session), keep_(session) {
  // Only the outermost scope has work at its end. If a flush is already scheduled none has, and
  // the immediate's own reference keeps the session alive.
  if ((session->flags_ & (H2Session::kInScope | H2Session::kFlushScheduled)) != 0) {
    keep_.Reset();
    return;
  }
  session->flags_ |= H2Session::kInScope;
  owner_ = true;
}

H2SessionScope::~H2SessionScope() {
  if (!owner_) return;
  session_->flags_ &= ~H2Session::kInScope;
  // Frames submitted anywhere inside the scope leave with this one flush, unless a flush was
  // scheduled along the way.
  if ((session_->flags_ & H2Session::kFlushScheduled) == 0) session_->ScheduleFlush();
}

}  // namespace fesk
