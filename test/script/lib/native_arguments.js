// @stdout native arguments done
'use strict';
// Every place where a binding takes a native object out of an argument a
// program can choose checks its class: an object of another class, a plain
// object, or one already in use is refused with a coded error. The objects
// are reached as a program reaches them: handles, their constructors, and
// the resources of running callbacks.
const assert = require('assert');
const childProcess = require('child_process');
const crypto = require('crypto');
const net = require('net');
const zlib = require('zlib');
const { codeOf, resourceOf, serverParser } = require('./fixtures/reach');

(async () => {
  let received = '';
  const server = net.createServer((c) => {
    c.on('error', () => {});
    c.on('data', (chunk) => { received += chunk; });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const socket = net.connect(server.address().port, '127.0.0.1');
  await new Promise((resolve) => socket.on('connect', resolve));
  const tcp = socket._handle;
  const other = zlib.createGzip()._handle;
  const { parser, finish } = await serverParser();
  const { privateKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const signJob = await resourceOf((done) => crypto.sign('sha256', Buffer.from('x'), privateKey, done));
  const hkdfJob = await resourceOf((done) => crypto.hkdf('sha256', 'k', 's', 'i', 8, done));
  const child = childProcess.spawn(process.execPath, ['-e', '']);
  const childClosed = new Promise((resolve) => child.on('close', resolve));
  const Process = child._handle.constructor;

  // [what, call, expected code]
  const cases = [
    ['a write with no request object', () => tcp.writeUtf8String({}, 'x'), 'ERR_INVALID_ARG_TYPE'],
    ['a write whose request is a live handle', () => tcp.writeBuffer(other, Buffer.from('x')),
     'ERR_INVALID_ARG_TYPE'],
    ['a vectored write with a parser as request', () => tcp.writev(parser, [Buffer.alloc(1)], true),
     'ERR_INVALID_ARG_TYPE'],
    ['a shutdown whose request is a handle', () => tcp.shutdown(tcp), 'ERR_INVALID_ARG_TYPE'],
    ['a connect whose request is a handle', () => tcp.connect(other, '127.0.0.1', 9), 'ERR_INVALID_ARG_TYPE'],
    ['a handle of an unknown kind', () => new tcp.constructor(99), 'ERR_INVALID_ARG_TYPE'],
    ['a bind to a symbol', () => tcp.bind6(Symbol('x'), 0, 0), 'ERR_INVALID_ARG_TYPE'],
    ['a parser attached to a compression handle', () => parser.attachStream(other),
     'ERR_INVALID_ARG_TYPE'],
    ['a parser prepared with a handle as its connection list',
     () => parser.prepare(1, {}, 0, 0, tcp), 'ERR_INVALID_ARG_TYPE'],
    ['a sign job with a handle as its key', () => new signJob.constructor(0, 0, 'sha256', tcp),
     'ERR_INVALID_ARG_TYPE'],
    ['a key derivation over a plain object', () => new hkdfJob.constructor(0, 'sha256', {}),
     'ERR_INVALID_ARG_TYPE'],
    ['a job of an unknown mode', () => new hkdfJob.constructor(7), 'ERR_INVALID_ARG_TYPE'],
    ['a compression handle of another mode', () => new other.constructor(42), 'ERR_INVALID_ARG_TYPE'],
    ['a child whose stdio handle is a compression handle',
     () => new Process().spawn({ file: process.execPath, args: [process.execPath, '-e', ''],
                                 stdio: [{ type: 'wrap', handle: other }] }),
     'ERR_INVALID_ARG_TYPE'],
  ];
  for (const [what, call, expected] of cases) assert.strictEqual(codeOf(call), expected, what);
  await finish();

  // The objects refused are untouched: the socket still carries bytes.
  socket.end('bye');
  await new Promise((resolve) => socket.on('close', resolve));
  assert.strictEqual(received, 'bye');
  server.close();
  await childClosed;
  console.log('native arguments done');
})();
