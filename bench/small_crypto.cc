// Small crypto calls, fesk's crypto module against plain C loops over the
// same OpenSSL, in one run:
//  - 1M createHash('sha256').update(64 bytes).digest(), and 1M one-shot
//    crypto.hash('sha256', 64 bytes, 'buffer'), against a loop over
//    EVP_Digest of the same 64 bytes;
//  - 1M randomBytes(32) against a loop over RAND_bytes of 32 bytes;
//  - resident memory after 100k, 1M and 3M createHash calls of two updates
//    each (which make a native hash object apiece), then as many
//    randomBytes(32): the objects' native memory is counted with the
//    collector, so it should stay flat once the heaps have grown to what
//    the rate of garbage needs (by the first million calls).
// fesk times its own loops (start-up excluded). Figures are nanoseconds a
// call, best of the rounds (the two sides alternate); the ratio is C's time
// over fesk's (the goal is at least 0.5). Build with CMAKE_BUILD_TYPE=Release
// for figures.
//
// Usage: bench_small_crypto [rounds]
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench_support.h"

namespace {

using fesk_bench::Clock;

constexpr int kCalls = 1000000;

const char kScript[] = R"js(
'use strict';
const crypto = require('crypto');
const print = (name, value) => console.log(`${name} ${value}`);
const data = Buffer.alloc(64, 7);
const n = 1000000;
function time(name, call) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; i++) call();
  print(name, Number(process.hrtime.bigint() - start) / n);
}
time('createHash', () => crypto.createHash('sha256').update(data).digest());
time('hash', () => crypto.hash('sha256', data, 'buffer'));
time('randomBytes', () => crypto.randomBytes(32));
const rss = () => process.memoryUsage.rss() / 1048576;
function memory(name, call) {
  let i = 0;
  for (const mark of [n / 10, n, 3 * n]) {
    for (; i < mark; i++) call();
    print(`${name}-${mark}`, rss());
  }
}
memory('hash-objects', () => crypto.createHash('sha256').update(data).update(data).digest());
memory('random-objects', () => crypto.randomBytes(32));
)js";

double NanosPerCall(const std::function<void()>& call) {
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) call();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  fesk_bench::TempDir dir("small-crypto");
  const std::string script = dir.Write("bench.js", kScript);

  unsigned char data[64];
  std::fill(data, data + sizeof(data), 7);
  unsigned char out[EVP_MAX_MD_SIZE];
  double digest = 1e30;
  double random = 1e30;
  double create_hash = 1e30;
  double one_shot = 1e30;
  double random_bytes = 1e30;
  std::string memory;
  for (int round = 0; round < rounds; ++round) {
    digest = std::min(digest, NanosPerCall([&] {
      unsigned int length;
      if (EVP_Digest(data, sizeof(data), out, &length, EVP_sha256(), nullptr) != 1) abort();
    }));
    random = std::min(random, NanosPerCall([&] {
      if (RAND_bytes(out, 32) != 1) abort();
    }));
    const std::string output = fesk_bench::RunProcess({FESK_EXECUTABLE, script});
    create_hash = std::min(create_hash, fesk_bench::FeskFigure(output, "createHash", 1e30));
    one_shot = std::min(one_shot, fesk_bench::FeskFigure(output, "hash", 1e30));
    random_bytes = std::min(random_bytes, fesk_bench::FeskFigure(output, "randomBytes", 1e30));
    memory = output;
  }

  printf("best of %d; ns a call; ratio = C / fesk (goal: at least 0.5)\n", rounds);
  printf("%-38s %10s %10s %7s\n", "call", "C", "fesk", "ratio");
  const struct {
    const char* name;
    double c;
    double fesk;
  } rows[] = {
      {"createHash(sha256).update(64).digest()", digest, create_hash},
      {"crypto.hash(sha256, 64 bytes)", digest, one_shot},
      {"randomBytes(32)", random, random_bytes},
  };
  for (const auto& row : rows) {
    printf("%-38s %10.0f %10.0f %7.2f\n", row.name, row.c, row.fesk, row.c / row.fesk);
  }
  printf("resident memory (MiB) after 100k, 1M and 3M calls, last round\n");
  for (const char* name : {"hash-objects", "random-objects"}) {
    printf("  %-16s", name);
    for (const int mark : {kCalls / 10, kCalls, 3 * kCalls}) {
      const std::string key = std::string(name) + "-" + std::to_string(mark);
      printf(" %8.1f", fesk_bench::FeskFigure(memory, key.c_str(), 0));
    }
    printf("\n");
  }
  return 0;
}
