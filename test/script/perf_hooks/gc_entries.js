// Garbage collections reach observers of "gc" as entries whose detail names
// the kind and flags of the collection; none after the observer left.
// @args --expose-gc
'use strict';
const assert = require('assert');
const { PerformanceObserver, constants } = require('perf_hooks');

const entries = [];
const observer = new PerformanceObserver((list) => entries.push(...list.getEntries()));
observer.observe({ entryTypes: ['gc'] });
gc();
setImmediate(() => {
  assert(entries.length >= 1, 'one entry per collection');
  const [entry] = entries;
  assert.strictEqual(entry.name, 'gc');
  assert.strictEqual(entry.entryType, 'gc');
  assert(entry.startTime > 0 && entry.duration >= 0);
  assert.strictEqual(entry.detail.gcType, constants.GC_MARK_COMPACT);
  assert.strictEqual(entry.detail.gcFlags & constants.GC_FLAG_FORCED, constants.GC_FLAG_FORCED);
  observer.disconnect();
  const count = entries.length;
  gc();
  setImmediate(() => assert.strictEqual(entries.length, count));
});
