// Symmetric ciphers: fesk's crypto module against OpenSSL's own `openssl
// speed` on the same library, in one run:
//  - AES-128-GCM, AES-256-GCM, AES-256-CBC and ChaCha20-Poly1305 encryption
//    of 1 GiB in 16 KiB updates through one cipher object (createCipheriv),
//    against `openssl speed -evp <cipher> -bytes 16384`;
//  - AES-128-GCM jobs of 16 KiB through crypto.subtle.encrypt, one at a
//    time and 32 in flight on the thread pool, against the same AES-128-GCM
//    figure. No user interface runs the AES job synchronously, so "one at
//    a time" stands for the synchronous row: each job still goes through
//    the pool and a promise.
// openssl speed runs with -elapsed, so both sides count wall time. fesk
// times its own loops (start-up excluded). Figures are MB/s, best of the
// rounds (the two sides alternate); ratio = fesk / openssl, above 1 when
// fesk is faster. The 32-in-flight row uses the pool's threads and may
// pass 1. Build with CMAKE_BUILD_TYPE=Release for figures.
//
// Usage: bench_ciphers [rounds] [openssl command]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

const char kScript[] = R"js(
'use strict';
const crypto = require('crypto');
const print = (name, value) => console.log(`${name} ${value}`);
const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;
const chunk = Buffer.alloc(16384, 5);
const kUpdates = 65536;  // 1 GiB

const ciphers = [
  ['aes-128-gcm', Buffer.alloc(16, 1), Buffer.alloc(12, 3)],
  ['aes-256-gcm', Buffer.alloc(32, 1), Buffer.alloc(12, 3)],
  ['aes-256-cbc', Buffer.alloc(32, 2), Buffer.alloc(16, 4)],
  ['chacha20-poly1305', Buffer.alloc(32, 2), Buffer.alloc(12, 3)],
];
for (const [name, key, iv] of ciphers) {
  // 64 MiB first, as openssl speed's figure is its steady rate: the first
  // cipher would otherwise pay for the heap growing to what the output's
  // garbage needs.
  const warm = crypto.createCipheriv(name, key, iv);
  for (let i = 0; i < kUpdates / 16; i++) warm.update(chunk);
  const start = process.hrtime.bigint();
  const cipher = crypto.createCipheriv(name, key, iv);
  for (let i = 0; i < kUpdates; i++) cipher.update(chunk);
  cipher.final();
  print(name, kUpdates * chunk.length / seconds(start));
}

(async () => {
  const { subtle } = globalThis.crypto;
  const key = await subtle.importKey('raw', Buffer.alloc(16, 1), 'AES-GCM', false, ['encrypt']);
  const iv = new Uint8Array(12);
  const encrypt = () => subtle.encrypt({ name: 'AES-GCM', iv }, key, chunk);
  // About one second of jobs, `width` at a time.
  async function rate(width) {
    const start = process.hrtime.bigint();
    let done = 0;
    const lane = async () => {
      while (seconds(start) < 1) {
        await encrypt();
        done++;
      }
    };
    await Promise.all(Array.from({ length: width }, lane));
    return done * chunk.length / seconds(start);
  }
  print('gcm-job-serial', await rate(1));
  print('gcm-job-async', await rate(32));
})();
)js";

// argv run with its standard error dropped (openssl's progress lines).
std::string Quiet(std::vector<std::string> args) {
  args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null"});
  return fesk_bench::RunProcess(args);
}

// Bytes per second of `openssl speed -mr -evp <cipher> -bytes 16384`.
double OpenSslFigure(const std::string& openssl, const char* cipher) {
  const std::string output = Quiet({openssl, "speed", "-mr", "-elapsed", "-seconds", "1", "-evp",
                                    cipher, "-bytes", "16384"});
  const size_t at = output.find("+F:");
  if (at == std::string::npos) return 0;
  const std::string line = output.substr(at, output.find('\n', at) - at);
  return atof(line.c_str() + line.rfind(':') + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 1;
  const std::string openssl = argc > 2 ? argv[2] : "/usr/bin/openssl";
  fesk_bench::TempDir dir("ciphers");
  const std::string script = dir.Write("bench.js", kScript);

  // Each fesk row and the openssl cipher it is set against.
  const std::vector<std::pair<std::string, const char*>> rows = {
      {"aes-128-gcm", "aes-128-gcm"},
      {"aes-256-gcm", "aes-256-gcm"},
      {"aes-256-cbc", "aes-256-cbc"},
      {"chacha20-poly1305", "chacha20-poly1305"},
      {"gcm-job-serial", "aes-128-gcm"},
      {"gcm-job-async", "aes-128-gcm"},
  };
  std::map<std::string, double> reference;
  std::map<std::string, double> fesk;
  for (int round = 0; round < rounds; ++round) {
    for (const char* cipher : {"aes-128-gcm", "aes-256-gcm", "aes-256-cbc", "chacha20-poly1305"}) {
      reference[cipher] = std::max(reference[cipher], OpenSslFigure(openssl, cipher));
    }
    const std::string output = fesk_bench::RunProcess({FESK_EXECUTABLE, script});
    for (const auto& row : rows) {
      fesk[row.first] =
          std::max(fesk[row.first], fesk_bench::FeskFigure(output, row.first.c_str(), 0));
    }
  }

  printf("best of %d; MB/s of 16 KiB pieces; ratio = fesk / openssl speed\n", rounds);
  printf("%-20s %-18s %10s %10s %8s\n", "fesk", "openssl", "openssl", "fesk", "ratio");
  for (const auto& [name, cipher] : rows) {
    const double ref = reference[cipher];
    const double ours = fesk[name];
    printf("%-20s %-18s %10.1f %10.1f %8.2f\n", name.c_str(), cipher, ref / 1e6, ours / 1e6,
           ref > 0 ? ours / ref : 0);
  }
  return 0;
}
