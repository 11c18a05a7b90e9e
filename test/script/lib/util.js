// @stdout callbackified null 3
// @stdout falsy ERR_FALSY_VALUE_REJECTION 0
// @stderr-match ^\(fesk:\d+\) \[DEP1\] DeprecationWarning: old is old\n
'use strict';
// The utility module's function helpers: promisify (with the custom
// symbol), callbackify (with a falsy rejection), inherits, deprecate (one
// warning per code), and the type checks.
const assert = require('assert');
const util = require('util');

(async () => {
  const add = (a, b, callback) => callback(null, a + b);
  assert.strictEqual(await util.promisify(add)(1, 2), 3);
  const failing = (callback) => callback(new Error('failed'));
  await assert.rejects(util.promisify(failing)(), /failed/);
  // `this` reaches the original.
  const holder = { n: 5, get(callback) { callback(null, this.n); } };
  holder.get = util.promisify(holder.get);
  assert.strictEqual(await holder.get(), 5);

  function withCustom() {}
  const custom = () => Promise.resolve('custom');
  withCustom[util.promisify.custom] = custom;
  assert.strictEqual(util.promisify(withCustom), custom);
  assert.strictEqual(util.promisify.custom, Symbol.for('fesk.util.promisify.custom'));
  const promisified = util.promisify(add);
  assert.strictEqual(util.promisify(promisified), promisified);
  assert.throws(() => util.promisify(1), { code: 'ERR_INVALID_ARG_TYPE' });

  const sum = util.callbackify(async (a, b) => a + b);
  sum(1, 2, (error, value) => console.log('callbackified', error, value));
  util.callbackify(() => Promise.reject(0))((error) => {
    console.log('falsy', error.code, error.reason);
  });
})();

function Base() {}
Base.prototype.hello = () => 'hi';
function Derived() {}
util.inherits(Derived, Base);
assert.strictEqual(new Derived().hello(), 'hi');
assert.strictEqual(Derived.super_, Base);
assert.throws(() => util.inherits(Derived, null), { code: 'ERR_INVALID_ARG_TYPE' });

const old = util.deprecate((x) => x * 2, 'old is old', 'DEP1');
const sameCode = util.deprecate(() => 0, 'not shown: same code', 'DEP1');
assert.strictEqual(old(2), 4);
old(3);
sameCode();

assert.strictEqual(util.types.isPromise(Promise.resolve()), true);
assert.strictEqual(util.types.isRegExp(/x/), true);
assert.strictEqual(util.types.isUint8Array(Buffer.alloc(1)), true);
assert.strictEqual(util.types.isTypedArray(new DataView(new ArrayBuffer(1))), false);
assert.strictEqual(util.isDeepStrictEqual({ a: [1] }, { a: [1] }), true);
assert.strictEqual(util.isDeepStrictEqual({ a: 1 }, { a: '1' }), false);
