// @args --trace-atomics-wait
// @stdout timed-out not-equal timed-out timed-out
// @stderr-match \A\(fesk:\d+\) thread 0: Atomics\.wait\(0x[0-9a-f]+ \+ 4, 0, 10 ms\) started\n
// @stderr-match \n\(fesk:\d+\) thread 0: Atomics\.wait\(0x[0-9a-f]+ \+ 4, 0, 10 ms\) timed out\n
// @stderr-match \n\(fesk:\d+\) thread 0: Atomics\.wait\(0x[0-9a-f]+ \+ 4, 7, 10 ms\) did not wait: the value was not the one expected\n
// @stderr-match \n\(fesk:\d+\) thread 0: Atomics\.wait\(0x[0-9a-f]+ \+ 8, -1, 1 ms\) started\n
// @stderr-match \n\(fesk:\d+\) thread 0: Atomics\.wait\(0x[0-9a-f]+ \+ 0, 0, 1 ms\) timed out\n\Z
'use strict';
// The main thread may wait in Atomics.wait, and --trace-atomics-wait prints
// each wait's start and end (or the value that differed), in vm contexts
// too. The value and the index are converted once; waits the engine
// refuses are its errors, untraced.
const assert = require('assert');
const vm = require('vm');

const shared = new Int32Array(new SharedArrayBuffer(16));
shared[1] = 0;
let conversions = 0;
const value = { valueOf() { conversions++; return 0; } };
const results = [Atomics.wait(shared, 1, value, 10), Atomics.wait(shared, '1', 7, 10)];
assert.strictEqual(conversions, 1);
const big = new BigInt64Array(new SharedArrayBuffer(16));
big[1] = -1n;
results.push(Atomics.wait(big, 1, -1n, 1));
results.push(vm.runInNewContext('Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 1)'));
assert.throws(() => Atomics.wait(shared, 4, 0, 1), RangeError);
assert.throws(() => Atomics.wait(new Int32Array(4), 0, 0, 1), TypeError);
console.log(results.join(' '));
