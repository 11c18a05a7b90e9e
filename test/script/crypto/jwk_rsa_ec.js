// @stdout jwk checks done
'use strict';
// RSA and EC keys as JWK: the EC key of RFC 7517 appendix A imported and
// written back unchanged, generated keys of every supported curve and RSA
// round-tripping (P-521 members of 66 bytes), and what is refused: a d that
// does not belong to x and y, a private RSA key missing a CRT member, a
// private key without d, a curve without a JWK name.
const assert = require('assert');
const crypto = require('crypto');

const rfc7517 = {
  kty: 'EC', crv: 'P-256',
  x: 'MKBCTNIcKUSDii11ySs3526iDZ8AiTo7Tu6KPAqv7D4',
  y: '4Etl6SRW2YiLUrN5vfvVHuhp7x8PxltmWWlbbM4IFyM',
  d: '870MB6gfuTJ4HtUnUvYMyJpr5eUZNP4Bk43bVdj3eAE',
};
const { d, ...rfcPublic } = rfc7517;
const rfcKey = crypto.createPrivateKey({ key: rfc7517, format: 'jwk' });
assert.deepStrictEqual(rfcKey.export({ format: 'jwk' }), rfc7517);
assert.deepStrictEqual(crypto.createPublicKey(rfcKey).export({ format: 'jwk' }), rfcPublic);
// A private JWK read as a public key keeps only its public half.
const asPublic = crypto.createPublicKey({ key: rfc7517, format: 'jwk' });
assert.strictEqual(asPublic.type, 'public');
assert.deepStrictEqual(asPublic.export({ format: 'jwk' }), rfcPublic);
// The imported key signs, and its public half verifies.
const signature = crypto.sign('sha256', Buffer.from('x'), rfcKey);
assert.strictEqual(crypto.verify('sha256', Buffer.from('x'), { key: rfcPublic, format: 'jwk' },
                                 signature), true);

const generated = [
  ['ec', { namedCurve: 'P-256' }, 'P-256', 32],
  ['ec', { namedCurve: 'secp384r1' }, 'P-384', 48],
  ['ec', { namedCurve: 'P-521' }, 'P-521', 66],
  ['ec', { namedCurve: 'secp256k1' }, 'secp256k1', 32],
  ['rsa', { modulusLength: 1024 }],
];
for (const [type, options, crv, size] of generated) {
  const { publicKey, privateKey } = crypto.generateKeyPairSync(type, options);
  const jwk = privateKey.export({ format: 'jwk' });
  const publicJwk = publicKey.export({ format: 'jwk' });
  if (type === 'ec') {
    assert.strictEqual(jwk.crv, crv);
    for (const member of ['x', 'y', 'd']) {
      assert.strictEqual(Buffer.from(jwk[member], 'base64url').length, size, `${crv} ${member}`);
    }
  } else {
    assert.deepStrictEqual(Object.keys(jwk), ['kty', 'n', 'e', 'd', 'p', 'q', 'dp', 'dq', 'qi']);
    assert.deepStrictEqual(Object.keys(publicJwk), ['kty', 'n', 'e']);
  }
  assert.ok(crypto.createPrivateKey({ key: jwk, format: 'jwk' }).equals(privateKey));
  assert.ok(crypto.createPublicKey({ key: publicJwk, format: 'jwk' }).equals(publicKey));
  assert.ok(crypto.createPublicKey({ key: jwk, format: 'jwk' }).equals(publicKey));
}

const rsa = crypto.generateKeyPairSync('rsa', { modulusLength: 1024 }).privateKey
  .export({ format: 'jwk' });
const other = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' }).privateKey
  .export({ format: 'jwk' });
const { qi, ...noQi } = rsa;
const bad = [
  [() => crypto.createPrivateKey({ key: { ...rfc7517, d: other.d }, format: 'jwk' }),
   'ERR_CRYPTO_INVALID_JWK'],
  [() => crypto.createPrivateKey({ key: noQi, format: 'jwk' }), 'ERR_CRYPTO_INVALID_JWK'],
  [() => crypto.createPrivateKey({ key: rfcPublic, format: 'jwk' }), 'ERR_CRYPTO_INVALID_JWK'],
  [() => crypto.createPrivateKey({ key: { ...rfc7517, crv: 'P-384' }, format: 'jwk' }),
   'ERR_CRYPTO_INVALID_JWK'],
  [() => crypto.createPublicKey({ key: { ...rfcPublic, crv: 'no-curve' }, format: 'jwk' }),
   'ERR_CRYPTO_INVALID_CURVE'],
  [() => crypto.createPublicKey({ key: { ...rfcPublic, x: 5 }, format: 'jwk' }),
   'ERR_CRYPTO_INVALID_JWK'],
  [() => crypto.createPublicKey({ key: { kty: 'RSA', n: rsa.n }, format: 'jwk' }),
   'ERR_CRYPTO_INVALID_JWK'],
  [() => crypto.generateKeyPairSync('ec', { namedCurve: 'secp224r1' }).privateKey
    .export({ format: 'jwk' }), 'ERR_CRYPTO_JWK_UNSUPPORTED_CURVE'],
];
for (const [call, code] of bad) assert.throws(call, { code }, String(call));
// Without d, a private RSA JWK is a public key.
assert.strictEqual(crypto.createPublicKey({ key: noQi, format: 'jwk' }).type, 'public');
console.log('jwk checks done');
