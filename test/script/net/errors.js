// @stdout ok
// What a user's program sees when sockets fail: a refused connection, an
// address in use, a missing socket path and a host name whose lookup fails
// all arrive as 'error' events with their codes; bad arguments throw coded
// errors before anything is opened.
'use strict';
const assert = require('assert');
const net = require('net');

const nextError = (emitter) => new Promise((resolve) => emitter.once('error', resolve));

(async () => {
  // A port nobody listens on: take one, then close it.
  const probe = net.createServer().listen(0, '127.0.0.1');
  await new Promise((resolve) => probe.once('listening', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));

  const refused = net.connect(port, '127.0.0.1');
  const closed = new Promise((resolve) => refused.on('close', resolve));
  const refusal = await nextError(refused);
  assert.strictEqual(refusal.code, 'ECONNREFUSED');
  assert.strictEqual(refusal.syscall, 'connect');
  assert.strictEqual(refusal.message, `connect ECONNREFUSED 127.0.0.1:${port}`);
  assert.strictEqual(refusal.port, port);
  assert.strictEqual(await closed, true, 'closed with an error');

  const first = net.createServer().listen(0, '127.0.0.1');
  await new Promise((resolve) => first.once('listening', resolve));
  const second = net.createServer().listen(first.address().port, '127.0.0.1');
  const inUse = await nextError(second);
  assert.strictEqual(inUse.code, 'EADDRINUSE');
  assert.strictEqual(inUse.syscall, 'listen');
  assert.strictEqual(second.listening, false);
  first.close();

  const missing = await nextError(net.connect('/nonexistent/fesk.sock'));
  assert.strictEqual(missing.code, 'ENOENT');

  // The lookup is the caller's, so that nothing leaves this machine.
  const notFound = (host, options, callback) => {
    const error = new Error(`getaddrinfo ENOTFOUND ${host}`);
    error.code = 'ENOTFOUND';
    callback(error);
  };
  const named = net.connect({ port: 80, host: 'example.invalid', lookup: notFound });
  const lookup = await nextError(named);
  assert.strictEqual(lookup.code, 'ENOTFOUND');
  assert.match(lookup.message, /example\.invalid/);

  // Writes made before the connection failed fail with it.
  const early = net.connect(port, '127.0.0.1');
  let writeError;
  early.write('lost', (error) => { writeError = error; });
  assert.strictEqual((await nextError(early)).code, 'ECONNREFUSED');
  await new Promise((resolve) => early.once('close', resolve));
  assert.strictEqual(writeError?.code, 'ERR_SOCKET_CLOSED_BEFORE_CONNECTION');

  const throws = [
    [() => net.connect({ port: 70000 }), 'ERR_SOCKET_BAD_PORT'],
    [() => net.connect({ port: -1 }), 'ERR_SOCKET_BAD_PORT'],
    [() => net.connect({}), 'ERR_MISSING_ARGS'],
    [() => net.connect({ port: 1, host: 5 }), 'ERR_INVALID_ARG_TYPE'],
    [() => net.connect({ port: 1, localAddress: 'nope' }), 'ERR_INVALID_IP_ADDRESS'],
    [() => net.connect({ path: 5 }), 'ERR_INVALID_ARG_TYPE'],
    [() => net.createServer().listen({ port: 'x' }), 'ERR_SOCKET_BAD_PORT'],
    [() => net.createServer().listen({}), 'ERR_INVALID_ARG_VALUE'],
    [() => net.createServer().listen(0, '127.0.0.1', -1), 'ERR_OUT_OF_RANGE'],
    [() => new net.Socket().setTimeout(-1), 'ERR_OUT_OF_RANGE'],
    [() => new net.Socket().setTimeout('1'), 'ERR_INVALID_ARG_TYPE'],
    [() => new net.Socket({ fd: -1 }), 'ERR_OUT_OF_RANGE'],
    [() => new net.Socket('x'), 'ERR_INVALID_ARG_TYPE'],
    [() => net.createServer(5), 'ERR_INVALID_ARG_TYPE'],
  ];
  for (const [call, code] of throws) assert.throws(call, { code }, `${call}`);

  const server = net.createServer();
  server.close((error) => {
    assert.strictEqual(error.code, 'ERR_SERVER_NOT_RUNNING');
    console.log('ok');
  });
})().catch((error) => { console.error(error); process.exit(1); });
