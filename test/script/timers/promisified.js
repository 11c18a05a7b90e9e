// @stdout done
'use strict';
// util.promisify of the timer functions gives their timers/promises forms:
// a promise that settles with the value when the timer fires, or rejects
// when its signal aborts.
const assert = require('assert');
const util = require('util');
const timersPromises = require('timers/promises');

assert.strictEqual(util.promisify(setTimeout), timersPromises.setTimeout);
assert.strictEqual(util.promisify(setImmediate), timersPromises.setImmediate);

// Each settles with its own value; which fires first depends on how long
// the main script took, so the order is not checked.
const sleep = util.promisify(setTimeout);
Promise.all([sleep(5, 'timeout'), util.promisify(setImmediate)('immediate')]).then((values) => {
  assert.deepStrictEqual(values, ['timeout', 'immediate']);
  console.log('done');
});

// A signal's abort clears the timer and rejects with an AbortError whose
// cause is the reason; an aborted one rejects at once.
const controller = new AbortController();
const cancelled = timersPromises.setTimeout(60000, 'never', { signal: controller.signal });
controller.abort('stop');
assert.rejects(cancelled, { name: 'AbortError', code: 'ABORT_ERR', cause: 'stop' });
assert.rejects(timersPromises.setImmediate(1, { signal: AbortSignal.abort() }), { name: 'AbortError' });
assert.rejects(timersPromises.setTimeout(1, 1, { signal: {} }), { code: 'ERR_INVALID_ARG_TYPE' });
