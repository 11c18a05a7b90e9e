// @timeout 120
'use strict';
// The heap snapshot options as a user gives them: --heap-snapshot-signal
// writes a snapshot into --diagnostic-dir on each signal and the program
// goes on; --heap-snapshots-near-limit=1 writes one snapshot, and says
// where, when a program that keeps everything comes near its heap limit,
// before it runs out of memory. An unknown signal name stops the start.
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { readSnapshot } = require('../lib/fixtures/heap_snapshot_reader');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-heap-options-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
const snapshotsIn = (folder) => fs.readdirSync(folder).filter((name) => name.endsWith('.heapsnapshot'));

const onSignal = path.join(dir, 'signal');
fs.mkdirSync(onSignal);
const signalled = spawnSync(process.execPath, [
  '--heap-snapshot-signal=SIGUSR2', `--diagnostic-dir=${onSignal}`, '-e',
  'process.kill(process.pid, "SIGUSR2"); setTimeout(() => process.kill(process.pid, "SIGUSR2"), 50);' +
  'setTimeout(() => console.log("went on"), 300);',
], { encoding: 'utf8' });
assert.strictEqual(signalled.status, 0, signalled.stderr);
assert.strictEqual(signalled.stdout, 'went on\n');
const written = snapshotsIn(onSignal);
assert.strictEqual(written.length, 2);
for (const name of written) assert.strictEqual(fs.statSync(path.join(onSignal, name)).mode & 0o777, 0o600);
readSnapshot(fs.readFileSync(path.join(onSignal, written[0]), 'utf8'));

const unknown = spawnSync(process.execPath, ['--heap-snapshot-signal=SIGNOPE', '-e', '0'],
                          { encoding: 'utf8' });
assert.notStrictEqual(unknown.status, 0);
assert.match(unknown.stderr, /ERR_UNKNOWN_SIGNAL|Unknown signal: SIGNOPE/);

const nearLimit = path.join(dir, 'limit');
fs.mkdirSync(nearLimit);
const filled = spawnSync(process.execPath, [
  '--max-heap-size=32', '--heap-snapshots-near-limit=1', `--diagnostic-dir=${nearLimit}`, '-e',
  'const a = []; for (;;) a.push({ x: new Array(100) });',
], { encoding: 'utf8' });
assert.notStrictEqual(filled.status, 0);
assert.match(filled.stderr, /out of memory/);
const [snapshot, ...more] = snapshotsIn(nearLimit);
assert.deepStrictEqual(more, []);
assert.ok(filled.stderr.includes(`Wrote a heap snapshot near the heap limit to ${path.join(nearLimit, snapshot)}`),
          filled.stderr);
readSnapshot(fs.readFileSync(path.join(nearLimit, snapshot), 'utf8'));
