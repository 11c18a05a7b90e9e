// The fixture of the crypto binding tests: a buffer-test environment with
// the crypto binding in the global `cb`, and script helpers:
//   hex(bytes)  an array buffer or view as lower-case hex;
//   big(text)   a hex text as a Uint8Array (big-endian number bytes);
//   pair(p)     a job's [error, result] as "error message|result" text, the
//               result as hex for array buffers and "-" for undefined.
#ifndef FESK_TEST_CRYPTO_CRYPTO_TEST_H_
#define FESK_TEST_CRYPTO_CRYPTO_TEST_H_

#include <openssl/err.h>
#include <uv.h>

#include "encoding/buffer_test.h"

class CryptoTest : public BufferTest {
 protected:
  void SetUp() override {
    ERR_clear_error();
    BufferTest::SetUp();
    SetGlobal("cb", LoadBinding("crypto"));
    RunChecked(
        "var SYNC = cb.JOB_MODE_SYNC, ASYNC = cb.JOB_MODE_ASYNC;"
        "var hex = (b) => Array.from(b instanceof ArrayBuffer ? new Uint8Array(b) : b,"
        "  (x) => x.toString(16).padStart(2, '0')).join('');"
        "var big = (text) => Uint8Array.from((text.length % 2 ? '0' + text : text)"
        "  .match(/../g) ?? [], (h) => parseInt(h, 16));"
        "var show = (v) => v === undefined ? '-' : v instanceof ArrayBuffer ? hex(v) : String(v);"
        "var pair = (p) => (p[0] === undefined ? '-' : p[0].message) + '|' + show(p[1]);");
  }

  void RunLoop() { uv_run(loop(), UV_RUN_DEFAULT); }
};

#endif  // FESK_TEST_CRYPTO_CRYPTO_TEST_H_
