// Histograms made by the program: recording, refused values, deltas,
// adding one histogram to another, percentiles, and the checks of every
// argument before the binding sees it.
'use strict';
const assert = require('assert');
const { createHistogram, RecordableHistogram } = require('perf_hooks');

const h = createHistogram();
assert(h instanceof RecordableHistogram);
assert.deepStrictEqual([h.count, h.countBigInt, h.exceeds, h.exceedsBigInt], [0, 0n, 0, 0n]);
h.record(5);
h.record(10n);
assert.deepStrictEqual([h.count, h.min, h.max, h.minBigInt, h.maxBigInt], [2, 5, 10, 5n, 10n]);
assert.strictEqual(h.mean, 7.5);
assert.strictEqual(h.percentile(50), 5);
assert.strictEqual(h.percentileBigInt(100), 10n);
assert.deepStrictEqual([...h.percentiles], [[0, 5], [50, 5], [75, 10], [100, 10]]);
assert.deepStrictEqual([...h.percentilesBigInt], [[0, 5n], [50, 5n], [75, 10n], [100, 10n]]);

// Refused values throw; values above the highest count as exceeding.
for (const [value, code] of [[0, 'ERR_OUT_OF_RANGE'], [1.5, 'ERR_OUT_OF_RANGE'],
                             [0n, 'ERR_OUT_OF_RANGE'], [2n ** 64n, 'ERR_OUT_OF_RANGE'],
                             ['1', 'ERR_INVALID_ARG_TYPE']]) {
  assert.throws(() => h.record(value), { code }, String(value));
}
const small = createHistogram({ lowest: 1, highest: 100, figures: 1 });
small.record(100);
small.record(101);
assert.deepStrictEqual([small.count, small.exceeds], [1, 1]);

// recordDelta records from its second call on.
const delta = createHistogram();
delta.recordDelta();
assert.strictEqual(delta.count, 0);
delta.recordDelta();
assert.strictEqual(delta.count, 1);
assert(delta.min > 0);

// add: the counts of the other histogram, and what it could not take.
const into = createHistogram({ lowest: 1, highest: 63, figures: 1 });
into.record(3);
const from = createHistogram();
from.record(10);
from.record(1000);
assert.strictEqual(into.add(from), 1);
assert.deepStrictEqual([into.count, into.max], [3, 10]);
assert.strictEqual(into.add(into), 0);  // the same core, taken once
assert.strictEqual(into.count, 6);
into.reset();
assert.deepStrictEqual([into.count, into.exceeds, into.max], [0, 0, 0]);
assert.deepStrictEqual(JSON.parse(JSON.stringify(small)).percentiles, { 0: 103, 100: 103 });

// Options and arguments.
for (const [options, code] of [
  [{ lowest: 0 }, 'ERR_OUT_OF_RANGE'], [{ lowest: 10, highest: 19 }, 'ERR_OUT_OF_RANGE'],
  [{ figures: 0 }, 'ERR_OUT_OF_RANGE'], [{ figures: 6 }, 'ERR_OUT_OF_RANGE'],
  [{ lowest: 2n ** 63n }, 'ERR_OUT_OF_RANGE'], [{ highest: '9' }, 'ERR_INVALID_ARG_TYPE'],
  ['x', 'ERR_INVALID_ARG_TYPE'],
]) {
  assert.throws(() => createHistogram(options), { code }, JSON.stringify(String(options)));
}
for (const p of [0, -1, 100.5, NaN]) {
  assert.throws(() => h.percentile(p), { code: 'ERR_OUT_OF_RANGE' }, String(p));
}
assert.throws(() => h.percentile('50'), { code: 'ERR_INVALID_ARG_TYPE' });
assert.throws(() => h.add({}), { code: 'ERR_INVALID_ARG_TYPE' });

// A histogram's methods on other receivers, and its constructor, refuse.
const fake = Object.create(RecordableHistogram.prototype);
assert.throws(() => fake.count, { code: 'ERR_INVALID_THIS' });
assert.throws(() => fake.record(1), { code: 'ERR_INVALID_THIS' });
assert.throws(() => RecordableHistogram.prototype.reset.call(null), { code: 'ERR_INVALID_THIS' });
assert.throws(() => new RecordableHistogram(), { code: 'ERR_INVALID_THIS' });
