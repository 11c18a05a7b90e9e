'use strict';
// net.connect({ onread }): reads land in the caller's buffer (or the one
// its function gives for each read) and the callback gets the byte count;
// no 'data' is emitted; answering false pauses the socket until resume();
// the end of the stream still ends it. Bad options are refused.
const assert = require('assert');
const net = require('net');

const payload = Buffer.from('0123456789'.repeat(1000));

const server = net.createServer((socket) => socket.end(payload));
server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();

  // One buffer of 7 bytes for every read.
  const own = Buffer.alloc(7);
  const chunks = [];
  await new Promise((resolve) => {
    const socket = net.connect({
      port, host: '127.0.0.1',
      onread: {
        buffer: own,
        callback(nread, buffer) {
          assert.strictEqual(buffer, own);
          assert.ok(nread > 0 && nread <= 7);
          chunks.push(Buffer.from(buffer.subarray(0, nread)));
        },
      },
    });
    socket.on('data', () => assert.fail('no data events'));
    socket.on('end', resolve);
  });
  assert.deepStrictEqual(Buffer.concat(chunks), payload);

  // A new buffer for each read; the first read pauses the socket.
  const given = [];
  const received = [];
  let paused = false;
  await new Promise((resolve) => {
    const socket = net.connect({
      port, host: '127.0.0.1',
      onread: {
        buffer: () => {
          given.push(Buffer.alloc(1024));
          return given[given.length - 1];
        },
        callback(nread, buffer) {
          assert.strictEqual(buffer, given[received.length]);
          received.push(Buffer.from(buffer.subarray(0, nread)));
          if (received.length === 1) {
            paused = true;
            setTimeout(() => {
              assert.strictEqual(received.length, 1, 'no read while paused');
              paused = false;
              socket.resume();
            }, 100);
            return false;
          }
          assert.strictEqual(paused, false);
          return undefined;
        },
      },
    });
    socket.on('end', resolve);
  });
  assert.deepStrictEqual(Buffer.concat(received), payload);

  for (const onread of [7, { buffer: 'text', callback() {} }, { buffer: Buffer.alloc(1) }]) {
    assert.throws(() => net.connect({ port, onread }), { code: 'ERR_INVALID_ARG_TYPE' });
  }
  // A buffer function that answers no buffer destroys the socket.
  await new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1',
                                 onread: { buffer: () => 'nothing', callback() {} } });
    socket.on('error', (error) => {
      assert.strictEqual(error.code, 'ERR_INVALID_RETURN_VALUE');
      resolve();
    });
  });
  server.close();
});
