// @stdout signature checks done
'use strict';
// Signatures as a program makes them: published known answers (CAVP RSA
// PKCS #1 v1.5 and PSS, CAVP DSA, RFC 6979 ECDSA P-256, RFC 8032 Ed25519 and
// Ed448; see fixtures/signatures/make.py), round trips for the randomised
// schemes, the P1363 form, streaming, the callback form, and what fails.
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { pipeline, Readable } = require('stream');

const fixtures = path.join(__dirname, 'fixtures');
const key = (name) => fs.readFileSync(path.join(fixtures, 'keys', name));
const vectors = JSON.parse(fs.readFileSync(path.join(fixtures, 'signatures', 'vectors.json')));
const hex = (text) => Buffer.from(text, 'hex');

const rsa = crypto.createPrivateKey(key('rsa_pkcs8.pem'));
const rsaPublic = crypto.createPublicKey(key('rsa_spki.pem'));
const rsaPss = crypto.createPrivateKey(key('rsa_pss_pkcs8.pem'));
const ec = crypto.createPrivateKey(key('ec_pkcs8.pem'));
const ecPublic = crypto.createPublicKey(key('ec_spki.pem'));
const dsa = crypto.createPrivateKey(key('dsa_pkcs8.pem'));
const dsaPublic = crypto.createPublicKey(key('dsa_spki.pem'));
const ed = crypto.createPrivateKey(key('ed25519_pkcs8.pem'));
const data = Buffer.from('the data to sign');
const { RSA_PKCS1_PSS_PADDING: PSS, RSA_PSS_SALTLEN_DIGEST } = crypto.constants;

// RSA PKCS #1 v1.5 is deterministic: the CAVP key must make the CAVP
// signature, in the stream, the one-shot and the callback form.
const cavpKey = fs.readFileSync(path.join(fixtures, 'signatures', 'rsa_cavp_pkcs1.pem'), 'latin1');
for (const { msg, sig } of vectors.rsaPkcs1) {
  assert.strictEqual(crypto.createSign('sha256').update(hex(msg)).sign(cavpKey, 'hex'), sig);
  assert.strictEqual(crypto.createSign('RSA-SHA256').update(msg, 'hex').sign(cavpKey).toString('hex'),
                     sig);
  assert.strictEqual(crypto.sign('sha256', hex(msg), cavpKey).toString('hex'), sig);
  assert.strictEqual(crypto.verify('sha256', hex(msg), cavpKey, hex(sig)), true);
  assert.strictEqual(crypto.createVerify('sha256').update(hex(msg)).verify(cavpKey, sig, 'hex'), true);
}

// CAVP RSA-PSS verification, both forms; the failing cases must fail.
for (const { key: der, msg, sig, saltLength, valid } of vectors.rsaPss) {
  const publicKey = crypto.createPublicKey({ key: hex(der), format: 'der', type: 'pkcs1' });
  const options = { key: publicKey, padding: PSS, saltLength };
  assert.strictEqual(crypto.verify('sha256', hex(msg), options, hex(sig)), valid, msg);
  assert.strictEqual(crypto.createVerify('sha256').update(hex(msg)).verify(options, hex(sig)), valid);
}

// CAVP DSA (2048-bit p, 256-bit q) verification of P1363 signatures.
for (const { key: der, msg, sig, valid } of vectors.dsa) {
  const publicKey = { key: hex(der), format: 'der', type: 'spki', dsaEncoding: 'ieee-p1363' };
  assert.strictEqual(crypto.verify('sha256', hex(msg), publicKey, hex(sig)), valid, msg);
  assert.strictEqual(crypto.createVerify('sha256').update(hex(msg)).verify(publicKey, hex(sig)),
                     valid);
}

// RFC 6979, A.2.5: ECDSA P-256 with SHA-256 over "sample" and "test".
const rfc6979 = crypto.createPublicKey({
  key: hex('3059301306072a8648ce3d020106082a8648ce3d030107034200' +
           '0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6' +
           '7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299'),
  format: 'der', type: 'spki',
});
for (const [message, rs] of [
  ['sample', 'efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716' +
             'f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8'],
  ['test', 'f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367' +
           '019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083'],
]) {
  const options = { key: rfc6979, dsaEncoding: 'ieee-p1363' };
  assert.strictEqual(crypto.verify('sha256', Buffer.from(message), options, hex(rs)), true);
  assert.strictEqual(crypto.createVerify('sha256').update(message).verify(options, rs, 'hex'),
                     true);
  const tampered = hex(rs);
  tampered[40] ^= 1;
  assert.strictEqual(crypto.verify('sha256', Buffer.from(message), options, tampered), false);
}

// RFC 8032: Ed25519 and Ed448 sign (deterministically) and verify, one-shot
// only.
const okpPrefixes = {
  ed25519: ['302e020100300506032b657004220420', '302a300506032b6570032100'],
  ed448: ['3047020100300506032b6571043b0439', '3043300506032b6571033a00'],
};
for (const type of ['ed25519', 'ed448']) {
  const [privatePrefix, publicPrefix] = okpPrefixes[type];
  for (const { secret, public: pub, msg, sig } of vectors[type]) {
    const privateKey = crypto.createPrivateKey({ key: hex(privatePrefix + secret), format: 'der',
                                                 type: 'pkcs8' });
    const publicKey = crypto.createPublicKey({ key: hex(publicPrefix + pub), format: 'der',
                                               type: 'spki' });
    assert.strictEqual(crypto.sign(null, hex(msg), privateKey).toString('hex'), sig);
    assert.strictEqual(crypto.verify(undefined, hex(msg), publicKey, hex(sig)), true);
    assert.strictEqual(crypto.verify(null, Buffer.concat([hex(msg), Buffer.from('x')]), publicKey,
                                     hex(sig)), false);
  }
}
assert.throws(() => crypto.createSign('sha256').update('x').sign(ed),
              { code: 'ERR_OSSL_EVP_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE' });

// Round trips of the randomised schemes, in DER and P1363; P1363 of P-256
// and of a 256-bit q is 64 bytes, and asked for RSA it is the ordinary
// signature.
const roundTrips = [
  [rsa, rsaPublic, { padding: PSS }, 128],
  [rsa, rsaPublic, { padding: PSS, saltLength: RSA_PSS_SALTLEN_DIGEST }, 128],
  [rsaPss, crypto.createPublicKey(rsaPss), {}, 128],
  [rsa, rsaPublic, { dsaEncoding: 'ieee-p1363' }, 128],
  [ec, ecPublic, { dsaEncoding: 'ieee-p1363' }, 64],
  [dsa, dsaPublic, { dsaEncoding: 'ieee-p1363' }, 64],
  [ec, ecPublic, {}, undefined],
  [dsa, dsaPublic, { dsaEncoding: 'der' }, undefined],
];
for (const [privateKey, publicKey, options, length] of roundTrips) {
  const what = `${privateKey.asymmetricKeyType} ${JSON.stringify(options)}`;
  const streamed = crypto.createSign('sha256').update(data).sign({ key: privateKey, ...options });
  const oneShot = crypto.sign('sha256', data, { key: privateKey, ...options });
  for (const signature of [streamed, oneShot]) {
    if (length !== undefined) assert.strictEqual(signature.length, length, what);
    assert.strictEqual(crypto.verify('sha256', data, { key: publicKey, ...options }, signature),
                       true, what);
    assert.strictEqual(crypto.createVerify('sha256').update(data)
      .verify({ key: publicKey, ...options }, signature), true, what);
    // The private key verifies too; other data or another key does not.
    assert.strictEqual(crypto.verify('sha256', data, { key: privateKey, ...options }, signature),
                       true, what);
    assert.strictEqual(crypto.verify('sha256', Buffer.from('other'), { key: publicKey, ...options },
                                     signature), false, what);
  }
}
assert.strictEqual(crypto.verify('sha256', data, ecPublic, crypto.sign('sha256', data, dsa)), false);
// A P1363 signature one byte short: the stream throws, the one-shot says no.
const short = crypto.sign('sha256', data, { key: ec, dsaEncoding: 'ieee-p1363' }).subarray(1);
assert.throws(
  () => crypto.createVerify('sha256').update(data).verify({ key: ecPublic, dsaEncoding: 'ieee-p1363' },
                                                          short),
  { code: 'ERR_CRYPTO_OPERATION_FAILED', message: 'Malformed signature' });
assert.strictEqual(crypto.verify('sha256', data, { key: ecPublic, dsaEncoding: 'ieee-p1363' }, short),
                   false);

// Keys in every form: PEM text, DER with options, encrypted PEM.
const pemText = key('rsa_pkcs8.pem').toString();
const signature = crypto.sign('sha1', data, pemText);
for (const publicForm of [key('rsa_spki.pem'), key('rsa_spki.pem').toString(), pemText,
  { key: key('rsa_spki.der'), format: 'der', type: 'spki' },
  { key: key('rsa_pkcs1_public.der'), format: 'der', type: 'pkcs1' }]) {
  assert.strictEqual(crypto.verify('sha1', data, publicForm, signature), true);
}
assert.deepStrictEqual(crypto.sign('sha1', data, { key: key('rsa_encrypted.pem'),
                                                   passphrase: 'fixture-passphrase' }), signature);
assert.deepStrictEqual(crypto.sign('sha1', data, { key: key('rsa_pkcs8.der'), format: 'der',
                                                   type: 'pkcs8' }), signature);

// "dss1" is SHA-1; a round ends with sign, and a second sign throws.
const signer = crypto.createSign('dss1');
signer.update(data);
assert.deepStrictEqual(signer.sign(rsa), signature);
assert.throws(() => signer.sign(rsa), { code: 'ERR_CRYPTO_INVALID_STATE' });
const verifier = crypto.createVerify('sha1').update(data);
assert.strictEqual(verifier.verify(rsaPublic, signature), true);
assert.throws(() => verifier.verify(rsaPublic, signature), { code: 'ERR_CRYPTO_INVALID_STATE' });

// Bad arguments give coded errors before any work.
const bad = [
  [() => crypto.createSign('no-such-digest'), 'ERR_CRYPTO_INVALID_DIGEST'],
  [() => crypto.createSign(1), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.createSign('sha256').update(5), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.createSign('sha256').sign(), 'ERR_CRYPTO_SIGN_KEY_REQUIRED'],
  [() => crypto.createSign('sha256').sign(rsaPublic), 'ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE'],
  [() => crypto.createSign('sha256').sign(crypto.createSecretKey(Buffer.alloc(8))),
   'ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE'],
  [() => crypto.createVerify('sha256').verify(crypto.createSecretKey(Buffer.alloc(8)), data),
   'ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE'],
  [() => crypto.createSign('sha256').sign({ key: rsa, padding: 'pss' }), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.createSign('sha256').sign({ key: rsa, saltLength: 1.5 }), 'ERR_OUT_OF_RANGE'],
  [() => crypto.createSign('sha256').sign({ key: ec, dsaEncoding: 'p1363' }),
   'ERR_INVALID_ARG_VALUE'],
  [() => crypto.createVerify('sha256').verify(rsaPublic, 5), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.sign('sha256', 'text', rsa), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.sign('no-such-digest', data, rsa), 'ERR_CRYPTO_INVALID_DIGEST'],
  [() => crypto.sign('sha256', data, rsa, 'callback'), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.verify('sha256', data, rsaPublic), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.verify('sha256', data, 'not a key', signature), 'ERR_OSSL_UNSUPPORTED'],
];
for (const [call, code] of bad) assert.throws(call, { code }, String(call));
// Signing fails in OpenSSL for a salt too long for the key.
assert.throws(() => crypto.sign('sha512', data, { key: rsa, padding: PSS, saltLength: 100 }),
              /data too large for key size/);

// Streaming: a readable piped into a Sign and a Verify.
const chunks = ['the ', 'data ', 'to ', 'sign'];
const streamSigner = crypto.createSign('sha256');
pipeline(Readable.from(chunks), streamSigner, (error) => {
  if (error) throw error;
  const streamed = streamSigner.sign(ec);
  assert.strictEqual(crypto.verify('sha256', data, ecPublic, streamed), true);
  // The callback form runs on the thread pool.
  crypto.sign('sha256', data, { key: rsa, padding: PSS }, (signError, pss) => {
    assert.strictEqual(signError, null);
    crypto.verify('sha256', data, { key: rsaPublic, padding: PSS }, pss, (verifyError, ok) => {
      assert.strictEqual(verifyError, null);
      assert.strictEqual(ok, true);
      crypto.sign('sha256', data, ed, (edError) => {
        assert.match(edError.message, /./);
        console.log('signature checks done');
      });
    });
  });
});
