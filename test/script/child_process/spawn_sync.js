// @stdout ok
'use strict';
// Synchronous children as a program runs them: exit status and signal
// name, input, the timeout and the output limit (what was written so far
// is kept), a program that does not exist, the exec forms' errors, and
// argument checks before anything is started.
const assert = require('assert');
const { execFileSync, execSync, spawnSync } = require('child_process');

let r = spawnSync('sh', ['-c', 'echo out; echo err >&2; exit 3']);
assert.strictEqual(r.status, 3);
assert.strictEqual(r.signal, null);
assert.strictEqual(r.stdout.toString(), 'out\n');
assert.strictEqual(r.stderr.toString(), 'err\n');
assert.ok(r.pid > 0 && r.output[0] === null && r.error === undefined);

r = spawnSync('sh', ['-c', 'kill -KILL $$']);
assert.deepStrictEqual([r.status, r.signal], [null, 'SIGKILL']);

r = spawnSync('cat', { input: 'fed to the child', encoding: 'utf8' });
assert.strictEqual(r.stdout, 'fed to the child');

// The timeout kills with killSignal; the output written before is kept.
r = spawnSync('sh', ['-c', 'echo started; exec sleep 10'],
              { timeout: 200, killSignal: 'SIGINT', encoding: 'latin1' });
assert.strictEqual(r.error.code, 'ETIMEDOUT');
assert.strictEqual(r.error.syscall, 'spawnSync sh');
assert.deepStrictEqual([r.status, r.signal, r.stdout], [null, 'SIGINT', 'started\n']);

// The limit: exactly maxBuffer bytes is fine, one more stops the child.
r = spawnSync('head', ['-c', '4096', '/dev/zero'], { maxBuffer: 4096 });
assert.deepStrictEqual([r.error, r.status, r.stdout.length], [undefined, 0, 4096]);
r = spawnSync('sh', ['-c', 'head -c 4097 /dev/zero; exec sleep 10'], { maxBuffer: 4096 });
assert.strictEqual(r.error.code, 'ENOBUFS');
assert.strictEqual(r.signal, 'SIGTERM');
assert.ok(r.stdout.length >= 4096);

r = spawnSync('fesk-no-such-program', ['a']);
assert.strictEqual(r.error.code, 'ENOENT');
assert.deepStrictEqual(r.error.spawnargs, ['a']);
assert.deepStrictEqual([r.status, r.signal, r.output, r.pid], [null, null, null, 0]);

assert.strictEqual(execSync('echo $((6 * 7))', { encoding: 'utf8' }), '42\n');
assert.strictEqual(execFileSync('sh', ['-c', 'pwd; echo $ONLY'],
                                { cwd: '/', env: { ONLY: 'this' }, encoding: 'utf8' }),
                   '/\nthis\n');
assert.throws(() => execSync('echo why >&2; exit 4', { stdio: 'pipe' }), (e) =>
  e.message === 'Command failed: echo why >&2; exit 4\nwhy\n' && e.status === 4 &&
  e.signal === null && e.stderr.toString() === 'why\n');
assert.throws(() => execFileSync('sh', ['-c', 'exec sleep 10'], { timeout: 50 }),
              { code: 'ETIMEDOUT', signal: 'SIGTERM', status: null });

if (process.getuid() === 0) {
  assert.strictEqual(execFileSync('id', ['-u'], { uid: 65534, encoding: 'utf8' }), '65534\n');
}

const bad = [
  [() => spawnSync(42), 'ERR_INVALID_ARG_TYPE'],
  [() => spawnSync(''), 'ERR_INVALID_ARG_VALUE'],
  [() => spawnSync('true', 'x'), 'ERR_INVALID_ARG_TYPE'],
  [() => spawnSync('true', ['a\u0000b']), 'ERR_INVALID_ARG_VALUE'],
  [() => spawnSync('true', { env: { A: 'x\u0000; rm' } }), 'ERR_INVALID_ARG_VALUE'],
  [() => spawnSync('true', { cwd: 7 }), 'ERR_INVALID_ARG_TYPE'],
  [() => spawnSync('true', { uid: -1 }), 'ERR_OUT_OF_RANGE'],
  [() => spawnSync('true', { gid: 'x' }), 'ERR_INVALID_ARG_TYPE'],
  [() => spawnSync('true', { timeout: -1 }), 'ERR_OUT_OF_RANGE'],
  [() => spawnSync('true', { maxBuffer: '1' }), 'ERR_INVALID_ARG_TYPE'],
  [() => spawnSync('true', { killSignal: 'SIGNOPE' }), 'ERR_UNKNOWN_SIGNAL'],
  [() => spawnSync('true', { input: 5 }), 'ERR_INVALID_ARG_TYPE'],
  [() => spawnSync('true', { stdio: ['pipe', 'ipc'] }), 'ERR_IPC_SYNC_FORK'],
  [() => spawnSync('true', { stdio: [{}] }), 'ERR_INVALID_ARG_VALUE'],
  [() => spawnSync('true', { encoding: 'utf9' }), 'ERR_UNKNOWN_ENCODING'],
  [() => execSync({}), 'ERR_INVALID_ARG_TYPE'],
];
for (const [call, code] of bad) assert.throws(call, { code }, `${call}`);
console.log('ok');
