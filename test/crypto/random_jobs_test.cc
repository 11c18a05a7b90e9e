// The random data and prime jobs: filling ranges of every kind of buffer,
// synchronously and on the thread pool (where the script's bytes change
// only at completion), a buffer detached before the bytes arrive, primality
// of known numbers, primes with add and rem, safe primes, and the arguments
// refused at construction.
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "crypto/crypto_test.h"
#include "crypto/openssl_ptr.h"

namespace fesk {
namespace {

class RandomJobsTest : public CryptoTest {
 protected:
  void SetUp() override {
    CryptoTest::SetUp();
    RunChecked(
        // Whether the bytes of u outside [from, to) are all zero and inside
        // not all zero (one chance in 2^64 for 8 random bytes).
        "var filled = (u, from, to) => u.every((x, i) => (i >= from && i < to) || x === 0) &&"
        "  u.subarray(from, to).some((x) => x !== 0);"
        "var fill = (mode, source, offset, size) =>"
        "  new cb.RandomBytesJob(mode, source, offset, size);"
        "var prime = (bits, safe, add, rem) => BigInt('0x' + hex(new cb.RandomPrimeJob(SYNC, bits,"
        "  safe, add, rem).run()[1]));"
        "var isPrime = (n) => new cb.CheckPrimeJob(SYNC, big(n.toString(16)), 0).run()[1];");
  }
};

TEST_F(RandomJobsTest, SyncFillsWriteOnlyTheirRange) {
  ExpectAll({
      {"(() => { const u = new Uint8Array(16); return [pair(fill(SYNC, u, 4, 8).run()),"
       "  filled(u, 4, 12)]; })()",
       "-|-,true"},
      // A range that ends at the buffer's end; a view's own offset counts.
      {"(() => { const u = new Uint8Array(24); fill(SYNC, u.subarray(8), 8, 8).run();"
       "  return filled(u, 16, 24); })()",
       "true"},
      {"(() => { const a = new ArrayBuffer(4096); fill(SYNC, a, 100, 8).run();"
       "  return filled(new Uint8Array(a), 100, 108); })()",
       "true"},
      {"(() => { const s = new SharedArrayBuffer(16); fill(SYNC, new DataView(s, 2), 0, 8).run();"
       "  return filled(new Uint8Array(s), 2, 10); })()",
       "true"},
      {"(() => { const u = new Uint8Array(4); fill(SYNC, u, 4, 0).run(); return u.join(); })()",
       "0,0,0,0"},
      {"fill(SYNC, new Uint8Array(1), 0, 2 ** 31)", "throws ERR_OUT_OF_RANGE"},
  });
  // A small buffer keeps its bytes inside its object, where collections
  // move them between construction and run.
  RunChecked("var small = new Uint8Array(16); var job = fill(SYNC, small, 0, 8);");
  FullGC();
  FullGC();
  EXPECT_EQ(Eval("(job.run(), filled(small, 0, 8))"), "true");
}

TEST_F(RandomJobsTest, AsyncFillsArriveAtCompletion) {
  RunChecked(
      "var done = [];"
      "var targets = [new Uint8Array(16), new ArrayBuffer(4096), new SharedArrayBuffer(16),"
      "               new Uint8Array(16)];"
      "var ranges = [[4, 8], [100, 8], [2, 8], [0, 0]];"
      "targets.forEach((t, i) => { const j = fill(ASYNC, t, ...ranges[i]);"
      "  j.ondone = (...p) => done.push(i + ':' + pair(p)); j.run(); });"
      "var bytes = (t) => new Uint8Array(t.buffer ?? t);");
  // The pool fills bytes of its own: the script's are untouched until then.
  EXPECT_EQ(Eval("targets.every((t) => bytes(t).every((x) => x === 0))"), "true");
  FullGC();
  RunLoop();
  ExpectAll({
      {"done.sort().join()", "0:-|-,1:-|-,2:-|-,3:-|-"},
      {"targets.slice(0, 3).map((t, i) => filled(bytes(t), ranges[i][0],"
       "  ranges[i][0] + ranges[i][1])).join()",
       "true,true,true"},
  });
}

TEST_F(RandomJobsTest, AsyncFillOfADetachedBufferReportsAnError) {
  engine::Local<engine::Value> buffer = RunChecked(
      "var result; var ab = new ArrayBuffer(64); var j = fill(ASYNC, new Uint8Array(ab), 8, 8);"
      "j.ondone = (...p) => { result = pair(p); }; j.run(); ab");
  ASSERT_TRUE(buffer.As<engine::ArrayBuffer>()->Detach().FromJust());
  RunLoop();
  EXPECT_EQ(Eval("result"),
            "The buffer to fill with random bytes was detached or shrunk before the bytes "
            "arrived|-");
  EXPECT_EQ(Eval("ab.byteLength"), "0");
}

TEST_F(RandomJobsTest, CheckPrimeKnowsKnownNumbers) {
  BignumPtr rfc3526(BN_get_rfc3526_prime_2048(nullptr));
  char* text = BN_bn2hex(rfc3526.get());
  SetGlobal("modp2048", Str(text));
  OPENSSL_free(text);
  ExpectAll({
      {"[0n, 1n, 2n, 3n, 4n, 561n].map(isPrime).join()", "false,false,true,true,false,false"},
      {"isPrime(2n ** 127n - 1n)", "true"},
      {"isPrime(BigInt('0x' + modp2048))", "true"},
      // A product of two large primes.
      {"isPrime((2n ** 127n - 1n) * (2n ** 89n - 1n))", "false"},
      {"pair(new cb.CheckPrimeJob(SYNC, new Uint8Array(0), 0).run())", "-|false"},
      {"new cb.CheckPrimeJob(SYNC, big('07'), 2 ** 31)", "throws ERR_OUT_OF_RANGE"},
      // More bytes than OpenSSL's numbers hold: refused at construction.
      {"new cb.CheckPrimeJob(SYNC, new Uint8Array(2 ** 26 + 8).fill(1), 0)",
       "throws ERR_CRYPTO_OPERATION_FAILED"},
  });
}

TEST_F(RandomJobsTest, RandomPrimesFollowTheirConstraints) {
  ExpectAll({
      {"(() => { const p = prime(64, false); return [p >= 2n ** 63n, isPrime(p)].join(); })()",
       "true,true"},
      {"Array.from({ length: 5 }, () => prime(16, false, big('0c'), big('0b')))"
       ".every((p) => p % 12n === 11n && isPrime(p))",
       "true"},
      {"(() => { const p = prime(32, true); return isPrime(p) && isPrime((p - 1n) / 2n); })()",
       "true"},
      {"new cb.RandomPrimeJob(SYNC, 16, false, big('0c'), big('0c'))", "throws ERR_OUT_OF_RANGE"},
      {"new cb.RandomPrimeJob(SYNC, 16, false, big('0c'), big('0d'))", "throws ERR_OUT_OF_RANGE"},
      {"new cb.RandomPrimeJob(SYNC, 3, false, big('0c'), undefined)", "throws ERR_OUT_OF_RANGE"},
      // Too few bits for OpenSSL: the job's error, not a throw.
      {"new cb.RandomPrimeJob(SYNC, 1, false).run()[0].message", "error:01800076:bignum routines::bits too small"},
  });
}

}  // namespace
}  // namespace fesk
