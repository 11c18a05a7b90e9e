// @stdout ok
// keepAliveTimeout counts from each connection's last answer: a client that
// asks again as soon as it is answered keeps its connection for more than
// twice the timeout, and once it stops asking the server closes the
// connection no sooner than one timeout after the last answer. The idle
// time is measured from the last request sent, which comes before the
// answer on any clock: the server notes its answer on the loop's clock,
// which lags behind when the machine is busy.
'use strict';
const assert = require('assert');
const http = require('http');
const net = require('net');

const timeout = 400;
const server = http.createServer({ keepAliveTimeout: timeout }, (req, res) => res.end('hello'));
server.listen(0, '127.0.0.1', () => {
  const socket = net.connect(server.address().port, '127.0.0.1');
  let first = 0;
  let lastAsked = 0;
  let stopped = false;
  const ask = () => {
    lastAsked = Date.now();
    socket.write('GET / HTTP/1.1\r\nHost: x\r\n\r\n');
  };
  socket.on('connect', ask);
  socket.on('data', () => {
    const answered = Date.now();
    if (first === 0) first = answered;
    if (answered - first < 2.5 * timeout) setImmediate(ask);
    else stopped = true;
  });
  socket.on('error', (error) => assert.fail(`the connection failed while in use: ${error.code}`));
  socket.on('close', () => {
    assert.ok(stopped, 'closed while the client was still asking');
    const idle = Date.now() - lastAsked;
    assert.ok(idle >= timeout - 10, `closed ${idle} ms after the last request`);
    server.close(() => console.log('ok'));
  });
});
