// @stdout file ok
// @stdout ranges ok
// @stdout socket ok
// @stdout fallback ok
// @stdout errors ok
'use strict';
// pipeline() between native streams, as a program uses it: a file into a
// TCP socket arrives intact (whole, as a start/end slice, from a FileHandle,
// in the promise form), a socket piped into another socket relays every
// byte, streams the native way cannot take (an encoding, replaced fs calls)
// still arrive the script way, and failures (a missing file, a peer that
// leaves mid-file) reach the callback.
const fs = require('fs');
const fsp = require('fs/promises');
const net = require('net');
const crypto = require('crypto');
const { pipeline } = require('stream');
const { pipeline: pipelinePromise } = require('stream/promises');

const check = (condition, what) => {
  if (!condition) throw new Error(`failed: ${what}`);
};
const dir = fs.mkdtempSync(`${process.env.TMPDIR || '/tmp'}/fesk-pipe-`);
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
const file = `${dir}/data`;
const data = crypto.randomBytes(1024 * 1024 + 4097);
fs.writeFileSync(file, data);
const digest = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// A server that answers each connection's bytes (once it ended) to `got`.
function collector() {
  const received = [];
  const server = net.createServer((socket) => {
    const chunks = [];
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => received.shift()(Buffer.concat(chunks)));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    server,
    port: server.address().port,
    next: () => new Promise((done) => received.push(done)),
  })));
}

// Pipes `makeSource()` into a new connection; resolves with what the
// server got and the pipeline's error.
async function send(sink, makeSource, promiseForm = false) {
  const got = sink.next();
  const socket = net.connect(sink.port, '127.0.0.1');
  const source = await makeSource();
  let error;
  if (promiseForm) {
    await pipelinePromise(source, socket).catch((e) => { error = e; });
  } else {
    await new Promise((resolve) => pipeline(source, socket, (e) => { error = e; resolve(); }));
  }
  if (error) {
    socket.destroy();
    return { error, source };
  }
  return { bytes: await got, source };
}

async function main() {
  const sink = await collector();

  const whole = await send(sink, () => fs.createReadStream(file));
  check(digest(whole.bytes) === digest(data), 'whole file checksum');
  check(whole.source.bytesRead === data.length, `bytesRead ${whole.source.bytesRead}`);
  const viaPromise = await send(sink, () => fs.createReadStream(file), true);
  check(digest(viaPromise.bytes) === digest(data), 'promise form checksum');
  console.log('file ok');

  for (const [start, end] of [[0, 0], [70000, 200000], [1048570, undefined], [5, 4]]) {
    if (start > end) continue;
    const { bytes } = await send(sink, () => fs.createReadStream(file, { start, end }));
    check(bytes.equals(data.subarray(start, end === undefined ? undefined : end + 1)),
          `slice ${start}-${end}: ${bytes.length}`);
  }
  let handle;
  const fromHandle = await send(sink, async () => {
    handle = await fsp.open(file);
    return handle.createReadStream({ start: 10 });
  });
  check(fromHandle.bytes.equals(data.subarray(10)), 'a FileHandle stream');
  await new Promise((resolve) => setImmediate(resolve));
  check(handle.fd === -1, 'the handle closed with its stream');
  console.log('ranges ok');

  // A relay: whatever reaches the proxy goes on to the collector.
  const proxy = net.createServer((incoming) => {
    const outgoing = net.connect(sink.port, '127.0.0.1');
    pipeline(incoming, outgoing, (e) => { if (e) throw e; });
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  const relayed = sink.next();
  const client = net.connect(proxy.address().port, '127.0.0.1', () => {
    client.end(data.subarray(0, 300000));
  });
  check((await relayed).equals(data.subarray(0, 300000)), 'socket into socket');
  // A source socket still connecting when the pipeline starts: what its
  // peer sends once connected arrives too.
  const talker = net.createServer((socket) => socket.end(data.subarray(0, 70000)));
  await new Promise((resolve) => talker.listen(0, '127.0.0.1', resolve));
  const early = sink.next();
  const outgoing = net.connect(sink.port, '127.0.0.1');
  await new Promise((resolve) => outgoing.once('connect', resolve));
  await new Promise((resolve, reject) => pipeline(net.connect(talker.address().port, '127.0.0.1'),
                                                  outgoing, (e) => (e ? reject(e) : resolve())));
  check((await early).equals(data.subarray(0, 70000)), 'a connecting source');
  talker.close();
  proxy.close();
  console.log('socket ok');

  const encoded = await send(sink, () => fs.createReadStream(file, { encoding: 'latin1' }));
  // Its chunks are text, which the socket writes as UTF-8.
  check(encoded.bytes.equals(Buffer.from(data.toString('latin1'))), 'an encoded stream');
  let reads = 0;
  const custom = {
    read: (...args) => { reads++; return fs.read(...args); },
  };
  const replaced = await send(sink, () => fs.createReadStream(file, { fs: custom }));
  check(digest(replaced.bytes) === digest(data) && reads > 0, 'replaced calls the script way');
  console.log('fallback ok');

  const missing = await send(sink, () => fs.createReadStream(`${dir}/none`));
  check(missing.error && missing.error.code === 'ENOENT', `missing file: ${missing.error}`);
  sink.server.close();

  // A peer that goes away mid-file: the pipeline fails instead of ending as
  // if everything had been sent.
  const big = `${dir}/big`;
  fs.writeFileSync(big, Buffer.alloc(64 * 1024 * 1024));
  const rude = net.createServer((socket) => socket.once('data', () => socket.destroy()));
  await new Promise((resolve) => rude.listen(0, '127.0.0.1', resolve));
  const cut = await new Promise((resolve) => {
    const socket = net.connect(rude.address().port, '127.0.0.1');
    pipeline(fs.createReadStream(big), socket, resolve);
  });
  check(cut instanceof Error, `a cut transfer fails: ${cut}`);
  rude.close();
  console.log('errors ok');
}

main();
