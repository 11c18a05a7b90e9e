// Public-key operations: fesk's crypto module against a plain C loop over
// the same OpenSSL (this program), in one run:
//  - key generation for RSA-2048, EC P-256, Ed25519 and X25519
//    (generateKeyPairSync, and generateKeyPair with 32 in flight on the
//    thread pool), against EVP_PKEY_keygen with a fresh context per key;
//  - key agreement on P-256, X25519 and the 2048-bit MODP group
//    (crypto.diffieHellman at once and with a callback), against
//    EVP_PKEY_derive with a fresh context and peer per secret;
//  - RSA-OAEP (2048 bits, SHA-256) encryption and decryption
//    (publicEncrypt/privateDecrypt, and subtle.encrypt/decrypt with 32 in
//    flight), against EVP_PKEY_encrypt/decrypt with a fresh context.
// Both sides count operations per second over about one second of wall
// time; fesk times its own loops (start-up excluded). Figures are the best
// of the rounds (the two sides alternate); ratio = fesk / C, above 1 when
// fesk is faster. The asynchronous rows use the thread pool's threads
// against one C thread and may pass 1. Build with CMAKE_BUILD_TYPE=Release
// for figures.
//
// Usage: bench_public_key [rounds]
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

// Prints one "name value" line per row, the value in operations per second. The names must match
// the keys CFigures fills and the rows main prints; the asynchronous form adds "-async". syncRate
// stops under the same rule as CRate: at least four operations and at least one second. asyncRate
// starts 32 operations and lets each completion start another; once a second has passed it starts
// no more and resolves when the last one in flight ends, so the drain counts in both the total and
// the time.
const char kScript[] = R"js(
'use strict';
const crypto = require('crypto');
const { subtle } = globalThis.crypto;
const print = (name, value) => console.log(`${name} ${value}`);
const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;

function syncRate(operation) {
  const start = process.hrtime.bigint();
  let count = 0;
  while (count < 4 || seconds(start) < 1) {
    operation();
    count++;
  }
  return count / seconds(start);
}

// `operation(callback)` kept 32 deep for about a second.
function asyncRate(operation) {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    let finished = 0;
    let inFlight = 0;
    let stopped = false;
    const next = () => {
      inFlight++;
      operation((error) => {
        if (error) return reject(error);
        inFlight--;
        finished++;
        if (seconds(start) >= 1) stopped = true;
        if (!stopped) next();
        else if (inFlight === 0) resolve(finished / seconds(start));
      });
    };
    for (let i = 0; i < 32; i++) next();
  });
}

const keygens = [
  ['keygen-rsa2048', 'rsa', { modulusLength: 2048 }],
  ['keygen-p256', 'ec', { namedCurve: 'P-256' }],
  ['keygen-ed25519', 'ed25519', undefined],
  ['keygen-x25519', 'x25519', undefined],
];
const agreements = [
  ['derive-p256', 'ec', { namedCurve: 'P-256' }],
  ['derive-x25519', 'x25519', undefined],
  ['derive-modp14', 'dh', { group: 'modp14' }],
];
const message = Buffer.alloc(32, 7);

(async () => {
  for (const [name, type, options] of keygens) {
    print(name, syncRate(() => crypto.generateKeyPairSync(type, options)));
    print(`${name}-async`, await asyncRate((done) => crypto.generateKeyPair(type, options, done)));
  }
  for (const [name, type, options] of agreements) {
    const own = crypto.generateKeyPairSync(type, options);
    const peer = crypto.generateKeyPairSync(type, options);
    const keys = { privateKey: own.privateKey, publicKey: peer.publicKey };
    print(name, syncRate(() => crypto.diffieHellman(keys)));
    print(`${name}-async`, await asyncRate((done) => crypto.diffieHellman(keys, done)));
  }
  const rsa = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  const oaep = (key) => ({ key, oaepHash: 'sha256' });
  const sealed = crypto.publicEncrypt(oaep(rsa.publicKey), message);
  print('oaep-encrypt', syncRate(() => crypto.publicEncrypt(oaep(rsa.publicKey), message)));
  print('oaep-decrypt', syncRate(() => crypto.privateDecrypt(oaep(rsa.privateKey), sealed)));
  const algorithm = { name: 'RSA-OAEP', hash: 'SHA-256' };
  const encryptKey = await subtle.importKey('spki', rsa.publicKey.export({ type: 'spki',
    format: 'der' }), algorithm, false, ['encrypt']);
  const decryptKey = await subtle.importKey('pkcs8', rsa.privateKey.export({ type: 'pkcs8',
    format: 'der' }), algorithm, false, ['decrypt']);
  const viaPromise = (promise, done) => promise.then(() => done(), done);
  print('oaep-encrypt-async', await asyncRate((done) =>
    viaPromise(subtle.encrypt({ name: 'RSA-OAEP' }, encryptKey, message), done)));
  print('oaep-decrypt-async', await asyncRate((done) =>
    viaPromise(subtle.decrypt({ name: 'RSA-OAEP' }, decryptKey, sealed), done)));
})();
)js";

using fesk_bench::Clock;

// Operations per second of `operation` over about one second.
double CRate(const std::function<void()>& operation) {
  // The floor of four operations keeps a slow operation from being judged on one or two samples.
  // At 400 ms each, three operations already pass 1000 ms, but a fourth still runs and the result
  // is 4 / 1.6 = 2.5 per second. The clock is read after every operation, as syncRate does in the
  // script, so both sides carry that cost.
  const Clock::time_point start = Clock::now();
  long count = 0;
  double elapsed = 0;
  while (count < 4 || elapsed < 1000) {
    operation();
    count++;
    elapsed = fesk_bench::Millis(Clock::now() - start);
  }
  return count / (elapsed / 1000);
}

// Does not return, so callers use their results without further checks and free nothing on the
// error path. The table is printed after the last round, so a failure here leaves no partial
// figures.
[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "OpenSSL failed: %s\n", what);
  exit(1);
}

// A key of `id` made with `setup` on a fresh key-generation context.
EVP_PKEY* Generate(int id, const std::function<void(EVP_PKEY_CTX*)>& setup) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(id, nullptr);
  // The init call selects key generation on the context; OpenSSL accepts the size and curve
  // settings only after it, so setup has to run between init and keygen.
  if (context == nullptr || EVP_PKEY_keygen_init(context) <= 0) Fail("keygen init");
  setup(context);
  // Null asks EVP_PKEY_keygen to allocate the key. The caller owns the result and must free it.
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(context, &key) <= 0) Fail("keygen");
  EVP_PKEY_CTX_free(context);
  return key;
}

// Makes a key in the group held by `parameters`, which stays the caller's and can serve many
// calls. Two keys made from the same parameters share a group, as key agreement requires.
EVP_PKEY* GenerateFrom(EVP_PKEY* parameters) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(parameters, nullptr);
  EVP_PKEY* key = nullptr;
  if (context == nullptr || EVP_PKEY_keygen_init(context) <= 0 ||
      EVP_PKEY_keygen(context, &key) <= 0) {
    Fail("keygen from parameters");
  }
  EVP_PKEY_CTX_free(context);
  return key;
}

// Ed25519 and X25519 have a fixed curve, so there is nothing to set. RSA and EC need a size or a
// curve, and these must stay equal to the options in the script's `keygens` for the ratio to
// compare like with like.
const auto kNoSetup = [](EVP_PKEY_CTX*) {};
const auto kRsa2048 = [](EVP_PKEY_CTX* context) {
  if (EVP_PKEY_CTX_set_rsa_keygen_bits(context, 2048) <= 0) Fail("rsa bits");
};
const auto kP256 = [](EVP_PKEY_CTX* context) {
  if (EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context, NID_X9_62_prime256v1) <= 0) Fail("curve");
};

// One whole agreement, with the context, the peer and the output buffer set up anew each time. The
// secret is dropped on return, since only the time matters.
void Derive(EVP_PKEY* own, EVP_PKEY* peer) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(own, nullptr);
  size_t length = 0;
  // The order is fixed: init, then peer, then a derive with a null buffer, which only reports the
  // size needed. Setting the peer also validates its public key, so that check is part of each
  // measured operation.
  if (context == nullptr || EVP_PKEY_derive_init(context) <= 0 ||
      EVP_PKEY_derive_set_peer(context, peer) <= 0 ||
      EVP_PKEY_derive(context, nullptr, &length) <= 0) {
    Fail("derive setup");
  }
  std::vector<unsigned char> secret(length);
  if (EVP_PKEY_derive(context, secret.data(), &length) <= 0) Fail("derive");
  EVP_PKEY_CTX_free(context);
}

// OAEP with SHA-256 for OAEP and MGF1, as subtle and publicEncrypt use it.
void Oaep(EVP_PKEY* key, bool encrypt, const std::vector<unsigned char>& input,
          std::vector<unsigned char>* output) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  const int init = encrypt ? EVP_PKEY_encrypt_init(context) : EVP_PKEY_decrypt_init(context);
  // OpenSSL requires the OAEP padding mode to be in place before the two digests are set.
  if (init <= 0 || EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha256()) <= 0) {
    Fail("oaep setup");
  }
  // Both functions have the same signature, so one size-then-run sequence serves both directions.
  const auto run = encrypt ? EVP_PKEY_encrypt : EVP_PKEY_decrypt;
  size_t length = 0;
  if (run(context, nullptr, &length, input.data(), input.size()) <= 0) Fail("oaep size");
  output->resize(length);
  if (run(context, output->data(), &length, input.data(), input.size()) <= 0) Fail("oaep");
  // The size query gives an upper bound: 256 bytes for a 2048-bit key. Decrypting the 32-byte
  // message writes only 32, and `length` is updated to that, so this trims the vector; without it
  // the comparison in CFigures would see trailing bytes. `input` and `output` must be different
  // vectors, because `output` is resized before `input` is read.
  output->resize(length);
  EVP_PKEY_CTX_free(context);
}

// Runs the nine C loops one after another, each for about a second, with new keys on every call.
// The map's keys also tell main which figures to look for in the script's output.
std::map<std::string, double> CFigures() {
  std::map<std::string, double> figures;
  // The key is freed inside the timed operation, so memory does not grow with the count and the
  // release is part of the cost.
  figures["keygen-rsa2048"] = CRate([] { EVP_PKEY_free(Generate(EVP_PKEY_RSA, kRsa2048)); });
  figures["keygen-p256"] = CRate([] { EVP_PKEY_free(Generate(EVP_PKEY_EC, kP256)); });
  figures["keygen-ed25519"] = CRate([] { EVP_PKEY_free(Generate(EVP_PKEY_ED25519, kNoSetup)); });
  figures["keygen-x25519"] = CRate([] { EVP_PKEY_free(Generate(EVP_PKEY_X25519, kNoSetup)); });

  EVP_PKEY* modp14 = nullptr;
  {
    // The 2048-bit MODP group by name, as a parameter key.
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    if (context == nullptr || EVP_PKEY_paramgen_init(context) <= 0) Fail("dh context");
    // The parameter array keeps a pointer to the name, not a copy; a length of 0 means the
    // string's own length is used. The end marker is required, as OpenSSL reads the array up to
    // it.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string("group", const_cast<char*>("modp_2048"), 0),
        OSSL_PARAM_construct_end()};
    if (EVP_PKEY_CTX_set_params(context, params) <= 0 ||
        EVP_PKEY_paramgen(context, &modp14) <= 0) {
      Fail("dh group");
    }
    EVP_PKEY_CTX_free(context);
  }
  const struct {
    const char* name;
    std::function<EVP_PKEY*()> make;
  } agreements[] = {
      {"derive-p256", [] { return Generate(EVP_PKEY_EC, kP256); }},
      {"derive-x25519", [] { return Generate(EVP_PKEY_X25519, kNoSetup); }},
      {"derive-modp14", [&] { return GenerateFrom(modp14); }},
  };
  // The keys are made before timing starts, so only Derive is measured. The DH entry reads
  // `modp14` by reference, so the parameters can be freed only after this loop.
  for (const auto& [name, make] : agreements) {
    EVP_PKEY* own = make();
    EVP_PKEY* peer = make();
    figures[name] = CRate([&] { Derive(own, peer); });
    EVP_PKEY_free(own);
    EVP_PKEY_free(peer);
  }
  EVP_PKEY_free(modp14);

  EVP_PKEY* rsa = Generate(EVP_PKEY_RSA, kRsa2048);
  const std::vector<unsigned char> message(32, 7);
  std::vector<unsigned char> sealed;
  std::vector<unsigned char> opened;
  // Seals the message once, untimed, to give the decryption loop its input.
  Oaep(rsa, true, message, &sealed);
  figures["oaep-encrypt"] = CRate([&] { Oaep(rsa, true, message, &opened); });
  figures["oaep-decrypt"] = CRate([&] { Oaep(rsa, false, sealed, &opened); });
  // `opened` holds ciphertext after the encryption loop and plaintext after the decryption loop,
  // so this check depends on decryption running last.
  if (opened != message) Fail("oaep round trip");
  EVP_PKEY_free(rsa);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number, zero and negative values all give one round.
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 1;
  fesk_bench::TempDir dir("public-key");
  const std::string script = dir.Write("bench.js", kScript);

  std::map<std::string, double> reference;
  std::map<std::string, double> fesk;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& [name, value] : CFigures()) {
      // A missing key starts at 0, so the first round's rate is taken as it is. These are rates,
      // so the best is the largest: 900 then 1000 keeps 1000.
      reference[name] = std::max(reference[name], value);
    }
    // Runs after CFigures has returned, so the two sides do not compete for the processor.
    const std::string output = fesk_bench::RunProcess({FESK_EXECUTABLE, script});
    for (const auto& [name, value] : reference) {
      fesk[name] = std::max(fesk[name], fesk_bench::FeskFigure(output, name.c_str(), 0));
      const std::string async = name + "-async";
      fesk[async] = std::max(fesk[async], fesk_bench::FeskFigure(output, async.c_str(), 0));
    }
  }

  printf("best of %d; operations/s; ratio = fesk / C loop on the same OpenSSL\n", rounds);
  printf("%-24s %12s %12s %8s\n", "operation", "C", "fesk", "ratio");
  // Sets the print order, since the maps sort by name. A name that is in neither map would print
  // as zeros.
  const char* rows[] = {"keygen-rsa2048", "keygen-p256",   "keygen-ed25519", "keygen-x25519",
                        "derive-p256",    "derive-x25519", "derive-modp14",  "oaep-encrypt",
                        "oaep-decrypt"};
  for (const char* name : rows) {
    const double ref = reference[name];
    // Both forms are set against the same single-threaded C figure. With C at 1000, a synchronous
    // 800 prints 0.80 and an asynchronous 3000 prints 3.00.
    for (const std::string& row : {std::string(name), std::string(name) + "-async"}) {
      const double ours = fesk[row];
      printf("%-24s %12.1f %12.1f %8.2f\n", row.c_str(), ref, ours, ref > 0 ? ours / ref : 0);
    }
  }
  return 0;
}
