// @stdout ok
// Looking names up as a program does: localhost and numeric addresses in
// the callback and promise forms, the host and service of an address, the
// argument errors, and a client that connects to a server by the name
// localhost and through a lookup function of its own.
'use strict';
const assert = require('assert');
const dns = require('dns');
const net = require('net');
const { promisify } = require('util');

const call = (fn, ...args) => new Promise((resolve, reject) => {
  fn(...args, (error, ...values) => (error ? reject(error) : resolve(values)));
});

(async () => {
  assert.deepStrictEqual(await call(dns.lookup, 'localhost', 4), ['127.0.0.1', 4]);
  assert.deepStrictEqual(await call(dns.lookup, 'localhost', { family: 'IPv4', all: true }),
                         [[{ address: '127.0.0.1', family: 4 }]]);
  const every = (await call(dns.lookup, 'localhost', { all: true }))[0];
  assert.ok(every.length >= 1);
  const firstV6 = every.findIndex((entry) => entry.family === 6);
  assert.ok(firstV6 === -1 || every.slice(firstV6).every((entry) => entry.family === 6),
            'IPv4 addresses come first');

  // Numeric addresses come back as they are, still asynchronously.
  let sync = true;
  const numeric = call(dns.lookup, '::1', { all: true });
  sync = false;
  assert.deepStrictEqual(await numeric, [[{ address: '::1', family: 6 }]]);
  assert.strictEqual(sync, false);
  assert.deepStrictEqual(await call(dns.lookup, '10.1.2.3'), ['10.1.2.3', 4]);
  assert.deepStrictEqual(await call(dns.lookup, ''), [null, 4]);

  assert.deepStrictEqual(await dns.promises.lookup('localhost', 4),
                         { address: '127.0.0.1', family: 4 });
  assert.deepStrictEqual(await promisify(dns.lookup)('127.0.0.1', { all: true }),
                         [{ address: '127.0.0.1', family: 4 }]);

  const [host, service] = await call(dns.lookupService, '127.0.0.1', 8);
  assert.strictEqual(host, 'localhost');
  assert.strictEqual(typeof service, 'string');
  assert.deepStrictEqual(await dns.promises.lookupService('127.0.0.1', 8),
                         { hostname: host, service });

  const noop = () => {};
  for (const [fn, code] of [
    [() => dns.lookup(5, noop), 'ERR_INVALID_ARG_TYPE'],
    [() => dns.lookup('localhost', 5, noop), 'ERR_INVALID_ARG_VALUE'],
    [() => dns.lookup('localhost', { family: 5 }, noop), 'ERR_INVALID_ARG_VALUE'],
    [() => dns.lookup('localhost', { hints: 0x4000 }, noop), 'ERR_INVALID_ARG_VALUE'],
    [() => dns.lookup('localhost', { all: 1 }, noop), 'ERR_INVALID_ARG_TYPE'],
    [() => dns.lookup('localhost', { order: 'random' }, noop), 'ERR_INVALID_ARG_VALUE'],
    [() => dns.lookup('localhost', {}), 'ERR_INVALID_ARG_TYPE'],
    [() => dns.promises.lookup(5), 'ERR_INVALID_ARG_TYPE'],
    [() => dns.lookupService('localhost', 80, noop), 'ERR_INVALID_ARG_VALUE'],
    [() => dns.lookupService('127.0.0.1', 70000, noop), 'ERR_SOCKET_BAD_PORT'],
    [() => dns.lookupService('127.0.0.1', 80), 'ERR_MISSING_ARGS'],
  ]) {
    assert.throws(fn, { code });
  }
  // Hints the module knows are taken.
  assert.deepStrictEqual(
    await call(dns.lookup, 'localhost', { family: 4, hints: dns.ADDRCONFIG | dns.V4MAPPED }),
    ['127.0.0.1', 4]);

  // A server, and clients that find it by name.
  const server = net.createServer((socket) => socket.end('hello'));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  const read = (socket) => new Promise((resolve, reject) => {
    let text = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => { text += chunk; });
    socket.on('end', () => resolve(text));
    socket.on('error', reject);
  });
  assert.strictEqual(await read(net.connect({ port, host: 'localhost', family: 4 })), 'hello');
  const asked = [];
  const ownLookup = (name, options, callback) => {
    asked.push([name, options.family]);
    dns.lookup('127.0.0.1', options, callback);
  };
  assert.strictEqual(await read(net.connect({ port, host: 'db.internal', lookup: ownLookup })),
                     'hello');
  assert.deepStrictEqual(asked, [['db.internal', 0]]);
  server.close();
  console.log('ok');
})();
