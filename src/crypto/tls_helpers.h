// What the TLS code asks of and sets on an OpenSSL connection: the cipher,
// the peer's ephemeral key, the server name, the stapled OCSP response, the
// peer's verification result and its code text, the ALPN list, a resumed
// session, another context's credentials, and a certificate's issuer in a
// context's store. None of them keeps state or raises a script error: a
// refusal is a plain result (false, null, the caller's default).
//
// Easy to get wrong: a connection without a peer certificate is verified
// only when a pre-shared key authenticated it; a resumed session without a
// certificate reports the caller's default, as its first handshake did.
#ifndef FESK_CRYPTO_TLS_HELPERS_H_
#define FESK_CRYPTO_TLS_HELPERS_H_

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/binding_object.h"
#include "crypto/openssl_ptr.h"
#include "engine/engine.h"

namespace fesk {

class Environment;

using SslSessionPtr = OpenSslPtr<SSL_SESSION, SSL_SESSION_free>;

// {name, standardName, version}; empty when there is no current cipher.
engine::MaybeLocal<engine::Object> GetCipherInfo(Environment* env, const SSL* ssl);
// {type, name, size} of the peer's ephemeral key ({} without one). The
// client end only.
engine::MaybeLocal<engine::Object> GetEphemeralKeyInfo(Environment* env, SSL* ssl);
// The host name the client asked for, or null.
const char* GetServerName(SSL* ssl);
// A copy of the stapled OCSP response, or `default_value` without one.
engine::MaybeLocal<engine::Value> GetOcspResponse(Environment* env, SSL* ssl,
                                                  engine::Local<engine::Value> default_value);
// False for a value that is no view, or a list OpenSSL refuses.
bool SetAlpnProtocols(SSL* ssl, engine::Local<engine::Value> protocols);
SslSessionPtr ParseTlsSession(const unsigned char* data, size_t length);
bool SetTlsSession(SSL* ssl, const SslSessionPtr& session);
// Moves the connection to the certificate, key and chain of `ctx`;
// `context_ref` (the script object that owns `ctx`) is released before
// returning.
bool UseContextCredentials(SSL* ssl, SSL_CTX* ctx, StrongRef context_ref);
// An owned issuer of `cert` from the store of `ctx`, or null.
X509* FindIssuerInContextStore(SSL_CTX* ctx, X509* cert);
// Marks the connection as one whose key came from a PSK callback (the TLS
// code calls it when its callback hands OpenSSL a key): in TLS 1.3 nothing
// else tells such a handshake from a resumption.
void MarkPreSharedKeyUsed(SSL* ssl);
// 0 (X509_V_OK) or an X509_V_ERR_* code.
long GetPeerVerifyResult(SSL* ssl, long default_code);
// The code's name (OpenSSL's X509_V_ERR_* name without the prefix), or
// "UNSPECIFIED" for a code without a text of its own.
const char* VerifyErrorCodeText(long code);

// The names the TLS code knows these helpers by.
inline engine::MaybeLocal<engine::Object> GetCipherDetails(Environment* env, const SSL* ssl) {
  return GetCipherInfo(env, ssl);
}
inline engine::MaybeLocal<engine::Object> GetEphemeralKeyDetails(Environment* env, SSL* ssl) {
  return GetEphemeralKeyInfo(env, ssl);
}
inline engine::MaybeLocal<engine::Value> GetStapledOcspResponse(
    Environment* env, SSL* ssl, engine::Local<engine::Value> default_value) {
  return GetOcspResponse(env, ssl, default_value);
}
inline bool InstallContextIdentity(SSL* ssl, SSL_CTX* ctx, StrongRef context_ref) {
  return UseContextCredentials(ssl, ctx, std::move(context_ref));
}
inline X509* LookupIssuerInStore(SSL_CTX* ctx, X509* cert) {
  return FindIssuerInContextStore(ctx, cert);
}
inline const char* VerifyErrorCode(long code) { return VerifyErrorCodeText(code); }
inline long VerifyPeerResult(SSL* ssl, long default_code) {
  return GetPeerVerifyResult(ssl, default_code);
}

}  // namespace fesk

#endif  // FESK_CRYPTO_TLS_HELPERS_H_
