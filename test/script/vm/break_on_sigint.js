// @stdout interrupt checks done
'use strict';
// breakOnSigint: SIGINT during a run ends it with the interrupt error, which
// the script's own catch never sees, with or without a time limit beside it;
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
assert.strictEqual(new vm.Script('6 * 7').runInThisContext({ breakOnSigint: true }), 42);
const keepAlive = setInterval(() => {}, 1000);
process.on('SIGINT', () => {
  console.log('interrupt checks done');
  clearInterval(keepAlive);
});
process.kill(process.pid, 'SIGINT');
