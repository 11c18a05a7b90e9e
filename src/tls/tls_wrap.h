// TlsWrap: a TLS connection over any stream of the stream layer. Towards
// script it is itself a stream (the cleartext side: reads are decrypted
// bytes, writes are encrypted before they leave); towards the stream it
// wraps it is the head listener, which receives the encrypted bytes read
// and the completions of the encrypted writes it makes.
//
// Easy to get wrong:
//  - The native layer checks no peer: the handshake accepts any
//    certificate, and the TLS module decides afterwards from
//    peerVerificationError() and the host name. A caller of this class that
//    skips that check talks to anyone.
//  - A script write is reported complete only once its encrypted bytes have
//    gone to the wrapped stream after the handshake; a completion that
//    would come inside the write call itself comes from an immediate.
//  - Script callbacks run inside OpenSSL calls (handshake start and done,
//    new sessions, errors) may destroy the TLS state; every step checks for
//    the SSL object again after calling out.
#ifndef FESK_TLS_TLS_WRAP_H_
#define FESK_TLS_TLS_WRAP_H_

#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "core/async_resource_wrap.h"
#include "core/binding_table.h"
#include "crypto/openssl_ptr.h"
#include "tls/client_hello.h"
#include "net/stream_api.h"

namespace fesk {

class ExternalRefRegistry;
class TlsContext;

class TlsWrap final : public AsyncResourceWrap, public StreamApi, public StreamSink {
 public:
  enum Kind { kClient = 0, kServer = 1 };

  TlsWrap(Environment* env, engine::Local<engine::Object> object, Kind kind, StreamApi* stream,
          TlsContext* context);
  ~TlsWrap() override;

  // The binding's members for this class.
  static const BindingTable kMembers;

  // StreamApi (the cleartext side).
  int ReadStart() override;
  int ReadStop() override;
  int DoShutdown(ShutdownReq* req) override;
  int DoTryWrite(uv_buf_t**, size_t*) override { return 0; }
  int DoWrite(WriteReq* req, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) override;
  const char* Error() const override { return error_.empty() ? nullptr : error_.c_str(); }
  void ClearError() override { error_.clear(); }
  bool IsAlive() const override;
  bool IsClosing() const override;
  int GetFD() const override;
  AsyncResourceWrap* GetAsyncWrap() override { return this; }

  // StreamSink (on the wrapped stream).
  uv_buf_t OnStreamAlloc(size_t suggested_size) override;
  void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override;
  void OnStreamAfterWrite(WriteReq* req, int status) override;
  void OnStreamDestroy() override;
  ShutdownReq* CreateShutdownWrap(engine::Local<engine::Object> object) override;

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "TLSWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }
  std::string DiagnosticName() const override;

  SSL* ssl() const { return ssl_; }
  Kind kind() const { return kind_; }
  bool key_log_armed() const { return key_log_armed_; }

 private:
  friend struct TlsWrapMethods;

  void Pump();
  void PushCleartext();
  void PullCleartext();
  // 0, or the error of a write the wrapped stream refused at once.
  int FlushEncrypted();
  // Encrypted bytes are still to be written (or confirmed) to the wrapped
  // stream.
  bool EncryptedOutputPending() const;
  // Shuts the wrapped stream's writing side down once the encrypted output
  // has gone (or can never go: `output_lost`), or fails the shutdown with
  // `status`.
  void FinishPendingShutdown(int status, bool output_lost = false);
  void DropPendingShutdown();
  void CompleteCurrentWrite(int status, const char* text);
  // The same, but from an immediate while DoWrite runs: the stream's user
  // counts a write once DoWrite has returned, so it must not hear of its
  // end before that.
  void CompleteWriteOutsideCall(int status);
  void ReleaseTlsState();
  void FreeSsl();
  // Frees the SSL object when a drop waited for the OpenSSL call to end.
  void AfterOpenSslCall();
  // The SSL object, or null once script dropped the TLS state.
  SSL* live_ssl() const;
  void SendRenegotiationHello();
  void EmitTlsError(const std::string& text, unsigned long code, bool zero_return);

  static void InfoCallback(const SSL* ssl, int where, int ret);
  static int NewSessionCallback(SSL* ssl, SSL_SESSION* session);
  static SSL_SESSION* SessionLookupCallback(SSL* ssl, const unsigned char* id, int id_length,
                                            int* copy);
  static unsigned int PskClientCallback(SSL* ssl, const char* hint, char* identity,
                                        unsigned int max_identity_length, unsigned char* psk,
                                        unsigned int max_psk_length);
  static unsigned int PskServerCallback(SSL* ssl, const char* identity, unsigned char* psk,
                                        unsigned int max_psk_length);
  static int AlpnSelectCallback(SSL* ssl, const unsigned char** out, unsigned char* outlen,
                                const unsigned char* in, unsigned int inlen, void* arg);
  static void KeyLogCallback(const SSL* ssl, const char* line);

  // The server's first flight: the ClientHello pause, server-name context
  // switching, certificate selection by script, and OCSP stapling.
  static void OnHello(void* arg, const ClientHelloReader::Hello& hello);
  static void OnHelloEnd(void* arg);
  // Hands the bytes received so far to the ClientHello reader.
  void FeedHelloReader();
  static int ServerNameCallback(SSL* ssl, int* alert, void* arg);
  static int CertificateCallback(SSL* ssl, void* arg);
  static int StatusCallback(SSL* ssl, void* arg);
  // Moves the connection to `context` (chosen for the requested name);
  // false when OpenSSL refuses its credentials or CA lists.
  bool SwitchToContext(TlsContext* context, bool whole_context);

  Kind kind_;
  StreamApi* underlying_;
  StrongRef context_ref_;
  TlsContext* context_;
  SSL* ssl_ = nullptr;
  BIO* enc_in_ = nullptr;   // owned by ssl_
  BIO* enc_out_ = nullptr;  // owned by ssl_
  // This object's own reference to the encrypted output, whose chunks an
  // encrypted write may still be reading after the SSL object is gone.
  BioPtr output_ref_;
  // Reads that arrive after the TLS state was dropped land here.
  std::vector<char> scratch_;
  // Encrypted bytes handed to the wrapped stream and not yet confirmed.
  size_t write_size_ = 0;
  std::string pending_cleartext_;
  bool has_pending_cleartext_ = false;
  StrongRef current_write_;
  // A shutdown of the wrapped stream that waits for the encrypted output
  // (a close_notify, the end of a handshake) to be written first; the
  // request is the wrapped stream's own.
  ShutdownReq* pending_shutdown_ = nullptr;
  StrongRef pending_shutdown_ref_;
  std::string error_;
  std::string alpn_list_;
  // A session script offered for the server to resume, handed to OpenSSL
  // once by the session lookup.
  SSL_SESSION* next_session_ = nullptr;
  // Standard-error BIO of the protocol trace.
  BIO* trace_bio_ = nullptr;
  bool session_events_armed_ = false;
  // A server holds its output back until script has stored a new session,
  // so a client cannot come back with it before it is there.
  bool awaiting_new_session_ = false;
  // Between a handshake's start and its end; a TLS 1.3 server also reports
  // an end after each ticket it sends, outside any handshake.
  bool handshake_running_ = false;
  bool key_log_armed_ = false;
  bool in_write_ = false;
  bool shutdown_ = false;
  bool eof_ = false;
  bool established_ = false;
  bool write_callback_scheduled_ = false;
  int cycle_depth_ = 0;
  int in_openssl_ = 0;
  bool dropped_ = false;
  bool release_pending_ = false;

  ClientHelloReader hello_;
  // The context chosen for the requested server name, kept alive here.
  StrongRef sni_context_ref_;
  // The OCSP response a server staples to its next handshake.
  std::string ocsp_response_;
  bool has_ocsp_response_ = false;
  bool certificate_selection_armed_ = false;
  bool certificate_callback_running_ = false;
};

}  // namespace fesk

#endif  // FESK_TLS_TLS_WRAP_H_
