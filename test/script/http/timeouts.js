// @stdout ok
// The server's three timeouts, with a connection check every 10 ms: a
// head that never ends and a body that never ends are answered 408 and
// closed (headersTimeout, requestTimeout), and an idle keep-alive
// connection is closed after keepAliveTimeout. A request that completes in
// time is answered normally.
'use strict';
const assert = require('assert');
const http = require('http');
const net = require('net');

const server = http.createServer({
  headersTimeout: 100, requestTimeout: 600, keepAliveTimeout: 100,
  connectionsCheckingInterval: 10,
}, (req, res) => {
  req.resume();
  req.on('end', () => res.end('done'));
});

function exchange(port, text) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let received = '';
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => { received += chunk; });
    socket.on('end', () => resolve(received));
    socket.on('error', reject);
    socket.write(text);
  });
}

server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();
  const timedOut = 'HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n\r\n';
  assert.strictEqual(server.headersTimeout, 100);

  // Silent after part of the head, and silent from the start.
  assert.strictEqual(await exchange(port, 'GET / HTTP/1.1\r\nHost: x\r\n'), timedOut);
  assert.strictEqual(await exchange(port, ''), timedOut);
  // The head arrived but the body does not.
  assert.strictEqual(
    await exchange(port, 'POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab'), timedOut);
  // A whole request is answered; the connection then idles and is closed.
  const answer = await exchange(port, 'GET / HTTP/1.1\r\nHost: x\r\n\r\n');
  assert.match(answer, /^HTTP\/1\.1 200 OK\r\n/);
  assert.match(answer, /Connection: keep-alive\r\n/);
  assert.ok(answer.endsWith('\r\n\r\ndone'));

  assert.throws(() => http.createServer({ headersTimeout: 10, requestTimeout: 5 }),
                { code: 'ERR_OUT_OF_RANGE' });
  assert.throws(() => http.createServer({ requestTimeout: -1 }), { code: 'ERR_OUT_OF_RANGE' });
  server.close(() => console.log('ok'));
});
