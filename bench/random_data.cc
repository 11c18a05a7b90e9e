// Random data: fesk's crypto module against a plain C loop over OpenSSL's
// RAND_bytes, in one run:
//  - 1M draws of 32 bytes (randomBytes(32); the callback form keeps 1000
//    draws in flight on the thread pool);
//  - one draw of 64 MiB (randomBytes, synchronous and with a callback);
//  - 1M version-4 UUIDs as text (randomUUID, which draws bytes for 128
//    UUIDs at a time; and with disableEntropyCache, one draw each). There is
//    no callback form of randomUUID: its rows are synchronous only.
// The plain side draws the same sizes into a buffer (new memory for the
// 64 MiB draw; 16 bytes per UUID, formatted as hex). fesk times its own calls (start-up excluded).
// Rounds of the two sides alternate; best of the rounds, as operations per
// second (MB/s for the 64 MiB draw) and the ratio plain / fesk time.
// Build with CMAKE_BUILD_TYPE=Release for figures.
//
// Usage: bench_random_data [rounds]
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using fesk_bench::Clock;

constexpr int kDraws = 1000000;
constexpr size_t kLarge = size_t{64} << 20;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Draw(unsigned char* data, size_t size) {
  if (RAND_bytes(data, static_cast<int>(size)) != 1) {
    fprintf(stderr, "RAND_bytes failed\n");
    exit(1);
  }
}

template <typename Fn>
double Time(Fn fn) {
  const auto start = Clock::now();
  fn();
  return Seconds(Clock::now() - start);
}

double PlainSmallDraws() {
  unsigned char bytes[32];
  return Time([&] {
    for (int i = 0; i < kDraws; ++i) Draw(bytes, sizeof(bytes));
  });
}

// New memory each time, as randomBytes returns a new buffer: the first
// touch of its pages is part of the cost on both sides.
double PlainLargeDraw() {
  return Time([&] {
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[kLarge]);
    Draw(bytes.get(), kLarge);
  });
}

double PlainUuids() {
  static const char kHex[] = "0123456789abcdef";
  unsigned char bytes[16];
  char text[37];
  size_t total = 0;
  const double seconds = Time([&] {
    for (int i = 0; i < kDraws; ++i) {
      Draw(bytes, sizeof(bytes));
      bytes[6] = (bytes[6] & 0x0f) | 0x40;
      bytes[8] = (bytes[8] & 0x3f) | 0x80;
      char* out = text;
      for (int j = 0; j < 16; ++j) {
        if (j == 4 || j == 6 || j == 8 || j == 10) *out++ = '-';
        *out++ = kHex[bytes[j] >> 4];
        *out++ = kHex[bytes[j] & 15];
      }
      *out = '\0';
      total += static_cast<size_t>(text[0]);
    }
  });
  if (total == 0) puts("");
  return seconds;
}

// The fesk side: prints "<name> <seconds>" per row.
constexpr char kScript[] = R"JS('use strict';
const { randomBytes, randomUUID } = require('crypto');
const draws = 1e6, large = 64 * 1024 * 1024;
const now = () => Number(process.hrtime.bigint()) / 1e9;
const report = (name, start) => console.log(`${name} ${now() - start}`);
let start = now();
for (let i = 0; i < draws; i++) randomBytes(32);
report('32-byte draws sync', start);
start = now();
randomBytes(large);
report('64 MiB draw sync', start);
start = now();
for (let i = 0; i < draws; i++) randomUUID();
report('UUIDs', start);
start = now();
for (let i = 0; i < draws; i++) randomUUID({ disableEntropyCache: true });
report('UUIDs uncached', start);
start = now();
let started = 0, finished = 0;
const next = () => {
  if (finished === draws) {
    report('32-byte draws async', start);
    start = now();
    randomBytes(large, () => report('64 MiB draw async', start));
    return;
  }
  if (started < draws) {
    started++;
    randomBytes(32, () => { finished++; next(); });
  }
};
for (let i = 0; i < 1000; i++) next();
)JS";

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 3;
  fesk_bench::TempDir dir("random");
  const std::string path = dir.Write("script.js", kScript, sizeof(kScript) - 1);

  double small = 1e30, big = 1e30, uuids = 1e30;
  std::vector<std::string> outputs;
  for (int round = 0; round < rounds; ++round) {
    small = std::min(small, PlainSmallDraws());
    big = std::min(big, PlainLargeDraw());
    uuids = std::min(uuids, PlainUuids());
    outputs.push_back(fesk_bench::RunProcess({FESK_EXECUTABLE, path}));
  }

  printf("operations per second (MB/s for 64 MiB), best of %d; ratio = plain time / fesk time\n",
         rounds);
  printf("%-22s %12s %12s %8s\n", "operation", "plain C", "fesk", "ratio");
  const struct {
    const char* name;
    double plain;
    double count;
  } rows[] = {
      {"32-byte draws sync", small, kDraws},  {"32-byte draws async", small, kDraws},
      {"64 MiB draw sync", big, kLarge / 1e6}, {"64 MiB draw async", big, kLarge / 1e6},
      {"UUIDs", uuids, kDraws},               {"UUIDs uncached", uuids, kDraws},
  };
  for (const auto& row : rows) {
    double fesk = 1e30;
    for (const std::string& output : outputs) {
      fesk = std::min(fesk, fesk_bench::FeskFigure(output, row.name, 1e30));
    }
    printf("%-22s %12.0f %12.0f %8.2f\n", row.name, row.count / row.plain, row.count / fesk,
           row.plain / fesk);
  }
  return 0;
}
