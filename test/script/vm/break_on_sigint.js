// @stdout interrupt checks done
'use strict';
// breakOnSigint: SIGINT during a run ends it with the interrupt error, which
// the script's own catch never sees, with or without a time limit beside it
// (a timeout that fired as well wins);
// the same signal after the run is the process's business again.
const assert = require('assert');
const vm = require('vm');

const sandbox = { kill: () => process.kill(process.pid, 'SIGINT'), caught: false };
for (const options of [{ breakOnSigint: true }, { breakOnSigint: true, timeout: 60000 }]) {
  sandbox.caught = false;
  assert.throws(() => vm.runInNewContext('try { kill(); for (;;) {} } catch (e) { caught = true }',
                                         sandbox, options),
                { code: 'ERR_SCRIPT_INTERRUPTED', message: /SIGINT/ });
  assert.strictEqual(sandbox.caught, false);
}
// Both watchdogs fire while the script waits in a native call (where the
// end cannot reach it): a child sends SIGINT and outlives the time limit.
// The timeout error wins.
const { spawnSync } = require('child_process');
const waits = { wait: () => spawnSync('sh', ['-c', 'kill -INT $PPID; sleep 1']) };
assert.throws(() => vm.runInNewContext('wait(); for (;;) {}', waits,
                                       { breakOnSigint: true, timeout: 10 }),
              { code: 'ERR_SCRIPT_TIMED_OUT' });
assert.strictEqual(new vm.Script('6 * 7').runInThisContext({ breakOnSigint: true }), 42);
const keepAlive = setInterval(() => {}, 1000);
process.on('SIGINT', () => {
  console.log('interrupt checks done');
  clearInterval(keepAlive);
});
process.kill(process.pid, 'SIGINT');
