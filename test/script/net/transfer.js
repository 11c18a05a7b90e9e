// @stdout ok
// 64 MiB from a client to a server over TCP, written as a program should
// (waiting for 'drain' whenever write() says so): every byte arrives, in
// order, and the checksum of what arrived matches the one of what was sent;
// the writer's buffered bytes never grow past one chunk over the mark.
'use strict';
const assert = require('assert');
const net = require('net');

const kTotal = 64 * 1024 * 1024;
const kChunk = 256 * 1024;

// Adler-32 over `bytes`, carried on from `state` ([a, b]).
function adler(state, bytes) {
  let [a, b] = state;
  for (let i = 0; i < bytes.length; i++) {
    a += bytes[i];
    if (a >= 65521) a -= 65521;
    b += a;
    if (b >= 65521) b -= 65521;
  }
  return [a, b];
}

function chunkNumbered(n) {
  const words = new Uint32Array(kChunk / 4);
  for (let i = 0; i < words.length; i++) words[i] = n * words.length + i;
  return Buffer.from(words.buffer);
}

const server = net.createServer((socket) => {
  let sum = [1, 0];
  let received = 0;
  socket.on('data', (data) => {
    sum = adler(sum, data);
    received += data.length;
  });
  socket.on('end', () => socket.end(`${received} ${sum[0]} ${sum[1]}`));
});

server.listen(0, '127.0.0.1', () => {
  const client = net.connect(server.address().port, '127.0.0.1');
  let sent = [1, 0];
  let next = 0;
  let maxBuffered = 0;
  function pump() {
    while (next < kTotal / kChunk) {
      const chunk = chunkNumbered(next++);
      sent = adler(sent, chunk);
      const more = client.write(chunk);
      maxBuffered = Math.max(maxBuffered, client.writableLength);
      if (!more) {
        client.once('drain', pump);
        return;
      }
    }
    client.end();
  }
  client.on('connect', pump);
  let reply = '';
  client.setEncoding('utf8');
  client.on('data', (text) => { reply += text; });
  client.on('end', () => {
    assert.strictEqual(reply, `${kTotal} ${sent[0]} ${sent[1]}`);
    assert.ok(maxBuffered <= client.writableHighWaterMark + kChunk, `${maxBuffered}`);
    server.close();
    console.log('ok');
  });
});
