// @stdout ok
'use strict';
// Whole-file reads and writes cancelled by signal: fs.promises.readFile of a
// file read in pieces (a pipe: its size is unknown) stops when the signal
// aborts and closes what it opened; an aborted signal rejects at once in
// the promise and callback forms of readFile, writeFile and appendFile,
// leaving the file untouched.
const assert = require('assert');
const fs = require('fs');
const fsp = require('fs/promises');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

async function main() {
  // A pipe that never ends: only the signal can stop the read.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-abort-fs-'));
  const fifo = path.join(folder, 'fifo');
  const made = spawn('mkfifo', [fifo]);
  await new Promise((resolve) => made.on('exit', resolve));
  const writer = spawn('sh', ['-c', `while :; do echo data; sleep 0.01; done > "${fifo}"`]);
  // The file-system pool opens a descriptor of its own on first use: use it
  // once before counting.
  await fsp.stat(folder);
  const descriptorsBefore = fs.readdirSync('/proc/self/fd').length;
  const controller = new AbortController();
  const reading = fsp.readFile(fifo, { signal: controller.signal });
  setTimeout(() => controller.abort('stop reading'), 100);
  await assert.rejects(reading, { name: 'AbortError', code: 'ABORT_ERR', cause: 'stop reading' });
  assert.strictEqual(fs.readdirSync('/proc/self/fd').length, descriptorsBefore,
                     'the pipe was closed');
  writer.kill();

  const file = path.join(folder, 'file.txt');
  fs.writeFileSync(file, 'before');
  const aborted = AbortSignal.abort();
  await assert.rejects(fsp.readFile(file, { signal: aborted }), { name: 'AbortError' });
  await assert.rejects(fsp.writeFile(file, 'after', { signal: aborted }), { name: 'AbortError' });
  await assert.rejects(fsp.appendFile(file, 'after', { signal: aborted }), { name: 'AbortError' });
  await new Promise((resolve) => fs.readFile(file, { signal: aborted }, (error) => {
    assert.strictEqual(error.name, 'AbortError');
    resolve();
  }));
  assert.strictEqual(fs.readFileSync(file, 'utf8'), 'before');
  assert.strictEqual(await fsp.readFile(file, { signal: new AbortController().signal, encoding: 'utf8' }),
                     'before');
  await assert.rejects(fsp.readFile(file, { signal: 'no' }), { code: 'ERR_INVALID_ARG_TYPE' });
  fs.rmSync(folder, { recursive: true });
}

main().then(() => console.log('ok'));
