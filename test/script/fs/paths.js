// @stdout sync ok
// @stdout callback ok
// @stdout promise ok
'use strict';
// Calls on paths in the three forms: rename, unlink, symlink, readlink,
// realpath, link, copyFile with its flags, chmod and chown, and access.
// Errors of two-path calls name both paths.
const fs = require('fs');
const { check, equal, fails, forms, tmpdir } = require('./fixtures/common');

const dir = tmpdir();
const { COPYFILE_EXCL, COPYFILE_FICLONE, R_OK, W_OK } = fs.constants;
// The directory was made by this process, so it has our user id.
const isRoot = fs.statSync(dir).uid === 0;

async function writeFile(api, path, text) {
  const handle = await api.open(path, 'w');
  await api.write(handle, text);
  await api.close(handle);
}

async function readFile(api, path) {
  const handle = await api.open(path, 'r');
  const bytes = new Uint8Array(64);
  const count = await api.read(handle, bytes, 0, 64, 0);
  await api.close(handle);
  return String.fromCharCode(...bytes.subarray(0, count));
}

async function scenario(name, api) {
  const base = `${dir}/${name}`;
  await writeFile(api, `${base}-a`, 'first');

  await api.rename(`${base}-a`, `${base}-b`);
  await fails(() => api.stat(`${base}-a`), { code: 'ENOENT' }, `${name}: renamed away`);
  equal(await readFile(api, `${base}-b`), 'first', `${name}: renamed`);
  await fails(() => api.rename(`${base}-a`, `${base}-c`),
              { code: 'ENOENT', syscall: 'rename', path: `${base}-a`, dest: `${base}-c` },
              `${name}: rename names both paths`);

  await api.symlink(`${name}-b`, `${base}-link`);
  equal(await api.readlink(`${base}-link`), `${name}-b`, `${name}: readlink`);
  equal(await api.readlink(`${base}-link`, { encoding: 'hex' }),
        [...`${name}-b`].map((c) => c.charCodeAt(0).toString(16)).join(''),
        `${name}: readlink in hex`);
  equal(await api.realpath(`${dir}/./${name}-link`), await api.realpath(`${base}-b`),
        `${name}: realpath resolves the link`);
  await fails(() => api.symlink('x', `${base}-b`),
              { code: 'EEXIST', syscall: 'symlink', path: 'x', dest: `${base}-b` },
              `${name}: symlink over a file`);
  await fails(() => api.readlink(`${base}-b`), { code: 'EINVAL', syscall: 'readlink' },
              `${name}: readlink of a file`);

  await api.link(`${base}-b`, `${base}-hard`);
  equal((await api.stat(`${base}-b`)).nlink, 2, `${name}: a hard link`);
  await api.unlink(`${base}-hard`);
  equal((await api.stat(`${base}-b`)).nlink, 1, `${name}: unlinked`);
  await fails(() => api.unlink(`${base}-hard`), { code: 'ENOENT', syscall: 'unlink' },
              `${name}: unlink twice`);

  await api.copyFile(`${base}-b`, `${base}-copy`);
  equal(await readFile(api, `${base}-copy`), 'first', `${name}: copied`);
  await writeFile(api, `${base}-b`, 'second');
  await api.copyFile(`${base}-b`, `${base}-copy`, COPYFILE_FICLONE);
  equal(await readFile(api, `${base}-copy`), 'second', `${name}: copied over, clone if possible`);
  await fails(() => api.copyFile(`${base}-b`, `${base}-copy`, COPYFILE_EXCL),
              { code: 'EEXIST', syscall: 'copyfile', path: `${base}-b`, dest: `${base}-copy` },
              `${name}: an exclusive copy`);

  await api.chmod(`${base}-b`, '600');
  equal((await api.stat(`${base}-b`)).mode & 0o777, 0o600, `${name}: chmod`);
  await api.access(`${base}-b`, R_OK | W_OK);
  await fails(() => api.access(`${base}-none`), { code: 'ENOENT', syscall: 'access' },
              `${name}: access to nothing`);

  // Ownership: ids beyond 8 and 16 bits reach the system whole.
  const own = await api.stat(`${base}-b`);
  await api.chown(`${base}-b`, -1, -1);
  await api.lchown(`${base}-link`, own.uid, own.gid);
  if (isRoot) {
    await api.chown(`${base}-b`, 257, 70000);
    const stats = await api.stat(`${base}-b`);
    equal(`${stats.uid} ${stats.gid}`, '257 70000', `${name}: chown`);
    await api.lchown(`${base}-link`, 4294967294, 1);
    equal((await api.lstat(`${base}-link`)).uid, 4294967294, `${name}: lchown`);
    equal((await api.stat(`${base}-link`)).uid, 257, `${name}: not the target`);
  }
  if (api.fchown) {
    const fd = await api.open(`${base}-b`, 'r');
    await api.fchown(fd, own.uid, own.gid);
    await api.fchmod(fd, 0o644);
    await api.close(fd);
    const stats = await api.stat(`${base}-b`);
    check(stats.uid === own.uid && (stats.mode & 0o777) === 0o644, `${name}: fchown and fchmod`);
  }
  console.log(`${name} ok`);
}

(async () => {
  const all = forms();
  for (const name of ['sync', 'callback', 'promise']) await scenario(name, all[name]);
})().catch((error) => {
  console.log(error.stack);
  process.exitCode = 1;
});
