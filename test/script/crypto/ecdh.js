// @stdout ecdh checks done
'use strict';
// createECDH: two parties agree, the private scalar 1 gives the curve's
// generator (FIPS 186-4 P-256), point forms convert both ways, the secret
// matches crypto.diffieHellman over key objects with the same scalars, and
// what is refused: scalars 0 and the order, a point not on the curve, an
// unknown curve or point form.
const assert = require('assert');
const crypto = require('crypto');

const generator = '046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296' +
                  '4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5';
const order = 'ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551';

for (const [curve, size] of [['prime256v1', 32], ['secp384r1', 48], ['secp521r1', 66]]) {
  const alice = crypto.createECDH(curve);
  const bob = crypto.createECDH(curve);
  const alicePublic = alice.generateKeys();
  const bobPublic = bob.generateKeys('hex', 'compressed');
  const secret = alice.computeSecret(bobPublic, 'hex');
  assert.strictEqual(secret.length, size, curve);
  assert.strictEqual(bob.computeSecret(alicePublic, undefined, 'base64'), secret.toString('base64'));
  assert.deepStrictEqual(alice.getPublicKey(), alicePublic);
}

const ecdh = crypto.createECDH('prime256v1');
ecdh.setPrivateKey(Buffer.from([1]));
assert.strictEqual(ecdh.getPublicKey('hex'), generator);
assert.strictEqual(ecdh.getPrivateKey('hex'), '01');
const compressed = ecdh.getPublicKey('hex', 'compressed');
assert.strictEqual(compressed, `03${generator.slice(2, 66)}`);
assert.strictEqual(ecdh.getPublicKey(undefined, 'hybrid')[0], 7);
assert.strictEqual(crypto.ECDH.convertKey(compressed, 'prime256v1', 'hex', 'hex'), generator);
assert.strictEqual(crypto.ECDH.convertKey(Buffer.alloc(0), 'prime256v1'), '');

// The same scalars as key objects give the same secret.
const a = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
const b = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
const fromKeys = crypto.diffieHellman({ privateKey: a.privateKey, publicKey: b.publicKey });
const objectA = crypto.createECDH('prime256v1');
objectA.setPrivateKey(a.privateKey.export({ format: 'jwk' }).d, 'base64url');
const { x, y } = b.publicKey.export({ format: 'jwk' });
const bPoint = Buffer.concat([Buffer.from([4]), Buffer.from(x, 'base64url'),
                              Buffer.from(y, 'base64url')]);
assert.deepStrictEqual(objectA.computeSecret(bPoint), fromKeys);

const bad = [
  [() => crypto.createECDH('P-256'), 'ERR_CRYPTO_INVALID_CURVE'],
  [() => crypto.createECDH(5), 'ERR_INVALID_ARG_TYPE'],
  [() => ecdh.setPrivateKey(Buffer.from([0])), 'ERR_CRYPTO_INVALID_KEY_TYPE'],
  [() => ecdh.setPrivateKey(order, 'hex'), 'ERR_CRYPTO_INVALID_KEY_TYPE'],
  [() => ecdh.computeSecret(Buffer.from('04deadbeef', 'hex')), 'ERR_CRYPTO_ECDH_INVALID_PUBLIC_KEY'],
  [() => ecdh.getPublicKey('hex', 'short'), 'ERR_CRYPTO_ECDH_INVALID_FORMAT'],
  [() => ecdh.computeSecret(5), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.createECDH('prime256v1').getPrivateKey(), 'ERR_CRYPTO_OPERATION_FAILED'],
  [() => crypto.createECDH('prime256v1').computeSecret(bPoint), 'ERR_CRYPTO_INVALID_KEY_TYPE'],
  [() => crypto.ECDH.convertKey('04ff', 'prime256v1', 'hex'), 'ERR_CRYPTO_OPERATION_FAILED'],
];
for (const [call, code] of bad) assert.throws(call, { code }, String(call));
// A failed setPrivateKey keeps the old key.
assert.strictEqual(ecdh.getPrivateKey('hex'), '01');

const curves = crypto.getCurves();
assert.ok(curves.includes('prime256v1') && curves.includes('secp521r1'));
curves.length = 0;
assert.ok(crypto.getCurves().length > 0);
console.log('ecdh checks done');
