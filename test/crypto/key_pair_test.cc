// The RSA, DSA, EC and DH key-pair jobs, the shared-secret jobs and the
// RSA-OAEP cipher job where the
// module's checks do not reach: values only a binding caller can give are
// refused before a job exists, and a job whose work fails reports
// OpenSSL's error, never a key-less pair or an empty secret.
#include <openssl/err.h>

#include "crypto/crypto_test.h"

namespace fesk {
namespace {

class KeyPairTest : public CryptoTest {
 protected:
  void SetUp() override {
    CryptoTest::SetUp();
    RunChecked(
        "var slots = [undefined, undefined, undefined, undefined, undefined, undefined];"
        "var rsa = (...args) => new cb.RsaKeyPairGenJob(SYNC, ...args, ...slots);"
        "var dsa = (...args) => new cb.DsaKeyPairGenJob(SYNC, ...args, ...slots);"
        "var ec = (...args) => new cb.EcKeyPairGenJob(SYNC, ...args, ...slots);"
        "var dh = (...args) => new cb.DhKeyPairGenJob(SYNC, ...args, ...slots);"
        "var kind = (job) => { const [error, pair] = job.run();"
        "  return error ? 'error' : pair.map((h) => h.asymmetricKeyType()).join(); };");
  }
};

TEST_F(KeyPairTest, BindingOnlyValuesAreRefusedBeforeAJobExists) {
  ExpectAll({
      {"ec('P-256', 2)", "throws ERR_OUT_OF_RANGE"},
      {"ec('P-256', -1)", "throws ERR_OUT_OF_RANGE"},
      {"ec('P256', 1)", "throws ERR_CRYPTO_INVALID_CURVE"},
      {"dsa(1024, -2)", "throws ERR_OUT_OF_RANGE"},
      {"rsa(cb.RSA_VARIANT_PSS, 1024, 65537, undefined, undefined, -1)",
       "throws ERR_OUT_OF_RANGE"},
      {"rsa(cb.RSA_VARIANT_PSS, 1024, 65537, 'sha256', 'no-such', undefined)",
       "throws ERR_CRYPTO_INVALID_DIGEST"},
  });
}

TEST_F(KeyPairTest, GenerationMakesBothHalvesOrFails) {
  ExpectAll({
      {"kind(ec('secp256k1', 1))", "ec,ec"},
      {"kind(ec('X25519', 1))", "x25519,x25519"},
      {"kind(rsa(cb.RSA_VARIANT_PLAIN, 512, 3))", "rsa,rsa"},
      {"kind(rsa(cb.RSA_VARIANT_PSS, 512, 65537, undefined, undefined, undefined))",
       "rsa-pss,rsa-pss"},
      // An even exponent cannot make a key.
      {"kind(rsa(cb.RSA_VARIANT_PLAIN, 512, 4))", "error"},
      {"kind(dsa(512, 4096))", "error"},
  });
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(KeyPairTest, EcdhBitsNeedAPrivateAndAPublicKeyOfOneCurve) {
  RunChecked(
      "var pair = (curve) => ec(curve, 1).run()[1];"
      "var [pub256, priv256] = pair('P-256'); var [pub384] = pair('P-384');"
      "var bits = (pub, priv) => new cb.EcdhBitsJob(SYNC, 'prime256v1', pub, priv).run();");
  ExpectAll({
      {"new Uint8Array(bits(pub256, priv256)[1]).length", "32"},
      {"bits(priv256, priv256)", "throws ERR_CRYPTO_INVALID_KEY_TYPE"},
      {"bits(pub256, pub256)", "throws ERR_CRYPTO_INVALID_KEY_TYPE"},
      // A peer on another curve fails the work, with OpenSSL's reason.
      {"bits(pub384, priv256)[0] instanceof Error", "true"},
      {"cb.deriveSecretFromKeys(priv256, pub384)",
       "throws ERR_OSSL_MISMATCHING_DOMAIN_PARAMETERS"},
  });
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// A group name is one argument, a prime (length or bytes) and generator
// two; a bits job over keys of different groups fails with OpenSSL's
// reason instead of delivering an empty secret.
TEST_F(KeyPairTest, DhJobsMakeAgreeAndExport) {
  RunChecked(
      "var [pubA, privA] = dh('modp1').run()[1];"
      "var [pubB, privB] = dh(new cb.DiffieHellmanGroupKey('modp1').primeBytes(), 2).run()[1];"
      "var [pubC, privC] = dh('modp2').run()[1];"
      "var bits = (pub, priv) => { const [error, out] = new cb.DhBitsJob(SYNC, pub, priv).run();"
      "  return error ? error.message : new Uint8Array(out).length; };"
      "var out = (format, key) => { const [error, bytes] ="
      "  new cb.DhKeyExportJob(SYNC, format, key).run();"
      "  return error ? error.message : new Uint8Array(bytes).length > 100; };");
  ExpectAll({
      {"pubA.asymmetricKeyType()", "dh"},
      {"bits(pubB, privA)", "96"},
      {"bits(pubC, privA)", "error:1C8000CB:Provider routines::mismatching domain parameters"},
      {"bits(privB, privA)", "throws ERR_CRYPTO_INVALID_KEY_TYPE"},
      {"bits(pubB, pubA)", "throws ERR_CRYPTO_INVALID_KEY_TYPE"},
      {"cb.deriveSecretFromKeys(privA, pubC)", "throws ERR_OSSL_MISMATCHING_DOMAIN_PARAMETERS"},
      {"dh('modp0')", "throws ERR_CRYPTO_UNKNOWN_DH_GROUP"},
      {"dh(-1, 2)", "throws ERR_OUT_OF_RANGE"},
      {"dh({}, 2)", "throws ERR_INVALID_ARG_TYPE"},
      {"dh(512, 'two')", "throws ERR_INVALID_ARG_TYPE"},
      {"kind(dh(0, 2))", "error"},
      {"out(cb.WEB_KEY_FORMAT_SPKI, pubA)", "true"},
      {"out(cb.WEB_KEY_FORMAT_PKCS8, privA)", "true"},
      {"out(cb.WEB_KEY_FORMAT_PKCS8, pubA)", "Invalid key object type"},
      {"out(cb.WEB_KEY_FORMAT_SPKI, privA)", "Invalid key object type"},
      {"out(cb.WEB_KEY_FORMAT_RAW, pubA)", "The crypto operation failed"},
  });
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// Only the OAEP variant is taken; an empty label is no label, a label that
// is no buffer is none either, and an empty plaintext comes back as an
// empty buffer, not an error.
TEST_F(KeyPairTest, RsaCipherJobTakesOaepWithAnOptionalLabel) {
  RunChecked(
      "var [pub, priv] = rsa(cb.RSA_VARIANT_PLAIN, 1024, 65537).run()[1];"
      "var cipher = (direction, key, data, variant, hash, label) =>"
      "  new cb.RsaCipherJob(SYNC, direction, key, data, variant, hash, label);"
      "var enc = (data, hash, label) => cipher(0, pub, data, cb.RSA_VARIANT_OAEP, hash, label);"
      "var dec = (data, hash, label) => cipher(1, priv, data, cb.RSA_VARIANT_OAEP, hash, label);"
      "var text = (job) => { const [error, out] = job.run();"
      "  return error ? error.message : new Uint8Array(out).join(); };"
      "var label = new Uint8Array([9, 8, 7]);"
      "var sealed = enc(new Uint8Array([1, 2, 3]), 'sha256', label).run()[1];");
  ExpectAll({
      {"new Uint8Array(sealed).length", "128"},
      {"text(dec(sealed, 'sha256', label))", "1,2,3"},
      {"text(dec(sealed, 'sha256', undefined))", "error:02000079:rsa routines::oaep decoding error"},
      {"text(dec(sealed, 'sha1', label))", "error:02000079:rsa routines::oaep decoding error"},
      {"text(dec(enc(new Uint8Array([4]), 'sha1', new Uint8Array(0)).run()[1], 'sha1', 'x'))",
       "4"},
      {"((r) => r[0] === undefined && r[1] instanceof ArrayBuffer && r[1].byteLength)("
       "dec(enc(new Uint8Array(0), 'sha1').run()[1], 'sha1').run())",
       "0"},
      {"text(enc(new Uint8Array(200), 'sha256'))",
       "error:0200006E:rsa routines::data too large for key size"},
      {"cipher(0, pub, label, cb.RSA_VARIANT_PLAIN, 'sha1')", "throws ERR_CRYPTO_INVALID_KEY_TYPE"},
      {"cipher(0, pub, label, cb.RSA_VARIANT_PSS, 'sha1')", "throws ERR_CRYPTO_INVALID_KEY_TYPE"},
      {"enc(label, 'no-such-hash')", "throws ERR_CRYPTO_INVALID_DIGEST"},
      // What only a caller of the binding could pass is refused, not
      // asserted.
      {"cipher(0, priv, label, cb.RSA_VARIANT_OAEP, 'sha1')", "throws ERR_CRYPTO_INVALID_KEY_TYPE"},
      {"cipher(1, pub, label, cb.RSA_VARIANT_OAEP, 'sha1')", "throws ERR_CRYPTO_INVALID_KEY_TYPE"},
      {"cipher(2, pub, label, cb.RSA_VARIANT_OAEP, 'sha1')", "throws ERR_INVALID_ARG_TYPE"},
      {"cipher(0, pub, 'text', cb.RSA_VARIANT_OAEP, 'sha1')", "throws ERR_INVALID_ARG_TYPE"},
      {"cipher(0, pub, label, cb.RSA_VARIANT_OAEP, 1)", "throws ERR_INVALID_ARG_TYPE"},
  });
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(KeyPairTest, EcdhObjectsAnswerABadPeerPointWithACode) {
  RunChecked("var e = new cb.ECDH('prime256v1'); e.generateKeyPair();");
  ExpectAll({
      {"e.deriveSecret(new Uint8Array([4, 1, 2]))", "ERR_CRYPTO_ECDH_INVALID_PUBLIC_KEY"},
      {"e.deriveSecret(e.getPublicPoint(2)).length", "32"},
      {"new cb.ECDH('P-256')", "throws ERR_CRYPTO_INVALID_CURVE"},
      {"cb.convertPoint(new Uint8Array(0), 'prime256v1', 4)", ""},
      {"cb.convertPoint(e.getPublicPoint(4), 'prime256v1', 2).length", "33"},
  });
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(KeyPairTest, ExportJobsWriteTheFormsEachKeyTypeHas) {
  RunChecked(
      "var [ecPub, ecPriv] = ec('P-256', 1).run()[1];"
      "var [rsaPub, rsaPriv] = rsa(cb.RSA_VARIANT_PLAIN, 512, 65537).run()[1];"
      "var [dsaPub, dsaPriv] = dsa(1024, 160).run()[1];"
      "var out = (job) => { const [error, bytes] = job.run();"
      "  return error ? error.message : new Uint8Array(bytes).length; };"
      "var exp = (Job, format, key, ...rest) => out(new Job(SYNC, format, key, ...rest));");
  ExpectAll({
      {"exp(cb.EcKeyExportJob, cb.WEB_KEY_FORMAT_RAW, ecPub)", "65"},
      {"exp(cb.EcKeyExportJob, cb.WEB_KEY_FORMAT_RAW, ecPriv)", "Invalid key object type"},
      {"exp(cb.EcKeyExportJob, cb.WEB_KEY_FORMAT_PKCS8, ecPub)", "Invalid key object type"},
      {"exp(cb.EcKeyExportJob, cb.WEB_KEY_FORMAT_SPKI, ecPub)", "91"},
      {"exp(cb.RsaKeyExportJob, cb.WEB_KEY_FORMAT_RAW, rsaPub, 0)",
       "The crypto operation failed"},
      {"exp(cb.RsaKeyExportJob, cb.WEB_KEY_FORMAT_JWK, rsaPriv, 0)",
       "The crypto operation failed"},
      {"exp(cb.RsaKeyExportJob, cb.WEB_KEY_FORMAT_PKCS8, rsaPriv, 0) > 300", "true"},
      {"exp(cb.DsaKeyExportJob, cb.WEB_KEY_FORMAT_SPKI, dsaPriv)", "Invalid key object type"},
      {"exp(cb.DsaKeyExportJob, cb.WEB_KEY_FORMAT_SPKI, dsaPub) > 100", "true"},
  });
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace fesk
