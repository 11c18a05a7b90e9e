// @stdout cipher checks done
'use strict';
// Ciphers from the crypto module as programs use them: known answers
// through update/final and through streams, tags and additional data,
// text in and out across chunk boundaries, the password form and its
// warning, the public-key functions with OAEP options, the cipher list and
// information, crypto.subtle's AES and RSA-OAEP operations, and the
// argument checks.
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { pipeline, Readable, Writable } = require('stream');

const bytes = (hex) => Buffer.from(hex, 'hex');
const hex = (buffer) => Buffer.from(buffer).toString('hex');
const keys = path.join(__dirname, 'fixtures', 'keys');
const privatePem = fs.readFileSync(path.join(keys, 'rsa_pkcs8.pem'));
const publicPem = fs.readFileSync(path.join(keys, 'rsa_spki.pem'));

// The GCM test case with additional data (60 bytes of plaintext).
const GCM = {
  key: bytes('feffe9928665731c6d6a8f9467308308'),
  iv: bytes('cafebabefacedbaddecaf888'),
  aad: bytes('feedfacedeadbeeffeedfacedeadbeefabaddad2'),
  plain: bytes('d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72' +
               '1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39'),
  sealed: '42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e' +
          '21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091',
  tag: '5bc94fbc3221a5db94fae95ae7121a47',
};

// Fed in pieces of `size` bytes.
function inPieces(cipher, data, size) {
  const parts = [];
  for (let i = 0; i < data.length; i += size) parts.push(cipher.update(data.subarray(i, i + size)));
  parts.push(cipher.final());
  return Buffer.concat(parts);
}

(async () => {
  // Known answer, in odd pieces and whole, and back.
  for (const size of [1, 7, 16, 17, 60]) {
    const cipher = crypto.createCipheriv('aes-128-gcm', GCM.key, GCM.iv).setAAD(GCM.aad);
    assert.strictEqual(hex(inPieces(cipher, GCM.plain, size)), GCM.sealed, `pieces of ${size}`);
    assert.strictEqual(hex(cipher.getAuthTag()), GCM.tag);
    const decipher = crypto.createDecipheriv('aes-128-gcm', GCM.key, GCM.iv)
      .setAAD(GCM.aad).setAuthTag(bytes(GCM.tag));
    assert.deepStrictEqual(inPieces(decipher, bytes(GCM.sealed), size), GCM.plain);
  }
  // Short tags on request; a tag that does not match fails at final.
  const short = crypto.createCipheriv('aes-128-gcm', GCM.key, GCM.iv, { authTagLength: 8 });
  short.setAAD(GCM.aad).update(GCM.plain);
  short.final();
  assert.strictEqual(hex(short.getAuthTag()), GCM.tag.slice(0, 16));
  const wrong = crypto.createDecipheriv('aes-128-gcm', GCM.key, GCM.iv).setAAD(GCM.aad)
    .setAuthTag(bytes(GCM.tag.replace(/^5b/, '5c')));
  wrong.update(bytes(GCM.sealed));
  assert.throws(() => wrong.final(), { message: 'Unsupported state or unable to authenticate data' });
  assert.throws(() => crypto.createDecipheriv('aes-128-gcm', GCM.key, GCM.iv).setAuthTag(bytes('00')),
                { code: 'ERR_CRYPTO_INVALID_AUTH_TAG' });
  assert.throws(() => crypto.createCipheriv('aes-128-gcm', GCM.key, GCM.iv).getAuthTag(),
                { code: 'ERR_CRYPTO_INVALID_STATE' });
  assert.throws(() => crypto.createCipheriv('aes-128-ccm', GCM.key, GCM.iv),
                { code: 'ERR_CRYPTO_INVALID_AUTH_TAG' });
  assert.throws(() => crypto.createCipheriv('aes-128-ccm', GCM.key, GCM.iv, { authTagLength: 16 })
    .setAAD(GCM.aad), { code: 'ERR_MISSING_ARGS' });

  // As a stream: the same bytes as update/final.
  const piped = [];
  await new Promise((resolve, reject) => pipeline(
    Readable.from([GCM.plain.subarray(0, 5), GCM.plain.subarray(5, 33), GCM.plain.subarray(33)]),
    crypto.createCipheriv('aes-128-gcm', GCM.key, GCM.iv).setAAD(GCM.aad),
    new Writable({ write(chunk, encoding, done) { piped.push(chunk); done(); } }),
    (error) => (error ? reject(error) : resolve())));
  assert.strictEqual(hex(Buffer.concat(piped)), GCM.sealed);

  // An object-mode stream refuses what is not data, as update does.
  const objects = crypto.createCipheriv('aes-128-ctr', GCM.key, bytes('00'.repeat(16)),
                                        { objectMode: true });
  const refusal = new Promise((resolve) => objects.on('error', resolve));
  objects.write(42);
  assert.strictEqual((await refusal).code, 'ERR_INVALID_ARG_TYPE');

  // Text in and out: a character split between updates comes out whole.
  const key = crypto.randomBytes(32);
  const iv = crypto.randomBytes(16);
  const text = 'naïve café — ünïcödé '.repeat(5);
  const encrypter = crypto.createCipheriv('aes-256-cbc', key, iv);
  const sealed = encrypter.update(text, 'utf8', 'base64') + encrypter.final('base64');
  const raw = Buffer.from(sealed, 'base64');
  const decrypter = crypto.createDecipheriv('aes-256-cbc', key, iv);
  let opened = '';
  for (let i = 0; i < raw.length; i += 13) opened += decrypter.update(raw.subarray(i, i + 13), undefined, 'utf8');
  assert.strictEqual(opened + decrypter.final('utf8'), text);
  // Padding off takes whole blocks only.
  const bare = crypto.createCipheriv('aes-128-ecb', key.subarray(0, 16), null).setAutoPadding(false);
  bare.update(Buffer.alloc(5));
  assert.throws(() => bare.final(), { code: 'ERR_OSSL_WRONG_FINAL_BLOCK_LENGTH' });
  assert.throws(() => bare.setAutoPadding(true), { code: 'ERR_CRYPTO_INVALID_STATE' });
  // A key object works as the key.
  const secret = crypto.createSecretKey(GCM.key);
  const viaKey = crypto.createCipheriv('aes-128-gcm', secret, GCM.iv).setAAD(GCM.aad);
  assert.strictEqual(hex(inPieces(viaKey, GCM.plain, 64)), GCM.sealed);

  // The password form (`openssl enc -md md5 -nosalt -pass pass:secret`),
  // and its warning: once for a counter-mode encrypter, never otherwise.
  const warnings = [];
  process.on('warning', (warning) => warnings.push(warning.message));
  const cbc = crypto.createCipher('aes-256-cbc', 'secret');
  assert.strictEqual(cbc.update('attack at dawn', 'utf8', 'hex') + cbc.final('hex'),
                     '789e7e09efb406a08e7523873d757edf');
  const ctr = crypto.createCipher('aes-128-ctr', Buffer.from('secret'));
  assert.strictEqual(hex(Buffer.concat([ctr.update('attack at dawn'), ctr.final()])),
                     'ec1a9c24ab62243f605e17f6f7f4');
  const back = crypto.createDecipher('aes-128-ctr', 'secret');
  assert.strictEqual(back.update(bytes('ec1a9c24ab62243f605e17f6f7f4'), null, 'utf8') +
                     back.final('utf8'), 'attack at dawn');
  await new Promise(setImmediate);
  assert.strictEqual(warnings.length, 1, warnings.join('\n'));
  assert.match(warnings[0], /aes-128-ctr/);

  // Public-key functions: OAEP with a digest and a label, raw signing and
  // recovery, key objects, and the checks before any key work.
  const oaep = { oaepHash: 'sha256', oaepLabel: Buffer.from('label') };
  const encrypted = crypto.publicEncrypt({ key: publicPem, ...oaep }, Buffer.from('hello'));
  assert.strictEqual(encrypted.length, 128);
  assert.strictEqual(crypto.privateDecrypt({ key: privatePem, ...oaep }, encrypted).toString(), 'hello');
  assert.throws(() => crypto.privateDecrypt({ key: privatePem, oaepHash: 'sha256' }, encrypted));
  const privateKey = crypto.createPrivateKey(privatePem);
  const publicKey = crypto.createPublicKey(publicPem);
  assert.strictEqual(crypto.privateDecrypt(privateKey, crypto.publicEncrypt(publicKey,
                                                                            Buffer.from('x'))).toString(), 'x');
  const signed = crypto.privateEncrypt(privateKey, Buffer.from('recover me'));
  assert.strictEqual(crypto.publicDecrypt(publicPem.toString(), signed).toString(), 'recover me');
  assert.throws(() => crypto.publicEncrypt({ key: publicPem, oaepHash: 'no-such-hash' }, Buffer.from('x')),
                { code: 'ERR_CRYPTO_UNKNOWN_OAEP_DIGEST' });
  assert.throws(() => crypto.publicEncrypt(secret, Buffer.from('x')),
                { code: 'ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE' });
  assert.throws(() => crypto.publicEncrypt(publicPem, 5), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => crypto.publicEncrypt({ key: publicPem, padding: -1 }, Buffer.from('x')),
                { code: 'ERR_OUT_OF_RANGE' });

  // The list and the information.
  const ciphers = crypto.getCiphers();
  for (const name of ['aes-128-cbc', 'aes-256-gcm', 'chacha20-poly1305', 'id-aes128-wrap']) {
    assert.ok(ciphers.includes(name), name);
  }
  assert.deepStrictEqual(crypto.getCipherInfo('aes-256-gcm'),
                         { mode: 'gcm', name: 'id-aes256-GCM', nid: 901, blockSize: 1, ivLength: 12,
                           keyLength: 32 });
  assert.strictEqual(crypto.getCipherInfo('aes-128-ccm', { ivLength: 7 }).ivLength, 7);
  assert.strictEqual(crypto.getCipherInfo('aes-128-ccm', { ivLength: 6 }), undefined);
  assert.strictEqual(crypto.getCipherInfo('aes-128-cbc', { keyLength: 20 }), undefined);
  assert.strictEqual(crypto.getCipherInfo('no-such-cipher'), undefined);
  assert.throws(() => crypto.getCipherInfo(1.5), { code: 'ERR_OUT_OF_RANGE' });

  // Argument checks, before any work.
  const refused = [
    [() => crypto.createCipheriv(5, GCM.key, GCM.iv), 'ERR_INVALID_ARG_TYPE'],
    [() => crypto.createCipheriv('aes-128-gcm', 5, GCM.iv), 'ERR_INVALID_ARG_TYPE'],
    [() => crypto.createCipheriv('aes-128-gcm', GCM.key, 5), 'ERR_INVALID_ARG_TYPE'],
    [() => crypto.createCipheriv('aes-128-gcm', GCM.key, GCM.iv, { authTagLength: -1 }),
     'ERR_OUT_OF_RANGE'],
    [() => crypto.createCipheriv('aes-128-gcm', GCM.key, GCM.iv, { authTagLength: 2 ** 32 - 1 }),
     'ERR_OUT_OF_RANGE'],
    [() => crypto.createCipheriv('aes-128-gcm', GCM.key, GCM.iv, { authTagLength: 5 }),
     'ERR_CRYPTO_INVALID_AUTH_TAG'],
    [() => crypto.createCipheriv('aes-128-cbc', GCM.key, null), 'ERR_CRYPTO_INVALID_IV'],
    [() => crypto.createCipheriv('aes-128-cbc', GCM.key, GCM.iv), 'ERR_CRYPTO_INVALID_IV'],
    [() => crypto.createCipheriv('aes-128-cbc', key, iv), 'ERR_CRYPTO_INVALID_KEY_LENGTH'],
    [() => crypto.createCipheriv('no-such', GCM.key, GCM.iv), 'ERR_CRYPTO_UNKNOWN_CIPHER'],
    [() => crypto.createCipheriv('aes-128-gcm', GCM.key, GCM.iv).update(5), 'ERR_INVALID_ARG_TYPE'],
    [() => crypto.createCipheriv('aes-128-gcm', GCM.key, GCM.iv).setAAD('text'),
     'ERR_INVALID_ARG_TYPE'],
    [() => crypto.createCipheriv('aes-128-ccm', GCM.key, GCM.iv, { authTagLength: 16 })
      .setAAD(GCM.aad, { plaintextLength: -1 }), 'ERR_OUT_OF_RANGE'],
    [() => crypto.createCipheriv('aes-128-ccm', GCM.key, bytes('00'.repeat(13)), { authTagLength: 16 })
      .update(Buffer.alloc(65536)), 'ERR_CRYPTO_INVALID_MESSAGELEN'],
    [() => crypto.createCipheriv('chacha20-poly1305', key, bytes('00'.repeat(13))),
     'ERR_CRYPTO_INVALID_IV'],
  ];
  for (const [call, code] of refused) assert.throws(call, { code }, String(call));

  await subtleChecks();
  console.log('cipher checks done');
})().catch((error) => {
  console.error(error);
  process.exit(1);
});

async function subtleChecks() {
  const { subtle } = globalThis.crypto;
  const rejects = (promise, name) => assert.rejects(promise, (error) => {
    assert.strictEqual(error.name, name, error.message);
    return true;
  });
  const importAes = (name, hexKey, usages) =>
    subtle.importKey('raw', bytes(hexKey), name, true, usages);
  const all = ['encrypt', 'decrypt', 'wrapKey', 'unwrapKey'];

  // SP 800-38A counter mode, GCM with its tag appended, CBC padded.
  const plain = bytes('6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51');
  const ctrKey = await importAes('AES-CTR', '2b7e151628aed2a6abf7158809cf4f3c', all);
  const ctr = { name: 'AES-CTR', counter: bytes('f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff'), length: 128 };
  const ctrSealed = await subtle.encrypt(ctr, ctrKey, plain);
  assert.strictEqual(hex(ctrSealed),
                     '874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff');
  assert.strictEqual(hex(await subtle.decrypt(ctr, ctrKey, ctrSealed)), hex(plain));
  await rejects(subtle.encrypt({ ...ctr, length: 0 }, ctrKey, plain), 'OperationError');
  await rejects(subtle.encrypt({ ...ctr, counter: new Uint8Array(12) }, ctrKey, plain),
                'OperationError');
  // A 4-bit counter has 16 blocks to give.
  await rejects(subtle.encrypt({ ...ctr, length: 4 }, ctrKey, new Uint8Array(16 * 17)),
                'OperationError');

  const gcmKey = await subtle.importKey('raw', GCM.key, 'AES-GCM', true, all);
  const gcm = { name: 'AES-GCM', iv: GCM.iv, additionalData: GCM.aad };
  const gcmSealed = await subtle.encrypt(gcm, gcmKey, GCM.plain);
  assert.strictEqual(hex(gcmSealed), GCM.sealed + GCM.tag);
  assert.strictEqual(hex(await subtle.encrypt({ ...gcm, tagLength: 96 }, gcmKey, GCM.plain)),
                     GCM.sealed + GCM.tag.slice(0, 24));
  assert.strictEqual(hex(await subtle.decrypt(gcm, gcmKey, gcmSealed)), hex(GCM.plain));
  const tampered = new Uint8Array(gcmSealed);
  tampered[0] ^= 1;
  await rejects(subtle.decrypt(gcm, gcmKey, tampered), 'OperationError');
  await rejects(subtle.encrypt({ ...gcm, tagLength: 100 }, gcmKey, GCM.plain), 'OperationError');
  // Any IV from one byte, as createCipheriv takes: the GCM specification's
  // test case 5 (a 64-bit IV), and one byte, which must agree with the
  // module's cipher.
  const gcm64 = { ...gcm, iv: bytes('cafebabefacedbad') };
  const sealed64 = '61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c7423' +
    '73806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598' + '3612d2e79e3b0785561be14aaca2fccb';
  assert.strictEqual(hex(await subtle.encrypt(gcm64, gcmKey, GCM.plain)), sealed64);
  assert.strictEqual(hex(await subtle.decrypt(gcm64, gcmKey, bytes(sealed64))), hex(GCM.plain));
  const oneByte = crypto.createCipheriv('aes-128-gcm', GCM.key, bytes('5a'));
  assert.strictEqual(hex(await subtle.encrypt({ name: 'AES-GCM', iv: bytes('5a') }, gcmKey, GCM.plain)),
                     hex(Buffer.concat([oneByte.update(GCM.plain), oneByte.final(),
                                        oneByte.getAuthTag()])));
  await rejects(subtle.encrypt({ ...gcm, iv: new Uint8Array(0) }, gcmKey, GCM.plain),
                'OperationError');
  await rejects(subtle.encrypt(gcm, ctrKey, GCM.plain), 'InvalidAccessError');

  const cbcKey = await importAes('AES-CBC', '2b7e151628aed2a6abf7158809cf4f3c', ['encrypt']);
  const cbc = { name: 'AES-CBC', iv: bytes('000102030405060708090a0b0c0d0e0f') };
  assert.strictEqual(hex(await subtle.encrypt(cbc, cbcKey, plain.subarray(0, 16))).slice(0, 32),
                     '7649abac8119b246cee98e9b12e9197d');
  assert.strictEqual((await subtle.encrypt(cbc, cbcKey, new Uint8Array(16))).byteLength, 32);
  await rejects(subtle.decrypt(cbc, cbcKey, new Uint8Array(16)), 'InvalidAccessError');

  // RFC 3394, 4.1: wrapping a raw key with AES-KW; then a JWK round trip.
  const kek = await importAes('AES-KW', '000102030405060708090a0b0c0d0e0f', ['wrapKey', 'unwrapKey']);
  const inner = await importAes('AES-CBC', '00112233445566778899aabbccddeeff', ['encrypt']);
  const wrapped = await subtle.wrapKey('raw', inner, kek, 'AES-KW');
  assert.strictEqual(hex(wrapped), '1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5');
  const unwrapped = await subtle.unwrapKey('raw', wrapped, kek, 'AES-KW', 'AES-CBC', true,
                                           ['encrypt']);
  assert.strictEqual(hex(await subtle.exportKey('raw', unwrapped)), '00112233445566778899aabbccddeeff');
  const broken = new Uint8Array(wrapped);
  broken[5] ^= 1;
  await rejects(subtle.unwrapKey('raw', broken, kek, 'AES-KW', 'AES-CBC', true, ['encrypt']),
                'OperationError');
  const jwkWrapped = await subtle.wrapKey('jwk', inner, kek, { name: 'AES-KW' });
  const fromJwk = await subtle.unwrapKey('jwk', jwkWrapped, kek, 'AES-KW', 'AES-CBC', true,
                                         ['encrypt']);
  assert.strictEqual(hex(await subtle.exportKey('raw', fromJwk)), '00112233445566778899aabbccddeeff');
  await rejects(subtle.encrypt('AES-KW', kek, new Uint8Array(16)), 'NotSupportedError');
  // Wrapping with GCM works as encryption does.
  const viaGcm = await subtle.wrapKey('raw', inner, gcmKey, gcm);
  assert.strictEqual(viaGcm.byteLength, 32);

  // RSA-OAEP with SHA-256 and a label; the private half opens what the
  // public half sealed, and only with the same label.
  const der = (file) => crypto.createPrivateKey(fs.readFileSync(path.join(keys, file)));
  const rsa = der('rsa_pkcs8.pem');
  const oaep = { name: 'RSA-OAEP', hash: 'SHA-256' };
  const rsaPublic = await subtle.importKey(
    'spki', crypto.createPublicKey(rsa).export({ format: 'der', type: 'spki' }), oaep, true,
    ['encrypt', 'wrapKey']);
  const rsaPrivate = await subtle.importKey(
    'pkcs8', rsa.export({ format: 'der', type: 'pkcs8' }), oaep, false, ['decrypt', 'unwrapKey']);
  const label = Buffer.from('context');
  const sealedRsa = await subtle.encrypt({ name: 'RSA-OAEP', label }, rsaPublic, plain);
  assert.strictEqual(sealedRsa.byteLength, 128);
  assert.strictEqual(hex(await subtle.decrypt({ name: 'RSA-OAEP', label }, rsaPrivate, sealedRsa)),
                     hex(plain));
  await rejects(subtle.decrypt({ name: 'RSA-OAEP' }, rsaPrivate, sealedRsa), 'OperationError');
  await rejects(subtle.encrypt({ name: 'RSA-OAEP' }, rsaPrivate, plain), 'InvalidAccessError');
  const rsaWrapped = await subtle.wrapKey('raw', inner, rsaPublic, 'RSA-OAEP');
  const rsaUnwrapped = await subtle.unwrapKey('raw', rsaWrapped, rsaPrivate, 'RSA-OAEP', 'AES-CBC',
                                              true, ['encrypt']);
  assert.strictEqual(hex(await subtle.exportKey('raw', rsaUnwrapped)),
                     '00112233445566778899aabbccddeeff');
}
