// @stdout sync ok
// @stdout callback ok
// @stdout promise ok
'use strict';
// stat, lstat and fstat in the three forms: sizes, file types, modes and
// times (set with utimes, futimes and lutimes, before 1970 too), as numbers
// and as bigints.
const fs = require('fs');
const { check, equal, fails, forms, tmpdir } = require('./fixtures/common');

const dir = tmpdir();
const { S_IFMT, S_IFREG, S_IFLNK } = fs.constants;

async function scenario(name, api) {
  const file = `${dir}/${name}-file`;
  const link = `${dir}/${name}-link`;
  const handle = await api.open(file, 'w');
  await api.write(handle, 'x'.repeat(100));
  await api.chmod(file, 0o640);

  let stats = await api.stat(file);
  equal(stats.size, 100, `${name}: size`);
  equal(stats.mode & S_IFMT, S_IFREG, `${name}: regular file`);
  equal(stats.mode & 0o777, 0o640, `${name}: permission bits`);
  check(stats.isFile() && !stats.isDirectory() && !stats.isSymbolicLink(), `${name}: type tests`);
  check(stats.nlink === 1 && stats.ino > 0 && stats.blksize > 0, `${name}: other fields`);
  check((await api.stat(dir)).isDirectory(), `${name}: a directory`);
  equal((await api.fstat(handle)).size, 100, `${name}: fstat`);

  await api.symlink(file, link);
  const linkStats = await api.lstat(link);
  check(linkStats.isSymbolicLink() && (linkStats.mode & S_IFMT) === S_IFLNK, `${name}: lstat`);
  equal((await api.stat(link)).size, 100, `${name}: stat follows the link`);

  // Times to the second, one of them before 1970.
  await api.utimes(file, 1000000000.5, -86400.25);
  stats = await api.stat(file);
  equal(stats.atimeMs, 1000000000500, `${name}: atime`);
  equal(stats.mtimeMs, -86400250, `${name}: a time before 1970 stays negative`);
  equal(stats.mtime.getTime(), -86400250, `${name}: as a Date`);
  const big = await api.stat(file, { bigint: true });
  equal(big.size, 100n, `${name}: bigint size`);
  equal(big.mtimeNs, -86400250000000n, `${name}: bigint nanoseconds before 1970`);
  equal(big.atimeMs, 1000000000500n, `${name}: bigint milliseconds`);
  check(big.isFile() && typeof big.ino === 'bigint', `${name}: bigint type tests`);
  // Each time is a Date of its own that agrees with its milliseconds, parts
  // of a millisecond and times before 1970 too; the fields come in the order
  // of a Stats made by hand.
  await api.utimes(file, 1000000000.1234567, -86400.0005);
  stats = await api.stat(file);
  for (const key of ['atime', 'mtime', 'ctime', 'birthtime']) {
    check(stats[key] instanceof Date &&
          stats[key].getTime() === new Date(stats[`${key}Ms`]).getTime(), `${name}: ${key}`);
  }
  equal(stats.mtime.getTime(), -86400000, `${name}: part of a millisecond before 1970`);
  check(stats.atime !== (await api.stat(file)).atime, `${name}: Dates of its own`);
  equal(Object.keys(stats).join(), Object.keys(new fs.Stats()).join(), `${name}: field order`);

  if (api.futimes) {
    await api.futimes(handle, new Date(2000, 0, 1), '1234567890');
    equal((await api.fstat(handle)).mtimeMs, 1234567890000, `${name}: futimes`);
  }
  await api.lutimes(link, 5, 6);
  equal((await api.lstat(link)).mtimeMs, 6000, `${name}: lutimes changes the link`);
  equal((await api.stat(link)).mtimeMs === 6000, false, `${name}: not the target`);
  equal((await api.fstat(handle, { bigint: true })).size, 100n, `${name}: bigint fstat`);
  await api.close(handle);

  await fails(() => api.stat(`${dir}/missing`),
              { code: 'ENOENT', syscall: 'stat', path: `${dir}/missing` }, `${name}: missing`);
  await fails(() => api.lstat(`${file}/below`), { code: 'ENOTDIR', syscall: 'lstat' },
              `${name}: through a file`);
  console.log(`${name} ok`);
}

// statSync and lstatSync answer undefined for a path that names nothing
// when asked to; other failures still throw.
for (const fn of [fs.statSync, fs.lstatSync]) {
  equal(fn(`${dir}/missing`, { throwIfNoEntry: false }), undefined, `${fn.name}: missing`);
  equal(fn(`${__filename}/below`, { throwIfNoEntry: false }), undefined, `${fn.name}: ENOTDIR`);
  check(fn(dir, { throwIfNoEntry: false }).isDirectory(), `${fn.name}: present`);
  fails(() => fn(`${dir}/missing`, { throwIfNoEntry: true }), { code: 'ENOENT' }, fn.name);
  fails(() => fn(dir, { throwIfNoEntry: 0 }), { code: 'ERR_INVALID_ARG_TYPE' }, fn.name);
}

// A path with a NUL byte is refused with one error whatever the options,
// and ahead of their errors; the bytes before the NUL name a file that
// exists, which must not be what is looked at.
const present = `${dir}/present`;
fs.writeFileSync(present, 'x');
const withNul = `${present}\u0000x`;
const nulError = {
  code: 'ERR_INVALID_ARG_VALUE',
  message: `The argument 'path' must be a string without null bytes. Received '${present}\\x00x'`,
};
for (const fn of [fs.statSync, fs.lstatSync]) {
  for (const options of [undefined, {}, { throwIfNoEntry: false }, { bigint: true },
                         { bigint: 1 }, { throwIfNoEntry: 0 }]) {
    fails(() => fn(withNul, options), nulError, `${fn.name} ${JSON.stringify(options)}: a NUL`);
  }
}

// Stats is a class of its own, which user code may make too.
check(fs.statSync(dir) instanceof fs.Stats, 'a Stats');
const made = new fs.Stats(1, S_IFREG | 0o644, 1, 0, 0, 0, 4096, 7, 10, 1, 0, 1000, 2000, 0);
check(made.isFile() && made.size === 10 && made.mtime.getTime() === 1000, 'a Stats made by hand');

// exists calls back with a boolean, never an error.
for (const [path, expected] of [[dir, true], [`${dir}/missing`, false], [42, false]]) {
  fs.exists(path, (found) => equal(found, expected, `exists ${path}`));
}
fails(() => fs.exists(dir), { code: 'ERR_INVALID_ARG_TYPE' }, 'exists without a callback');

(async () => {
  const all = forms();
  for (const name of ['sync', 'callback', 'promise']) await scenario(name, all[name]);
})().catch((error) => {
  console.log(error.stack);
  process.exitCode = 1;
});
