// @stdout key checks done
'use strict';
// Key objects over the fixtures in fixtures/keys (made by its make.sh with
// the openssl command): every import form read and written back byte for
// byte and equal to its other forms; raw and JWK keys; encrypted keys and
// passphrases; what is refused, with its code.
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const file = (name) => fs.readFileSync(path.join(__dirname, 'fixtures', 'keys', name));
const pem = (name) => file(name).toString();

// [fixture, import options (beyond key), export options]; the export must
// give the fixture's own bytes back.
const privateForms = [
  ['rsa_pkcs8.pem', {}, { type: 'pkcs8', format: 'pem' }],
  ['rsa_pkcs8.der', { format: 'der', type: 'pkcs8' }, { type: 'pkcs8', format: 'der' }],
  ['rsa_pkcs1.pem', {}, { type: 'pkcs1', format: 'pem' }],
  ['rsa_pkcs1.der', { format: 'der', type: 'pkcs1' }, { type: 'pkcs1', format: 'der' }],
  ['ec_pkcs8.pem', {}, { type: 'pkcs8', format: 'pem' }],
  ['ec_pkcs8.der', { format: 'der', type: 'pkcs8' }, { type: 'pkcs8', format: 'der' }],
  ['ec_sec1.pem', {}, { type: 'sec1', format: 'pem' }],
  ['ec_sec1.der', { format: 'der', type: 'sec1' }, { type: 'sec1', format: 'der' }],
  ['ed25519_pkcs8.pem', {}, { type: 'pkcs8', format: 'pem' }],
  ['ed25519_pkcs8.der', { format: 'der', type: 'pkcs8' }, { type: 'pkcs8', format: 'der' }],
  ['x25519_pkcs8.pem', {}, { type: 'pkcs8', format: 'pem' }],
  ['x25519_pkcs8.der', { format: 'der', type: 'pkcs8' }, { type: 'pkcs8', format: 'der' }],
];
const publicForms = [
  ['rsa_spki.pem', {}, { type: 'spki', format: 'pem' }],
  ['rsa_spki.der', { format: 'der', type: 'spki' }, { type: 'spki', format: 'der' }],
  ['rsa_pkcs1_public.pem', {}, { type: 'pkcs1', format: 'pem' }],
  ['rsa_pkcs1_public.der', { format: 'der', type: 'pkcs1' }, { type: 'pkcs1', format: 'der' }],
  ['ec_spki.pem', {}, { type: 'spki', format: 'pem' }],
  ['ec_spki.der', { format: 'der', type: 'spki' }, { type: 'spki', format: 'der' }],
  ['ed25519_spki.pem', {}, { type: 'spki', format: 'pem' }],
  ['ed25519_spki.der', { format: 'der', type: 'spki' }, { type: 'spki', format: 'der' }],
  ['x25519_spki.pem', {}, { type: 'spki', format: 'pem' }],
  ['x25519_spki.der', { format: 'der', type: 'spki' }, { type: 'spki', format: 'der' }],
];
const kind = (name) => name.slice(0, name.indexOf('_'));
const expectedType = { rsa: 'rsa', ec: 'ec', ed25519: 'ed25519', x25519: 'x25519' };

const firstOf = {};
for (const [forms, create, type] of [[privateForms, crypto.createPrivateKey, 'private'],
                                     [publicForms, crypto.createPublicKey, 'public']]) {
  for (const [name, options, exportOptions] of forms) {
    const bytes = file(name);
    const key = create({ key: name.endsWith('.pem') ? bytes.toString() : bytes, ...options });
    assert.strictEqual(key.type, type, name);
    assert.strictEqual(key.asymmetricKeyType, expectedType[kind(name)], name);
    const out = key.export(exportOptions);
    if (exportOptions.format === 'pem') assert.strictEqual(out, bytes.toString(), name);
    else assert.deepStrictEqual(out, bytes, name);
    // Every form of one key is the same key, and reads back as itself.
    const id = `${kind(name)}-${type}`;
    firstOf[id] ??= key;
    assert.ok(firstOf[id].equals(key), name);
    assert.ok(create({ key: out, ...options }).equals(key), name);
  }
}

// A private key, its PEM text and a certificate give the public key.
for (const source of [firstOf['rsa-private'], pem('rsa_pkcs8.pem'), pem('rsa_cert.pem'),
                      { key: file('rsa_pkcs1.der'), format: 'der', type: 'pkcs1' }]) {
  const key = crypto.createPublicKey(source);
  assert.strictEqual(key.type, 'public');
  assert.ok(key.equals(firstOf['rsa-public']));
  assert.strictEqual(key.export({ type: 'spki', format: 'pem' }), pem('rsa_spki.pem'));
}
// Keys of different kinds are never equal; secret and asymmetric neither.
assert.strictEqual(firstOf['rsa-private'].equals(firstOf['ec-private']), false);
assert.strictEqual(firstOf['rsa-public'].equals(firstOf['rsa-private']), false);

// Raw OKP keys through JWK, and the Ed25519 key of RFC 8037 Appendix A.
for (const [name, crv] of [['ed25519', 'Ed25519'], ['x25519', 'X25519']]) {
  const x = file(`${name}_public.raw`).toString('base64url');
  const d = file(`${name}_private.raw`).toString('base64url');
  const publicKey = crypto.createPublicKey({ key: { kty: 'OKP', crv, x }, format: 'jwk' });
  assert.ok(publicKey.equals(firstOf[`${name}-public`]));
  const privateKey = crypto.createPrivateKey({ key: { kty: 'OKP', crv, x, d }, format: 'jwk' });
  assert.ok(privateKey.equals(firstOf[`${name}-private`]));
  assert.deepStrictEqual(privateKey.export({ format: 'jwk' }), { crv, x, d, kty: 'OKP' });
  assert.deepStrictEqual(publicKey.asymmetricKeyDetails, {});
}
const rfc8037 = {
  kty: 'OKP', crv: 'Ed25519',
  d: 'nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A',
  x: '11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo',
};
const rfcKey = crypto.createPrivateKey({ key: rfc8037, format: 'jwk' });
assert.strictEqual(rfcKey.export({ format: 'jwk' }).x, rfc8037.x);
assert.strictEqual(crypto.createPublicKey(rfcKey).export({ format: 'jwk' }).x, rfc8037.x);
assert.throws(() => crypto.createPublicKey({ key: { ...rfc8037, crv: 'Ed2551' }, format: 'jwk' }),
              { code: 'ERR_CRYPTO_INVALID_JWK' });
// DSA keys have no JWK form; an EC JWK needs its members (jwk_rsa_ec.js
// has the RSA and EC forms).
assert.throws(() => crypto.createPrivateKey(pem('dsa_pkcs8.pem')).export({ format: 'jwk' }),
              { code: 'ERR_CRYPTO_JWK_UNSUPPORTED_KEY_TYPE' });
assert.throws(() => crypto.createPublicKey({ key: { kty: 'EC' }, format: 'jwk' }),
              { code: 'ERR_CRYPTO_INVALID_JWK' });

// RSA-PSS keys are named as such.
assert.strictEqual(crypto.createPrivateKey(pem('rsa_pss_pkcs8.pem')).asymmetricKeyType, 'rsa-pss');

// Encrypted keys: PEM and DER, without, with a wrong and with the right
// passphrase.
const passphrase = 'fixture-passphrase';
for (const options of [{ key: pem('rsa_encrypted.pem') },
                       { key: file('rsa_encrypted.der'), format: 'der', type: 'pkcs8' }]) {
  assert.throws(() => crypto.createPrivateKey(options),
                { name: 'TypeError', code: 'ERR_MISSING_PASSPHRASE' });
  assert.throws(() => crypto.createPrivateKey({ ...options, passphrase: 'wrong' }),
                (error) => error instanceof Error && /^ERR_OSSL_/.test(error.code));
  for (const given of [passphrase, Buffer.from(passphrase)]) {
    assert.ok(crypto.createPrivateKey({ ...options, passphrase: given })
      .equals(firstOf['rsa-private']));
  }
}

// Passphrases written and read back: empty, 1024 bytes (the most
// OpenSSL's readers take) and 1025 bytes (refused, never cut short).
const ec = firstOf['ec-private'];
for (const [given, readable] of [['', true], ['p'.repeat(1024), true],
                                 ['p'.repeat(1025), false]]) {
  for (const format of ['pem', 'der']) {
    const encrypted = ec.export({ type: 'pkcs8', format, cipher: 'aes-128-cbc',
                                  passphrase: given });
    if (format === 'pem') assert.match(encrypted, /ENCRYPTED PRIVATE KEY/);
    const read = () => crypto.createPrivateKey({ key: encrypted, format, type: 'pkcs8',
                                                 passphrase: given });
    if (readable) assert.ok(read().equals(ec), `${format} ${given.length}`);
    else assert.throws(read, (error) => /^ERR_OSSL_/.test(error.code));
  }
}

// Secret keys: bytes, strings in encodings, JWK without padding, equality
// by length and bytes.
const secret = crypto.createSecretKey(Buffer.from('0123456789abcdef0'));
assert.strictEqual(secret.symmetricKeySize, 17);
assert.deepStrictEqual(secret.export({ format: 'jwk' }),
                       { kty: 'oct', k: 'MDEyMzQ1Njc4OWFiY2RlZjA' });
assert.ok(crypto.createSecretKey('MDEyMzQ1Njc4OWFiY2RlZjA', 'base64url').equals(secret));
assert.strictEqual(crypto.createSecretKey(Buffer.from('0123456789abcdef')).equals(secret), false);
assert.strictEqual(crypto.createSecretKey(Buffer.from('0123456789abcdef1')).equals(secret),
                   false);
assert.throws(() => crypto.createSecretKey(Buffer.alloc(0)),
              { name: 'RangeError', code: 'ERR_CRYPTO_INVALID_KEY_LENGTH' });

// Refusals before the binding is reached.
for (const [call, code] of [
  [() => crypto.createPrivateKey({ key: file('rsa_pkcs8.der'), format: 'der' }),
   'ERR_INVALID_ARG_VALUE'],
  [() => crypto.createPrivateKey({ key: file('rsa_spki.der'), format: 'der', type: 'spki' }),
   'ERR_INVALID_ARG_VALUE'],
  [() => crypto.createPrivateKey(firstOf['rsa-private']), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.createPublicKey(secret), 'ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE'],
  [() => crypto.createPublicKey(42), 'ERR_INVALID_ARG_TYPE'],
  [() => ec.export({ type: 'pkcs1', format: 'pem' }), 'ERR_CRYPTO_INCOMPATIBLE_KEY_OPTIONS'],
  [() => firstOf['rsa-private'].export({ type: 'sec1', format: 'pem' }),
   'ERR_CRYPTO_INCOMPATIBLE_KEY_OPTIONS'],
  [() => ec.export({ type: 'sec1', format: 'der', cipher: 'aes-128-cbc', passphrase: 'x' }),
   'ERR_CRYPTO_INCOMPATIBLE_KEY_OPTIONS'],
  [() => ec.export({ type: 'pkcs8', format: 'pem', cipher: 'aes-128-cbc' }),
   'ERR_INVALID_ARG_VALUE'],
  [() => ec.export({ type: 'pkcs8', format: 'pem', cipher: 'no-such-cipher', passphrase: 'x' }),
   'ERR_CRYPTO_UNKNOWN_CIPHER'],
  [() => firstOf['rsa-public'].equals({}), 'ERR_INVALID_ARG_TYPE'],
  [() => new crypto.KeyObject('secret', {}), 'ERR_INVALID_ARG_TYPE'],
]) {
  assert.throws(call, { code });
}
assert.strictEqual(Object.prototype.toString.call(secret), '[object KeyObject]');
assert.ok(secret instanceof crypto.KeyObject);

console.log('key checks done');
