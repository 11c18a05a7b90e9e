// @stdout ok
// What web frameworks and their middleware rely on:
//  - the head that the first write() or end() makes goes through
//    res.writeHead (a session middleware wraps it to set its cookie), and
//    _implicitHeader() exists;
//  - writeHead takes a numeric string or a number with a fraction (its
//    integer part) and refuses codes outside 100-999 with
//    ERR_HTTP_INVALID_STATUS_CODE; an invalid res.statusCode is refused
//    before anything is sent;
//  - req.headers, req.trailers and a client's res.headers are plain objects
//    (programs call headers.hasOwnProperty), in which "constructor" and
//    "__proto__" are headers like any other;
//  - server.listen(callback) listens on a free port, for net as for http.
'use strict';
const assert = require('assert');
const http = require('http');
const net = require('net');

// Sends `text` and resolves to everything the server answered.
function raw(port, text) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let received = '';
    socket.setEncoding('latin1').on('data', (chunk) => { received += chunk; });
    socket.on('end', () => resolve(received));
    socket.end(text);
  });
}

const get = (path) => `GET ${path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`;

const thrown = [];
const server = http.createServer((req, res) => {
  const writeHead = res.writeHead;
  res.writeHead = function wrapped(...args) {
    this.setHeader('Set-Cookie', 'session=1');
    return writeHead.apply(this, args);
  };
  const [, kind, arg] = req.url.split('/');
  if (kind === 'implicit') {
    res.statusCode = 201;
    res.write('a');
    res.end('b');
  } else if (kind === 'explicit') {
    res.writeHead(decodeURIComponent(arg) === 'fraction' ? 202.9 : '203');
    res.end();
  } else if (kind === 'bad') {
    for (const code of [99, 1000, '', 'abc', undefined, -200]) {
      assert.throws(() => res.writeHead(code), (e) => {
        thrown.push(e.code);
        return e instanceof RangeError && e.message === `Invalid status code: ${code}`;
      });
    }
    res.statusCode = undefined;
    assert.throws(() => res.end('x'), { code: 'ERR_HTTP_INVALID_STATUS_CODE' });
    assert.strictEqual(res.headersSent, false);
    res.statusCode = 200;
    res.end('after');
  } else if (kind === 'headers') {
    const { headers } = req;
    assert.strictEqual(Object.getPrototypeOf(headers), Object.prototype);
    assert.ok(headers.hasOwnProperty('x-one'));
    assert.strictEqual(headers.constructor, 'c1, c2');
    assert.strictEqual(Object.getPrototypeOf(headers), Object.prototype);
    assert.strictEqual(Object.getOwnPropertyDescriptor(headers, '__proto__').value, 'p');
    req.resume();
    req.on('end', () => {
      assert.strictEqual(Object.getPrototypeOf(req.trailers), Object.prototype);
      assert.strictEqual(req.trailers.hasOwnProperty('x-trailer'), true);
      res.end();
    });
  } else if (kind === 'answer') {
    res.setHeader('Constructor', 'answer');
    res.end();
  }
  assert.strictEqual(typeof res._implicitHeader, 'function');
});

server.listen(async () => {
  const { port } = server.address();
  assert.ok(port > 0);

  let answer = await raw(port, get('/implicit'));
  assert.match(answer, /^HTTP\/1\.1 201 Created\r\n/);
  assert.match(answer, /\r\nSet-Cookie: session=1\r\n/);

  answer = await raw(port, get('/explicit/fraction'));
  assert.match(answer, /^HTTP\/1\.1 202 Accepted\r\n/);
  answer = await raw(port, get('/explicit/string'));
  assert.match(answer, /^HTTP\/1\.1 203 Non-Authoritative Information\r\n/);

  answer = await raw(port, get('/bad'));
  assert.match(answer, /^HTTP\/1\.1 200 OK\r\n[^]*after$/);
  assert.ok(!answer.includes('undefined'), answer);
  assert.deepStrictEqual(thrown, Array(6).fill('ERR_HTTP_INVALID_STATUS_CODE'));

  answer = await raw(port, 'POST /headers HTTP/1.1\r\nHost: x\r\nConnection: close\r\n' +
    'X-One: 1\r\nConstructor: c1\r\nconstructor: c2\r\n__proto__: p\r\n' +
    'Transfer-Encoding: chunked\r\n\r\n0\r\nX-Trailer: t\r\n\r\n');
  assert.match(answer, /^HTTP\/1\.1 200 OK\r\n/);

  await new Promise((resolve) => {
    http.get({ host: '127.0.0.1', port, path: '/answer', agent: false }, (res) => {
      assert.strictEqual(Object.getPrototypeOf(res.headers), Object.prototype);
      assert.strictEqual(res.headers.constructor, 'answer');
      res.resume().on('end', resolve);
    });
  });
  server.close();

  const plain = net.createServer();
  plain.listen(() => {
    assert.ok(plain.address().port > 0);
    plain.close(() => console.log('ok'));
  });
});
