// @stdout sync ok
// @stdout callback ok
// @stdout promise ok
// @stdout vectors ok
'use strict';
// Open, write, read, stat, truncate, sync and close a file in each of the
// three forms; a closed descriptor and a missing file fail with the libuv
// error of the call.
const fs = require('fs');
const { equal, fails, forms, tmpdir } = require('./fixtures/common');

const dir = tmpdir();
const text = (bytes, length = bytes.length) => String.fromCharCode(...bytes.subarray(0, length));

async function scenario(name, api) {
  const path = `${dir}/${name}`;
  const file = await api.open(path, 'w+');
  equal(await api.write(file, 'hello, world', 0), 12, `${name}: text written`);
  equal(await api.write(file, '21', 12, 'hex'), 1, `${name}: hex written`);
  equal(await api.write(file, new Uint8Array([9, 65, 66, 67, 9]), 1, 3, 13), 3,
        `${name}: bytes written`);
  const back = new Uint8Array(20);
  equal(await api.read(file, back, 0, 20, 0), 16, `${name}: bytes read`);
  equal(text(back, 16), 'hello, world!ABC', `${name}: content`);
  equal(await api.read(file, back, { offset: 2, length: 3, position: 7n }), 3,
        `${name}: read with options and a bigint position`);
  equal(text(back.subarray(2), 3), 'wor', `${name}: read at a position`);
  equal(await api.read(file, back, 20, 0, 0), 0, `${name}: a read of nothing`);
  equal((await api.fstat(file)).size, 16, `${name}: size`);
  await api.ftruncate(file, 5);
  equal((await api.fstat(file)).size, 5, `${name}: truncated`);
  // An options object alone names the buffer too.
  equal(await api.read(file, { buffer: back, offset: 1, length: 2, position: 1 }), 2,
        `${name}: read with only an options object`);
  equal(text(back.subarray(1), 2), 'el', `${name}: read into the options' buffer`);
  await api.fsync(file);
  await api.fdatasync(file);
  await api.close(file);
  // truncate by path: to a length, and to nothing by default.
  await api.truncate(path, 2);
  equal((await api.stat(path)).size, 2, `${name}: truncate by path`);
  await api.truncate(path);
  equal((await api.stat(path)).size, 0, `${name}: truncate to nothing`);
  await fails(() => api.truncate(`${dir}/missing`, 1), { code: 'ENOENT' },
              `${name}: truncate of a missing file`);
  await fails(() => api.truncate(path, -1), { code: 'ERR_OUT_OF_RANGE' }, `${name}: bad length`);

  await fails(() => api.read(file, back, 0, 1, 0), { code: 'EBADF', syscall: 'read' },
              `${name}: read after close`);
  const error = await fails(() => api.open(`${dir}/missing`, 'r'),
                            { code: 'ENOENT', syscall: 'open', path: `${dir}/missing` },
                            `${name}: open of a missing file`);
  equal(error.errno < 0 && error.message.startsWith('ENOENT: no such file or directory, open'),
        true, `${name}: errno and message`);
  console.log(`${name} ok`);
}

// fs.read(fd, callback) reads into a buffer of its own and hands it over.
async function readOwnBuffer() {
  const fd = fs.openSync(`${dir}/own`, 'w+');
  fs.writeSync(fd, 'abc');
  const [count, buffer] = await new Promise((resolve, reject) => fs.read(fd, (error, n, b) =>
    (error ? reject(error) : resolve([n, b]))));
  fs.closeSync(fd);
  equal(count, 0, 'read at the end');
  equal(buffer.length, 16384, 'a buffer of its own');
  const handle = await fs.promises.open(`${dir}/own`);
  const { bytesRead, buffer: got } = await handle.read();
  await handle.close();
  equal(text(got, bytesRead), 'abc', 'a handle reads into a buffer of its own');
}

async function vectors() {
  const fd = fs.openSync(`${dir}/vectors`, 'w+');
  const parts = [new Uint8Array([1, 2]), new Uint8Array([3]), new Uint8Array(200).fill(4)];
  equal(fs.writevSync(fd, parts, 0), 203, 'writev');
  const two = parts.slice(0, 2);
  const [written, given] = await new Promise((resolve, reject) => fs.writev(fd, two, 203,
    (error, count, buffers) => (error ? reject(error) : resolve([count, buffers]))));
  equal(written === 3 && given === two, true, 'writev with a callback gives count and buffers');
  const into = [new Uint8Array(3), new Uint8Array(1)];
  equal(fs.readvSync(fd, into, 201), 4, 'readv');
  equal([...into[0], ...into[1]].join(), '4,4,1,2', 'readv content');
  equal(await new Promise((resolve) => fs.readv(fd, [new Uint8Array(8)], 200,
    (error, count) => resolve(count))), 6, 'readv with a callback');
  equal(fs.readvSync(fd, [], 0), 0, 'readv of no buffers');
  fs.closeSync(fd);
  console.log('vectors ok');
}

(async () => {
  const all = forms();
  for (const name of ['sync', 'callback', 'promise']) await scenario(name, all[name]);
  await readOwnBuffer();
  await vectors();
})().catch((error) => {
  console.log(error.stack);
  process.exitCode = 1;
});
