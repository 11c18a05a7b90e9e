// @stdout ok
// An echo server and a client over TCP on 127.0.0.1 and ::1 and over a
// socket path, each with half-close: the client ends its side first, the
// server still answers after seeing the end, and both sides then close.
'use strict';
const assert = require('assert');
const net = require('net');
const os = require('os');
const path = require('path');

function echoOnce(listenArgs, connectArgs) {
  return new Promise((resolve, reject) => {
    const events = [];
    const server = net.createServer({ allowHalfOpen: true }, (socket) => {
      let received = '';
      socket.setEncoding('utf8');
      socket.on('data', (chunk) => { received += chunk; });
      socket.on('end', () => {
        events.push(`server end ${received}`);
        socket.end(`echo:${received}`);
      });
      socket.on('close', () => events.push('server socket close'));
    });
    server.on('error', reject);
    server.listen(...listenArgs, () => {
      const address = server.address();
      const client = net.connect(...connectArgs(address), () => {
        events.push(`connect ${client.remoteFamily ?? 'path'}`);
        client.write('hello ');
        client.end('world');
      });
      let reply = '';
      client.setEncoding('utf8');
      client.on('data', (chunk) => { reply += chunk; });
      client.on('end', () => events.push(`client end ${reply}`));
      client.on('error', reject);
      client.on('close', (hadError) => {
        events.push(`client close ${hadError} ${client.bytesWritten} ${client.bytesRead}`);
        server.close(() => resolve(events));
      });
    });
  });
}

(async () => {
  const v4 = await echoOnce([0, '127.0.0.1'], (a) => [a.port, a.address]);
  assert.deepStrictEqual(v4.filter((e) => !e.startsWith('server socket')), [
    'connect IPv4', 'server end hello world', 'client end echo:hello world',
    'client close false 11 16',
  ]);
  let v6;
  try {
    v6 = await echoOnce([{ port: 0, host: '::1' }], (a) => [{ port: a.port, host: '::1' }]);
  } catch (error) {
    // A machine without an IPv6 loopback.
    assert.strictEqual(error.code, 'EADDRNOTAVAIL');
  }
  if (v6 !== undefined) assert.strictEqual(v6[0], 'connect IPv6');

  const socketPath = path.join(os.tmpdir(), `fesk-echo-${process.pid}.sock`);
  const local = await echoOnce([socketPath], (a) => {
    assert.strictEqual(a, socketPath);
    return [socketPath];
  });
  assert.deepStrictEqual(local.filter((e) => !e.startsWith('server socket')), [
    'connect path', 'server end hello world', 'client end echo:hello world',
    'client close false 11 16',
  ]);
  assert.ok(local.includes('server socket close'));
  console.log('ok');
})().catch((error) => { console.error(error); process.exit(1); });
