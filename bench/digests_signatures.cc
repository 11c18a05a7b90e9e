// Digests, HMAC and signatures: fesk's crypto module against OpenSSL's own
// `openssl speed` on the same library, in one run:
//  - SHA-256, SHA-1 and MD5 of 1 GiB fed in 64 KiB updates (createHash),
//    and 1M one-shot digests of 64 bytes (crypto.hash), against
//    `openssl speed -evp <digest> -bytes 65536` and `-bytes 64`; for
//    SHA-256 also 1M digests of 64 bytes each through its own object
//    (createHash(...).update(...).digest()), against `-bytes 64`;
//  - HMAC-SHA-256 the same way (createHmac), against
//    `openssl speed -hmac sha256` at both sizes;
//  - sign and verify with RSA-2048 (PKCS #1 v1.5, SHA-256), ECDSA P-256
//    (SHA-256) and Ed25519, synchronous (crypto.sign/verify) and with a
//    callback (32 in flight on the thread pool), against
//    `openssl speed rsa2048 ecdsap256 ed25519`.
// openssl speed runs with -elapsed, so both sides count wall time; its
// signature figures sign a bare digest, fesk's hash 64 bytes first. The keys
// are made with the openssl command for the run. fesk times its own loops
// (start-up excluded). Figures are bytes or operations per second, best of
// the rounds (the two sides alternate); ratio = fesk / openssl, above 1 when
// fesk is faster. The callback rows use the thread pool's threads and may
// pass 1. Build with CMAKE_BUILD_TYPE=Release for figures.
//
// Usage: bench_digests_signatures [rounds] [openssl command]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

const char kScript[] = R"js(
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const [rsaFile, ecFile, edFile] = process.argv.slice(2);
const print = (name, value) => console.log(`${name} ${value}`);
const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;
const chunk = Buffer.alloc(65536, 1);
const small = Buffer.alloc(64, 2);
const macKey = Buffer.alloc(32, 3);
const kUpdates = 16384;
const kOneShots = 1000000;

function perSecond(count, run) {
  const start = process.hrtime.bigint();
  run();
  return count / seconds(start);
}

for (const name of ['sha256', 'sha1', 'md5']) {
  print(`${name}-65536`, perSecond(kUpdates * 65536, () => {
    const hash = crypto.createHash(name);
    for (let i = 0; i < kUpdates; i++) hash.update(chunk);
    hash.digest();
  }));
  print(`${name}-64`, perSecond(kOneShots * 64, () => {
    for (let i = 0; i < kOneShots; i++) crypto.hash(name, small, 'buffer');
  }));
}
print('createhash-sha256-64', perSecond(kOneShots * 64, () => {
  for (let i = 0; i < kOneShots; i++) crypto.createHash('sha256').update(small).digest();
}));
print('hmac-65536', perSecond(kUpdates * 65536, () => {
  const hmac = crypto.createHmac('sha256', macKey);
  for (let i = 0; i < kUpdates; i++) hmac.update(chunk);
  hmac.digest();
}));
print('hmac-64', perSecond(kOneShots * 64, () => {
  for (let i = 0; i < kOneShots; i++) crypto.createHmac('sha256', macKey).update(small).digest();
}));

// Operations per second over about one second.
function syncRate(operation) {
  const start = process.hrtime.bigint();
  let count = 0;
  while (count % 16 !== 0 || seconds(start) < 1) {
    operation();
    count++;
  }
  return count / seconds(start);
}

function asyncRate(operation, done) {
  const start = process.hrtime.bigint();
  let finished = 0;
  let stopped = false;
  let inFlight = 0;
  const next = () => {
    inFlight++;
    operation((error) => {
      if (error) throw error;
      inFlight--;
      finished++;
      if (!stopped && seconds(start) >= 1) stopped = true;
      if (!stopped) next();
      else if (inFlight === 0) done(finished / seconds(start));
    });
  };
  for (let i = 0; i < 32; i++) next();
}

const keys = [
  ['rsa2048', rsaFile, 'sha256'],
  ['ecdsap256', ecFile, 'sha256'],
  ['ed25519', edFile, null],
];
const rows = [];
for (const [name, file, digest] of keys) {
  const privateKey = crypto.createPrivateKey(fs.readFileSync(file));
  const publicKey = crypto.createPublicKey(privateKey);
  const signature = crypto.sign(digest, small, privateKey);
  print(`${name}-sign`, syncRate(() => crypto.sign(digest, small, privateKey)));
  print(`${name}-verify`, syncRate(() => crypto.verify(digest, small, publicKey, signature)));
  rows.push([`${name}-sign-async`, (callback) => crypto.sign(digest, small, privateKey, callback)]);
  rows.push([`${name}-verify-async`,
             (callback) => crypto.verify(digest, small, publicKey, signature, callback)]);
}
(function runAsync(index) {
  if (index === rows.length) return;
  const [name, operation] = rows[index];
  asyncRate(operation, (rate) => {
    print(name, rate);
    runAsync(index + 1);
  });
})(0);
)js";

// argv run with its standard error dropped (openssl's progress lines).
std::string Quiet(std::vector<std::string> args) {
  args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null"});
  return fesk_bench::RunProcess(args);
}

// The figure after `+F...:` lines of `openssl speed -mr`: for a digest the
// bytes per second at the one size asked for; for the signature keys the
// sign and verify rates.
std::map<std::string, double> OpenSslFigures(const std::string& openssl) {
  std::map<std::string, double> figures;
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {openssl, "speed", "-mr", "-elapsed", "-seconds", "1"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Quiet(argv);
  };
  auto last_field = [](const std::string& output, const char* prefix) {
    const size_t at = output.find(prefix);
    if (at == std::string::npos) return 0.0;
    const size_t end = output.find('\n', at);
    const std::string line = output.substr(at, end - at);
    return atof(line.c_str() + line.rfind(':') + 1);
  };
  for (const char* name : {"sha256", "sha1", "md5"}) {
    for (const char* size : {"65536", "64"}) {
      figures[std::string(name) + "-" + size] =
          last_field(run({"-evp", name, "-bytes", size}), "+F:");
    }
  }
  for (const char* size : {"65536", "64"}) {
    figures[std::string("hmac-") + size] = last_field(run({"-hmac", "sha256", "-bytes", size}),
                                                      "+F:");
  }
  const std::string signatures = run({"rsa2048", "ecdsap256", "ed25519"});
  // "+F2:n:bits:sign/s:verify/s", "+F4:..." and "+F6:n:bits:name:sign/s:verify/s".
  for (const auto& [prefix, name] : std::vector<std::pair<std::string, std::string>>{
           {"+F2:", "rsa2048"}, {"+F4:", "ecdsap256"}, {"+F6:", "ed25519"}}) {
    const size_t at = signatures.find(prefix);
    if (at == std::string::npos) continue;
    std::string line = signatures.substr(at, signatures.find('\n', at) - at);
    const size_t last = line.rfind(':');
    const size_t before = line.rfind(':', last - 1);
    figures[name + "-sign"] = atof(line.c_str() + before + 1);
    figures[name + "-verify"] = atof(line.c_str() + last + 1);
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 1;
  const std::string openssl = argc > 2 ? argv[2] : "/usr/bin/openssl";
  fesk_bench::TempDir dir("digests-signatures");
  const std::string script = dir.Write("bench.js", kScript);
  // genpkey writes the key's PEM to its standard output.
  const std::string rsa = dir.Write(
      "rsa.pem", Quiet({openssl, "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                         "rsa_keygen_bits:2048"}));
  const std::string ec = dir.Write(
      "ec.pem", Quiet({openssl, "genpkey", "-algorithm", "EC", "-pkeyopt",
                                        "ec_paramgen_curve:P-256"}));
  const std::string ed =
      dir.Write("ed.pem", Quiet({openssl, "genpkey", "-algorithm", "ED25519"}));

  std::map<std::string, double> reference;
  std::map<std::string, double> fesk;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& [name, value] : OpenSslFigures(openssl)) {
      reference[name] = std::max(reference[name], value);
    }
    const std::string output = fesk_bench::RunProcess({FESK_EXECUTABLE, script, rsa, ec, ed});
    for (const auto& [name, value] : reference) {
      fesk[name] = std::max(fesk[name], fesk_bench::FeskFigure(output, name.c_str(), 0));
      const std::string async = name + "-async";
      if (name == "sha256-64") {
        fesk["createhash-sha256-64"] = std::max(
            fesk["createhash-sha256-64"],
            fesk_bench::FeskFigure(output, "createhash-sha256-64", 0));
      }
      const double async_value = fesk_bench::FeskFigure(output, async.c_str(), -1);
      if (async_value >= 0) fesk[async] = std::max(fesk[async], async_value);
    }
  }

  printf("best of %d; MB/s for digests and HMAC (name-size), operations/s for signatures;\n"
         "ratio = fesk / openssl speed\n",
         rounds);
  printf("%-24s %14s %14s %8s\n", "operation", "openssl", "fesk", "ratio");
  const struct {
    const char* name;
    double scale;  // 1e6 for bytes per second, shown as MB/s
  } rows[] = {
      {"sha256-65536", 1e6},   {"sha256-64", 1e6},        {"createhash-sha256-64", 1e6},
      {"sha1-65536", 1e6},
      {"sha1-64", 1e6},        {"md5-65536", 1e6},        {"md5-64", 1e6},
      {"hmac-65536", 1e6},     {"hmac-64", 1e6},          {"rsa2048-sign", 1},
      {"rsa2048-verify", 1},   {"ecdsap256-sign", 1},     {"ecdsap256-verify", 1},
      {"ed25519-sign", 1},     {"ed25519-verify", 1},
  };
  for (const auto& [name, scale] : rows) {
    // The object form has no figure of its own in openssl speed.
    const double ref =
        reference[strcmp(name, "createhash-sha256-64") == 0 ? "sha256-64" : name];
    const double ours = fesk[name];
    printf("%-24s %14.1f %14.1f %8.2f\n", name, ref / scale, ours / scale,
           ref > 0 ? ours / ref : 0);
    const std::string async = std::string(name) + "-async";
    if (fesk.count(async) != 0) {
      printf("%-24s %14.1f %14.1f %8.2f\n", async.c_str(), ref, fesk[async],
             ref > 0 ? fesk[async] / ref : 0);
    }
  }
  return 0;
}
