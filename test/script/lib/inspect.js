'use strict';
// util.inspect of every kind of value: primitives, strings that need
// escaping, objects and arrays at and past the depth limit, cycles,
// collections, class instances, errors, symbols, getters, proxies and
// custom inspect functions.
const assert = require('assert');
const { inspect } = require('util');

class Animal {
  constructor(name) { this.name = name; }
}
class Cat extends Animal {}
class CustomError extends Error {}
const nullProto = Object.create(null);
nullProto.a = 1;
const cycle = { name: 'root', list: [] };
cycle.list.push(cycle, { back: cycle });
const twoCycles = { a: {} };
twoCycles.a.self = twoCycles.a;
twoCycles.b = twoCycles;
const withGetter = { get value() { return 42; }, set value(v) {}, get only() { return 'x'; } };
const sym = Symbol('tag');
const sparse = [1, , , 4];  // eslint-disable-line no-sparse-arrays
// Holes are counted from the keys: this one must not take 2^32 steps.
const huge = [];
huge[5] = 'a';
huge[2 ** 32 - 2] = 'b';

// [value, options, expected text]
const cases = [
  [42, {}, '42'],
  [-0, {}, '-0'],
  [12n, {}, '12n'],
  [true, {}, 'true'],
  [null, {}, 'null'],
  [undefined, {}, 'undefined'],
  ["it's", {}, '"it\'s"'],
  ['a\nb\u0001', {}, "'a\\nb\\x01'"],
  ['quotes \'"', {}, '`quotes \'"`'],
  [sym, {}, 'Symbol(tag)'],
  [{ [sym]: 1, 'key with space': 2, valid_id: 3 }, {},
   "{ 'key with space': 2, valid_id: 3, [Symbol(tag)]: 1 }"],
  [[], {}, '[]'],
  [{}, {}, '{}'],
  [sparse, {}, '[ 1, <2 empty items>, 4 ]'],
  [huge, {}, "[ <5 empty items>, 'a', <4294967288 empty items>, 'b' ]"],
  [{ a: { b: { c: { d: {} } } } }, {}, '{ a: { b: { c: [Object] } } }'],
  [{ a: { b: { c: { d: {} } } } }, { depth: 0 }, '{ a: [Object] }'],
  // Only three levels inside an object go on one line.
  [{ a: { b: { c: { d: {} } } } }, { depth: Infinity }, '{\n  a: { b: { c: { d: {} } } }\n}'],
  [[[[[1]]]], {}, '[ [ [ [Array] ] ] ]'],
  [cycle, {}, "<ref *1> {\n  name: 'root',\n  list: [ [Circular *1], { back: [Circular *1] } ]\n}"],
  // References are numbered in the order their cycles are found.
  [twoCycles, {}, '<ref *2> { a: <ref *1> { self: [Circular *1] }, b: [Circular *2] }'],
  [new Map([['k', { v: 1 }], [{}, []]]), {}, "Map(2) { 'k' => { v: 1 }, {} => [] }"],
  [new Set([1, 'two']), {}, "Set(2) { 1, 'two' }"],
  [new Map(), {}, 'Map(0) {}'],
  // The engine does not show an iterator's place without advancing it.
  [new Map([[1, 2]]).entries(), {}, '[Map Iterator] { <items unknown> }'],
  [new WeakMap(), {}, 'WeakMap { <items unknown> }'],
  [new Cat('Tom'), {}, "Cat { name: 'Tom' }"],
  [nullProto, {}, '[Object: null prototype] { a: 1 }'],
  [Object.assign(Object.create(Animal.prototype), { x: 1 }), {}, 'Animal { x: 1 }'],
  [Animal, {}, '[class Animal]'],
  [Cat, {}, '[class Cat extends Animal]'],
  [function named() {}, {}, '[Function: named]'],
  [() => {}, {}, '[Function (anonymous)]'],
  [async function* gen() {}, {}, '[AsyncGeneratorFunction: gen]'],
  [Object.assign(() => {}, { extra: 1 }), {}, '[Function (anonymous)] { extra: 1 }'],
  [withGetter, {}, '{ value: [Getter/Setter], only: [Getter] }'],
  [withGetter, { getters: true }, "{ value: [Getter/Setter: 42], only: [Getter: 'x'] }"],
  [new Date(0), {}, '1970-01-01T00:00:00.000Z'],
  [new Date(NaN), {}, 'Invalid Date'],
  [/a+b/gi, {}, '/a+b/gi'],
  [Object.assign(/x/, { flag: 1 }), {}, '/x/ { flag: 1 }'],
  [new Number(3), {}, '[Number: 3]'],
  [new String('ab'), {}, "[String: 'ab']"],
  [Object(Symbol('boxed')), {}, '[Symbol: Symbol(boxed)]'],
  [new Uint8Array([1, 2]), {}, 'Uint8Array(2) [ 1, 2 ]'],
  [new BigInt64Array([3n]), {}, 'BigInt64Array(1) [ 3n ]'],
  [new ArrayBuffer(3), {}, 'ArrayBuffer { [Uint8Contents]: <00 00 00>, byteLength: 3 }'],
  [Promise.resolve(7), {}, 'Promise { 7 }'],
  [new Promise(() => {}), {}, 'Promise { <pending> }'],
  [new Proxy({ a: 1 }, { get() { throw new Error('trap ran'); } }), {}, '{ a: 1 }'],
  [new Proxy({ a: 1 }, {}), { showProxy: true }, 'Proxy [ { a: 1 }, {} ]'],
  [{ [inspect.custom]: () => 'CUSTOM' }, {}, 'CUSTOM'],
  [{ [inspect.custom]: (depth, options) => ({ depth, compact: options.compact }) }, {},
   '{ depth: 2, compact: 3 }'],
  [{ [inspect.custom]: () => 'X' }, { customInspect: false },
   '{\n  [Symbol(fesk.util.inspect.custom)]: [Function: [fesk.util.inspect.custom]]\n}'],
  [Array.from({ length: 120 }, () => 0), { maxArrayLength: 2 }, '[ 0, 0, ... 118 more items ]'],
  ['x'.repeat(10), { maxStringLength: 4 }, "'xxxx'... 6 more characters"],
  [{ b: 1, a: 2 }, { sorted: true }, '{ a: 2, b: 1 }'],
  [{ a: [1, 2] }, { compact: false }, '{\n  a: [\n    1,\n    2\n  ]\n}'],
  [{ a: 1 }, { colors: true }, '{ a: \u001b[33m1\u001b[39m }'],
  [(function () { return arguments; })(1), {}, '[Arguments] [ 1 ]'],
];
for (const [value, options, expected] of cases) {
  assert.strictEqual(inspect(value, options), expected, expected);
}

// Long objects break over lines.
const long = { alpha: 'a'.repeat(30), beta: 'b'.repeat(30), gamma: 'c'.repeat(30) };
assert.strictEqual(inspect(long), `{\n  alpha: '${'a'.repeat(30)}',\n` +
                   `  beta: '${'b'.repeat(30)}',\n  gamma: '${'c'.repeat(30)}'\n}`);

// Errors: the stack, the class name when the stack names another, own
// properties, and a cause.
const error = new CustomError('boom');
const text = inspect(error);
assert.match(text, /^CustomError: boom\n    at /);
assert.strictEqual(inspect(Object.assign(new Error('x'), { code: 'E1' })).split('\n').pop(),
                   "  code: 'E1'\n}".split('\n').pop());
const noStack = new TypeError('plain');
noStack.stack = 'TypeError: plain';
assert.strictEqual(inspect(noStack), '[TypeError: plain]');
const withCause = new Error('outer', { cause: 'inner' });
withCause.stack = 'Error: outer';
assert.strictEqual(inspect(withCause), "[Error: outer] { [cause]: 'inner' }");
assert.strictEqual(inspect({ e: noStack }), '{ e: [TypeError: plain] }');

// The old positional form: (value, showHidden, depth, colors).
assert.strictEqual(inspect({ a: { b: {} } }, false, 0), '{ a: [Object] }');
assert.strictEqual(inspect([1], true), '[ 1, [length]: 1 ]');

// Properties fesk defines natively read as data properties and are shown by
// their values, the lazily filled ones included (process.versions' library
// versions are filled on first read); a script getter stays a getter.
const versions = inspect(process.versions);
assert.doesNotMatch(versions, /Getter/);
for (const key of ['openssl', 'ares', 'nghttp2', 'brotli']) {
  assert.match(versions, new RegExp(`${key}: '${process.versions[key]}'`));
}
assert.doesNotMatch(inspect(process), /\[Getter/);
assert.strictEqual(inspect({ get g() { return 1; } }), '{ g: [Getter] }');
