// @stdout ok
// Requests pipelined in one write, some all head and some with a body: each
// handler sees its request not yet complete, the request is complete before
// any tick runs, 'end' comes for every request after its 'request', and
// requests and answers keep their order. Handlers that never read the body
// and handlers that wait a tick before reading both get 'end'.
'use strict';
const assert = require('assert');
const http = require('http');
const net = require('net');

const log = [];
const server = http.createServer((req, res) => {
  log.push(`request ${req.url} ${req.complete}`);
  process.nextTick(() => log.push(`tick ${req.url} ${req.complete}`));
  let body = '';
  const read = () => {
    req.setEncoding('utf8');
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      log.push(`end ${req.url} ${body}`);
      res.end(`${req.url}:${body}`);
    });
  };
  if (req.url === '/later') setImmediate(read);
  else read();
});

server.listen(0, '127.0.0.1', () => {
  const socket = net.connect(server.address().port, '127.0.0.1');
  let received = '';
  socket.setEncoding('latin1');
  socket.on('data', (chunk) => {
    received += chunk;
    if (!received.includes('/d:')) return;
    socket.destroy();
    const bodies = received.split('\r\n\r\n').slice(1).map((part) => part.split('HTTP/')[0]);
    assert.deepStrictEqual(bodies, ['/a:', '/b:xyz', '/later:', '/c:', '/d:']);
    const order = (kind) =>
      log.filter((line) => line.startsWith(kind)).map((line) => line.split(' ')[1]);
    assert.deepStrictEqual(order('request'), ['/a', '/b', '/later', '/c', '/d']);
    assert.deepStrictEqual(order('end').sort(), ['/a', '/b', '/c', '/d', '/later']);
    for (const url of ['/a', '/b', '/later', '/c', '/d']) {
      assert.ok(log.includes(`request ${url} false`), url);
      assert.ok(log.includes(`tick ${url} true`), url);
      const ended = log.findIndex((line) => line.startsWith(`end ${url} `));
      assert.ok(log.indexOf(`request ${url} false`) < ended, url);
    }
    server.close(() => console.log('ok'));
  });
  socket.write('GET /a HTTP/1.1\r\nHost: x\r\n\r\n' +
               'POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz' +
               'GET /later HTTP/1.1\r\nHost: x\r\n\r\n' +
               'POST /c HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n' +
               'GET /d HTTP/1.1\r\nHost: x\r\n\r\n');
});
