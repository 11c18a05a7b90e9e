// @stdout key pairs checked
'use strict';
// generateKeyPair and generateKeyPairSync for RSA, RSA-PSS, DSA and EC: the
// generated keys carry the asked parameters, sign and verify with each
// other, come out in the encodings asked for, and bad options are refused
// with coded errors before any work.
const assert = require('assert');
const crypto = require('crypto');

const data = Buffer.from('data');
const roundTrip = (privateKey, publicKey, options = {}, digest = 'sha256') => {
  const signature = crypto.sign(digest, data, { key: privateKey, ...options });
  assert.strictEqual(crypto.verify(digest, data, { key: publicKey, ...options }, signature), true);
};

const cases = [
  ['rsa', { modulusLength: 1024 }, { modulusLength: 1024, publicExponent: 65537n }],
  ['rsa', { modulusLength: 1032, publicExponent: 3 }, { modulusLength: 1032, publicExponent: 3n }],
  ['rsa-pss', { modulusLength: 1024, hashAlgorithm: 'sha256', mgf1HashAlgorithm: 'sha1',
                saltLength: 8 },
   { modulusLength: 1024, publicExponent: 65537n, hashAlgorithm: 'sha256',
     mgf1HashAlgorithm: 'sha1', saltLength: 8 }],
  // The MGF1 hash and the salt length follow the hash when not given.
  ['rsa-pss', { modulusLength: 1024, hashAlgorithm: 'sha384' },
   { modulusLength: 1024, publicExponent: 65537n, hashAlgorithm: 'sha384',
     mgf1HashAlgorithm: 'sha384', saltLength: 48 }],
  ['rsa-pss', { modulusLength: 1024 }, { modulusLength: 1024, publicExponent: 65537n }],
  ['dsa', { modulusLength: 1024, divisorLength: 160 }, { modulusLength: 1024, divisorLength: 160 }],
  ['ec', { namedCurve: 'P-384' }, { namedCurve: 'secp384r1' }],
  ['ec', { namedCurve: 'prime256v1', paramEncoding: 'explicit' }, { namedCurve: 'prime256v1' }],
];
for (const [type, options, details] of cases) {
  const { publicKey, privateKey } = crypto.generateKeyPairSync(type, options);
  assert.strictEqual(privateKey.asymmetricKeyType, type);
  assert.deepStrictEqual(privateKey.asymmetricKeyDetails, details, type);
  assert.deepStrictEqual(publicKey.asymmetricKeyDetails, details, type);
  // A restricted RSA-PSS key signs only with its own hash.
  roundTrip(privateKey, publicKey, details.saltLength === undefined ? {} :
    { saltLength: details.saltLength }, details.hashAlgorithm);
}

// Explicit parameters are written out whole (a named P-256 SPKI is 91 bytes).
for (const [paramEncoding, size] of [['named', 91], ['explicit', 335]]) {
  const { publicKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256', paramEncoding });
  assert.strictEqual(publicKey.export({ type: 'spki', format: 'der' }).length, size);
}

// Encoded halves: PEM and DER in the asked types, an encrypted private key.
const pem = crypto.generateKeyPairSync('ec', {
  namedCurve: 'P-256',
  publicKeyEncoding: { type: 'spki', format: 'pem' },
  privateKeyEncoding: { type: 'sec1', format: 'pem' },
});
assert.match(pem.publicKey, /^-----BEGIN PUBLIC KEY-----\n/);
assert.match(pem.privateKey, /^-----BEGIN EC PRIVATE KEY-----\n/);
roundTrip(pem.privateKey, pem.publicKey, { dsaEncoding: 'ieee-p1363' });
const der = crypto.generateKeyPairSync('rsa', {
  modulusLength: 1024,
  publicKeyEncoding: { type: 'pkcs1', format: 'der' },
  privateKeyEncoding: { type: 'pkcs8', format: 'pem', cipher: 'aes-128-cbc', passphrase: 'pw' },
});
assert.ok(Buffer.isBuffer(der.publicKey));
assert.match(der.privateKey, /^-----BEGIN ENCRYPTED PRIVATE KEY-----\n/);
roundTrip(crypto.createPrivateKey({ key: der.privateKey, passphrase: 'pw' }),
          crypto.createPublicKey({ key: der.publicKey, format: 'der', type: 'pkcs1' }));

const bad = [
  [['rsa', {}], 'ERR_INVALID_ARG_TYPE'],
  [['rsa', { modulusLength: -1 }], 'ERR_OUT_OF_RANGE'],
  [['rsa', { modulusLength: 1024, publicExponent: 1.5 }], 'ERR_OUT_OF_RANGE'],
  [['rsa-pss', { modulusLength: 1024, hashAlgorithm: 'no-such' }], 'ERR_CRYPTO_INVALID_DIGEST'],
  [['rsa-pss', { modulusLength: 1024, mgf1HashAlgorithm: 'no-such' }],
   'ERR_CRYPTO_INVALID_DIGEST'],
  [['rsa-pss', { modulusLength: 1024, saltLength: -1 }], 'ERR_OUT_OF_RANGE'],
  [['dsa', { modulusLength: 1024, divisorLength: -2 }], 'ERR_OUT_OF_RANGE'],
  [['ec', { namedCurve: 'no-such-curve' }], 'ERR_CRYPTO_INVALID_CURVE'],
  [['ec', { namedCurve: 'P-256', paramEncoding: 'short' }], 'ERR_INVALID_ARG_VALUE'],
  [['ec', {}], 'ERR_INVALID_ARG_TYPE'],
  [['rsa', { modulusLength: 1024, publicKeyEncoding: { type: 'sec1', format: 'pem' } }],
   'ERR_INVALID_ARG_VALUE'],
  [['rsa-pss', { modulusLength: 1024, privateKeyEncoding: { type: 'pkcs1', format: 'pem' } }],
   'ERR_CRYPTO_INCOMPATIBLE_KEY_OPTIONS'],
  [['dh', {}], 'ERR_MISSING_OPTION'],
  [['x25520', {}], 'ERR_INVALID_ARG_VALUE'],
];
for (const [args, code] of bad) {
  assert.throws(() => crypto.generateKeyPairSync(...args), { code }, JSON.stringify(args));
}
// OpenSSL's own refusal comes back as its error.
assert.throws(() => crypto.generateKeyPairSync('rsa', { modulusLength: 8 }), /key size too small/);

crypto.generateKeyPair('ec', { namedCurve: 'P-256' }, (error, publicKey, privateKey) => {
  assert.strictEqual(error, null);
  roundTrip(privateKey, publicKey);
  crypto.generateKeyPair('rsa', { modulusLength: 8 }, (tooSmall) => {
    assert.match(tooSmall.message, /key size too small/);
    console.log('key pairs checked');
  });
});
