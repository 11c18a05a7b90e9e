// A program that replaced built-ins before loading perf_hooks still gets
// its entries: the module uses none of what it replaced.
'use strict';
const assert = require('assert');
const delivered = [];
globalThis.queueMicrotask = () => { throw new Error('patched queueMicrotask'); };
Math.round = () => { throw new Error('patched Math.round'); };
Object.defineProperties = () => { throw new Error('patched defineProperties'); };
Set.prototype.has = () => { throw new Error('patched Set.prototype.has'); };
const { performance, PerformanceObserver, createHistogram } = require('perf_hooks');
Array.prototype[Symbol.iterator] = function* () { throw new Error('patched array iterator'); };

const observer = new PerformanceObserver((list) => {
  for (let i = 0; i < list.getEntries().length; i++) delivered.push(list.getEntries()[i].name);
});
observer.observe({ entryTypes: ['mark', 'function'] });
performance.mark('m');
const histogram = createHistogram();
performance.timerify(function f() {}, { histogram })();
setTimeout(() => {
  observer.disconnect();
  assert.strictEqual(delivered.join(), 'm,f');
  assert.strictEqual(histogram.count, 1);
}, 10);
