// @stdout hash checks done
'use strict';
// Message digests from the crypto module as programs use them: known answers
// (FIPS 180-4 and FIPS 202 examples, RFC 1321), incremental feeding, copies,
// extendable output, the one-shot hash(), the digest list and the checks.
const assert = require('assert');
const crypto = require('crypto');

const hex = (algorithm, data, options) =>
  crypto.createHash(algorithm, options).update(data).digest('hex');

// [algorithm, data, hex digest]
const known = [
  ['sha1', 'abc', 'a9993e364706816aba3e25717850c26c9cd0d89d'],
  ['sha224', 'abc', '23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7'],
  ['sha256', 'abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
  ['sha256', 'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq',
   '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1'],
  ['sha384', 'abc', 'cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed' +
   '8086072ba1e7cc2358baeca134c825a7'],
  ['sha512', 'abc', 'ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a' +
   '2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f'],
  ['sha3-256', 'abc', '3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532'],
  ['sha3-256', '', 'a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a'],
  ['md5', '', 'd41d8cd98f00b204e9800998ecf8427e'],
  ['md5', 'abc', '900150983cd24fb0d6963f7d28e17f72'],
  ['md5', 'message digest', 'f96b697d7cb7938d525a2f31aaf161d0'],
  ['MD5', '12345678901234567890123456789012345678901234567890123456789012345678901234567890',
   '57edf4a22be3c955ac49da2e2107b67a'],
];
for (const [algorithm, data, digest] of known) {
  assert.strictEqual(hex(algorithm, data), digest, algorithm);
  assert.strictEqual(crypto.hash(algorithm, data), digest, algorithm);
  assert.strictEqual(hex(algorithm, Buffer.from(data)), digest, algorithm);
}

// Extendable output at 0, 16 and 100 bytes (hex of the empty message).
const shake = {
  shake128: '7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef263cb1eea98800' +
    '4b93103cfb0aeefd2a686e01fa4a58e8a3639ca8a1e3f9ae57e235b8cc873c23dc62b8d260169afa2f75ab' +
    '916a58d974918835d25e6a435085b2badfd6df',
  shake256: '46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762fd75dc4ddd8c0' +
    'f200cb05019d67b592f6fc821c49479ab48640292eacb3b7c4be141e96616fb13957692cc7edd0b45ae3dc' +
    '07223c8e92937bef84bc0eab862853349ec755',
};
for (const [algorithm, digest] of Object.entries(shake)) {
  for (const length of [0, 16, 100]) {
    assert.strictEqual(hex(algorithm, '', { outputLength: length }),
                       digest.slice(0, 2 * length), `${algorithm} ${length}`);
  }
}
assert.deepStrictEqual(crypto.createHash('shake256', { outputLength: 0 }).digest(),
                       Buffer.alloc(0));
// A fixed digest takes its own length only.
assert.strictEqual(hex('sha256', 'abc', { outputLength: 32 }), known[2][2]);
assert.throws(() => crypto.createHash('sha256', { outputLength: 16 }),
              { code: 'ERR_OSSL_EVP_NOT_XOF_OR_INVALID_LENGTH' });

// A million 'a' in uneven pieces equals one update.
const million = 'cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0';
const pieces = crypto.createHash('sha256');
for (let fed = 0, step = 1; fed < 1e6; fed += step, step = (step * 7 + 3) % 65537) {
  pieces.update(Buffer.alloc(Math.min(step, 1e6 - fed), 'a'));
}
assert.strictEqual(pieces.digest('hex'), million);
assert.strictEqual(hex('sha256', 'a'.repeat(1e6)), million);
assert.strictEqual(hex('sha1', Buffer.alloc(1e6, 'a')), '34aa973cd4c4daa4f61eeb2bdbad27316534016f');

// Text in each input encoding equals its bytes; any output encoding.
const text = 'f\u00e9\u20ac\ud83d\ude00 digest';
for (const encoding of ['utf8', 'utf16le', 'latin1', 'ascii']) {
  assert.strictEqual(crypto.createHash('sha256').update(text, encoding).digest('hex'),
                     hex('sha256', Buffer.from(text, encoding)), encoding);
}
const bytes = Buffer.from(text);
const digest = crypto.createHash('sha256').update(bytes).digest();
assert.strictEqual(hex('sha256', text), digest.toString('hex'));
for (const encoding of ['hex', 'base64', 'base64url', 'latin1', 'utf16le']) {
  if (encoding !== 'utf16le') {
    assert.strictEqual(crypto.createHash('sha256').update(bytes.toString(encoding), encoding)
      .digest('hex'), digest.toString('hex'), encoding);
  }
  assert.strictEqual(crypto.createHash('sha256').update(bytes).digest(encoding),
                     digest.toString(encoding), encoding);
}
assert.strictEqual(hex('sha256', 'abc'), crypto.createHash('sha256').update('616263', 'hex')
  .digest('hex'));
// An odd-length hex text loses its lone last digit, as in Buffer.from.
assert.strictEqual(crypto.createHash('sha256').update('6162636', 'hex').digest('hex'), known[2][2]);
// Any view, at its own offset.
const backing = new Uint8Array([0, 0x61, 0x62, 0x63, 0]);
assert.strictEqual(hex('sha256', new DataView(backing.buffer, 1, 3)), known[2][2]);
assert.strictEqual(hex('sha256', new Uint16Array(backing.buffer.slice(1, 5), 0, 1)),
                   hex('sha256', 'ab'));

// A copy continues from the fed state and leaves its source alone.
const source = crypto.createHash('sha256').update('ab');
const copy = source.copy();
assert.strictEqual(copy.update('c').digest('hex'), known[2][2]);
assert.strictEqual(source.digest('hex'), hex('sha256', 'ab'));
const xof = crypto.createHash('shake256').update('');
assert.strictEqual(xof.copy({ outputLength: 8 }).digest('hex'), shake.shake256.slice(0, 16));

// A hash fed one short byte array keeps a copy of it until digest(): a
// change to the array after update() changes nothing, and hashes kept
// open across one another (more than the copies' shared block holds), fed
// again, copied, or digested in any order each get their own bytes.
const pattern = (seed, length) => Uint8Array.from({ length }, (_, i) => (seed * 31 + i) & 0xff);
const open = [];
const feed = (seed) => {
  const data = pattern(seed, 1000);
  open.push([crypto.createHash('sha256').update(data), crypto.hash('sha256', data)]);
  data.fill(seed);
};
for (let i = 0; i < 40; i++) feed(i);
const fedTwice = crypto.createHash('sha256').update(pattern(1, 64));
const copied = crypto.createHash('sha256').update(pattern(2, 64));
for (const [hash, expected] of open.splice(0).reverse().filter((entry, i) => {
  if (i % 2 === 0) return true;
  open.push(entry);
  return false;
})) {
  assert.strictEqual(hash.digest('hex'), expected);
}
for (let i = 40; i < 50; i++) feed(i);
assert.strictEqual(fedTwice.update(pattern(4, 10)).digest('hex'),
                   crypto.hash('sha256', Buffer.concat([pattern(1, 64), pattern(4, 10)])));
assert.strictEqual(copied.copy().digest('hex'), crypto.hash('sha256', pattern(2, 64)));
assert.strictEqual(copied.digest('hex'), crypto.hash('sha256', pattern(2, 64)));
for (const [hash, expected] of open) assert.strictEqual(hash.digest('hex'), expected);

// Digests as buffers, one after another: each is a Buffer of its own with
// its digest's bytes, whatever the digest's length and whether the data was
// text or bytes; changing one changes no other.
const digests = [];
for (let round = 0; round < 3; round++) {
  for (const [algorithm, data, expected] of known) {
    for (const input of [data, Buffer.from(data)]) {
      const digest = crypto.createHash(algorithm).update(input).digest();
      assert.ok(Buffer.isBuffer(digest), algorithm);
      assert.strictEqual(digest.toString('hex'), expected);
      digests.push([digest, expected]);
    }
  }
}
digests[0][0].fill(0);
for (const [digest, expected] of digests.slice(1)) assert.strictEqual(digest.toString('hex'), expected);

// Once digested, a hash refuses more.
const done = crypto.createHash('md5');
done.digest();
for (const call of [() => done.digest(), () => done.update('x'), () => done.copy()]) {
  assert.throws(call, { code: 'ERR_CRYPTO_HASH_FINALIZED' });
}

// The one-shot hash: hex by default, any encoding, or a buffer.
assert.strictEqual(crypto.hash('sha1', 'abc', 'base64'), 'qZk+NkcGgWq6PiVxeFDCbJzQ2J0=');
assert.deepStrictEqual(crypto.hash('sha1', 'abc', 'buffer'), Buffer.from(known[0][2], 'hex'));
assert.strictEqual(crypto.hash('sha256', new Uint8Array([0x61, 0x62, 0x63])), known[2][2]);

// [call, error code]
const refused = [
  [() => crypto.createHash('no-such-digest'), /Digest method not supported/],
  [() => crypto.createHash(1), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.createHash('sha256', { outputLength: -1 }), 'ERR_OUT_OF_RANGE'],
  [() => crypto.createHash('sha256', 'x'), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.createHash('sha256').update(1), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.createHash('sha256').update(new ArrayBuffer(1)), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.hash('no-such-digest', 'x'), 'ERR_CRYPTO_INVALID_DIGEST'],
  [() => crypto.hash('sha1', {}), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.hash('sha1', 'x', 'bogus'), 'ERR_INVALID_ARG_VALUE'],
];
for (const [call, expected] of refused) {
  assert.throws(call, typeof expected === 'string' ? { code: expected } : expected);
}

// The digest list: sorted as OpenSSL lists them, aliases included, and
// every name usable.
const names = crypto.getHashes();
assert.deepStrictEqual([...names].sort(), names);
for (const name of ['sha256', 'sha3-256', 'shake128', 'md5', 'ripemd160', 'rmd160']) {
  assert.ok(names.includes(name), name);
}
for (const name of names) crypto.createHash(name);
names.push('changed');
assert.ok(!crypto.getHashes().includes('changed'));

console.log('hash checks done');
