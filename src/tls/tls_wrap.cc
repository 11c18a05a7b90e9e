// TlsWrap; see tls_wrap.h. The pump moves bytes between the four ends: the
// encrypted input (bytes the wrapped stream read), OpenSSL, the cleartext
// side's listener, and the encrypted output (written to the wrapped stream,
// one write at a time).
//
// Script may drop the TLS state from any callback, including callbacks that
// OpenSSL makes in the middle of SSL_read or SSL_do_handshake. Freeing the
// SSL object there would pull it from under OpenSSL, so a drop asked for
// inside an OpenSSL call only marks the state gone and the free happens
// when that call has returned.
#include "tls/tls_wrap.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/value_bytes.h"
#include "crypto/chunked_bio.h"
#include "crypto/crypto_errors.h"
#include "crypto/tls_helpers.h"
#include "crypto/x509.h"
#include "encoding/buffer_helpers.h"
#include "tls/tls_context.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// What a connection is counted for with the engine: OpenSSL's state of it
// and the two record buffers it takes once data flows.
constexpr int64_t kConnectionBytes = 40 * 1024;

constexpr size_t kClearChunk = 16384;
constexpr size_t kClientFirstChunk = 4096;
// At most this many chunks of encrypted output go into one write.
constexpr size_t kMaxGather = 10;

// A write of n cleartext bytes makes about n / 16384 records of up to
// 16384 + 37 bytes: their chunk is sized for all of them at once.
void HintForWrite(BIO* output, size_t length) {
  if (length >= 16384) {
    ChunkedBio::FromBio(output)->set_allocation_hint(((length >> 14) + 1) * 16421);
  }
}
constexpr char kWriteAfterDrop[] = "Write after the TLS state was destroyed";
// Larger sessions are not handed to script (they would not fit the caches
// such sessions are kept in).
constexpr int kMaxSessionSize = 10240;

int AcceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

// A server that requires a valid client certificate lets OpenSSL refuse a
// bad one in the handshake, so the client gets the alert that says why
// instead of a bare close. The TLS module still checks after the handshake.
int RefuseUnverifiedPeer(int preverify_ok, X509_STORE_CTX*) { return preverify_ok; }

void TraceCallback(int write_p, int version, int content_type, const void* buf, size_t len,
                   SSL* ssl, void* arg) {
  ERR_set_mark();
  SSL_trace(write_p, version, content_type, buf, len, ssl, arg);
  ERR_pop_to_mark();
}

// The first queued OpenSSL error line (taken off the queue).
std::string FirstErrorLine() {
  std::string text;
  ERR_print_errors_cb(
      [](const char* str, size_t len, void* u) {
        auto* out = static_cast<std::string*>(u);
        if (out->empty()) {
          out->assign(str, len);
          while (!out->empty() && out->back() == '\n') out->pop_back();
        }
        return 0;
      },
      &text);
  return text;
}

engine::Local<engine::String> OneByte(engine::Isolate* isolate, const char* text, int length = -1) {
  return engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(text),
                                        engine::NewStringType::kNormal, length)
      .ToLocalChecked();
}

// The Error of a certificate verification code: OpenSSL's text, with the
// code's name as its code.
engine::MaybeLocal<engine::Object> VerifyError(engine::Isolate* isolate, long code) {
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  engine::Local<engine::Object> error =
      engine::Exception::Error(OneByte(isolate, X509_verify_cert_error_string(code)))
          .As<engine::Object>();
  if (!error->Set(context, NetName(isolate, "code"), OneByte(isolate, VerifyErrorCode(code)))
           .FromMaybe(false)) {
    return {};
  }
  return error;
}

// A copy of what OpenSSL's size-then-fill getters give, as a buffer.
template <typename Getter>
void ReturnFilled(const engine::FunctionCallbackInfo<engine::Value>& info, Environment* env,
                  Getter get) {
  unsigned char probe;
  const size_t length = get(&probe, 1);
  if (length == 0) return;
  std::string bytes(length, '\0');
  CHECK_EQ(get(reinterpret_cast<unsigned char*>(bytes.data()), length), length);
  engine::Local<engine::Uint8Array> buffer;
  if (BufferCopyOf(env, bytes.data(), bytes.size()).ToLocal(&buffer)) {
    info.GetReturnValue().Set(buffer);
  }
}

// Marks an OpenSSL call in progress for the delayed free.
class OpenSslCallScope {
 public:
  explicit OpenSslCallScope(int* depth) : depth_(depth) { ++*depth_; }
  ~OpenSslCallScope() { --*depth_; }

 private:
  int* depth_;
};

}  // namespace

// ---- Construction and teardown ---------------------------------------------

TlsWrap::TlsWrap(Environment* env, engine::Local<engine::Object> object, Kind kind,
                 StreamApi* stream, TlsContext* context)
    : AsyncResourceWrap(env, object, PROVIDER_TLSWRAP),
      StreamApi(env),
      kind_(kind),
      underlying_(stream),
      context_ref_(context),
      context_(context) {
  MakeWeak();
  ssl_ = context->NewConnection();
  CHECK_NOT_NULL(ssl_);
  // The connection's state and its record buffers once it is under way.
  AddNativeMemory(kConnectionBytes);
  SSL_CTX* ctx = context->ctx();
  SSL_CTX_sess_set_new_cb(ctx, NewSessionCallback);
  SSL_CTX_sess_set_get_cb(ctx, SessionLookupCallback);
  stream->PushListener(this);
  // An empty input asks OpenSSL to wait for more (the chunked buffer's
  // default), never to see an end.
  enc_in_ = ChunkedBio::New(env).release();
  enc_out_ = ChunkedBio::New(env).release();
  CHECK(enc_in_ != nullptr && enc_out_ != nullptr);
  // The wrapped stream may still be writing from the output's chunks when
  // script drops the TLS state, so this object keeps them alive too.
  BIO_up_ref(enc_out_);
  output_ref_.reset(enc_out_);
  SSL_set_bio(ssl_, enc_in_, enc_out_);
  SSL_set_verify(ssl_, SSL_VERIFY_NONE, AcceptAnyCertificate);
  SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
  SSL_set_mode(ssl_, SSL_MODE_AUTO_RETRY);
  SSL_set_ex_data(ssl_, 0, this);
  SSL_set_info_callback(ssl_, InfoCallback);
  SSL_set_cert_cb(ssl_, CertificateCallback, this);
  SSL_CTX_set_tlsext_status_cb(ctx, StatusCallback);
  SSL_CTX_set_tlsext_status_arg(ctx, nullptr);
  if (kind == kServer) {
    SSL_CTX_set_tlsext_servername_callback(ctx, ServerNameCallback);
    SSL_set_accept_state(ssl_);
  } else {
    ChunkedBio::FromBio(enc_in_)->set_first_chunk_size(kClientFirstChunk);
    SSL_set_connect_state(ssl_);
  }
}

TlsWrap::~TlsWrap() {
  // A shutdown still waiting goes with its request object.
  pending_shutdown_ = nullptr;
  in_openssl_ = 0;
  ReleaseTlsState();
  if (trace_bio_ != nullptr) BIO_free_all(trace_bio_);
  if (next_session_ != nullptr) SSL_SESSION_free(next_session_);
}

void TlsWrap::FreeSsl() {
  release_pending_ = false;
  if (ssl_ == nullptr) return;
  SSL_free(ssl_);
  ssl_ = nullptr;
  enc_in_ = nullptr;
  enc_out_ = nullptr;
}

void TlsWrap::ReleaseTlsState() {
  if (ssl_ != nullptr && !dropped_) {
    dropped_ = true;
    if (in_openssl_ > 0) {
      release_pending_ = true;
    } else {
      FreeSsl();
    }
  }
  context_ref_.Reset();
  pending_cleartext_.clear();
  has_pending_cleartext_ = false;
  // A write still outstanding is cancelled.
  if (!(current_write_.get() == nullptr)) {
    write_callback_scheduled_ = true;
    CompleteCurrentWrite(UV_ECANCELED, nullptr);
  }
}

void TlsWrap::AfterOpenSslCall() {
  if (in_openssl_ == 0 && release_pending_) FreeSsl();
}

SSL* TlsWrap::live_ssl() const { return dropped_ ? nullptr : ssl_; }

std::string TlsWrap::DiagnosticName() const {
  return std::string("TLSWrap ") + (kind_ == kServer ? "server" : "client") + " (" +
         std::to_string(static_cast<int64_t>(get_async_id())) + ")";
}

void TlsWrap::MemoryInfo(MemoryGraph* graph) const {
  if (live_ssl() != nullptr) {
    graph->AddVertex("encrypted_input", ChunkedBio::FromBio(enc_in_)->TotalCapacity(),
                     "ChunkedBio");
  }
  if (output_ref_) {
    graph->AddVertex("encrypted_output", ChunkedBio::FromBio(output_ref_.get())->TotalCapacity(),
                     "ChunkedBio");
  }
  if (!error_.empty()) graph->AddVertex("error", error_.size(), "std::string");
  if (!pending_cleartext_.empty()) {
    graph->AddVertex("pending_cleartext", pending_cleartext_.size(), "std::string");
  }
}

// ---- Stream roles --------------------------------------------------------------

int TlsWrap::ReadStart() {
  if (underlying_ == nullptr || eof_) return 0;
  // The wrapped stream may be reading already (its previous owner started
  // it): that is what was asked.
  const int status = underlying_->ReadStart();
  return status == UV_EALREADY ? 0 : status;
}

int TlsWrap::ReadStop() { return underlying_ != nullptr ? underlying_->ReadStop() : 0; }

bool TlsWrap::IsAlive() const {
  return live_ssl() != nullptr && underlying_ != nullptr && underlying_->IsAlive();
}

bool TlsWrap::IsClosing() const { return underlying_ == nullptr || underlying_->IsClosing(); }

int TlsWrap::GetFD() const { return underlying_ != nullptr ? underlying_->GetFD() : -1; }

void TlsWrap::OnStreamDestroy() {
  DropPendingShutdown();
  underlying_ = nullptr;
}

int TlsWrap::DoShutdown(ShutdownReq* req) {
  if (live_ssl() != nullptr) {
    ERR_set_mark();
    {
      OpenSslCallScope scope(&in_openssl_);
      if (SSL_shutdown(ssl_) == 0) SSL_shutdown(ssl_);
    }
    AfterOpenSslCall();
    ERR_pop_to_mark();
  }
  shutdown_ = true;
  const int refused = FlushEncrypted();
  if (underlying_ == nullptr) return UV_EPIPE;
  // The peer must get the close_notify (and what is left of a handshake
  // that just ended) before the end of the stream, or it sees a truncated
  // connection. Output the wrapped stream refused will not leave.
  if (refused == 0 && EncryptedOutputPending() && pending_shutdown_ == nullptr) {
    pending_shutdown_ = req;
    pending_shutdown_ref_.Reset(req->GetAsyncWrap());
    return 0;
  }
  return underlying_->DoShutdown(req);
}

bool TlsWrap::EncryptedOutputPending() const {
  return write_size_ != 0 ||
         (live_ssl() != nullptr && ChunkedBio::FromBio(enc_out_)->length() != 0);
}

void TlsWrap::FinishPendingShutdown(int status, bool output_lost) {
  if (pending_shutdown_ == nullptr || (status == 0 && !output_lost && EncryptedOutputPending())) {
    return;
  }
  ShutdownReq* req = pending_shutdown_;
  StrongRef keep = std::move(pending_shutdown_ref_);
  pending_shutdown_ref_.Reset();
  pending_shutdown_ = nullptr;
  if (status == 0) status = underlying_ != nullptr ? underlying_->DoShutdown(req) : UV_EPIPE;
  if (status != 0) req->Done(status);
}

// The wrapped stream is going away: its request can no longer complete.
void TlsWrap::DropPendingShutdown() {
  if (pending_shutdown_ == nullptr) return;
  ShutdownReq* req = pending_shutdown_;
  pending_shutdown_ = nullptr;
  req->Dispose();
  pending_shutdown_ref_.Reset();
}

ShutdownReq* TlsWrap::CreateShutdownWrap(engine::Local<engine::Object> object) {
  return underlying_ != nullptr ? underlying_->CreateShutdownWrap(object)
                                : StreamApi::CreateShutdownWrap(object);
}

int TlsWrap::DoWrite(WriteReq* req, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) {
  CHECK_NULL(send_handle);
  if (live_ssl() == nullptr) {
    ClearError();
    error_ = kWriteAfterDrop;
    return UV_EPROTO;
  }
  size_t total = 0;
  for (size_t i = 0; i < count; i++) total += bufs[i].len;
  CHECK((current_write_.get() == nullptr));
  current_write_.Reset(req->GetAsyncWrap());
  if (total == 0) {
    in_write_ = true;
    FlushEncrypted();
    in_write_ = false;
    return 0;
  }
  // One buffer is encrypted from the caller's memory; only what OpenSSL
  // cannot take now is copied.
  std::string joined;
  const char* data = nullptr;
  if (count == 1) {
    data = bufs[0].base;
  } else {
    joined.reserve(total);
    for (size_t i = 0; i < count; i++) joined.append(bufs[i].base, bufs[i].len);
    data = joined.data();
  }
  HintForWrite(enc_out_, total);
  ERR_set_mark();
  int written;
  {
    OpenSslCallScope scope(&in_openssl_);
    written = SSL_write(ssl_, data, static_cast<int>(total));
  }
  int err = SSL_ERROR_NONE;
  if (written <= 0 && live_ssl() != nullptr) err = SSL_get_error(ssl_, written);
  AfterOpenSslCall();
  ERR_pop_to_mark();
  if (written <= 0) {
    if (err == SSL_ERROR_SSL || err == SSL_ERROR_SYSCALL || live_ssl() == nullptr) {
      current_write_.Reset();
      return UV_EPROTO;
    }
    CHECK(!has_pending_cleartext_ || pending_cleartext_.empty());
    pending_cleartext_.assign(data, total);
    has_pending_cleartext_ = true;
  } else {
    CHECK_EQ(static_cast<size_t>(written), total);
  }
  in_write_ = true;
  FlushEncrypted();
  in_write_ = false;
  return 0;
}

uv_buf_t TlsWrap::OnStreamAlloc(size_t suggested_size) {
  // Received bytes go straight into the encrypted input's free space.
  if (live_ssl() == nullptr) {
    scratch_.resize(kClearChunk);
    return uv_buf_init(scratch_.data(), static_cast<unsigned int>(scratch_.size()));
  }
  size_t size = suggested_size;
  char* base = ChunkedBio::FromBio(enc_in_)->WritableRegion(&size);
  return uv_buf_init(base, static_cast<unsigned int>(size));
}

void TlsWrap::OnStreamRead(ssize_t nread, const uv_buf_t& buf) {
  if (eof_) return;
  if (nread < 0) {
    // Bytes OpenSSL still holds go out before the end.
    PullCleartext();
    if (nread == UV_EOF) eof_ = true;
    uv_buf_t empty = uv_buf_init(nullptr, 0);
    ReportRead(nread, empty);
    return;
  }
  if (nread == 0 || live_ssl() == nullptr) return;
  ChunkedBio::FromBio(enc_in_)->AccountWritten(static_cast<size_t>(nread));
  if (hello_.IsActive()) {
    FeedHelloReader();
  } else {
    Pump();
  }
}

void TlsWrap::OnStreamAfterWrite(WriteReq*, int status) {
  if (live_ssl() == nullptr) status = UV_ECANCELED;
  // The bytes written leave the output (its chunks outlive the SSL object).
  if (write_size_ != 0) ChunkedBio::FromBio(output_ref_.get())->Take(nullptr, write_size_);
  write_size_ = 0;
  if (status != 0) {
    if (!shutdown_) CompleteCurrentWrite(status, nullptr);
    FinishPendingShutdown(status);
    return;
  }
  PushCleartext();
  FlushEncrypted();
  FinishPendingShutdown(0);
}

// ---- The pump -------------------------------------------------------------------

void TlsWrap::Pump() {
  if (cycle_depth_++ > 0) return;
  do {
    PushCleartext();
    PullCleartext();
    FlushEncrypted();
  } while (--cycle_depth_ > 0);
}

void TlsWrap::PushCleartext() {
  if (hello_.IsActive() || live_ssl() == nullptr || !has_pending_cleartext_ || pending_cleartext_.empty()) return;
  std::string data = std::move(pending_cleartext_);
  pending_cleartext_.clear();
  has_pending_cleartext_ = false;
  HintForWrite(enc_out_, data.size());
  ERR_set_mark();
  int written;
  {
    OpenSslCallScope scope(&in_openssl_);
    written = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
  }
  if (written > 0) {
    CHECK_EQ(static_cast<size_t>(written), data.size());
    AfterOpenSslCall();
    ERR_pop_to_mark();
    return;
  }
  const int err = live_ssl() != nullptr ? SSL_get_error(ssl_, written) : SSL_ERROR_SSL;
  if (err == SSL_ERROR_SSL || err == SSL_ERROR_SYSCALL) {
    write_callback_scheduled_ = true;
    const std::string line = FirstErrorLine();
    AfterOpenSslCall();
    ERR_pop_to_mark();
    CompleteCurrentWrite(UV_EPROTO, line.c_str());
    return;
  }
  AfterOpenSslCall();
  ERR_pop_to_mark();
  pending_cleartext_ = std::move(data);
  has_pending_cleartext_ = true;
}

void TlsWrap::PullCleartext() {
  if (hello_.IsActive() || eof_ || live_ssl() == nullptr) return;
  ERR_set_mark();
  char out[kClearChunk];
  int read;
  for (;;) {
    {
      OpenSslCallScope scope(&in_openssl_);
      read = SSL_read(ssl_, out, sizeof(out));
    }
    if (read <= 0) break;
    size_t offset = 0;
    while (offset < static_cast<size_t>(read)) {
      const size_t left = static_cast<size_t>(read) - offset;
      uv_buf_t buf = ReportAlloc(left);
      const size_t count = std::min<size_t>(left, buf.len);
      memcpy(buf.base, out + offset, count);
      offset += count;
      ReportRead(static_cast<ssize_t>(count), buf);
    }
    AfterOpenSslCall();
    if (live_ssl() == nullptr) {
      ERR_pop_to_mark();
      return;
    }
  }
  if (live_ssl() == nullptr) {
    AfterOpenSslCall();
    ERR_pop_to_mark();
    return;
  }
  const int err = SSL_get_error(ssl_, read);
  const bool failed = err == SSL_ERROR_SSL || err == SSL_ERROR_SYSCALL;
  const unsigned long code = failed ? ERR_peek_error() : 0;
  const std::string line = failed ? FirstErrorLine() : std::string();
  const bool peer_closed = (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) != 0;
  AfterOpenSslCall();
  ERR_pop_to_mark();
  // A fatal alert from the peer closes its side too: the error goes first,
  // so the stream does not look as if it had ended cleanly.
  if (failed) {
    // An alert OpenSSL made while failing goes out before the report.
    FlushEncrypted();
    if (code != 0) EmitTlsError(line, code, false);
    if (live_ssl() == nullptr) return;
  }
  if (!eof_ && peer_closed) {
    eof_ = true;
    uv_buf_t empty = uv_buf_init(nullptr, 0);
    ReportRead(UV_EOF, empty);
  }
}

void TlsWrap::SendRenegotiationHello() {
  if (live_ssl() == nullptr) return;
  ERR_set_mark();
  {
    // OpenSSL starts the handshake at the next read; a peek starts it
    // without taking bytes that script has not read yet.
    OpenSslCallScope scope(&in_openssl_);
    char byte;
    SSL_peek(ssl_, &byte, 1);
  }
  AfterOpenSslCall();
  ERR_pop_to_mark();
  FlushEncrypted();
}

void TlsWrap::EmitTlsError(const std::string& text, unsigned long code, bool) {
  Environment* env = this->env();
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  // A server that refused a client's certificate in the handshake reports
  // why, as the check after a handshake would.
  const long verify_result = kind_ == kServer && live_ssl() != nullptr &&
                                     ERR_GET_LIB(code) == ERR_LIB_SSL &&
                                     ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED
                                 ? SSL_get_verify_result(ssl_)
                                 : X509_V_OK;
  if (verify_result != X509_V_OK) {
    engine::Local<engine::Object> error;
    if (!VerifyError(isolate, verify_result).ToLocal(&error)) return;
    engine::Local<engine::Value> argv[] = {error};
    (void)MakeCallbackByKey(NetName(isolate, "onerror"), 1, argv);
    return;
  }
  const char* reason = ERR_reason_error_string(code);
  if (reason == nullptr) return;
  engine::Local<engine::Object> error =
      engine::Exception::Error(OneByte(isolate, text.c_str())).As<engine::Object>();
  if (const char* lib = ERR_lib_error_string(code)) {
    if (!error->Set(context, NetName(isolate, "library"), OneByte(isolate, lib)).FromMaybe(false)) {
      return;
    }
  }
  std::string upper = "ERR_SSL_";
  for (const char* p = reason; *p != '\0'; p++) {
    upper += *p == ' ' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  }
  if (!error->Set(context, NetName(isolate, "reason"), OneByte(isolate, reason)).FromMaybe(false) ||
      !error->Set(context, NetName(isolate, "code"), OneByte(isolate, upper.c_str()))
           .FromMaybe(false)) {
    return;
  }
  engine::Local<engine::Value> argv[] = {error};
  (void)MakeCallbackByKey(NetName(isolate, "onerror"), 1, argv);
}

int TlsWrap::FlushEncrypted() {
  // Nothing leaves before the ClientHello reader has ended.
  if (hello_.IsActive() || write_size_ != 0 || awaiting_new_session_) return 0;
  if (established_ && !(current_write_.get() == nullptr)) write_callback_scheduled_ = true;
  if (live_ssl() == nullptr) return 0;
  ChunkedBio* output = ChunkedBio::FromBio(enc_out_);
  if (output->length() == 0) {
    if (has_pending_cleartext_ && !pending_cleartext_.empty()) return 0;
    CompleteWriteOutsideCall(0);
    return 0;
  }
  if (underlying_ == nullptr) {
    CompleteWriteOutsideCall(UV_EPIPE);
    return UV_EPIPE;
  }
  // The chunks are written where they are, without a copy.
  char* regions[kMaxGather];
  size_t sizes[kMaxGather];
  size_t count = kMaxGather;
  write_size_ = output->ReadableRegions(regions, sizes, &count);
  CHECK(write_size_ != 0 && count != 0);
  uv_buf_t bufs[kMaxGather];
  for (size_t i = 0; i < count; i++) {
    bufs[i] = uv_buf_init(regions[i], static_cast<unsigned int>(sizes[i]));
  }
  StreamWriteResult result =
      underlying_->Write(bufs, count, nullptr, engine::Local<engine::Object>());
  if (result.err != 0) {
    // The peer is gone (EPIPE, ECONNRESET) and this output can never
    // leave: a shutdown waiting for it goes on to the wrapped stream, whose
    // own shutdown tells whether there is a peer left, or the socket would
    // never finish.
    write_size_ = 0;
    CompleteWriteOutsideCall(result.err);
    FinishPendingShutdown(0, true);
    return result.err;
  }
  if (!result.async) {
    env()->SetImmediate([ref = StrongRef(this), this](Environment*) {
      OnStreamAfterWrite(nullptr, 0);
    });
  }
  return 0;
}

void TlsWrap::CompleteWriteOutsideCall(int status) {
  if (!in_write_) {
    CompleteCurrentWrite(status, nullptr);
    return;
  }
  env()->SetImmediate([ref = StrongRef(this), this, status](Environment*) {
    CompleteCurrentWrite(status, nullptr);
  });
}

void TlsWrap::CompleteCurrentWrite(int status, const char* text) {
  if (!write_callback_scheduled_ || (current_write_.get() == nullptr)) return;
  StrongRef keep = std::move(current_write_);
  current_write_.Reset();
  engine::HandleScope scope(env()->isolate());
  engine::Local<engine::Object> object = keep.get()->object();
  if (object.IsEmpty()) return;
  StreamReq* req = StreamReq::FromObject(object);
  if (req == nullptr) return;
  if (text != nullptr) error_ = text;
  req->Done(status);
}

// ---- OpenSSL callbacks ----------------------------------------------------------

void TlsWrap::InfoCallback(const SSL* ssl, int where, int) {
  if ((where & (SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE)) == 0) return;
  auto* self = static_cast<TlsWrap*>(SSL_get_ex_data(ssl, 0));
  if (self == nullptr || self->dropped_) return;
  Environment* env = self->env();
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(env->context());
  if (where & SSL_CB_HANDSHAKE_START) {
    self->handshake_running_ = true;
    engine::Local<engine::Value> argv[] = {engine::Boolean::New(isolate, self->established_)};
    (void)self->MakeCallbackByKey(NetName(isolate, "onhandshakestart"), 1, argv);
    if (self->dropped_) return;
  }
  // Every handshake's end is reported, renegotiations too; the "done" a
  // TLS 1.3 server sees after each ticket it sends is not the end of one.
  if ((where & SSL_CB_HANDSHAKE_DONE) && self->handshake_running_ &&
      SSL_renegotiate_pending(const_cast<SSL*>(ssl)) == 0) {
    self->handshake_running_ = false;
    self->established_ = true;
    // What OpenSSL has just written (a client's Finished) ends the peer's
    // handshake: it goes out before script hears of the end, since a
    // listener may close the connection at once, dropping unwritten bytes.
    if (ChunkedBio::FromBio(self->enc_out_)->length() != 0) self->FlushEncrypted();
    if (self->live_ssl() == nullptr) return;
    (void)self->MakeCallbackByKey(NetName(isolate, "onhandshakedone"), 0, nullptr);
  }
}

// (session id, serialized session); OpenSSL keeps its own reference.
int TlsWrap::NewSessionCallback(SSL* ssl, SSL_SESSION* session) {
  auto* self = static_cast<TlsWrap*>(SSL_get_ex_data(ssl, 0));
  if (self == nullptr || self->dropped_ || !self->session_events_armed_) return 0;
  const int size = i2d_SSL_SESSION(session, nullptr);
  if (size <= 0 || size > kMaxSessionSize) return 0;
  std::string der(static_cast<size_t>(size), '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(der.data());
  CHECK_EQ(i2d_SSL_SESSION(session, &out), size);
  unsigned int id_length = 0;
  const unsigned char* id = SSL_SESSION_get_id(session, &id_length);
  Environment* env = self->env();
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(env->context());
  engine::Local<engine::Uint8Array> id_buffer;
  engine::Local<engine::Uint8Array> buffer;
  if (!BufferCopyOf(env, reinterpret_cast<const char*>(id), id_length).ToLocal(&id_buffer) ||
      !BufferCopyOf(env, der.data(), der.size()).ToLocal(&buffer)) {
    return 0;
  }
  // A TLS 1.3 ticket holds its session and resumes without the cache, and
  // comes after the handshake, when output held back could meet a
  // shutdown: only older sessions wait for script to store them.
  if (self->kind_ == kServer && SSL_version(ssl) != TLS1_3_VERSION) {
    self->awaiting_new_session_ = true;
  }
  engine::Local<engine::Value> argv[] = {id_buffer, buffer};
  (void)self->MakeCallbackByKey(NetName(isolate, "onnewsession"), 2, argv);
  return 0;
}

SSL_SESSION* TlsWrap::SessionLookupCallback(SSL* ssl, const unsigned char*, int, int* copy) {
  *copy = 0;
  auto* self = static_cast<TlsWrap*>(SSL_get_ex_data(ssl, 0));
  if (self == nullptr) return nullptr;
  SSL_SESSION* session = self->next_session_;
  self->next_session_ = nullptr;
  return session;
}

// (hint or null, longest key, longest identity) -> { pskBytes, pskIdentity }
unsigned int TlsWrap::PskClientCallback(SSL* ssl, const char* hint, char* identity,
                                        unsigned int max_identity_length, unsigned char* psk,
                                        unsigned int max_psk_length) {
  auto* self = static_cast<TlsWrap*>(SSL_get_ex_data(ssl, 0));
  if (self == nullptr || self->dropped_) return 0;
  Environment* env = self->env();
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  engine::Local<engine::Value> hint_value = engine::Null(isolate);
  if (hint != nullptr) {
    engine::Local<engine::String> text;
    if (!engine::String::NewFromUtf8(isolate, hint).ToLocal(&text)) return 0;
    hint_value = text;
  }
  engine::Local<engine::Value> argv[] = {hint_value,
                                         engine::Integer::NewFromUnsigned(isolate, max_psk_length),
                                         engine::Integer::NewFromUnsigned(isolate,
                                                                          max_identity_length)};
  engine::Local<engine::Value> result;
  if (!self->MakeCallbackByKey(NetName(isolate, "onpskrequest"), 3, argv).ToLocal(&result) ||
      !result->IsObject() || self->dropped_) {
    return 0;
  }
  engine::Local<engine::Object> answer = result.As<engine::Object>();
  engine::Local<engine::Value> key;
  engine::Local<engine::Value> name;
  if (!answer->Get(context, NetName(isolate, "pskBytes")).ToLocal(&key) ||
      !answer->Get(context, NetName(isolate, "pskIdentity")).ToLocal(&name) ||
      !IsBufferView(key) || !name->IsString()) {
    return 0;
  }
  Utf8Text name_text(isolate, name);
  const size_t key_length = BufferLength(key);
  if (key_length > max_psk_length || name_text.length() > max_identity_length) return 0;
  memcpy(identity, *name_text, name_text.length());
  memcpy(psk, BufferData(key), key_length);
  if (key_length > 0) MarkPreSharedKeyUsed(ssl);
  return static_cast<unsigned int>(key_length);
}

// (identity, longest key) -> key view
unsigned int TlsWrap::PskServerCallback(SSL* ssl, const char* identity, unsigned char* psk,
                                        unsigned int max_psk_length) {
  auto* self = static_cast<TlsWrap*>(SSL_get_ex_data(ssl, 0));
  if (self == nullptr || self->dropped_ || identity == nullptr) return 0;
  Environment* env = self->env();
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(env->context());
  engine::Local<engine::String> name;
  if (!engine::String::NewFromUtf8(isolate, identity).ToLocal(&name)) return 0;
  // An identity that is not UTF-8 would reach script changed.
  Utf8Text round_trip(isolate, name);
  if (round_trip.length() != strlen(identity) ||
      memcmp(*round_trip, identity, round_trip.length()) != 0) {
    return 0;
  }
  engine::Local<engine::Value> argv[] = {name,
                                         engine::Integer::NewFromUnsigned(isolate, max_psk_length)};
  engine::Local<engine::Value> result;
  if (!self->MakeCallbackByKey(NetName(isolate, "onpskrequest"), 2, argv).ToLocal(&result) ||
      !IsBufferView(result) || self->dropped_) {
    return 0;
  }
  const size_t key_length = BufferLength(result);
  if (key_length > max_psk_length) return 0;
  memcpy(psk, BufferData(result), key_length);
  if (key_length > 0) MarkPreSharedKeyUsed(ssl);
  return static_cast<unsigned int>(key_length);
}

int TlsWrap::AlpnSelectCallback(SSL* ssl, const unsigned char** out, unsigned char* outlen,
                                const unsigned char* in, unsigned int inlen, void*) {
  auto* self = static_cast<TlsWrap*>(SSL_get_ex_data(ssl, 0));
  if (self == nullptr || self->alpn_list_.empty()) return SSL_TLSEXT_ERR_NOACK;
  const auto* server = reinterpret_cast<const unsigned char*>(self->alpn_list_.data());
  unsigned char* chosen = nullptr;
  const int status = SSL_select_next_proto(&chosen, outlen, server,
                                           static_cast<unsigned int>(self->alpn_list_.size()), in,
                                           inlen);
  // A server that speaks none of the client's protocols refuses it.
  if (status != OPENSSL_NPN_NEGOTIATED) return SSL_TLSEXT_ERR_ALERT_FATAL;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

// Key-log lines reach only the connection that armed key logging, never
// the other connections of the shared context.
void TlsWrap::KeyLogCallback(const SSL* ssl, const char* line) {
  auto* self = static_cast<TlsWrap*>(SSL_get_ex_data(ssl, 0));
  if (self == nullptr || self->dropped_ || !self->key_log_armed_) return;
  Environment* env = self->env();
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(env->context());
  std::string text = std::string(line) + "\n";
  engine::Local<engine::Uint8Array> buffer;
  if (!BufferCopyOf(env, text.data(), text.size()).ToLocal(&buffer)) return;
  engine::Local<engine::Value> argv[] = {buffer};
  (void)self->MakeCallbackByKey(NetName(isolate, "onkeylog"), 1, argv);
}

// ---- The server's first flight ------------------------------------------------------

void TlsWrap::FeedHelloReader() {
  ChunkedBio* input = ChunkedBio::FromBio(enc_in_);
  size_t size = 0;
  const char* region = input->ReadableRegion(&size);
  constexpr size_t kLongestHello = 5 + ClientHelloReader::kMaxRecordLength;
  if (size < input->length() && size < kLongestHello) {
    // The first record spans two chunks: the reader gets it in one piece.
    std::vector<char> joined(std::min(input->length(), kLongestHello));
    joined.resize(input->Peek(joined.data(), joined.size()));
    hello_.Feed(reinterpret_cast<const uint8_t*>(joined.data()), joined.size());
    return;
  }
  hello_.Feed(reinterpret_cast<const uint8_t*>(region), size);
}

void TlsWrap::OnHello(void* arg, const ClientHelloReader::Hello& hello) {
  auto* self = static_cast<TlsWrap*>(arg);
  if (self->live_ssl() == nullptr) return;
  Environment* env = self->env();
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  // Everything is copied out of the input before script runs.
  engine::Local<engine::Uint8Array> session_id;
  if (!BufferCopyOf(env, reinterpret_cast<const char*>(hello.session_id), hello.session_id_size)
           .ToLocal(&session_id)) {
    return;
  }
  engine::Local<engine::String> name =
      hello.servername == nullptr
          ? engine::String::Empty(isolate)
          : OneByte(isolate, reinterpret_cast<const char*>(hello.servername), hello.servername_size);
  engine::Local<engine::Object> info = engine::Object::New(isolate);
  if (!info->Set(context, NetName(isolate, "sessionIdBytes"), session_id).FromMaybe(false) ||
      !info->Set(context, NetName(isolate, "hostName"), name).FromMaybe(false) ||
      !info->Set(context, NetName(isolate, "ticketOffered"),
                 engine::Boolean::New(isolate, hello.has_ticket))
           .FromMaybe(false)) {
    return;
  }
  engine::Local<engine::Value> argv[] = {info};
  (void)self->MakeCallbackByKey(NetName(isolate, "onHelloReceived"), 1, argv);
}

void TlsWrap::OnHelloEnd(void* arg) { static_cast<TlsWrap*>(arg)->Pump(); }

bool TlsWrap::SwitchToContext(TlsContext* context, bool whole_context) {
  sni_context_ref_.Reset(context);
  SSL_CTX* ctx = context->ctx();
  if (whole_context) {
    SSL_CTX_set_tlsext_status_cb(ctx, StatusCallback);
    SSL_CTX_set_tlsext_status_arg(ctx, nullptr);
    CHECK(SSL_set_SSL_CTX(ssl_, ctx) == ctx);
  } else if (!InstallContextIdentity(ssl_, ctx, StrongRef(context))) {
    // A context without a usable certificate leaves the connection on its
    // own; OpenSSL then fails or goes on with the first context's.
    ERR_clear_error();
    return true;
  }
  // The chosen context's trusted CAs check client certificates, and its
  // CA names are what the server asks clients for.
  if (SSL_set1_verify_cert_store(ssl_, SSL_CTX_get_cert_store(ctx)) != 1) return false;
  STACK_OF(X509_NAME)* names = SSL_CTX_get_client_CA_list(ctx);
  if (names != nullptr) SSL_set_client_CA_list(ssl_, SSL_dup_CA_list(names));
  return true;
}

int TlsWrap::ServerNameCallback(SSL* ssl, int*, void*) {
  auto* self = static_cast<TlsWrap*>(SSL_get_ex_data(ssl, 0));
  if (self == nullptr || self->dropped_) return SSL_TLSEXT_ERR_NOACK;
  Environment* env = self->env();
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(env->context());
  engine::Local<engine::Value> chosen;
  if (!self->object()->Get(env->context(), NetName(isolate, "contextForHost")).ToLocal(&chosen) ||
      !chosen->IsObject()) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  TlsContext* context = TlsContext::FromObject(chosen);
  if (context == nullptr || context->ctx() == nullptr) {
    engine::Local<engine::Value> argv[] = {engine::Exception::TypeError(
        NetName(isolate, "The context chosen for the server name is not a secure context"))};
    (void)self->MakeCallbackByKey(NetName(isolate, "onTlsError"), 1, argv);
    return SSL_TLSEXT_ERR_NOACK;
  }
  (void)self->SwitchToContext(context, true);
  return SSL_TLSEXT_ERR_OK;
}

// Suspends a server's handshake (-1) until script has chosen a context
// for the requested name and maybe an OCSP response.
int TlsWrap::CertificateCallback(SSL* ssl, void* arg) {
  auto* self = static_cast<TlsWrap*>(arg);
  if (self->kind_ != kServer || !self->certificate_selection_armed_ || self->dropped_) return 1;
  if (self->certificate_callback_running_) return -1;
  self->certificate_callback_running_ = true;
  Environment* env = self->env();
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  engine::Local<engine::Object> info = engine::Object::New(isolate);
  if (!info->Set(context, NetName(isolate, "hostName"),
                 name == nullptr ? engine::String::Empty(isolate) : OneByte(isolate, name))
           .FromMaybe(false) ||
      !info->Set(context, NetName(isolate, "statusRequested"),
                 engine::Boolean::New(isolate, SSL_get_tlsext_status_type(ssl) ==
                                                   TLSEXT_STATUSTYPE_ocsp))
           .FromMaybe(false)) {
    self->certificate_callback_running_ = false;
    return 1;
  }
  engine::Local<engine::Value> argv[] = {info};
  (void)self->MakeCallbackByKey(NetName(isolate, "onCertificateRequest"), 1, argv);
  return self->certificate_callback_running_ ? -1 : 1;
}

// Server: staples the response script provided, once. Client: hands the
// server's response (or null) to script.
int TlsWrap::StatusCallback(SSL* ssl, void*) {
  auto* self = static_cast<TlsWrap*>(SSL_get_ex_data(ssl, 0));
  if (self == nullptr || self->dropped_) return SSL_is_server(ssl) ? SSL_TLSEXT_ERR_NOACK : 1;
  if (self->kind_ == kServer) {
    if (!self->has_ocsp_response_) return SSL_TLSEXT_ERR_NOACK;
    const size_t size = self->ocsp_response_.size();
    auto* copy = static_cast<unsigned char*>(OPENSSL_malloc(size == 0 ? 1 : size));
    CHECK_NOT_NULL(copy);
    memcpy(copy, self->ocsp_response_.data(), size);
    if (SSL_set_tlsext_status_ocsp_resp(ssl, copy, static_cast<long>(size)) != 1) {
      OPENSSL_free(copy);
    }
    self->ocsp_response_.clear();
    self->has_ocsp_response_ = false;
    return SSL_TLSEXT_ERR_OK;
  }
  Environment* env = self->env();
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(env->context());
  engine::Local<engine::Value> response;
  if (!GetStapledOcspResponse(env, ssl, engine::Null(isolate)).ToLocal(&response)) return 1;
  engine::Local<engine::Value> argv[] = {response};
  (void)self->MakeCallbackByKey(NetName(isolate, "onStapledStatus"), 1, argv);
  return 1;
}

// ---- Script methods -----------------------------------------------------------------

struct TlsWrapMethods {
  static TlsWrap* Self(const Info& info) {
    TlsWrap* self = BindingObject::Unwrap<TlsWrap>(info.Holder());
    return self != nullptr && self->live_ssl() != nullptr ? self : nullptr;
  }

  static void New(const Info& info) {
    info.This()->SetAlignedPointerInInternalField(0, nullptr);
  }

  // (stream, context, isServer)
  static void AttachTls(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    StreamApi* stream = StreamApi::FromObject(info[0]);
    CHECK_ARG_IF(info, 0, stream != nullptr && stream->IsAlive() && !stream->IsClosing(),
                 "open stream handle");
    TlsContext* context = TlsContext::FromObject(info[1]);
    CHECK_ARG_IF(info, 1, context != nullptr && context->ctx() != nullptr,
                 "initialised TlsContext");
    CHECK_ARG(info, 2, IsBoolean);
    engine::Local<engine::Function> constructor =
        env->tls_wrap_constructor_template()->GetFunction(env->context()).ToLocalChecked();
    engine::Local<engine::Object> object;
    if (!constructor->NewInstance(env->context()).ToLocal(&object)) return;
    new TlsWrap(env, object, info[2]->IsTrue() ? TlsWrap::kServer : TlsWrap::kClient, stream,
                context);
    info.GetReturnValue().Set(object);
  }

  static void DropTlsState(const Info& info) {
    TlsWrap* self = BindingObject::Unwrap<TlsWrap>(info.Holder());
    if (self != nullptr) self->ReleaseTlsState();
  }

  static void ArmSessionEvents(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    self->session_events_armed_ = true;
    if (self->kind_ != TlsWrap::kServer) return;
    // A whole first record fits the first chunk of the input.
    ChunkedBio::FromBio(self->enc_in_)->set_first_chunk_size(ChunkedBio::kChunkSize);
    if (!self->hello_.IsActive()) self->hello_.Arm(TlsWrap::OnHello, TlsWrap::OnHelloEnd, self);
  }

  static void StopHelloReader(const Info& info) {
    TlsWrap* self = Self(info);
    if (self != nullptr && self->hello_.IsActive()) self->hello_.Finish();
  }

  static void ArmCertificateSelection(const Info& info) {
    TlsWrap* self = Self(info);
    if (self != nullptr) self->certificate_selection_armed_ = true;
  }

  // Script has chosen (or not) a context for the requested name, and maybe
  // an OCSP response: the suspended handshake goes on.
  static void FinishCertificateSelection(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    CHECK(self->certificate_selection_armed_ && self->certificate_callback_running_);
    Environment* env = self->env();
    engine::Isolate* isolate = env->isolate();
    engine::Local<engine::Value> chosen;
    if (!self->object()->Get(env->context(), NetName(isolate, "contextForHost")).ToLocal(&chosen)) {
      return;
    }
    if (TlsContext* context = TlsContext::FromObject(chosen)) {
      if (context->ctx() != nullptr &&
          !self->SwitchToContext(context, false)) {
        ThrowCryptoError(isolate, ERR_get_error(),
                         "Failed to use the context's certificate authorities");
        return;
      }
    } else if (chosen->IsObject()) {
      engine::Local<engine::Value> argv[] = {engine::Exception::TypeError(
          NetName(isolate, "The context chosen for the server name is not a secure context"))};
      (void)self->MakeCallbackByKey(NetName(isolate, "onTlsError"), 1, argv);
      return;
    }
    self->certificate_selection_armed_ = false;
    self->certificate_callback_running_ = false;
    self->Pump();
  }

  static void AskForStapledStatus(const Info& info) {
    TlsWrap* self = Self(info);
    if (self != nullptr) SSL_set_tlsext_status_type(self->ssl_, TLSEXT_STATUSTYPE_ocsp);
  }

  // (view): the OCSP response stapled to the next handshake, once.
  static void ProvideStapledStatus(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG_IF(info, 0, IsBufferView(info[0]), "ArrayBufferView");
    self->ocsp_response_.assign(BufferData(info[0]), BufferLength(info[0]));
    self->has_ocsp_response_ = true;
  }

  // The context's key-log callback is set only once a connection wants the
  // lines: with a callback set, OpenSSL formats every secret of every
  // connection of the context as text (hex, a call of sprintf a byte), about
  // 1% of a server's handshake, for lines that nobody wants.
  static void ArmKeyLogging(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    self->key_log_armed_ = true;
    SSL_CTX_set_keylog_callback(SSL_get_SSL_CTX(self->ssl_), TlsWrap::KeyLogCallback);
  }

  static void RequestedHostName(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    const char* name = SSL_get_servername(self->ssl_, TLSEXT_NAMETYPE_host_name);
    if (name == nullptr) {
      info.GetReturnValue().Set(false);
      return;
    }
    info.GetReturnValue().Set(OneByte(info.GetIsolate(), name));
  }

  // (view of length-prefixed protocol names)
  static void ConfigureProtocolList(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG_IF(info, 0, IsBufferView(info[0]), "ArrayBufferView");
    if (self->kind_ == TlsWrap::kClient) {
      if (!SetAlpnProtocols(self->ssl_, info[0])) {
        info.GetIsolate()->ThrowException(NewCodedError(
            info.GetIsolate(), ErrorCode::kCryptoOperationFailed, "Failed to set ALPN protocols"));
      }
      return;
    }
    self->alpn_list_.assign(BufferData(info[0]), BufferLength(info[0]));
    SSL_CTX_set_alpn_select_cb(SSL_get_SSL_CTX(self->ssl_), TlsWrap::AlpnSelectCallback, nullptr);
  }

  static void AnnounceHostName(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG(info, 0, IsString);
    Utf8Text name(info.GetIsolate(), info[0]);
    SSL_set_tlsext_host_name(self->ssl_, *name);
  }

  static void ResumeWithSession(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG_IF(info, 0, IsBufferView(info[0]), "ArrayBufferView");
    SslSessionPtr session =
        ParseTlsSession(reinterpret_cast<const unsigned char*>(BufferData(info[0])),
                        BufferLength(info[0]));
    ERR_clear_error();
    // Bytes that are no session give a full handshake.
    if (!session) return;
    if (!SetTlsSession(self->ssl_, session)) {
      ERR_clear_error();
      info.GetIsolate()->ThrowException(NewCodedError(
          info.GetIsolate(), ErrorCode::kInvalidArgValue, "The TLS session could not be set"));
    }
  }

  // (request a certificate, refuse a peer without a valid one)
  static void ChoosePeerVerification(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG(info, 0, IsBoolean);
    CHECK_ARG(info, 1, IsBoolean);
    int mode = SSL_VERIFY_NONE;
    if (self->kind_ == TlsWrap::kServer && info[0]->IsTrue()) {
      mode = SSL_VERIFY_PEER;
      // OpenSSL refuses a client that sends no certificate at all; one with
      // a bad certificate is refused by the TLS module after the handshake.
      if (info[1]->IsTrue()) mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    }
    SSL_set_verify(self->ssl_, mode,
                   (mode & SSL_VERIFY_FAIL_IF_NO_PEER_CERT) != 0 ? RefuseUnverifiedPeer
                                                                 : AcceptAnyCertificate);
  }

  static void BeginClientHandshake(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    CHECK_EQ(self->kind_, TlsWrap::kClient);
    ERR_set_mark();
    {
      OpenSslCallScope scope(&self->in_openssl_);
      SSL_do_handshake(self->ssl_);
    }
    self->AfterOpenSslCall();
    ERR_pop_to_mark();
    self->FlushEncrypted();
  }

  static void WasSessionResumed(const Info& info) {
    TlsWrap* self = Self(info);
    info.GetReturnValue().Set(self != nullptr && SSL_session_reused(self->ssl_) == 1);
  }

  static void AgreedApplicationProtocol(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(self->ssl_, &data, &length);
    if (data == nullptr || length == 0) {
      info.GetReturnValue().Set(false);
      return;
    }
    info.GetReturnValue().Set(
        OneByte(info.GetIsolate(), reinterpret_cast<const char*>(data), static_cast<int>(length)));
  }

  static void LocalCertificateObject(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    engine::Local<engine::Object> cert;
    if (CertificateHandle::GetOwnCertificate(self->env(), self->ssl_).ToLocal(&cert)) {
      info.GetReturnValue().Set(cert);
    }
  }

  static void PeerCertificateObject(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    engine::Local<engine::Object> cert;
    if (CertificateHandle::GetPeerCertificate(self->env(), self->ssl_,
                                              self->kind_ == TlsWrap::kServer)
            .ToLocal(&cert)) {
      info.GetReturnValue().Set(cert);
    }
  }

  static void LocalCertificateInfo(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    engine::Local<engine::Value> cert;
    if (GetOwnCertificateInfo(self->env(), self->ssl_).ToLocal(&cert)) {
      info.GetReturnValue().Set(cert);
    }
  }

  // (detailed): the peer's certificate description, with its issuer chain
  // only when `detailed` is given and true.
  static void PeerCertificateInfo(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    const bool detailed = info.Length() > 0 && info[0]->IsTrue();
    engine::Local<engine::Value> cert;
    if (GetPeerCertificateInfo(self->env(), self->ssl_, detailed,
                               self->kind_ == TlsWrap::kServer)
            .ToLocal(&cert)) {
      info.GetReturnValue().Set(cert);
    }
  }

  // Only a client learns the server's ephemeral key; a server gets null.
  static void EphemeralKeyDetails(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    if (self->kind_ == TlsWrap::kServer) {
      info.GetReturnValue().SetNull();
      return;
    }
    engine::Local<engine::Object> details;
    if (GetEphemeralKeyDetails(self->env(), self->ssl_).ToLocal(&details)) {
      info.GetReturnValue().Set(details);
    }
  }

  // "RSA-PSS+SHA256" and the like, one per signature scheme both ends share.
  static void SharedSignatureSchemes(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    engine::Isolate* isolate = info.GetIsolate();
    const int count = SSL_get_shared_sigalgs(self->ssl_, 0, nullptr, nullptr, nullptr, nullptr,
                                             nullptr);
    engine::Local<engine::Array> result = engine::Array::New(isolate, count < 0 ? 0 : count);
    for (int i = 0; i < count; i++) {
      int sign_nid = NID_undef;
      int hash_nid = NID_undef;
      SSL_get_shared_sigalgs(self->ssl_, i, &sign_nid, &hash_nid, nullptr, nullptr, nullptr);
      std::string text;
      switch (sign_nid) {
        case EVP_PKEY_RSA: text = "RSA+"; break;
        case EVP_PKEY_DSA: text = "DSA+"; break;
        case NID_X9_62_id_ecPublicKey: text = "ECDSA+"; break;
        case NID_rsassaPss: text = "RSA-PSS+"; break;
        case NID_ED25519: text = "Ed25519+"; break;
        case NID_ED448: text = "Ed448+"; break;
        default: {
          const char* name = OBJ_nid2sn(sign_nid);
          text = name != nullptr ? std::string(name) + "+" : "UNDEF+";
        }
      }
      const char* hash = OBJ_nid2sn(hash_nid);
      text += hash != nullptr ? hash : "UNDEF";
      if (result->Set(isolate->GetCurrentContext(), i,
                      OneByte(isolate, text.data(), static_cast<int>(text.size())))
              .IsNothing()) {
        return;
      }
    }
    info.GetReturnValue().Set(result);
  }

  // (size): OpenSSL's answer, 1 for a size it takes (512 to 16384), else 0.
  // The TLS module checks the size; a value that is no 32-bit integer is
  // refused here too rather than cut.
  static void LimitSendFragment(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    if (info.Length() < 1 || !info[0]->IsInt32()) {
      info.GetIsolate()->ThrowException(NewCodedError(
          info.GetIsolate(), ErrorCode::kInvalidArgType, "The \"size\" argument must be an integer"));
      return;
    }
    const int size = info[0].As<engine::Int32>()->Value();
    const long done = size < 0 ? 0 : SSL_set_max_send_fragment(self->ssl_, size);
    ERR_clear_error();
    info.GetReturnValue().Set(static_cast<int32_t>(done));
  }

  static void CipherDetails(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    engine::Local<engine::Object> details;
    if (GetCipherDetails(self->env(), self->ssl_).ToLocal(&details)) {
      info.GetReturnValue().Set(details);
    }
  }

  static void ProtocolVersionName(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    info.GetReturnValue().Set(OneByte(info.GetIsolate(), SSL_get_version(self->ssl_)));
  }

  static void SerializedSession(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    SSL_SESSION* session = SSL_get_session(self->ssl_);
    if (session == nullptr) return;
    const int size = i2d_SSL_SESSION(session, nullptr);
    if (size <= 0) return;
    std::string der(static_cast<size_t>(size), '\0');
    unsigned char* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_SSL_SESSION(session, &out);
    engine::Local<engine::Uint8Array> buffer;
    if (BufferCopyOf(self->env(), der.data(), der.size()).ToLocal(&buffer)) {
      info.GetReturnValue().Set(buffer);
    }
  }

  // null when the peer's certificate verified; else an Error with the
  // verification code's name as its code.
  static void PeerVerificationError(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    const long code = VerifyPeerResult(self->ssl_, X509_V_ERR_UNSPECIFIED);
    if (code == X509_V_OK) {
      info.GetReturnValue().SetNull();
      return;
    }
    engine::Local<engine::Object> error;
    if (VerifyError(info.GetIsolate(), code).ToLocal(&error)) info.GetReturnValue().Set(error);
  }

  // Script stored the session a server made: its output may go.
  static void AcknowledgeNewSession(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    self->awaiting_new_session_ = false;
    // Inside an OpenSSL call the caller flushes when it returns.
    if (self->in_openssl_ == 0) self->Pump();
  }

  // (DER session) for the server's next session lookup; anything that does
  // not decode offers none.
  static void OfferStoredSession(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr || !IsBufferView(info[0])) return;
    SslSessionPtr session =
        ParseTlsSession(reinterpret_cast<const unsigned char*>(BufferData(info[0])),
                        BufferLength(info[0]));
    ERR_clear_error();
    if (self->next_session_ != nullptr) SSL_SESSION_free(self->next_session_);
    self->next_session_ = session.release();
  }

  // Encrypted bytes that reached script some other way (the stream beneath
  // read them before the wrapper was attached), taken as if the stream had
  // read them now.
  static void FeedEncryptedBytes(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG(info, 0, IsArrayBufferView);
    engine::Local<engine::ArrayBufferView> view = info[0].As<engine::ArrayBufferView>();
    // A copy: each read runs script, which may move or detach the view's bytes.
    std::vector<char> bytes(view->ByteLength());
    size_t left = view->CopyContents(bytes.data(), bytes.size());
    const char* data = bytes.data();
    while (left > 0 && self->IsAlive() && !self->IsClosing()) {
      uv_buf_t region = self->OnStreamAlloc(left);
      const size_t count = std::min<size_t>(left, region.len);
      if (count == 0) return;
      memcpy(region.base, data, count);
      self->OnStreamRead(static_cast<ssize_t>(count), region);
      data += count;
      left -= count;
    }
  }

  static void SessionTicketBytes(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    SSL_SESSION* session = SSL_get_session(self->ssl_);
    if (session == nullptr) return;
    const unsigned char* ticket = nullptr;
    size_t length = 0;
    SSL_SESSION_get0_ticket(session, &ticket, &length);
    if (ticket == nullptr || length == 0) return;
    engine::Local<engine::Uint8Array> buffer;
    if (BufferCopyOf(self->env(), reinterpret_cast<const char*>(ticket), length)
            .ToLocal(&buffer)) {
      info.GetReturnValue().Set(buffer);
    }
  }

  // (length, label, context view or undefined)
  static void DeriveKeyingMaterial(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG(info, 0, IsInt32);
    CHECK_ARG(info, 1, IsString);
    const uint32_t length = info[0].As<engine::Int32>()->Value();
    Utf8Text label(info.GetIsolate(), info[1]);
    const bool use_context = !info[2]->IsUndefined();
    std::string context;
    if (use_context) {
      CHECK_ARG_IF(info, 2, IsBufferView(info[2]), "buffer or undefined");
      context.assign(BufferData(info[2]), BufferLength(info[2]));
    }
    // Made by the engine, so a length it cannot hold throws instead of
    // failing an allocation here.
    engine::Local<engine::Uint8Array> buffer;
    if (!BufferAllocate(self->env(), length).ToLocal(&buffer)) return;
    if (SSL_export_keying_material(
            self->ssl_, reinterpret_cast<unsigned char*>(BufferData(buffer)), length, *label,
            label.length(), reinterpret_cast<const unsigned char*>(context.data()),
            context.size(), use_context ? 1 : 0) != 1) {
      ThrowCryptoError(info.GetIsolate(), ERR_get_error(), "Key export failed");
      ERR_clear_error();
      return;
    }
    info.GetReturnValue().Set(buffer);
  }

  static void LocalFinishedMessage(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    ReturnFilled(info, self->env(), [ssl = self->ssl_](unsigned char* buf, size_t count) {
      return SSL_get_finished(ssl, buf, count);
    });
  }

  static void PeerFinishedMessage(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    ReturnFilled(info, self->env(), [ssl = self->ssl_](unsigned char* buf, size_t count) {
      return SSL_get_peer_finished(ssl, buf, count);
    });
  }

  // Starts a renegotiation (TLS 1.2 and older); its hello goes out now,
  // or, when script asks from inside an OpenSSL call (a handshake
  // callback), once that call has returned.
  static void TriggerRenegotiation(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    ERR_clear_error();
    if (SSL_renegotiate(self->ssl_) != 1) {
      ThrowCryptoError(info.GetIsolate(), ERR_get_error());
      ERR_clear_error();
      return;
    }
    if (self->in_openssl_ == 0) {
      self->SendRenegotiationHello();
      return;
    }
    self->env()->SetImmediate(
        [ref = StrongRef(self), self](Environment*) { self->SendRenegotiationHello(); });
  }

  static void ArmPreSharedKeys(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    SSL_set_psk_server_callback(self->ssl_, TlsWrap::PskServerCallback);
    SSL_set_psk_client_callback(self->ssl_, TlsWrap::PskClientCallback);
  }

  static void AdvertisePskHint(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    CHECK_ARG(info, 0, IsString);
    engine::Isolate* isolate = info.GetIsolate();
    Utf8Text hint(isolate, info[0]);
    if (SSL_use_psk_identity_hint(self->ssl_, *hint) == 1) return;
    ERR_clear_error();
    engine::Local<engine::Value> argv[] = {NewCodedError(
        isolate, ErrorCode::kTlsPskIdentityHint, "Failed to set the PSK identity hint")};
    (void)self->MakeCallbackByKey(NetName(isolate, "onerror"), 1, argv);
  }

  // Every protocol message of this connection, decoded, to standard error.
  static void StartProtocolTrace(const Info& info) {
    TlsWrap* self = Self(info);
    if (self == nullptr) return;
    BIO* bio = BIO_new_fp(stderr, BIO_NOCLOSE | BIO_FP_TEXT);
    if (bio == nullptr) return;
    if (self->trace_bio_ != nullptr) BIO_free_all(self->trace_bio_);
    self->trace_bio_ = bio;
    SSL_set_msg_callback(self->ssl_, TraceCallback);
    SSL_set_msg_callback_arg(self->ssl_, bio);
  }
};

namespace {

using W = TlsWrapMethods;

const BindingMethod kWrapMethods[] = {
    {"dropTlsState", W::DropTlsState},
    {"armKeyLogging", W::ArmKeyLogging},
    {"armSessionEvents", W::ArmSessionEvents},
    {"stopHelloReader", W::StopHelloReader},
    {"armCertificateSelection", W::ArmCertificateSelection},
    {"finishCertificateSelection", W::FinishCertificateSelection},
    {"askForStapledStatus", W::AskForStapledStatus},
    {"provideStapledStatus", W::ProvideStapledStatus},
    {"requestedHostName", W::RequestedHostName},
    {"configureProtocolList", W::ConfigureProtocolList},
    {"announceHostName", W::AnnounceHostName},
    {"resumeWithSession", W::ResumeWithSession},
    {"choosePeerVerification", W::ChoosePeerVerification},
    {"beginClientHandshake", W::BeginClientHandshake},
    {"wasSessionResumed", W::WasSessionResumed, true},
    {"agreedApplicationProtocol", W::AgreedApplicationProtocol, true},
    {"localCertificateObject", W::LocalCertificateObject, true},
    {"cipherDetails", W::CipherDetails, true},
    {"peerCertificateObject", W::PeerCertificateObject, true},
    {"localCertificateInfo", W::LocalCertificateInfo, true},
    {"peerCertificateInfo", W::PeerCertificateInfo, true},
    {"ephemeralKeyDetails", W::EphemeralKeyDetails, true},
    {"sharedSignatureSchemes", W::SharedSignatureSchemes, true},
    {"limitSendFragment", W::LimitSendFragment},
    {"protocolVersionName", W::ProtocolVersionName, true},
    {"serializedSession", W::SerializedSession, true},
    {"peerVerificationError", W::PeerVerificationError, true},
    {"acknowledgeNewSession", W::AcknowledgeNewSession},
    {"offerStoredSession", W::OfferStoredSession},
    {"feedEncryptedBytes", W::FeedEncryptedBytes},
    {"sessionTicketBytes", W::SessionTicketBytes, true},
    {"deriveKeyingMaterial", W::DeriveKeyingMaterial, true},
    {"localFinishedMessage", W::LocalFinishedMessage, true},
    {"peerFinishedMessage", W::PeerFinishedMessage, true},
    {"triggerRenegotiation", W::TriggerRenegotiation},
    {"armPreSharedKeys", W::ArmPreSharedKeys},
    {"advertisePskHint", W::AdvertisePskHint},
    {"startProtocolTrace", W::StartProtocolTrace},
};

const BindingMethod kBindingMethods[] = {
    {"attachTls", W::AttachTls},
};

}  // namespace

namespace {

// The stream methods every stream class shares follow the class's own.
void SetUpWrapClass(Environment* env, engine::Local<engine::FunctionTemplate> tmpl) {
  StreamApi::AddMethods(env, tmpl);
  env->set_tls_wrap_constructor_template(tmpl);
}

const BindingClass kWrapClass = {"TLSWrap", AsyncResourceWrap::ClassTemplate,
                                 W::New,    kWrapMethods,
                                 {},        StreamApi::kInternalFieldCount,
                                 SetUpWrapClass};

const BindingMember kWrapMembers[] = {
    BindingInclude(kBindingMethods),
    BindingClassMember(kWrapClass),
};

}  // namespace

const BindingTable TlsWrap::kMembers = kWrapMembers;

}  // namespace fesk
