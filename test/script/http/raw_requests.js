// @stdout ok
// Requests written by hand over a plain socket, to see the bytes the
// server sends back: pipelined requests answered in order on one
// connection, a request with trailers and with more than thirty-one
// headers, an HTTP/1.0 request, a malformed request (400, then the
// connection closes) and a head over the size limit (431).
'use strict';
const assert = require('assert');
const http = require('http');
const net = require('net');

const seen = [];
const server = http.createServer({ maxHeaderSize: 2048 }, (req, res) => {
  seen.push(`${req.method} ${req.url} ${Object.keys(req.headers).length}`);
  let body = '';
  req.setEncoding('utf8');
  req.on('data', (chunk) => { body += chunk; });
  req.on('end', () => {
    const trailer = req.trailers['x-sum'];
    // The first answer is slow: the second, already parsed, must wait.
    const delay = req.url === '/slow' ? 20 : 0;
    setTimeout(() => res.end(`${req.url}:${body}${trailer ? `:${trailer}` : ''}`), delay);
  });
});

// Sends `text` and gives everything the server wrote back until it closed
// (or until `until` matches what arrived so far).
function exchange(port, text, until) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let received = '';
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => {
      received += chunk;
      if (until !== undefined && until.test(received)) {
        socket.destroy();
        resolve({ received, closed: false });
      }
    });
    socket.on('end', () => resolve({ received, closed: true }));
    socket.on('error', reject);
    socket.write(text);
  });
}

const bodies = (text) => text.split('\r\n\r\n').slice(1).map((part) => part.split('\r\n')[0]);

server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();

  let r = await exchange(port,
    'GET /slow HTTP/1.1\r\nHost: x\r\n\r\n' +
    'POST /fast HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc' +
    'POST /chunks HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n' +
    '2;ext=1\r\nxy\r\n1\r\nz\r\n0\r\nX-Sum: 3\r\n\r\n', /\/chunks:xyz:3/);
  const answers = r.received.match(/HTTP\/1\.1 200 OK/g);
  assert.strictEqual(answers.length, 3);
  assert.match(r.received, /\/slow:[^]*\/fast:abc[^]*\/chunks:xyz:3$/);
  assert.deepStrictEqual(seen.splice(0), ['GET /slow 1', 'POST /fast 2', 'POST /chunks 2']);
  // Answers without headers of their own, back to back: each head gives its
  // own body's length, and the last, asked to close, says so.
  r = await exchange(port, 'GET /a HTTP/1.1\r\n\r\nGET /bc HTTP/1.1\r\n\r\n' +
    'GET /d HTTP/1.1\r\n\r\nGET /e HTTP/1.1\r\nConnection: close\r\n\r\n');
  assert.ok(r.closed);
  const heads = r.received.split(/\r\n\r\n\/[a-z]+:/).slice(0, 4)
    .map((head) => head.replace(/^HTTP\/1\.1 200 OK\r\nDate: [^\r]+\r\n/, ''));
  assert.deepStrictEqual(heads, [
    'Content-Length: 3\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5',
    'Content-Length: 4\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5',
    'Content-Length: 3\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5',
    'Content-Length: 3\r\nConnection: close',
  ]);
  assert.deepStrictEqual(r.received.match(/\/[a-z]+:/g), ['/a:', '/bc:', '/d:', '/e:']);
  seen.splice(0);

  const many = Array.from({ length: 40 }, (_, i) => `H${i}: v${i}\r\n`).join('');
  r = await exchange(port, `GET /many HTTP/1.1\r\nHost: x\r\nConnection: close\r\n${many}\r\n`);
  assert.ok(r.closed);
  assert.match(r.received, /^HTTP\/1\.1 200 OK\r\n[^]*Connection: close\r\n/);
  assert.deepStrictEqual(seen.splice(0), ['GET /many 42']);

  // HTTP/1.0 without keep-alive: the answer ends with the connection.
  r = await exchange(port, 'GET /old HTTP/1.0\r\n\r\n');
  assert.ok(r.closed);
  assert.match(r.received, /^HTTP\/1\.1 200 OK\r\n/);
  assert.deepStrictEqual(bodies(r.received), ['/old:']);
  seen.splice(0);

  for (const [text, status] of [
    ['GET / HTTP/1.1\r\nBad Header: x\r\n\r\n', '400 Bad Request'],
    ['GET / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n',
     '400 Bad Request'],
    ['GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n', '400 Bad Request'],
    [`GET / HTTP/1.1\r\nX-Big: ${'b'.repeat(3000)}\r\n\r\n`, '431 Request Header Fields Too Large'],
    // A good request, then garbage: the request reaches the handler, and
    // the connection is answered 400 and closed.
    ['GET /fine HTTP/1.1\r\n\r\nNOT HTTP\r\n\r\n', '400 Bad Request'],
  ]) {
    r = await exchange(port, text);
    assert.ok(r.closed, text);
    assert.ok(r.received.endsWith(`HTTP/1.1 ${status}\r\nConnection: close\r\n\r\n`), r.received);
  }
  assert.deepStrictEqual(seen, ['GET /fine 0']);

  // clientError takes over the answer.
  server.once('clientError', (error, socket) => {
    assert.strictEqual(error.code, 'ERR_HTTP1_INVALID_METHOD');
    assert.strictEqual(typeof error.bytesParsed, 'number');
    socket.end('HTTP/1.1 400 Mine\r\n\r\n');
  });
  r = await exchange(port, '@ / HTTP/1.1\r\n\r\n');
  assert.strictEqual(r.received, 'HTTP/1.1 400 Mine\r\n\r\n');

  server.close(() => console.log('ok'));
});
