// @stdout ok
// Short reads share pooled array buffers, and the shortest (96 bytes or
// less) are Buffers of their own. A client sends messages one at a time
// (each waits for the server's answer, so each arrives as its own read) of
// lengths that cross many pool buffers' ends, some too long to be pooled and
// some too short. The server keeps every chunk it gets; at the end each
// still holds its own message (nothing handed to script was written again),
// `.buffer` with `.byteOffset` shows the same bytes, pooled chunks do share
// buffers and the shortest have a buffer each. A shared buffer cannot be
// transferred away (its other chunks would lose their bytes): the attempt
// throws and the chunk keeps its bytes.
'use strict';
const assert = require('assert');
const net = require('net');

const kMessages = 400;
function message(i) {
  const length = i % 50 === 49 ? 5000 + i : 1 + ((i * 997) % 3000);
  return Buffer.alloc(length, `${i}:`);
}

const kept = [];  // every chunk with the place of its first byte in the stream
let refused = 0;

const server = net.createServer((socket) => {
  let total = 0;
  let index = 0;
  let got = 0;
  socket.on('data', (chunk) => {
    kept.push({ chunk, at: total });
    total += chunk.length;
    got += chunk.length;
    if (index % 100 === 0 && chunk.length > 96 && chunk.length <= 4096) {
      assert.throws(() => structuredClone(chunk.buffer, { transfer: [chunk.buffer] }),
                    { name: 'DataCloneError' });
      refused++;
    }
    if (got === message(index).length) {
      index++;
      got = 0;
      socket.write('k');
    }
  });
});

server.listen(0, '127.0.0.1', () => {
  const client = net.connect(server.address().port, '127.0.0.1');
  client.setNoDelay(true);
  let sent = 0;
  const next = () => {
    if (sent === kMessages) {
      client.end();
      return;
    }
    client.write(message(sent++));
  };
  client.on('data', next);
  client.on('connect', next);
  client.on('close', () => {
    server.close();
    check();
  });
});

function check() {
  const stream = Buffer.concat(Array.from({ length: kMessages }, (_, i) => message(i)));
  const buffers = new Set();
  let short = 0;
  let tiny = 0;
  for (const { chunk, at } of kept) {
    assert(chunk.equals(stream.subarray(at, at + chunk.length)), `the chunk at ${at} changed`);
    assert(Buffer.from(chunk.buffer, chunk.byteOffset, chunk.length).equals(chunk));
    if (chunk.length <= 96) {
      tiny++;
      assert.strictEqual(chunk.buffer.byteLength, chunk.length);
    } else if (chunk.length <= 4096) {
      short++;
      buffers.add(chunk.buffer);
    }
  }
  assert(tiny > 0);
  assert(buffers.size < short / 4, `${buffers.size} buffers for ${short} short reads`);
  assert(refused >= 3);
  console.log('ok');
}
