// @stdout ok
// A client that goes away before its answer: the request emits 'aborted'
// and 'close', the response 'close', the connection is destroyed, and the
// handler's late write fails through its callback instead of an uncaught
// error. Seen with curl giving up on a slow answer, with a socket that is
// destroyed, and with clients that end their side while the body they
// promised is still short (by length or in chunks): those are aborted at
// once, not when the request times out.
'use strict';
const assert = require('assert');
const { spawn } = require('child_process');
const http = require('http');
const net = require('net');

let seen = null;
const server = http.createServer((req, res) => {
  const events = [];
  const socket = req.socket;
  seen(new Promise((resolve) => {
    req.on('aborted', () => events.push('req aborted'));
    req.on('close', () => events.push('req close'));
    res.on('close', () => {
      events.push('res close');
      // The answer comes late, to a connection that is gone.
      assert.strictEqual(res.write('late', (error) => {
        events.push(`write ${error?.code}`);
        res.end('end', (e) => {
          events.push(`end ${e?.code}`);
          resolve({ events, destroyed: socket.destroyed });
        });
      }), false);
    });
    if (req.method === 'POST') req.resume();
  }));
});

function handled(client) {
  return new Promise((resolve) => {
    seen = resolve;
    client(server.address().port);
  }).then((done) => done);
}

const expected = {
  events: ['req aborted', 'req close', 'res close', 'write ERR_STREAM_DESTROYED',
           'end ERR_STREAM_DESTROYED'],
  destroyed: true,
};

// [name, client]
const clients = [
  ['curl gives up', (port) => {
    spawn('curl', ['-sS', '--max-time', '0.3', `http://127.0.0.1:${port}/`], { stdio: 'ignore' });
  }],
  ['socket destroyed', (port) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write('GET / HTTP/1.1\r\nHost: x\r\n\r\n');
      setTimeout(() => socket.destroy(), 50);
    });
  }],
  ['body short of its length', (port) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.end('POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly ten..');
    socket.on('error', () => {});
  }],
  ['chunked body cut short', (port) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.end('POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab');
    socket.on('error', () => {});
  }],
];

server.listen(0, '127.0.0.1', async () => {
  for (const [name, client] of clients) {
    assert.deepStrictEqual(await handled(client), expected, name);
  }
  server.close(() => console.log('ok'));
});
