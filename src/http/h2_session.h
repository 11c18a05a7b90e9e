// HTTP/2 over any stream of the stream layer, on the framing library
// nghttp2: the binding's per-context state (the arrays script and native
// code share), the inputs script packs for it (options, settings, header
// and origin lists), sessions and their streams.
//
// A session is the head listener of the stream it speaks over (a TCP
// socket, a TLS connection, a JS stream): bytes read go to the library,
// and what the library produces leaves in one vectored write at a time.
// Payload bytes are copied at most once: outgoing DATA frames go out as the
// 9-byte header followed by the very buffers script wrote (or, for a small
// write the peer's windows take at once, the stream's copy of them), and
// incoming payloads reach script as slices of the session's input chunk.
//
// Easy to get wrong:
//  - Every library call that may produce frames runs inside an
//    H2SessionScope; the scope schedules one flush for the next turn of the
//    loop, so that everything submitted in one turn leaves in one write.
//  - While a write is in flight the session reads nothing and pauses the
//    library mid-chunk when a DATA frame arrives; the rest of the chunk is
//    kept (inputOffset) and processed when the write completes or merged
//    with the next read.
//  - Callbacks into script run inside library calls and may tear streams
//    down; code that calls out looks its stream up again afterwards.
//  - Memory the library allocates goes through the session's allocator,
//    which puts an 8-byte header before each block holding its counted
//    size; a header of 0 marks a block no longer counted (a received
//    header buffer handed to script).
#ifndef FESK_HTTP_H2_SESSION_H_
#define FESK_HTTP_H2_SESSION_H_

#include <nghttp2/nghttp2.h>
#include <uv.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/async_resource_wrap.h"
#include "core/binding_table.h"
#include "core/inline_buffer.h"
#include "net/stream_api.h"

namespace fesk {

class H2Session;
class H2Stream;

// ---- Binding state ----------------------------------------------------------------

// The arrays of one context's binding, over one 320-byte root that never
// moves, so native code reads and writes them by pointer.
class H2BindingState final : public BindingObject {
 public:
  // The key in the environment's binding data.
  static constexpr char kTypeName[] = "http2";
  static constexpr size_t kRootBytes = 320;

  enum SessionState : int {
    kSessionEffectiveLocalWindow,
    kSessionEffectiveReceivedLength,
    kSessionNextStreamId,
    kSessionLocalWindow,
    kSessionLastProcessedStreamId,
    kSessionRemoteWindow,
    kSessionOutboundQueueSize,
    kSessionDeflateTableSize,
    kSessionInflateTableSize,
    kSessionStateCount
  };
  static constexpr int kStreamStateCount = 6;
  static constexpr int kStreamStatsCount = 6;
  static constexpr int kSessionStatsCount = 9;

  // The entries of optionsArray; entry kOptionFlags says which are set.
  enum Option : int {
    kOptionMaxDeflateTableSize,
    kOptionMaxReservedRemoteStreams,
    kOptionMaxSendHeaderBlockLength,
    kOptionPeerMaxConcurrentStreams,
    kOptionPaddingStrategy,
    kOptionMaxHeaderPairs,
    kOptionMaxOutstandingPings,
    kOptionMaxOutstandingSettings,
    kOptionMaxSessionMemory,
    kOptionMaxOutboundAck,
    kOptionFlags,
    kOptionCount
  };

  // The entries of settingsArray (not in identifier order); entry
  // kSettingsFlags says which are set, bit n for entry n.
  enum Setting : int {
    kSettingHeaderTableSize,
    kSettingEnablePush,
    kSettingInitialWindowSize,
    kSettingMaxFrameSize,
    kSettingMaxConcurrentStreams,
    kSettingMaxHeaderListSize,
    kSettingEnableConnectProtocol,
    kSettingsFlags,
    kSettingsCount
  };
  static constexpr size_t kMaxSettings = kSettingsFlags;

  H2BindingState(Environment* env, engine::Local<engine::Object> holder);
  ~H2BindingState() override;

  // The state of the environment's main context (there when the binding
  // was loaded), or null.
  static H2BindingState* Get(Environment* env);

  double* session_state() const { return reinterpret_cast<double*>(root_data() + 0); }
  double* stream_state() const { return reinterpret_cast<double*>(root_data() + 72); }
  uint32_t* options() const { return reinterpret_cast<uint32_t*>(root_data() + 240); }
  uint32_t* settings() const { return reinterpret_cast<uint32_t*>(root_data() + 284); }

  // The flagged settings, in identifier order; the number written (0 to 7).
  size_t PackSettings(nghttp2_settings_entry* entries) const;
  // The protocol defaults, every one flagged.
  void ResetDefaultSettings();
  // Stores what `getter` answers for each setting into its slot; the flag
  // word stays as it is.
  void ReadSettings(nghttp2_session* library,
                    uint32_t (*getter)(nghttp2_session*, nghttp2_settings_id));

  // Sets the six arrays on `target`, in their published order.
  void PublishArrays(engine::Local<engine::Object> target);

  // The string of a header name from the library's static table, made once
  // per state and shared by its sessions.
  engine::Local<engine::String> StaticHeaderName(nghttp2_rcbuf* buffer);

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "H2BindingState"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  uint8_t* root_data() const { return static_cast<uint8_t*>(root_->Data()); }

  std::shared_ptr<engine::BackingStore> root_;
  engine::Global<engine::Uint8Array> root_array_;
  engine::Global<engine::Object> views_[6];
  std::unordered_map<const uint8_t*, engine::Global<engine::String>> static_names_;
};

// ---- Inputs -----------------------------------------------------------------------

// What a session takes from optionsArray when it is made: the library's
// option object and the limits the session enforces itself.
class H2Options {
 public:
  // `kind`: 0 server, 1 client.
  H2Options(const H2BindingState* state, uint32_t kind);
  ~H2Options();
  H2Options(const H2Options&) = delete;
  H2Options& operator=(const H2Options&) = delete;

  nghttp2_option* library() const { return library_; }

  uint64_t session_memory_limit = 10000000;
  uint32_t max_header_pairs = 128;
  uint32_t padding_mode = 0;
  uint64_t max_pending_pings = 10;
  uint64_t max_pending_settings = 10;

 private:
  nghttp2_option* library_ = nullptr;
};

// Headers to send, from script's packed text: for each header its name,
// NUL, its value, NUL and one character holding its flags. The records and
// the text share one buffer, inline up to 3000 bytes.
class H2HeaderList {
 public:
  // `text` is read as one byte per character. A text that holds fewer
  // entries than `count`, or an entry without its NULs or flags, leaves the
  // list invalid; more entries than `count` collapse it to one placeholder
  // header, which the library refuses.
  H2HeaderList(engine::Isolate* isolate, engine::Local<engine::String> text, uint32_t count);
  // From script's pair [text, count]; invalid unless it is one. Lists are
  // made on the stack of the call that sends them (the inline buffer holds
  // an ordinary head without a heap block).
  H2HeaderList(engine::Isolate* isolate, engine::Local<engine::Context> context,
               engine::Local<engine::Value> pair);

  bool valid() const { return valid_; }
  const nghttp2_nv* data() const { return records_; }
  size_t size() const { return count_; }
  const char* text() const { return text_; }

 private:
  void Parse(engine::Isolate* isolate, engine::Local<engine::String> text, uint32_t count);

  InlineBuffer<char, 3000> buffer_;
  nghttp2_nv* records_ = nullptr;
  char* text_ = nullptr;
  size_t count_ = 0;
  bool valid_ = false;
};

// Origins to send: each followed by a NUL.
class H2OriginList {
 public:
  H2OriginList(engine::Isolate* isolate, engine::Local<engine::String> text, uint32_t count);

  bool valid() const { return valid_; }
  const nghttp2_origin_entry* data() const {
    return store_ == nullptr ? nullptr : records_;
  }
  size_t size() const { return count_; }

 private:
  std::unique_ptr<engine::BackingStore> store_;
  nghttp2_origin_entry* records_ = nullptr;
  size_t count_ = 0;
  bool valid_ = false;
};

// The library's priority record from script's parent id, weight and
// exclusive flag (true only for the boolean true).
nghttp2_priority_spec H2PrioritySpec(Environment* env, engine::Local<engine::Value> parent,
                                     engine::Local<engine::Value> weight,
                                     engine::Local<engine::Value> exclusive);

// ---- Received headers -------------------------------------------------------------

// One received header, holding the library's buffers of its name and value
// until the block goes to script.
class NgHeader {
 public:
  NgHeader(nghttp2_rcbuf* name, nghttp2_rcbuf* value, uint8_t flags);
  ~NgHeader();
  NgHeader(NgHeader&& other) noexcept;
  NgHeader& operator=(NgHeader&& other) = delete;
  NgHeader(const NgHeader&) = delete;
  NgHeader& operator=(const NgHeader&) = delete;

  nghttp2_rcbuf* name() const { return name_; }
  nghttp2_rcbuf* value() const { return value_; }
  uint8_t flags() const { return flags_; }
  size_t length() const;

 private:
  nghttp2_rcbuf* name_;
  nghttp2_rcbuf* value_;
  int32_t token_ = -1;
  uint8_t flags_;
};

// ---- Output -----------------------------------------------------------------------

// One buffer of the next write, or of a stream's write queue; it completes
// `request` (a script write) once the write that carries it completes. A
// chunk without data stands for the next `buffer.len` bytes of the
// session's own output bytes. A chunk of a write taken at once owns a copy
// of its bytes (`owned`) and has no request.
struct H2OutputChunk {
  H2OutputChunk(WriteReq* request, uv_buf_t buffer);
  explicit H2OutputChunk(std::unique_ptr<char[]> copy, size_t length);
  H2OutputChunk(H2OutputChunk&& other) noexcept;
  H2OutputChunk& operator=(H2OutputChunk&& other) noexcept;

  // Completes the request, if any, with `status` and drops it.
  void Complete(int status);

  WriteReq* request = nullptr;
  StrongRef request_ref;
  // Set once the chunk is part of the session's next write: the request's
  // stream must outlive the request's completion.
  StrongRef stream_ref;
  uv_buf_t buffer;
  std::unique_ptr<char[]> owned;
};

// ---- Session ----------------------------------------------------------------------

// The byte fields the session shares with script (sessionFieldsArray).
struct H2ScriptFields {
  uint8_t bits;                // H2SessionListenerBit
  uint8_t priority_listeners;
  uint8_t frame_error_listeners;
  uint8_t padding;
  uint32_t max_invalid_frames;
  uint32_t max_rejected_streams;
};
static_assert(sizeof(H2ScriptFields) == 12, "the field bytes script sees");

enum H2SessionListenerBit : uint8_t {
  kListensForRemoteSettings = 1 << 0,
  kRemoteSettingsCurrent = 1 << 1,
  kListensForPings = 1 << 2,
  kListensForAltService = 1 << 3,
};

struct H2SessionStatistics {
  uint64_t start_time = 0;
  uint64_t end_time = 0;
  uint64_t ping_round_trip = 0;
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  uint32_t frames_received = 0;
  uint32_t frames_sent = 0;
  int32_t streams_opened = 0;
  int32_t streams_closed = 0;
  uint64_t peak_streams = 0;
  // The mean lifetime of the session's closed streams, in milliseconds.
  double mean_stream_time_ms = 0;
};

class H2Session final : public AsyncResourceWrap, public StreamSink {
 public:
  enum Flag : uint32_t {
    kInScope = 1 << 0,
    kFlushScheduled = 1 << 1,
    kDestroyed = 1 << 2,
    kClosing = 1 << 3,
    kSending = 1 << 4,
    kWriteInProgress = 1 << 5,
    kReadingStopped = 1 << 6,
    kInputPaused = 1 << 7,
    // Teardown queued a GOAWAY while a write was on the wire.
    kGoawayWaiting = 1 << 8,
  };
  enum Kind : uint32_t { kServer = 0, kClient = 1 };
  H2Session(H2BindingState* state, engine::Local<engine::Object> object, uint32_t kind);
  ~H2Session() override;

  // Script's constructor: new Http2Session(kind).
  static void New(const engine::FunctionCallbackInfo<engine::Value>& info);

  // ---- Input and output
  void AttachToStream(StreamApi* stream);
  uv_buf_t OnStreamAlloc(size_t suggested_size) override;
  void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override;
  void OnStreamAfterWrite(WriteReq* req, int status) override;
  // True when a flush or its write was already under way (nothing done).
  bool FlushOutput();
  void ScheduleFlush();

  // ---- Streams
  H2Stream* FindStream(int32_t id) const;
  // A new stream object; null when the class cannot make one.
  H2Stream* OpenStream(int32_t id, nghttp2_headers_category category, int options);
  // A request on a new stream; the stream, or null with the library's
  // result in *result. Options bit 0: no body; bit 1: trailers follow.
  H2Stream* SubmitRequest(const nghttp2_priority_spec* priority, const H2HeaderList& headers,
                          int options, int32_t* result);

  // ---- Memory
  bool HasRoomFor(uint64_t amount) const;
  void AddSessionMemory(uint64_t amount) { session_memory_ += amount; }
  void SubtractSessionMemory(uint64_t amount);
  // Takes a block the library allocated out of the count.
  void UntrackBuffer(void* block);

  // ---- For the binding and the tests
  nghttp2_session* library() const { return library_; }
  H2BindingState* binding_state() const { return state_.get_as<H2BindingState>(); }
  uint32_t flags() const { return flags_; }
  bool IsDestroyed() const { return (flags_ & kDestroyed) != 0 || library_ == nullptr; }
  uint32_t kind() const { return kind_; }
  uint32_t write_count() const { return write_count_; }
  uint64_t session_memory() const { return session_memory_; }
  uint64_t library_memory() const { return library_memory_; }
  uint64_t session_memory_limit() const { return session_memory_limit_; }
  uint32_t max_header_pairs() const { return max_header_pairs_; }
  H2ScriptFields* script_fields() const;
  const H2SessionStatistics& statistics() const { return stats_; }
  const std::vector<H2OutputChunk>& output_chunks() const { return output_chunks_; }
  const std::vector<uint8_t>& output_bytes() const { return output_bytes_; }
  size_t stream_count() const { return streams_.size(); }
  bool in_scope() const { return (flags_ & kInScope) != 0; }
  // A reset waits for the write in progress.
  void PostponeReset(int32_t id) { pending_resets_.push_back(id); }
  bool HasPendingReset(int32_t id) const;
  // Whether a chunk of the next write completes a write of `stream`.
  bool OutputHoldsWriteOf(const H2Stream* stream) const;
  // Counts a closed stream's lifetime into the running mean.
  void StreamTornDown(uint64_t lifetime_ns);

  // ---- Ping and settings requests (h2_requests.cc)
  // False, with the callback called at once with failure, when too many
  // are outstanding. `payload`: 8 bytes, or null for the start time.
  bool AddPing(const uint8_t* payload, engine::Local<engine::Function> callback);
  bool AddSettings(engine::Local<engine::Function> callback);
  // The oldest outstanding request, taken out of its queue; empty if none.
  StrongRef TakePing();
  StrongRef TakeSettings();
  size_t pending_ping_count() const { return pending_pings_.size(); }
  size_t pending_settings_count() const { return pending_settings_.size(); }
  // Completes a request the peer acknowledged.
  static void PingAnswered(StrongRef ping, const uint8_t* payload);
  static void SettingsAnswered(StrongRef settings);
  void set_ping_round_trip(uint64_t ns) { stats_.ping_round_trip = ns; }

  // Ends the session: stops input, queues a GOAWAY with `code` unless the
  // transport is gone, calls finishedHook once nothing is left to write,
  // cancels outstanding pings on the next turn and publishes the entry.
  void Terminate(uint32_t code, bool socket_closed);
  void PublishStatistics();

  // ---- Library allocator (the record nghttp2 gets)
  static void* LibMalloc(size_t size, void* user_data);
  static void LibFree(void* block, void* user_data);
  static void* LibCalloc(size_t count, size_t size, void* user_data);
  static void* LibRealloc(void* block, size_t size, void* user_data);

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "Http2Session"; }
  size_t SelfSize() const override { return sizeof(*this); }
  std::string DiagnosticName() const override;

  // The two callback sets (without and with padding selection), made once.
  static nghttp2_session_callbacks* Callbacks(bool padding);

 private:
  friend class H2SessionScope;
  friend class H2Stream;
  friend struct H2Callbacks;

  void* Reallocate(void* block, size_t size);
  void Free(void* block);

  void ProcessInput();
  // Reads up to this many bytes are copied out of the read store.
  static constexpr size_t kCopiedInputLimit = 4096;
  std::unique_ptr<engine::BackingStore> FitReadStore(std::unique_ptr<engine::BackingStore> store,
                                                     size_t length);
  void ForwardReadError(ssize_t nread);
  int PauseInputIfIdle();
  // FlushOutput without the check for a destroyed session (the GOAWAY of
  // a teardown leaves through it).
  bool WriteOutput();
  void FinishOutput(int status);
  void AppendOutputBytes(const uint8_t* data, size_t length);
  void QueueOutputChunk(H2OutputChunk chunk);
  void SetInputChunk(std::unique_ptr<engine::BackingStore> store);
  void DropInputChunk();
  // The session's input chunk as an array buffer that owns its memory.
  engine::Local<engine::ArrayBuffer> InputBufferObject();
  // Calls `fn`, one of the environment's HTTP/2 handlers, on the session.
  engine::MaybeLocal<engine::Value> CallHandler(engine::Local<engine::Function> fn, int argc,
                                                engine::Local<engine::Value> argv[]);
  void ReportError(int code, const char* text = nullptr);
  void CallFinishedHook();

  StrongRef state_;
  H2SessionStatistics stats_;
  nghttp2_session* library_ = nullptr;
  std::shared_ptr<engine::BackingStore> fields_store_;
  engine::Global<engine::ArrayBuffer> fields_buffer_;
  uint32_t kind_;
  uint32_t max_header_pairs_ = 128;
  uint64_t session_memory_limit_ = 10000000;
  uint64_t session_memory_ = 0;
  uint64_t library_memory_ = 0;
  std::unordered_map<int32_t, StrongRef> streams_;
  uint32_t flags_ = 0;
  uint32_t padding_mode_ = 0;
  uint32_t write_count_ = 0;
  uv_buf_t input_buffer_ = uv_buf_init(nullptr, 0);
  engine::Global<engine::ArrayBuffer> input_buffer_object_;
  std::unique_ptr<engine::BackingStore> input_store_;
  uint64_t input_offset_ = 0;
  const char* custom_input_error_ = nullptr;
  uint64_t max_pending_pings_ = 10;
  std::deque<StrongRef> pending_pings_;
  uint64_t max_pending_settings_ = 10;
  std::deque<StrongRef> pending_settings_;
  std::vector<H2OutputChunk> output_chunks_;
  std::vector<uint8_t> output_bytes_;
  uint64_t output_length_ = 0;
  // The write on the underlying stream that is in flight, if any.
  WriteReq* current_write_ = nullptr;
  std::vector<int32_t> pending_resets_;
  uint32_t rejected_streams_ = 0;
  uint32_t invalid_frames_ = 0;
};

// Batches what is submitted inside it into one flush on the next turn of
// the loop (see the file heading).
class H2SessionScope {
 public:
  explicit H2SessionScope(H2Session* session);
  ~H2SessionScope();
  H2SessionScope(const H2SessionScope&) = delete;
  H2SessionScope& operator=(const H2SessionScope&) = delete;

 private:
  H2Session* session_;
  StrongRef keep_;
  bool owner_ = false;
};

// ---- Stream -----------------------------------------------------------------------

struct H2StreamStatistics {
  uint64_t start_time = 0;
  uint64_t end_time = 0;
  uint64_t first_header_time = 0;
  uint64_t first_byte_time = 0;
  uint64_t first_byte_sent_time = 0;
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
};

class H2Stream final : public AsyncResourceWrap, public StreamApi {
 public:
  enum Flag : uint32_t {
    kWriteShut = 1 << 0,
    kReading = 1 << 1,
    kReadPaused = 1 << 2,
    kClosed = 1 << 3,
    kDestroyed = 1 << 4,
    kWantsTrailers = 1 << 5,
    // Nothing read the request body, nor looked like it would, when script
    // ended its answer (shutWritable's argument).
    kUnread = 1 << 6,
    // Reset with NO_ERROR once its whole answer had left (FrameSent).
    kAnsweredReset = 1 << 7,
  };
  // Options of a new stream, a request or a response.
  enum Option : int { kNoBody = 1 << 0, kTrailers = 1 << 1 };
  // The largest write done at once (one DATA frame of the smallest frame
  // size a peer may set).
  static constexpr size_t kTakeLimit = 16384;

  H2Stream(H2Session* session, engine::Local<engine::Object> object, int32_t id,
           nghttp2_headers_category category, int options);
  ~H2Stream() override;

  // StreamApi.
  int ReadStart() override;
  int ReadStop() override;
  int DoShutdown(ShutdownReq* req) override;
  int DoTryWrite(uv_buf_t** bufs, size_t* count) override;
  int DoWrite(WriteReq* req, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) override;
  bool IsAlive() const override { return !IsDestroyed(); }
  bool IsClosing() const override { return IsDestroyed(); }
  AsyncResourceWrap* GetAsyncWrap() override { return this; }

  // Received headers: false when the field is over a limit (the caller
  // resets the stream).
  bool AddInboundHeader(nghttp2_rcbuf* name, nghttp2_rcbuf* value, uint8_t flags);
  // Drops the block being received.
  void ClearHeaders();

  int SendResponse(const H2HeaderList& headers, int options);
  int SendInformational(const H2HeaderList& headers);
  int SendTrailers(const H2HeaderList& headers);
  int SendPriority(const nghttp2_priority_spec& spec, bool silent);
  H2Stream* SendPushPromise(const H2HeaderList& headers, int options, int32_t* result);
  void SendReset(uint32_t code);
  void SendPendingReset();
  void MarkUnread() { flags_ |= kUnread; }
  void Teardown();
  void PublishStatistics();

  // The data provider's read callback: the body bytes the library may send.
  static ssize_t ReadBody(nghttp2_session* library, int32_t id, uint8_t* buf, size_t length,
                          uint32_t* data_flags, nghttp2_data_source* source, void* user_data);
  nghttp2_stream* FindLibraryStream() const;

  H2Session* session() const { return static_cast<H2Session*>(session_.get()); }
  int32_t id() const { return id_; }
  uint32_t code() const { return code_; }
  uint32_t flags() const { return flags_; }
  bool IsDestroyed() const { return (flags_ & kDestroyed) != 0; }
  bool IsReading() const { return (flags_ & kReading) != 0 && (flags_ & kReadPaused) == 0; }
  uint32_t max_header_pairs() const { return max_header_pairs_; }
  uint32_t max_header_length() const { return max_header_length_; }
  size_t headers_reserved() const { return headers_.capacity(); }
  const std::vector<NgHeader>& headers() const { return headers_; }
  const H2StreamStatistics& statistics() const { return stats_; }
  uint64_t outbound_available() const { return outbound_available_; }

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "Http2Stream"; }
  size_t SelfSize() const override { return sizeof(*this); }
  std::string DiagnosticName() const override;

 private:
  friend class H2Session;
  friend struct H2Callbacks;

  // The stream's own listener: hands received payloads to script as slices
  // of the session's input chunk.
  class BodyListener final : public StreamSink {
   public:
    explicit BodyListener(H2Stream* stream) : stream_(stream) {}
    uv_buf_t OnStreamAlloc(size_t suggested_size) override;
    void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override;

   private:
    H2Stream* stream_;
  };

  nghttp2_data_provider Provider();

  H2StreamStatistics stats_;
  WeakRef session_;
  int32_t id_;
  uint32_t code_ = 0;
  uint32_t flags_ = 0;
  uint32_t max_header_pairs_ = 128;
  uint32_t max_header_length_ = 65535;
  nghttp2_headers_category headers_category_;
  uint32_t headers_length_ = 0;
  std::vector<NgHeader> headers_;
  uint64_t consumed_while_paused_ = 0;
  // A list: most streams queue one chunk, and a deque would take two
  // blocks for its bookkeeping before the first.
  std::list<H2OutputChunk> write_queue_;
  uint64_t outbound_available_ = 0;
  BodyListener body_listener_;
};

// The classes' specs, for the binding and for code that makes instances
// before it is loaded.
extern const BindingClass kH2StreamClass;
extern const BindingClass kH2SessionClass;
extern const BindingClass kH2PingClass;
extern const BindingClass kH2SettingsClass;

// The words for the two session kinds, as entries and debug lines show
// them.
const char* H2SessionKindName(uint32_t kind);

}  // namespace fesk

#endif  // FESK_HTTP_H2_SESSION_H_
