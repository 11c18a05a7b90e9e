// @stdout ok
// A program that patches fs.writeSync to send descriptor 1 through
// process.stdout (as logging libraries do) still writes, to a file as to a
// pipe: the standard streams write through the binding, never through the
// fs module's replaceable functions, so the patch does not loop.
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const program = `
  const fs = require('fs');
  const original = fs.writeSync;
  fs.writeSync = function(fd, data, ...rest) {
    if (fd === 1) return process.stdout.write(data);
    return original.call(this, fd, data, ...rest);
  };
  fs.read = () => { throw new Error('patched read'); };
  console.log('through console');
  fs.writeSync(1, 'through the patch\\n');
  let input = '';
  process.stdin.on('data', (chunk) => { input += chunk; });
  process.stdin.on('end', () => console.log('read', input.length));
`;
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-patched-'));
const out = path.join(folder, 'out.txt');
const input = path.join(folder, 'in.txt');
fs.writeFileSync(input, 'x'.repeat(1000));
const run = spawnSync('sh', ['-c', `"$0" -e "$1" < "$2" > "$3"`, process.execPath, program, input,
                                 out], { timeout: 10000, encoding: 'utf8' });
assert.strictEqual(run.status, 0, run.stderr);
assert.strictEqual(fs.readFileSync(out, 'utf8'), 'through console\nthrough the patch\nread 1000\n');
fs.rmSync(folder, { recursive: true });
console.log('ok');
