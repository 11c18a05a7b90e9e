// The crypto binding's utility functions: FIPS mode (this OpenSSL has no
// FIPS module, so switching it on fails and leaves everything working),
// engines, the job-mode constants and secure buffers.
#include <openssl/err.h>

#include "crypto/crypto_test.h"
#include "startup/options.h"

namespace fesk {
namespace {

class CryptoUtilTest : public CryptoTest {};

TEST_F(CryptoUtilTest, FipsCannotBeEnteredWithoutItsProvider) {
  ExpectAll({
      {"cb.fipsEnabled()", "0"},
      {"cb.fipsSelfTest()", "0"},
      {"cb.setFipsEnabled(false)", "undefined"},
      {"(() => { try { cb.setFipsEnabled(true); } catch (e) { return e instanceof Error; } })()",
       "true"},
      {"cb.fipsEnabled()", "0"},
      // Random bytes still come: FIPS properties were not set.
      {"(() => { const u = new Uint8Array(32); new cb.RandomBytesJob(SYNC, u, 0, 32).run();"
       "  return u.some((x) => x !== 0); })()",
       "true"},
  });
  EXPECT_EQ(ERR_peek_error(), 0u);

  ProcessOptions()->forceFips = true;
  EXPECT_EQ(Eval("cb.setFipsEnabled(false)"), "throws ERR_CRYPTO_FIPS_FORCED");
  ProcessOptions()->forceFips = false;
}

TEST_F(CryptoUtilTest, EnginesConstantsAndSecureBuffers) {
  ExpectAll({
      {"cb.useEngine('no-such-engine', 0xFFFF)", "false"},
      {"cb.useEngine('/no/such/engine.so', 0xFFFF)", "false"},
      {"[cb.JOB_MODE_ASYNC, cb.JOB_MODE_SYNC].join()", "0,1"},
      {"(() => { 'use strict'; try { cb.JOB_MODE_SYNC = 5; } catch { return cb.JOB_MODE_SYNC; } })()",
       "1"},
      {"(() => { const b = cb.allocSecureBuffer(16); return [b.length, b.every((x) => x === 0)]; })()",
       "16,true"},
      {"cb.secureHeapInUse()", "undefined"},
  });
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace fesk
