// @stdout ok
'use strict';
// Connections and servers cancelled by signal: net.connect with a signal
// (aborted while connected, and before it starts) is destroyed with an
// AbortError; a server listening with a signal closes when it aborts; an
// http.request and http.get with a signal fail with the AbortError and
// leave no socket with the client's agent.
const assert = require('assert');
const http = require('http');
const net = require('net');
const { once } = require('events');

async function main() {
  const server = net.createServer((socket) => socket.on('error', () => {}));
  const listening = new AbortController();
  server.listen({ port: 0, host: '127.0.0.1', signal: listening.signal });
  await once(server, 'listening');
  const { port } = server.address();

  const controller = new AbortController();
  const socket = net.connect({ port, host: '127.0.0.1', signal: controller.signal });
  await once(socket, 'connect');
  const failed = once(socket, 'error');
  controller.abort('hang up');
  const [error] = await failed;
  assert.strictEqual(error.name, 'AbortError');
  assert.strictEqual(error.cause, 'hang up');
  assert.ok(socket.destroyed);

  const early = net.connect({ port, host: '127.0.0.1', signal: AbortSignal.abort('never') });
  const [earlyError] = await once(early, 'error');
  assert.strictEqual(earlyError.cause, 'never');
  assert.throws(() => net.connect({ port, signal: 1 }), { code: 'ERR_INVALID_ARG_TYPE' });

  const closed = once(server, 'close');
  listening.abort();
  await closed;
  assert.strictEqual(server.listening, false);

  // HTTP: a request whose answer never comes, and a get aborted before it
  // starts.
  const open = new Set();
  const web = http.createServer(() => {});
  web.on('connection', (connection) => {
    open.add(connection);
    connection.on('close', () => open.delete(connection));
  });
  web.listen(0, '127.0.0.1');
  await once(web, 'listening');
  const webPort = web.address().port;
  const request = new AbortController();
  const req = http.request({ port: webPort, host: '127.0.0.1', signal: request.signal });
  req.end();
  await once(web, 'request');
  const reqFailed = once(req, 'error');
  request.abort('too slow');
  const [reqError] = await reqFailed;
  assert.strictEqual(reqError.name, 'AbortError');
  assert.strictEqual(reqError.cause, 'too slow');
  const got = http.get({ port: webPort, host: '127.0.0.1', signal: AbortSignal.abort() });
  assert.strictEqual((await once(got, 'error'))[0].name, 'AbortError');
  // The client keeps no socket; the server's side of the connection is
  // the server's to end.
  for (let i = 0; i < 200 && Object.keys(http.globalAgent.sockets).length > 0; i++) {
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  assert.deepStrictEqual(Object.keys(http.globalAgent.sockets), []);
  for (const connection of open) connection.destroy();
  web.close();
  assert.throws(() => http.get({ port: webPort, signal: {} }), { code: 'ERR_INVALID_ARG_TYPE' });
}

main().then(() => console.log('ok'));
