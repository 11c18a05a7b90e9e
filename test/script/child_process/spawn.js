// @stdout ok
'use strict';
// Asynchronous children as a program runs them: `sh -c` with its exit code
// and, when a signal ends it, the signal's name; standard streams as pipes,
// inherited, ignored or given a descriptor; environment, working directory
// and a detached child's own process group; a kill after the exit is
// refused; exec and execFile with their limits, and their promisified
// forms; a program that does not exist.
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const util = require('util');
const { exec, execFile, spawn } = require('child_process');

const events = (child) => new Promise((resolve) => {
  const seen = [];
  for (const name of ['spawn', 'exit', 'close']) child.on(name, () => seen.push(name));
  child.on('close', (code, signal) => resolve({ code, signal, seen }));
});

(async () => {
  // Exit code, output, input, and the order of the events.
  let child = spawn('sh', ['-c', 'read line; echo "got $line"; echo oops >&2; exit 7']);
  let out = '';
  child.stdout.on('data', (data) => { out += data; });
  child.stdin.end('hello\n');
  let r = await events(child);
  assert.deepStrictEqual([r.code, r.signal, r.seen], [7, null, ['spawn', 'exit', 'close']]);
  assert.strictEqual(out, 'got hello\n');
  assert.strictEqual(child.exitCode, 7);

  // A signal ends it: the signal's name, and no second kill.
  child = spawn('sh', ['-c', 'exec sleep 10'], { stdio: 'ignore' });
  assert.deepStrictEqual([child.stdin, child.stdout], [null, null]);
  child.on('spawn', () => assert.strictEqual(child.kill('SIGINT'), true));
  r = await events(child);
  assert.deepStrictEqual([r.code, r.signal, child.signalCode, child.killed],
                         [null, 'SIGINT', 'SIGINT', true]);
  assert.strictEqual(child.kill(), false);
  assert.strictEqual(child.kill(0), false);
  assert.throws(() => child.kill('SIGNOPE'), { code: 'ERR_UNKNOWN_SIGNAL' });

  // Self-inflicted signal, environment, working directory.
  child = spawn('sh', ['-c', 'echo "$ONLY"; pwd; kill -TERM $$'],
                { env: { ONLY: 'mine' }, cwd: os.tmpdir() });
  out = '';
  child.stdout.on('data', (data) => { out += data; });
  r = await events(child);
  assert.deepStrictEqual([r.code, r.signal], [null, 'SIGTERM']);
  assert.strictEqual(out, `mine\n${fs.realpathSync(os.tmpdir())}\n`);

  // A detached child leads a process group of its own.
  child = spawn('sh', ['-c', 'cut -d" " -f5 /proc/$$/stat'], { detached: true });
  out = '';
  child.stdout.on('data', (data) => { out += data; });
  r = await events(child);
  assert.strictEqual(out, `${child.pid}\n`);

  // A descriptor of ours as the child's standard output, given by an object
  // whose fd is read once (a getter that changes its answer cannot slip a
  // non-number past the checks).
  const file = path.join(os.tmpdir(), `fesk-spawn-${process.pid}.txt`);
  const fd = fs.openSync(file, 'w');
  let reads = 0;
  const stream = { get fd() { return reads++ === 0 ? fd : 'x'; } };
  r = await events(spawn('sh', ['-c', 'echo into the file'],
                         { stdio: ['ignore', stream, 'inherit'] }));
  fs.closeSync(fd);
  assert.strictEqual(fs.readFileSync(file, 'utf8'), 'into the file\n');
  fs.unlinkSync(file);

  // The spawn option timeout kills with killSignal.
  r = await events(spawn('sleep', ['10'], { timeout: 50, killSignal: 'SIGUSR1' }));
  assert.strictEqual(r.signal, 'SIGUSR1');

  // A program that does not exist: 'error', then 'close' with the code.
  child = spawn('fesk-no-such-program');
  let error;
  child.on('error', (e) => { error = e; });
  r = await new Promise((resolve) => child.on('close', (code) => resolve(code)));
  assert.deepStrictEqual([error.code, error.syscall, error.path, r],
                         ['ENOENT', 'spawn fesk-no-such-program', 'fesk-no-such-program', -2]);

  // exec with a shell command; execFile with no shell at all.
  const [err, stdout, stderr] = await new Promise((resolve) =>
    exec('for w in a b; do echo $w; done; echo e >&2', (...args) => resolve(args)));
  assert.deepStrictEqual([err, stdout, stderr], [null, 'a\nb\n', 'e\n']);
  const { stdout: literal } = await util.promisify(execFile)('echo', ['$HOME; exit 1']);
  assert.strictEqual(literal, '$HOME; exit 1\n');
  await assert.rejects(util.promisify(exec)('echo partial; exit 3'), (e) =>
    e.code === 3 && e.killed === false && e.signal === null && e.stdout === 'partial\n' &&
    e.cmd === 'echo partial; exit 3');
  await assert.rejects(util.promisify(execFile)('sleep', ['10'], { timeout: 50 }),
                       { killed: true, signal: 'SIGTERM', code: null });
  await assert.rejects(util.promisify(execFile)('head', ['-c', '5000', '/dev/zero'],
                                                { maxBuffer: 1000, encoding: 'buffer' }),
                       (e) => e.code === 'ERR_CHILD_PROCESS_STDIO_MAXBUFFER' &&
                              e.stdout.length === 1000);

  const bad = [
    [() => spawn('sh', { stdio: ['pipe', 'bogus'] }), 'ERR_INVALID_ARG_VALUE'],
    [() => spawn('sh', { stdio: ['ipc', 'ipc'] }), 'ERR_IPC_ONE_PIPE'],
    [() => spawn('sh', { stdio: [{ fd: -1 }] }), 'ERR_INVALID_ARG_VALUE'],
    [() => spawn('sh', { killSignal: 'NOPE' }), 'ERR_UNKNOWN_SIGNAL'],
    [() => exec('true', 'x'), 'ERR_INVALID_ARG_TYPE'],
    [() => execFile('true', [], {}, 'x'), 'ERR_INVALID_ARG_TYPE'],
    [() => execFile('true', { maxBuffer: -1 }), 'ERR_OUT_OF_RANGE'],
  ];
  for (const [call, code] of bad) assert.throws(call, { code }, `${call}`);
  console.log('ok');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
