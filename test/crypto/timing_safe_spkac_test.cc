// constantTimeEqual and the signed public key and challenge functions, on
// fixtures made with the openssl command (below). The SPKAC functions answer
// malformed input with false or the empty string and leave OpenSSL's error
// queue as they found it.
#include <openssl/err.h>

#include "crypto/crypto_test.h"

namespace fesk {
namespace {

// openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out a.pem
// openssl spkac -key a.pem -challenge "this is a challenge" -digest sha256
constexpr char kSpkac[] =
    "MIIBTTCBtzCBnzANBgkqhkiG9w0BAQEFAAOBjQAwgYkCgYEArmLN6AI5NoBBVw8uKRjHMZT16xzmjnVg/w6BsuB/"
    "llqVbHCTzvfRC++O3YtdxaUBv/EXjmE0RvdtYaLXJWn1mY+D36H7ddiny/cvTYOs2/KuXvHEL1P1QDei0HNIHVSd"
    "XzgCsI6hcjn8m+6Xws5BiN+1tpyCa43ISw/sHklEHB0CAwEAARYTdGhpcyBpcyBhIGNoYWxsZW5nZTANBgkqhkiG"
    "9w0BAQsFAAOBgQBBKqSA2CF0ItU/rD+6rZMDFIyrak8VCDRT/NtSZrMfHxkro6B7FuD4el6GOV/fxHqWQslp1QBz"
    "rwmZLdbx489D9B7j6/87ho4MqNLs8j7K2OCxASr0f1OQgOU2jkP1HRIsQXhHtXQwaZh86/MtaSmWEz5n8K66ZtFs"
    "ddiodTpa5w==";
// openssl spkac -key a.pem -challenge "" -digest sha256
constexpr char kEmptyChallengeSpkac[] =
    "MIIBOjCBpDCBnzANBgkqhkiG9w0BAQEFAAOBjQAwgYkCgYEArmLN6AI5NoBBVw8uKRjHMZT16xzmjnVg/w6BsuB/"
    "llqVbHCTzvfRC++O3YtdxaUBv/EXjmE0RvdtYaLXJWn1mY+D36H7ddiny/cvTYOs2/KuXvHEL1P1QDei0HNIHVSd"
    "XzgCsI6hcjn8m+6Xws5BiN+1tpyCa43ISw/sHklEHB0CAwEAARYAMA0GCSqGSIb3DQEBCwUAA4GBAG49FS/9u/dQ"
    "RP1edprnBZDfAuVGj8N0q5cxPVGeVEtGaJop9YNzDgrc8PqRA0gj9hvmsZyj9/cSnzJ8CRLeEVD1TNUKIFXz5PAS"
    "k79I9ddZEko2vH52USV98YQtkfNAWcCNGGPqtcdJmbhFDDS/1Q+zWaQN3ySmj5QU9hI3YE/O";
// The key and challenge of `openssl spkac -key b.pem ...` (another 1024-bit
// key) with the signature of kSpkac: its DER with the public-key-and-
// challenge part of b's SPKAC put in place of a's (the two are 186 bytes).
constexpr char kOtherKeySpkac[] =
    "MIIBTTCBtzCBnzANBgkqhkiG9w0BAQEFAAOBjQAwgYkCgYEA0evuIiRsgwB+kVfSCtSDdz9DGzSDDtE+H5wtXcED"
    "ma5sjSGA2h/9RjuH28etyo17QgtrcTVH8xErb+VQ5OgBx2NtJodZM7Nkjamn0zw9+IX2Nf9MOpE2YUjxPNCKsLMn"
    "tdHX/cNAv5d16K2mvFSH8OKdRATpeYQkEHt/kv7uBeUCAwEAARYTdGhpcyBpcyBhIGNoYWxsZW5nZTANBgkqhkiG"
    "9w0BAQsFAAOBgQBBKqSA2CF0ItU/rD+6rZMDFIyrak8VCDRT/NtSZrMfHxkro6B7FuD4el6GOV/fxHqWQslp1QBz"
    "rwmZLdbx489D9B7j6/87ho4MqNLs8j7K2OCxASr0f1OQgOU2jkP1HRIsQXhHtXQwaZh86/MtaSmWEz5n8K66ZtFs"
    "ddiodTpa5w==";
// openssl pkey -in a.pem -pubout
constexpr char kPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCuYs3oAjk2gEFXDy4pGMcxlPXr\n"
    "HOaOdWD/DoGy4H+WWpVscJPO99EL747di13FpQG/8ReOYTRG921hotclafWZj4Pf\n"
    "oft12KfL9y9Ng6zb8q5e8cQvU/VAN6LQc0gdVJ1fOAKwjqFyOfyb7pfCzkGI37W2\n"
    "nIJrjchLD+weSUQcHQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

class TimingSafeSpkacTest : public CryptoTest {
 protected:
  void SetUp() override {
    CryptoTest::SetUp();
    SetGlobal("spkac", Str(kSpkac));
    SetGlobal("emptyChallenge", Str(kEmptyChallengeSpkac));
    SetGlobal("otherKey", Str(kOtherKeySpkac));
    SetGlobal("publicKey", Str(kPublicKey));
    RunChecked(
        "var bytes = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));"
        "var text = (v) => typeof v === 'string' ? JSON.stringify(v) :"
        "  String.fromCharCode(...v);"
        "var eq = (a, b) => cb.constantTimeEqual(Uint8Array.from(a), Uint8Array.from(b));");
  }
};

TEST_F(TimingSafeSpkacTest, ConstantTimeEqualComparesEqualLengths) {
  ExpectAll({
      {"eq([], [])", "true"},
      {"eq([1, 2, 3], [1, 2, 3])", "true"},
      {"eq([9, 2, 3], [1, 2, 3])", "false"},
      {"eq([1, 2, 3], [1, 2, 9])", "false"},
      {"cb.constantTimeEqual(new Uint16Array([258]).buffer, new Uint8Array([2, 1]))", "true"},
      {"cb.constantTimeEqual(new SharedArrayBuffer(4), new DataView(new ArrayBuffer(4)))",
       "true"},
      {"eq([1, 2, 3], [1, 2, 3, 4])", "throws ERR_CRYPTO_TIMING_SAFE_EQUAL_LENGTH"},
      {"cb.constantTimeEqual('abc', new Uint8Array(3))", "throws ERR_INVALID_ARG_TYPE"},
      {"cb.constantTimeEqual(new Uint8Array(3), [1, 2, 3])", "throws ERR_INVALID_ARG_TYPE"},
  });
  EXPECT_EQ(Eval("(() => { try { eq([1], []); } catch (e) { return e.name; } })()"),
            "RangeError");
}

TEST_F(TimingSafeSpkacTest, SpkacAnswersWithoutThrowingOrQueueing) {
  // Something queued before must still be there, alone, afterwards.
  ERR_put_error(ERR_LIB_EVP, 0, 100, __FILE__, __LINE__);
  const unsigned long queued = ERR_peek_error();
  ExpectAll({
      {"cb.spkacVerify(bytes(spkac))", "true"},
      {"cb.spkacVerify(bytes(otherKey))", "false"},
      {"cb.spkacVerify(bytes('not base64 at all!'))", "false"},
      {"cb.spkacVerify(bytes('YWJj'))", "false"},
      {"text(cb.spkacVerify(new Uint8Array(0)))", "\"\""},
      {"text(cb.spkacExportPublicKey(bytes(spkac))) === publicKey", "true"},
      {"text(cb.spkacExportPublicKey(bytes('garbage')))", "\"\""},
      {"text(cb.spkacExportPublicKey(new Uint8Array(0)))", "\"\""},
      {"text(cb.spkacExportChallenge(bytes(spkac)))", "this is a challenge"},
      {"text(cb.spkacExportChallenge(bytes(emptyChallenge)))", "\"\""},
      {"text(cb.spkacExportChallenge(bytes('garbage')))", "\"\""},
      {"text(cb.spkacExportChallenge(new ArrayBuffer(0)))", "\"\""},
  });
  EXPECT_EQ(ERR_get_error(), queued);
  EXPECT_EQ(ERR_get_error(), 0u);
}

}  // namespace
}  // namespace fesk
