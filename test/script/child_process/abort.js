// @stdout ok
'use strict';
// Children stopped by a signal as programs stop them: spawn, execFile, exec
// and fork with `signal` are killed with their killSignal when it aborts,
// get an AbortError (whose cause is the reason), and a signal that aborted
// before the start kills the child at once.
const assert = require('assert');
const { spawn, execFile, exec, fork } = require('child_process');
const { once } = require('events');
const path = require('path');

// once() of 'exit' would reject on the 'error' that comes first.
const exitOf = (child) => new Promise((resolve) => {
  child.on('exit', (code, signal) => resolve([code, signal]));
});

async function main() {
  const controller = new AbortController();
  const child = spawn('sleep', ['30'], { signal: controller.signal });
  const failed = once(child, 'error');
  const exited = exitOf(child);
  setTimeout(() => controller.abort('enough'), 20);
  const [error] = await failed;
  assert.strictEqual(error.name, 'AbortError');
  assert.strictEqual(error.cause, 'enough');
  assert.deepStrictEqual(await exited, [null, 'SIGTERM']);

  const killWith = new AbortController();
  const stubborn = spawn('sleep', ['30'], { signal: killWith.signal, killSignal: 'SIGKILL' });
  stubborn.on('error', () => {});
  const stubbornExit = exitOf(stubborn);
  killWith.abort();
  assert.deepStrictEqual(await stubbornExit, [null, 'SIGKILL']);

  // The callback forms get the AbortError.
  const early = new AbortController();
  const started = Date.now();
  await new Promise((resolve) => {
    execFile('sleep', ['30'], { signal: early.signal }, (err) => {
      assert.strictEqual(err.name, 'AbortError');
      resolve();
    });
    setTimeout(() => early.abort(), 20);
  });
  await new Promise((resolve) => {
    exec('sleep 30', { signal: AbortSignal.abort() }, (err) => {
      assert.strictEqual(err.code, 'ABORT_ERR');
      resolve();
    });
  });
  const forked = fork(path.join(__dirname, 'fixtures', 'wait_forever.js'),
                      { signal: AbortSignal.timeout(50) });
  const forkExit = exitOf(forked);
  const [forkError] = await once(forked, 'error');
  assert.strictEqual(forkError.cause.name, 'TimeoutError');
  assert.strictEqual((await forkExit)[1], 'SIGTERM');
  assert.ok(Date.now() - started < 10000, 'no child ran its full time');

  assert.throws(() => spawn('sleep', ['1'], { signal: {} }), { code: 'ERR_INVALID_ARG_TYPE' });
}

main().then(() => console.log('ok'));
