// The TLS connection helpers and the certificate descriptions of a
// connection, over a client and a server joined by an in-memory BIO pair
// (no sockets): cipher, ephemeral keys, server name, stapled OCSP, ALPN,
// sessions and resumption, switched credentials, issuers from a store,
// verification results, and peer chains sent out of order or looping
// through a store.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto_test.h"
#include "crypto/tls_helpers.h"
#include "crypto/x509.h"
#include "crypto/x509_description.h"
#include "crypto/x509_fixtures.h"

namespace fesk {
namespace {

using SslCtxPtr = OpenSslPtr<SSL_CTX, SSL_CTX_free>;
using SslPtr = OpenSslPtr<SSL, SSL_free>;

// A context with `cert` and `key` (fixture names, either may be empty) and
// `chain` as its extra chain, in the order given.
SslCtxPtr MakeContext(bool server, const char* cert, const char* key,
                      std::vector<const char*> chain = {}) {
  // SSL_CTX_new starts the reference count at one and SslCtxPtr owns that reference; each SSL made
  // from the context holds another.
  SslCtxPtr ctx(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
  // The key is read only in this branch, so nullptr for both gives a context without credentials,
  // while a certificate has to come with its key.
  if (cert != nullptr) {
    X509* leaf = LoadCertificate(cert);
    // The certificate goes in before the key because OpenSSL then checks the key against it and
    // refuses a pair that does not match. Both calls take references of their own, so the loaded
    // objects are freed here.
    EXPECT_EQ(SSL_CTX_use_certificate(ctx.get(), leaf), 1);
    X509_free(leaf);
    EVP_PKEY* pkey = LoadPrivateKey(key);
    EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx.get(), pkey), 1);
    EVP_PKEY_free(pkey);
  }
  for (const char* name : chain) {
    // The add0 form takes over the caller's reference, so unlike the leaf above these certificates
    // must not be freed here.
    EXPECT_EQ(SSL_CTX_add0_chain_cert(ctx.get(), LoadCertificate(name)), 1);
  }
  return ctx;
}

void Trust(SSL_CTX* ctx, std::vector<const char*> names) {
  for (const char* name : names) {
    X509* cert = LoadCertificate(name);
    EXPECT_EQ(X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert), 1);
    // The store holds its own reference by now; this drops only the one from LoadCertificate.
    X509_free(cert);
  }
}

// A client and a server over a BIO pair.
struct Connection {
  // SSL_new copies settings such as the protocol limits, the cipher list and the verify mode from
  // the context, so a test has to finish changing these before it builds a Connection.
  Connection(SSL_CTX* client_ctx, SSL_CTX* server_ctx)
      : client(SSL_new(client_ctx)), server(SSL_new(server_ctx)) {
    BIO* client_end = nullptr;
    BIO* server_end = nullptr;
    // A size of 0 asks for the default buffer size. What one end writes, the other end reads, so
    // both sides can run in turn on one thread.
    EXPECT_EQ(BIO_new_bio_pair(&client_end, 0, &server_end, 0), 1);
    // With the same BIO for reading and writing, SSL_set_bio takes over a single reference, so the
    // SSL frees its end and nothing here does.
    SSL_set_bio(client.get(), client_end, client_end);
    SSL_set_bio(server.get(), server_end, server_end);
    // SSL_do_handshake fails unless the role was set first.
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(server.get());
  }

  // Runs both ends until the handshake is done on both (false when it
  // failed), then lets the client read what the server sent after it (TLS
  // 1.3 session tickets).
  bool Handshake() {
    bool client_done = false;
    bool server_done = false;
    // In a full TLS 1.3 handshake, round 0 sends the client's hello and the server's answer, and
    // both ends finish in round 1. The limit of 20 turns a handshake that makes no progress into a
    // false result instead of an endless loop.
    for (int round = 0; round < 20 && !(client_done && server_done); round++) {
      if (!client_done) client_done = Step(client.get());
      if (!server_done) server_done = Step(server.get());
      if (failed) return false;
    }
    char byte;
    // No application data is waiting, so the read itself is expected to fail and its result is
    // ignored; on the way it processes the tickets. Without it a TLS 1.3 client would have no
    // session that can be resumed.
    SSL_read(client.get(), &byte, 1);
    // Empties the queue so that a test which later peeks at it sees only what came after the
    // handshake.
    ERR_clear_error();
    return client_done && server_done;
  }

  // Advances one end as far as the bytes at hand allow, returning true once its handshake is
  // complete. Wanting to read or write is the normal pause while the other end has its turn; any
  // other error sets failed, which makes Handshake give up. SSL_get_error needs the result of the
  // call just before it, on the same SSL.
  bool Step(SSL* ssl) {
    const int result = SSL_do_handshake(ssl);
    if (result == 1) return true;
    const int error = SSL_get_error(ssl, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) failed = true;
    return false;
  }

  SslPtr client;
  SslPtr server;
  // Set by Step and not cleared again, so a Connection is good for one handshake attempt.
  bool failed = false;
};

// Gives each test a fresh server context, which sends the leaf and its intermediate but not the
// root, and a client context without a certificate. Tests may therefore change either context
// without affecting one another. The Json helpers turn results into text through the script global
// named value, which every conversion of a non-empty result overwrites.
class TlsHelpersTest : public CryptoTest {
 protected:
  void SetUp() override {
    CryptoTest::SetUp();
    server_ctx_ = MakeContext(true, "leaf.pem", "leaf.key", {"inter.pem"});
    // This context trusts no root, yet handshakes succeed because a client's default verify mode
    // does not abort on a failed verification.
    client_ctx_ = MakeContext(false, nullptr, nullptr);
  }

  // `value` as JSON, for comparing objects.
  std::string Json(engine::MaybeLocal<engine::Value> maybe) {
    engine::Local<engine::Value> value;
    // An empty handle gets a text of its own, distinct from a script undefined, so tests can tell
    // the two results apart.
    if (!maybe.ToLocal(&value)) return "(empty)";
    SetGlobal("value", value);
    // JSON.stringify(undefined) gives undefined rather than a string, hence the separate case.
    return Eval("value === undefined ? 'undefined' : JSON.stringify(value)");
  }
  std::string Json(engine::MaybeLocal<engine::Object> maybe) {
    engine::Local<engine::Object> object;
    if (!maybe.ToLocal(&object)) return "(empty)";
    return Json(engine::MaybeLocal<engine::Value>(object));
  }

  SslCtxPtr server_ctx_;
  SslCtxPtr client_ctx_;
};

TEST_F(TlsHelpersTest, CipherServerNameAndX25519Key) {
  Connection c(client_ctx_.get(), server_ctx_.get());
  EXPECT_EQ(Json(GetCipherInfo(env(), c.client.get())), "(empty)") << "no cipher yet";
  EXPECT_EQ(GetServerName(c.server.get()), nullptr);
  SSL_set_tlsext_host_name(c.client.get(), "leaf.example.com");
  // Offering a single group fixes which kind of key the exchange uses, and so the type, name and
  // size expected below.
  SSL_set1_groups_list(c.client.get(), "X25519");
  ASSERT_TRUE(c.Handshake());
  EXPECT_EQ(Json(GetCipherInfo(env(), c.server.get())),
            "{\"name\":\"TLS_AES_256_GCM_SHA384\",\"standardName\":\"TLS_AES_256_GCM_SHA384\","
            "\"version\":\"TLSv1.3\"}");
  EXPECT_STREQ(GetServerName(c.server.get()), "leaf.example.com");
  // OpenSSL counts an X25519 key as 253 bits, although it is stored in 32 bytes.
  EXPECT_EQ(Json(GetEphemeralKeyInfo(env(), c.client.get())),
            "{\"type\":\"ECDH\",\"name\":\"X25519\",\"size\":253}");
}

TEST_F(TlsHelpersTest, EllipticCurveKeyIsNamedByItsCurve) {
  Connection c(client_ctx_.get(), server_ctx_.get());
  SSL_set1_groups_list(c.client.get(), "P-256");
  EXPECT_EQ(Json(GetEphemeralKeyInfo(env(), c.client.get())), "{}") << "no key yet";
  ASSERT_TRUE(c.Handshake());
  // The group was requested as P-256, but the answer carries OpenSSL's short name for the same
  // curve.
  EXPECT_EQ(Json(GetEphemeralKeyInfo(env(), c.client.get())),
            "{\"type\":\"ECDH\",\"name\":\"prime256v1\",\"size\":256}");
}

TEST_F(TlsHelpersTest, FiniteFieldDheKeyHasNoName) {
  // The cipher list does not govern TLS 1.3 suites, so without this limit both ends would agree on
  // TLS 1.3 and the DHE suite would not be used.
  SSL_CTX_set_max_proto_version(server_ctx_.get(), TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(server_ctx_.get(), "DHE-RSA-AES128-GCM-SHA256");
  // Lets OpenSSL choose the group to match the strength of the certificate's key, so the size of
  // 2048 expected below depends on the key in leaf.pem.
  SSL_CTX_set_dh_auto(server_ctx_.get(), 1);
  Connection c(client_ctx_.get(), server_ctx_.get());
  ASSERT_TRUE(c.Handshake());
  EXPECT_EQ(Json(GetEphemeralKeyInfo(env(), c.client.get())), "{\"type\":\"DH\",\"size\":2048}");
  EXPECT_EQ(Json(GetCipherInfo(env(), c.client.get())),
            "{\"name\":\"DHE-RSA-AES128-GCM-SHA256\","
            "\"standardName\":\"TLS_DHE_RSA_WITH_AES_128_GCM_SHA256\",\"version\":\"TLSv1.2\"}");
}

TEST_F(TlsHelpersTest, StapledOcspResponseIsCopiedOrDefaulted) {
  static const char kResponse[] = "stapled response bytes";
  SSL_CTX_set_tlsext_status_cb(server_ctx_.get(), +[](SSL* ssl, void*) -> int {
    // The SSL takes ownership of the response and releases it with OPENSSL_free, so it needs an
    // OPENSSL_malloc copy rather than the static array. The length leaves out the terminating
    // zero.
    auto* copy = static_cast<unsigned char*>(OPENSSL_malloc(sizeof(kResponse) - 1));
    memcpy(copy, kResponse, sizeof(kResponse) - 1);
    SSL_set_tlsext_status_ocsp_resp(ssl, copy, sizeof(kResponse) - 1);
    return SSL_TLSEXT_ERR_OK;
  });
  // Returning 1 accepts the response; 0 would abort the handshake.
  SSL_CTX_set_tlsext_status_cb(client_ctx_.get(), +[](SSL*, void*) -> int { return 1; });
  Connection stapled(client_ctx_.get(), server_ctx_.get());
  // The server's callback runs only when the client has asked for a status, so this has to precede
  // the handshake.
  SSL_set_tlsext_status_type(stapled.client.get(), TLSEXT_STATUSTYPE_ocsp);
  ASSERT_TRUE(stapled.Handshake());
  engine::Local<engine::Value> copy;
  ASSERT_TRUE(GetOcspResponse(env(), stapled.client.get(), engine::Null(isolate())).ToLocal(&copy));
  SetGlobal("copy", copy);
  // The trailing "true" in the expected text is the result of the prototype comparison, joined to
  // the decoded bytes.
  EXPECT_EQ(Eval("String.fromCharCode(...copy) + (Object.getPrototypeOf(copy) === proto)"),
            "stapled response bytestrue");

  // The contexts are the same, but this client does not ask for a status, so the helper returns
  // the fallback value it was given, here null.
  Connection plain(client_ctx_.get(), server_ctx_.get());
  ASSERT_TRUE(plain.Handshake());
  engine::Local<engine::Value> none;
  ASSERT_TRUE(GetOcspResponse(env(), plain.client.get(), engine::Null(isolate())).ToLocal(&none));
  EXPECT_TRUE(none->IsNull());
}

TEST_F(TlsHelpersTest, AlpnListsAreCheckedByOpenSsl) {
  Connection c(client_ctx_.get(), server_ctx_.get());
  // Taken out here because the loop below reuses the name c for its cases.
  SSL* ssl = c.client.get();
  // In the wire format a length byte precedes each name: 2, 104, 50 is "h2". No handshake is run;
  // only the helper's answer is checked.
  const struct {
    const char* list;
    bool accepted;
  } cases[] = {
      {"B([2, 104, 50, 8, 104, 116, 116, 112, 47, 49, 46, 49])", true},  // h2, http/1.1
      {"B([])", true},
      {"B([0, 1, 97])", false},  // an empty protocol name
      {"B([5, 104, 50])", false},  // a length past the end
      {"'h2'", false},
      {"new DataView(new Uint8Array([2, 104, 50]).buffer)", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetAlpnProtocols(ssl, RunChecked(c.list)), c.accepted) << c.list;
  }
}

TEST_F(TlsHelpersTest, SessionsEncodeDecodeAndResume) {
  Connection first(client_ctx_.get(), server_ctx_.get());
  ASSERT_TRUE(first.Handshake());
  SSL_SESSION* session = SSL_get1_session(first.client.get());
  ASSERT_NE(session, nullptr);
  // With a null output i2d_SSL_SESSION only returns the length. The second call writes the bytes
  // and moves the pointer it is given, so it gets a separate one.
  std::vector<unsigned char> der(static_cast<size_t>(i2d_SSL_SESSION(session, nullptr)));
  unsigned char* out = der.data();
  i2d_SSL_SESSION(session, &out);
  SSL_SESSION_free(session);

  SslSessionPtr decoded = ParseTlsSession(der.data(), der.size());
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(ParseTlsSession(der.data(), der.size() / 2));
  Connection second(client_ctx_.get(), server_ctx_.get());
  EXPECT_FALSE(SetTlsSession(second.client.get(), SslSessionPtr()));
  EXPECT_TRUE(SetTlsSession(second.client.get(), decoded));
  ASSERT_TRUE(second.Handshake());
  // Resumption shows that the decoded session kept what the server needs, not merely that it
  // parsed.
  EXPECT_EQ(SSL_session_reused(second.client.get()), 1);
}

TEST_F(TlsHelpersTest, CredentialsSwitchToAnotherContext) {
  SslCtxPtr ec_ctx = MakeContext(true, "ec.pem", "ec.key");
  Connection c(client_ctx_.get(), server_ctx_.get());
  // Any binding object stands for the context's script object: its pin
  // goes once the switch is done.
  engine::HandleScope scope(isolate());
  SetGlobal("pem", Str(ReadFixture("ec.pem").c_str()));
  auto* owner = BindingObject::Unwrap<CertificateHandle>(
      RunChecked("cb.parseCertificate(Uint8Array.from(pem, (c) => c.charCodeAt(0)))")
          .As<engine::Object>());
  StrongRef pin(owner);
  EXPECT_TRUE(owner->HoldsStrongHandle());
  // The switch comes before the handshake, in which the server picks the certificate to send. The
  // pin is moved in, and the owner's strong handle must be gone when the call returns.
  EXPECT_TRUE(UseContextCredentials(c.server.get(), ec_ctx.get(), std::move(pin)));
  EXPECT_FALSE(owner->HoldsStrongHandle());
  ASSERT_TRUE(c.Handshake());
  EXPECT_EQ(Json(GetPeerCertificateInfo(env(), c.client.get(), false, false)).find("ec.example.com") !=
                std::string::npos,
            true);
  // A context without a certificate cannot lend one.
  SslCtxPtr empty = MakeContext(true, nullptr, nullptr);
  Connection d(client_ctx_.get(), server_ctx_.get());
  EXPECT_FALSE(UseContextCredentials(d.server.get(), empty.get(), StrongRef()));
}

TEST_F(TlsHelpersTest, IssuersAreFoundInAContextStore) {
  Trust(server_ctx_.get(), {"ca.pem", "inter.pem"});
  X509* leaf = LoadCertificate("leaf.pem");
  // The result carries a reference for the caller, which is why issuer is freed below along with
  // the loaded certificates.
  X509* issuer = FindIssuerInContextStore(server_ctx_.get(), leaf);
  ASSERT_NE(issuer, nullptr);
  X509* inter = LoadCertificate("inter.pem");
  EXPECT_EQ(X509_cmp(issuer, inter), 0);
  X509* unknown = LoadCertificate("ec.pem");
  X509* none = FindIssuerInContextStore(server_ctx_.get(), unknown);
  EXPECT_EQ(none, nullptr);
  for (X509* cert : {leaf, issuer, inter, unknown}) X509_free(cert);
}

TEST_F(TlsHelpersTest, VerifyCodesAndTheirTexts) {
  EXPECT_STREQ(VerifyErrorCodeText(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT), "UNABLE_TO_GET_ISSUER_CERT");
  EXPECT_STREQ(VerifyErrorCodeText(X509_V_ERR_CERT_HAS_EXPIRED), "CERT_HAS_EXPIRED");
  EXPECT_STREQ(VerifyErrorCodeText(X509_V_ERR_HOSTNAME_MISMATCH), "HOSTNAME_MISMATCH");
  EXPECT_STREQ(VerifyErrorCodeText(X509_V_ERR_INVALID_CA), "INVALID_CA");
  EXPECT_STREQ(VerifyErrorCodeText(24), "UNSPECIFIED");
  EXPECT_STREQ(VerifyErrorCodeText(40), "UNSPECIFIED");
  // Zero is X509_V_OK, so success shares its text with the codes that have no name here.
  EXPECT_STREQ(VerifyErrorCodeText(0), "UNSPECIFIED");
}

// A server that asks for, but does not require, a client certificate.
TEST_F(TlsHelpersTest, PeersWithoutCertificatesAreVerifiedOnlyByPreSharedKeys) {
  Trust(server_ctx_.get(), {"ca.pem"});
  SSL_CTX_set_verify(server_ctx_.get(), SSL_VERIFY_PEER, nullptr);
  // A server that verifies peers refuses to resume a session unless a session id context is set,
  // and the resumed handshakes below would fail.
  SSL_CTX_set_session_id_context(server_ctx_.get(), reinterpret_cast<const unsigned char*>("t"), 1);
  // OpenSSL reports X509_V_OK when the peer sent no certificate, so a fallback that is an error
  // makes the two outcomes distinguishable.
  constexpr long kDefault = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;

  Connection fresh(client_ctx_.get(), server_ctx_.get());
  EXPECT_EQ(GetPeerVerifyResult(fresh.server.get(), kDefault), kDefault) << "before the handshake";
  ASSERT_TRUE(fresh.Handshake());
  EXPECT_EQ(GetPeerVerifyResult(fresh.server.get(), kDefault), kDefault);

  // Resumed without a certificate: still the default, as the first time.
  SSL_SESSION* session = SSL_get1_session(fresh.client.get());
  Connection resumed(client_ctx_.get(), server_ctx_.get());
  SSL_set_session(resumed.client.get(), session);
  ASSERT_TRUE(resumed.Handshake());
  ASSERT_EQ(SSL_session_reused(resumed.server.get()), 1);
  // TLS 1.3 resumes through a pre-shared key internally, and that must not count as proof of who
  // the peer is.
  EXPECT_EQ(GetPeerVerifyResult(resumed.server.get(), kDefault), kDefault);
  SSL_SESSION_free(session);

  // With a certificate, first time and resumed: OpenSSL's own result.
  SslCtxPtr client_with_cert = MakeContext(false, "leaf.pem", "leaf.key", {"inter.pem"});
  Connection verified(client_with_cert.get(), server_ctx_.get());
  ASSERT_TRUE(verified.Handshake());
  EXPECT_EQ(GetPeerVerifyResult(verified.server.get(), kDefault), X509_V_OK);
  session = SSL_get1_session(verified.client.get());
  Connection resumed_verified(client_with_cert.get(), server_ctx_.get());
  SSL_set_session(resumed_verified.client.get(), session);
  ASSERT_TRUE(resumed_verified.Handshake());
  ASSERT_EQ(SSL_session_reused(resumed_verified.server.get()), 1);
  // No certificate is sent when resuming; the peer's certificate and its result come from the
  // session.
  EXPECT_EQ(GetPeerVerifyResult(resumed_verified.server.get(), kDefault), X509_V_OK);
  SSL_SESSION_free(session);
}

// A TLS 1.2 PSK suite, and a TLS 1.3 handshake on an external key (which
// only the PSK callbacks can tell from a resumption).
TEST_F(TlsHelpersTest, PreSharedKeysCountAsVerified) {
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SslCtxPtr psk_server(SSL_CTX_new(TLS_server_method()));
    SslCtxPtr psk_client(SSL_CTX_new(TLS_client_method()));
    for (SSL_CTX* ctx : {psk_server.get(), psk_client.get()}) {
      // Equal lower and upper limits pin the handshake to the version under test.
      SSL_CTX_set_min_proto_version(ctx, version);
      SSL_CTX_set_max_proto_version(ctx, version);
      // This list covers suites up to TLS 1.2 and the next call those of TLS 1.3. Neither context
      // has a certificate, so only the shared key can authenticate the ends.
      SSL_CTX_set_cipher_list(ctx, "PSK-AES128-GCM-SHA256");
      SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256");
    }
    SSL_CTX_set_psk_server_callback(
        psk_server.get(), +[](SSL* ssl, const char*, unsigned char* psk, unsigned int) -> unsigned {
          MarkPreSharedKeyUsed(ssl);
          // Both callbacks must produce the same 32 bytes, and each returns the key's length; 0
          // would mean there is no key.
          memset(psk, 7, 32);
          return 32;
        });
    SSL_CTX_set_psk_client_callback(
        psk_client.get(), +[](SSL* ssl, const char*, char* identity, unsigned int,
                              unsigned char* psk, unsigned int) -> unsigned {
          MarkPreSharedKeyUsed(ssl);
          strcpy(identity, "client");
          memset(psk, 7, 32);
          return 32;
        });
    Connection c(psk_client.get(), psk_server.get());
    ASSERT_TRUE(c.Handshake()) << version;
    // The fallback 2 would come back if the key had not been counted as verification.
    EXPECT_EQ(GetPeerVerifyResult(c.client.get(), 2), X509_V_OK) << version;
    EXPECT_EQ(GetPeerVerifyResult(c.server.get(), 2), X509_V_OK) << version;
  }
}

// The server sends its chain as leaf, root, intermediate.
TEST_F(TlsHelpersTest, PeerChainsSentOutOfOrderAreLinked) {
  SslCtxPtr server = MakeContext(true, "leaf.pem", "leaf.key", {"ca.pem", "inter.pem"});
  Connection c(client_ctx_.get(), server.get());
  ASSERT_TRUE(c.Handshake());
  engine::Local<engine::Value> chain;
  ASSERT_TRUE(GetPeerCertificateInfo(env(), c.client.get(), true, false).ToLocal(&chain));
  SetGlobal("chain", chain);
  // The root links to itself as its own issuer. Such a cycle cannot be written as JSON, so the
  // links are checked one at a time.
  ExpectAll({
      {"chain.subject.CN", "leaf.example.com"},
      {"chain.issuerCertificate.subject.CN", "Fesk Test Intermediate"},
      {"chain.issuerCertificate.issuerCertificate.subject.CN", "Fesk Test Root"},
      {"chain.issuerCertificate.issuerCertificate.issuerCertificate ==="
       "  chain.issuerCertificate.issuerCertificate",
       "true"},
  });
  engine::Local<engine::Value> plain;
  ASSERT_TRUE(GetPeerCertificateInfo(env(), c.client.get(), false, false).ToLocal(&plain));
  SetGlobal("plain", plain);
  // If the property existed the expression would give true, so one comparison checks both its
  // absence and the name.
  EXPECT_EQ(Eval("'issuerCertificate' in plain || plain.subject.CN"), "leaf.example.com");
  EXPECT_EQ(Json(GetPeerCertificateInfo(env(), c.server.get(), true, true)), "undefined");
  EXPECT_EQ(Json(GetOwnCertificateInfo(env(), c.client.get())), "undefined");
  EXPECT_EQ(Json(GetOwnCertificateInfo(env(), c.server.get())).find("\"CN\":\"leaf.example.com\"") !=
                std::string::npos,
            true);

  // The certificate objects of the same chain, in the order sent.
  engine::Local<engine::Object> peer;
  ASSERT_TRUE(CertificateHandle::GetPeerCertificate(env(), c.client.get(), false).ToLocal(&peer));
  SetGlobal("peer", peer);
  // Unlike the descriptions above, the certificate objects end at the root with undefined instead
  // of a link to itself.
  ExpectAll({
      {"peer.getIssuerCertificate().getSerialNumber()", "01"},
      {"peer.getIssuerCertificate().getIssuerCertificate().getSerialNumber()", "02"},
      {"peer.getIssuerCertificate().getIssuerCertificate().getIssuerCertificate()", "undefined"},
  });
  // Asked again, the same chain; the connection's own list is as it was.
  ASSERT_TRUE(CertificateHandle::GetPeerCertificate(env(), c.client.get(), false).ToLocal(&peer));
  SetGlobal("again", peer);
  EXPECT_EQ(Eval("[again, again.getIssuerCertificate(),"
                 "  again.getIssuerCertificate().getIssuerCertificate()]"
                 "  .map((h) => h.getSerialNumber()).join()"),
            "0123456789ABCDEF01,01,02");
  // On the client side OpenSSL's list includes the peer's own certificate, so leaf, root and
  // intermediate make three.
  EXPECT_EQ(sk_X509_num(SSL_get_peer_cert_chain(c.client.get())), 3);
  engine::Local<engine::Object> own;
  ASSERT_TRUE(CertificateHandle::GetOwnCertificate(env(), c.server.get()).ToLocal(&own));
  EXPECT_TRUE(CertificateHandle::GetOwnCertificate(env(), c.client.get()).IsEmpty());
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// A store whose two CAs sign each other: the walk from the peer's
// certificate through the store ends.
TEST_F(TlsHelpersTest, IssuerWalksThroughALoopingStoreEnd) {
  SslCtxPtr server = MakeContext(true, "cross_leaf.pem", "ec.key");
  // The server sends only its leaf, so both issuers have to come from this store.
  Trust(client_ctx_.get(), {"cross_a.pem", "cross_b.pem"});
  Connection c(client_ctx_.get(), server.get());
  ASSERT_TRUE(c.Handshake());
  engine::Local<engine::Value> chain;
  ASSERT_TRUE(GetPeerCertificateInfo(env(), c.client.get(), true, false).ToLocal(&chain));
  SetGlobal("chain", chain);
  // The set of visited objects ends this loop even if the last description links to itself or back
  // to an earlier one.
  EXPECT_EQ(Eval("(() => { const names = []; const seen = new Set();"
                 "  for (let d = chain; d !== undefined && !seen.has(d); d = d.issuerCertificate) {"
                 "    seen.add(d); names.push(d.subject.CN); }"
                 "  return names.join(); })()"),
            "cross-leaf.example.com,Cross A,Cross B");
}

}  // namespace
}  // namespace fesk
