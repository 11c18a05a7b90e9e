// The loop-delay histogram samples while enabled, answers whether enable
// and disable changed anything, and never keeps the process alive: this
// program leaves it enabled and still ends.
'use strict';
const assert = require('assert');
const { monitorEventLoopDelay, IntervalHistogram } = require('perf_hooks');

for (const resolution of [0, -1, 1.5, 2 ** 31]) {
  assert.throws(() => monitorEventLoopDelay({ resolution }), { code: 'ERR_OUT_OF_RANGE' });
}
assert.throws(() => monitorEventLoopDelay({ resolution: '10' }), { code: 'ERR_INVALID_ARG_TYPE' });

const delay = monitorEventLoopDelay({ resolution: 1 });
assert(delay instanceof IntervalHistogram);
assert.strictEqual(delay.disable(), false);
assert.strictEqual(delay.enable(), true);
assert.strictEqual(delay.enable(), false);

setTimeout(() => {
  // Keep the loop busy for 30 ms: a sample after it is late by about that.
  const end = Date.now() + 30;
  while (Date.now() < end);
  setTimeout(() => {
    assert(delay.count > 0, 'samples were taken');
    assert(delay.max >= 20e6, `max ${delay.max}`);
    assert(delay.min >= 1, `min ${delay.min}`);
    assert.strictEqual(typeof delay.maxBigInt, 'bigint');
    assert.strictEqual(delay.disable(), true);
    const count = delay.count;
    setTimeout(() => {
      assert.strictEqual(delay.count, count, 'no samples while disabled');
      delay.enable();
    }, 20);
  }, 20);
}, 10);
