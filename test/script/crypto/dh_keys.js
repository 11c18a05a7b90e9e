// @stdout dh key checks done
'use strict';
// Diffie-Hellman key objects: key pairs over a named group (any letter
// case), a prime given as bytes or a fresh prime of a given size; the two
// sides agreeing through crypto.diffieHellman, at once and with a callback;
// secrets of the full prime size even when they start with a zero byte;
// SPKI and PKCS #8 export and import; the option errors; and keys of
// different groups refused on both roads (the callback gets an error, not
// an empty secret).
const assert = require('assert');
const crypto = require('crypto');

const pair = (options) => crypto.generateKeyPairSync('dh', options);
const agree = (privateKey, publicKey) => crypto.diffieHellman({ privateKey, publicKey });

const a = pair({ group: 'modp14' });
const b = pair({ group: 'MODP14' });
assert.strictEqual(a.publicKey.asymmetricKeyType, 'dh');
assert.strictEqual(a.privateKey.asymmetricKeyType, 'dh');
assert.deepStrictEqual(a.privateKey.asymmetricKeyDetails, {});
const ab = agree(a.privateKey, b.publicKey);
assert.strictEqual(ab.length, 256);
assert.deepStrictEqual(agree(b.privateKey, a.publicKey), ab);
// A private key stands for its public half.
assert.deepStrictEqual(agree(b.privateKey, a.privateKey), ab);

// The group's prime given as bytes makes keys of the same group.
const fromPrime = pair({ prime: crypto.getDiffieHellman('modp14').getPrime(), generator: 2 });
assert.strictEqual(agree(fromPrime.privateKey, a.publicKey).length, 256);
const fresh = pair({ primeLength: 512, generator: 2 });
assert.strictEqual(agree(fresh.privateKey, fresh.publicKey).length, 64);

// Export and import: SPKI and PKCS #8, PEM and DER, encrypted too.
const spki = a.publicKey.export({ type: 'spki', format: 'pem' });
assert.match(spki, /^-----BEGIN PUBLIC KEY-----\n/);
const pkcs8 = a.privateKey.export({ type: 'pkcs8', format: 'der' });
const locked = a.privateKey.export({ type: 'pkcs8', format: 'pem', cipher: 'aes-128-cbc',
                                     passphrase: 'pw' });
const imported = [
  crypto.createPrivateKey({ key: pkcs8, format: 'der', type: 'pkcs8' }),
  crypto.createPrivateKey({ key: locked, passphrase: 'pw' }),
];
for (const key of imported) {
  assert.strictEqual(key.asymmetricKeyType, 'dh');
  assert.deepStrictEqual(agree(key, b.publicKey), ab);
}
assert.deepStrictEqual(agree(b.privateKey, crypto.createPublicKey(spki)), ab);
assert.ok(crypto.createPublicKey(spki).equals(a.publicKey));

const throwsCode = (fn, code) => assert.throws(fn, (error) => error.code === code);
throwsCode(() => a.publicKey.export({ format: 'jwk' }), 'ERR_CRYPTO_JWK_UNSUPPORTED_KEY_TYPE');
throwsCode(() => a.publicKey.export({ type: 'pkcs1', format: 'pem' }),
           'ERR_CRYPTO_INCOMPATIBLE_KEY_OPTIONS');

// Options: a group stands alone, a prime or a length is needed.
const optionErrors = [
  [{ group: 'modp14', prime: Buffer.from([23]) }, 'ERR_INCOMPATIBLE_OPTION_PAIR'],
  [{ group: 'modp14', generator: 2 }, 'ERR_INCOMPATIBLE_OPTION_PAIR'],
  [{ prime: Buffer.from([23]), primeLength: 512 }, 'ERR_INCOMPATIBLE_OPTION_PAIR'],
  [{ generator: 2 }, 'ERR_MISSING_OPTION'],
  [{ prime: 'ff' }, 'ERR_INVALID_ARG_TYPE'],
  [{ primeLength: -1 }, 'ERR_OUT_OF_RANGE'],
  [{ primeLength: 512, generator: 2.5 }, 'ERR_OUT_OF_RANGE'],
  [{ group: 'modp' }, 'ERR_CRYPTO_UNKNOWN_DH_GROUP'],
  [{ group: 'modp14 ' }, 'ERR_CRYPTO_UNKNOWN_DH_GROUP'],
];
for (const [options, code] of optionErrors) {
  throwsCode(() => pair(options), code);
  throwsCode(() => crypto.generateKeyPair('dh', options, () => {}), code);
}
// OpenSSL's own refusals come from the job.
for (const [options, reason] of [[{ primeLength: 0 }, /modulus too small/],
                                 [{ prime: Buffer.alloc(0), generator: 2 }, /modulus too small/],
                                 [{ primeLength: 512, generator: 1 }, /bad generator/]]) {
  assert.throws(() => pair(options), reason);
}

// Keys of different groups: refused at once, and the callback gets the
// error instead of an empty secret.
const small = pair({ group: 'modp1' });
throwsCode(() => agree(small.privateKey, a.publicKey), 'ERR_OSSL_MISMATCHING_DOMAIN_PARAMETERS');
throwsCode(() => agree(small.privateKey,
                       crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' }).publicKey),
           'ERR_CRYPTO_INCOMPATIBLE_KEY');
throwsCode(() => crypto.diffieHellman({ privateKey: a.privateKey, publicKey: b.publicKey }, 1),
           'ERR_INVALID_ARG_TYPE');

// A secret that starts with a zero byte keeps the prime's size: over
// modp1 (96 bytes) about one pair in 256 gives one.
let zeros = 0;
for (let i = 0; i < 4000 && zeros === 0; i++) {
  const other = pair({ group: 'modp1' });
  const secret = agree(other.privateKey, small.publicKey);
  assert.strictEqual(secret.length, 96);
  if (secret[0] === 0) zeros++;
}
assert.strictEqual(zeros, 1);

let pending = 3;
const done = () => { if (--pending === 0) console.log('dh key checks done'); };
crypto.diffieHellman({ privateKey: a.privateKey, publicKey: b.privateKey }, (error, secret) => {
  assert.strictEqual(error, null);
  assert.deepStrictEqual(secret, ab);
  done();
});
crypto.diffieHellman({ privateKey: small.privateKey, publicKey: a.publicKey }, (error, secret) => {
  assert.ok(error instanceof Error);
  assert.match(error.message, /mismatching domain parameters/);
  assert.strictEqual(secret, undefined);
  done();
});
crypto.generateKeyPair('dh', {
  group: 'modp2',
  publicKeyEncoding: { type: 'spki', format: 'der' },
  privateKeyEncoding: { type: 'pkcs8', format: 'pem' },
}, (error, publicKey, privateKey) => {
  assert.strictEqual(error, null);
  assert.ok(Buffer.isBuffer(publicKey));
  const secret = agree(crypto.createPrivateKey(privateKey),
                       crypto.createPublicKey({ key: publicKey, format: 'der', type: 'spki' }));
  assert.strictEqual(secret.length, 128);
  done();
});
