// Primitive values, conversions and type tests through a C add-on: each
// table row is (operation, input, expected [status, result]).
'use strict';
const assert = require('assert');
const v = require(`${process.env.FESK_TEST_ADDONS}/values.addon`);

const OK = 0, BAD = 1, NEED_OBJECT = 2, NEED_STRING = 3, NEED_NUMBER = 6, NEED_BOOLEAN = 7,
  NEED_BIGINT = 17, NEED_DATE = 18;

const rows = [
  ['readInt32', 4294967296.5, [OK, 0]],
  ['readInt32', -1.5, [OK, -1]],
  ['readInt32', 2 ** 31, [OK, -(2 ** 31)]],
  ['readInt32', NaN, [OK, 0]],
  ['readInt32', '1', [NEED_NUMBER, undefined]],
  ['readUint32', -1, [OK, 4294967295]],
  ['readUint32', Infinity, [OK, 0]],
  ['readInt64', NaN, [OK, 0]],
  ['readInt64', Infinity, [OK, 0]],
  ['readInt64', -Infinity, [OK, 0]],
  ['readInt64', -1.9, [OK, -1]],
  ['readInt64', 2 ** 53, [OK, 2 ** 53]],
  ['readInt64', 1e20, [OK, 2 ** 63]],
  ['readInt64', 1n, [NEED_NUMBER, undefined]],
  ['readDouble', 1.5, [OK, 1.5]],
  ['readBool', false, [OK, false]],
  ['readBool', 0, [NEED_BOOLEAN, undefined]],
];
for (const [operation, input, expected] of rows) {
  assert.deepStrictEqual(v[operation](input), expected, `${operation}(${String(input)})`);
}

// Strings read into a buffer of a given size (-1: a null buffer, the length
// asked for): [status, text written (a NUL ends it), count].
const strings = [
  [['utf8', 'héllo', 1], [OK, '', 0]],
  [['utf8', 'héllo', 3], [OK, 'h', 1]],         // é would not fit whole
  [['utf8', 'héllo', 4], [OK, 'h\xc3\xa9', 3]], // its two bytes, read back as Latin-1
  [['utf8', 'héllo', -1], [OK, undefined, 6]],
  [['utf8', 'x', 0], [OK, undefined, 0]],
  [['utf8', 5, 4], [NEED_STRING, undefined]],
  [['latin1', 'héllo', 4], [OK, 'hél', 3]],
  [['latin1', 'héllo', -1], [OK, undefined, 5]],
  [['utf16', '', -1], [OK, undefined, 0]],
  [['utf16', 'a\u{1F600}b', 3], [OK, 'a\uD83D', 2]],
  [['utf16', 'abcdef', 32], [OK, 'abcdef', 6]],
];
for (const [args, expected] of strings) {
  assert.deepStrictEqual(v.readString(...args), expected, `readString(${args})`);
}

// Texts made from C.
assert.deepStrictEqual(v.makeString('null0'), [OK, '']);
assert.deepStrictEqual(v.makeString('null1'), [BAD, undefined]);
assert.deepStrictEqual(v.makeString('2^31'), [BAD, undefined]);
assert.deepStrictEqual(v.makeString('auto'), [OK, 'up to']);
assert.deepStrictEqual(v.makeString('counted'), [OK, 'café']);
assert.deepStrictEqual(v.makeString('symbol'), [OK, Symbol.for('fesk.test')]);

// Classification, functions and externals ahead of objects.
const kinds = [[undefined, 0], [null, 1], [true, 2], [1.5, 3], ['s', 4], [Symbol('s'), 5],
  [{}, 6], [[], 6], [() => {}, 7], [class {}, 7], [v.makeExternal(), 8], [1n, 9]];
for (const [value, kind] of kinds) {
  assert.deepStrictEqual(v.classify(value), [OK, kind], String(kind));
}

// BigInt words both ways: [sign, words...] least significant first.
const words = [[0n, [0]], [1n, [0, 1n]], [-5n, [1, 5n]], [2n ** 64n + 5n, [0, 5n, 1n]],
  [-(2n ** 128n), [1, 0n, 0n, 1n]]];
for (const [value, expected] of words) {
  assert.deepStrictEqual(v.bigIntWords(value), expected, String(value));
  assert.deepStrictEqual(v.bigIntFromWords(expected[0], expected.slice(1)), [OK, value]);
}
assert.deepStrictEqual(v.bigIntWords(5), [NEED_BIGINT, undefined]);
// A words read with only one of sign and words is refused; 64 bits of 2^64
// read lossy, of -5 lossless.
assert.deepStrictEqual(v.bigIntEdges(2n ** 64n), [BAD, OK, 0n, false]);
assert.deepStrictEqual(v.bigIntEdges(-5n), [BAD, OK, -5n, true]);

// Conversions: a throwing one keeps its kind status and leaves the throw
// pending (the add-on takes it and hands back its message).
const throwing = { valueOf() { throw new Error('no number'); }, toString() { throw new Error('no string'); } };
assert.deepStrictEqual(v.coerce('number', '12'), [OK, 12]);
assert.deepStrictEqual(v.coerce('number', throwing), [NEED_NUMBER, 'no number']);
assert.deepStrictEqual(v.coerce('string', throwing), [NEED_STRING, 'no string']);
assert.strictEqual(v.coerce('string', Symbol('x'))[0], NEED_STRING);
assert.strictEqual(v.coerce('object', null)[0], NEED_OBJECT);
assert.deepStrictEqual(v.coerce('boolean', ''), [OK, false]);
assert.deepStrictEqual(v.strictlyEqual('a', 'a'), [OK, true]);
assert.deepStrictEqual(v.strictlyEqual(1, '1'), [OK, false]);

// Kind tests: array, arraybuffer, dataview, date, error, promise,
// typedarray, buffer (any view), detached (no script road detaches one; an
// empty buffer, which has no data either, is not detached).
const tests = [[[], '100000000'], [new ArrayBuffer(8), '010000000'], [new ArrayBuffer(0), '010000000'],
  [new DataView(new ArrayBuffer(4)), '001000010'], [new Date(0), '000100000'],
  [new TypeError('x'), '000010000'], [Promise.resolve(), '000001000'],
  [new Float64Array(2), '000000110'], [Buffer.alloc(1), '000000110'],
  [{}, '000000000']];
for (const [value, bits] of tests) {
  assert.strictEqual(v.tests(value), bits, Object.prototype.toString.call(value));
}

const [date, read, notDate] = v.dates(1.5e12);
assert.ok(date instanceof Date);
assert.deepStrictEqual(read, [OK, 1.5e12]);
assert.strictEqual(notDate, NEED_DATE);
