// The timeline: marks, measures, their queries and errors, observers of
// them (buffered too), timerify, the start-up moments and the loop's
// utilization.
'use strict';
const assert = require('assert');
const perf = require('perf_hooks');
const { performance, PerformanceObserver, PerformanceMark, createHistogram } = perf;

assert.strictEqual(globalThis.performance, performance);
assert.strictEqual(globalThis.PerformanceObserver, PerformanceObserver);
assert(performance.timeOrigin > 1.6e12 && performance.timeOrigin <= Date.now());
const t0 = performance.now();
assert(t0 > 0 && performance.now() >= t0);

const a = performance.mark('a', { detail: { step: 1 } });
assert(a instanceof PerformanceMark);
assert.deepStrictEqual([a.name, a.entryType, a.duration, a.detail], ['a', 'mark', 0, { step: 1 }]);
performance.mark('b', { startTime: a.startTime + 5 });
const ab = performance.measure('ab', 'a', 'b');
assert.deepStrictEqual([ab.entryType, ab.startTime, ab.duration], ['measure', a.startTime, 5]);
const fixed = performance.measure('fixed', { start: 1, duration: 2, detail: 'd' });
assert.deepStrictEqual([fixed.startTime, fixed.duration, fixed.detail], [1, 2, 'd']);
assert.strictEqual(performance.measure('toNow').startTime, 0);
assert.deepStrictEqual(performance.getEntries().map((e) => e.name), ['a', 'b', 'ab', 'fixed', 'toNow']);
assert.deepStrictEqual(performance.getEntriesByType('mark').map((e) => e.name), ['a', 'b']);
assert.strictEqual(performance.getEntriesByName('ab', 'mark').length, 0);
performance.clearMarks('a');
assert.deepStrictEqual(performance.getEntriesByType('mark').map((e) => e.name), ['b']);
performance.clearMeasures();
assert.deepStrictEqual(performance.getEntries().map((e) => e.name), ['b']);

assert.throws(() => performance.measure('x', 'nope'), { name: 'SyntaxError' });
assert.throws(() => performance.mark('x', { startTime: -1 }), { code: 'ERR_INVALID_ARG_VALUE' });
assert.throws(() => performance.mark(), { code: 'ERR_MISSING_ARGS' });
assert.throws(() => new PerformanceObserver(1), { code: 'ERR_INVALID_ARG_TYPE' });
assert.throws(() => new perf.PerformanceEntry(), TypeError);
assert.throws(() => Object.getOwnPropertyDescriptor(perf.PerformanceEntry.prototype, 'name')
  .get.call({}), { code: 'ERR_INVALID_THIS' });
assert(PerformanceObserver.supportedEntryTypes.includes('gc'));

// timerify: the call's result, a "function" entry for observers, and the
// duration in the histogram.
const histogram = createHistogram();
function add(x, y) { return x + y; }
const timed = performance.timerify(add, { histogram });
assert.strictEqual(timed.name, 'timerified add');
assert.throws(() => performance.timerify(add, { histogram: {} }), { code: 'ERR_INVALID_ARG_TYPE' });

const seen = [];
const functions = new PerformanceObserver((list, observer) => {
  assert.strictEqual(observer, functions);
  for (const entry of list.getEntries()) seen.push(`${entry.entryType} ${entry.name}`);
});
functions.observe({ entryTypes: ['function', 'mark'] });
assert.strictEqual(timed(2, 3), 5);
performance.mark('c');
assert.strictEqual(histogram.count, 1);

// A buffered observer of marks gets the marks made before it.
const buffered = new PerformanceObserver((list) => {
  seen.push(`buffered ${list.getEntries().map((e) => e.name).join(' ')}`);
  buffered.disconnect();
});
buffered.observe({ type: 'mark', buffered: true });

// The start-up moments, in order; the loop has not ended.
const timing = performance.runtimeTiming;
assert(timing.processSetupStart <= timing.environment);
assert(timing.environment <= timing.bootstrapComplete);
assert.strictEqual(timing.loopExit, -1);

setTimeout(() => {
  functions.disconnect();
  timed(1, 1);
  assert.deepStrictEqual(seen, ['function add', 'mark c', 'buffered b c']);
  assert(timing.loopStart >= timing.bootstrapComplete);
  const elu = performance.eventLoopUtilization();
  assert(elu.idle >= 0 && elu.active > 0 && elu.utilization > 0 && elu.utilization <= 1);
  const later = performance.eventLoopUtilization(elu);
  assert(later.active >= 0);
}, 20);
