// @stdout sync ok
// @stdout callback ok
// @stdout promise ok
// @stdout dir ok
'use strict';
// Directories in the three forms: mkdir (recursive, existing, through a
// file), rmdir, readdir with types, mkdtemp; then opendir and its Dir, read
// entry by entry, and what a Dir refuses.
const fs = require('fs');
const { check, equal, fails, forms, tmpdir, viaCallback } = require('./fixtures/common');

const dir = tmpdir();

async function scenario(name, api) {
  const base = `${dir}/${name}`;
  equal(await api.mkdir(base), undefined, `${name}: mkdir`);
  await fails(() => api.mkdir(base), { code: 'EEXIST', syscall: 'mkdir', path: base },
              `${name}: mkdir of an existing directory`);
  equal(await api.mkdir(base, { recursive: true }), undefined,
        `${name}: recursive mkdir of an existing directory`);
  equal(await api.mkdir(`${base}/a/b/c`, { recursive: true, mode: 0o700 }), `${base}/a`,
        `${name}: recursive mkdir gives the first directory made`);
  equal((await api.stat(`${base}/a/b/c`)).mode & 0o777, 0o700, `${name}: with its mode`);
  const file = await api.open(`${base}/file`, 'w');
  await api.close(file);
  await fails(() => api.mkdir(`${base}/file/x`, { recursive: true }),
              { code: 'ENOTDIR', syscall: 'mkdir' }, `${name}: recursive mkdir through a file`);
  await fails(() => api.mkdir(`${base}/file`, { recursive: true }),
              { code: 'EEXIST', syscall: 'mkdir' }, `${name}: recursive mkdir of a file`);

  await api.symlink('file', `${base}/link`);
  equal((await api.readdir(base)).sort().join(), 'a,file,link', `${name}: readdir`);
  const entries = (await api.readdir(base, { withFileTypes: true }))
    .sort((x, y) => (x.name < y.name ? -1 : 1));
  equal(entries.map((e) => `${e.name}:${e.isDirectory()}${e.isFile()}${e.isSymbolicLink()}`)
    .join(), 'a:truefalsefalse,file:falsetruefalse,link:falsefalsetrue', `${name}: with types`);
  equal(entries[0].path, base, `${name}: the entry's directory`);
  equal((await api.readdir(`${base}/a/b/c`)).length, 0, `${name}: an empty directory`);
  await fails(() => api.readdir(`${base}/file`), { code: 'ENOTDIR', syscall: 'scandir' },
              `${name}: readdir of a file`);
  await fails(() => api.readdir(`${base}/none`), { code: 'ENOENT', syscall: 'scandir' },
              `${name}: readdir of nothing`);
  // Entries come sorted by their names' bytes in every form, "." and ".."
  // left out but other names with dots kept: names that share their first
  // eight bytes, a name that begins another, capitals, a name beyond ASCII.
  const order = ['..b', '.a', '10', '9', 'B', '_', 'a', 'a.txt', 'abcdefgg-zz', 'abcdefgh',
                 'abcdefgh-', 'abcdefghi', 'b', '~', '\u00e9'];
  await api.mkdir(`${base}/order`);
  for (const entry of order) fs.writeFileSync(`${base}/order/${entry}`, '');
  equal((await api.readdir(`${base}/order`)).join(), order.join(), `${name}: sorted`);
  equal((await api.readdir(`${base}/order`, { withFileTypes: true }))
    .map((e) => e.isFile() && e.name).join(), order.join(), `${name}: sorted with types`);
  equal((await api.readdir(`${base}/order`, 'buffer')).map((b) => b.toString()).join(),
        order.join(), `${name}: sorted as buffers`);
  // A long listing (sorted another way inside): names that differ only
  // after their first eight bytes, prefixes of each other, numbers of
  // several lengths and names beyond ASCII, against a sort by bytes here.
  const many = [];
  for (let i = 0; i < 40; i++) {
    many.push(`${i}`, `${i * 37 % 1000}x`, `abcdefgh${i % 7}${i}`, `abcdefg${'\u00e9'.repeat(i % 3)}`,
              `${'z'.repeat(1 + i % 9)}${i % 2 ? '\u00ff' : ''}`);
  }
  const unique = [...new Set(many)];
  await api.mkdir(`${base}/many`);
  for (const entry of unique) fs.writeFileSync(`${base}/many/${entry}`, '');
  const byBytes = unique.sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  equal((await api.readdir(`${base}/many`)).join(), byBytes.join(),
        `${name}: a long listing sorted`);
  // A listing's buffers are kept for the next one: a short listing after the
  // long one has only its own names, and a listing made inside another's
  // completion gets its own.
  equal((await api.readdir(`${base}/order`)).join(), order.join(),
        `${name}: a short listing after a long one`);
  const nested = await new Promise((resolve, reject) => {
    fs.readdir(`${base}/many`, (error, outer) => {
      if (error) reject(error);
      else resolve([outer, fs.readdirSync(`${base}/order`), fs.readdirSync(`${base}/many`)]);
    });
  });
  equal(nested.map((list) => list.join()).join('|'), [byBytes, order, byBytes].join('|'),
        `${name}: listings inside a completion`);

  await fails(() => api.rmdir(`${base}/a`), { code: 'ENOTEMPTY', syscall: 'rmdir' },
              `${name}: rmdir of a full directory`);
  await api.rmdir(`${base}/a/b/c`);
  await fails(() => api.stat(`${base}/a/b/c`), { code: 'ENOENT' }, `${name}: rmdir`);

  const made = await api.mkdtemp(`${base}/tmp-`);
  check(made.startsWith(`${base}/tmp-`) && made.length === `${base}/tmp-`.length + 6,
        `${name}: mkdtemp (${made})`);
  check((await api.stat(made)).isDirectory(), `${name}: mkdtemp makes a directory`);
  await fails(() => api.mkdtemp(`${base}/none/tmp-`), { code: 'ENOENT', syscall: 'mkdtemp' },
              `${name}: mkdtemp below nothing`);
  console.log(`${name} ok`);
}

async function dirs() {
  const base = `${dir}/entries`;
  fs.mkdirSync(base);
  const names = [];
  for (let i = 0; i < 10; i++) {
    names.push(`f${i}`);
    fs.closeSync(fs.openSync(`${base}/f${i}`, 'w'));
  }
  const all = names.join();

  // Synchronously, three entries per batch.
  let d = fs.opendirSync(base, { bufferSize: 3 });
  const seen = [];
  for (let entry; (entry = d.readSync()) !== null;) {
    check(entry.isFile(), 'a file entry');
    seen.push(entry.name);
  }
  equal(seen.sort().join(), all, 'readSync');
  equal(d.path, base, 'path');
  d.closeSync();
  await fails(() => d.readSync(), { code: 'ERR_DIR_CLOSED' }, 'readSync after close');
  await fails(() => d.closeSync(), { code: 'ERR_DIR_CLOSED' }, 'closeSync after close');
  await fails(() => d.close(), { code: 'ERR_DIR_CLOSED' }, 'close after close');

  // With callbacks; a second read waits for the first.
  d = await viaCallback(fs.opendir)(base, { bufferSize: 4 });
  const first = viaCallback(d.read.bind(d))();
  const second = viaCallback(d.read.bind(d))();
  await fails(() => d.readSync(), { code: 'ERR_DIR_CONCURRENT_OPERATION' },
              'readSync while a read is in flight');
  const pair = [(await first).name, (await second).name];
  check(pair[0] !== pair[1], 'two reads, two entries');
  await viaCallback(d.close.bind(d))();

  // With promises, and as an async iterator that closes the Dir.
  d = await fs.promises.opendir(base);
  seen.length = 0;
  for await (const entry of d) seen.push(entry.name);
  equal(seen.sort().join(), all, 'for await');
  await fails(() => d.read(), { code: 'ERR_DIR_CLOSED' }, 'read after the iteration');

  await fails(() => fs.opendirSync(`${base}/f0`), { code: 'ENOTDIR', syscall: 'opendir' },
              'opendir of a file');
  await fails(() => fs.opendirSync(base, { bufferSize: 0 }), { code: 'ERR_OUT_OF_RANGE' },
              'a batch of nothing');
  console.log('dir ok');
}

(async () => {
  const all = forms();
  for (const name of ['sync', 'callback', 'promise']) await scenario(name, all[name]);
  await dirs();
})().catch((error) => {
  console.log(error.stack);
  process.exitCode = 1;
});
