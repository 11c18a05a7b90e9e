'use strict';
// querystring against a table of the conventional results: repeated names,
// names without values, "+" as a space, bad escapes kept as they are,
// custom separators, maxKeys, custom encode and decode functions, what
// values stringify writes, and escape/unescape.
const assert = require('assert');
const qs = require('querystring');

const parses = [
  ['foo=bar&baz=qux&baz=quux&corge', [], { foo: 'bar', baz: ['qux', 'quux'], corge: '' }],
  ['a+b=c+d&e=%20f%2B', [], { 'a b': 'c d', e: ' f+' }],
  ['%E4%BD%A0=%&x=%zz%4', [], { '你': '%', x: '%zz%4' }],
  ['&&a=1&&=x&b=1=2', [], { a: '1', '': 'x', b: '1=2' }],
  ['a:1;b:2;a:3', [';', ':'], { a: ['1', '3'], b: '2' }],
  ['a=>1<>b=>2', ['<>', '=>'], { a: '1', b: '2' }],
  ['a=1&b=2&c=3', [null, null, { maxKeys: 2 }], { a: '1', b: '2' }],
  ['a=1&b=2&c=3', [null, null, { maxKeys: 0 }], { a: '1', b: '2', c: '3' }],
  ['a=x', [null, null, { decodeURIComponent: (s) => s.toUpperCase() }], { A: 'X' }],
  ['', [], {}],
  [5, [], {}],
];
for (const [text, args, expected] of parses) {
  const parsed = qs.parse(text, ...args);
  assert.strictEqual(Object.getPrototypeOf(parsed), null);
  assert.deepStrictEqual({ ...parsed }, expected, `${text}`);
}
const many = Array.from({ length: 2000 }, (_, i) => `k${i}=1`).join('&');
assert.strictEqual(Object.keys(qs.parse(many)).length, 1000, 'maxKeys is 1000 by default');
assert.strictEqual(qs.decode, qs.parse);

const stringifies = [
  [[{ foo: 'bar', baz: ['qux', 'quux'], corge: '' }], 'foo=bar&baz=qux&baz=quux&corge='],
  [[{ foo: 'bar', baz: 'qux' }, ';', ':'], 'foo:bar;baz:qux'],
  [[{ n: 1, b: true, big: 2n, inf: Infinity, nan: NaN, o: {}, u: undefined, nul: null, f() {} }],
   'n=1&b=true&big=2&inf=&nan=&o=&u=&nul=&f='],
  [[{ 'a b': 'c&d=é' }], 'a%20b=c%26d%3D%C3%A9'],
  [[{ w: 'x' }, null, null, { encodeURIComponent: (s) => `<${s}>` }], '<w>=<x>'],
  [['not an object'], ''],
  [[null], ''],
];
for (const [args, expected] of stringifies) assert.strictEqual(qs.stringify(...args), expected);
assert.strictEqual(qs.encode, qs.stringify);
assert.throws(() => qs.stringify({}, '&', '=', { encodeURIComponent: 5 }),
              { code: 'ERR_INVALID_ARG_TYPE' });

assert.strictEqual(qs.escape("a b+c/d?é!'()*-._~"), "a%20b%2Bc%2Fd%3F%C3%A9!'()*-._~");
assert.strictEqual(qs.escape('😀'), '%F0%9F%98%80');
assert.strictEqual(qs.escape(12), '12');
assert.throws(() => qs.escape('\uD800x'), { name: 'URIError', code: 'ERR_INVALID_URI' });
assert.strictEqual(qs.unescape('%E4%BD%A0%20'), '你 ');
assert.strictEqual(qs.unescape('100%'), '100%');
assert.strictEqual(qs.unescape('%E4'), '\uFFFD');
assert.strictEqual(qs.unescapeBuffer('a%20b+c', true).toString(), 'a b c');
// Round trips.
const value = { 'ключ': ['значение', 'ещё'], emoji: '😀', plus: 'a+b' };
assert.deepStrictEqual({ ...qs.parse(qs.stringify(value)) }, value);
