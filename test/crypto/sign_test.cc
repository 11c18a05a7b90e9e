// The signature code where the module's checks do not reach: the FIPS
// rule for DSA key sizes (this OpenSSL has no FIPS module, so the rule is
// tested on its own), the conversions between DER and P1363 signatures, the
// constants that several files define, and job arguments that only a
// binding caller can give (an encoding above 1, a signing key the job
// cannot use).
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

#include "crypto/crypto_test.h"
#include "crypto/openssl_ptr.h"
#include "crypto/sign.h"

namespace fesk {
namespace {

// A DSA key whose p and q have the given sizes. Only the sizes matter to
// the rule, so the numbers are not a valid group.
EvpPkeyPtr DsaKeyOfSize(int p_bits, int q_bits) {
  BIGNUM* p = BN_new();
  BIGNUM* q = BN_new();
  BIGNUM* g = BN_new();
  BIGNUM* y = BN_new();
  BN_set_bit(p, p_bits - 1);
  BN_set_bit(q, q_bits - 1);
  BN_set_word(g, 2);
  BN_set_word(y, 4);
  DSA* dsa = DSA_new();
  EXPECT_EQ(DSA_set0_pqg(dsa, p, q, g), 1);
  EXPECT_EQ(DSA_set0_key(dsa, y, nullptr), 1);
  EvpPkeyPtr key(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_assign_DSA(key.get(), dsa), 1);
  return key;
}

TEST(SignRules, FipsAllowsOnlyTheFourDsaSizesForSigning) {
  const struct {
    int p_bits;
    int q_bits;
    bool allowed;
  } cases[] = {
      {1024, 160, true},  {2048, 224, true},  {2048, 256, true},  {3072, 256, true},
      {2048, 160, false}, {1024, 256, false}, {3072, 224, false}, {4096, 256, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FipsAllowsDsaSize(c.p_bits, c.q_bits), c.allowed) << c.p_bits << "/" << c.q_bits;
    EvpPkeyPtr key = DsaKeyOfSize(c.p_bits, c.q_bits);
    EXPECT_EQ(FipsAllowsSigningKey(key.get()), c.allowed) << c.p_bits << "/" << c.q_bits;
  }
  EvpPkeyPtr ec(EVP_EC_gen("P-256"));
  EXPECT_TRUE(FipsAllowsSigningKey(ec.get()));
}

TEST(SignRules, P1363HalvesFollowTheGroupOrder) {
  EXPECT_EQ(GetBytesOfRs(DsaKeyOfSize(2048, 256).get()), 32);
  EXPECT_EQ(GetBytesOfRs(DsaKeyOfSize(1024, 160).get()), 20);
  EvpPkeyPtr p256(EVP_EC_gen("P-256"));
  EvpPkeyPtr p521(EVP_EC_gen("P-521"));
  EXPECT_EQ(GetBytesOfRs(p256.get()), 32);
  EXPECT_EQ(GetBytesOfRs(p521.get()), 66);
  EvpPkeyPtr ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  EXPECT_EQ(GetBytesOfRs(ed.get()), -1);

  // r = 1 and s = 0x0102 round-trip through DER with their zeros kept.
  uint8_t p1363[64] = {};
  p1363[31] = 1;
  p1363[62] = 1;
  p1363[63] = 2;
  ByteBlock der = ConvertSignatureToDer(p256.get(), p1363, sizeof(p1363));
  ASSERT_FALSE(der.empty());
  EXPECT_EQ(std::string(der.data(), der.data() + der.size()),
            std::string("\x30\x07\x02\x01\x01\x02\x02\x01\x02", 9));
  uint8_t back[64];
  ASSERT_TRUE(ExtractP1363(der.data(), der.size(), back, 32));
  EXPECT_EQ(memcmp(back, p1363, sizeof(back)), 0);
  // A half that needs more bytes than the group's is refused, not cut.
  EXPECT_FALSE(ExtractP1363(der.data(), der.size(), back, 1));
  EXPECT_FALSE(ExtractP1363(der.data(), der.size() - 1, back, 32));
  // Any length but twice the half is malformed; keys without halves keep
  // the signature as it is.
  EXPECT_TRUE(ConvertSignatureToDer(p256.get(), p1363, 63).empty());
  EXPECT_TRUE(ConvertSignatureToDer(p256.get(), p1363, 0).empty());
  ByteBlock same = ConvertSignatureToDer(ed.get(), p1363, 5);
  ASSERT_EQ(same.size(), 5u);
  EXPECT_EQ(memcmp(same.data(), p1363, 5), 0);
}

class SignTest : public CryptoTest {
 protected:
  void SetUp() override {
    CryptoTest::SetUp();
    EvpPkeyPtr key(EVP_EC_gen("P-256"));
    BioPtr bio(BIO_new(BIO_s_mem()));
    ASSERT_EQ(PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                       nullptr),
              1);
    char* text = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &text);
    // PEM text is base64 and line breaks only, so it fits a template literal.
    RunChecked(("var pem = `" + std::string(text, length) + "`;").c_str());
    RunChecked(
        "var ec = new cb.KeyHandle();"
        "ec.init(cb.KEY_TYPE_PRIVATE, Uint8Array.from(pem, (c) => c.charCodeAt(0)), cb.KEY_FORMAT_PEM,"
        "  undefined, undefined);"
        "var data = new Uint8Array([1, 2, 3]);"
        "var job = (mode, subMode, ...rest) => new cb.SignJob(mode, subMode, ec, undefined,"
        "  undefined, undefined, data, ...rest);");
  }
};

TEST_F(SignTest, ConstantsDefinedTwiceKeepTheirValues) {
  ExpectAll({
      {"[cb.SIGN_MODE_SIGN, cb.SIGN_MODE_VERIFY, cb.SIG_ENCODING_DER, cb.SIG_ENCODING_P1363,"
       " cb.RSA_PKCS1_PSS_PADDING].join()",
       "0,1,0,1,6"},
      {"(() => { 'use strict'; cb.SIG_ENCODING_P1363 = 5; })()",
       "throws TypeError: \"SIG_ENCODING_P1363\" is read-only"},
  });
}

TEST_F(SignTest, JobsAnswerForEncodingsAndWrongSignatures) {
  ExpectAll({
      {"job(SYNC, cb.SIGN_MODE_SIGN, 'sha256', undefined, undefined, 2)",
       "throws ERR_OUT_OF_RANGE"},
      {"job(SYNC, cb.SIGN_MODE_SIGN, 'no-such', undefined, undefined, 0)",
       "throws ERR_CRYPTO_INVALID_DIGEST"},
      {"new Uint8Array(job(SYNC, cb.SIGN_MODE_SIGN, 'sha256', undefined, undefined, 1).run()[1])"
       ".length",
       "64"},
      // A wrong signature, and a P1363 one of the wrong length, are a
      // successful job answering false.
      {"pair(job(SYNC, cb.SIGN_MODE_VERIFY, 'sha256', undefined, undefined, 1,"
       " new Uint8Array(64)).run())",
       "-|false"},
      {"pair(job(SYNC, cb.SIGN_MODE_VERIFY, 'sha256', undefined, undefined, 1,"
       " new Uint8Array(63)).run())",
       "-|false"},
      {"(() => { const s = job(SYNC, cb.SIGN_MODE_SIGN, 'sha384').run()[1];"
       "  return pair(job(SYNC, cb.SIGN_MODE_VERIFY, 'sha384', undefined, undefined,"
       "  undefined, s).run()); })()",
       "-|true"},
  });
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(SignTest, SignerRoundsEndWithSignOrVerify) {
  ExpectAll({
      {"(() => { const s = new cb.Signer(); s.init('sha256'); s.update('abc');"
       "  const sig = s.sign(ec, undefined, undefined, undefined, undefined, undefined, 1);"
       "  const v = new cb.Verifier(); v.init('sha256'); v.update('abc');"
       "  return sig.length + ' ' + v.verify(ec, undefined, undefined, undefined, sig,"
       "    undefined, undefined, 1); })()",
       "64 true"},
      {"(() => { const s = new cb.Signer(); s.init('sha256');"
       "  s.sign(ec, undefined, undefined, undefined, undefined, undefined, 0);"
       "  s.sign(ec, undefined, undefined, undefined, undefined, undefined, 0); })()",
       "throws ERR_CRYPTO_INVALID_STATE"},
      {"new cb.Signer().update('abc')", "throws ERR_CRYPTO_INVALID_STATE"},
      {"new cb.Verifier().init('nope')", "throws ERR_CRYPTO_INVALID_DIGEST"},
      // After a round, init starts the next.
      {"(() => { const s = new cb.Signer(); s.init('sha1');"
       "  s.sign(ec, undefined, undefined, undefined, undefined, undefined, 0); s.init('sha1');"
       "  s.update('x'); return s.sign(ec, undefined, undefined, undefined, undefined, undefined,"
       "  1).length; })()",
       "64"},
  });
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(SignTest, AsynchronousJobsSignOnThePool) {
  RunChecked(
      "var outcome = 'none';"
      "var j = job(ASYNC, cb.SIGN_MODE_SIGN, 'sha256', undefined, undefined, 1);"
      "j.ondone = (error, signature) => {"
      "  const v = job(SYNC, cb.SIGN_MODE_VERIFY, 'sha256', undefined, undefined, 1,"
      "    new Uint8Array(signature));"
      "  outcome = `${error} ${signature.byteLength} ${v.run()[1]}`; };"
      "j.run();");
  RunLoop();
  EXPECT_EQ(Eval("outcome"), "undefined 64 true");
}

}  // namespace
}  // namespace fesk
