// @stdout certificate checks done
'use strict';
// Certificate's signed public key and challenge functions on keys made with
// the openssl command (below), as strings in encodings and as buffers;
// timingSafeEqual; FIPS mode (this OpenSSL has no FIPS module) and engines.
const assert = require('assert');
const crypto = require('crypto');
const { Certificate } = crypto;

// openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out a.pem
// openssl spkac -key a.pem -challenge "this is a challenge" -digest sha256
const spkac =
  'MIIBTTCBtzCBnzANBgkqhkiG9w0BAQEFAAOBjQAwgYkCgYEArmLN6AI5NoBBVw8uKRjHMZT16xzmjnVg/w6BsuB/' +
  'llqVbHCTzvfRC++O3YtdxaUBv/EXjmE0RvdtYaLXJWn1mY+D36H7ddiny/cvTYOs2/KuXvHEL1P1QDei0HNIHVSd' +
  'XzgCsI6hcjn8m+6Xws5BiN+1tpyCa43ISw/sHklEHB0CAwEAARYTdGhpcyBpcyBhIGNoYWxsZW5nZTANBgkqhkiG' +
  '9w0BAQsFAAOBgQBBKqSA2CF0ItU/rD+6rZMDFIyrak8VCDRT/NtSZrMfHxkro6B7FuD4el6GOV/fxHqWQslp1QBz' +
  'rwmZLdbx489D9B7j6/87ho4MqNLs8j7K2OCxASr0f1OQgOU2jkP1HRIsQXhHtXQwaZh86/MtaSmWEz5n8K66ZtFs' +
  'ddiodTpa5w==';
// openssl pkey -in a.pem -pubout
const publicKey = `-----BEGIN PUBLIC KEY-----
MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCuYs3oAjk2gEFXDy4pGMcxlPXr
HOaOdWD/DoGy4H+WWpVscJPO99EL747di13FpQG/8ReOYTRG921hotclafWZj4Pf
oft12KfL9y9Ng6zb8q5e8cQvU/VAN6LQc0gdVJ1fOAKwjqFyOfyb7pfCzkGI37W2
nIJrjchLD+weSUQcHQIDAQAB
-----END PUBLIC KEY-----
`;
// The same structure with one bit of its signature changed.
const tampered = `${spkac.slice(0, -8)}ddiodTpa5g==`;

for (const certificate of [Certificate, new Certificate(), Certificate()]) {
  assert.strictEqual(certificate.verifySpkac(spkac), true);
  assert.strictEqual(certificate.verifySpkac(Buffer.from(spkac)), true);
  assert.strictEqual(certificate.verifySpkac(Buffer.from(spkac).toString('hex'), 'hex'), true);
  assert.strictEqual(certificate.exportPublicKey(spkac).toString(), publicKey);
  assert.strictEqual(certificate.exportChallenge(new TextEncoder().encode(spkac)).toString(),
                     'this is a challenge');
}
// Malformed input is an answer, not an error.
for (const input of [tampered, 'garbage', '', new Uint8Array(0)]) {
  assert.strictEqual(Certificate.verifySpkac(input), false);
}
assert.strictEqual(Certificate.exportPublicKey('garbage'), '');
assert.strictEqual(Certificate.exportChallenge('garbage'), '');
assert.throws(() => Certificate.verifySpkac(42), { code: 'ERR_INVALID_ARG_TYPE' });
assert.throws(() => Certificate.verifySpkac(spkac, 42), { code: 'ERR_INVALID_ARG_TYPE' });

// Comparison in constant time.
const { timingSafeEqual } = crypto;
assert.strictEqual(timingSafeEqual(Buffer.from('secret'), Buffer.from('secret')), true);
assert.strictEqual(timingSafeEqual(Buffer.from('secret'), Buffer.from('secreT')), false);
assert.strictEqual(timingSafeEqual(new Uint16Array([1]), new Uint8Array([1, 0])), true);
assert.strictEqual(timingSafeEqual(new ArrayBuffer(0), new DataView(new ArrayBuffer(0))), true);
assert.throws(() => timingSafeEqual(Buffer.alloc(3), Buffer.alloc(4)),
              { code: 'ERR_CRYPTO_TIMING_SAFE_EQUAL_LENGTH', name: 'RangeError' });
assert.throws(() => timingSafeEqual('abc', Buffer.alloc(3)), { code: 'ERR_INVALID_ARG_TYPE' });
assert.throws(() => timingSafeEqual(Buffer.alloc(3)), { code: 'ERR_INVALID_ARG_TYPE' });

// FIPS mode cannot be entered here, and random bytes still come after
// trying.
assert.strictEqual(crypto.getFips(), 0);
crypto.setFips(false);
assert.throws(() => crypto.setFips(true), (e) => e instanceof Error && /fips|shared library/i.test(e.message));
assert.strictEqual(crypto.getFips(), 0);
assert.strictEqual(crypto.randomBytes(8).length, 8);
assert.throws(() => crypto.setFips('yes'), { code: 'ERR_INVALID_ARG_TYPE' });

// Engines: an unknown id, and a path that is no engine.
assert.throws(() => crypto.setEngine('no-such-engine'), { code: 'ERR_CRYPTO_ENGINE_UNKNOWN' });
assert.throws(() => crypto.setEngine('/dev/null', crypto.constants.ENGINE_METHOD_RAND),
              { code: 'ERR_CRYPTO_ENGINE_UNKNOWN' });
assert.throws(() => crypto.setEngine(1), { code: 'ERR_INVALID_ARG_TYPE' });
assert.throws(() => crypto.setEngine('x', -1), { code: 'ERR_OUT_OF_RANGE' });
console.log('certificate checks done');
