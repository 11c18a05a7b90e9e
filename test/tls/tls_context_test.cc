// The secure-context class and the root store, driven from script as the
// TLS module drives them: the protocol method table, version bounds, cipher
// lists, DH parameter sizes, ticket-key blocks, certificate chains, and
// trusted CAs that stay out of the shared root store.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

#include "encoding/buffer_test.h"
#include "tls/root_store.h"
#include "tls/tls_context.h"

namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(FESK_FIXTURES_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TlsContextTest : public BufferTest {
 protected:
  void SetUp() override {
    BufferTest::SetUp();
    SetGlobal("tb", LoadBinding("tls_wrap"));
    RunChecked("var make = (m, min, max) => { const c = new tb.TlsContext();"
               "  c.initContext(m, min, max); return c; };"
               "var bounds = (c) => c.getMinVersion().toString(16) + '-' +"
               "  c.getMaxVersion().toString(16);");
    for (const char* name : {"tls/localhost.pem", "tls/localhost.key", "x509/ca.pem",
                             "tls/dh1023.pem", "tls/dh1024.pem", "tls/dh2048.pem"}) {
      std::string var = name;
      for (char& c : var) {
        if (c == '/' || c == '.') c = '_';
      }
      SetGlobal(var.c_str(), engine::String::NewFromUtf8(isolate(), Fixture(name).c_str())
                                 .ToLocalChecked());
    }
  }
};

TEST_F(TlsContextTest, MethodNamesChooseBounds) {
  ExpectAll({
      {"bounds(make('TLS_client_method', 0x301, 0x303))", "0-304"},
      {"bounds(make(null, 0x302, 0))", "302-304"},
      {"bounds(make('SSLv23_method', 0x302, 0x304))", "302-303"},
      {"bounds(make('TLSv1_2_server_method', 0, 0))", "303-303"},
      {"make('SSLv3_method', 0, 0)", "throws ERR_TLS_INVALID_PROTOCOL_METHOD"},
      {"make('SSLv2_client_method', 0, 0)", "throws ERR_TLS_INVALID_PROTOCOL_METHOD"},
      {"make('TLSv9_method', 0, 0)", "throws ERR_TLS_INVALID_PROTOCOL_METHOD"},
      {"make(null, 0, 0).setMinVersion(0x999)", "throws ERR_TLS_INVALID_PROTOCOL_METHOD"},
      {"make(null, 0, 0).setMaxVersion(-1)", "throws ERR_TLS_INVALID_PROTOCOL_METHOD"},
  });
}

TEST_F(TlsContextTest, CipherListsAndGroups) {
  ExpectAll({
      // An empty list keeps the TLS 1.3 suites only.
      {"make(null, 0, 0).setCipherList('')", "undefined"},
      {"make(null, 0, 0).setCipherList('NO-SUCH-CIPHER')", "throws ERR_SSL_NO_CIPHER_MATCH"},
      {"make(null, 0, 0).setTls13Suites('TLS_AES_128_GCM_SHA256')", "undefined"},
      {"make(null, 0, 0).setKeyExchangeGroups('auto')", "undefined"},
      {"make(null, 0, 0).setKeyExchangeGroups('P-256:X25519')", "undefined"},
      {"make(null, 0, 0).setKeyExchangeGroups('nope')", "throws ERR_CRYPTO_OPERATION_FAILED"},
  });
}

TEST_F(TlsContextTest, DhParameterSizes) {
  ExpectAll({
      {"make(null, 0, 0).setDhGroup(tls_dh1023_pem)", "throws ERR_INVALID_ARG_VALUE"},
      // OpenSSL's default security level refuses 1024 bits; a lower one
      // takes them, with the warning.
      {"make(null, 0, 0).setDhGroup(tls_dh1024_pem)", "throws ERR_CRYPTO_OPERATION_FAILED"},
      {"(() => { const c = make(null, 0, 0); c.setCipherList('DEFAULT@SECLEVEL=1');"
       "  return c.setDhGroup(tls_dh1024_pem); })()",
       "DH parameter is less than 2048 bits"},
      {"make(null, 0, 0).setDhGroup(tls_dh2048_pem)", "undefined"},
      {"make(null, 0, 0).setDhGroup('not pem')", "undefined"},
  });
}

TEST_F(TlsContextTest, TicketKeyBlocksRoundTrip) {
  ExpectAll({
      {"(() => { const c = make(null, 0, 0); const b = new Uint8Array(48).map((_, i) => i);"
       "  c.setTicketKeyBlock(b); return c.getTicketKeyBlock(); })()",
       "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,"
       "32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47"},
      // Fresh contexts get random keys of their own.
      {"String(make(null, 0, 0).getTicketKeyBlock()) === String(make(null, 0, 0)"
       ".getTicketKeyBlock())",
       "false"},
  });
}

// A TLS 1.2 handshake in memory between a plain OpenSSL client and a server
// connection of `server`; the client offers `session` when given. Returns
// whether both ends finished, and the client's session afterwards.
struct Handshake {
  bool done = false;
  bool resumed = false;
  SSL_SESSION* session = nullptr;  // owned by the caller
};

Handshake RunHandshake(fesk::TlsContext* server, SSL_SESSION* session) {
  Handshake result;
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_max_proto_version(client_ctx, TLS1_2_VERSION);
  SSL* client = SSL_new(client_ctx);
  SSL* peer = server->NewConnection();
  BIO* client_bio = nullptr;
  BIO* server_bio = nullptr;
  BIO_new_bio_pair(&client_bio, 0, &server_bio, 0);
  SSL_set_bio(client, client_bio, client_bio);
  SSL_set_bio(peer, server_bio, server_bio);
  SSL_set_connect_state(client);
  SSL_set_accept_state(peer);
  if (session != nullptr) SSL_set_session(client, session);
  bool client_done = false;
  bool server_done = false;
  for (int round = 0; round < 20 && !(client_done && server_done); round++) {
    if (!client_done) {
      const int r = SSL_do_handshake(client);
      if (r == 1) client_done = true;
      else if (SSL_get_error(client, r) != SSL_ERROR_WANT_READ) break;
    }
    if (!server_done) {
      const int r = SSL_do_handshake(peer);
      if (r == 1) server_done = true;
      else if (SSL_get_error(peer, r) != SSL_ERROR_WANT_READ) break;
    }
  }
  result.done = client_done && server_done;
  result.resumed = result.done && SSL_session_reused(client) == 1;
  result.session = SSL_get1_session(client);
  ERR_clear_error();
  // Freed without a shutdown, OpenSSL would mark the session unusable.
  SSL_set_shutdown(client, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  SSL_free(client);
  SSL_free(peer);
  SSL_CTX_free(client_ctx);
  return result;
}

// useScriptTicketKeys: onTicketKeys makes and opens the tickets. Its
// answers are checked: a negative result reaches OpenSSL, and keys that
// are no views or of the wrong size fail the handshake instead of the
// process.
TEST_F(TlsContextTest, TicketKeysFromScript) {
  RunChecked(
      "var calls = [];"
      "var answer = (name, iv, encrypt) => [1, new Uint8Array(32).fill(1),"
      "  new Uint8Array(16).fill(2), new Uint8Array(16).fill(3), new Uint8Array(16).fill(4)];"
      "var server = make('TLS_server_method', 0, 0);"
      "server.useCertificateChain(tls_localhost_pem);"
      "server.usePrivateKey(tls_localhost_key);"
      "server.useScriptTicketKeys();"
      "server.onTicketKeys = (name, iv, encrypt) => {"
      "  const zeros = name.every((b) => b === 0) && iv.every((b) => b === 0);"
      "  calls.push([name.length, iv.length, encrypt, encrypt ? String(zeros) : String(name[0])]);"
      "  return answer(name, iv, encrypt); };");
  EXPECT_EQ(Eval("[tb.TlsContext.TICKET_RESULT_INDEX, tb.TlsContext.TICKET_HMAC_INDEX,"
                 " tb.TlsContext.TICKET_AES_INDEX, tb.TlsContext.TICKET_NAME_INDEX,"
                 " tb.TlsContext.TICKET_IV_INDEX]"),
            "0,1,2,3,4");
  fesk::TlsContext* server = fesk::TlsContext::FromObject(RunChecked("server"));
  ASSERT_NE(server, nullptr);

  Handshake first = RunHandshake(server, nullptr);
  ASSERT_TRUE(first.done);
  EXPECT_EQ(SSL_SESSION_has_ticket(first.session), 1);
  // A new ticket's name and IV are the callback's to give: it is handed
  // zeros, not the bytes OpenSSL has not set yet.
  EXPECT_EQ(Eval("calls.join(';')"), "16,16,true,true");
  // The ticket comes back with the name script gave it and opens.
  Handshake second = RunHandshake(server, first.session);
  EXPECT_TRUE(second.done);
  EXPECT_TRUE(second.resumed);
  EXPECT_EQ(Eval("calls.join(';')"), "16,16,true,true;16,16,false,3");
  SSL_SESSION_free(second.session);

  struct Case {
    const char* answer;
    bool done;
  };
  const Case cases[] = {
      // A negative result is OpenSSL's: -1 fails the handshake.
      {"() => [-1]", false},
      // 0 on encrypting: an empty ticket, the handshake goes on.
      {"() => [0, new Uint8Array(32), new Uint8Array(16), new Uint8Array(16), new Uint8Array(16)]",
       true},
      // Encrypting needs the name and the IV.
      {"() => [1, new Uint8Array(32), new Uint8Array(16)]", false},
      {"() => [1, new Uint8Array(32), new Uint8Array(15), new Uint8Array(16), new Uint8Array(16)]",
       false},
      {"() => [1, 'hmac', new Uint8Array(16), new Uint8Array(16), new Uint8Array(16)]", false},
      {"() => [1, new Uint8Array(32), {}, new Uint8Array(16), new Uint8Array(16)]", false},
      {"() => [1, new Uint8Array(32), new Uint8Array(16), new Uint8Array(17), new Uint8Array(16)]",
       false},
      {"() => [1.5, new Uint8Array(32), new Uint8Array(16)]", false},
      {"() => 'not an array'", false},
      {"() => { throw new Error('boom'); }", false},
  };
  for (const Case& c : cases) {
    RunChecked(("answer = " + std::string(c.answer) + ";").c_str());
    engine::TryCatch try_catch(isolate());
    Handshake result = RunHandshake(server, nullptr);
    EXPECT_EQ(result.done, c.done) << c.answer;
    SSL_SESSION_free(result.session);
  }
  SSL_SESSION_free(first.session);
}

TEST_F(TlsContextTest, CertificateChainAndKey) {
  ExpectAll({
      {"(() => { const c = make(null, 0, 0); c.addTrustedCa(x509_ca_pem);"
       "  c.useCertificateChain(tls_localhost_pem); c.usePrivateKey(tls_localhost_key);"
       "  return [c.ownCertificateDer().length > 0, c.ownIssuerDer() !== null]; })()",
       "true,true"},
      {"make(null, 0, 0).ownCertificateDer()", "null"},
      {"make(null, 0, 0).useCertificateChain('garbage')", "throws ERR_OSSL_PEM_NO_START_LINE"},
      {"make(null, 0, 0).usePrivateKey(tls_localhost_pem)", "throws ERR_OSSL_UNSUPPORTED"},
      {"make(null, 0, 0).loadPfx(new Uint8Array(3))", "throws Error: wrong tag"},
  });
}

// The engine methods, with the test engine (loaded by the path of its shared
// object) and Debian's loader_attic, which holds no keys.
TEST_F(TlsContextTest, EngineKeysAndClientCertificateEngines) {
  SetGlobal("engine", engine::String::NewFromUtf8(isolate(), FESK_TEST_ENGINE).ToLocalChecked());
  SetGlobal("keyFile", engine::String::NewFromUtf8(
                           isolate(), FESK_FIXTURES_DIR "/tls/localhost.key").ToLocalChecked());
  ExpectAll({
      {"(() => { const c = make(null, 0, 0); c.useCertificateChain(tls_localhost_pem);"
       "  c.useEngineKey(keyFile, engine); c.useEngineKey(keyFile, engine); return 'set'; })()",
       "set"},
      {"make(null, 0, 0).useEngineKey(keyFile, 'loader_attic')",
       "throws ERR_OSSL_ENGINE_NO_LOAD_FUNCTION"},
      {"make(null, 0, 0).useEngineKey(keyFile)", "throws ERR_MISSING_ARGS"},
      {"make(null, 0, 0).setClientCertificateEngine('loader_attic')",
       "throws ERR_SSL_NO_CLIENT_CERT_METHOD"},
      // OpenSSL keeps the first engine: a second is refused, not ignored.
      {"(() => { const c = make(null, 0, 0); c.setClientCertificateEngine(engine);"
       "  c.setClientCertificateEngine(engine); })()",
       "throws ERR_CRYPTO_INVALID_STATE"},
      // A new SSL_CTX takes an engine again.
      {"(() => { const c = make(null, 0, 0); c.setClientCertificateEngine(engine);"
       "  c.initContext(null, 0, 0); c.setClientCertificateEngine(engine); return 'again'; })()",
       "again"},
      {"make(null, 0, 0).noopTuning(1, 'x', {})", "undefined"},
      {"new tb.TlsContext().nativeContext", "undefined"},
      {"typeof make(null, 0, 0).nativeContext", "object"},
  });
  fesk::TlsContext* context = fesk::TlsContext::FromObject(RunChecked("var c = make(null, 0, 0); c"));
  ASSERT_NE(context, nullptr);
  engine::Local<engine::Value> external = RunChecked("c.nativeContext");
  ASSERT_TRUE(external->IsExternal());
  EXPECT_EQ(external.As<engine::External>()->Value(), context->ctx());
}

TEST_F(TlsContextTest, TrustedCasStayOutOfTheSharedStore) {
  RunChecked("var shared = make(null, 0, 0); shared.useRootStore();"
             "var own = make(null, 0, 0); own.useRootStore(); own.addTrustedCa(x509_ca_pem);");
  X509_STORE* store = fesk::SharedRootStore();
  ASSERT_NE(store, nullptr);
  // The fixture root is in no store built from the system's roots.
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  const std::string ca = Fixture("x509/ca.pem");
  int found = 0;
  for (int i = 0; i < sk_X509_OBJECT_num(objects); i++) {
    X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (cert == nullptr) continue;
    char name[256];
    X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof(name));
    if (std::string(name).find("Fesk Test Root") != std::string::npos) found++;
  }
  EXPECT_EQ(found, 0);
}

TEST_F(TlsContextTest, BuiltinRootsAreEveryPackagedRoot) {
  size_t files = 0;
  if (DIR* dir = opendir("/usr/share/ca-certificates/mozilla")) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".crt") == 0) files++;
    }
    closedir(dir);
  }
  ASSERT_GT(files, 0u);
  EXPECT_EQ(Eval("tb.listBuiltinRoots().length"), std::to_string(files));
  EXPECT_EQ(Eval("tb.listBuiltinRoots().every((t) => t.startsWith('-----BEGIN CERTIFICATE-----'))"),
            "true");
  EXPECT_EQ(Eval("tb.extraRootsLoaded()"), "false");
}

}  // namespace
