// @stdout ok
// Standard output on a pipe, as users run programs: `fesk app.js | head -1`
// ends quietly whether the program logs with console or writes to
// process.stdout with an 'error' listener (which then sees EPIPE); 1 MiB
// written right before process.exit arrives whole; on a file the same bytes
// land in the file. Standard input on a pipe reads to its end.
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const app = path.join(__dirname, 'fixtures', 'write_lines.js');
const sh = (command) => spawnSync('sh', ['-c', command], { encoding: 'utf8' });
const fesk = JSON.stringify(process.execPath);

for (const [how, stderr] of [['console', 'done\n'],
                             ['stream-error', 'done\nerror event EPIPE\n']]) {
  const run = sh(`${fesk} ${app} ${how} | head -1; echo "status $?"`);
  assert.strictEqual(run.stdout, `0 ${'line of output '.repeat(8)}\nstatus 0\n`, how);
  assert.strictEqual(run.stderr, stderr, how);
}

const piped = sh(`${fesk} ${app} mebibyte | wc -c`);
assert.strictEqual(piped.stdout.trim().split('\n')[0].trim(), String(1024 * 1024));

const file = path.join(os.tmpdir(), `fesk-stdout-${process.pid}.txt`);
const toFile = sh(`${fesk} ${app} mebibyte > ${file}; echo $?`);
assert.strictEqual(toFile.stdout, '3\n');
assert.strictEqual(fs.statSync(file).size, 1024 * 1024);
fs.unlinkSync(file);

const echo = spawnSync(process.execPath, ['-e', `
  let text = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (chunk) => { text += chunk; });
  process.stdin.on('end', () => console.log(text.length, process.stdin.isTTY));
`], { input: 'y'.repeat(300000), encoding: 'utf8' });
assert.strictEqual(echo.stdout, '300000 undefined\n');

// Standard input from a file and from the null device; ending standard
// output finishes it without closing the descriptor.
const reader = `let n = 0; process.stdin.on('data', (d) => { n += d.length; });
  process.stdin.on('end', () => process.stdout.end(String(n), () => console.error('ended')));`;
const fromFile = sh(`${fesk} -e "${reader}" < ${JSON.stringify(app)}`);
assert.strictEqual(`${fromFile.stdout} ${fromFile.stderr}`, `${fs.statSync(app).size} ended\n`);
const fromNull = sh(`${fesk} -e "${reader}" < /dev/null`);
assert.strictEqual(`${fromNull.stdout} ${fromNull.stderr}`, '0 ended\n');
console.log('ok');
