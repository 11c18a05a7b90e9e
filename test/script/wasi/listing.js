// @args --wasi
// @stdout a.txt
// @stdout b/
// @stdout link
// @stdout z
'use strict';
// A guest lists a preopened folder (with more entries than one listing
// buffer of wasi-libc holds, so the cookies are used), and a second
// preopen under another guest path.
const fs = require('fs');
const { assert, run, scratch } = require('./fixtures/guest');

const dir = scratch();
fs.writeFileSync(`${dir}/a.txt`, 'a');
fs.mkdirSync(`${dir}/b`);
fs.writeFileSync(`${dir}/z`, '');
fs.symlinkSync('a.txt', `${dir}/link`);
assert.strictEqual(run('listing', { args: ['/data'], preopens: { '/data': dir } }), 0);

// Three hundred long names: the guest reads them in several buffers.
const many = scratch();
const names = [];
for (let i = 0; i < 300; i++) {
  names.push(`entry-with-a-rather-long-name-${String(i).padStart(3, '0')}`);
  fs.writeFileSync(`${many}/${names[i]}`, '');
}
const { execFileSync } = require('child_process');
const out = execFileSync(process.execPath, ['--wasi', '-e', `
  const { run } = require(${JSON.stringify(`${__dirname}/fixtures/guest`)});
  process.exitCode = run('listing', {
    args: ['/many'], preopens: { '/many': ${JSON.stringify(many)} },
  });
`], { encoding: 'utf8' });
assert.deepStrictEqual(out.trim().split('\n'), names);
