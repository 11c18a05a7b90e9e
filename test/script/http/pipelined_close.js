// @stdout ok
// Answers behind others on a pipelined connection:
//  - a head that times out behind a request still being answered gets its
//    408 only after that answer, like a malformed request's 400;
//  - an answer that closes the connection (the request asked for it, or
//    the handler did) ends the connection once it is out, even with
//    requests queued behind it: those are dropped, their responses closed,
//    and the connection does not stay open.
'use strict';
const assert = require('assert');
const http = require('http');
const net = require('net');

const closed = [];
const server = http.createServer({
  headersTimeout: 100, requestTimeout: 1000, connectionsCheckingInterval: 10,
}, (req, res) => {
  res.on('close', () => closed.push(`${req.url} ${res.writableFinished}`));
  req.resume();
  if (req.url === '/close') res.setHeader('Connection', 'close');
  // Answered after the head behind it has timed out.
  setTimeout(() => res.end(`answer ${req.url}`), req.url === '/slow' ? 300 : 30);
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

const answers = (text) => text.match(/answer \/[a-z]+/g) ?? [];
const request = (path, extra = '') => `GET ${path} HTTP/1.1\r\nHost: x\r\n${extra}\r\n`;

server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();
  const timedOut = 'HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n\r\n';

  let r = await exchange(port, `${request('/slow')}GET /never HTTP/1.1\r\nHost: x\r\n`);
  assert.deepStrictEqual(answers(r), ['answer /slow']);
  assert.ok(r.endsWith(`answer /slow${timedOut}`), r);

  for (const [first, extra] of [['/close', ''], ['/asked', 'Connection: close\r\n']]) {
    closed.length = 0;
    r = await exchange(port, `${request(first, extra)}${request('/next')}`);
    assert.deepStrictEqual(answers(r), [`answer ${first}`], r);
    assert.match(r, /Connection: close\r\n/);
    // Whatever was made for the request behind it is closed unfinished.
    while (!closed.includes(`${first} true`)) {
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    assert.ok(!closed.includes('/next true'), closed);
  }
  server.close(() => console.log('ok'));
});
