// Where reports go: a configured or given name in the configured folder, a
// generated name in the working folder (its sequence number counts the
// report whose file could not be opened too), standard output and standard
// error, and a missing folder, which gives "" and one line on standard
// error. Report files are private (mode 0600); the compact form is one line.
'use strict';
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-report-'));
const kDone = 'The diagnostic report is complete.\n';

function run(args, code) {
  const child = spawnSync(process.execPath, [...args, '-e', code], { cwd: dir, encoding: 'utf8' });
  assert.strictEqual(child.status, 0, child.stderr);
  return child;
}

function readPrivate(file) {
  assert.strictEqual(fs.statSync(file).mode & 0o777, 0o600, file);
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// Standard output and standard error.
{
  const toStdout = run(['--report-filename=stdout'],
                       'process.stderr.write(process.report.writeReport() + "\\n")');
  assert.strictEqual(JSON.parse(toStdout.stdout).header.filename, 'stdout');
  assert.strictEqual(toStdout.stderr, `${kDone}stdout\n`);
  const toStderr = run([], 'console.log(process.report.writeReport("stderr"))');
  assert.strictEqual(toStderr.stdout, 'stderr\n');
  assert.strictEqual(JSON.parse(toStderr.stderr).header.filename, 'stderr');
}

// A missing folder, then a generated name in the working folder: the
// report that failed took sequence number 001.
{
  const child = run([`--report-directory=${dir}/missing`], `
    console.log(JSON.stringify(process.report.writeReport()));
    process.report.directory = '';
    console.log(process.report.writeReport());`);
  const [failed, name] = child.stdout.trim().split('\n');
  assert.strictEqual(failed, '""');
  assert.match(name, /^report\.\d{8}\.\d{6}\.\d+\.0\.002\.json$/);
  const lines = child.stderr.split('\n');
  assert.match(lines[0], /^Cannot open the diagnostic report file report\..*\.001\.json in directory .*\/missing \(errno \d+: .+\)$/);
  assert.strictEqual(lines[1], `Writing a diagnostic report to file: ${name}`);
  const report = readPrivate(path.join(dir, name));
  assert.strictEqual(report.header.filename, name);
  assert.strictEqual(report.header.trigger, 'API');
}

// A configured name in a configured folder, a given name, an error given
// alone, and the compact form.
{
  const child = run([`--report-directory=${dir}`, '--report-filename=set.json'], `
    console.log(process.report.writeReport());
    console.log(process.report.writeReport('given.json', new RangeError('given')));
    process.report.filename = 'compact.json';
    process.report.compact = true;
    console.log(process.report.writeReport(new TypeError('alone')));
    // An existing file is replaced whole.
    process.report.compact = false;
    process.report.filename = '';
    require('fs').writeFileSync('old.json', 'x'.repeat(1 << 20));
    process.report.directory = '';
    console.log(process.report.writeReport('old.json'));`);
  assert.strictEqual(child.stdout, 'set.json\ngiven.json\ncompact.json\nold.json\n');
  assert.strictEqual(readPrivate(path.join(dir, 'set.json')).header.filename, 'set.json');
  assert.strictEqual(readPrivate(path.join(dir, 'given.json')).scriptStack.message,
                     'RangeError: given');
  const compact = fs.readFileSync(path.join(dir, 'compact.json'), 'utf8');
  assert.strictEqual(compact.indexOf('\n'), compact.length - 1);
  assert.strictEqual(JSON.parse(compact).scriptStack.message, 'TypeError: alone');
  assert.strictEqual(JSON.parse(fs.readFileSync(path.join(dir, 'old.json'), 'utf8'))
    .header.filename, 'old.json');
}

fs.rmSync(dir, { recursive: true, force: true });
