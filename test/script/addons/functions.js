// Functions, classes, wrapping, type tags and promises through a C add-on.
// @args --expose-gc
'use strict';
const assert = require('assert');
const f = require(`${process.env.FESK_TEST_ADDONS}/functions.addon`);

const OK = 0, BAD = 1, NEED_STRING = 3, FAILED = 9, WAITING = 10;

// Missing arguments are undefined; the count is the one given.
assert.strictEqual(f.arguments.name, 'namedByAddon');
assert.deepStrictEqual(f.arguments(1, 'two'), [2, 1, 'two', undefined, undefined, undefined]);
assert.deepStrictEqual(f.arguments(1, 2, 3, 4, 5, 6, 7), [7, 1, 2, 3, 4, 5]);

// A class: wrapped native state, a method with a receiver check, an
// accessor, a read-only prototype value and a static.
const { Point } = f;
const p = new Point(1, 2);
assert.strictEqual(Point.name, 'Point');
assert.strictEqual(p.sum(), 3);
assert.strictEqual(p.x, 1);
assert.strictEqual(p.kind, 'point');
assert.strictEqual(Point.origin, 'origin');
assert.ok(p instanceof Point);
assert.throws(() => Point(1, 2), { code: 'ERR_NEEDS_NEW' });
const entered = f.entered();
assert.throws(() => Point.prototype.sum.call({ x: 1, y: 2 }), TypeError);
assert.throws(() => Point.prototype.sum.call(Object.create(Point.prototype)), TypeError);
assert.throws(() => Point.prototype.sum.call(Reflect.construct(Object, [], Point)), TypeError);
assert.strictEqual(f.entered(), entered, 'the engine refused before the native code ran');
// A subclass in script keeps the native state and the checks.
class Sub extends Point { twice() { return this.sum() * 2; } }
assert.strictEqual(new Sub(1, 2).twice(), 6);
assert.strictEqual(Reflect.construct(Point, [3, 4], Sub).sum(), 7);

// Calls and construction.
assert.deepStrictEqual(f.call((a, b) => a + b, 2, 3), [OK, 5]);
assert.deepStrictEqual(f.call({}, 2, 3), [BAD, undefined]);
assert.deepStrictEqual(f.call(() => { throw new Error('called'); }), [WAITING, undefined, 'called']);
const made = f.construct(Point, 4, 5);
assert.strictEqual(made[0], OK);
assert.strictEqual(made[1].sum(), 9);
assert.deepStrictEqual(f.construct('Point'), [BAD, undefined]);

// Wrapping: twice is refused; removing a wrap hands the data back and its
// finalize function never runs.
const wrapped = {};
assert.deepStrictEqual(f.wrapTwice(wrapped), [OK, BAD]);
assert.deepStrictEqual(f.removeWrap(wrapped), [OK, true, BAD]);
assert.deepStrictEqual(f.removeWrap({}), [BAD, false, BAD]);

// Type tags: 128 bits compared as a whole, a zero upper half (or both)
// included.
const tags = [[1n, 2n], [5n, 0n], [0n, 0n], [0n, 7n], [2n ** 64n - 1n, 2n ** 64n - 1n]];
for (const [lower, upper] of tags) {
  const object = {};
  assert.deepStrictEqual(f.checkTag(object, lower, upper), [OK, false], 'untagged');
  assert.deepStrictEqual(f.tag(object, lower, upper), [OK, undefined]);
  assert.deepStrictEqual(f.tag(object, lower, upper), [BAD, undefined], 'tagged twice');
  assert.deepStrictEqual(f.checkTag(object, lower, upper), [OK, true], `${lower}:${upper}`);
  assert.deepStrictEqual(f.checkTag(object, lower, upper + 1n), [OK, false], 'other upper');
  assert.deepStrictEqual(f.checkTag(object, lower + 1n, upper), [OK, false], 'other lower');
}
assert.deepStrictEqual(f.checkTag(undefined, 1n, 1n).slice(0, 2), [2, true]);

// Script text.
assert.deepStrictEqual(f.runScript('6 * 7'), [OK, 42]);
assert.deepStrictEqual(f.runScript('throw new RangeError("ran")'), [FAILED, undefined, 'ran']);
assert.deepStrictEqual(f.runScript(42), [NEED_STRING, undefined]);

// Promises settled from C, and a wrap finalized after its object is gone.
(async () => {
  assert.strictEqual(await f.settled(true, 'yes'), 'yes');
  await assert.rejects(f.settled(false, new Error('no')), { message: 'no' });
  for (let i = 0; i < 100; i++) new Point(i, i);
  const before = f.finalized();
  (() => { f.wrapTwice({}); })();
  globalThis.gc();
  assert.strictEqual(f.finalized(), before, 'never inside the collection');
  for (let i = 0; i < 50 && f.finalized() === before; i++) {
    await new Promise((resolve) => setImmediate(resolve));
  }
  assert.strictEqual(f.finalized(), before + 1);
})().then(() => {}, (error) => { process.exitCode = 1; throw error; });
