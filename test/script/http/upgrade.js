// @stdout ok
// Connections taken over after a head: an Upgrade request and a CONNECT,
// each answered by the server's handler on the raw socket, with the bytes
// that came right behind the head handed over; the client sees the answer
// through its own 'upgrade' and 'connect' events. A server without an
// 'upgrade' listener answers such a request as an ordinary one.
'use strict';
const assert = require('assert');
const http = require('http');

const server = http.createServer((req, res) => res.end(`plain ${req.url}`));
server.on('upgrade', (req, socket, head) => {
  assert.strictEqual(req.headers.upgrade, 'echo');
  socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: echo\r\nConnection: Upgrade\r\n\r\n');
  socket.write(`got:${head}|`);
  socket.on('data', (chunk) => socket.end(`more:${chunk}`));
});
server.on('connect', (req, socket, head) => {
  assert.strictEqual(req.url, 'example.test:443');
  socket.end(`HTTP/1.1 200 Connection Established\r\n\r\ntunnel:${head}`);
});

function collect(socket, head) {
  return new Promise((resolve) => {
    let text = head.toString();
    socket.on('data', (chunk) => { text += chunk; });
    socket.on('end', () => resolve(text));
  });
}

server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();

  const up = http.request({ port, host: '127.0.0.1',
                            headers: { Connection: 'Upgrade', Upgrade: 'echo' } });
  up.end();
  const upgraded = await new Promise((resolve) => up.on('upgrade', (res, socket, head) => {
    assert.strictEqual(res.statusCode, 101);
    assert.strictEqual(res.headers.upgrade, 'echo');
    socket.write('late');
    resolve(collect(socket, head));
  }));
  assert.strictEqual(upgraded, 'got:|more:late');

  const tunnel = http.request({ port, host: '127.0.0.1', method: 'CONNECT',
                                path: 'example.test:443' });
  tunnel.end('hello');
  const tunnelled = await new Promise((resolve) => tunnel.on('connect', (res, socket, head) => {
    assert.strictEqual(res.statusCode, 200);
    resolve(collect(socket, head));
  }));
  assert.strictEqual(tunnelled, 'tunnel:hello');

  server.removeAllListeners('upgrade');
  const plain = await new Promise((resolve) => {
    http.get({ port, host: '127.0.0.1', path: '/p',
               headers: { Connection: 'Upgrade', Upgrade: 'x' } },
             (res) => {
               res.setEncoding('utf8');
               let body = '';
               res.on('data', (chunk) => { body += chunk; });
               res.on('end', () => resolve(body));
             });
  });
  assert.strictEqual(plain, 'plain /p');
  server.close(() => console.log('ok'));
});
