// @stdout ok
// closeIdleConnections() ends the keep-alive connections that wait for a
// next request and leaves the one whose request is still being answered;
// closeAllConnections() ends that one too. close() stops listening and
// ends the idle ones itself.
'use strict';
const assert = require('assert');
const http = require('http');
const net = require('net');

let pending = null;
const server = http.createServer((req, res) => {
  if (req.url === '/wait') pending = res;
  else res.end('done');
});

function open(port, path) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    const state = { socket, received: '', closed: false };
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => {
      state.received += chunk;
      if (state.received.endsWith('done')) resolve(state);
    });
    socket.on('close', () => { state.closed = true; });
    socket.write(`GET ${path} HTTP/1.1\r\nHost: x\r\n\r\n`);
    if (path === '/wait') server.once('request', () => setImmediate(resolve, state));
  });
}

const closed = (state) => new Promise((resolve) => {
  if (state.closed) resolve();
  else state.socket.on('close', resolve);
});

server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();
  const idle = await open(port, '/');
  const busy = await open(port, '/wait');
  assert.ok(pending !== null);

  server.closeIdleConnections();
  await closed(idle);
  assert.strictEqual(busy.closed, false);

  server.closeAllConnections();
  await closed(busy);
  assert.strictEqual(busy.received, '');

  const again = await open(port, '/');
  server.close(() => console.log('ok'));
  await closed(again);
});
