// @stdout ok
'use strict';
// A child that cannot be started: the streams its stdio options ask for
// exist all the same, so what a program does right after spawn() (listen
// for output, write and end the input, pipe the output on) works; 'error'
// comes on a later tick, the output ends without data, and 'close' comes
// last.
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { PassThrough } = require('stream');
const { spawn } = require('child_process');

const notExecutable = path.join(os.tmpdir(), `fesk-spawn-failure-${process.pid}.sh`);
fs.writeFileSync(notExecutable, '#!/bin/sh\necho never\n', { mode: 0o644 });

const missing = '/nonexistent-fesk-cmd';
const cases = [
  // file, stdio, code, which of stdin/stdout/stderr are streams
  [missing, undefined, 'ENOENT', [true, true, true]],
  [missing, 'inherit', 'ENOENT', [false, false, false]],
  [missing, 'ignore', 'ENOENT', [false, false, false]],
  [missing, ['pipe', 'ignore', 'inherit'], 'ENOENT', [true, false, false]],
  [notExecutable, 'pipe', 'EACCES', [true, true, true]],
];

const run = ([file, stdio, code, streams]) => new Promise((resolve) => {
  const child = spawn(file, ['a', 'b'], stdio === undefined ? undefined : { stdio });
  const label = `${file} ${JSON.stringify(stdio)}`;
  assert.deepStrictEqual([child.stdin, child.stdout, child.stderr].map((s) => s !== null),
                         streams, label);
  const seen = [];
  const order = (name) => () => seen.push(name);
  let writeError;
  if (child.stdin !== null) {
    // No 'error' listener on stdin: a failed write must not take the program down.
    child.stdin.write('lost', (e) => { writeError = e; });
    child.stdin.end('also lost');
  }
  let piped = '';
  if (child.stdout !== null) {
    child.stdout.on('data', order('data'));
    child.stdout.on('end', order('stdout end'));
    child.stdout.pipe(new PassThrough()).on('data', (d) => { piped += d; });
  }
  let error;
  child.on('spawn', order('spawn'));
  child.on('exit', order('exit'));
  child.on('error', (e) => {
    error = e;
    seen.push('error');
  });
  child.on('close', (exitCode) => {
    assert.deepStrictEqual(
      [error.code, error.syscall, error.path, error.spawnargs, exitCode],
      [code, `spawn ${file}`, file, ['a', 'b'], -os.constants.errno[code]], label);
    const expected = child.stdout === null ? ['error'] : ['error', 'stdout end'];
    assert.deepStrictEqual(seen, expected, label);
    assert.strictEqual(piped, '', label);
    if (child.stdin !== null) {
      assert.strictEqual(writeError.code, 'ERR_STREAM_DESTROYED', label);
      assert.strictEqual(child.stdin.destroyed, true, label);
    }
    for (const stream of child.stdio) {
      if (stream !== null) assert.strictEqual(stream.destroyed, true, label);
    }
    resolve();
  });
});

(async () => {
  for (const c of cases) await run(c);
  fs.unlinkSync(notExecutable);
  console.log('ok');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
