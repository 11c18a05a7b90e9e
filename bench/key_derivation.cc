// Key derivation: fesk's crypto module against a plain C program calling
// the same OpenSSL functions, in one run:
//  - PBKDF2-HMAC-SHA-256, 100,000 iterations, 32 bytes (PKCS5_PBKDF2_HMAC);
//  - scrypt, N 16384, r 8, p 1, 64 bytes (EVP_PBE_scrypt);
// each as one synchronous derivation and as 8 derivations in flight with
// callbacks. fesk's callbacks run on libuv's thread pool (4 threads by
// default), so the plain side runs its 8 derivations on 4 threads too.
// fesk times its own calls (start-up excluded). Rounds of the two sides
// alternate; best of the rounds, as derivations per second and the ratio
// plain time / fesk time. Build with CMAKE_BUILD_TYPE=Release for figures.
//
// Usage: bench_key_derivation [rounds]
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using fesk_bench::Clock;

constexpr int kInFlight = 8;
constexpr int kPoolThreads = 4;

template <typename Fn>
double Time(Fn fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Pbkdf2() {
  unsigned char out[32];
  if (PKCS5_PBKDF2_HMAC("password", 8, reinterpret_cast<const unsigned char*>("salt"), 4, 100000,
                        EVP_sha256(), sizeof(out), out) != 1) {
    fprintf(stderr, "PKCS5_PBKDF2_HMAC failed\n");
    exit(1);
  }
}

void Scrypt() {
  unsigned char out[64];
  if (EVP_PBE_scrypt("password", 8, reinterpret_cast<const unsigned char*>("salt"), 4, 16384, 8,
                     1, 32 << 20, out, sizeof(out)) != 1) {
    fprintf(stderr, "EVP_PBE_scrypt failed\n");
    exit(1);
  }
}

// kInFlight derivations over kPoolThreads threads.
double Parallel(void (*derive)()) {
  return Time([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kPoolThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kInFlight / kPoolThreads; ++i) derive();
      });
    }
    for (std::thread& thread : threads) thread.join();
  });
}

// The fesk side: prints "<name> <seconds>" per row.
constexpr char kScript[] = R"JS('use strict';
const { pbkdf2, pbkdf2Sync, scrypt, scryptSync } = require('crypto');
const now = () => Number(process.hrtime.bigint()) / 1e9;
const report = (name, start) => console.log(`${name} ${now() - start}`);
const cost = { N: 16384, r: 8, p: 1 };
let start = now();
pbkdf2Sync('password', 'salt', 100000, 32, 'sha256');
report('pbkdf2 sync', start);
start = now();
scryptSync('password', 'salt', 64, cost);
report('scrypt sync', start);
const inFlight = (name, derive, then) => {
  const begun = now();
  let left = 8;
  for (let i = 0; i < 8; i++) {
    derive((error) => {
      if (error) throw error;
      if (--left === 0) {
        report(name, begun);
        then();
      }
    });
  }
};
inFlight('pbkdf2 async x8', (cb) => pbkdf2('password', 'salt', 100000, 32, 'sha256', cb),
         () => inFlight('scrypt async x8', (cb) => scrypt('password', 'salt', 64, cost, cb),
                        () => {}));
)JS";

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 3;
  fesk_bench::TempDir dir("kdf");
  const std::string path = dir.Write("script.js", kScript, sizeof(kScript) - 1);

  double pbkdf2 = 1e30, scrypt = 1e30, pbkdf2_parallel = 1e30, scrypt_parallel = 1e30;
  std::vector<std::string> outputs;
  for (int round = 0; round < rounds; ++round) {
    pbkdf2 = std::min(pbkdf2, Time(Pbkdf2));
    scrypt = std::min(scrypt, Time(Scrypt));
    pbkdf2_parallel = std::min(pbkdf2_parallel, Parallel(Pbkdf2));
    scrypt_parallel = std::min(scrypt_parallel, Parallel(Scrypt));
    outputs.push_back(fesk_bench::RunProcess({FESK_EXECUTABLE, path}));
  }

  printf("derivations per second, best of %d; ratio = plain time / fesk time\n", rounds);
  printf("%-18s %10s %10s %8s\n", "operation", "plain C", "fesk", "ratio");
  const struct {
    const char* name;
    double plain;
    double count;
  } rows[] = {
      {"pbkdf2 sync", pbkdf2, 1},
      {"pbkdf2 async x8", pbkdf2_parallel, kInFlight},
      {"scrypt sync", scrypt, 1},
      {"scrypt async x8", scrypt_parallel, kInFlight},
  };
  for (const auto& row : rows) {
    double fesk = 1e30;
    for (const std::string& output : outputs) {
      fesk = std::min(fesk, fesk_bench::FeskFigure(output, row.name, 1e30));
    }
    printf("%-18s %10.2f %10.2f %8.2f\n", row.name, row.count / row.plain, row.count / fesk,
           row.plain / fesk);
  }
  return 0;
}
