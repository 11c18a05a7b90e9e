// @stdout key agreement checked
'use strict';
// Key agreement: crypto.diffieHellman between key objects and subtle's
// deriveBits and deriveKey for X25519 and ECDH. RFC 7748 section 6.1 gives
// the X25519 known answer; EC pairs must agree from both sides, secrets are
// as long as the curve's field, and mismatched keys are refused.
const assert = require('assert');
const crypto = require('crypto');
const { subtle } = globalThis.crypto;

const hex = (text) => Buffer.from(text, 'hex');
const x25519 = (type, raw) => (type === 'private' ?
  crypto.createPrivateKey({ key: hex(`302e020100300506032b656e04220420${raw}`), format: 'der',
                            type: 'pkcs8' }) :
  crypto.createPublicKey({ key: hex(`302a300506032b656e032100${raw}`), format: 'der',
                           type: 'spki' }));
const alice = x25519('private', '77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a');
const bob = x25519('public', 'de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f');
const shared = '4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742';
assert.strictEqual(crypto.diffieHellman({ privateKey: alice, publicKey: bob }).toString('hex'),
                   shared);

for (const [curve, size] of [['P-256', 32], ['P-384', 48], ['P-521', 66]]) {
  const a = crypto.generateKeyPairSync('ec', { namedCurve: curve });
  const b = crypto.generateKeyPairSync('ec', { namedCurve: curve });
  const ab = crypto.diffieHellman({ privateKey: a.privateKey, publicKey: b.publicKey });
  assert.strictEqual(ab.length, size);
  // A private key stands for its public half.
  assert.deepStrictEqual(crypto.diffieHellman({ privateKey: b.privateKey, publicKey: a.privateKey }),
                         ab);
}

const ec = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
const bad = [
  [{ privateKey: alice, publicKey: ec.publicKey }, 'ERR_CRYPTO_INCOMPATIBLE_KEY'],
  [{ privateKey: bob, publicKey: bob }, 'ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE'],
  [{ privateKey: alice, publicKey: crypto.createSecretKey(Buffer.alloc(4)) },
   'ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE'],
  [{ privateKey: ec.privateKey,
     publicKey: crypto.generateKeyPairSync('ec', { namedCurve: 'P-384' }).publicKey },
   'ERR_OSSL_MISMATCHING_DOMAIN_PARAMETERS'],
  [{ privateKey: {}, publicKey: bob }, 'ERR_INVALID_ARG_VALUE'],
  [{ privateKey: crypto.generateKeyPairSync('ed25519').privateKey,
     publicKey: crypto.generateKeyPairSync('ed25519').publicKey }, 'ERR_CRYPTO_INCOMPATIBLE_KEY'],
];
for (const [options, code] of bad) assert.throws(() => crypto.diffieHellman(options), { code });

(async () => {
  // The RFC 7748 pair through subtle, whole and cut to 128 bits.
  const alicePrivate = await subtle.importKey('pkcs8', alice.export({ format: 'der', type: 'pkcs8' }),
                                              'X25519', false, ['deriveBits', 'deriveKey']);
  const bobPublic = await subtle.importKey('raw', hex('de9edb7d7b7dc1b4d35b61c2ece435373f8343c8' +
                                                      '5b78674dadfc7e146f882b4f'), 'X25519', true, []);
  const whole = await subtle.deriveBits({ name: 'X25519', public: bobPublic }, alicePrivate, null);
  assert.strictEqual(Buffer.from(whole).toString('hex'), shared);
  const cut = await subtle.deriveBits({ name: 'X25519', public: bobPublic }, alicePrivate, 128);
  assert.strictEqual(Buffer.from(cut).toString('hex'), shared.slice(0, 32));
  const aes = await subtle.deriveKey({ name: 'X25519', public: bobPublic }, alicePrivate,
                                     { name: 'AES-GCM', length: 256 }, true, ['encrypt']);
  assert.strictEqual(Buffer.from(await subtle.exportKey('raw', aes)).toString('hex'), shared);

  // ECDH pairs agree from both sides; keys of other curves or algorithms do not.
  const one = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-384' }, true, ['deriveBits']);
  const two = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-384' }, true, ['deriveBits']);
  const oneTwo = await subtle.deriveBits({ name: 'ECDH', public: two.publicKey }, one.privateKey, null);
  const twoOne = await subtle.deriveBits({ name: 'ECDH', public: one.publicKey }, two.privateKey, 384);
  assert.strictEqual(oneTwo.byteLength, 48);
  assert.deepStrictEqual(Buffer.from(oneTwo), Buffer.from(twoOne));
  const other = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
  const rejects = (promise, name) => assert.rejects(promise, { name });
  await rejects(subtle.deriveBits({ name: 'ECDH', public: other.publicKey }, one.privateKey, null),
                'InvalidAccessError');
  await rejects(subtle.deriveBits({ name: 'ECDH', public: bobPublic }, one.privateKey, null),
                'InvalidAccessError');
  await rejects(subtle.deriveBits({ name: 'ECDH', public: two.publicKey }, one.privateKey, 392),
                'OperationError');
  await rejects(subtle.deriveBits({ name: 'ECDH', public: two.privateKey }, one.privateKey, null),
                'InvalidAccessError');
  console.log('key agreement checked');
})();
