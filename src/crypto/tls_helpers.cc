// The TLS connection helpers; see tls_helpers.h.
//
// Choices: the verification-code texts are OpenSSL's X509_V_ERR_* names
// without the prefix, "UNSPECIFIED" for every other code (24 and 29 to 61
// among them).
#include "crypto/tls_helpers.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509_vfy.h>

#include <climits>

#include "core/assert.h"
#include "core/environment.h"
#include "crypto/x509_description.h"
#include "encoding/buffer_helpers.h"

namespace fesk {

namespace {

// Expects non-null text: ToLocalChecked stops the process instead of reporting a failure, which
// suits the short fixed strings passed here. Text that may be null goes through OneByte.
engine::Local<engine::String> Key(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

// Null text gives undefined and a failed string creation gives an empty handle, so callers can
// tell a missing value from an error.
engine::MaybeLocal<engine::Value> OneByte(engine::Isolate* isolate, const char* text) {
  engine::Local<engine::String> string;
  if (text == nullptr) return engine::Undefined(isolate);
  if (!engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(text))
           .ToLocal(&string)) {
    return {};
  }
  return string;
}

// The connection data slot of MarkPreSharedKeyUsed.
int PskMarkIndex() {
  // The static local registers the slot once per process. Setting and reading the mark both go
  // through this function, so they agree on the index.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Whether a pre-shared key, not a certificate, authenticated the peer: a
// PSK cipher suite, or a TLS 1.3 handshake on an external key. A TLS 1.3
// resumption looks the same to OpenSSL's interfaces as the latter, so only
// the mark of the PSK callback counts there.
bool AuthenticatedByPsk(SSL* ssl, const SSL_CIPHER* cipher, const SSL_SESSION* session) {
  // Covers suites up to TLS 1.2. A TLS 1.3 suite does not name an authentication method, so it
  // needs the test below.
  if (SSL_CIPHER_get_auth_nid(cipher) == NID_auth_psk) return true;
  // The reuse test matters even when the mark is set: the callback may have offered a key that the
  // server declined in favour of a certificate handshake.
  return SSL_SESSION_get_protocol_version(session) == TLS1_3_VERSION &&
         SSL_session_reused(ssl) == 1 && SSL_get_ex_data(ssl, PskMarkIndex()) != nullptr;
}

}  // namespace

engine::MaybeLocal<engine::Object> GetCipherInfo(Environment* env, const SSL* ssl) {
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
  // No cipher has been negotiated yet, so the handle is empty although no exception was thrown.
  if (cipher == nullptr) return {};
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Object> info = engine::Object::New(isolate);
  if (!SetUnlessUndefined(context, info, Key(isolate, "name"),
                          OneByte(isolate, SSL_CIPHER_get_name(cipher))) ||
      !SetUnlessUndefined(context, info, Key(isolate, "standardName"),
                          OneByte(isolate, SSL_CIPHER_standard_name(cipher))) ||
      !SetUnlessUndefined(context, info, Key(isolate, "version"),
                          OneByte(isolate, SSL_CIPHER_get_version(cipher)))) {
    return {};
  }
  return info;
}

engine::MaybeLocal<engine::Object> GetEphemeralKeyInfo(Environment* env, SSL* ssl) {
  CHECK_EQ(SSL_is_server(ssl), 0);
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Object> info = engine::Object::New(isolate);
  EVP_PKEY* raw = nullptr;
  if (!SSL_get_peer_tmp_key(ssl, &raw) || raw == nullptr) return info;
  // SSL_get_peer_tmp_key hands over a reference, which this pointer releases on every later
  // return.
  EvpPkeyPtr key(raw);
  const int id = EVP_PKEY_get_id(key.get());
  const int bits = EVP_PKEY_get_bits(key.get());
  const char* type = nullptr;
  const char* name = nullptr;
  switch (id) {
    // Finite-field DH has no curve, so name stays null and only type and size carry values.
    case EVP_PKEY_DH:
      type = "DH";
      break;
    // A P-256 key gives type "ECDH", name "prime256v1" and size 256. If the EC_KEY or its group
    // can't be obtained, name stays null and the rest is still reported.
    case EVP_PKEY_EC: {
      type = "ECDH";
      OpenSslPtr<EC_KEY, EC_KEY_free> ec(EVP_PKEY_get1_EC_KEY(key.get()));
      const EC_GROUP* group = ec ? EC_KEY_get0_group(ec.get()) : nullptr;
      if (group != nullptr) name = OBJ_nid2sn(EC_GROUP_get_curve_name(group));
      break;
    }
    // For these two the key id is itself the NID, so it yields the name directly, such as
    // "X25519".
    case EVP_PKEY_X25519:
    case EVP_PKEY_X448:
      type = "ECDH";
      name = OBJ_nid2sn(id);
      break;
    default:
      return info;
  }
  // Drops errors the key queries above may have queued, so that a later OpenSSL call is not blamed
  // for them. It empties the thread's whole queue, not just those entries.
  ERR_clear_error();
  if (!SetUnlessUndefined(context, info, Key(isolate, "type"), Key(isolate, type)) ||
      !SetUnlessUndefined(context, info, Key(isolate, "name"), OneByte(isolate, name)) ||
      !SetUnlessUndefined(context, info, Key(isolate, "size"), engine::Integer::New(isolate, bits))) {
    return {};
  }
  return info;
}

// The string belongs to the connection, so callers must not free it or keep it longer. It is null
// when there is no server name.
const char* GetServerName(SSL* ssl) { return SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name); }

engine::MaybeLocal<engine::Value> GetOcspResponse(Environment* env, SSL* ssl,
                                                  engine::Local<engine::Value> default_value) {
  const unsigned char* response = nullptr;
  const long length = SSL_get_tlsext_status_ocsp_resp(ssl, &response);
  // OpenSSL reports a length of -1 when there is no stapled response.
  if (response == nullptr || length < 0) return default_value;
  engine::Local<engine::Uint8Array> copy;
  // The response bytes belong to the connection, hence the copy.
  if (!BufferCopyOf(env, reinterpret_cast<const char*>(response), static_cast<size_t>(length))
           .ToLocal(&copy)) {
    return {};
  }
  return copy;
}

// The buffer must hold the ALPN wire form, each name preceded by a length byte: "h2" and
// "http/1.1" take 1 + 2 + 1 + 8 = 12 bytes.
bool SetAlpnProtocols(SSL* ssl, engine::Local<engine::Value> protocols) {
  if (!IsBufferView(protocols)) return false;
  const size_t length = BufferLength(protocols);
  // Without this test the cast below would shorten the length: 2^32 + 3 would become 3.
  if (length > UINT_MAX) return false;
  // Unlike most OpenSSL setters, this one returns 0 on success.
  return SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(BufferData(protocols)),
                             static_cast<unsigned int>(length)) == 0;
}

SslSessionPtr ParseTlsSession(const unsigned char* data, size_t length) {
  if (length > LONG_MAX) return nullptr;
  // Decoding advances only the local copy of data. Malformed input gives a null pointer.
  return SslSessionPtr(d2i_SSL_SESSION(nullptr, &data, static_cast<long>(length)));
}

bool SetTlsSession(SSL* ssl, const SslSessionPtr& session) {
  // The null test is needed because SSL_set_session accepts null, clears the current session and
  // reports success. On success the connection holds its own reference, so the caller keeps its
  // own.
  return session && SSL_set_session(ssl, session.get()) == 1;
}

bool UseContextCredentials(SSL* ssl, SSL_CTX* ctx, StrongRef context_ref) {
  // The certificate, key and chain are borrowed from the context. A context without a certificate
  // makes SSL_use_certificate fail, and the result is false.
  X509* cert = SSL_CTX_get0_certificate(ctx);
  EVP_PKEY* key = SSL_CTX_get0_privatekey(ctx);
  STACK_OF(X509)* chain = nullptr;
  const bool ok = SSL_CTX_get0_chain_certs(ctx, &chain) == 1 && SSL_use_certificate(ssl, cert) == 1 &&
                  SSL_use_PrivateKey(ssl, key) == 1 &&
                  (chain == nullptr || SSL_set1_chain(ssl, chain) == 1);
  // Released only now, once the connection has taken its own references to the borrowed objects.
  context_ref.Reset();
  return ok;
}

X509* FindIssuerInContextStore(SSL_CTX* ctx, X509* cert) {
  OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free> store_ctx(X509_STORE_CTX_new());
  if (!store_ctx) return nullptr;
  X509* issuer = nullptr;
  // No certificate or chain is given to the context, since the lookup needs only the store.
  if (X509_STORE_CTX_init(store_ctx.get(), SSL_CTX_get_cert_store(ctx), nullptr, nullptr) == 1 &&
      X509_STORE_CTX_get1_issuer(&issuer, store_ctx.get(), cert) == 1) {
    // The caller owns this reference and must free it with X509_free.
    return issuer;
  }
  return nullptr;
}

void MarkPreSharedKeyUsed(SSL* ssl) {
  // Only the address matters, as a non-null value; the content is never read.
  static char mark;
  SSL_set_ex_data(ssl, PskMarkIndex(), &mark);
}

long GetPeerVerifyResult(SSL* ssl, long default_code) {
  // The certificate must be looked for first, because SSL_get_verify_result also returns X509_V_OK
  // when the peer sent none. Only its presence counts, so the reference is released at once.
  if (X509* peer = SSL_get1_peer_certificate(ssl)) {
    X509_free(peer);
    return SSL_get_verify_result(ssl);
  }
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
  const SSL_SESSION* session = SSL_get_session(ssl);
  // Before a handshake has settled these there is nothing to judge, so the caller's code stands.
  if (cipher == nullptr || session == nullptr) return default_code;
  return AuthenticatedByPsk(ssl, cipher, session) ? X509_V_OK : default_code;
}

const char* VerifyErrorCodeText(long code) {
  switch (code) {
// The argument is used twice, pasted into the constant and quoted as the text, so
// CODE(CERT_HAS_EXPIRED) returns "CERT_HAS_EXPIRED" for X509_V_ERR_CERT_HAS_EXPIRED.
#define CODE(name) \
  case X509_V_ERR_##name: return #name;
    CODE(UNABLE_TO_GET_ISSUER_CERT)
    CODE(UNABLE_TO_GET_CRL)
    CODE(UNABLE_TO_DECRYPT_CERT_SIGNATURE)
    CODE(UNABLE_TO_DECRYPT_CRL_SIGNATURE)
    CODE(UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY)
    CODE(CERT_SIGNATURE_FAILURE)
    CODE(CRL_SIGNATURE_FAILURE)
    CODE(CERT_NOT_YET_VALID)
    CODE(CERT_HAS_EXPIRED)
    CODE(CRL_NOT_YET_VALID)
    CODE(CRL_HAS_EXPIRED)
    CODE(ERROR_IN_CERT_NOT_BEFORE_FIELD)
    CODE(ERROR_IN_CERT_NOT_AFTER_FIELD)
    CODE(ERROR_IN_CRL_LAST_UPDATE_FIELD)
    CODE(ERROR_IN_CRL_NEXT_UPDATE_FIELD)
    CODE(OUT_OF_MEM)
    CODE(DEPTH_ZERO_SELF_SIGNED_CERT)
    CODE(SELF_SIGNED_CERT_IN_CHAIN)
    CODE(UNABLE_TO_GET_ISSUER_CERT_LOCALLY)
    CODE(UNABLE_TO_VERIFY_LEAF_SIGNATURE)
    CODE(CERT_CHAIN_TOO_LONG)
    CODE(CERT_REVOKED)
    CODE(PATH_LENGTH_EXCEEDED)
    CODE(INVALID_PURPOSE)
    CODE(CERT_UNTRUSTED)
    CODE(CERT_REJECTED)
    CODE(HOSTNAME_MISMATCH)
    CODE(INVALID_CA)
#undef CODE
    default:
      // X509_V_OK ends up here too, so callers should test for success before asking for a text.
      return "UNSPECIFIED";
  }
}

}  // namespace fesk
