// @stdout ok
// A malformed request pipelined behind good ones: answers leave in request
// order, so the good requests are answered first, and only then the 400
// goes out and the connection closes. A request whose own body turns out
// malformed is aborted rather than answered.
'use strict';
const assert = require('assert');
const http = require('http');
const net = require('net');

const aborted = [];
const server = http.createServer((req, res) => {
  req.on('aborted', () => aborted.push(req.url));
  req.resume();
  // Answered later than the garbage behind the request is parsed.
  req.on('end', () => setTimeout(() => res.end(`answer ${req.url}`), 30));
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

const rejected = 'HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n';
const answers = (text) => text.match(/answer \/[a-z]+/g) ?? [];

server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();

  let r = await exchange(port, 'GET /one HTTP/1.1\r\nHost: x\r\n\r\nGARBAGE\r\n\r\n');
  assert.match(r, /^HTTP\/1\.1 200 OK\r\n/);
  assert.ok(r.endsWith(`answer /one${rejected}`), r);

  r = await exchange(port,
    'GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\n\r\n@ / HTTP/1.1\r\n\r\n');
  assert.deepStrictEqual(answers(r), ['answer /one', 'answer /two']);
  assert.ok(r.endsWith(rejected), r);

  // The second request's chunked body is malformed: it is aborted, the
  // first is still answered.
  r = await exchange(port,
    'GET /one HTTP/1.1\r\nHost: x\r\n\r\n' +
    'POST /bad HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n');
  assert.deepStrictEqual(answers(r), ['answer /one']);
  assert.ok(r.endsWith(rejected), r);
  assert.deepStrictEqual(aborted, ['/bad']);

  server.close(() => console.log('ok'));
});
