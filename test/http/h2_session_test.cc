// HTTP/2 sessions driven against an nghttp2 peer in the same process: the
// bytes pass through a stream of the test's own, whose writes stay pending
// until the test completes them, and whose reads the test reports as
// libuv would.
#include "http/h2_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/binding_methods.h"
#include "core/buffer_allocator.h"
#include "core/env_test.h"
#include "core/environment.h"
#include "core/memory_graph.h"
#include "core/perf_state.h"
#include "core/recording_graph.h"

namespace fesk {
namespace {

// Stands in for a socket under the session and does no I/O of its own. Output reaches DoWrite,
// which parks the request in `writes` until the test calls CompleteWrite, and input is pushed in
// with Read. `reading` only records what the session last asked for, so a test can still call Read
// after ReadStop.
class MemoryStream final : public AsyncResourceWrap, public StreamApi {
 public:
  MemoryStream(Environment* env, engine::Local<engine::Object> object)
      : AsyncResourceWrap(env, object, PROVIDER_TCP), StreamApi(env) {}

  // The comma expression sets the flag and then yields 0, libuv's success code; ReadStop does the
  // same with false.
  int ReadStart() override { return reading = true, 0; }
  int ReadStop() override { return reading = false, 0; }
  int DoShutdown(ShutdownReq*) override { return UV_ENOTSUP; }
  // Returns success but leaves the buffer pointer and the count as they were, meaning that no byte
  // was taken synchronously. The data therefore has to come through DoWrite, where the tests can
  // see it and decide when it completes.
  int DoTryWrite(uv_buf_t**, size_t*) override { return 0; }
  // Copies the uv_buf_t descriptors but not the bytes they point to, so the writer's memory has to
  // stay valid until CompleteWrite calls Done. That is also what lets tests compare buffer
  // addresses. With `write_error` set, the write is refused at once: nothing is stored, and Done
  // is not called from here for that request.
  int DoWrite(WriteReq* req, uv_buf_t* bufs, size_t count, uv_stream_t*) override {
    if (write_error != 0) return write_error;
    writes.push_back({req, std::vector<uv_buf_t>(bufs, bufs + count)});
    return 0;
  }
  bool IsAlive() const override { return true; }
  bool IsClosing() const override { return false; }
  AsyncResourceWrap* GetAsyncWrap() override { return this; }
  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "MemoryStream"; }
  size_t SelfSize() const override { return sizeof(*this); }

  // One write in flight: the request to complete and the descriptors it was given, which still
  // point into the writer's memory.
  struct Pending {
    WriteReq* req;
    std::vector<uv_buf_t> bufs;
  };
  // The bytes of the oldest write, which completes with `status`.
  std::string CompleteWrite(int status = 0) {
    // The order matters. The entry leaves the queue and the bytes are copied out before Done runs,
    // because Done may release the buffers and may start the session's next write, which appends
    // to `writes` again. The queue must not be empty here, since front() on an empty vector is
    // undefined.
    Pending pending = writes.front();
    writes.erase(writes.begin());
    std::string bytes;
    for (const uv_buf_t& buf : pending.bufs) bytes.append(buf.base, buf.len);
    pending.req->Done(status);
    return bytes;
  }
  // A read of `bytes`, as libuv reports one.
  void Read(const std::string& bytes) {
    // Follows libuv's sequence: ask the listener for a buffer, fill it, then report the length.
    // The assertion stops the copy from overrunning a buffer that came back shorter than the
    // input, and since the whole string is reported at once, the session sees it as a single
    // chunk.
    uv_buf_t buf = ReportAlloc(bytes.size());
    ASSERT_GE(buf.len, bytes.size());
    memcpy(buf.base, bytes.data(), bytes.size());
    ReportRead(static_cast<ssize_t>(bytes.size()), buf);
  }

  // Stays in force until a test sets it back to 0, so each later DoWrite fails with the same code.
  int write_error = 0;
  bool reading = false;
  // Oldest first: DoWrite appends and CompleteWrite takes from the front, so requests complete in
  // the order they were written.
  std::vector<Pending> writes;
};

// The other end: a plain nghttp2 session that records what it receives.
class Peer {
 public:
  // A flat copy of the parts of a received frame that the tests look at. The nghttp2_frame passed
  // to the callback is valid only during the call, so it cannot be kept.
  struct Frame {
    uint8_t type;
    uint8_t flags;
    int32_t stream;
    size_t length;
    uint32_t code;  // of RST_STREAM and GOAWAY
  };

  // `client` is the role of this end, so a test of a server session passes true. The SETTINGS
  // frame is only queued here; it leaves with the first Output(), for a client after the
  // connection preface that nghttp2 puts in front.
  explicit Peer(bool client) {
    nghttp2_session_callbacks* callbacks;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_frame_recv_callback(
        callbacks, [](nghttp2_session*, const nghttp2_frame* frame, void* data) {
          // nghttp2_frame is a union, so the error code may be read only through the member that
          // matches the type in the header. Frames without a code record 0.
          uint32_t code = frame->hd.type == NGHTTP2_RST_STREAM ? frame->rst_stream.error_code
                          : frame->hd.type == NGHTTP2_GOAWAY   ? frame->goaway.error_code
                                                               : 0;
          static_cast<Peer*>(data)->frames.push_back(
              {frame->hd.type, frame->hd.flags, frame->hd.stream_id, frame->hd.length, code});
          return 0;
        });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        callbacks, [](nghttp2_session*, uint8_t, int32_t, const uint8_t* bytes, size_t length,
                      void* data) {
          // DATA payload from different streams is appended to one string in order of arrival.
          // Tests that look at a single stream clear `body` first or keep the other streams
          // silent.
          static_cast<Peer*>(data)->body.append(reinterpret_cast<const char*>(bytes), length);
          return 0;
        });
    if (client) {
      nghttp2_session_client_new(&session, callbacks, this);
    } else {
      nghttp2_session_server_new(&session, callbacks, this);
    }
    // nghttp2 copies the callbacks into the session when it is created, so the table can be freed
    // straight away.
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~Peer() { nghttp2_session_del(session); }

  // Drains what nghttp2 has queued. Each call returns a pointer that is valid only until the next
  // one, hence the append inside the loop, and a result of zero or below ends it. Output has to be
  // called before anything submitted on the peer can reach the session.
  std::string Output() {
    std::string bytes;
    const uint8_t* data;
    ssize_t length;
    while ((length = nghttp2_session_mem_send(session, &data)) > 0) {
      bytes.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    }
    return bytes;
  }
  void Input(const std::string& bytes) {
    // nghttp2 returns the number of bytes it processed or a negative error. Requiring the full
    // size turns malformed output from the session into a test failure at this point, instead of a
    // missing frame later on.
    ASSERT_EQ(nghttp2_session_mem_recv(session, reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  size_t Count(uint8_t type) const {
    size_t count = 0;
    // The comparison yields 0 or 1, so the sum is the number of matches. Acknowledgements have the
    // same type as what they acknowledge, so SETTINGS and PING counts include both.
    for (const Frame& frame : frames) count += frame.type == type;
    return count;
  }
  // The headers are taken by value because nghttp2_nv wants pointers to non-const bytes; nghttp2
  // copies them while submitting, so they may die with this call. Stream id -1 asks for a new
  // stream, and the result is its id: 1, 3, 5 and so on for a client. `end` false leaves the
  // peer's half of the stream open.
  int32_t Request(std::vector<std::pair<std::string, std::string>> headers, bool end = true) {
    std::vector<nghttp2_nv> nva;
    for (auto& [name, value] : headers) {
      nva.push_back({reinterpret_cast<uint8_t*>(name.data()),
                     reinterpret_cast<uint8_t*>(value.data()), name.size(), value.size(),
                     NGHTTP2_NV_FLAG_NONE});
    }
    return nghttp2_submit_headers(session, end ? NGHTTP2_FLAG_END_STREAM : NGHTTP2_FLAG_NONE, -1,
                                  nullptr, nva.data(), nva.size(), nullptr);
  }

  nghttp2_session* session = nullptr;
  std::vector<Frame> frames;
  std::string body;
};

// Builds the nine-byte HTTP/2 frame header: 24 bits of length, type, flags and the stream id,
// numbers in network order. The length counts the payload only; 12000 is 0x2EE0 and becomes 00 2E
// E0. The string is made with an explicit size because most headers contain NUL bytes. Hand-made
// frames let a test send what the peer's library would refuse or hold back.
std::string FrameHeader(uint32_t length, uint8_t type, uint8_t flags, int32_t stream) {
  const char bytes[9] = {static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                         static_cast<char>(length),       static_cast<char>(type),
                         static_cast<char>(flags),        static_cast<char>(stream >> 24),
                         static_cast<char>(stream >> 16), static_cast<char>(stream >> 8),
                         static_cast<char>(stream)};
  return std::string(bytes, 9);
}

// Four pairs exactly, which the header limit test relies on: with a limit of four this request
// passes, and one more field is too many.
const std::vector<std::pair<std::string, std::string>> kGet = {
    {":method", "GET"}, {":path", "/"}, {":scheme", "http"}, {":authority", "x"}};

// Joins a session, its MemoryStream and a Peer. Open builds the three, Pump carries bytes both
// ways until they are quiet, and Incoming opens a request from the peer. RunImmediates alone ends
// a turn and leaves the resulting write pending, which is how tests inspect output before the peer
// sees it. The script globals `events` and `done` record callbacks and write statuses.
class H2Test : public EnvTest {
 protected:
  void SetUp() override {
    // Created once and deliberately not freed, so one allocator serves the environments of
    // successive tests and outlives them. It is assigned before the base SetUp so that it is in
    // place while the environment is made.
    static BufferAllocator* allocator = new BufferAllocator();
    buffer_allocator_ = allocator;
    EnvTest::SetUp();
    // One request class serves for writes and for shutdowns, and is also exposed to script as Req.
    // The internal field count has to be set on the template before an instance is made from it.
    engine::Local<engine::FunctionTemplate> req_class = NewClassTemplate(env(), "Req");
    req_class->SetCallHandler(StreamReq::JsConstructor);
    req_class->InstanceTemplate()->SetInternalFieldCount(StreamReq::kInternalFieldCount);
    env()->set_write_req_template(req_class);
    env()->set_shutdown_req_template(req_class);
    SetGlobal("Req", req_class->GetFunction(context()).ToLocalChecked());
    env()->set_buffer_prototype_object(
        RunChecked("Object.create(Uint8Array.prototype)").As<engine::Object>());
    SetGlobal("h2", LoadBinding("http2"));
    // The callbacks are passed by position, so the order of `names` must match what
    // installCallbacks expects. Each logs its name and its primitive arguments; undefined is
    // dropped, and so are objects and null, whose typeof is 'object' as well. The close callback
    // returns `closeAnswer`, which is undefined unless a test sets it.
    RunChecked(
        "var events = []; var done = [];"
        "var req = () => { const r = new Req(); r.oncomplete = (s) => done.push(s); return r; };"
        "var names = ['error', 'priority', 'settings', 'ping', 'headers', 'frameError',"
        "  'goaway', 'altsvc', 'origins', 'trailers', 'close'];"
        "var closeAnswer; var lastStream;"
        "h2.installCallbacks(...names.map((name) => function (...args) {"
        "  if (name === 'headers') lastStream = args[0];"
        "  events.push([name, ...args.filter((a) => a !== undefined && typeof a !== 'object')]"
        "    .join(' '));"
        "  if (name === 'close') return closeAnswer; }));");
  }

  void TearDown() override {
    // The peer goes first, then RunImmediates lets work the test left queued run while the
    // environment still exists, and only then is the base torn down.
    peer_.reset();
    RunImmediates();
    EnvTest::TearDown();
  }

  // A session of `kind` over a new memory stream, with the options script
  // left in optionsArray.
  H2Session* Open(uint32_t kind) {
    // Kind 0 makes a server session and kind 1 a client. The object is kept in the script global
    // `session`, so a second Open in the same test replaces that global together with session_,
    // transport_ and peer_.
    engine::Local<engine::Object> object =
        RunChecked(kind == 0 ? "var session = new h2.Http2Session(0); session"
                             : "var session = new h2.Http2Session(1); session")
            .As<engine::Object>();
    session_ = BindingObject::Unwrap<H2Session>(object);
    engine::Local<engine::FunctionTemplate> stream_class =
        NewClassTemplate(env(), "MemoryStream", AsyncResourceWrap::ClassTemplate(env()));
    stream_class->InstanceTemplate()->SetInternalFieldCount(StreamApi::kInternalFieldCount);
    engine::Local<engine::Object> transport =
        stream_class->InstanceTemplate()->NewInstance(context()).ToLocalChecked();
    // Kept as a global so that the stream's script object stays reachable while the test works
    // through the raw transport_ pointer.
    SetGlobal("transport", transport);
    transport_ = new MemoryStream(env(), transport);
    session_->AttachToStream(transport_);
    // The peer takes the opposite role: a client when the session under test is a server.
    peer_ = std::make_unique<Peer>(kind == 0);
    {
      // What script sends first (its acknowledgement reaches the error
      // handler while the settings queue stays empty).
      H2SessionScope scope(session_);
      nghttp2_submit_settings(session_->library(), NGHTTP2_FLAG_NONE, nullptr, 0);
    }
    // Settles the preface, both SETTINGS frames and their acknowledgements, so a test starts with
    // no write in flight. The frames exchanged here stay in the peer's record and count in later
    // totals.
    Pump();
    return session_;
  }

  // Runs both ends until neither has anything more to say.
  void Pump() {
    // One round ends the turn, completes the session's writes into the peer, then reads the peer's
    // answer back as one chunk. The bound turns two ends that keep answering each other into a
    // failure instead of a hang. It uses transport_ and peer_ throughout, so it must not be called
    // once the transport has been dropped.
    for (int round = 0; round < 100; ++round) {
      RunImmediates();
      bool moved = false;
      // A loop and not a single step, because completing a write can make the session start the
      // next one from inside CompleteWrite.
      while (!transport_->writes.empty()) {
        peer_->Input(transport_->CompleteWrite());
        moved = true;
      }
      std::string bytes = peer_->Output();
      if (!bytes.empty()) {
        transport_->Read(bytes);
        moved = true;
      }
      if (!moved && transport_->writes.empty()) return;
    }
    FAIL() << "the two ends never went quiet";
  }

  // A request from the peer, its stream on this side.
  H2Stream* Incoming(bool end = false) {
    // The ids follow the peer's count, 1 for the first request and 3 for the second. The result is
    // null when the session has no such stream after the exchange, for example because it was
    // refused, so callers check it before use.
    const int32_t id = peer_->Request(kGet, end);
    Pump();
    return session_->FindStream(id);
  }

  engine::Local<engine::String> Packed(std::vector<std::pair<std::string, std::string>> headers) {
    std::string text;
    // Each entry is name, NUL, value, NUL and one flags character, here zero for no flags. The
    // zeros are appended as characters; a "\0" literal would count as an empty string and add
    // nothing. The size is then passed on explicitly, since the text is full of NULs.
    for (auto& [name, value] : headers) text += name + '\0' + value + '\0' + '\0';
    return engine::String::NewFromOneByte(isolate(),
                                          reinterpret_cast<const uint8_t*>(text.data()),
                                          engine::NewStringType::kNormal,
                                          static_cast<int>(text.size()))
        .ToLocalChecked();
  }
  H2HeaderList Headers(std::vector<std::pair<std::string, std::string>> headers) {
    // The count is taken in a statement of its own because the vector is moved in the next one,
    // and the order in which arguments are evaluated is not fixed.
    uint32_t count = static_cast<uint32_t>(headers.size());
    return H2HeaderList(isolate(), Packed(std::move(headers)), count);
  }

  // A script write of `sizes` bytes to `stream` queued under a request, as
  // one the peer's windows do not take at once is; its status lands in done.
  void Write(H2Stream* stream, std::vector<size_t> sizes, char fill = 'x') {
    std::vector<uv_buf_t> bufs = Buffers(sizes, fill);
    WriteReq* req = stream->CreateWriteWrap(RunChecked("req()").As<engine::Object>());
    // Goes to DoWrite directly, past the path in Write that can finish a small write from a copy,
    // so there is a request even for ten bytes. If DoWrite refuses, no completion will follow and
    // the request has to be disposed of here.
    if (stream->DoWrite(req, bufs.data(), bufs.size(), nullptr) != 0) req->Dispose();
  }

  std::vector<uv_buf_t> Buffers(std::vector<size_t> sizes, char fill) {
    std::vector<uv_buf_t> bufs;
    for (size_t size : sizes) {
      // A deque keeps its existing elements in place when it grows at the end. In a vector, a
      // short string stored inside its own object would move and leave an earlier uv_buf_t
      // dangling. The strings live as long as the fixture, which covers writes that stay queued.
      buffers_.emplace_back(size, fill);
      bufs.push_back(uv_buf_init(buffers_.back().data(), static_cast<unsigned>(size)));
    }
    return bufs;
  }

  // Not owned by the fixture: the session belongs to its script object.
  H2Session* session_ = nullptr;
  MemoryStream* transport_ = nullptr;
  std::unique_ptr<Peer> peer_;
  std::deque<std::string> buffers_;
};

// ---- Options, settings, packed input ----------------------------------------------

TEST_F(H2Test, OptionsComeFromTheFlaggedEntriesOnly) {
  // Entry 10 is a bit mask saying which of the other entries count: 0x100 is bit 8 and enables
  // entry 8, 0x20 is bit 5 and enables entry 5. Entry 8 is in millions, so 5 gives 5000000. Entry
  // 5 has a floor that depends on the kind: 0 becomes 4 for a server and 1 for a client.
  struct Case {
    const char* options;  // script filling optionsArray
    uint32_t kind;
    uint64_t memory;
    uint32_t pairs;
  };
  const Case cases[] = {
      {"", 0, 10000000, 128},
      {"o[8] = 5; o[10] = 0x100", 0, 5000000, 128},
      {"o[8] = 0; o[10] = 0x100", 0, 0, 128},
      {"o[5] = 0; o[10] = 0x20", 0, 10000000, 4},
      {"o[5] = 0; o[10] = 0x20", 1, 10000000, 1},
      {"o[5] = 2; o[10] = 0x20", 1, 10000000, 2},
      // Entries whose bit is clear are ignored however they are set.
      {"o[5] = 2; o[8] = 1; o[10] = 0x80", 0, 10000000, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // The array is shared by the whole binding, so it is cleared before each case; otherwise the
    // entries and mask of the previous case would carry over. The options are read while H2Options
    // or a session is being constructed, so the script has to run before either is made.
    RunChecked((std::string("var o = h2.optionsArray; o.fill(0);") + c.options).c_str());
    H2BindingState* state = H2BindingState::Get(env());
    H2Options options(state, c.kind);
    EXPECT_EQ(options.session_memory_limit, c.memory);
    engine::Local<engine::Object> object =
        RunChecked(c.kind == 0 ? "new h2.Http2Session(0)" : "new h2.Http2Session(1)")
            .As<engine::Object>();
    H2Session* session = BindingObject::Unwrap<H2Session>(object);
    EXPECT_EQ(session->session_memory_limit(), c.memory);
    EXPECT_EQ(session->max_header_pairs(), c.pairs);
    EXPECT_EQ(session->binding_state(), state);
  }
  // With the mask cleared too, the sessions below are built from the defaults. Their fields are
  // compared byte by byte, and the multi-byte ones are little endian: 232 + 3 * 256 is 1000.
  RunChecked("h2.optionsArray.fill(0)");
  engine::Local<engine::Object> object = RunChecked("new h2.Http2Session(0)").As<engine::Object>();
  // The fields: 0, 0, 0, 0, then 1000 and 100.
  EXPECT_EQ(Text("(() => { const s = new h2.Http2Session(0); return [...s.fields].join(); })()"),
            "0,0,0,0,232,3,0,0,100,0,0,0");
  EXPECT_NE(BindingObject::Unwrap<H2Session>(object), nullptr);
  // Odd arguments throw; they never abort.
  for (const char* call : {"h2.Http2Session(0)", "new h2.Http2Session(7)",
                           "new h2.Http2Session('x')", "h2.libraryErrorText('x')",
                           "h2.installCallbacks(() => {}, 1)",
                           "h2.Http2Session.prototype.fetchPeerSettings.call({})",
                           "new h2.Http2Stream().readStart()"}) {
    SCOPED_TRACE(call);
    // Takes up whatever the call throws, so that one case does not disturb the next. The result is
    // ignored: the check is that the process gets through the list.
    engine::TryCatch try_catch(isolate());
    (void)Run(call);
  }
}

TEST_F(H2Test, SettingsAreCollectedInIdentifierOrderAndEncoded) {
  EXPECT_EQ(Text("h2.resetDefaultSettings(); [...h2.settingsArray].join()"),
            "4096,1,65535,16384,4294967295,65535,0,127");
  // Each setting takes six bytes, a 16-bit identifier and a 32-bit value in network order, so the
  // seven make 42. The array has its own order: slot 2 is written as identifier 4, slot 3 as 5 and
  // slot 4 as 3, while the output runs by identifier.
  EXPECT_EQ(Text("[...h2.encodeSettings()].join()"),
            "0,1,0,0,16,0,0,2,0,0,0,1,0,3,255,255,255,255,0,4,0,0,255,255,"
            "0,5,0,0,64,0,0,6,0,0,255,255,0,8,0,0,0,0");
  // Slot 7 is the mask of slots in use. With none set the result is empty; 0x11 in the next check
  // selects slots 0 and 4, giving identifiers 1 and 3 and twelve bytes.
  EXPECT_EQ(Number("h2.settingsArray[7] = 0; h2.encodeSettings().length"), 0);
  EXPECT_EQ(Text("h2.settingsArray[7] = 0x11; [...h2.encodeSettings()].join()"),
            "0,1,0,0,16,0,0,3,255,255,255,255");
  EXPECT_EQ(Text("h2.libraryErrorText(-505)"), nghttp2_strerror(-505));
  EXPECT_EQ(Text("h2.constants.NGHTTP2_ENHANCE_YOUR_CALM + h2.errorCodeNameList[11]"),
            "11NGHTTP2_ENHANCE_YOUR_CALM");

  // Read back: what the peer announced, the flag word untouched.
  H2Session* session = Open(0);
  nghttp2_settings_entry limit = {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 7};
  nghttp2_submit_settings(peer_->session, NGHTTP2_FLAG_NONE, &limit, 1);
  Pump();
  // Slot 4 holds the peer's limit of 7. Slot 7 still reads 17, the 0x11 stored earlier in this
  // test, so fetching the peer's settings replaces the values but not the mask.
  EXPECT_EQ(Text("session.fetchPeerSettings(); `${h2.settingsArray[4]} ${h2.settingsArray[7]}`"),
            "7 17");
  EXPECT_NE(session, nullptr);
}

TEST_F(H2Test, PackedHeadersAreParsedInsideTheirLength) {
  // `count` is what script claims the text holds and `records` is what the parser should yield.
  // The texts are built with explicit lengths because they contain NULs. Too few entries for the
  // count makes the list invalid, whereas too many gives a valid list with one placeholder record.
  struct Case {
    std::string text;
    uint32_t count;
    bool valid;
    size_t records;
  };
  const std::string big(4000, 'v');
  const Case cases[] = {
      {std::string("a\0b\0\0cc\0\0\x10", 10), 2, true, 2},
      {std::string("a\0b\0\0cc\0\0\x10", 10), 1, true, 1},  // one more: the placeholder
      {"", 0, true, 0},
      {std::string("x\0", 2) + big + std::string("\0\0", 2), 1, true, 1},
      {std::string("a\0b\0", 4), 1, false, 0},          // no flags character
      {std::string("a\0b\0\0", 5), 2, false, 0},        // fewer entries than the count
      {std::string("ab", 2), 1, false, 0},              // no NUL at all
      {std::string("a\0b", 3), 1, false, 0},            // a value that runs off the end
      {"x", 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    engine::Local<engine::String> text =
        engine::String::NewFromOneByte(isolate(), reinterpret_cast<const uint8_t*>(c.text.data()),
                                       engine::NewStringType::kNormal,
                                       static_cast<int>(c.text.size()))
            .ToLocalChecked();
    H2HeaderList list(isolate(), text, c.count);
    EXPECT_EQ(list.valid(), c.valid);
    if (!c.valid) continue;
    ASSERT_EQ(list.size(), c.records);
    // The placeholder's name is a single NUL, which the checks below would reject by design, so
    // that case stops here.
    if (list.size() > 0 && list.data()[0].namelen == 1 && list.data()[0].name[0] == '\0') continue;
    for (size_t i = 0; i < list.size(); ++i) {
      const nghttp2_nv& nv = list.data()[i];
      // A NUL inside a name or value would mean that the parsed length ran past the separator into
      // the next part of the text.
      EXPECT_EQ(memchr(nv.name, 0, nv.namelen), nullptr);
      EXPECT_EQ(memchr(nv.value, 0, nv.valuelen), nullptr);
    }
  }
  engine::Local<engine::String> two = engine::String::NewFromOneByte(
      isolate(), reinterpret_cast<const uint8_t*>("a\0b\0\0cc\0\0\x10"),
      engine::NewStringType::kNormal, 10).ToLocalChecked();
  H2HeaderList exact(isolate(), two, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(exact.data()[1].name), 2), "cc");
  EXPECT_EQ(exact.data()[1].valuelen, 0u);
  EXPECT_EQ(exact.data()[1].flags, 0x10);
  // The same text as `exact`, but declared as one entry although it holds two. The list shrinks to
  // one record whose name and value are one byte each, instead of passing on the first entry
  // alone.
  H2HeaderList collapsed(isolate(), two, 1);
  EXPECT_EQ(collapsed.data()[0].namelen, 1u);
  EXPECT_EQ(collapsed.data()[0].valuelen, 1u);

  engine::Local<engine::String> origins = engine::String::NewFromOneByte(
      isolate(), reinterpret_cast<const uint8_t*>("https://a\0https://b\0"),
      engine::NewStringType::kNormal, 20).ToLocalChecked();
  // Origins are packed as text and NUL without a flags character: twice nine characters plus a
  // separator is the 20 bytes above. A count of 3 finds too few entries and is invalid, and a
  // count of 1 yields a single record.
  EXPECT_EQ(H2OriginList(isolate(), origins, 2).size(), 2u);
  EXPECT_FALSE(H2OriginList(isolate(), origins, 3).valid());
  EXPECT_EQ(H2OriginList(isolate(), origins, 1).size(), 1u);
}

// ---- Output -----------------------------------------------------------------------

TEST_F(H2Test, WhatOneTurnSubmitsLeavesInOneWriteWithoutCopies) {
  H2Session* session = Open(0);
  H2Stream* first = Incoming();
  H2Stream* second = Incoming();
  ASSERT_TRUE(first != nullptr && second != nullptr);
  // The last number is the frame's flags: 4 is END_HEADERS without END_STREAM, since Incoming
  // leaves the request open.
  EXPECT_EQ(Text("events.filter((e) => e.startsWith('headers')).join('|')"),
            "headers 1 0 4|headers 3 0 4");
  const uint32_t writes = session->write_count();
  EXPECT_EQ(first->SendResponse(Headers({{":status", "200"}}), 0), 0);
  EXPECT_EQ(second->SendResponse(Headers({{":status", "204"}}), H2Stream::kNoBody), 0);
  // Submitting a response only queues it in the library. The transport sees nothing until the turn
  // ends in RunImmediates, and then the two responses share one write, which is why write_count
  // rises by exactly one.
  EXPECT_TRUE(transport_->writes.empty());
  RunImmediates();
  EXPECT_EQ(session->write_count(), writes + 1);
  ASSERT_EQ(transport_->writes.size(), 1u);
  peer_->Input(transport_->CompleteWrite());
  EXPECT_EQ(peer_->Count(NGHTTP2_HEADERS), 2u);

  // Three buffers of 4,000 bytes: one DATA frame, its header then the
  // buffers themselves.
  Write(first, {4000, 4000, 4000});
  RunImmediates();
  ASSERT_EQ(transport_->writes.size(), 1u);
  const std::vector<uv_buf_t>& bufs = transport_->writes[0].bufs;
  ASSERT_EQ(bufs.size(), 4u);
  EXPECT_EQ(bufs[0].len, 9u);
  // The header announces the three buffers together, 3 * 4000 = 12000, with no flags because the
  // stream is not ended.
  EXPECT_EQ(std::string(bufs[0].base, 9), FrameHeader(12000, NGHTTP2_DATA, 0, 1));
  auto buffer = buffers_.begin();
  // Comparing addresses, not contents, shows that the session handed on the caller's own memory.
  // `buffer` can start at the beginning of buffers_ because this was the first Write of the test.
  for (size_t i = 1; i < 4; ++i, ++buffer) EXPECT_EQ(bufs[i].base, buffer->data());
  // The request stays open while the transport holds the write, since the caller's memory is still
  // in use. It completes with status 0 only after CompleteWrite.
  EXPECT_EQ(Text("done.join()"), "");
  peer_->Input(transport_->CompleteWrite());
  EXPECT_EQ(Text("done.join()"), "0");
  EXPECT_EQ(peer_->body.size(), 12000u);

  // What input asks for (a PING's answer) and what script queues in the
  // same turn leave together at the end of the turn.
  ASSERT_EQ(nghttp2_submit_ping(peer_->session, NGHTTP2_FLAG_NONE, nullptr), 0);
  transport_->Read(peer_->Output());
  EXPECT_TRUE(transport_->writes.empty());
  RunChecked("session.submitSettings(() => {})");
  RunImmediates();
  ASSERT_EQ(transport_->writes.size(), 1u);
  // Taken before the write is delivered, because the SETTINGS frames that Open exchanged are
  // already in the peer's record.
  const size_t settings = peer_->Count(NGHTTP2_SETTINGS);
  peer_->Input(transport_->CompleteWrite());
  EXPECT_EQ(peer_->Count(NGHTTP2_PING), 1u);
  EXPECT_EQ(peer_->Count(NGHTTP2_SETTINGS), settings + 1);
}

// A small write the peer's windows take is done at once, from a copy: no
// request, and the caller may reuse its bytes. Anything bigger, or over a
// window, waits under a request; a copy cut by a frame boundary still
// sends its bytes in order.
TEST_F(H2Test, AWriteTheWindowsTakeIsDoneAtOnceFromACopy) {
  H2Session* session = Open(0);
  H2Stream* stream = Incoming();
  ASSERT_NE(stream, nullptr);
  stream->SendResponse(Headers({{":status", "200"}}), 0);
  Pump();
  struct Case {
    std::vector<size_t> sizes;
    bool at_once;
  };
  // The sum of the buffers decides, not the size of one: 8000 + 8384 is 16384 and is taken, 8000 +
  // 8385 is 16385 and waits under a request.
  const Case cases[] = {
      {{100}, true},
      {{0}, true},
      {{8000, 8384}, true},       // the limit exactly
      {{8000, 8385}, false},      // one byte over it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizes.back());
    std::vector<uv_buf_t> bufs = Buffers(c.sizes, 'a');
    const StreamWriteResult result = stream->Write(bufs.data(), bufs.size(), nullptr,
                                                   RunChecked("req()").As<engine::Object>());
    EXPECT_EQ(result.err, 0);
    EXPECT_EQ(result.async, !c.at_once);
    EXPECT_EQ(result.req == nullptr, c.at_once);
    // Overwrites the caller's bytes before anything is sent. A write taken from a copy must still
    // deliver 'a', while one waiting under a request points at this memory and delivers 'b'. The
    // expected body below is built on that difference.
    for (const uv_buf_t& buf : bufs) memset(buf.base, 'b', buf.len);
    Pump();
  }
  std::string expected;
  for (const Case& c : cases) {
    for (size_t size : c.sizes) expected += std::string(size, c.at_once ? 'a' : 'b');
  }
  EXPECT_EQ(peer_->body, expected);
  // One status for four writes: only the write that went over the limit had a request to complete.
  EXPECT_EQ(Text("done.join()"), "0");

  // A copy behind a queued write, cut by the 16,384-byte frame size.
  H2Stream* third = Incoming();
  ASSERT_NE(third, nullptr);
  third->SendResponse(Headers({{":status", "200"}}), 0);
  Pump();
  // Puts ten bytes in front of the copy. Together they come to ten more than a 16,384-byte frame
  // holds, so the end of the copy has to go out in a second frame.
  Write(third, {10}, 'e');
  std::vector<uv_buf_t> big = Buffers({H2Stream::kTakeLimit}, 'f');
  EXPECT_FALSE(third->Write(big.data(), 1, nullptr, RunChecked("req()").As<engine::Object>())
                   .async);
  memset(big[0].base, 'g', big[0].len);
  peer_->body.clear();
  Pump();
  EXPECT_TRUE(peer_->body == std::string(10, 'e') + std::string(H2Stream::kTakeLimit, 'f'));

  // Over the stream's window (the peer allows 20 bytes): the write waits
  // for the window (the peer opens it as it reads), under its request.
  H2Stream* narrow = Incoming();
  ASSERT_NE(narrow, nullptr);
  narrow->SendResponse(Headers({{":status", "200"}}), 0);
  // A change of the initial window size also applies to streams that are already open, so `narrow`
  // ends up with 20 bytes to send. The first write of 15 fits and leaves 5, which is too little
  // for the 6 bytes that follow.
  nghttp2_settings_entry window = {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 20};
  nghttp2_submit_settings(peer_->session, NGHTTP2_FLAG_NONE, &window, 1);
  Pump();
  std::vector<uv_buf_t> small = Buffers({15}, 'c');
  EXPECT_FALSE(narrow->Write(small.data(), 1, nullptr, RunChecked("req()").As<engine::Object>())
                   .async);
  std::vector<uv_buf_t> over = Buffers({6}, 'd');
  EXPECT_TRUE(narrow->Write(over.data(), 1, nullptr, RunChecked("req()").As<engine::Object>())
                  .async);
  peer_->body.clear();
  Pump();
  EXPECT_EQ(peer_->body, std::string(15, 'c') + std::string(6, 'd'));

  EXPECT_NE(session, nullptr);
}

TEST_F(H2Test, PaddingGoesOutAsHeaderPadLengthPayloadAndZeros) {
  RunChecked("h2.optionsArray.fill(0); h2.optionsArray[4] = 2; h2.optionsArray[10] = 0x10");
  ASSERT_NE(Open(0), nullptr);
  H2Stream* stream = Incoming();
  ASSERT_NE(stream, nullptr);
  stream->SendResponse(Headers({{":status", "200"}}), 0);
  Pump();
  Write(stream, {100});
  RunImmediates();
  ASSERT_EQ(transport_->writes.size(), 1u);
  // A copy of the descriptors, since CompleteWrite erases the entry they came from.
  const std::vector<uv_buf_t> bufs = transport_->writes[0].bufs;
  // The frame's padding fills it up to the peer's window or frame size.
  ASSERT_EQ(bufs.size(), 4u);
  // The casts go through uint8_t because char may be signed, and a length byte of 0x80 or more
  // would otherwise set the upper bits of the result. The frame length covers the pad length byte,
  // the payload and the zeros.
  const uint32_t length = (static_cast<uint8_t>(bufs[0].base[0]) << 16) |
                          (static_cast<uint8_t>(bufs[0].base[1]) << 8) |
                          static_cast<uint8_t>(bufs[0].base[2]);
  EXPECT_EQ(bufs[0].base[4] & NGHTTP2_FLAG_PADDED, NGHTTP2_FLAG_PADDED);
  ASSERT_EQ(bufs[1].len, 1u);
  const size_t pad = static_cast<uint8_t>(bufs[1].base[0]);
  EXPECT_EQ(bufs[2].base, buffers_.front().data());
  EXPECT_EQ(bufs[2].len, 100u);
  EXPECT_EQ(bufs[3].len, pad);
  EXPECT_EQ(std::string(bufs[3].base, pad), std::string(pad, '\0'));
  EXPECT_EQ(length, 1 + 100 + pad);
  peer_->Input(transport_->CompleteWrite());
  EXPECT_EQ(peer_->body, std::string(100, 'x'));
}

TEST_F(H2Test, AlignedPaddingRoundsFramesUpToEightBytes) {
  RunChecked("h2.optionsArray.fill(0); h2.optionsArray[4] = 1; h2.optionsArray[10] = 0x10");
  H2Session* session = Open(0);
  H2Stream* stream = Incoming();
  ASSERT_NE(stream, nullptr);
  stream->SendResponse(Headers({{":status", "200"}}), 0);
  Pump();
  // (payload, frame length): 100 + 9 rounds up to 112; 111 + 9 is aligned.
  const std::pair<size_t, uint32_t> cases[] = {{100, 103}, {111, 111}};
  for (const auto& [payload, frame] : cases) {
    SCOPED_TRACE(payload);
    Write(stream, {payload});
    RunImmediates();
    ASSERT_EQ(transport_->writes.size(), 1u);
    const uv_buf_t header = transport_->writes[0].bufs[0];
    EXPECT_EQ(std::string(header.base, 3), FrameHeader(frame, 0, 0, 0).substr(0, 3));
    EXPECT_EQ((header.base[4] & NGHTTP2_FLAG_PADDED) != 0, frame != payload);
    peer_->Input(transport_->CompleteWrite());
  }
  // 100 + 111: the peer removes the padding before it hands on the payload.
  EXPECT_EQ(peer_->body.size(), 211u);
  EXPECT_NE(session, nullptr);
}

TEST_F(H2Test, AFailedWriteReachesTheStreamsWriteRequests) {
  ASSERT_NE(Open(0), nullptr);
  H2Stream* stream = Incoming();
  stream->SendResponse(Headers({{":status", "200"}}), 0);
  Pump();
  Write(stream, {10});
  RunImmediates();
  transport_->CompleteWrite(UV_EPIPE);
  // A write the stream refuses at once.
  Write(stream, {10});
  // Set after the write was queued but before the turn ends, so the error arises when the session
  // flushes and not when the stream accepts the write.
  transport_->write_error = UV_ECONNRESET;
  RunImmediates();
  EXPECT_EQ(Text("done.join()"),
            std::to_string(UV_EPIPE) + "," + std::to_string(UV_ECONNRESET));
  // With the stream gone, nothing is written and the write is cancelled.
  {
    // Holds the stream through Detach so that it is let go at the end of this block and not in the
    // middle of the call. transport_ is cleared right after, and from there the test uses
    // RunImmediates, since Pump would go through the null pointer.
    StrongRef last(transport_);
    transport_->Detach();
  }
  transport_ = nullptr;
  RunChecked("done = []");
  Write(stream, {10});
  RunImmediates();
  EXPECT_EQ(Text("done.join()"), std::to_string(UV_ECANCELED));
}

TEST_F(H2Test, DebugLinesFollowTheirCategory) {
  env()->debug_categories().Enable(DebugCategoryId::HTTP2STREAM);
  testing::internal::CaptureStderr();
  H2Session* session = Open(0);
  peer_->Request(kGet, false);
  Pump();
  ASSERT_NE(session->FindStream(1), nullptr);
  session->FindStream(1)->ReadStop();
  session->FindStream(1)->ReadStart();
  const std::string text = testing::internal::GetCapturedStderr();
  // Stream lines name the stream and its session; the session's own lines
  // stay off.
  EXPECT_NE(text.find("Http2Stream 1 ("), std::string::npos) << text;
  EXPECT_NE(text.find(") [Http2Session server ("), std::string::npos) << text;
  EXPECT_EQ(text.find("\nHttp2Session"), std::string::npos) << text;
  // A search from position 0 asks whether the text starts with a stream line. The check before it
  // needs a newline in front, so a session line at the very top would slip past it.
  EXPECT_NE(text.rfind("Http2Stream", 0), std::string::npos) << text;
}

TEST_F(H2Test, PeerFramesReachScriptByTheirListenerBits) {
  H2Session* session = Open(0);
  ASSERT_NE(Incoming(), nullptr);
  // Replaces the fixture's callbacks with ones that log each argument, undefined included, and
  // show byte arrays as their length in brackets. That makes "goaway 0 0 undefined"
  // distinguishable from a GOAWAY that carried data.
  RunChecked("h2.installCallbacks(...names.map((name) => function (...args) {"
             "  events.push([name, ...args.map((a) =>"
             "    a instanceof Uint8Array ? `[${a.length}]` : String(a))].join(' ')); }));");
  // `submit` queues a frame on the peer, `bits` and `priority_listeners` are what script would
  // have set, and `events` is what it should see. The lambdas capture nothing, which is what lets
  // them convert to a plain function pointer.
  struct Case {
    const char* name;
    void (*submit)(nghttp2_session* peer);
    uint8_t bits;
    uint8_t priority_listeners;
    const char* events;
  };
  const Case cases[] = {
      {"ping without a listener",
       [](nghttp2_session* peer) { nghttp2_submit_ping(peer, NGHTTP2_FLAG_NONE, nullptr); }, 0, 0,
       ""},
      {"ping with a listener",
       [](nghttp2_session* peer) { nghttp2_submit_ping(peer, NGHTTP2_FLAG_NONE, nullptr); },
       kListensForPings, 0, "ping [8]"},
      {"priority without a listener",
       [](nghttp2_session* peer) {
         nghttp2_priority_spec spec;
         nghttp2_priority_spec_init(&spec, 0, 32, 1);
         nghttp2_submit_priority(peer, NGHTTP2_FLAG_NONE, 1, &spec);
       },
       0, 0, ""},
      {"priority with a listener",
       [](nghttp2_session* peer) {
         nghttp2_priority_spec spec;
         nghttp2_priority_spec_init(&spec, 0, 32, 1);
         nghttp2_submit_priority(peer, NGHTTP2_FLAG_NONE, 1, &spec);
       },
       0, 1, "priority 1 0 32 true"},
      {"settings with a listener",
       [](nghttp2_session* peer) { nghttp2_submit_settings(peer, NGHTTP2_FLAG_NONE, nullptr, 0); },
       kListensForRemoteSettings | kRemoteSettingsCurrent, 0, "settings"},
      {"goaway with data",
       [](nghttp2_session* peer) {
         nghttp2_submit_goaway(peer, NGHTTP2_FLAG_NONE, 0, NGHTTP2_ENHANCE_YOUR_CALM,
                               reinterpret_cast<const uint8_t*>("bye"), 3);
       },
       0, 0, "goaway 11 0 [3]"},
      {"goaway without data",
       [](nghttp2_session* peer) {
         nghttp2_submit_goaway(peer, NGHTTP2_FLAG_NONE, 0, NGHTTP2_NO_ERROR, nullptr, 0);
       },
       0, 0, "goaway 0 0 undefined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned rather than combined with the old value, so that listeners from the previous case
    // do not stay on.
    session->script_fields()->bits = c.bits;
    session->script_fields()->priority_listeners = c.priority_listeners;
    c.submit(peer_->session);
    // Cleared after submitting, which only queues the frame on the peer. The events come from the
    // Read that follows, within the call.
    RunChecked("events = []");
    transport_->Read(peer_->Output());
    // Acknowledgements with nothing outstanding are the settings queue's.
    EXPECT_EQ(Text("events.filter((e) => !e.startsWith('error')).join('|')"), c.events);
    // The settings case sets this bit beforehand, and a SETTINGS frame from the peer has to clear
    // it, as the values script may have cached are out of date. The other cases start with it
    // clear.
    EXPECT_EQ(session->script_fields()->bits & kRemoteSettingsCurrent, 0);
    // Sends the replies this case caused, such as the PING and SETTINGS acknowledgements, so that
    // they do not mix with the next one.
    Pump();
  }
}

TEST_F(H2Test, TrailersAreAskedForOnceAndTheCloseAnswerCanTearDown) {
  H2Session* session = Open(0);
  H2Stream* stream = Incoming();
  stream->SendResponse(Headers({{":status", "200"}}), H2Stream::kTrailers);
  Write(stream, {10});
  // Ends the writable side without a request to complete. With kTrailers the stream does not
  // finish with the data: script is asked for trailers, and the peer has seen one HEADERS frame,
  // the response, until SendTrailers is called.
  stream->DoShutdown(nullptr);
  Pump();
  EXPECT_EQ(Number("events.filter((e) => e === 'trailers').length"), 1);
  EXPECT_EQ(peer_->Count(NGHTTP2_HEADERS), 1u);
  stream->SendTrailers(Headers({{"x-sum", "1"}}));
  Pump();
  EXPECT_EQ(Number("events.filter((e) => e === 'trailers').length"), 1);
  EXPECT_EQ(peer_->Count(NGHTTP2_HEADERS), 2u);
  // The trailers are the last frame of the stream, so END_STREAM travels on that HEADERS frame.
  EXPECT_EQ(peer_->frames.back().flags & NGHTTP2_FLAG_END_STREAM, NGHTTP2_FLAG_END_STREAM);

  // The peer ends its side: the stream closes, and script's answer keeps it
  // (undefined) or tears it down (false) at once.
  peer_->Request(kGet, true);
  RunChecked("closeAnswer = false");
  Pump();
  H2Stream* third = session->FindStream(3);
  ASSERT_NE(third, nullptr);
  // The peer has already ended its side, so a response without a body closes the stream as soon as
  // it is sent. The close callback then returns false, and the stream is gone from the session by
  // the end of Pump.
  third->SendResponse(Headers({{":status", "204"}}), H2Stream::kNoBody);
  Pump();
  EXPECT_EQ(session->FindStream(3), nullptr);
  EXPECT_GT(session->statistics().mean_stream_time_ms, 0);
}

TEST_F(H2Test, TheMeanStreamTimeIsTheMeanOfTheClosedStreams) {
  H2Session* session = Open(0);
  H2Stream* first = Incoming();
  H2Stream* second = Incoming();
  // Teardown may drop the last reference to a stream; these two keep the objects alive so that
  // their statistics can still be read.
  StrongRef first_keep(first);
  StrongRef second_keep(second);
  first->Teardown();
  uv_sleep(5);
  second->Teardown();
  // The times are in nanoseconds, so dividing by 1e6 gives milliseconds, the unit of the session's
  // mean. The sleep between the teardowns makes the two durations clearly different, so a mean
  // that kept only the first or the last stream would fail.
  const double a = (first->statistics().end_time - first->statistics().start_time) / 1e6;
  const double b = (second->statistics().end_time - second->statistics().start_time) / 1e6;
  EXPECT_GT(b, 4);
  EXPECT_NEAR(session->statistics().mean_stream_time_ms, (a + b) / 2, 1e-6);
  EXPECT_EQ(session->stream_count(), 0u);
  // A torn-down stream with nothing queued goes with its last reference;
  // one with writes queued lives until the next turn cancels them.
  WeakRef first_ref(first);
  first_keep.Reset();
  EXPECT_EQ(first_ref.get(), nullptr);
  H2Stream* third = Incoming();
  ASSERT_NE(third, nullptr);
  third->SendResponse(Headers({{":status", "200"}}), 0);
  Write(third, {10});
  WeakRef third_ref(third);
  third->Teardown();
  EXPECT_NE(third_ref.get(), nullptr);
  RunImmediates();
  EXPECT_EQ(third_ref.get(), nullptr);
  EXPECT_EQ(Text("done.join()"), std::to_string(UV_ECANCELED));
}

// ---- Input ------------------------------------------------------------------------

TEST_F(H2Test, InputPausesWhileAWriteIsInFlightAndResumesMidChunk) {
  H2Session* session = Open(0);
  H2Stream* stream = Incoming();
  stream->SendResponse(Headers({{":status", "200"}}), 0);
  // RunImmediates and not Pump, because Pump would complete the response's write, and the pause
  // depends on that write still being pending.
  RunImmediates();
  ASSERT_EQ(transport_->writes.size(), 1u);  // the response, still in flight
  EXPECT_FALSE(transport_->reading);
  // A DATA frame, then a PING, in one chunk: the DATA pauses the library.
  ASSERT_EQ(stream->ReadStart(), 0);
  const std::string data = FrameHeader(100, NGHTTP2_DATA, 0, 1) + std::string(100, 'd');
  const std::string ping = FrameHeader(8, NGHTTP2_PING, 0, 0) + std::string(8, 'p');
  transport_->Read(data + ping);
  EXPECT_EQ(session->flags() & H2Session::kInputPaused, H2Session::kInputPaused);
  EXPECT_EQ(stream->statistics().bytes_received, 100u);
  // At this point the session holds the first chunk, 126 bytes: 109 of DATA frame and 17 of PING.
  // The PING has not been processed yet.
  const uint64_t memory = session->session_memory();
  // A read while paused is appended to the rest, and the whole counted
  // once: the rest's PING goes, the new DATA pauses again.
  transport_->Read(data + ping);
  EXPECT_EQ(session->flags() & H2Session::kInputPaused, H2Session::kInputPaused);
  // The first chunk of 126 bytes is replaced by one of 17 + 126 = 143, the unread PING with the
  // new input behind it, so the total grows by 17. Counting the leftover twice, or failing to
  // release the first chunk, would show up here.
  EXPECT_EQ(session->session_memory(), memory - (data + ping).size() + ping.size() +
                                           (data + ping).size());
  EXPECT_EQ(stream->statistics().bytes_received, 200u);
  // Finishing the response's write lifts the pause, and the session goes on from where it stopped
  // inside the chunk.
  peer_->Input(transport_->CompleteWrite());
  Pump();
  // Both pings answered, after the write completed.
  size_t acks = 0;
  for (const Peer::Frame& frame : peer_->frames) {
    acks += frame.type == NGHTTP2_PING && (frame.flags & NGHTTP2_FLAG_ACK) != 0;
  }
  EXPECT_EQ(acks, 2u);
  EXPECT_TRUE(transport_->reading);
}

TEST_F(H2Test, DataIsAcknowledgedToThePeerOnlyAsTheStreamReads) {
  ASSERT_NE(Open(0), nullptr);
  H2Stream* stream = Incoming();
  // More than half the stream's window, while the stream is not reading.
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += FrameHeader(10000, NGHTTP2_DATA, 0, 1) + std::string(10000, 'd');
  // 40000 bytes exceed half of the default 65535-byte window, the point at which nghttp2 sends a
  // WINDOW_UPDATE for consumed data. The connection gets its update at once, so other streams are
  // not held up, while stream 1 gets one only after ReadStart.
  transport_->Read(bytes);
  Pump();
  auto updates = [this](int32_t id) {
    size_t count = 0;
    for (const Peer::Frame& frame : peer_->frames) {
      count += frame.type == NGHTTP2_WINDOW_UPDATE && frame.stream == id;
    }
    return count;
  };
  EXPECT_EQ(updates(0), 1u);
  EXPECT_EQ(updates(1), 0u);
  ASSERT_EQ(stream->ReadStart(), 0);
  Pump();
  EXPECT_EQ(updates(1), 1u);
  RunImmediates();
}

// ---- Limits -----------------------------------------------------------------------

TEST_F(H2Test, RefusedStreamsAreResetUntilTooManyFailTheSession) {
  // No memory for a single stream.
  RunChecked("h2.optionsArray.fill(0); h2.optionsArray[10] = 0x100");
  H2Session* session = Open(0);
  // The peer does not wait for our settings: raw HEADERS frames.
  nghttp2_hd_deflater* deflater;
  nghttp2_hd_deflate_new(&deflater, 4096);
  std::vector<nghttp2_nv> nva;
  for (auto& [name, value] : kGet) {
    // NO_INDEX keeps the fields out of the compression table that both ends share, so a single
    // encoded block can be repeated for each of the 102 requests. The const_casts are there
    // because nghttp2_nv has non-const pointers.
    nva.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                   reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                   value.size(), NGHTTP2_NV_FLAG_NO_INDEX});
  }
  uint8_t block[256];
  const ssize_t block_length =
      nghttp2_hd_deflate_hd(deflater, block, sizeof(block), nva.data(), nva.size());
  nghttp2_hd_deflate_del(deflater);
  ASSERT_GT(block_length, 0);
  std::string frames;
  // The ids run over the odd numbers from 1 to 203, as a client's must. Each frame is a complete
  // request, ending both its headers and its stream. The first 101 are refused one by one and the
  // 102nd fails the session.
  for (int32_t i = 0; i < 102; ++i) {
    frames += FrameHeader(static_cast<uint32_t>(block_length), NGHTTP2_HEADERS,
                          NGHTTP2_FLAG_END_HEADERS | NGHTTP2_FLAG_END_STREAM, 2 * i + 1);
    frames.append(reinterpret_cast<char*>(block), static_cast<size_t>(block_length));
  }
  RunChecked("events = []");
  transport_->Read(frames);
  EXPECT_EQ(Text("events.filter((e) => e.startsWith('error')).join()"),
            "error " + std::to_string(NGHTTP2_ERR_CALLBACK_FAILURE));
  EXPECT_EQ(session->stream_count(), 0u);
  RunImmediates();
  // The 101 refusals answered with RST_STREAM 11.
  ASSERT_FALSE(transport_->writes.empty());
  while (!transport_->writes.empty()) {
    std::string out = transport_->CompleteWrite();
    size_t resets = 0;
    // Walks the frames of one write: nine bytes of header, then the payload. The type is at offset
    // 3. RST_STREAM has a four-byte code in network order, so its low byte is at 9 + 3 = 12,
    // enough to recognise 11.
    for (size_t at = 0; at + 9 <= out.size();) {
      const uint32_t length = (static_cast<uint8_t>(out[at]) << 16) |
                              (static_cast<uint8_t>(out[at + 1]) << 8) |
                              static_cast<uint8_t>(out[at + 2]);
      if (out[at + 3] == NGHTTP2_RST_STREAM && out[at + 12] == NGHTTP2_ENHANCE_YOUR_CALM) ++resets;
      at += 9 + length;
    }
    // Checked for each write inside the loop, so the resets must have left together in one.
    EXPECT_EQ(resets, 101u);
  }
}

TEST_F(H2Test, TheThousandAndSecondInvalidFrameFailsTheSession) {
  ASSERT_NE(Open(0), nullptr);
  peer_->Request(kGet, false);
  Pump();
  // An empty DATA frame that does not end the stream counts as invalid. The 1001 in the first
  // chunk cause no event, and the next one raises the error, so the count carries over from one
  // read to the next.
  const std::string empty = FrameHeader(0, NGHTTP2_DATA, 0, 1);
  std::string tolerated;
  for (int i = 0; i < 1001; ++i) tolerated += empty;
  RunChecked("events = []");
  transport_->Read(tolerated);
  EXPECT_EQ(Text("events.join()"), "");
  transport_->Read(empty);
  EXPECT_EQ(Text("events.join()"),
            "error " + std::to_string(NGHTTP2_ERR_CALLBACK_FAILURE) +
                " ERR_HTTP2_TOO_MANY_INVALID_FRAMES");
  RunImmediates();
}

TEST_F(H2Test, HeaderPairsAndMemoryOverTheLimitResetTheStream) {
  RunChecked("h2.optionsArray.fill(0); h2.optionsArray[5] = 4; h2.optionsArray[10] = 0x20");
  H2Session* session = Open(0);
  auto five = kGet;
  five.push_back({"x-five", "5"});
  peer_->Request(five, false);
  Pump();
  ASSERT_FALSE(peer_->frames.empty());
  EXPECT_EQ(peer_->Count(NGHTTP2_RST_STREAM), 1u);
  EXPECT_EQ(peer_->frames.back().code, static_cast<uint32_t>(NGHTTP2_ENHANCE_YOUR_CALM));
  peer_->Request(kGet, false);
  Pump();
  // Still the one reset from the five-field request: the four pairs of kGet are exactly at the
  // limit and pass.
  EXPECT_EQ(peer_->Count(NGHTTP2_RST_STREAM), 1u);

  // Memory: the limit holds at its exact boundary.
  const uint64_t used = session->session_memory() + session->library_memory() +
                        session->output_bytes().size() + sizeof(H2Session);
  RunChecked("h2.optionsArray.fill(0)");
  // `used` adds up the four parts that count towards the limit: the session's own memory, the
  // library's, the pending output and the session object. What is left fits exactly, and one byte
  // more does not.
  EXPECT_TRUE(session->HasRoomFor(session->session_memory_limit() - used));
  EXPECT_FALSE(session->HasRoomFor(session->session_memory_limit() - used + 1));
}

TEST_F(H2Test, TheAllocatorCountsEveryBlockOnce) {
  H2Session* session = Open(0);
  const uint64_t base = session->library_memory();
  // Even an empty block counts 8 bytes, the allocator's own overhead, so growing it to 100 counts
  // 108. Shrinking to 0 frees the block, returns null and brings the total back to the base.
  void* zero = H2Session::LibCalloc(2, 0, session);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(session->library_memory(), base + 8);
  void* block = H2Session::LibRealloc(zero, 100, session);
  EXPECT_EQ(session->library_memory(), base + 108);
  EXPECT_EQ(H2Session::LibRealloc(block, 0, session), nullptr);
  EXPECT_EQ(session->library_memory(), base);
  void* kept = H2Session::LibMalloc(50, session);
  // Takes the block out of the count while it stays allocated. The LibFree that follows must not
  // subtract it a second time.
  session->UntrackBuffer(kept);
  EXPECT_EQ(session->library_memory(), base);
  H2Session::LibFree(kept, session);
  EXPECT_EQ(session->library_memory(), base);

  // A header value handed to script leaves the count at once.
  peer_->Request({{":method", "GET"}, {":path", "/some/long/path"}, {":scheme", "http"},
                  {":authority", "example"}, {"x-custom-header", "a value of some length"}},
                 false);
  std::string bytes = peer_->Output();
  RunChecked("events = []");
  transport_->Read(bytes);
  EXPECT_EQ(Text("events.filter((e) => e.startsWith('headers')).length"), "1");
  const uint64_t after = session->library_memory();
  // The counter is unsigned, so subtracting a block twice could wrap it round to a huge number. An
  // upper bound is enough to notice that.
  EXPECT_LT(after, 1000000u);
  RunImmediates();
}

// ---- A client ---------------------------------------------------------------------

TEST_F(H2Test, AClientReadsItsResponseAsSlicesOfTheInputAndSeesExtensionFrames) {
  H2Session* session = Open(1);
  int32_t id = 0;
  H2Stream* stream = session->SubmitRequest(
      nullptr, Headers({{":method", "POST"}, {":path", "/"}, {":scheme", "http"},
                        {":authority", "x"}}),
      0, &id);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(id, 1);
  SetGlobal("stream", stream->object());
  SetGlobal("state", env()->stream_state().GetView());
  // Each read logs the first two entries of the shared stream state and the size of the buffer.
  // Those two give the length read and the offset of the data in the buffer, so they have to be
  // read inside the callback, before another read overwrites them.
  RunChecked("var reads = []; stream.onread = (buffer) =>"
             "  reads.push(`${state[0]} ${state[1]} ${buffer && buffer.byteLength}`);");
  ASSERT_EQ(stream->ReadStart(), 0);
  Write(stream, {5}, 'q');
  stream->DoShutdown(nullptr);
  Pump();
  EXPECT_EQ(peer_->body, "qqqqq");
  EXPECT_EQ(Text("done.join()"), "0");

  // The answer, and two extension frames: the origins always reach script,
  // an alternative service only when script listens for it.
  nghttp2_nv status = {reinterpret_cast<uint8_t*>(const_cast<char*>(":status")),
                       reinterpret_cast<uint8_t*>(const_cast<char*>("200")), 7, 3,
                       NGHTTP2_NV_FLAG_NONE};
  nghttp2_submit_headers(peer_->session, NGHTTP2_FLAG_NONE, 1, nullptr, &status, 1, nullptr);
  // The output is drained here and again after the extension frames, which gives two separate
  // strings. They can then go into one chunk in another order, the extensions ahead of the
  // response.
  const std::string response = peer_->Output();
  nghttp2_origin_entry origin = {reinterpret_cast<uint8_t*>(const_cast<char*>("https://o")), 9};
  nghttp2_submit_origin(peer_->session, NGHTTP2_FLAG_NONE, &origin, 1);
  auto altsvc = [this] {
    nghttp2_submit_altsvc(peer_->session, NGHTTP2_FLAG_NONE, 0,
                          reinterpret_cast<const uint8_t*>("https://a"), 9,
                          reinterpret_cast<const uint8_t*>("h2=\":443\""), 9);
  };
  altsvc();
  const std::string extensions = peer_->Output();
  const std::string body = FrameHeader(6, NGHTTP2_DATA, NGHTTP2_FLAG_END_STREAM, 1) + "abcdef";
  RunChecked("events = []");
  transport_->Read(extensions + response + body);
  // The origins are reported but the alternative service is not, because its listener bit is still
  // clear. The DATA frame ended the response after the request had ended, so the stream closes in
  // the same read.
  EXPECT_EQ(Text("events.join('|')"), "origins|headers 1 1 4|close 0 false");
  // One read of six bytes, an array buffer over the whole input chunk and
  // the offset of the payload in it; then the end.
  const size_t chunk = extensions.size() + response.size() + body.size();
  // The payload is the last six bytes of the chunk, which puts its offset at chunk - 6. The buffer
  // has the length of the whole input, so the data was passed on without a copy.
  EXPECT_EQ(Text("reads.join('|')"),
            "6 " + std::to_string(chunk - 6) + " " + std::to_string(chunk) + "|" +
                std::to_string(UV_EOF) + " 0 undefined");
  session->script_fields()->bits |= kListensForAltService;
  altsvc();
  RunChecked("events = []");
  transport_->Read(peer_->Output());
  EXPECT_EQ(Text("events.join('|')"), "altsvc 0 https://a h2=\":443\"");
  Pump();
}

// ---- Odd arguments ----------------------------------------------------------------

// Every function of the binding and every method of its classes, on real
// and forged receivers, with odd arguments: calls throw or answer, and
// nothing aborts.
TEST_F(H2Test, OddArgumentsAndReceiversNeverAbort) {
  H2Session* session = Open(0);
  ASSERT_NE(Incoming(), nullptr);
  SetGlobal("forgedSession", RunChecked("Object.create(h2.Http2Session.prototype)"));
  RunChecked(
      "var odd = [undefined, null, {}, -1, 2 ** 32, NaN, 'x', [], [1], ['a\\0b\\0', 1],"
      "  new Uint8Array(3), () => {}, Symbol('s'), { length: -1 }];"
      "var receivers = [session, lastStream, new h2.Http2Session(1), forgedSession, {},"
      "  new h2.Http2Stream(), h2];"
      "var functions = [h2.libraryErrorText, h2.resetDefaultSettings, h2.encodeSettings];"
      "for (const cls of [h2.Http2Session, h2.Http2Stream]) {"
      "  for (const key of Object.getOwnPropertyNames(cls.prototype)) {"
      "    const d = Object.getOwnPropertyDescriptor(cls.prototype, key);"
      "    if (typeof d.value === 'function' && key !== 'constructor') functions.push(d.value);"
      "    if (d.get) functions.push(d.get);"
      "  }"
      "}"
      "var calls = 0;"
      "for (const fn of functions) for (const self of receivers) for (const a of odd) {"
      "  try { fn.call(self, a, a, a); } catch (e) {}"
      "  try { fn.call(self, a); } catch (e) {}"
      "  calls++;"
      "}"
      "for (const a of odd) {"
      "  try { new h2.Http2Session(a); } catch (e) {}"
      "  try { h2.installCallbacks(a, a); } catch (e) {}"
      "}");
  // Guards against a loop that found nothing to call: 14 odd values on 7 receivers make 98 rounds
  // for each function, so passing 1000 takes at least eleven functions.
  EXPECT_GT(Number("calls"), 1000);
  Pump();
  EXPECT_NE(session->library(), nullptr);
}

// ---- Pings, settings, close, entries -----------------------------------------------

TEST_F(H2Test, PingsAreAnsweredInOrderAndTheEleventhIsRefusedAtOnce) {
  H2Session* session = Open(0);
  RunChecked(
      "var answers = [];"
      "var record = (tag) => (ack, ms, payload) =>"
      "  answers.push([tag, ack, typeof ms, payload === undefined ? 'none' : payload.length]);"
      "var sent = [session.sendPing(new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]), record('p'))];"
      "for (let i = 0; i < 9; i++) sent.push(session.sendPing(undefined, record(i)));"
      "sent.push(session.sendPing(undefined, record('late')));");
  EXPECT_EQ(Text("sent.join()"), "true,true,true,true,true,true,true,true,true,true,false");
  // The refused one is answered before anything is sent.
  EXPECT_EQ(Text("answers.join(';')"), "late,false,number,none");
  // Ten pings may be outstanding. The eleventh is not queued: sendPing returns false and its
  // callback has already run, with false for the acknowledgement and no payload.
  EXPECT_EQ(session->pending_ping_count(), 10u);
  Pump();
  EXPECT_EQ(peer_->Count(NGHTTP2_PING), 10u);
  // The first answer is the refused ping, so the ones sent start at index 1, in sending order. The
  // payload has eight bytes whether script supplied it or not.
  EXPECT_EQ(Text("answers.slice(1, 3).join(';')"), "p,true,number,8;0,true,number,8");
  EXPECT_EQ(Number("answers.length"), 11);
  EXPECT_EQ(session->pending_ping_count(), 0u);
  EXPECT_GT(session->statistics().ping_round_trip, 0u);
  // The echo of a ping without payload is its own start time.
  RunChecked("var echoed; session.sendPing(null, (ack, ms, p) => { echoed = p; });");
  Pump();
  EXPECT_EQ(Number("echoed.length"), 8);

  // Settings: the flagged entries go out, and the acknowledgement reaches
  // the callback with its duration instead of the error handler.
  RunChecked(
      "h2.settingsArray.fill(0); h2.settingsArray[0] = 1024; h2.settingsArray[4] = 7;"
      "h2.settingsArray[7] = 0b10001; var acked = [];"
      "session.submitSettings((ack, ms) => acked.push(ack, ms >= 0));"
      "session.fetchLocalSettings(); var before = h2.settingsArray[4];");
  Pump();
  EXPECT_EQ(Text("acked.join()"), "true,true");
  // Fetched again after the exchange, because nghttp2 applies local settings only once the peer
  // has acknowledged them. The next check reads another slot filled by this same fetch.
  EXPECT_EQ(Number("session.fetchLocalSettings(); h2.settingsArray[4]"), 7);
  EXPECT_EQ(Number("h2.settingsArray[0]"), 1024);
  EXPECT_EQ(Number("events.filter((e) => e.startsWith('error')).length"), 1);  // Open's own
}

TEST_F(H2Test, TeardownSaysGoodbyeOnceAndCancelsPingsOnTheNextTurn) {
  H2Session* session = Open(0);
  ASSERT_NE(Incoming(), nullptr);
  RunChecked(
      "var order = []; var hooked = 0; session.finishedHook = () => hooked++;"
      "for (const tag of ['a', 'b', 'c'])"
      "  session.sendPing(undefined, (ack, ms, p) => order.push(tag, ack, p));"
      "session.teardown(8, false); session.teardown(9, false)");
  // The pings and the GOAWAY leave in one write; the hook waits for it.
  ASSERT_EQ(transport_->writes.size(), 1u);
  EXPECT_EQ(Number("hooked"), 0);
  EXPECT_EQ(Text("order.join()"), "");
  // A session being torn down stops reading at once, even though its last write has not completed.
  EXPECT_FALSE(transport_->reading);
  RunImmediates();
  // The callbacks run in sending order, each with false and no payload; joining an undefined value
  // leaves an empty field, hence the doubled commas.
  EXPECT_EQ(Text("order.join()"), "a,false,,b,false,,c,false,");
  peer_->Input(transport_->CompleteWrite());
  EXPECT_EQ(Number("hooked"), 1);
  // The goodbye ends the conversation: the pings never leave.
  EXPECT_EQ(peer_->Count(NGHTTP2_PING), 0u);
  ASSERT_EQ(peer_->Count(NGHTTP2_GOAWAY), 1u);
  // Code 8 comes from the first teardown. The second call, with 9, neither changed it nor added a
  // GOAWAY.
  EXPECT_EQ(peer_->frames.back().code, 8u);
  // Nothing more leaves a closed session.
  RunImmediates();
  EXPECT_TRUE(transport_->writes.empty());
  EXPECT_TRUE(session->IsDestroyed());
  EXPECT_EQ(Number("session.sendPing(undefined, () => {}) ? 1 : 0"), 0);

  // With the transport gone nothing more is written, and the hook runs now.
  H2Session* other = Open(1);
  // Taken after Open, which made a new peer, so this counts only what that peer received while the
  // connection was set up.
  const size_t frames = peer_->frames.size();
  RunChecked("var closedHook = 0; session.finishedHook = () => closedHook++;"
             "session.teardown(0, true)");
  EXPECT_EQ(Number("closedHook"), 1);
  RunImmediates();
  EXPECT_TRUE(transport_->writes.empty());
  EXPECT_EQ(other->source(), nullptr);
  EXPECT_EQ(peer_->frames.size(), frames);
}

// A teardown while a write is on the wire: the GOAWAY leaves after that
// write, and the hook waits for the GOAWAY's own write.
TEST_F(H2Test, TeardownSendsItsGoawayAfterTheWriteInProgress) {
  H2Session* session = Open(0);
  ASSERT_NE(Incoming(), nullptr);
  RunChecked("var hooked = 0; session.finishedHook = () => hooked++;"
             "session.sendPing(undefined, () => {})");
  RunImmediates();
  ASSERT_EQ(transport_->writes.size(), 1u);
  RunChecked("session.teardown(11, false)");
  // The teardown starts no second write while one is pending, so the transport still holds the
  // ping's write alone.
  EXPECT_EQ(transport_->writes.size(), 1u);
  peer_->Input(transport_->CompleteWrite());
  EXPECT_EQ(peer_->Count(NGHTTP2_PING), 1u);
  // There is one write again without a RunImmediates in between: completing the ping's write
  // started the one that carries the GOAWAY.
  ASSERT_EQ(transport_->writes.size(), 1u);
  EXPECT_EQ(Number("hooked"), 0);
  peer_->Input(transport_->CompleteWrite());
  EXPECT_EQ(Number("hooked"), 1);
  ASSERT_EQ(peer_->Count(NGHTTP2_GOAWAY), 1u);
  EXPECT_EQ(peer_->frames.back().code, 11u);
  RunImmediates();
  EXPECT_TRUE(transport_->writes.empty());
  EXPECT_TRUE(session->IsDestroyed());
}

TEST_F(H2Test, StreamMethodsReachTheLibraryAndReturnItsRefusals) {
  H2Session* session = Open(0);
  H2Stream* stream = Incoming();
  ASSERT_NE(stream, nullptr);
  SetGlobal("stream", stream->object());
  // Script's counterpart of Packed: the text with name, NUL, value, NUL and a zero flags character
  // per header, plus the number of headers. The doubled backslashes leave the escape for script to
  // read.
  RunChecked("var pack = (h) => [h.map(([n, v]) => n + '\\0' + v + '\\0\\0').join(''), h.length];");
  EXPECT_EQ(Number("stream.streamId()"), 1);
  // A stream that depends on itself is refused by the library, not fatal.
  EXPECT_EQ(Number("stream.submitPriority(1, 16, false, false)"), NGHTTP2_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(Number("stream.submitInformational(pack([[':status', '103']]))"), 0);
  // The peer (a client) enables push by default: a promise opens stream 2.
  EXPECT_EQ(Number("stream.submitPushPromise(pack([[':method', 'GET'], [':path', '/a'],"
                   "  [':scheme', 'http'], [':authority', 'x']]), 1).streamId()"),
            2);
  EXPECT_EQ(Number("stream.submitResponse(pack([[':status', '200']]), 1)"), 0);
  Pump();
  EXPECT_EQ(peer_->Count(NGHTTP2_PUSH_PROMISE), 1u);
  // The informational 103 and the final 200 each arrive as a HEADERS frame; the push promise has a
  // type of its own.
  EXPECT_EQ(peer_->Count(NGHTTP2_HEADERS), 2u);
  // Stream 1 waits for the peer's end; once reset, the library forgets it
  // and its snapshot reads idle.
  EXPECT_EQ(Text("stream.snapshotState(); [...h2.streamStateArray].join()"), "5,16,16,1,0,65535");
  // Before this the stream is half closed on this side, nghttp2's state 5, because the response
  // has ended while the peer has not. After the reset the library no longer knows the id and the
  // state reads 1, idle, with the other values zero.
  nghttp2_submit_rst_stream(peer_->session, NGHTTP2_FLAG_NONE, 1, NGHTTP2_CANCEL);
  Pump();
  EXPECT_EQ(Text("stream.snapshotState(); [...h2.streamStateArray].join()"), "1,0,0,0,0,0");
  EXPECT_EQ(Number("session.snapshotState(); h2.sessionStateArray[4]"), 1);
  EXPECT_EQ(Number("session.publishWriteCount() === session.writeCount ? 1 : 0"), 1);

  // A peer that disabled push: the promise is refused and makes no stream.
  nghttp2_settings_entry no_push = {NGHTTP2_SETTINGS_ENABLE_PUSH, 0};
  nghttp2_submit_settings(peer_->session, NGHTTP2_FLAG_NONE, &no_push, 1);
  // Incoming pumps both ends, so the SETTINGS queued just above arrive together with this request.
  // By the time script asks for the promise, the session knows that push is off.
  H2Stream* next = Incoming();
  ASSERT_NE(next, nullptr);
  SetGlobal("next", next->object());
  const size_t streams = session->stream_count();
  RunChecked("session.fields[h2.kSessionFieldFrameErrorListeners] = 1;"
             "var refused = next.submitPushPromise(pack([[':method', 'GET'], [':path', '/b'],"
             "  [':scheme', 'http'], [':authority', 'x']]), 1)");
  Pump();
  EXPECT_EQ(Number("refused"), NGHTTP2_ERR_PUSH_DISABLED);
  // The library refuses the promise at submission, so script gets a number in place of a stream
  // and no frame error follows, although the listener for those is on.
  EXPECT_EQ(Text("events.filter((e) => e.startsWith('frameError')).join(';')"), "");
  EXPECT_EQ(session->stream_count(), streams);
  EXPECT_EQ(peer_->Count(NGHTTP2_PUSH_PROMISE), 1u);
  RunChecked("next.submitReset(8)");
  Pump();
  EXPECT_EQ(peer_->frames.back().type, NGHTTP2_RST_STREAM);
  EXPECT_EQ(peer_->frames.back().code, 8u);
}

TEST_F(H2Test, EntriesAreDeliveredOnlyWhileObserved) {
  RunChecked("var entries = [];");
  env()->set_performance_entry_callback(
      RunChecked("(function (...args) { entries.push(args); })").As<engine::Function>());
  uint32_t* observers = env()->performance_state()->observers();
  for (uint32_t observed : {0u, 1u}) {
    SCOPED_TRACE(observed);
    // Slot 2 counts the observers of HTTP/2 entries. At zero no entry must be delivered, and the
    // first pass checks that on the same sequence of calls.
    observers[2] = observed;
    RunChecked("entries = []");
    Open(0);
    H2Stream* stream = Incoming();
    ASSERT_NE(stream, nullptr);
    stream->Teardown();
    // The stream was torn down before the session, which fixes the order of the two entries. They
    // are looked at only after RunImmediates has run the work deferred to the next turn.
    RunChecked("session.teardown(0, false)");
    RunImmediates();
    if (observed == 0) {
      EXPECT_EQ(Number("entries.length"), 0);
      continue;
    }
    EXPECT_EQ(Text("entries.map((e) => e.length + ' ' + e[0] + ' ' + e[1]).join(';')"),
              "5 Http2Stream http2;5 Http2Session http2");
    EXPECT_EQ(Text("Object.keys(entries[1][4]).join()"),
              "sentBytes,receivedBytes,receivedFrames,sentFrames,peakStreamCount,"
              "pingRoundTripNs,meanStreamTimeMs,openedStreamCount,sessionKind");
    EXPECT_EQ(Text("entries[1][4].sessionKind"), "server");
    // Nothing was sent on the stream: its first byte sent reads 0.
    EXPECT_EQ(Text("const d = entries[0][4]; [d.streamNumber, d.msToFirstByteSent].join()"),
              "1,0");
    EXPECT_GE(Number("entries[0][3]"), 0);
  }
  // Set back so that the teardown of the fixture does not deliver further entries.
  observers[2] = 0;
}

// Describes the session given as the argument: the names of its vertices'
// children, by edge, sorted.
void DescribeSession(const engine::FunctionCallbackInfo<engine::Value>& info) {
  auto* session = BindingObject::Unwrap<H2Session>(info[0].As<engine::Object>());
  RecordingGraph native;
  MemoryGraph graph(info.GetIsolate(), &native);
  graph.TrackRoot(session);
  std::vector<std::string> names;
  for (const auto& edge : native.edges) {
    names.push_back(edge.name + ":" + edge.to->Name());
  }
  // std::unique removes only neighbouring duplicates, so the names are sorted first. The result is
  // one line of edge:vertex pairs in which the test searches for substrings.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string text;
  for (const std::string& name : names) text += name + " ";
  info.GetReturnValue().Set(
      engine::String::NewFromUtf8(info.GetIsolate(), text.c_str()).ToLocalChecked());
}

TEST_F(H2Test, TheHeapGraphShowsStreamsPingsAndHeaders) {
  Open(0);
  SetGlobal("describe", engine::FunctionTemplate::New(isolate(), DescribeSession)
                            ->GetFunction(context())
                            .ToLocalChecked());
  ASSERT_NE(Incoming(), nullptr);
  // Queued without pumping afterwards: the ping and the settings must still be unanswered when the
  // session is described, or the lists that hold them would be empty.
  RunChecked("session.sendPing(undefined, () => {}); session.submitSettings(() => {});");
  // A HEADERS frame still waiting for its CONTINUATION: its fields are held.
  transport_->Read(FrameHeader(6, NGHTTP2_HEADERS, 0, 3) + "\x82\x84\x86\x41\x01x");
  // Ends the turn so that the output is handed to the transport, where the write stays pending.
  // The session therefore still holds its output chunks when the graph is taken.
  RunImmediates();
  const std::string seen = Text("describe(session)");
  for (const char* part : {"streams:Http2Stream", "headers:NgHeader", "pendingPings:Http2Ping",
                           "pendingSettings:Http2Settings", "callback:script",
                           "outputChunks:H2OutputChunk", "libraryMemory:nghttp2"}) {
    EXPECT_NE(seen.find(part), std::string::npos) << part << " in " << seen;
  }
}

}  // namespace
}  // namespace fesk
