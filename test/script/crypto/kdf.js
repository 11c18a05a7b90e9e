// @stdout kdf checks done
'use strict';
// Key derivation: the published known answers (PBKDF2 of RFC 6070 and a
// SHA-256 set, scrypt of RFC 7914 section 12, HKDF of RFC 5869 Appendix
// A), each derived synchronously and with a callback; the limits and what
// is refused before any work.
const assert = require('assert');
const crypto = require('crypto');

const hex = (text) => Buffer.from(text, 'hex');
const okm = (value) => Buffer.from(value).toString('hex');

const pbkdf2Cases = [
  ['password', 'salt', 1, 20, 'sha1', '0c60c80f961f0e71f3a9b524af6012062fe037a6'],
  ['password', 'salt', 2, 20, 'sha1', 'ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957'],
  ['password', 'salt', 4096, 20, 'sha1', '4b007901b765489abead49d926f721d065a429c1'],
  ['passwordPASSWORDpassword', 'saltSALTsaltSALTsaltSALTsaltSALTsalt', 4096, 25, 'sha1',
   '3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038'],
  [Buffer.from('pass\0word'), Buffer.from('sa\0lt'), 4096, 16, 'sha1',
   '56fa6aa75548099dcc37d7f03425e0c3'],
  ['passwd', 'salt', 1, 64, 'sha256',
   '55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc' +
   '49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783'],
  ['Password', 'NaCl', 80000, 64, 'sha256',
   '4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56' +
   'a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d'],
];
const scryptCases = [
  ['', '', { N: 16, r: 1, p: 1 },
   '77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442' +
   'fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906'],
  ['password', 'NaCl', { cost: 1024, blockSize: 8, parallelization: 16 },
   'fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162' +
   '2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640'],
  ['pleaseletmein', 'SodiumChloride', { N: 16384, r: 8, p: 1 },
   '7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2' +
   'd5432955613f0fcf62d49705242a9af9e61e85dc0d651e40dfcf017b45575887'],
];
const hkdfCases = [
  ['sha256', hex('0b'.repeat(22)), hex('000102030405060708090a0b0c'),
   hex('f0f1f2f3f4f5f6f7f8f9'), 42,
   '3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865'],
  ['sha256', hex([...Array(80).keys()].map((i) => i.toString(16).padStart(2, '0')).join('')),
   hex([...Array(80).keys()].map((i) => (i + 0x60).toString(16)).join('')),
   hex([...Array(80).keys()].map((i) => (i + 0xb0).toString(16)).join('')), 82,
   'b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c' +
   '59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71' +
   'cc30c58179ec3e87c14c01d5c1f3434f1d87'],
  ['sha256', hex('0b'.repeat(22)), '', '', 42,
   '8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8'],
  ['sha1', hex('0b'.repeat(11)), hex('000102030405060708090a0b0c'),
   hex('f0f1f2f3f4f5f6f7f8f9'), 42,
   '085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896'],
];

let pending = 0;
const expectAsync = (expected, label) => {
  pending++;
  return (error, value) => {
    assert.strictEqual(error, null);
    assert.strictEqual(okm(value), expected, label);
    pending--;
  };
};

for (const [password, salt, iterations, length, digest, expected] of pbkdf2Cases) {
  assert.strictEqual(okm(crypto.pbkdf2Sync(password, salt, iterations, length, digest)), expected);
  crypto.pbkdf2(password, salt, iterations, length, digest, expectAsync(expected, 'pbkdf2'));
}
for (const [password, salt, options, expected] of scryptCases) {
  assert.strictEqual(okm(crypto.scryptSync(password, salt, 64, options)), expected);
  crypto.scrypt(password, salt, 64, options, expectAsync(expected, 'scrypt'));
}
for (const [digest, ikm, salt, info, length, expected] of hkdfCases) {
  const result = crypto.hkdfSync(digest, ikm, salt, info, length);
  assert.ok(result instanceof ArrayBuffer);
  assert.strictEqual(okm(result), expected);
  crypto.hkdf(digest, crypto.createSecretKey(ikm), salt, info, length,
              expectAsync(expected, 'hkdf'));
}

// HKDF-SHA-256 gives at most 255 * 32 bytes.
assert.strictEqual(crypto.hkdfSync('sha256', 'key', '', '', 8160).byteLength, 8160);
for (const call of [() => crypto.hkdfSync('sha256', 'key', '', '', 8161),
                    () => crypto.hkdf('sha256', 'key', '', '', 8161, assert.fail)]) {
  assert.throws(call, { name: 'RangeError', code: 'ERR_CRYPTO_INVALID_KEY_LENGTH' });
}

// Refused before any work, for both forms.
for (const [sync, async, code] of [
  [() => crypto.pbkdf2Sync('p', 's', 1, 8, 'no-such-digest'),
   (cb) => crypto.pbkdf2('p', 's', 1, 8, 'no-such-digest', cb), 'ERR_CRYPTO_INVALID_DIGEST'],
  [() => crypto.pbkdf2Sync('p', 's', -1, 8, 'sha1'),
   (cb) => crypto.pbkdf2('p', 's', -1, 8, 'sha1', cb), 'ERR_OUT_OF_RANGE'],
  [() => crypto.scryptSync('p', 's', 8, { N: 3 }),
   (cb) => crypto.scrypt('p', 's', 8, { N: 3 }, cb), 'ERR_CRYPTO_INVALID_SCRYPT_PARAMS'],
  [() => crypto.scryptSync('p', 's', 8, { N: 16384, r: 8, maxmem: 1024 }),
   (cb) => crypto.scrypt('p', 's', 8, { N: 16384, r: 8, maxmem: 1024 }, cb),
   'ERR_CRYPTO_INVALID_SCRYPT_PARAMS'],
  [() => crypto.scryptSync('p', 's', 8, { N: 16, cost: 16 }),
   (cb) => crypto.scrypt('p', 's', 8, { N: 16, cost: 16 }, cb), 'ERR_INCOMPATIBLE_OPTION_PAIR'],
  [() => crypto.hkdfSync('no-such-digest', 'k', '', '', 8),
   (cb) => crypto.hkdf('no-such-digest', 'k', '', '', 8, cb), 'ERR_CRYPTO_INVALID_DIGEST'],
  [() => crypto.hkdfSync('sha256', 'k', '', Buffer.alloc(1025), 8),
   (cb) => crypto.hkdf('sha256', 'k', '', Buffer.alloc(1025), 8, cb), 'ERR_OUT_OF_RANGE'],
  [() => crypto.hkdfSync('sha256', crypto.generateKeyPairSync('x25519').privateKey, '', '', 8),
   (cb) => crypto.hkdf('sha256', crypto.generateKeyPairSync('x25519').publicKey, '', '', 8, cb),
   'ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE'],
]) {
  assert.throws(sync, { code });
  assert.throws(() => async(assert.fail), { code });
}
// Empty passwords and salts are valid input, and a zero-length result.
assert.strictEqual(crypto.pbkdf2Sync('', '', 1, 0, 'sha256').length, 0);

process.on('exit', () => {
  assert.strictEqual(pending, 0);
  console.log('kdf checks done');
});
