// @stdout ok
// A response body that its reader does not read yet stops the client from
// reading the connection: a megabyte sent at once waits in the socket, not
// in the response, until the reader takes it; then all of it arrives, and
// the kept-alive socket still carries the next exchange.
'use strict';
const assert = require('assert');
const http = require('http');

const total = 1 << 20;
const server = http.createServer((req, res) => {
  res.end(req.url === '/big' ? Buffer.alloc(total, 'x') : 'small');
});

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });

function get(port, path, onResponse) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path, agent }, (res) => onResponse(res, resolve))
      .on('error', reject);
  });
}

function readAll(res, resolve) {
  let length = 0;
  res.on('data', (chunk) => { length += chunk.length; });
  res.on('end', () => resolve({ length, socket: res.socket }));
}

server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();
  const big = await get(port, '/big', (res, resolve) => {
    setTimeout(() => {
      assert.ok(res.readableLength < total / 2, `${res.readableLength} bytes buffered`);
      readAll(res, resolve);
    }, 100);
  });
  assert.strictEqual(big.length, total);
  const small = await get(port, '/small', readAll);
  assert.strictEqual(small.length, 5);
  assert.strictEqual(small.socket, big.socket);
  agent.destroy();
  server.close(() => console.log('ok'));
});
