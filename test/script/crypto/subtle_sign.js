// @stdout subtle signature checks done
'use strict';
// crypto.subtle digest, sign and verify: FIPS 180 digests, RFC 4231 HMAC,
// RFC 8032 Ed25519, RFC 6979 ECDSA P-256 (P1363 signatures), the CAVP RSA
// PKCS #1 v1.5 and PSS vectors of fixtures/signatures, generated ECDSA and
// RSA keys and their JWK, round trips, and the DOMException names for keys
// used outside their algorithm or usages.
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { subtle } = globalThis.crypto;

const fixtures = path.join(__dirname, 'fixtures');
const vectors = JSON.parse(fs.readFileSync(path.join(fixtures, 'signatures', 'vectors.json')));
const bytes = (hex) => Buffer.from(hex, 'hex');
const hex = (buffer) => Buffer.from(buffer).toString('hex');
const der = (key, type) => key.export({ format: 'der', type });
const rejects = (promise, name) => assert.rejects(promise, (error) => {
  assert.strictEqual(error.name, name, error.message);
  return true;
});

(async () => {
  // Digests of "abc" and of nothing.
  const abc = Buffer.from('abc');
  const digests = [
    ['SHA-1', abc, 'a9993e364706816aba3e25717850c26c9cd0d89d'],
    ['sha-256', abc, 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    [{ name: 'SHA-384' }, abc, 'cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed' +
                               '8086072ba1e7cc2358baeca134c825a7'],
    ['SHA-512', new ArrayBuffer(0), 'cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce' +
                                    '47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e'],
  ];
  for (const [algorithm, data, expected] of digests) {
    const result = await subtle.digest(algorithm, data);
    assert.ok(result instanceof ArrayBuffer);
    assert.strictEqual(hex(result), expected);
  }
  await rejects(subtle.digest('MD5', abc), 'NotSupportedError');
  await assert.rejects(subtle.digest('SHA-256', 'text'), { code: 'ERR_INVALID_ARG_TYPE' });

  // RFC 4231 test case 2: HMAC-SHA-256 with the key "Jefe".
  const hmac = await subtle.importKey('raw', Buffer.from('Jefe'), { name: 'HMAC', hash: 'SHA-256' },
                                      false, ['sign', 'verify']);
  const message = Buffer.from('what do ya want for nothing?');
  const mac = await subtle.sign('HMAC', hmac, message);
  assert.strictEqual(hex(mac), '5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843');
  assert.strictEqual(await subtle.verify('HMAC', hmac, mac, message), true);
  assert.strictEqual(await subtle.verify('HMAC', hmac, mac.slice(1), message), false);
  assert.strictEqual(await subtle.verify({ name: 'HMAC' }, hmac, mac, abc), false);

  // RFC 8032 test 1: Ed25519 over the empty message.
  const [ed] = vectors.ed25519;
  const edPrivate = await subtle.importKey('pkcs8', bytes(`302e020100300506032b657004220420${ed.secret}`),
                                           'Ed25519', false, ['sign']);
  const edPublic = await subtle.importKey('raw', bytes(ed.public), 'Ed25519', false, ['verify']);
  assert.strictEqual(hex(await subtle.sign('Ed25519', edPrivate, new Uint8Array(0))), ed.sig);
  assert.strictEqual(await subtle.verify('Ed25519', edPublic, bytes(ed.sig), new Uint8Array(0)), true);
  assert.strictEqual(await subtle.verify('Ed25519', edPublic, bytes(ed.sig), abc), false);

  // RFC 6979 A.2.5: ECDSA P-256 with SHA-256 over "sample", the public key
  // as a raw point and as SPKI; signatures are r || s.
  const point = '0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6' +
                '7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299';
  const sample = 'efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716' +
                 'f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8';
  const ecdsa = { name: 'ECDSA', namedCurve: 'P-256' };
  const rfc6979Jwk = { kty: 'EC', crv: 'P-256', x: bytes(point.slice(2, 66)).toString('base64url'),
                       y: bytes(point.slice(66)).toString('base64url') };
  const rfcJwk = await subtle.importKey('jwk', rfc6979Jwk, ecdsa, true, ['verify']);
  const rfcRaw = await subtle.importKey('raw', bytes(point), ecdsa, true, ['verify']);
  const rfcSpki = await subtle.importKey(
    'spki', bytes(`3059301306072a8648ce3d020106082a8648ce3d030107034200${point}`), ecdsa, true,
    ['verify']);
  assert.deepStrictEqual(rfcSpki.algorithm, ecdsa);
  for (const key of [rfcRaw, rfcSpki, rfcJwk]) {
    assert.strictEqual(await subtle.verify({ name: 'ECDSA', hash: 'SHA-256' }, key, bytes(sample),
                                           Buffer.from('sample')), true);
    assert.strictEqual(await subtle.verify({ name: 'ECDSA', hash: 'SHA-256' }, key,
                                           bytes(sample).subarray(1), Buffer.from('sample')), false);
  }
  // A round trip with the fixture key, and the same key claimed for P-384.
  const ecKey = crypto.createPrivateKey(fs.readFileSync(path.join(fixtures, 'keys', 'ec_pkcs8.pem')));
  const ecPrivate = await subtle.importKey('pkcs8', der(ecKey, 'pkcs8'), ecdsa, false, ['sign']);
  const ecPublic = await subtle.importKey('spki', der(crypto.createPublicKey(ecKey), 'spki'), ecdsa,
                                          true, ['verify']);
  const ecSignature = await subtle.sign({ name: 'ECDSA', hash: 'SHA-384' }, ecPrivate, abc);
  assert.strictEqual(ecSignature.byteLength, 64);
  assert.strictEqual(await subtle.verify({ name: 'ECDSA', hash: 'SHA-384' }, ecPublic, ecSignature,
                                         abc), true);
  assert.strictEqual(await subtle.verify({ name: 'ECDSA', hash: 'SHA-256' }, ecPublic, ecSignature,
                                         abc), false);
  assert.deepStrictEqual(Buffer.from(await subtle.exportKey('spki', ecPublic)),
                         der(crypto.createPublicKey(ecKey), 'spki'));
  await rejects(subtle.importKey('pkcs8', der(ecKey, 'pkcs8'), { name: 'ECDSA', namedCurve: 'P-384' },
                                 false, ['sign']), 'DataError');
  await rejects(subtle.importKey('spki', der(crypto.createPublicKey(ecKey), 'spki'),
                                 { name: 'ECDSA', namedCurve: 'K-163' }, false, ['verify']),
                'NotSupportedError');
  assert.strictEqual(hex(await subtle.exportKey('raw', rfcSpki)), point);
  await rejects(subtle.exportKey('raw', ecPrivate), 'InvalidAccessError');

  // Generated pairs: ECDSA and RSA keys carry their parameters, sign and
  // verify with each other, and travel as JWK.
  for (const [algorithm, params, length, alg] of [
    [{ name: 'ECDSA', namedCurve: 'P-384' }, { name: 'ECDSA', hash: 'SHA-384' }, 96, undefined],
    [{ name: 'RSASSA-PKCS1-v1_5', modulusLength: 1024, publicExponent: new Uint8Array([1, 0, 1]),
       hash: 'SHA-256' }, 'RSASSA-PKCS1-v1_5', 128, 'RS256'],
    [{ name: 'RSA-PSS', modulusLength: 1024, publicExponent: new Uint8Array([3]), hash: 'SHA-1' },
     { name: 'RSA-PSS', saltLength: 20 }, 128, 'PS1'],
  ]) {
    const { publicKey, privateKey } = await subtle.generateKey(algorithm, true, ['sign', 'verify']);
    assert.deepStrictEqual(publicKey.usages, ['verify']);
    assert.deepStrictEqual(privateKey.usages, ['sign']);
    if (algorithm.hash !== undefined) {
      assert.deepStrictEqual(publicKey.algorithm, { ...algorithm, hash: { name: algorithm.hash } });
    } else {
      assert.deepStrictEqual(publicKey.algorithm, algorithm);
    }
    const jwk = await subtle.exportKey('jwk', privateKey);
    assert.strictEqual(jwk.alg, alg);
    const back = await subtle.importKey('jwk', jwk, algorithm, false, ['sign']);
    const publicBack = await subtle.importKey('jwk', await subtle.exportKey('jwk', publicKey),
                                              algorithm, false, ['verify']);
    const signature = await subtle.sign(params, back, abc);
    assert.strictEqual(signature.byteLength, length);
    assert.strictEqual(await subtle.verify(params, publicBack, signature, abc), true);
  }
  // RSA-OAEP pairs come from the same generation, with their own JWK name.
  const oaep = await subtle.generateKey({ name: 'RSA-OAEP', modulusLength: 1024, hash: 'SHA-256',
                                          publicExponent: new Uint8Array([1, 0, 1]) }, true,
                                        ['encrypt', 'decrypt']);
  const sealed = await subtle.encrypt({ name: 'RSA-OAEP' }, oaep.publicKey, abc);
  assert.strictEqual(Buffer.from(await subtle.decrypt({ name: 'RSA-OAEP' }, oaep.privateKey, sealed))
    .toString(), 'abc');
  assert.strictEqual((await subtle.exportKey('jwk', oaep.publicKey)).alg, 'RSA-OAEP-256');
  await rejects(subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-192' }, false, ['sign']),
                'NotSupportedError');
  await rejects(subtle.generateKey({ name: 'RSA-PSS', modulusLength: 1024, hash: 'SHA-256',
                                     publicExponent: new Uint8Array([1, 0, 0]) }, false, ['sign']),
                'OperationError');
  await rejects(subtle.importKey('jwk', { ...rfc6979Jwk, crv: 'P-384' }, ecdsa, false, ['verify']),
                'DataError');

  // RSASSA-PKCS1-v1_5: the CAVP key makes the CAVP signature.
  const cavp = crypto.createPrivateKey(fs.readFileSync(path.join(fixtures, 'signatures',
                                                                 'rsa_cavp_pkcs1.pem')));
  const pkcs1 = { name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' };
  const rsaPrivate = await subtle.importKey('pkcs8', der(cavp, 'pkcs8'), pkcs1, false, ['sign']);
  const rsaPublic = await subtle.importKey('spki', der(crypto.createPublicKey(cavp), 'spki'), pkcs1,
                                           false, ['verify']);
  assert.strictEqual(rsaPublic.algorithm.modulusLength, 1024);
  assert.deepStrictEqual(rsaPublic.algorithm.hash, { name: 'SHA-256' });
  for (const { msg, sig } of vectors.rsaPkcs1) {
    assert.strictEqual(hex(await subtle.sign('RSASSA-PKCS1-v1_5', rsaPrivate, bytes(msg))), sig);
    assert.strictEqual(await subtle.verify('RSASSA-PKCS1-v1_5', rsaPublic, bytes(sig), bytes(msg)),
                       true);
  }

  // RSA-PSS: the CAVP verification vectors, and a round trip whose salt
  // length must match.
  for (const { key, msg, sig, saltLength, valid } of vectors.rsaPss) {
    const spki = der(crypto.createPublicKey({ key: bytes(key), format: 'der', type: 'pkcs1' }), 'spki');
    const publicKey = await subtle.importKey('spki', spki, { name: 'RSA-PSS', hash: 'SHA-256' }, false,
                                             ['verify']);
    assert.strictEqual(await subtle.verify({ name: 'RSA-PSS', saltLength }, publicKey, bytes(sig),
                                           bytes(msg)), valid);
  }
  const pss = { name: 'RSA-PSS', hash: 'SHA-256' };
  const pssPrivate = await subtle.importKey('pkcs8', der(cavp, 'pkcs8'), pss, false, ['sign']);
  const pssPublic = await subtle.importKey('spki', der(crypto.createPublicKey(cavp), 'spki'), pss,
                                           false, ['verify']);
  const pssSignature = await subtle.sign({ name: 'RSA-PSS', saltLength: 32 }, pssPrivate, abc);
  assert.strictEqual(await subtle.verify({ name: 'RSA-PSS', saltLength: 32 }, pssPublic, pssSignature,
                                         abc), true);
  assert.strictEqual(await subtle.verify({ name: 'RSA-PSS', saltLength: 20 }, pssPublic, pssSignature,
                                         abc), false);
  await rejects(subtle.sign({ name: 'RSA-PSS', saltLength: -1 }, pssPrivate, abc), 'OperationError');

  // Keys outside their usages or algorithm; a key of another type.
  await rejects(subtle.sign('RSASSA-PKCS1-v1_5', rsaPublic, abc), 'InvalidAccessError');
  await rejects(subtle.sign({ name: 'RSA-PSS', saltLength: 0 }, rsaPrivate, abc),
                'InvalidAccessError');
  await rejects(subtle.verify('Ed25519', edPrivate, new Uint8Array(64), abc), 'InvalidAccessError');
  await rejects(subtle.importKey('pkcs8', der(ecKey, 'pkcs8'), pkcs1, false, ['sign']), 'DataError');
  await rejects(subtle.importKey('pkcs8', der(cavp, 'pkcs8'), 'RSASSA-PKCS1-v1_5', false, ['sign']),
                'NotSupportedError');
  await rejects(subtle.sign('AES-GCM', hmac, abc), 'InvalidAccessError');
  await assert.rejects(subtle.sign('HMAC', {}, abc), { code: 'ERR_INVALID_ARG_TYPE' });
  console.log('subtle signature checks done');
})();
