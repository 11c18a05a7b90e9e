// @stdout copy ok
// @stdout ranges ok
// @stdout errors ok
// @stdout descriptors ok
// @stdout handles ok
// @stdout ahead ok
'use strict';
// File streams as programs use them: a copy through a read stream piped into
// a write stream, start/end slices, failures arriving as 'error' events with
// their codes, streams over a descriptor (left open with autoClose off) and
// over a promise FileHandle, the `fs` option's replacement calls, and the
// read a stream makes ahead of script.
const fs = require('fs');
const fsp = require('fs/promises');
const { once } = require('events');
const { check, equal, fails, tmpdir } = require('./fixtures/common');

const dir = tmpdir();
const src = `${dir}/src`;
const data = Buffer.alloc(200003);
for (let i = 0; i < data.length; i++) data[i] = (i * 131 + (i >> 9)) & 255;
fs.writeFileSync(src, data);

// 'close' once it was emitted (also when that happened already).
const closedEvent = (stream) =>
  (stream.closed ? Promise.resolve() : new Promise((resolve) => stream.on('close', resolve)));

const collect = async (stream) => {
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  return Buffer.concat(chunks);
};

async function copy() {
  const reader = fs.createReadStream(src, { highWaterMark: 4096 });
  const writer = fs.createWriteStream(`${dir}/copy`);
  equal(reader.pending, true, 'pending before open');
  const events = [];
  reader.on('open', (fd) => events.push(typeof fd));
  reader.on('ready', () => events.push('ready'));
  reader.pipe(writer);
  await once(writer, 'close');
  check(fs.readFileSync(`${dir}/copy`).equals(data), 'copied bytes equal');
  equal(events.join(), 'number,ready', 'open then ready');
  equal(reader.bytesRead, data.length, 'bytesRead');
  equal(writer.bytesWritten, data.length, 'bytesWritten');
  equal(writer.path, `${dir}/copy`, 'path');
  console.log('copy ok');
}

async function ranges() {
  const cases = [
    [{ start: 0, end: 0 }, 0, 1],
    [{ start: 10, end: 19 }, 10, 20],
    [{ start: 65530, end: 65545 }, 65530, 65546],
    [{ start: 199990 }, 199990, data.length],
    [{ end: 99999, highWaterMark: 1000 }, 0, 100000],
    [{ start: 5, end: 10 ** 9 }, 5, data.length],
    [{ start: data.length + 10 }, 0, 0],
  ];
  for (const [options, from, to] of cases) {
    const got = await collect(fs.createReadStream(src, options));
    check(got.equals(data.subarray(from, to)), `slice ${JSON.stringify(options)}: ${got.length}`);
  }
  // A write stream from a position overwrites in place with 'r+'.
  fs.writeFileSync(`${dir}/patch`, 'aaaaaaaaaa');
  const writer = fs.createWriteStream(`${dir}/patch`, { flags: 'r+', start: 3 });
  writer.write('bb');
  writer.end('cc');
  await once(writer, 'close');
  equal(fs.readFileSync(`${dir}/patch`, 'latin1'), 'aaabbccaaa', 'written at start');
  console.log('ranges ok');
}

async function errors() {
  const cases = [
    [() => fs.createReadStream(src, { start: 5, end: 4 }), 'ERR_OUT_OF_RANGE'],
    [() => fs.createReadStream(src, { start: -1 }), 'ERR_OUT_OF_RANGE'],
    [() => fs.createReadStream(src, { end: 1.5 }), 'ERR_OUT_OF_RANGE'],
    [() => fs.createReadStream(src, { start: '1' }), 'ERR_INVALID_ARG_TYPE'],
    [() => fs.createReadStream(src, { flags: 'q' }), 'ERR_INVALID_ARG_VALUE'],
    [() => fs.createReadStream(src, { fd: -2 }), 'ERR_OUT_OF_RANGE'],
    [() => fs.createReadStream(42), 'ERR_INVALID_ARG_TYPE'],
    [() => fs.createReadStream(src, { fs: { open: 1 } }), 'ERR_INVALID_ARG_TYPE'],
    [() => fs.createWriteStream(src, 17), 'ERR_INVALID_ARG_TYPE'],
  ];
  for (const [attempt, code] of cases) await fails(attempt, { code }, `${attempt}`);

  const missing = fs.createReadStream(`${dir}/none`);
  const closed = new Promise((resolve) => missing.on('close', resolve));
  const [openError] = await once(missing, 'error');
  equal(`${openError.code} ${openError.syscall}`, 'ENOENT open', 'missing file');
  await closed;
  const intoDir = fs.createWriteStream(dir, { flags: 'r+' });
  const [writeError] = await once(intoDir, 'error');
  equal(writeError.code, 'EISDIR', 'a folder is no file to write');
  console.log('errors ok');
}

async function descriptors() {
  // autoClose off: the descriptor outlives the stream; on: it is closed.
  const fd = fs.openSync(src, 'r');
  const kept = fs.createReadStream(null, { fd, autoClose: false, end: 9 });
  check((await collect(kept)).equals(data.subarray(0, 10)), 'read through the descriptor');
  await closedEvent(kept);
  equal(fs.fstatSync(fd).size, data.length, 'descriptor still open');
  fs.closeSync(fd);
  const fd2 = fs.openSync(src, 'r');
  const closing = fs.createReadStream(null, { fd: fd2 });
  await collect(closing);
  await closedEvent(closing);
  await fails(() => fs.fstatSync(fd2), { code: 'EBADF' }, 'closed with the stream');

  // The `fs` option's calls do the work.
  const calls = [];
  const custom = {
    open: (...a) => { calls.push('open'); return fs.open(...a); },
    read: (...a) => { calls.push('read'); return fs.read(...a); },
    close: (...a) => { calls.push('close'); return fs.close(...a); },
  };
  const viaCustom = fs.createReadStream(src, { fs: custom, end: 2 });
  check((await collect(viaCustom)).equals(data.subarray(0, 3)), 'custom calls read');
  await closedEvent(viaCustom);
  equal(calls.join(), 'open,read,close', 'custom calls used');
  console.log('descriptors ok');
}

async function handles() {
  const handle = await fsp.open(src, 'r');
  const slice = await collect(handle.createReadStream({ start: 100, end: 70000 }));
  check(slice.equals(data.subarray(100, 70001)), 'slice through a handle');
  equal(handle.fd, -1, 'autoClose closed the handle');

  const kept = await fsp.open(`${dir}/out`, 'w');
  const writer = kept.createWriteStream({ autoClose: false });
  writer.end(data.subarray(0, 1000));
  await once(writer, 'finish');
  await kept.write('!');
  await kept.close();
  equal(fs.readFileSync(`${dir}/out`).length, 1001, 'handle usable after its stream');
  await fails(() => kept.createReadStream({ start: 'x' }), { code: 'ERR_INVALID_ARG_TYPE' },
              'options checked');
  console.log('handles ok');
}

// A stream over a file it opened reads the next chunk while script has the
// last: bytesRead counts what was delivered, not what was read ahead, and a
// stream destroyed with a read ahead under way closes its file after it.
// Over a descriptor given without a start nothing is read ahead, so the
// descriptor's position is just past what the stream delivered.
async function ahead() {
  const reader = fs.createReadStream(src, { highWaterMark: 1000 });
  const counted = await new Promise((resolve) => reader.once('data', (chunk) => {
    reader.pause();
    resolve(`${chunk.length} ${reader.bytesRead}`);
  }));
  equal(counted, '1000 1000', 'bytesRead as delivered');
  // Chunks read ahead together are views of one buffer, each at most the
  // stream's size, with .buffer and .byteOffset where their bytes are; all
  // of them kept until the end still hold their own bytes.
  const chunks = [];
  const flowing = fs.createReadStream(src, { highWaterMark: 1000 });
  flowing.on('data', (chunk) => chunks.push(chunk));
  await once(flowing, 'end');
  check(chunks.every((chunk) => chunk.length <= 1000), 'chunks within the size');
  check(chunks.some((chunk) => chunk.byteOffset !== 0), 'chunks share a read');
  check(chunks.every((chunk) => Buffer.from(chunk.buffer, chunk.byteOffset, chunk.length)
    .equals(chunk)), '.buffer and .byteOffset');
  check(Buffer.concat(chunks).equals(data), 'chunks in order');
  // Over several reads, the next one under way while script has the last:
  // a slice of a file four reads long comes whole and in order, and the
  // chunks of every read kept so far keep their bytes.
  const long = `${dir}/long`;
  const longData = Buffer.concat([data, data, data, data, data, data]);
  fs.writeFileSync(long, longData);
  const slice = fs.createReadStream(long, { highWaterMark: 3000, start: 7, end: 1100006 });
  const sliced = [];
  slice.on('data', (chunk) => sliced.push(chunk));
  await once(slice, 'end');
  check(Buffer.concat(sliced).equals(longData.subarray(7, 1100007)), 'a slice over reads');
  check(new Set(sliced.map((chunk) => chunk.buffer)).size >= 4, 'several reads');
  await new Promise((resolve) => setTimeout(resolve, 20));
  const fd = reader.fd;
  reader.destroy();
  await closedEvent(reader);
  await fails(() => fs.fstatSync(fd), { code: 'EBADF' }, 'closed after the read ahead');

  const given = fs.openSync(src, 'r');
  const partial = fs.createReadStream(null, { fd: given, autoClose: false, highWaterMark: 1000 });
  partial.once('data', () => partial.pause());
  await new Promise((resolve) => setTimeout(resolve, 20));
  partial.destroy();
  await closedEvent(partial);
  const next = Buffer.alloc(10);
  fs.readSync(given, next);
  const at = partial.bytesRead;
  check(next.equals(data.subarray(at, at + 10)), `the given descriptor is at ${at}`);
  fs.closeSync(given);
  console.log('ahead ok');
}

copy().then(ranges).then(errors).then(descriptors).then(handles).then(ahead);
