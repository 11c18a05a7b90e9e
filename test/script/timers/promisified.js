// @stdout done
'use strict';
// util.promisify of the timer functions gives their timers/promises forms:
// a promise that settles with the value when the timer fires.
const assert = require('assert');
const util = require('util');
const timersPromises = require('timers/promises');

assert.strictEqual(util.promisify(setTimeout), timersPromises.setTimeout);
assert.strictEqual(util.promisify(setImmediate), timersPromises.setImmediate);

const order = [];
const sleep = util.promisify(setTimeout);
const sleepy = sleep(5, 'timeout').then((value) => order.push(value));
util.promisify(setImmediate)('immediate').then((value) => order.push(value));
sleepy.then(() => {
  assert.deepStrictEqual(order, ['immediate', 'timeout']);
  console.log('done');
});
