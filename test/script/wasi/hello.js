// @args --wasi
// @stdout hello from a WASI guest
// @stderr and its standard error
'use strict';
// The smallest guest: a line to standard output, one to standard error, and
// exit code 0 from a _start that returns.
const { assert, run } = require('./fixtures/guest');

assert.strictEqual(run('hello'), 0);
