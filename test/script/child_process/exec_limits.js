'use strict';
// exec() past maxBuffer or its timeout kills the shell and closes our ends
// of the pipes, so the callback comes with the coded error even while the
// command's own children (a pipeline) still hold the other ends; the output
// stops at maxBuffer. spawnSync cuts what it read past maxBuffer the same
// way.
const assert = require('assert');
const { exec, spawnSync } = require('child_process');

const started = Date.now();
exec('yes | cat', { maxBuffer: 1000 }, (error, stdout) => {
  assert.strictEqual(error.code, 'ERR_CHILD_PROCESS_STDIO_MAXBUFFER');
  assert.strictEqual(stdout.length, 1000);
  assert.ok(stdout.startsWith('y\ny\n'));
});
exec('sleep 10 | cat', { timeout: 100 }, (error, stdout) => {
  assert.strictEqual(error.killed, true);
  assert.strictEqual(error.signal, 'SIGTERM');
  assert.strictEqual(stdout, '');
  assert.ok(Date.now() - started < 5000, 'the callback waited for the pipeline');
});

const limit = 1024 * 1024;
const sync = spawnSync('sh', ['-c', 'yes'], { maxBuffer: limit });
assert.strictEqual(sync.error.code, 'ENOBUFS');
assert.strictEqual(sync.stdout.length, limit);
assert.strictEqual(sync.signal, 'SIGTERM');
