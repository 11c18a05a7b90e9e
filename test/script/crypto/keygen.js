// @stdout keygen checks done
'use strict';
// Key generation, synchronous and with callbacks: key pairs of the four
// id-chosen types as key objects, PEM, DER (encrypted) and JWK; secret
// keys by bit length; what is refused.
const assert = require('assert');
const crypto = require('crypto');

let pending = 0;
const later = (check) => {
  pending++;
  return (...args) => {
    check(...args);
    pending--;
  };
};

// Key objects whose halves belong together.
for (const type of ['ed25519', 'ed448', 'x25519', 'x448']) {
  const check = (publicKey, privateKey) => {
    assert.strictEqual(publicKey.type, 'public');
    assert.strictEqual(privateKey.type, 'private');
    assert.strictEqual(publicKey.asymmetricKeyType, type);
    assert.ok(crypto.createPublicKey(privateKey).equals(publicKey));
  };
  const { publicKey, privateKey } = crypto.generateKeyPairSync(type);
  check(publicKey, privateKey);
  crypto.generateKeyPair(type, later((error, ...halves) => {
    assert.strictEqual(error, null);
    check(...halves);
  }));
}

// Encoded halves: PEM/SPKI public with an encrypted DER/PKCS#8 private,
// and JWK.
const encodings = {
  publicKeyEncoding: { type: 'spki', format: 'pem' },
  privateKeyEncoding: { type: 'pkcs8', format: 'der', cipher: 'aes-256-cbc',
                        passphrase: 'top secret' },
};
const checkEncoded = (publicKey, privateKey) => {
  assert.match(publicKey, /^-----BEGIN PUBLIC KEY-----\n/);
  assert.ok(Buffer.isBuffer(privateKey));
  assert.throws(() => crypto.createPrivateKey({ key: privateKey, format: 'der', type: 'pkcs8' }),
                { code: 'ERR_MISSING_PASSPHRASE' });
  const opened = crypto.createPrivateKey({ key: privateKey, format: 'der', type: 'pkcs8',
                                          passphrase: 'top secret' });
  assert.ok(crypto.createPublicKey(opened).equals(crypto.createPublicKey(publicKey)));
};
const pair = crypto.generateKeyPairSync('ed25519', encodings);
checkEncoded(pair.publicKey, pair.privateKey);
crypto.generateKeyPair('ed25519', encodings, later((error, publicKey, privateKey) => {
  assert.strictEqual(error, null);
  checkEncoded(publicKey, privateKey);
}));
const jwk = crypto.generateKeyPairSync('x25519', {
  publicKeyEncoding: { format: 'jwk' }, privateKeyEncoding: { format: 'jwk' },
});
assert.deepStrictEqual(Object.keys(jwk.privateKey).sort(), ['crv', 'd', 'kty', 'x']);
assert.strictEqual(jwk.publicKey.x, jwk.privateKey.x);

// Secret keys: bits round down to bytes.
for (const [type, length, bytes] of [['hmac', 256, 32], ['hmac', 257, 32], ['hmac', 8, 1],
                                     ['aes', 128, 16], ['aes', 192, 24]]) {
  const key = crypto.generateKeySync(type, { length });
  assert.strictEqual(key.symmetricKeySize, bytes);
  crypto.generateKey(type, { length }, later((error, asyncKey) => {
    assert.strictEqual(error, null);
    assert.strictEqual(asyncKey.symmetricKeySize, bytes);
    // A fresh key, not the first one again; a one-byte key draws the same
    // byte once in 256 runs, so only the longer ones are compared.
    if (bytes >= 16) assert.strictEqual(asyncKey.equals(key), false);
  }));
}

for (const [call, code] of [
  [() => crypto.generateKeySync('hmac', { length: 7 }), 'ERR_OUT_OF_RANGE'],
  [() => crypto.generateKeySync('aes', { length: 100 }), 'ERR_INVALID_ARG_VALUE'],
  [() => crypto.generateKeySync('des', { length: 64 }), 'ERR_INVALID_ARG_VALUE'],
  [() => crypto.generateKeyPairSync('ed25519x'), 'ERR_INVALID_ARG_VALUE'],
  [() => crypto.generateKeyPair('x448', {}, 'not a function'), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.generateKeyPairSync('ed25519', {
    privateKeyEncoding: { type: 'sec1', format: 'pem' } }), 'ERR_CRYPTO_INCOMPATIBLE_KEY_OPTIONS'],
  [() => crypto.generateKeyPairSync('ed25519', {
    privateKeyEncoding: { type: 'pkcs8', format: 'pem', cipher: 'nope', passphrase: 'x' } }),
  'ERR_CRYPTO_UNKNOWN_CIPHER'],
]) {
  assert.throws(call, { code });
}

process.on('exit', () => {
  assert.strictEqual(pending, 0);
  console.log('keygen checks done');
});
