// @stdout known answers checked
'use strict';
// Published answers for the public-key algorithms: ECDH on P-256, P-384
// and P-521 (RFC 5903 section 8: both parties' keys and the shared x
// coordinate), through ECDH objects, key objects and subtle; X448 (RFC 7748
// section 6.2) through key objects; the P-521 key
// of RFC 7520 section 3 and the RSA and EC keys of RFC 7517 appendix A,
// imported and exported unchanged as JWK (P-521 members are 66 bytes,
// leading zeros kept); and example 1.1 of the PKCS #1 v2.1 RSA-OAEP
// vectors (SHA-1), decrypted with privateDecrypt and with subtle.
const assert = require('assert');
const crypto = require('crypto');
const { subtle } = globalThis.crypto;

const hex = (text) => Buffer.from(text.replace(/\s+/g, ''), 'hex');
const b64url = (bytes) => Buffer.from(bytes).toString('base64url');

// RFC 5903: i and r are the two private scalars, gi and gr their public
// points (x || y), and the secret is the x coordinate of g^ir.
const rfc5903 = [
  {
    curve: 'prime256v1', nist: 'P-256', jwk: 'P-256',
    i: 'C88F01F5 10D9AC3F 70A292DA A2316DE5 44E9AAB8 AFE84049 C62A9C57 862D1433',
    gi: 'DAD0B653 94221CF9 B051E1FE CA5787D0 98DFE637 FC90B9EF 945D0C37 72581180' +
        '5271A046 1CDB8252 D61F1C45 6FA3E59A B1F45B33 ACCF5F58 389E0577 B8990BB3',
    r: 'C6EF9C5D 78AE012A 011164AC B397CE20 88685D8F 06BF9BE0 B283AB46 476BEE53',
    gr: 'D12DFB52 89C8D4F8 1208B702 70398C34 2296970A 0BCCB74C 736FC755 4494BF63' +
        '56FBF3CA 366CC23E 8157854C 13C58D6A AC23F046 ADA30F83 53E74F33 039872AB',
    secret: 'D6840F6B 42F6EDAF D13116E0 E1256520 2FEF8E9E CE7DCE03 812464D0 4B9442DE',
  },
  {
    curve: 'secp384r1', nist: 'P-384',
    i: '099F3C70 34D4A2C6 99884D73 A375A67F 7624EF7C 6B3C0F16 0647B674 14DCE655' +
       'E35B5380 41E649EE 3FAEF896 783AB194',
    gi: '667842D7 D180AC2C DE6F74F3 7551F557 55C7645C 20EF73E3 1634FE72 B4C55EE6' +
        'DE3AC808 ACB4BDB4 C88732AE E95F41AA 9482ED1F C0EEB9CA FC498462 5CCFC23F' +
        '65032149 E0E144AD A0241815 35A0F38E EB9FCFF3 C2C947DA E69B4C63 4573A81C',
    r: '41CB0779 B4BDB85D 47846725 FBEC3C94 30FAB46C C8DC5060 855CC9BD A0AA2942' +
       'E0308312 916B8ED2 960E4BD5 5A7448FC',
    gr: 'E558DBEF 53EECDE3 D3FCCFC1 AEA08A89 A987475D 12FD950D 83CFA417 32BC509D' +
        '0D1AC43A 0336DEF9 6FDA41D0 774A3571 DCFBEC7A ACF31964 72169E83 8430367F' +
        '66EEBE3C 6E70C416 DD5F0C68 759DD1FF F83FA401 42209DFF 5EAAD96D B9E6386C',
    secret: '11187331 C279962D 93D60424 3FD592CB 9D0A926F 422E4718 7521287E 7156C5C4' +
            'D6031355 69B9E9D0 9CF5D4A2 70F59746',
  },
  {
    curve: 'secp521r1', nist: 'P-521',
    i: '0037ADE9 319A89F4 DABDB3EF 411AACCC A5123C61 ACAB57B5 393DCE47 608172A0' +
       '95AA85A3 0FE1C295 2C6771D9 37BA9777 F5957B26 39BAB072 462F68C2 7A57382D 4A52',
    gi: '0015417E 84DBF28C 0AD3C278 713349DC 7DF153C8 97A1891B D98BAB43 57C9ECBE' +
        'E1E3BF42 E00B8E38 0AEAE57C 2D107564 94188594 2AF5A7F4 601723C4 195D176C ED3E' +
        '017CAE20 B6641D2E EB695786 D8C94614 6239D099 E18E1D5A 514C739D 7CB4A10A' +
        'D8A78801 5AC405D7 799DC75E 7B7D5B6C F2261A6A 7F150743 8BF01BEB 6CA3926F 9582',
    r: '0145BA99 A847AF43 793FDD0E 872E7CDF A16BE30F DC780F97 BCCC3F07 8380201E' +
       '9C677D60 0B343757 A3BDBF2A 3163E4C2 F869CCA7 458AA4A4 EFFC311F 5CB15168 5EB9',
    gr: '00D0B397 5AC4B799 F5BEA16D 5E13E9AF 971D5E9B 984C9F39 728B5E57 39735A21' +
        '9B97C356 436ADC6E 95BB0352 F6BE64A6 C2912D4E F2D0433C ED2B6171 640012D9 460F' +
        '015C6822 6383956E 3BD066E7 97B623C2 7CE0EAC2 F551A10C 2C724D98 52077B87' +
        '220B6536 C5C408A1 D2AEBB8E 86D678AE 49CB5709 1F473229 6579AB44 FCD17F0F C56A',
    secret: '01144C7D 79AE6956 BC8EDB8E 7C787C45 21CB086F A64407F9 7894E5E6 B2D79B04' +
            'D1427E73 CA4BAA24 0A347868 59810C06 B3C715A3 A8CC3151 F2BEE417 996D19F3 DDEA',
  },
];

// An EC key object from a scalar and its point, through a JWK.
function ecKey(nist, scalar, point, type) {
  const size = point.length / 2;
  const jwk = { kty: 'EC', crv: nist, x: b64url(point.subarray(0, size)),
                y: b64url(point.subarray(size)) };
  if (type === 'public') return crypto.createPublicKey({ key: jwk, format: 'jwk' });
  return crypto.createPrivateKey({ key: { ...jwk, d: b64url(scalar) }, format: 'jwk' });
}

const pending = [];
for (const vector of rfc5903) {
  const i = hex(vector.i);
  const r = hex(vector.r);
  const gi = Buffer.concat([Buffer.from([4]), hex(vector.gi)]);
  const gr = Buffer.concat([Buffer.from([4]), hex(vector.gr)]);
  const secret = hex(vector.secret);

  // ECDH objects: each scalar gives its point, and each side the secret.
  const initiator = crypto.createECDH(vector.curve);
  initiator.setPrivateKey(i);
  assert.deepStrictEqual(initiator.getPublicKey(), gi, vector.nist);
  assert.deepStrictEqual(initiator.computeSecret(gr), secret, vector.nist);
  const responder = crypto.createECDH(vector.curve);
  responder.setPrivateKey(r);
  assert.deepStrictEqual(responder.getPublicKey(), gr, vector.nist);
  assert.deepStrictEqual(responder.computeSecret(gi), secret, vector.nist);

  // Key objects, at once.
  const privateI = ecKey(vector.nist, i, hex(vector.gi), 'private');
  const publicR = ecKey(vector.nist, r, hex(vector.gr), 'public');
  assert.deepStrictEqual(crypto.diffieHellman({ privateKey: privateI, publicKey: publicR }),
                         secret, vector.nist);

  // Subtle, from the same JWKs, on the thread pool.
  const algorithm = { name: 'ECDH', namedCurve: vector.nist };
  pending.push((async () => {
    const own = await subtle.importKey('jwk', privateI.export({ format: 'jwk' }), algorithm,
                                       false, ['deriveBits']);
    const peer = await subtle.importKey('raw', gr, algorithm, false, []);
    const bits = await subtle.deriveBits({ name: 'ECDH', public: peer }, own,
                                         secret.length * 8);
    assert.deepStrictEqual(Buffer.from(bits), secret, vector.nist);
  })());
}

// RFC 7748 section 6.2: each private key gives its public key, and both
// sides the shared secret.
const x448 = {
  alice: '9a8f4925d1519f5775cf46b04b5800d4ee9ee8bae8bc5565d498c28dd9c9baf574a9419744897391006382a6' +
         'f127ab1d9ac2d8c0a598726b',
  alicePublic: '9b08f7cc31b7e3e67d22d5aea121074a273bd2b83de09c63faa73d2c22c5d9bbc836647241d953d40c' +
               '5b12da88120d53177f80e532c41fa0',
  bob: '1c306a7ac2a0e2e0990b294470cba339e6453772b075811d8fad0d1d6927c120bb5ee8972b0d3e21374c9c921b' +
       '09d1b0366f10b65173992d',
  bobPublic: '3eb7a829b0cd20f5bcfc0b599b6feccf6da4627107bdb0d4f345b43027d8b972fc3e34fb4232a13ca706dc' +
             'b57aec3dae07bdc1c67bf33609',
  shared: '07fff4181ac6cc95ec1c16a94a0f74d12da232ce40a77552281d282bb60c0b56fd2464c335543936521c2440' +
          '3085d59a449a5037514a879d',
};
const okp = (d) => crypto.createPrivateKey({
  key: { kty: 'OKP', crv: 'X448', d: b64url(hex(d)) }, format: 'jwk' });
const alice448 = okp(x448.alice);
const bob448 = okp(x448.bob);
assert.strictEqual(alice448.export({ format: 'jwk' }).x, b64url(hex(x448.alicePublic)));
assert.strictEqual(bob448.export({ format: 'jwk' }).x, b64url(hex(x448.bobPublic)));
assert.strictEqual(crypto.diffieHellman({ privateKey: alice448,
                                          publicKey: crypto.createPublicKey(bob448) })
  .toString('hex'), x448.shared);
assert.strictEqual(crypto.diffieHellman({ privateKey: bob448, publicKey: alice448 })
  .toString('hex'), x448.shared);

// RFC 7520 section 3.1 and 3.2: the P-521 key of "bilbo.baggins".
const bilbo = {
  kty: 'EC',
  crv: 'P-521',
  x: 'AHKZLLOsCOzz5cY97ewNUajB957y-C-U88c3v13nmGZx6sYl_oJXu9A5RkTKqjqvjyekWF-7ytDyRXYgCF5cj0Kt',
  y: 'AdymlHvOiLxXkEhayXQnNCvDX4h9htZaCJN34kfmC6pV5OhQHiraVySsUdaQkAgDPrwQrJmbnX9cwlGfP-HqHZR1',
  d: 'AAhRON2r9cqXX1hg-RoI6R1tX5p2rUAYdmpHZoC1XNM56KtscrX6zbKipQrCW9CGZH3T4ubpnoTKLDYJ_fF3_rJt',
};
// RFC 7517 appendix A.1 and A.2: an EC P-256 key and an RSA key.
const rfc7517Ec = {
  kty: 'EC',
  crv: 'P-256',
  x: 'MKBCTNIcKUSDii11ySs3526iDZ8AiTo7Tu6KPAqv7D4',
  y: '4Etl6SRW2YiLUrN5vfvVHuhp7x8PxltmWWlbbM4IFyM',
  d: '870MB6gfuTJ4HtUnUvYMyJpr5eUZNP4Bk43bVdj3eAE',
};
const rfc7517Rsa = {
  kty: 'RSA',
  n: '0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJEC' +
     'PebWKRXjBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2Q' +
     'vzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6' +
     'WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw',
  e: 'AQAB',
  d: 'X4cTteJY_gn4FYPsXB8rdXix5vwsg1FLN5E3EaG6RJoVH-HLLKD9M7dx5oo7GURknchnrRweUkC7hT5fJLM0WbFAKNL' +
     'WY2vv7B6NqXSzUvxT0_YSfqijwp3RTzlBaCxWp4doFk5N2o8Gy_nHNKroADIkJ46pRUohsXywbReAdYaMwFs9tv8d_' +
     'cPVY3i07a3t8MN6TNwm0dSawm9v47UiCl3Sk5ZiG7xojPLu4sbg1U2jx4IBTNBznbJSzFHK66jT8bgkuqsk0GjskDJk' +
     '19Z4qwjwbsnn4j2WBii3RL-Us2lGVkY8fkFzme1z0HbIkfz0Y6mqnOYtqc0X4jfcKoAC8Q',
  p: '83i-7IvMGXoMXCskv73TKr8637FiO7Z27zv8oj6pbWUQyLPQBQxtPVnwD20R-60eTDmD2ujnMt5PoqMrm8RfmNhVWDt' +
     'jjMmCMjOpSXicFHj7XOuVIYQyqVWlWEh6dN36GVZYk93N8Bc9vY41xy8B9RzzOGVQzXvNEvn7O0nVbfs',
  q: '3dfOR9cuYq-0S-mkFLzgItgMEfFzB2q3hWehMuG0oCuqnb3vobLyumqjVZQO1dIrdwgTnCdpYzBcOfW5r370AFXjiWf' +
     't_NGEiovonizhKpo9VVS78TzFgxkIdrecRezsZ-1kYd_s1qDbxtkDEgfAITAG9LUnADun4vIcb6yelxk',
  dp: 'G4sPXkc6Ya9y8oJW9_ILj4xuppu0lzi_H7VTkS8xj5SdX3coE0oimYwxIi2emTAue0UOa5dpgFGyBJ4c8tQ2VF402' +
      'XRugKDTP8akYhFo5tAA77Qe_NmtuYZc3C3m3I24G2GvR5sSDxUyAN2zq8Lfn9EUms6rY3Ob8YeiKkTiBj0',
  dq: 's9lAH9fggBsoFR8Oac2R_E2gw282rT2kGOAhvIllETE1efrA6huUUvMfBcMpn8lqeW6vzznYY5SSQF7pMdC_agI3n' +
      'G8Ibp1BUb0JUiraRNqUfLhcQb_d9GF4Dh7e74WbRsobRonujTYN1xCaP6TO61jvWrX-L18txXw494Q_cgk',
  qi: 'GyM_p6JrXySiz1toFgKbWV-JdI3jQ4ypu9rbMWx3rQJBfmt0FoYzgUIZEVFEcOqwemRN81zoDAaa-Bk0KWNGDjJHZ' +
      'DdDmFhW3AN7lI-puxk_mHZGJ11rxyR8O55XLSe3SPmRfKwZI6yU24ZxvQKFYItdldUKGzO6Ia6zTKhAVRU',
};

const publicPart = (jwk) => {
  const { d, p, q, dp, dq, qi, ...rest } = jwk;
  return rest;
};
for (const jwk of [bilbo, rfc7517Ec, rfc7517Rsa]) {
  const privateKey = crypto.createPrivateKey({ key: jwk, format: 'jwk' });
  assert.deepStrictEqual(privateKey.export({ format: 'jwk' }), jwk);
  const publicKey = crypto.createPublicKey({ key: publicPart(jwk), format: 'jwk' });
  assert.deepStrictEqual(publicKey.export({ format: 'jwk' }), publicPart(jwk));
  assert.ok(crypto.createPublicKey(privateKey).equals(publicKey));
}
assert.strictEqual(Buffer.from(bilbo.d, 'base64url').length, 66);
assert.strictEqual(Buffer.from(bilbo.x, 'base64url')[0], 0);
assert.strictEqual(crypto.createPublicKey({ key: rfc7517Rsa, format: 'jwk' })
  .asymmetricKeyDetails.modulusLength, 2048);
pending.push((async () => {
  const algorithm = { name: 'ECDSA', namedCurve: 'P-521' };
  const key = await subtle.importKey('jwk', bilbo, algorithm, true, ['sign']);
  const { key_ops, ext, ...exported } = await subtle.exportKey('jwk', key);
  assert.deepStrictEqual(exported, bilbo);
})());

// PKCS #1 v2.1 RSA-OAEP vectors, example 1.1 (1024-bit key, SHA-1).
const oaepKey = {
  kty: 'RSA',
  n: 'qLOyhK-OtQs4cDSoYPFGxJGfMYdjzWxVmMiuSBGh4KvEx-CwgtaTpef87Wdc9GaFEncsDLxkp0LGxjD1M8jMcvYq6DP' +
     'EC_JYQumEu3i9v5fAEH1VvbZi9cTg-rmEXLUUjvc5LdOq_5OuHmtme7PUJHYW1PW6ENTP0ibeiNOfFvs',
  e: 'AQAB',
  d: 'UzOc_befyEZqZVxzFqyoXFX9j23YmP2vEZUX709S6P2OJY35P-4YD6DkqylpPNg7FSpVPUrE0YEri5-lrw5_Vf5zBN9' +
     'BVwkm8zEfFcTWWnMsSDEW7j09LQrzVJrZv3y_t4rYhPhNW-sEck3HNpsx3vN9DPU56c_N095lNynq1dE',
  p: '0yc35yZ__hNBstXA0VCoG1hvsxMr7S-NUmKGSpy58wrzi-RIWY1BOhcu-4AsIazxwRxSDC8mpHHcrSEurHyjnQ',
  q: 'zIhT0dVNpjD6wAT0cfKBx7iYLYIkpJDtvrM9Pj1cyTxHZXA9HdeRZC8fEWoN2FK-JBmyr3K_6aAw6GCwKItddw',
  dp: 'DhK_FxjpzvVZm6HDiC_oBGqQh07vzo8szCDk8nQfsKM6OEiuyckwX77L0tdoGZZ9RnGsxkMeQDeWjbN4eOaVwQ',
  dq: 'lSl7D5Wi-mfQBwfWCd_U_AXIna_C721upVvsdx6jM3NNklHnkILs2oZu_vE8RZ4aYxOGt-NUyJn18RLKhdcVgw',
  qi: 'T0VsUCSTvcDtKrdWo6btTWc1Kml9QhbpMhKxJ6Y9VBHOb6mNXb79cyY-NygUJ0OBgWbtfdY2h90qjKHS9PvY4Q',
};
const oaepMessage = hex('6628194e12073db03ba94cda9ef9532397d50dba79b987004afefe34');
const oaepCiphertext = hex(
  '354fe67b4a126d5d35fe36c777791a3f7ba13def484e2d3908aff722fad468fb21696de95d0be911c2d3174f8a' +
  'fcc201035f7b6d8e69402de5451618c21a535fa9d7bfc5b8dd9fc243f8cf927db31322d6e881eaa91a996170e6' +
  '57a05a266426d98c88003f8477c1227094a0d9fa1e8c4024309ce1ecccb5210035d47ac72e8a');
const oaepPrivate = crypto.createPrivateKey({ key: oaepKey, format: 'jwk' });
assert.deepStrictEqual(
  crypto.privateDecrypt({ key: oaepPrivate, oaepHash: 'sha1' }, oaepCiphertext), oaepMessage);
pending.push((async () => {
  const key = await subtle.importKey('jwk', oaepKey, { name: 'RSA-OAEP', hash: 'SHA-1' }, false,
                                     ['decrypt']);
  const plain = await subtle.decrypt({ name: 'RSA-OAEP' }, key, oaepCiphertext);
  assert.deepStrictEqual(Buffer.from(plain), oaepMessage);
  // A label that was not there fails, as an OperationError.
  await assert.rejects(subtle.decrypt({ name: 'RSA-OAEP', label: new Uint8Array([1]) }, key,
                                      oaepCiphertext), { name: 'OperationError' });
})());

Promise.all(pending).then(() => console.log('known answers checked'));
