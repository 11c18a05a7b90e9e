// @stdout ok
// What a handler sees after it answers: 'finish', the end() callback and
// 'close' come on the tick queue in the place of the write that finished
// the answer (after the handler's own earlier ticks, before its promise
// reactions), and a pipelined answer takes the socket ('socket') only once
// the one before it has finished. A response whose emit was replaced is
// told of its events even when nothing listens to them.
'use strict';
const assert = require('assert');
const EventEmitter = require('events');
const http = require('http');
const net = require('net');

const log = [];
const emitted = [];
const server = http.createServer((req, res) => {
  const url = req.url;
  const note = (what) => () => log.push(`${url} ${what}`);
  req.resume();
  if (url === '/watched') {
    res.emit = function emit(type, ...args) {
      emitted.push(type);
      return EventEmitter.prototype.emit.call(this, type, ...args);
    };
  } else {
    res.on('socket', note('socket'));
    res.on('finish', note('finish'));
    res.on('close', note('close'));
  }
  process.nextTick(note('tick before'));
  if (url === '/text') {
    res.end('text', note('end cb'));
  } else if (url === '/empty') {
    res.end(note('end cb'));
  } else if (url === '/chunked') {
    res.write('chunk');
    res.end(note('end cb'));
  } else {
    res.end('watched');
  }
  process.nextTick(note('tick after'));
  Promise.resolve().then(note('promise'));
  log.push(`${url} handler`);
});

server.listen(0, '127.0.0.1', () => {
  const socket = net.connect(server.address().port, '127.0.0.1');
  const paths = ['/text', '/empty', '/chunked', '/watched'];
  socket.write(paths.map((p) => `GET ${p} HTTP/1.1\r\nHost: x\r\n\r\n`).join(''));
  let received = '';
  socket.setEncoding('latin1');
  socket.on('data', (chunk) => {
    received += chunk;
    if (!received.endsWith('watched')) return;
    socket.end();
    assert.deepStrictEqual(received.match(/HTTP\/1\.1 200 OK/g).length, 4);
    assert.deepStrictEqual(log, [
      '/text handler', '/empty handler', '/chunked handler', '/watched handler',
      '/text tick before', '/text finish', '/text end cb', '/text close', '/empty socket',
      '/text tick after', '/empty tick before', '/empty tick after',
      '/chunked tick before', '/chunked tick after', '/watched tick before', '/watched tick after',
      '/empty finish', '/empty end cb', '/empty close', '/chunked socket',
      '/chunked finish', '/chunked end cb', '/chunked close',
      '/text promise', '/empty promise', '/chunked promise', '/watched promise',
    ]);
    // A queued answer's kept output goes out with the socket; it owes no
    // 'drain' to a writer that has ended.
    assert.deepStrictEqual(emitted, ['socket', 'finish', 'close']);
    server.close(() => console.log('ok'));
  });
});
