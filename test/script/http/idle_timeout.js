// @stdout ok
// The server's socket timeout (server.setTimeout) counts idleness: a
// client that sends its request a few bytes at a time, each piece well
// inside the timeout but the whole taking longer than it, is answered, and
// so is one that sends whole requests well inside the timeout behind a
// first one whose answer takes longer than it (no answer goes out until
// then: only the reads count), while a client that sends nothing is timed
// out.
'use strict';
const assert = require('assert');
const http = require('http');
const net = require('net');

const timedOut = [];
const server = http.createServer((req, res) => {
  if (req.url === '/late') setTimeout(() => res.end('answer /late'), 700);
  else res.end(`answer ${req.url}`);
});
server.setTimeout(300, (socket) => {
  timedOut.push(socket.remotePort);
  socket.destroy();
});
assert.strictEqual(server.timeout, 300);

function client(port, pieces, every = 30) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let received = '';
    let local;
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => { received += chunk; });
    socket.on('close', () => resolve({ received, port: local }));
    socket.on('error', reject);
    socket.on('connect', () => {
      local = socket.localPort;
      const next = () => {
        if (pieces.length === 0) return;
        socket.write(pieces.shift());
        setTimeout(next, every);
      };
      next();
    });
  });
}

server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();
  const pieces = ['GET /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n'];
  for (let i = 0; i < 20; i++) pieces.push(`X-${i}: ${i}\r\n`);
  pieces.push('\r\n');
  const requests = ['GET /late HTTP/1.1\r\nHost: x\r\n\r\n'];
  for (let i = 0; i < 7; i++) requests.push(`GET /${i} HTTP/1.1\r\nHost: x\r\n\r\n`);
  requests.push('GET /last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
  const [slow, idle, late] = await Promise.all([
    client(port, pieces), client(port, []), client(port, requests, 100)]);
  assert.match(slow.received, /^HTTP\/1\.1 200 OK\r\n[^]*answer \/slow$/);
  assert.match(late.received,
               /^HTTP\/1\.1 200 OK\r\n[^]*answer \/late[^]*answer \/6[^]*answer \/last$/);
  assert.strictEqual(idle.received, '');
  assert.deepStrictEqual(timedOut, [idle.port]);
  server.close(() => console.log('ok'));
});
