// @stdout key details checked
'use strict';
// asymmetricKeyDetails of RSA, RSA-PSS, DSA and EC keys (fixtures/keys,
// made by its make.sh): sizes rounded up to whole bytes, the exponent as a
// bigint, the parameters a restricted RSA-PSS key carries, the same
// details for the public half.
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const key = (name) => crypto.createPrivateKey(
  fs.readFileSync(path.join(__dirname, 'fixtures', 'keys', name)));

const cases = [
  ['rsa_pkcs8.pem', { modulusLength: 1024, publicExponent: 65537n }],
  ['rsa_2047_pkcs8.pem', { modulusLength: 2048, publicExponent: 3n }],
  ['rsa_pss_pkcs8.pem', { modulusLength: 1024, publicExponent: 65537n }],
  ['rsa_pss_params_pkcs8.pem', { modulusLength: 1024, publicExponent: 65537n,
                                 hashAlgorithm: 'sha256', mgf1HashAlgorithm: 'sha512',
                                 saltLength: 16 }],
  ['dsa_pkcs8.pem', { modulusLength: 2048, divisorLength: 256 }],
  ['ec_pkcs8.pem', { namedCurve: 'prime256v1' }],
  ['ed25519_pkcs8.pem', {}],
];
for (const [name, details] of cases) {
  const privateKey = key(name);
  assert.deepStrictEqual(privateKey.asymmetricKeyDetails, details, name);
  assert.deepStrictEqual(crypto.createPublicKey(privateKey).asymmetricKeyDetails, details, name);
}
// A restricted RSA-PSS key signs with its own parameters by default.
const pss = key('rsa_pss_params_pkcs8.pem');
const signature = crypto.sign('sha256', Buffer.from('x'), pss);
assert.strictEqual(crypto.verify('sha256', Buffer.from('x'), { key: pss, saltLength: 16 }, signature),
                   true);
console.log('key details checked');
