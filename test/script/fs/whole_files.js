// @stdout sync ok
// @stdout callback ok
// @stdout promise ok
'use strict';
// readFile, writeFile, appendFile and rm in the three forms: strings and
// Buffers, a descriptor left open, files larger than one read and files
// whose size says nothing (/proc), and the errors of a missing file or a
// directory removed without `recursive`.
const fs = require('fs');
const { execFileSync, spawn } = require('child_process');
const { equal, fails, tmpdir } = require('./fixtures/common');

const dir = tmpdir();
const viaCallback = (fn) => (...args) => new Promise((resolve, reject) => {
  fn(...args, (error, value) => (error ? reject(error) : resolve(value)));
});
const sync = (fn) => async (...args) => fn(...args);
const forms = {
  sync: { readFile: sync(fs.readFileSync), writeFile: sync(fs.writeFileSync),
          appendFile: sync(fs.appendFileSync), rm: sync(fs.rmSync) },
  callback: { readFile: viaCallback(fs.readFile), writeFile: viaCallback(fs.writeFile),
              appendFile: viaCallback(fs.appendFile), rm: viaCallback(fs.rm) },
  promise: fs.promises,
};

async function scenario(name, api) {
  const base = `${dir}/${name}`;
  fs.mkdirSync(base);
  const file = `${base}/text`;
  await api.writeFile(file, 'héllo');
  await api.appendFile(file, Buffer.from(' wörld'));
  equal(await api.readFile(file, 'utf8'), 'héllo wörld', `${name}: text back`);
  const bytes = await api.readFile(file);
  equal(Buffer.isBuffer(bytes) && bytes.length, 13, `${name}: a Buffer without an encoding`);
  await api.writeFile(file, '68656c6c6f', { encoding: 'hex', mode: 0o600 });
  equal(await api.readFile(file, { encoding: 'latin1' }), 'hello', `${name}: hex written`);
  await api.writeFile(`${base}/private`, '', { mode: 0o600 });
  equal(fs.statSync(`${base}/private`).mode & 0o777, 0o600, `${name}: the mode of a new file`);

  const big = Buffer.alloc(200 * 1024 + 7, 'abc');
  await api.writeFile(`${base}/big`, big);
  equal((await api.readFile(`${base}/big`)).equals(big), true, `${name}: a large file`);
  const status = await api.readFile('/proc/self/status', 'latin1');
  equal(status.startsWith('Name:'), true, `${name}: a file whose size is 0`);

  const fd = fs.openSync(file, 'r');
  fs.readSync(fd, Buffer.alloc(2), 0, 2, null);
  equal(await api.readFile(fd, 'utf8'), 'llo', `${name}: a descriptor from its position`);
  fs.closeSync(fd);

  await fails(() => api.readFile(`${base}/missing`),
              { code: 'ENOENT', syscall: 'open', path: `${base}/missing` },
              `${name}: a missing file`);
  fs.mkdirSync(`${base}/tree/deeper`, { recursive: true });
  fs.writeFileSync(`${base}/tree/deeper/leaf`, 'x');
  await fails(() => api.rm(`${base}/tree`), { code: 'EISDIR', syscall: 'rm' },
              `${name}: a directory without recursive`);
  await api.rm(`${base}/tree`, { recursive: true });
  equal(fs.existsSync(`${base}/tree`), false, `${name}: a tree removed`);
  await fails(() => api.rm(`${base}/tree`), { code: 'ENOENT' }, `${name}: rm of nothing`);
  await api.rm(`${base}/tree`, { force: true });
  await api.rm(file);
  equal(fs.existsSync(file), false, `${name}: a file removed`);
  console.log(`${name} ok`);
}

// existsSync answers and never throws, a missing file included.
fs.writeFileSync(`${dir}/present`, '');
for (const [path, expected] of [[`${dir}/present`, true], [dir, true], [`${dir}/absent`, false],
                                [`${dir}/present/below`, false], ['', false],
                                [`${dir}/present\0`, false], [42, false], [undefined, false]]) {
  equal(fs.existsSync(path), expected, `existsSync(${JSON.stringify(path)})`);
}

// A pipe says nothing of its size, and its bytes come in many reads (the
// synchronous form reads all but the first into one reused buffer).
execFileSync('mkfifo', [`${dir}/fifo`]);
spawn('sh', ['-c', `seq 1 40000 > ${dir}/fifo`], { stdio: 'ignore' });
equal(fs.readFileSync(`${dir}/fifo`, 'latin1'),
      `${Array.from({ length: 40000 }, (_, i) => i + 1).join('\n')}\n`, 'a pipe read to its end');

(async () => {
  for (const [name, api] of Object.entries(forms)) await scenario(name, api);
})();
