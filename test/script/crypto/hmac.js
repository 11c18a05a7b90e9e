// @stdout hmac checks done
'use strict';
// HMAC from the crypto module as programs use it: the RFC 4231 and RFC 2202
// test cases, keys of every accepted shape (secret key objects among them), an empty key, feeding in
// pieces, the finished state and the argument checks.
const assert = require('assert');
const crypto = require('crypto');

const fill = (byte, count) => Buffer.alloc(count, byte);
const range = (from, to) => Buffer.from(Array.from({ length: to - from + 1 }, (_, i) => from + i));
const mac = (algorithm, key, data) => crypto.createHmac(algorithm, key).update(data).digest('hex');

// RFC 4231: [key, data, sha224, sha256, sha384, sha512]; case 5 is cut to
// 128 bits by the test.
const rfc4231 = [
  [fill(0x0b, 20), 'Hi There',
   '896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22',
   'b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7',
   'afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6',
   '87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854'],
  ['Jefe', 'what do ya want for nothing?',
   'a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44',
   '5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843',
   'af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649',
   '164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737'],
  [fill(0xaa, 20), fill(0xdd, 50),
   '7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea',
   '773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe',
   '88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27',
   'fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb'],
  [range(1, 25), fill(0xcd, 50),
   '6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a',
   '82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b',
   '3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb',
   'b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd'],
  [fill(0x0c, 20), 'Test With Truncation',
   '0e2aea68a90c8d37c988bcdb9fca6fa8', 'a3b6167473100ee06e0c796c2955552b',
   '3abf34c3503b2a23a46efc619baef897', '415fad6271580a531d4179bc891d87a6'],
  [fill(0xaa, 131), 'Test Using Larger Than Block-Size Key - Hash Key First',
   '95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e',
   '60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54',
   '4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952',
   '80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598'],
  [fill(0xaa, 131), 'This is a test using a larger than block-size key and a larger than ' +
   'block-size data. The key needs to be hashed before being used by the HMAC algorithm.',
   '3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1',
   '9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2',
   '6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e',
   'e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58'],
];
for (const [key, data, ...expected] of rfc4231) {
  ['sha224', 'sha256', 'sha384', 'sha512'].forEach((algorithm, i) => {
    assert.strictEqual(mac(algorithm, key, data).slice(0, expected[i].length), expected[i],
                       `${algorithm} ${data}`);
  });
}

// RFC 2202: [md5 key, sha1 key, data, md5, sha1]
const rfc2202 = [
  [fill(0x0b, 16), fill(0x0b, 20), 'Hi There', '9294727a3638bb1c13f48ef8158bfc9d',
   'b617318655057264e28bc0b6fb378c8ef146be00'],
  ['Jefe', 'Jefe', 'what do ya want for nothing?', '750c783e6ab0b503eaa86e310a5db738',
   'effcdf6ae5eb2fa2d27416d5f184df9c259a7c79'],
  [fill(0xaa, 16), fill(0xaa, 20), fill(0xdd, 50), '56be34521d144c88dbb8c733f0e8b3f6',
   '125d7342b9ac11cd91a39af48aa17b4f63f175d3'],
  [fill(0xaa, 80), fill(0xaa, 80), 'Test Using Larger Than Block-Size Key - Hash Key First',
   '6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd', 'aa4ae5e15272d00e95705637ce8a3b55ed402112'],
];
for (const [md5Key, sha1Key, data, md5, sha1] of rfc2202) {
  assert.strictEqual(mac('md5', md5Key, data), md5);
  assert.strictEqual(mac('sha1', sha1Key, data), sha1);
}

// An empty key is a key (in every shape).
const empty = 'b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad';
for (const key of ['', Buffer.alloc(0), new ArrayBuffer(0), new DataView(new ArrayBuffer(0))]) {
  assert.strictEqual(mac('sha256', key, ''), empty);
}

// Keys as text in an encoding, array buffers and views; data in pieces.
const jefe = rfc4231[1][3];
for (const [key, options] of [['4a656665', { encoding: 'hex' }], ['SmVmZQ==', { encoding: 'base64' }],
                              [new Uint8Array([0x4a, 0x65, 0x66, 0x65]).buffer, undefined],
                              [new Uint16Array([0x654a, 0x6566]), undefined],
                              [crypto.createSecretKey(Buffer.from('Jefe')), undefined]]) {
  const hmac = crypto.createHmac('sha256', key, options);
  for (const piece of ['what do ', Buffer.from('ya want '), 'for nothing?']) hmac.update(piece);
  assert.strictEqual(hmac.digest('hex'), jefe);
}

// After digest: update is refused, a second digest is empty.
const hmac = crypto.createHmac('sha1', 'k');
assert.strictEqual(hmac.digest().length, 20);
assert.strictEqual(hmac.digest('hex'), '');
assert.deepStrictEqual(hmac.digest(), Buffer.alloc(0));
assert.throws(() => hmac.update('x'), { code: 'ERR_CRYPTO_HASH_FINALIZED' });

// [call, error code]
const refused = [
  [() => crypto.createHmac('no-such-digest', 'k'), 'ERR_CRYPTO_INVALID_DIGEST'],
  [() => crypto.createHmac(1, 'k'), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.createHmac('sha256', 1), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.createHmac('sha256', null), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.createHmac('sha256', crypto.generateKeyPairSync('ed25519').publicKey),
   'ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE'],
  [() => crypto.createHmac('sha256', 'k').update({}), 'ERR_INVALID_ARG_TYPE'],
];
for (const [call, code] of refused) assert.throws(call, { code });

console.log('hmac checks done');
