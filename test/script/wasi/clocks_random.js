// @args --wasi
// @stdout realtime after 2020: 1
// @stdout slept at least 20 ms: 1
// @stdout resolution known: 1
// @stdout random bytes differ: 1
'use strict';
// Clocks, a sleep (a clock subscription of poll_oneoff) and random bytes.
const { assert, run } = require('./fixtures/guest');

assert.strictEqual(run('clocks_random'), 0);
