// A fatal error with --report-on-fatal-error (or the setting turned on at
// run time) writes the report between the fatal-error line and the native
// backtrace, then the process ends with 134; without it, no report.
'use strict';
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-fatal-'));
const fatal = `require(${JSON.stringify(`${process.env.FESK_TEST_ADDONS}/references.addon`)}).fatal()`;

function run(args, code) {
  return spawnSync(process.execPath, args.concat(['-e', code]), { cwd: dir, encoding: 'utf8' });
}

for (const [args, code] of [
  [['--report-on-fatal-error'], fatal],
  [[], `process.report.reportOnFatalError = true; ${fatal}`],
]) {
  const child = run(['--report-directory', dir, '--report-filename', 'fatal.json', ...args], code);
  assert.strictEqual(child.status, 134, child.stderr);
  const report = JSON.parse(fs.readFileSync(path.join(dir, 'fatal.json'), 'utf8'));
  assert.strictEqual(report.header.trigger, 'FatalError');
  assert.strictEqual(report.header.event, 'fatal on purpose');
  assert.deepStrictEqual(Object.keys(report.scriptStack), ['message', 'errorProperties']);
  assert.ok(report.nativeStack.some((frame) => /AddonFatalError/.test(frame.symbol)));
  assert.match(child.stderr,
               /^FATAL ERROR: .*fatal on purpose\nWriting a diagnostic report to file: fatal\.json\nThe diagnostic report is complete\.\n {2}1: /);
  fs.rmSync(path.join(dir, 'fatal.json'));
}

const plain = run([], fatal);
assert.strictEqual(plain.status, 134);
assert.deepStrictEqual(fs.readdirSync(dir), []);
fs.rmSync(dir, { recursive: true, force: true });
