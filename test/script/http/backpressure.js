// @stdout ok
// A request body that its handler does not read yet stops the server from
// reading the connection: a megabyte sent at once waits in the socket, not
// in the request, until the handler reads it; then all of it arrives.
'use strict';
const assert = require('assert');
const http = require('http');

const total = 1 << 20;
const server = http.createServer((req, res) => {
  setTimeout(() => {
    assert.ok(req.readableLength < total / 2, `${req.readableLength} bytes buffered`);
    let received = 0;
    req.on('data', (chunk) => { received += chunk.length; });
    req.on('end', () => res.end(`${received}`));
  }, 100);
});

server.listen(0, '127.0.0.1', () => {
  const req = http.request({ host: '127.0.0.1', port: server.address().port, method: 'POST',
                             agent: false }, (res) => {
    let body = '';
    res.on('data', (chunk) => { body += chunk; });
    res.on('end', () => {
      assert.strictEqual(body, `${total}`);
      server.close(() => console.log('ok'));
    });
  });
  req.end(Buffer.alloc(total, 'x'));
});
