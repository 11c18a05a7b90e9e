// Ping and settings requests of HTTP/2 sessions, session close, and the
// performance entries of sessions and streams.
//
// A request waits in its session's FIFO until the peer acknowledges it
// (acknowledgements are matched by order) or the session closes; each is
// a detached resource that the queue keeps alive.
//
// Entries are named after the classes ("Http2Session", "Http2Stream") and
// are of type "http2"; sessionKind is "server" or "client", the words the
// diagnostic names use too.
#include <cstring>
#include <memory>
#include <utility>

#include "core/assert.h"
#include "core/binding_table.h"
#include "core/debug_print.h"
#include "core/environment.h"
#include "core/make_callback.h"
#include "core/perf_state.h"
#include "encoding/buffer_helpers.h"
#include "http/h2_session.h"

namespace fesk {

namespace {

// The observer slot of HTTP/2 entries and the type name they carry.
constexpr int kObserveHttp2 = 2;
constexpr char kEntryType[] = "http2";

// Read live at each call, so the answer when an entry is queued may differ from the answer when it
// is delivered; DeliverEntry therefore asks again.
uint32_t Http2Observers(Environment* env) {
  return env->performance_state()->observers()[kObserveHttp2];
}

// Nanoseconds to fractional milliseconds: 2500000 becomes 2.5.
double Ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

// Milliseconds from `start` to `time`; 0 for a time never stamped.
double MsSince(uint64_t start, uint64_t time) {
  // Both times become doubles before the subtraction, so a time earlier than `start` gives a
  // negative number instead of a huge unsigned one. With start 5000000 and time 7500000 the result
  // is 2.5.
  return time == 0 ? 0 : (static_cast<double>(time) - static_cast<double>(start)) / 1e6;
}

struct EntryField {
  const char* name;
  double value;
};

// Calls the performance delivery function with (name, "http2", start,
// duration, details) when HTTP/2 entries are still observed; `start` is in
// the loop clock's milliseconds, which the delivery function takes from the
// time origin itself.
template <size_t N>
void DeliverEntry(Environment* env, const char* name, double start, double duration,
                  const EntryField (&fields)[N], const char* kind) {
  // The entry was queued on an earlier turn and the last observer may have gone since, so this is
  // checked here even though PublishStatistics checked it already.
  engine::Local<engine::Function> deliver = env->performance_entry_callback();
  if (Http2Observers(env) == 0 || deliver.IsEmpty()) return;
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  engine::Local<engine::Object> details = engine::Object::New(isolate);
  for (const EntryField& field : fields) {
    // A property that cannot be set drops the whole entry; script never gets details that are only
    // partly filled.
    if (!details->Set(context, NetName(isolate, field.name), engine::Number::New(isolate, field.value))
             .FromMaybe(false)) {
      return;
    }
  }
  // Stream entries pass a null kind, and their details then have no sessionKind at all.
  if (kind != nullptr &&
      !details->Set(context, NetName(isolate, "sessionKind"), NetName(isolate, kind))
           .FromMaybe(false)) {
    return;
  }
  engine::Local<engine::Value> argv[] = {NetName(isolate, name), NetName(isolate, kEntryType),
                                         engine::Number::New(isolate, start),
                                         engine::Number::New(isolate, duration), details};
  (void)InternalMakeCallback(isolate, context->Global(), deliver, 5, argv);
}

// The session's queue holds the ping strongly while the ping holds the session only weakly, so the
// two do not keep each other alive. AddPing creates and sends it; Done ends it, on an
// acknowledgement, a refusal or the close.
class H2Ping final : public AsyncResourceWrap {
 public:
  H2Ping(H2Session* session, engine::Local<engine::Object> object,
         engine::Local<engine::Function> callback)
      : AsyncResourceWrap(session->env(), object, PROVIDER_HTTP2PING),
        session_(session),
        callback_(session->env()->isolate(), callback),
        start_time_(uv_hrtime()) {}

  // A null payload sends the eight bytes of the start time instead; any other payload must have
  // eight readable bytes. The session must still exist.
  void Send(const uint8_t* payload) {
    auto* session = static_cast<H2Session*>(session_.get());
    CHECK_NOT_NULL(session);
    // A stack buffer is enough, because the library copies the eight bytes into its frame before
    // the submit returns.
    uint8_t own[8];
    if (payload == nullptr) {
      memcpy(own, &start_time_, sizeof(own));
      payload = own;
    }
    // The end of the scope gets a flush scheduled; the submit alone only queues the frame inside
    // the library.
    H2SessionScope scope(session);
    CHECK_EQ(nghttp2_submit_ping(session->library(), NGHTTP2_FLAG_NONE, payload), 0);
  }

  // The clock is read first so that the work below does not count towards the round trip. It
  // started at construction, so the time the frame waited to be written is included.
  void Done(bool ack, const uint8_t* payload) {
    const uint64_t duration = uv_hrtime() - start_time_;
    if (auto* session = static_cast<H2Session*>(session_.get())) {
      session->set_ping_round_trip(duration);
    }
    engine::Isolate* isolate = env()->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(env()->context());
    engine::Local<engine::Value> bytes = engine::Undefined(isolate);
    engine::Local<engine::Uint8Array> copy;
    // The payload points into a frame the library owns only for the length of its callback, so
    // script gets a copy. If the copy fails, the callback still runs, with undefined in its place.
    if (payload != nullptr &&
        BufferCopyForIsolate(isolate, reinterpret_cast<const char*>(payload), 8).ToLocal(&copy)) {
      bytes = copy;
    }
    engine::Local<engine::Value> argv[] = {engine::Boolean::New(isolate, ack),
                                           engine::Number::New(isolate, Ms(duration)), bytes};
    if (env()->may_call_into_script()) (void)MakeCallback(callback_.Get(isolate), 3, argv);
  }

  // Terminate calls this before it queues Done(false), so a ping ended by the close reports no
  // round trip to the session.
  void ForgetSession() { session_ = WeakRef(); }

  void MemoryInfo(MemoryGraph* graph) const override { graph->TrackHandle("callback", callback_); }
  const char* MemoryInfoName() const override { return "Http2Ping"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  WeakRef session_;
  engine::Global<engine::Function> callback_;
  uint64_t start_time_;
};

// Same life as a ping, but without a payload: AddSettings creates and sends it, and Done reports
// the outcome with the milliseconds since construction. The values are packed at construction, so
// later changes to the binding state do not affect a request already made.
class H2Settings final : public AsyncResourceWrap {
 public:
  H2Settings(H2Session* session, engine::Local<engine::Object> object,
             engine::Local<engine::Function> callback)
      : AsyncResourceWrap(session->env(), object, PROVIDER_HTTP2SETTINGS),
        session_(session),
        callback_(session->env()->isolate(), callback),
        start_time_(uv_hrtime()),
        count_(session->binding_state()->PackSettings(entries_)) {}

  void Send(H2Session* session) {
    H2SessionScope scope(session);
    // An entry the library rejects ends the process here, so the values must be valid before they
    // are packed.
    CHECK_EQ(nghttp2_submit_settings(session->library(), NGHTTP2_FLAG_NONE, entries_, count_), 0);
  }

  void Done(bool ack) {
    engine::Isolate* isolate = env()->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(env()->context());
    engine::Local<engine::Value> argv[] = {
        engine::Boolean::New(isolate, ack),
        engine::Number::New(isolate, Ms(uv_hrtime() - start_time_))};
    if (env()->may_call_into_script()) (void)MakeCallback(callback_.Get(isolate), 2, argv);
  }

  void MemoryInfo(MemoryGraph* graph) const override { graph->TrackHandle("callback", callback_); }
  const char* MemoryInfoName() const override { return "Http2Settings"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  WeakRef session_;
  engine::Global<engine::Function> callback_;
  uint64_t start_time_;
  // PackSettings fills this while count_ is being initialised; only the first count_ entries hold
  // values.
  nghttp2_settings_entry entries_[H2BindingState::kMaxSettings];
  size_t count_;
};

// A new script object of the request class `spec`.
engine::MaybeLocal<engine::Object> NewRequestObject(Environment* env, const BindingClass& spec) {
  // Empty when the instance could not be made; AddPing and AddSettings then return false without
  // calling the callback.
  return KeptClassTemplate(env, spec)->InstanceTemplate()->NewInstance(env->context());
}

}  // namespace

const BindingClass kH2PingClass = {
    "Http2Ping", AsyncResourceWrap::ClassTemplate, nullptr, {}, {}, 1, nullptr,
    EnvTemplateId::h2_ping_template};
const BindingClass kH2SettingsClass = {
    "Http2Settings", AsyncResourceWrap::ClassTemplate, nullptr, {}, {}, 1, nullptr,
    EnvTemplateId::h2_settings_template};

const char* H2SessionKindName(uint32_t kind) {
  switch (kind) {
    case H2Session::kServer:
      return "server";
    case H2Session::kClient:
      return "client";
  }
  // Only the two kinds are valid; New checks the number script passes before a session is built
  // with it.
  UNREACHABLE();
}

// ---- Requests ---------------------------------------------------------------------

bool H2Session::AddPing(const uint8_t* payload, engine::Local<engine::Function> callback) {
  engine::Local<engine::Object> object;
  if (!NewRequestObject(env(), kH2PingClass).ToLocal(&object)) return false;
  auto* ping = new H2Ping(this, object, callback);
  // Taken before Detach, so that something holds the ping from the moment it is detached. On the
  // refusal path below this is the only hold, and the ping ends with it.
  StrongRef ref(ping);
  ping->Detach();
  // With a limit of 10, the eleventh waiting ping is refused. The callback then runs at once,
  // before this method returns, with ack false and no payload.
  if (pending_pings_.size() >= max_pending_pings_ || IsDestroyed()) {
    ping->Done(false, nullptr);
    return false;
  }
  // Counted only once the ping is accepted; TakePing subtracts the same amount, so a refused ping
  // must not reach this line.
  AddSessionMemory(sizeof(H2Ping));
  // Sending before queueing is fine: the scope in Send only schedules a flush for later, so no
  // acknowledgement can arrive before the push.
  ping->Send(payload);
  pending_pings_.push_back(std::move(ref));
  return true;
}

bool H2Session::AddSettings(engine::Local<engine::Function> callback) {
  engine::Local<engine::Object> object;
  if (!NewRequestObject(env(), kH2SettingsClass).ToLocal(&object)) return false;
  auto* settings = new H2Settings(this, object, callback);
  StrongRef ref(settings);
  settings->Detach();
  // As with pings, the limit counts requests still unacknowledged, and a refusal calls the
  // callback with ack false before returning.
  if (pending_settings_.size() >= max_pending_settings_ || IsDestroyed()) {
    settings->Done(false);
    return false;
  }
  AddSessionMemory(sizeof(H2Settings));
  settings->Send(this);
  pending_settings_.push_back(std::move(ref));
  return true;
}

StrongRef H2Session::TakePing() {
  // An empty result tells DeliverPing that nobody asked for this acknowledgement, and it ends the
  // loop in Terminate.
  if (pending_pings_.empty()) return {};
  StrongRef ping = std::move(pending_pings_.front());
  pending_pings_.pop_front();
  SubtractSessionMemory(sizeof(H2Ping));
  return ping;
}

StrongRef H2Session::TakeSettings() {
  if (pending_settings_.empty()) return {};
  StrongRef settings = std::move(pending_settings_.front());
  pending_settings_.pop_front();
  // Gives back what AddSettings counted for this request.
  SubtractSessionMemory(sizeof(H2Settings));
  return settings;
}

void H2Session::PingAnswered(StrongRef ping, const uint8_t* payload) {
  ping.get_as<H2Ping>()->Done(true, payload);
}

void H2Session::SettingsAnswered(StrongRef settings) {
  settings.get_as<H2Settings>()->Done(true);
}

// ---- Close ------------------------------------------------------------------------

void H2Session::Terminate(uint32_t code, bool socket_closed) {
  DebugPrint(this, "terminating with code %u", code);
  // A second call does nothing, so script may close the session again from a handler that this
  // close runs.
  if ((flags_ & kClosing) != 0) return;
  flags_ |= kClosing;
  StreamSource* transport = source();
  if (transport != nullptr) {
    flags_ |= kReadingStopped;
    transport->ReadStop();
  }
  if (socket_closed) {
    if (transport != nullptr) transport->RemoveListener(this);
  } else if (library_ != nullptr) {
    // Queues a GOAWAY with `code`. The flush below has to come before kDestroyed is set, because
    // FlushOutput does nothing on a destroyed session.
    CHECK_EQ(nghttp2_session_terminate_session(library_, code), 0);
    // A write on the wire holds the GOAWAY back until it completes.
    if (FlushOutput()) flags_ |= kGoawayWaiting;
  }
  flags_ |= kDestroyed;
  // While a write is still out, OnStreamAfterWrite calls the hook instead, once that write has
  // ended.
  if ((flags_ & kWriteInProgress) == 0) {
    DebugPrint(this, "nothing left to write");
    CallFinishedHook();
  }
  // Pings still waiting end on the next turn, oldest first, outside any
  // library call.
  for (StrongRef ping = TakePing(); ping; ping = TakePing()) {
    ping.get_as<H2Ping>()->ForgetSession();
    env()->SetImmediate([ping](Environment*) { ping.get_as<H2Ping>()->Done(false, nullptr); });
  }
  stats_.end_time = uv_hrtime();
  PublishStatistics();
}

// ---- Entries ----------------------------------------------------------------------

void H2Session::PublishStatistics() {
  if (Http2Observers(env()) == 0) return;
  // Everything the entry needs is copied, because the session may be gone when the immediate runs;
  // the lambda does not capture `this`.
  const H2SessionStatistics stats = stats_;
  const uint32_t kind = kind_;
  const double start = Ms(stats.start_time);
  // Measured up to this call: a start at 2000000 ns and a clock at 5500000 ns give start 2 and
  // duration 3.5.
  const double duration = Ms(uv_hrtime()) - Ms(stats.start_time);
  env()->SetImmediate([stats, kind, start, duration](Environment* env) {
    const EntryField fields[] = {
        {"sentBytes", static_cast<double>(stats.bytes_sent)},
        {"receivedBytes", static_cast<double>(stats.bytes_received)},
        {"receivedFrames", static_cast<double>(stats.frames_received)},
        {"sentFrames", static_cast<double>(stats.frames_sent)},
        {"peakStreamCount", static_cast<double>(stats.peak_streams)},
        {"pingRoundTripNs", static_cast<double>(stats.ping_round_trip)},
        {"meanStreamTimeMs", stats.mean_stream_time_ms},
        {"openedStreamCount", static_cast<double>(stats.streams_opened)},
    };
    DeliverEntry(env, "Http2Session", start, duration, fields, H2SessionKindName(kind));
  });
}

void H2Stream::PublishStatistics() {
  if (Http2Observers(env()) == 0) return;
  // Copied for the same reason as in the session's version: the stream may not outlive this turn.
  const H2StreamStatistics stats = stats_;
  const int32_t id = id_;
  const double start = Ms(stats.start_time);
  const double duration = Ms(uv_hrtime()) - Ms(stats.start_time);
  env()->SetImmediate([stats, id, start, duration](Environment* env) {
    const EntryField fields[] = {
        {"receivedBytes", static_cast<double>(stats.bytes_received)},
        {"sentBytes", static_cast<double>(stats.bytes_sent)},
        {"streamNumber", static_cast<double>(id)},
        {"msToFirstByteReceived", MsSince(stats.start_time, stats.first_byte_time)},
        {"msToFirstByteSent", MsSince(stats.start_time, stats.first_byte_sent_time)},
        {"msToFirstHeader", MsSince(stats.start_time, stats.first_header_time)},
    };
    DeliverEntry(env, "Http2Stream", start, duration, fields, nullptr);
  });
}

// ---- Names ------------------------------------------------------------------------

std::string H2Session::DiagnosticName() const {
  // Gives for example "Http2Session server (12)"; the cast prints the id as a whole number.
  return std::string("Http2Session ") + H2SessionKindName(kind_) + " (" +
         std::to_string(static_cast<int64_t>(get_async_id())) + ")";
}

std::string H2Stream::DiagnosticName() const {
  // A stream can outlive its session, so the owner may be null. Gives for example "Http2Stream 1
  // (15) [Http2Session server (12)]", or "[no session]" at the end.
  H2Session* owner = session();
  return "Http2Stream " + std::to_string(id_) + " (" +
         std::to_string(static_cast<int64_t>(get_async_id())) + ") [" +
         (owner == nullptr ? std::string("no session") : owner->DiagnosticName()) + "]";
}

}  // namespace fesk
