// @args --wasi
// @exit 9
// @stdout leaving with 7
// @stdout leaving with 0
// @stdout leaving with 9
'use strict';
// proc_exit from a nested call: start() returns the code (and output written
// before it is not lost); with returnOnExit false the process ends with it,
// and nothing after the guest's call runs.
const { assert, run } = require('./fixtures/guest');

assert.strictEqual(run('exit_code', { args: ['7'] }), 7);
assert.strictEqual(run('exit_code', { args: ['0'] }), 0);
run('exit_code', { args: ['9'], returnOnExit: false });
throw new Error('not reached: the process ended with the guest');
