// @stdout ok
// Header names and values, status texts, methods and paths that user code
// hands to the module are checked before anything is written: CR, LF and
// NUL (which would let the caller end the head and write a message of its
// own) are refused with coded errors, on both the server and the client.
'use strict';
const assert = require('assert');
const http = require('http');

const badNames = ['', 'a b', 'x\r\nInjected: 1', 'x:y', 'x\0', 'é', 1, undefined];
const badValues = ['a\r\nInjected: 1', 'a\nb', 'a\rb', 'a\0b', ['fine', 'not\nfine']];
for (const name of badNames) {
  assert.throws(() => http.validateHeaderName(name), { code: 'ERR_INVALID_HTTP_TOKEN' }, name);
}
for (const value of badValues) {
  assert.throws(() => http.validateHeaderValue('X', value), { code: 'ERR_INVALID_CHAR' });
}
assert.throws(() => http.validateHeaderValue('X', undefined),
              { code: 'ERR_HTTP_INVALID_HEADER_VALUE' });
assert.throws(() => http.validateHeaderValue('X', {}), { code: 'ERR_INVALID_ARG_TYPE' });
http.validateHeaderName('X-Fine_1.2~');
http.validateHeaderValue('X', 'tab\tand obs-text \xff are fine');
assert.ok(http.METHODS.includes('M-SEARCH') && http.METHODS.includes('GET'));
assert.deepStrictEqual(http.METHODS, [...http.METHODS].sort());
assert.strictEqual(http.STATUS_CODES[431], 'Request Header Fields Too Large');
assert.strictEqual(http.maxHeaderSize, 16384);

const server = http.createServer((req, res) => {
  for (const name of badNames) {
    assert.throws(() => res.setHeader(name, 'v'), { code: 'ERR_INVALID_HTTP_TOKEN' });
  }
  for (const value of badValues) {
    assert.throws(() => res.setHeader('X', value), { code: 'ERR_INVALID_CHAR' });
    assert.throws(() => res.writeHead(200, { X: value }), { code: 'ERR_INVALID_CHAR' });
  }
  assert.throws(() => res.writeHead(200, ['X', 'a\nb']), { code: 'ERR_INVALID_CHAR' });
  assert.throws(() => res.writeHead(99), { code: 'ERR_HTTP_INVALID_STATUS_CODE' });
  assert.throws(() => res.writeHead('two hundred'), { code: 'ERR_HTTP_INVALID_STATUS_CODE' });
  res.statusMessage = 'OK\r\nInjected: 1';
  assert.throws(() => res.end(), { code: 'ERR_INVALID_CHAR' });
  res.statusMessage = 'Fine';
  assert.throws(() => res.write(42), { code: 'ERR_INVALID_ARG_TYPE' });
  res.setHeader('X-Ok', ['a', 'b']);
  res.end('body');
  assert.throws(() => res.setHeader('X-Late', 'v'), { code: 'ERR_HTTP_HEADERS_SENT' });
  assert.throws(() => res.removeHeader('X-Ok'), { code: 'ERR_HTTP_HEADERS_SENT' });
});

server.listen(0, '127.0.0.1', () => {
  const { port } = server.address();
  const base = { port, host: '127.0.0.1', agent: false };
  assert.throws(() => http.request({ ...base, headers: { 'X\r\nY': 'v' } }),
                { code: 'ERR_INVALID_HTTP_TOKEN' });
  assert.throws(() => http.request({ ...base, headers: { X: 'v\r\nY: w' } }),
                { code: 'ERR_INVALID_CHAR' });
  assert.throws(() => http.request({ ...base, method: 'GET /x HTTP/1.1\r\n' }),
                { code: 'ERR_INVALID_HTTP_TOKEN' });
  for (const path of ['/a b', '/a\r\nX: y', '/\0']) {
    assert.throws(() => http.request({ ...base, path }), { code: 'ERR_UNESCAPED_CHARACTERS' });
  }
  assert.throws(() => http.request('ftp://127.0.0.1/'), { code: 'ERR_INVALID_PROTOCOL' });
  assert.throws(() => http.request({ ...base, port: 70000 }), { code: 'ERR_OUT_OF_RANGE' });
  const req = http.get({ ...base, path: '/' }, (res) => {
    assert.strictEqual(res.statusMessage, 'Fine');
    assert.strictEqual(res.headers['x-ok'], 'a, b');
    assert.deepStrictEqual(res.rawHeaders.filter((v, i) => i % 2 === 0 && v === 'X-Ok').length, 2);
    res.resume();
    res.on('end', () => server.close(() => console.log('ok')));
  });
  assert.throws(() => req.setHeader('X', 'late'), { code: 'ERR_HTTP_HEADERS_SENT' });
});
