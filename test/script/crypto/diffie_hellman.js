// @stdout diffie-hellman checks done
'use strict';
// Finite-field Diffie-Hellman: the RFC 3526 2048-bit prime read back from
// its group (found in any letter case, never by a prefix), two parties
// agreeing over a group and over a prime given as bytes or text, secrets of
// the full prime size even when they start with a zero byte, and the coded
// errors for bad primes, generators, peer keys and missing keys.
const assert = require('assert');
const crypto = require('crypto');

const modp14 = crypto.getDiffieHellman('MoDp14');
const prime = modp14.getPrime('hex');
assert.strictEqual(prime.length, 512);
assert.ok(prime.startsWith('ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd1'));
assert.ok(prime.endsWith('15728e5a8aacaa68ffffffffffffffff'));
assert.strictEqual(modp14.getGenerator('hex'), '02');
assert.strictEqual(modp14.verifyError, 0);
assert.strictEqual(crypto.createDiffieHellmanGroup('modp2').getPrime().length, 128);

const other = crypto.getDiffieHellman('modp14');
modp14.generateKeys();
const otherPublic = other.generateKeys('base64');
const secret = modp14.computeSecret(otherPublic, 'base64');
assert.strictEqual(secret.length, 256);
assert.deepStrictEqual(other.computeSecret(modp14.getPublicKey()), secret);

// A prime as bytes or as text with its encoding, the generator as a number,
// bytes or text; keys set by hand.
const fromBytes = crypto.createDiffieHellman(modp14.getPrime(), Buffer.from([2]));
const fromText = crypto.createDiffieHellman(prime, 'hex', '02', 'hex');
fromBytes.setPrivateKey(modp14.getPrivateKey());
fromBytes.setPublicKey(modp14.getPublicKey());
assert.deepStrictEqual(fromBytes.computeSecret(other.getPublicKey()), secret);
fromText.generateKeys();
assert.deepStrictEqual(fromText.computeSecret(other.getPublicKey()),
                       other.computeSecret(fromText.getPublicKey()));

// A secret with a leading zero byte keeps the prime's length (768 bits).
// (generateKeys keeps a private key once there is one and makes its public
// key, so each try sets a new private key.)
const bob = crypto.getDiffieHellman('modp1');
bob.generateKeys();
const alice = crypto.createDiffieHellman(bob.getPrime(), 2);
let padded;
for (let i = 0; i < 5000 && padded === undefined; i++) {
  alice.setPrivateKey(crypto.randomBytes(32));
  alice.generateKeys();
  const shared = alice.computeSecret(bob.getPublicKey());
  if (shared[0] === 0) padded = shared;
}
assert.ok(padded !== undefined);
assert.strictEqual(padded.length, 96);
assert.deepStrictEqual(bob.computeSecret(alice.getPublicKey()), padded);

const bad = [
  [() => crypto.getDiffieHellman('modp'), 'ERR_CRYPTO_UNKNOWN_DH_GROUP'],
  [() => crypto.getDiffieHellman('modp14 '), 'ERR_CRYPTO_UNKNOWN_DH_GROUP'],
  [() => crypto.getDiffieHellman(14), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.createDiffieHellman(Buffer.alloc(0)), 'ERR_OSSL_BN_BITS_TOO_SMALL'],
  [() => crypto.createDiffieHellman(modp14.getPrime(), 1), 'ERR_OSSL_DH_BAD_GENERATOR'],
  [() => crypto.createDiffieHellman(modp14.getPrime(), Buffer.from([1])),
   'ERR_OSSL_DH_BAD_GENERATOR'],
  [() => crypto.createDiffieHellman(1.5), 'ERR_OUT_OF_RANGE'],
  // -0 is a number like 0, not bytes.
  [() => crypto.createDiffieHellman(modp14.getPrime(), -0), 'ERR_OSSL_DH_BAD_GENERATOR'],
  [() => modp14.computeSecret(Buffer.from([1])), 'ERR_CRYPTO_INVALID_KEY_LENGTH'],
  [() => modp14.computeSecret(Buffer.alloc(257, 0xff)), 'ERR_CRYPTO_INVALID_KEY_LENGTH'],
  [() => crypto.createDiffieHellman(modp14.getPrime()).getPublicKey(), 'ERR_CRYPTO_INVALID_STATE'],
  [() => modp14.computeSecret({}), 'ERR_INVALID_ARG_TYPE'],
];
for (const [call, code] of bad) assert.throws(call, { code }, String(call));
// A peer key of p - 1 is refused as too large.
const pMinusOne = modp14.getPrime();
pMinusOne[255] -= 1;
assert.throws(() => modp14.computeSecret(pMinusOne), { code: 'ERR_CRYPTO_INVALID_KEY_LENGTH',
                                                        message: 'Supplied key is too large' });
console.log('diffie-hellman checks done');
