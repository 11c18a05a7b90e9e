// @stdout ok
'use strict';
// Values that pass for views or handles by their public properties only:
// each call throws (or rejects with) a coded error, or uses the real bytes
// of the real view, and never reaches the binding with a lie.
const fs = require('fs');
const fsp = require('fs/promises');
const { equal, fails, tmpdir } = require('./fixtures/common');

const dir = tmpdir();
const file = `${dir}/file`;
fs.writeFileSync(file, 'abcdefgh');
const fd = fs.openSync(file, 'r+');
const noop = () => {};

// A real view whose public size properties claim a megabyte.
function lyingView(size = 4) {
  const view = Buffer.alloc(size);
  for (const key of ['byteLength', 'length']) {
    Object.defineProperty(view, key, { value: 1 << 20 });
  }
  return view;
}
const fakeView = () => Object.create(Uint8Array.prototype);
const proxyView = () => new Proxy(new Uint8Array(4), {});
// An array whose element getter answers a view once, then a number.
function changingArray() {
  const list = [];
  let reads = 0;
  Object.defineProperty(list, 0, { get: () => (reads++ === 0 ? Buffer.alloc(2) : 1e9) });
  return list;
}
function throwingArray() {
  const list = [Buffer.alloc(1)];
  Object.defineProperty(list, 0, { get() { throw new Error('element getter'); } });
  return list;
}

async function main() {
  const refused = [
    [() => fs.writeSync(fd, fakeView()), 'ERR_INVALID_ARG_TYPE'],
    [() => fs.writeSync(fd, proxyView()), 'ERR_INVALID_ARG_TYPE'],
    [() => fs.readSync(fd, { buffer: fakeView() }), 'ERR_INVALID_ARG_TYPE'],
    [() => fs.readSync(fd, { buffer: proxyView() }), 'ERR_INVALID_ARG_TYPE'],
    [() => fs.readSync(fd, lyingView(), 0, 1000), 'ERR_OUT_OF_RANGE'],
    [() => fs.writeSync(fd, lyingView(), 2, 1000), 'ERR_OUT_OF_RANGE'],
    [() => fs.read(fd, lyingView(), 0, 100, 0, noop), 'ERR_OUT_OF_RANGE'],
    [() => fs.writeFileSync(file, fakeView()), 'ERR_INVALID_ARG_TYPE'],
    [() => fs.writevSync(fd, new Proxy([Buffer.alloc(1)], {})), 'ERR_INVALID_ARG_TYPE'],
    [() => fs.readvSync(fd, new Proxy([Buffer.alloc(1)], {})), 'ERR_INVALID_ARG_TYPE'],
    [() => fs.writev(fd, [fakeView()], noop), 'ERR_INVALID_ARG_TYPE'],
    [() => fs.readv(fd, new Proxy([], { get: () => 2 ** 32 - 1 }), noop),
     'ERR_INVALID_ARG_TYPE'],
    [() => fsp.writeFile(file, proxyView()), 'ERR_INVALID_ARG_TYPE'],
  ];
  for (const [attempt, code] of refused) {
    await fails(attempt, { code }, attempt.toString());
  }
  await fails(() => fs.writevSync(fd, throwingArray()), { message: 'element getter' },
              'a throwing element getter');

  // A view's own properties change nothing: its real size is used.
  equal(fs.readSync(fd, lyingView(4), 0, undefined, 0), 4, 'read of a lying view');
  fs.writeFileSync(`${dir}/lying`, lyingView(3));
  equal(fs.statSync(`${dir}/lying`).size, 3, 'writeFileSync of a lying view');
  // Each element is read once: the copy holds the view first read.
  equal(fs.writevSync(fd, changingArray(), 0), 2, 'writev reads each element once');

  // FileHandles are made by open() only, and keep their descriptor.
  const handle = await fsp.open(file, 'r');
  await fails(() => new handle.constructor(1), { code: 'ERR_ILLEGAL_CONSTRUCTOR' }, 'new FileHandle');
  const forged = Object.create(Object.getPrototypeOf(handle));
  await fails(() => forged.read(Buffer.alloc(1)), { code: 'ERR_INVALID_THIS' }, 'forged handle');
  await fails(() => fsp.readFile(forged), { code: 'ERR_INVALID_ARG_TYPE' },
              'forged handle as a readFile target');
  handle.fd_ = 'x';
  Object.defineProperty(handle, 'fd', { value: 'x' });
  equal((await handle.read(Buffer.alloc(3), 0, 3, 0)).bytesRead, 3, 'read after fields were set');
  await handle.close();

  // fs.Dir likewise: no user-made Dir, and a batch size that stays checked.
  await fails(() => new fs.Dir({ read() {} }, dir, { bufferSize: -1 }),
              { code: 'ERR_ILLEGAL_CONSTRUCTOR' }, 'new Dir');
  const opened = fs.opendirSync(dir);
  opened.bufferSize_ = 2 ** 40;
  opened.handle_ = {};
  equal(typeof opened.readSync().name, 'string', 'Dir read after fields were set');
  opened.closeSync();

  fs.closeSync(fd);

  // A program's own Date does not make the times of a Stats.
  const RealDate = Date;
  globalThis.Date = function FakeDate() { return { fake: true }; };
  try {
    const stats = fs.statSync(file);
    equal(stats.mtime instanceof RealDate, true);
    equal(stats.mtime.getTime(), Math.trunc(stats.mtimeMs));
  } finally {
    globalThis.Date = RealDate;
  }
  console.log('ok');
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
