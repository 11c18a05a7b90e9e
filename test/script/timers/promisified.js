// @stdout done
'use strict';
// util.promisify of the timer functions gives their timers/promises forms:
// a promise that settles with the value when the timer fires.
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
