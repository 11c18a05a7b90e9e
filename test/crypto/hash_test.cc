// The digest and HMAC classes and the hash job of the crypto binding, where
// the module's checks do not reach: objects whose construction failed, the
// job's length in bits, asynchronous jobs, the digest list's effect on the
// error queue, and the 2^31-byte limit of one OpenSSL call (tested on the
// check itself, without 2 GiB of data).
#include <openssl/err.h>
#include <openssl/evperr.h>

#include "crypto/crypto_test.h"
#include "crypto/update_input.h"

namespace fesk {
namespace {

class HashTest : public CryptoTest {
 protected:
  void SetUp() override {
    CryptoTest::SetUp();
    RunChecked(
        "var text = (b) => String.fromCharCode(...new Uint8Array(b));"
        "var job = (...args) => pair(new cb.HashJob(SYNC, ...args).run());");
  }
};

TEST_F(HashTest, InputLimitIsOneBelowTwoToTheThirtyOne) {
  EXPECT_TRUE(CheckInputSize(isolate(), 0, "x"));
  EXPECT_TRUE(CheckInputSize(isolate(), 0x7fffffff, "x"));
  engine::TryCatch try_catch(isolate());
  EXPECT_FALSE(CheckInputSize(isolate(), 0x80000000ull, "too large"));
  ASSERT_TRUE(try_catch.HasCaught());
  SetGlobal("caught", try_catch.Exception());
  EXPECT_EQ(Eval("`${caught.name} ${caught.code} ${caught.message}`"),
            "RangeError ERR_OUT_OF_RANGE too large");
}

TEST_F(HashTest, HashObjects) {
  ExpectAll({
      // digest twice: the same bytes, in another encoding the second time.
      {"(() => { const h = new cb.Hash('sha1'); h.update('abc');"
       "  return h.digest('hex') + ' ' + h.digest('base64'); })()",
       "a9993e364706816aba3e25717850c26c9cd0d89d qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
      // update after digest reaches the finished context; the digest stays.
      {"(() => { const h = new cb.Hash('md5'); const a = h.digest('hex');"
       "  h.update('x'); return a === h.digest('hex'); })()",
       "true"},
      {"new cb.Hash('nope')", "throws Error: Digest method not supported"},
      {"(() => { const h = new cb.Hash('sha256', 32); return h.digest().length; })()", "32"},
      {"new cb.Hash('sha256', 20)", "throws ERR_OSSL_EVP_NOT_XOF_OR_INVALID_LENGTH"},
      {"(() => { const h = new cb.Hash('shake128', 0); h.update('abc');"
       "  return h.digest('hex') + '|' + h.digest().length; })()",
       "|0"},
      // A copy of a fed hash goes on from its state; the source is untouched.
      {"(() => { const a = new cb.Hash('sha256'); a.update('ab'); const b = new cb.Hash(a);"
       "  b.update('c'); return [a.digest('hex'), b.digest('hex')].map((d) => d.slice(0, 8)).join(); })()",
       "fb8e20fc,ba7816bf"},
  });
}

TEST_F(HashTest, HashJobLengthsAreBits) {
  ExpectAll({
      {"job('sha256', new Uint8Array([0x61, 0x62, 0x63]))",
       "-|ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"job('sha256', new Uint8Array(0), 257)",
       "-|e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"job('shake256', new Uint8Array(0), 64)", "-|46b9dd2b0ba88d13"},
      {"job('shake256', new Uint8Array(0), 7)", "-|"},
      {"job('md5', new ArrayBuffer(0), 'ignored')", "-|d41d8cd98f00b204e9800998ecf8427e"},
      {"job('sha256', new Uint8Array(0), 128)", "throws ERR_CRYPTO_INVALID_DIGEST"},
      {"job('no-such-digest', new Uint8Array(0))", "throws ERR_CRYPTO_INVALID_DIGEST"},
  });
}

TEST_F(HashTest, AsyncHashJobDigestsItsOwnCopy) {
  RunChecked(
      "var data = new Uint8Array([0x61, 0x62, 0x63]);"
      "var j = new cb.HashJob(ASYNC, 'sha1', data);"
      "var out = 'not called';"
      "j.ondone = (e, r) => { out = (e === undefined ? '-' : e.message) + '|' + hex(r); };"
      "j.run(); data.fill(0);");
  RunLoop();
  EXPECT_EQ(Eval("out"), "-|a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Failed look-ups of the listed names, together, would overflow OpenSSL's
// ring of sixteen queued errors and push the caller's error out.
TEST_F(HashTest, ListDigestsLeavesTheErrorQueueAlone) {
  ERR_put_error(ERR_LIB_EVP, 0, EVP_R_BAD_DECRYPT, __FILE__, __LINE__);
  EXPECT_EQ(Eval("(() => { const l = cb.listDigests();"
                 "  return [l.includes('sha256'), l.includes('rmd160'),"
                 "    l.every((n, i) => i === 0 || l[i - 1] <= n)].join(); })()"),
            "true,true,true");
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), EVP_R_BAD_DECRYPT);
  EXPECT_EQ(ERR_get_error(), 0u);
}

TEST_F(HashTest, HmacObjects) {
  ExpectAll({
      {"new cb.Hmac().update('x')", "false"},
      {"(() => { const h = new cb.Hmac(); return h.digest('hex') + '|' + h.digest().length; })()",
       "|0"},
      {"(() => { const h = new cb.Hmac(); h.init('sha256', '');"
       "  return h.digest('hex'); })()",
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {"(() => { const h = new cb.Hmac(); h.init('md5', 'Jefe');"
       "  h.update('what do ya want '); h.update(new Uint8Array([...'for nothing?'].map((c) => c.charCodeAt(0))));"
       "  const a = h.digest('hex'); return [a, h.digest('hex'), h.update('x')].join(); })()",
       "750c783e6ab0b503eaa86e310a5db738,,false"},
      // init restarts an object.
      {"(() => { const h = new cb.Hmac(); h.init('sha1', 'a'); h.update('junk');"
       "  h.init('md5', new Uint8Array([0x4a, 0x65, 0x66, 0x65]));"
       "  h.update('what do ya want for nothing?'); return h.digest('hex'); })()",
       "750c783e6ab0b503eaa86e310a5db738"},
      {"new cb.Hmac().init('nope', 'k')", "throws ERR_CRYPTO_INVALID_DIGEST"},
  });
}

// RFC 4231 case 2 (key "Jefe"): the MAC, and checks of given MACs, which
// are false for another length, for none and for one bit changed.
TEST_F(HashTest, HmacJobSignsAndVerifies) {
  RunChecked(
      "var key = new cb.KeyHandle(); key.init(cb.KEY_TYPE_SECRET, new Uint8Array([74, 101, 102, 101]));"
      "var data = new Uint8Array([...'what do ya want for nothing?'].map((c) => c.charCodeAt(0)));"
      "var mac = big('5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843');"
      "var hmac = (...args) => pair(new cb.HmacJob(SYNC, ...args).run());"
      "var verify = (m) => hmac(cb.SIGN_MODE_VERIFY, 'sha256', key, data, m);"
      "var flipped = mac.slice(); flipped[31] ^= 1;");
  ExpectAll({
      {"hmac(cb.SIGN_MODE_SIGN, 'sha256', key, data)",
       "-|5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"verify(mac)", "-|true"},
      {"verify(mac.buffer)", "-|true"},
      {"verify(mac.subarray(0, 16))", "-|false"},
      {"verify(new Uint8Array([...mac, 0]))", "-|false"},
      {"verify(undefined)", "-|false"},
      {"verify(flipped)", "-|false"},
      {"hmac(cb.SIGN_MODE_SIGN, 'no-such-digest', key, data)", "throws ERR_CRYPTO_INVALID_DIGEST"},
      // A key slot without a native handle makes no job.
      {"new cb.HmacJob(SYNC, cb.SIGN_MODE_SIGN, 'sha256', {}, data)", "throws ERR_INVALID_ARG_TYPE"},
  });
  RunChecked(
      "var out = 'not called';"
      "var j = new cb.HmacJob(ASYNC, cb.SIGN_MODE_VERIFY, 'sha256', key, data, mac);"
      "j.ondone = (e, r) => { out = String(e) + '|' + r; }; j.run(); data.fill(0); mac.fill(0);");
  RunLoop();
  EXPECT_EQ(Eval("out"), "undefined|true");
}

}  // namespace
}  // namespace fesk
