// @stdout subtle checks done
'use strict';
// crypto.subtle: keys generated, imported and exported in every format
// each algorithm takes, derivations with known answers, and the standard's
// DOMException names for what is refused (usages, extractability, formats,
// key data).
const assert = require('assert');
const { subtle } = globalThis.crypto;

const bytes = (hex) => Buffer.from(hex, 'hex');
const hex = (buffer) => Buffer.from(buffer).toString('hex');
const rejects = async (promise, name) => {
  await assert.rejects(promise, (error) => {
    assert.strictEqual(error.name, name, error.message);
    return true;
  });
};

(async () => {
  // Secret keys: generated and imported, as raw bytes and as JWK.
  const hmac = await subtle.generateKey({ name: 'HMAC', hash: 'SHA-256' }, true, ['sign']);
  assert.strictEqual(hmac.type, 'secret');
  assert.deepStrictEqual(hmac.algorithm, { name: 'HMAC', hash: { name: 'SHA-256' }, length: 512 });
  assert.strictEqual((await subtle.exportKey('raw', hmac)).byteLength, 64);
  const jwk = await subtle.exportKey('jwk', hmac);
  assert.deepStrictEqual([jwk.kty, jwk.alg, jwk.ext, jwk.key_ops], ['oct', 'HS256', true, ['sign']]);
  assert.ok(!/=/.test(jwk.k));
  const again = await subtle.importKey('jwk', jwk, { name: 'HMAC', hash: 'SHA-256' }, true,
                                       ['sign']);
  assert.strictEqual(hex(await subtle.exportKey('raw', again)),
                     hex(await subtle.exportKey('raw', hmac)));
  for (const length of [128, 192, 256]) {
    const aes = await subtle.generateKey({ name: 'AES-GCM', length }, true, ['encrypt']);
    assert.strictEqual((await subtle.exportKey('raw', aes)).byteLength, length / 8);
    assert.strictEqual((await subtle.exportKey('jwk', aes)).alg, `A${length}GCM`);
  }

  // Derivations: PBKDF2 (RFC 6070) and HKDF (RFC 5869 A.1), and a derived
  // AES key.
  const password = await subtle.importKey('raw', Buffer.from('password'), 'PBKDF2', false,
                                          ['deriveBits', 'deriveKey']);
  const pbkdf2 = { name: 'PBKDF2', hash: 'SHA-1', salt: Buffer.from('salt'), iterations: 2 };
  assert.strictEqual(hex(await subtle.deriveBits(pbkdf2, password, 160)),
                     'ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957');
  const ikm = await subtle.importKey('raw', bytes('0b'.repeat(22)), 'HKDF', false, ['deriveKey']);
  const hkdf = { name: 'HKDF', hash: 'SHA-256', salt: bytes('000102030405060708090a0b0c'),
                 info: bytes('f0f1f2f3f4f5f6f7f8f9') };
  const derived = await subtle.deriveKey(hkdf, ikm, { name: 'AES-CBC', length: 256 }, true,
                                         ['decrypt']);
  assert.strictEqual(hex(await subtle.exportKey('raw', derived)),
                     '3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf');

  // Key pairs: usages split between the halves, every format of each half.
  for (const name of ['Ed25519', 'X25519']) {
    const usages = name === 'Ed25519' ? ['sign', 'verify'] : ['deriveBits'];
    const { publicKey, privateKey } = await subtle.generateKey(name, true, usages);
    assert.strictEqual(publicKey.extractable, true);
    const raw = await subtle.exportKey('raw', publicKey);
    const spki = await subtle.exportKey('spki', publicKey);
    const pkcs8 = await subtle.exportKey('pkcs8', privateKey);
    assert.strictEqual(hex(spki).slice(-64), hex(raw));
    const fromRaw = await subtle.importKey('raw', raw, name, true, publicKey.usages);
    const fromSpki = await subtle.importKey('spki', spki, name, true, publicKey.usages);
    assert.strictEqual(hex(await subtle.exportKey('raw', fromSpki)), hex(raw));
    assert.strictEqual(hex(await subtle.exportKey('raw', fromRaw)), hex(raw));
    const fromPkcs8 = await subtle.importKey('pkcs8', pkcs8, name, true, privateKey.usages);
    assert.strictEqual(hex(await subtle.exportKey('pkcs8', fromPkcs8)), hex(pkcs8));
    const privateJwk = await subtle.exportKey('jwk', privateKey);
    assert.strictEqual(privateJwk.crv, name);
    const fromJwk = await subtle.importKey('jwk', privateJwk, name, true, privateKey.usages);
    assert.strictEqual(hex(await subtle.exportKey('pkcs8', fromJwk)), hex(pkcs8));
    await rejects(subtle.importKey('spki', spki, name === 'Ed25519' ? 'X25519' : 'Ed25519',
                                   true, []), 'DataError');
    await rejects(subtle.exportKey('spki', privateKey), 'InvalidAccessError');
  }

  // What is refused, and how.
  const fixed = await subtle.importKey('raw', new Uint8Array(16), 'AES-CTR', false, ['encrypt']);
  for (const [promise, name] of [
    [subtle.exportKey('raw', fixed), 'InvalidAccessError'],
    [subtle.exportKey('raw', password), 'InvalidAccessError'],
    [subtle.importKey('raw', new Uint8Array(15), 'AES-GCM', true, ['encrypt']), 'DataError'],
    [subtle.importKey('raw', new Uint8Array(16), 'AES-GCM', true, ['sign']), 'SyntaxError'],
    [subtle.importKey('raw', new Uint8Array(16), 'AES-GCM', true, []), 'SyntaxError'],
    [subtle.importKey('raw', new Uint8Array(16), 'HKDF', true, ['deriveBits']), 'SyntaxError'],
    [subtle.importKey('pkcs8', new Uint8Array(16), 'HMAC', true, ['sign']), 'NotSupportedError'],
    [subtle.importKey('raw', new Uint8Array(16), 'RSA-PSS', true, ['sign']), 'NotSupportedError'],
    [subtle.importKey('jwk', { kty: 'oct' }, { name: 'HMAC', hash: 'SHA-1' }, true, ['sign']),
     'DataError'],
    [subtle.importKey('pkcs8', new Uint8Array(16), 'Ed25519', true, ['sign']), 'DataError'],
    [subtle.generateKey({ name: 'AES-GCM', length: 100 }, true, ['encrypt']), 'OperationError'],
    [subtle.generateKey({ name: 'HMAC', hash: 'MD5' }, true, ['sign']), 'NotSupportedError'],
    [subtle.deriveBits(pbkdf2, ikm, 128), 'InvalidAccessError'],
    [subtle.deriveBits({ ...hkdf, name: 'HKDF' }, ikm, 128), 'InvalidAccessError'],
    [subtle.deriveBits(pbkdf2, password, 12), 'OperationError'],
    [subtle.deriveBits({ ...pbkdf2, iterations: 0 }, password, 128), 'OperationError'],
  ]) {
    await rejects(promise, name);
  }
  // Usages and extractability cannot be widened from outside.
  assert.throws(() => { 'use strict'; fixed.usages.push('decrypt'); }, TypeError);
  assert.strictEqual(Object.getOwnPropertyDescriptor(Object.getPrototypeOf(fixed), 'extractable')
    .set, undefined);
  await rejects(Promise.resolve().then(() => subtle.exportKey.call({}, 'raw', hmac)), 'TypeError');
  assert.strictEqual(Object.prototype.toString.call(hmac), '[object CryptoKey]');
  console.log('subtle checks done');
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
