// @stdout random checks done
'use strict';
// Random data from the crypto module as programs use it: new buffers and
// filled ranges (counted in elements of the view), synchronously and with a
// callback, uniform integers in a range, version-4 UUIDs, the web's
// getRandomValues and randomUUID, and the argument checks.
const assert = require('assert');

// The web's crypto object is a global made on first use.
const descriptor = Object.getOwnPropertyDescriptor(globalThis, 'crypto');
assert.ok(typeof descriptor.get === 'function' && !descriptor.enumerable);

const crypto = require('crypto');

const nonZero = (bytes) => bytes.some((x) => x !== 0);

// New buffers.
for (const size of [0, 1, 32, 100000]) {
  const bytes = crypto.randomBytes(size);
  assert.ok(Buffer.isBuffer(bytes));
  assert.strictEqual(bytes.length, size);
}
assert.notDeepStrictEqual(crypto.randomBytes(16), crypto.randomBytes(16));
// The old name of randomBytes.
assert.strictEqual(crypto.pseudoRandomBytes, crypto.randomBytes);

// Ranges of the view: only [offset, offset + size) elements change.
const u16 = new Uint16Array(8);
assert.strictEqual(crypto.randomFillSync(u16, 2, 4), u16);
assert.deepStrictEqual([...u16.slice(0, 2), ...u16.slice(6)], [0, 0, 0, 0]);
assert.ok(nonZero(u16.slice(2, 6)));
const ab = new ArrayBuffer(16);
crypto.randomFillSync(ab, 8);
assert.deepStrictEqual([...new Uint8Array(ab, 0, 8)], [0, 0, 0, 0, 0, 0, 0, 0]);
const dv = new DataView(new ArrayBuffer(12), 4);
crypto.randomFillSync(dv);
assert.ok(nonZero(new Uint8Array(dv.buffer, 4)));
assert.deepStrictEqual([...new Uint8Array(dv.buffer, 0, 4)], [0, 0, 0, 0]);

// [arguments, code]
const refused = [
  [() => crypto.randomBytes(-1), 'ERR_OUT_OF_RANGE'],
  [() => crypto.randomBytes(2 ** 31), 'ERR_OUT_OF_RANGE'],
  [() => crypto.randomBytes('8'), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.randomBytes(8, 'callback'), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.randomFillSync([1, 2, 3]), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.randomFillSync(new Uint32Array(4), 5), 'ERR_OUT_OF_RANGE'],
  [() => crypto.randomFillSync(new Uint32Array(4), 1, 4), 'ERR_OUT_OF_RANGE'],
  [() => crypto.randomFillSync(new Uint8Array(4), 1.5), 'ERR_OUT_OF_RANGE'],
  [() => crypto.randomFill(new Uint8Array(4)), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.randomInt(1.5), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.randomInt(5, 5), 'ERR_OUT_OF_RANGE'],
  [() => crypto.randomInt(0, 2 ** 48), 'ERR_OUT_OF_RANGE'],
  [() => crypto.randomInt(1, 2, 3), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.randomUUID({ disableEntropyCache: 1 }), 'ERR_INVALID_ARG_TYPE'],
  [() => crypto.randomUUID(null), 'ERR_INVALID_ARG_TYPE'],
];
for (const [call, code] of refused) assert.throws(call, { code }, call.toString());

// Integers: inside [min, max), every value reached.
const seen = new Set();
for (let i = 0; i < 2000; i++) {
  const n = crypto.randomInt(-3, 3);
  assert.ok(Number.isInteger(n) && n >= -3 && n < 3, `${n}`);
  seen.add(n);
}
assert.strictEqual(seen.size, 6);
assert.strictEqual(crypto.randomInt(2 ** 48 - 1) < 2 ** 48 - 1, true);
assert.strictEqual(crypto.randomInt(-(2 ** 53 - 1), -(2 ** 53 - 1) + 1), -(2 ** 53 - 1));

// UUIDs: version 4, variant 1, all different.
const kUuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const uuids = new Set();
for (let i = 0; i < 300; i++) uuids.add(crypto.randomUUID({ disableEntropyCache: i % 2 === 0 }));
assert.strictEqual(uuids.size, 300);
for (const uuid of uuids) assert.match(uuid, kUuid);

// The web's crypto object.
assert.strictEqual(globalThis.crypto, crypto.webcrypto);
assert.strictEqual(crypto.subtle, globalThis.crypto.subtle);
assert.strictEqual(Object.prototype.toString.call(globalThis.crypto), '[object Crypto]');
assert.match(globalThis.crypto.randomUUID(), kUuid);
for (const Type of [Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array,
                    Int32Array, Uint32Array, BigInt64Array, BigUint64Array]) {
  const array = new Type(65536 / Type.BYTES_PER_ELEMENT);
  assert.strictEqual(globalThis.crypto.getRandomValues(array), array);
}
assert.ok(nonZero(crypto.getRandomValues(new Uint8Array(8))));
// [value, DOMException name]
for (const [value, name] of [[new Float64Array(1), 'TypeMismatchError'],
                             [new DataView(new ArrayBuffer(1)), 'TypeMismatchError'],
                             [[1, 2], 'TypeMismatchError'],
                             [new Uint8Array(65537), 'QuotaExceededError']]) {
  assert.throws(() => globalThis.crypto.getRandomValues(value),
                (e) => e instanceof DOMException && e.name === name);
}
assert.throws(() => globalThis.crypto.getRandomValues.call({}, new Uint8Array(1)),
              { code: 'ERR_INVALID_THIS' });
assert.throws(() => new Crypto(), { code: 'ERR_ILLEGAL_CONSTRUCTOR' });

// Callbacks: the bytes are there when the callback runs, and the program
// lives until the last one.
let pending = 0;
const done = () => { if (--pending === 0) console.log('random checks done'); };
pending++;
crypto.randomBytes(64, (error, bytes) => {
  assert.ok(!error, error);
  assert.strictEqual(bytes.length, 64);
  done();
});
const target = new Uint8Array(32);
pending++;
crypto.randomFill(target, 16, (error, filled) => {
  assert.ok(!error, error);
  assert.strictEqual(filled, target);
  assert.ok(!nonZero(target.subarray(0, 16)) && nonZero(target.subarray(16)));
  done();
});
// Until the callback, the pool's bytes have not reached the buffer.
assert.ok(!nonZero(target));
pending++;
crypto.randomInt(10, 20, (error, n) => {
  assert.ok(!error, error);
  assert.ok(n >= 10 && n < 20);
  done();
});
