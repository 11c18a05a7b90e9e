'use strict';
// util.format and console.log's formatting: each directive with the values
// it takes, extra and missing arguments, and a first argument that is not a
// string. console.log writes what util.format returns.
// @stdout a 1 { b: 2 } %s
// @stdout 42
const assert = require('assert');
const util = require('util');

class Point {
  constructor() { this.x = 1; }
}
const circular = { name: 'loop' };
circular.self = circular;

// [arguments, expected text]
const cases = [
  [['%s', 'text'], 'text'],
  [['%s', 42], '42'],
  [['%s', -0], '-0'],
  [['%s', 10n], '10n'],
  [['%s', Symbol('s')], 'Symbol(s)'],
  [['%s', null], 'null'],
  [['%s', undefined], 'undefined'],
  [['%s', { a: { b: { c: 1 } } }], '{ a: [Object] }'],
  [['%s', [1, [2, [3]]]], '[ 1, [Array] ]'],
  [['%s', new Point()], 'Point { x: 1 }'],
  [['%s', { toString() { return 'custom'; } }], 'custom'],
  [['%s', new Error('bad')], /^Error: bad\n    at /],
  [['%d', 42.5], '42.5'],
  [['%d', '42'], '42'],
  [['%d', 'x'], 'NaN'],
  [['%d', 5n], '5n'],
  [['%d', {}], 'NaN'],
  [['%i', 42.9], '42'],
  [['%i', '-7.5'], '-7'],
  [['%i', 9n], '9n'],
  [['%f', '1.5x'], '1.5'],
  [['%f', Symbol('s')], 'NaN'],
  [['%j', { a: [1, 'b'] }], '{"a":[1,"b"]}'],
  [['%j', circular], '[Circular]'],
  [['%j', undefined], 'undefined'],
  [['%o', [1]], "[ 1, [length]: 1 ]"],
  [['%o', { f() {} }], "{ f: [Function: f] { [length]: 0, [name]: 'f' } }"],
  [['%O', { a: { b: { c: { d: 1 } } } }], '{ a: { b: { c: [Object] } } }'],
  [['%O', circular], "<ref *1> { name: 'loop', self: [Circular *1] }"],
  [['%c', 'color: red'], ''],
  [['100%%', 1], '100% 1'],
  [['%%s %s', 'x'], '%s x'],
  [['%s'], '%s'],
  [['%s %s', 'one'], 'one %s'],
  [['%x', 1], '%x 1'],
  [['a%', 1], 'a% 1'],
  [['%s', 'a', 'b', { c: 1 }], "a b { c: 1 }"],
  [['%s:%s', 'a', 'b', 'c'], 'a:b c'],
  [[1, 'two', { three: 3 }], "1 two { three: 3 }"],
  [[{ a: 1 }, '%s', 'x'], "{ a: 1 } %s x"],
  [[], ''],
  [['plain'], 'plain'],
  [[null, undefined], 'null undefined'],
  [['%s', () => {}], '() => {}'],
];
for (const [args, expected] of cases) {
  const text = util.format(...args);
  if (expected instanceof RegExp) assert.match(text, expected, `format(${args[0]})`);
  else assert.strictEqual(text, expected, `format${util.inspect(args)}`);
}

assert.strictEqual(util.formatWithOptions({ compact: false }, '%O', { a: 1 }), '{\n  a: 1\n}');
assert.strictEqual(util.formatWithOptions({ colors: true }, 'n=%d', 1, 2),
                   'n=1 \u001b[33m2\u001b[39m');
assert.throws(() => util.formatWithOptions(null, 'x'), { code: 'ERR_INVALID_ARG_TYPE' });

console.log('%s %d %O %s', 'a', 1, { b: 2 }, '%s');
console.log(42);
