// Key handles, key derivation and generation jobs through the binding:
// what a handle refuses (and that it then holds no key), stale OpenSSL
// errors that must not decide a read, key pairs that share one key,
// generation that fails instead of handing out a key-less or unfilled
// result, constructor refusals of the derivation jobs, and key objects
// cloned for messages.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "crypto/crypto_test.h"
#include "crypto/keys.h"

namespace fesk {
namespace {

class KeysTest : public CryptoTest {
 protected:
  void SetUp() override {
    CryptoTest::SetUp();
    RunChecked(
        "var handle = () => new cb.KeyHandle();"
        "var secret = (bytes) => { const h = handle(); h.init(cb.KEY_TYPE_SECRET,"
        "  Uint8Array.from(bytes)); return h; };"
        "var pairJob = (mode, id, ...slots) => new cb.IdKeyPairGenJob(mode, id, ...slots);"
        "var pemPair = pairJob(SYNC, cb.KEY_ID_ED25519, cb.KEY_FORMAT_PEM, cb.KEY_ENCODING_SPKI,"
        "  cb.KEY_FORMAT_PEM, cb.KEY_ENCODING_PKCS8).run()[1][1];"
        "var readPrivate = (text) => { const h = handle(); h.init(cb.KEY_TYPE_PRIVATE,"
        "  text, cb.KEY_FORMAT_PEM, undefined, undefined); return h; };");
  }

  KeyHandle* HandleOf(const char* snippet) {
    return BindingObject::Unwrap<KeyHandle>(RunChecked(snippet).As<engine::Object>());
  }
};

TEST_F(KeysTest, RefusedInputLeavesTheHandleWithoutAKey) {
  ExpectAll({
      {"handle().setFromJwk({ kty: 'oct' })", "throws ERR_CRYPTO_INVALID_JWK"},
      {"handle().setFromJwk({ kty: 'oct', k: 7 })", "throws ERR_CRYPTO_INVALID_JWK"},
      {"handle().setFromJwk({})", "throws ERR_CRYPTO_INVALID_JWK"},
      {"handle().setFromJwk({ kty: 'what' })", "throws ERR_CRYPTO_INVALID_JWK"},
      {"handle().setFromJwk({ kty: 'RSA' })", "throws ERR_CRYPTO_INVALID_JWK"},
      {"handle().setFromJwk({ kty: 'RSA', n: 'AQAB', e: 'AQAB', d: 'AQAB' })",
       "throws ERR_CRYPTO_INVALID_JWK"},
      {"handle().setFromJwk({ kty: 'EC', x: 'AQ', y: 'AQ' }, 'P-256')",
       "throws ERR_CRYPTO_INVALID_JWK"},
      {"handle().setFromJwk({ kty: 'EC', x: 'AQ', y: 'AQ' }, 'no-curve')",
       "throws ERR_CRYPTO_INVALID_CURVE"},
      // Empty secrets never become keys.
      {"handle().setFromJwk({ kty: 'oct', k: '' })", "throws ERR_CRYPTO_INVALID_KEY_LENGTH"},
      {"secret([])", "throws ERR_CRYPTO_INVALID_KEY_LENGTH"},
      {"handle().setFromJwk({ kty: 'oct', k: 'AQID' })", "0"},
      {"handle().setEcPublicPoint('no-such-curve', new Uint8Array(65))", "false"},
      {"handle().setEcPublicPoint('prime256v1', new Uint8Array(65))", "false"},
      {"handle().setOkpRawKey('Ed25519', new Uint8Array(31), cb.KEY_TYPE_PUBLIC)", "false"},
      {"handle().setOkpRawKey('X25519', new Uint8Array(32), cb.KEY_TYPE_PRIVATE)", "true"},
  });
  RunChecked("var kept = secret([1, 2, 3]);");
  EXPECT_EQ(Eval("kept.setFromJwk({ kty: 'oct' })"), "throws ERR_CRYPTO_INVALID_JWK");
  EXPECT_EQ(HandleOf("kept")->Data(), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(KeysTest, SecretsCompareByLengthThenBytes) {
  ExpectAll({
      {"secret([1, 2, 3]).sameKeyAs(secret([1, 2, 3]))", "true"},
      {"secret([1, 2, 3]).sameKeyAs(secret([1, 2, 4]))", "false"},
      {"secret([1, 2, 3]).sameKeyAs(secret([1, 2, 3, 0]))", "false"},
      {"secret([1, 2, 3]).symmetricKeySize()", "3"},
      {"secret([1, 2, 3]).fillKeyDetail({}).keyLengthBits", "24"},
      {"(() => { const o = {}; return secret([255, 254]).exportJwkInto(o, false) === o &&"
       "  o.kty + ' ' + o.k; })()",
       "oct __4"},
      // An OKP key has no details; its JWK form is there.
      {"readPrivate(pemPair).fillKeyDetail({})", "throws ERR_CRYPTO_INVALID_KEY_TYPE"},
      {"readPrivate(pemPair).exportJwkInto({}, false).crv", "Ed25519"},
  });
}

// A failed earlier call may leave errors queued; a read sees only its own.
TEST_F(KeysTest, StaleOpenSslErrorsDoNotDecideARead) {
  ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
  EXPECT_EQ(Eval("readPrivate(pemPair).asymmetricKeyType()"), "ed25519");
  ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
  RunChecked(
      "var message; try { readPrivate('-----BEGIN PRIVATE KEY-----\\nAAAA\\n"
      "-----END PRIVATE KEY-----\\n'); } catch (e) { message = e.message; }");
  EXPECT_EQ(Eval("typeof message"), "string");
  EXPECT_EQ(Eval("/bad decrypt/.test(message)"), "false") << Eval("message");
}

TEST_F(KeysTest, KeyPairHalvesShareOneKey) {
  RunChecked("var halves = pairJob(SYNC, cb.KEY_ID_ED25519).run()[1];");
  KeyHandle* public_half = HandleOf("halves[0]");
  KeyHandle* private_half = HandleOf("halves[1]");
  ASSERT_NE(public_half, nullptr);
  ASSERT_NE(private_half, nullptr);
  EXPECT_EQ(public_half->Data()->type(), KeyType::kPublic);
  EXPECT_EQ(private_half->Data()->type(), KeyType::kPrivate);
  EXPECT_EQ(public_half->Data()->GetAsymmetricKey().get(),
            private_half->Data()->GetAsymmetricKey().get());
  EXPECT_EQ(Eval("halves[0].sameKeyAs(halves[0])"), "true");
}

TEST_F(KeysTest, GenerationFailsWithoutAKey) {
  ExpectAll({
      // An id OpenSSL has no generator for.
      {"(() => { const [e, r] = pairJob(SYNC, 0x7fff).run(); return [e instanceof Error,"
       "  r === undefined].join(); })()",
       "true,true"},
      {"new cb.SecretKeyGenJob(SYNC, 7)", "throws ERR_CRYPTO_INVALID_KEY_LENGTH"},
      {"new cb.SecretKeyGenJob(SYNC, 256).run()[1].symmetricKeySize()", "32"},
      {"new cb.SecretKeyGenJob(SYNC, 257).run()[1].symmetricKeySize()", "32"},
      {"pairJob(SYNC, cb.KEY_ID_X448, cb.KEY_FORMAT_PEM, cb.KEY_ENCODING_SPKI,"
       "  cb.KEY_FORMAT_PEM, cb.KEY_ENCODING_PKCS8, 'nope', new Uint8Array(1))",
       "throws ERR_CRYPTO_UNKNOWN_CIPHER"},
  });
  RunChecked("var asyncDone; var j = pairJob(ASYNC, 0x7fff);"
             "j.ondone = (e, r) => { asyncDone = [e instanceof Error, r === undefined].join(); };"
             "j.run();");
  RunLoop();
  EXPECT_EQ(Eval("asyncDone"), "true,true");
}

TEST_F(KeysTest, ExportJobsWriteOneFormatOrFail) {
  RunChecked(
      "var [pub, priv] = pairJob(SYNC, cb.KEY_ID_ED25519).run()[1];"
      "var exported = (format, key) => pair(new cb.OkpKeyExportJob(SYNC, format, key).run());");
  const std::string spki = Eval("exported(cb.WEB_KEY_FORMAT_SPKI, pub)");
  const std::string raw = Eval("exported(cb.WEB_KEY_FORMAT_RAW, pub)");
  EXPECT_EQ(spki.substr(0, 2), "-|");
  EXPECT_EQ(raw.size(), 2u + 64u);
  // The raw key is the tail of its SubjectPublicKeyInfo.
  EXPECT_EQ(spki.substr(spki.size() - 64), raw.substr(2));
  EXPECT_EQ(Eval("exported(cb.WEB_KEY_FORMAT_PKCS8, priv).length"), "98");
  ExpectAll({
      {"exported(cb.WEB_KEY_FORMAT_PKCS8, pub)", "Invalid key object type|-"},
      {"exported(cb.WEB_KEY_FORMAT_SPKI, priv)", "Invalid key object type|-"},
      {"exported(cb.WEB_KEY_FORMAT_RAW, priv)", "Invalid key object type|-"},
  });
  // One key exported by many pool jobs at once: the same bytes each time.
  RunChecked(
      "var results = [];"
      "for (let i = 0; i < 100; i++) {"
      "  const job = new cb.OkpKeyExportJob(ASYNC, i % 2 ? cb.WEB_KEY_FORMAT_SPKI :"
      "    cb.WEB_KEY_FORMAT_RAW, pub);"
      "  job.ondone = (...p) => results.push((i % 2) + pair(p)); job.run(); }");
  RunLoop();
  EXPECT_EQ(Eval("results.length"), "100");
  EXPECT_EQ(Eval("new Set(results).size"), "2");
  EXPECT_EQ(Eval("results.includes('1' + " + std::string("'") + spki + "')"), "true");
}

// A generator that gives no bytes fails the job: no key of unfilled memory.
RAND_METHOD failing_rand = {
    nullptr, [](unsigned char*, int) { return 0; }, nullptr, nullptr,
    [](unsigned char*, int) { return 0; }, []() { return 1; },
};

TEST_F(KeysTest, SecretKeyGenerationFailsWhenNoRandomBytesCome) {
  ASSERT_EQ(RAND_set_rand_method(&failing_rand), 1);
  const std::string outcome =
      Eval("(() => { const [e, r] = new cb.SecretKeyGenJob(SYNC, 128).run();"
           "  return [e instanceof Error, r === undefined].join(); })()");
  RAND_set_rand_method(nullptr);
  EXPECT_EQ(outcome, "true,true");
}

TEST_F(KeysTest, DerivationJobsRefuseAtConstruction) {
  RunChecked("var bytes = (n) => new Uint8Array(n);");
  ExpectAll({
      {"new cb.Pbkdf2Job(SYNC, bytes(1), bytes(1), -1, 8, 'sha1')", "throws ERR_OUT_OF_RANGE"},
      {"(() => { try { new cb.Pbkdf2Job(SYNC, bytes(1), bytes(1), -1, 8, 'sha1'); }"
       "  catch (e) { return /2147483647/.test(e.message); } })()",
       "true"},
      {"new cb.Pbkdf2Job(ASYNC, bytes(1), bytes(1), 1, -1, 'sha1')", "throws ERR_OUT_OF_RANGE"},
      {"new cb.Pbkdf2Job(SYNC, bytes(1), bytes(1), 1, 8, 'nope')",
       "throws ERR_CRYPTO_INVALID_DIGEST"},
      {"new cb.ScryptJob(SYNC, bytes(1), bytes(1), 3, 1, 1, 2 ** 25, 8)",
       "throws ERR_CRYPTO_INVALID_SCRYPT_PARAMS"},
      {"new cb.ScryptJob(ASYNC, bytes(1), bytes(1), 16384, 8, 1, 1024, 8)",
       "throws ERR_CRYPTO_INVALID_SCRYPT_PARAMS"},
      {"new cb.ScryptJob(SYNC, bytes(1), bytes(1), 16, 1, 1, 2 ** 25, -1)",
       "throws ERR_OUT_OF_RANGE"},
      {"new cb.HkdfJob(SYNC, 'nope', secret([1]), bytes(0), bytes(0), 8)",
       "throws ERR_CRYPTO_INVALID_DIGEST"},
      // A handle holding no secret key: refused, not run.
      {"new cb.HkdfJob(SYNC, 'sha256', readPrivate(pemPair), bytes(0), bytes(0), 8)",
       "throws ERR_CRYPTO_INVALID_KEY_TYPE"},
      {"new cb.HkdfJob(SYNC, 'sha256', handle(), bytes(0), bytes(0), 8)",
       "throws ERR_CRYPTO_INVALID_KEY_TYPE"},
      {"new cb.HkdfJob(SYNC, 'sha256', secret([1]), bytes(0), bytes(0), 8161)",
       "throws ERR_CRYPTO_INVALID_KEY_LENGTH"},
      {"new cb.HkdfJob(SYNC, 'sha256', secret([1]), bytes(0), bytes(0), 8160).run()[1]"
       ".byteLength",
       "8160"},
  });
}

TEST_F(KeysTest, ClonedKeysArriveAsTheirClassInTheirOwnContext) {
  // The key-class module as the built-in loader would run it.
  RunChecked(
      "var classes = cb.makeNativeKeyClass((NativeKey) => {"
      "  class Secret extends NativeKey { constructor(h) { super(h); this.handle = h; } }"
      "  class Public extends NativeKey {} class Private extends NativeKey {}"
      "  return [NativeKey, Secret, Public, Private]; });"
      "var sent = new classes[1](secret([9, 8, 7]));");
  env()->set_builtin_require_function(RunChecked("(id) => id").As<engine::Function>());
  auto* key = BindingObject::Unwrap<NativeKey>(RunChecked("sent").As<engine::Object>());
  ASSERT_NE(key, nullptr);
  std::unique_ptr<TransferData> data = key->CloneForMessage();
  auto* transfer = static_cast<KeyTransferData*>(data.get());

  StrongRef received = transfer->Deserialize(env(), context());
  ASSERT_TRUE(received);
  SetGlobal("received", received.get()->object());
  EXPECT_EQ(Eval("received instanceof classes[1] && received !== sent &&"
                 "  received.handle.sameKeyAs(secret([9, 8, 7]))"),
            "true");
  EXPECT_EQ(static_cast<NativeKey*>(received.get())->Data(), key->Data());
  EXPECT_EQ(Eval("new classes[1]({})"), "throws ERR_INVALID_ARG_TYPE");

  engine::Local<engine::Context> other = engine::Context::New(isolate());
  engine::TryCatch try_catch(isolate());
  EXPECT_FALSE(transfer->Deserialize(env(), other));
  ASSERT_TRUE(try_catch.HasCaught());
  SetGlobal("error", try_catch.Exception());
  EXPECT_EQ(Eval("error.code"), "ERR_TRANSFER_CONTEXT_MISMATCH");
}

}  // namespace
}  // namespace fesk
