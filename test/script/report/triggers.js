// Reports written on their own: on an exception that nothing caught
// (--report-uncaught-exception), on the report signal (--report-on-signal,
// --report-signal, process.report.signal), and the settings' checks.
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');

function run(args, code) {
  return spawnSync(process.execPath, ['--report-filename=stdout', ...args, '-e', code],
                   { encoding: 'utf8', timeout: 20000 });
}

// An uncaught exception: the report, then the usual error and exit code 1.
// A listener that takes the exception means no report.
{
  const child = run(['--report-uncaught-exception'],
                    'throw Object.assign(new Error("lost"), { tag: "x" })');
  assert.strictEqual(child.status, 1);
  const report = JSON.parse(child.stdout);
  assert.strictEqual(report.header.event, 'lost');
  assert.strictEqual(report.header.trigger, 'Exception');
  assert.strictEqual(report.scriptStack.message, 'Error: lost');
  assert.deepStrictEqual(report.scriptStack.errorProperties, { tag: 'x' });
  assert.match(child.stderr, /Error: lost/);

  const taken = run(['--report-uncaught-exception'],
                    'process.on("uncaughtException", () => {}); throw new Error("taken")');
  assert.strictEqual(taken.status, 0);
  assert.strictEqual(taken.stdout, '');
  const off = run([], 'throw new Error("off")');
  assert.strictEqual(off.stdout, '');
  const primitive = run([], 'process.report.reportOnUncaughtException = true; throw 42');
  assert.strictEqual(JSON.parse(primitive.stdout).header.event, '42');
}

// The report signal: the default SIGUSR2, another one chosen at start, and
// one chosen at run time. The error is never read for a signal's report.
const signalCases = [
  { args: ['--report-on-signal'], code: 'process.kill(process.pid, "SIGUSR2")', signal: 'SIGUSR2' },
  { args: ['--report-signal=SIGUSR1'], code: 'process.kill(process.pid, "SIGUSR1")',
    signal: 'SIGUSR1' },
  { args: [], signal: 'SIGWINCH', code: `
    process.report.reportOnSignal = true;
    process.report.signal = 'SIGWINCH';
    process.kill(process.pid, 'SIGWINCH');` },
];
for (const { args, code, signal } of signalCases) {
  // The watcher does not keep the program alive; the timer does, until the
  // signal has come.
  const child = run(args, `setTimeout(() => {}, 500); ${code}`);
  assert.strictEqual(child.status, 0, `${signal}: ${child.stderr}`);
  const report = JSON.parse(child.stdout);
  assert.strictEqual(report.header.event, signal);
  assert.strictEqual(report.header.trigger, 'Signal');
  assert.deepStrictEqual(Object.keys(report.scriptStack), ['message', 'errorProperties']);
}
{
  const unknown = run(['--report-signal=SIGNOPE'], '');
  assert.notStrictEqual(unknown.status, 0);
  assert.match(unknown.stderr, /ERR_UNKNOWN_SIGNAL/);
}

// Settings and arguments a program gets wrong.
const { report } = process;
const refused = [
  [() => report.writeReport(1), 'ERR_INVALID_ARG_TYPE'],
  [() => report.writeReport('name.json', 'not an error'), 'ERR_INVALID_ARG_TYPE'],
  [() => report.writeReport('name.json\0.sh'), 'ERR_INVALID_ARG_VALUE'],
  [() => { report.directory = '/tmp\0/x'; }, 'ERR_INVALID_ARG_VALUE'],
  [() => report.getReport(null), 'ERR_INVALID_ARG_TYPE'],
  [() => { report.directory = 1; }, 'ERR_INVALID_ARG_TYPE'],
  [() => { report.filename = {}; }, 'ERR_INVALID_ARG_TYPE'],
  [() => { report.compact = 'yes'; }, 'ERR_INVALID_ARG_TYPE'],
  [() => { report.excludeNetwork = 1; }, 'ERR_INVALID_ARG_TYPE'],
  [() => { report.reportOnSignal = 'true'; }, 'ERR_INVALID_ARG_TYPE'],
  [() => { report.reportOnFatalError = null; }, 'ERR_INVALID_ARG_TYPE'],
  [() => { report.reportOnUncaughtException = 0; }, 'ERR_INVALID_ARG_TYPE'],
  [() => { report.signal = 15; }, 'ERR_INVALID_ARG_TYPE'],
  [() => { report.signal = 'SIGNOPE'; }, 'ERR_UNKNOWN_SIGNAL'],
  [() => { report.signal = 'toString'; }, 'ERR_UNKNOWN_SIGNAL'],
];
for (const [call, code] of refused) assert.throws(call, { code }, `${call}`);
assert.deepStrictEqual(
  [report.directory, report.filename, report.compact, report.signal, report.reportOnSignal,
   report.reportOnFatalError, report.reportOnUncaughtException, report.excludeNetwork],
  ['', '', false, 'SIGUSR2', false, false, false, false]);
report.reportOnFatalError = true;
report.directory = '/tmp';
assert.strictEqual(report.reportOnFatalError, true);
assert.strictEqual(report.directory, '/tmp');
assert.ok(Object.isFrozen(report));
