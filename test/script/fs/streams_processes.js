// @stdout child ok
// @stdout head ok
'use strict';
// File streams between processes: a file piped into a child's standard
// input comes back intact on its standard output, and a program that pipes
// a large file into its standard output, itself piped into `head`, gives
// head its first lines and ends once head has gone (the broken pipe reaches
// the program's error listener of standard output).
const fs = require('fs');
const { execFile, spawn } = require('child_process');
const { pipeline } = require('stream');
const { check, equal, tmpdir } = require('./fixtures/common');

const dir = tmpdir();

function child() {
  const src = `${dir}/data`;
  const data = Buffer.alloc(300000);
  for (let i = 0; i < data.length; i++) data[i] = (i * 37 + (i >> 11)) & 255;
  fs.writeFileSync(src, data);
  const cat = spawn('cat', [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const chunks = [];
  cat.stdout.on('data', (chunk) => chunks.push(chunk));
  fs.createReadStream(src, { highWaterMark: 16384 }).pipe(cat.stdin);
  return new Promise((resolve) => cat.on('close', (code) => {
    equal(code, 0, 'cat exit code');
    check(Buffer.concat(chunks).equals(data), 'bytes through the child');
    console.log('child ok');
    resolve();
  }));
}

function head() {
  const lines = [];
  for (let i = 1; i <= 200000; i++) lines.push(String(i));
  fs.writeFileSync(`${dir}/lines`, `${lines.join('\n')}\n`);
  fs.writeFileSync(`${dir}/cat.js`,
                   "process.stdout.on('error', (e) => { if (e.code !== 'EPIPE') throw e; });\n" +
                   "require('fs').createReadStream(process.argv[2]).pipe(process.stdout);\n");
  const command = `"${process.execPath}" "${dir}/cat.js" "${dir}/lines" | head -n 3`;
  return new Promise((resolve) => execFile('sh', ['-c', command], (error, stdout, stderr) => {
    equal(error, null, 'the shell pipeline succeeds');
    equal(stdout, '1\n2\n3\n', 'head saw the first lines');
    equal(stderr, '', 'no uncaught error');
    console.log('head ok');
    resolve();
  }));
}

child().then(head);
