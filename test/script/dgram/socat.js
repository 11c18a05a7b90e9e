// @stdout ok
// socat on the other end: it sends a datagram to a socket of this program
// and prints the answer, and as a server it echoes the datagram it gets,
// over IPv4 and IPv6.
'use strict';
const assert = require('assert');
const dgram = require('dgram');
const { spawn } = require('child_process');
const { once } = require('events');

function run(args, input) {
  const child = spawn('socat', args, { stdio: ['pipe', 'pipe', 'inherit'] });
  let stdout = '';
  child.stdout.setEncoding('latin1').on('data', (chunk) => { stdout += chunk; });
  child.stdin.end(input);
  return { child, exited: once(child, 'close').then(([code]) => ({ code, stdout })) };
}

// socat sends, we answer to the address the datagram came from.
async function answerSocat() {
  const socket = dgram.createSocket('udp4');
  socket.on('message', (msg, rinfo) => {
    assert.strictEqual(rinfo.address, '127.0.0.1');
    socket.send([Buffer.from('got '), msg], rinfo.port, rinfo.address);
  });
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const { exited } = run(['-t', '2', '-', `UDP4-SENDTO:127.0.0.1:${socket.address().port}`],
                         'hello\n');
  assert.deepStrictEqual(await exited, { code: 0, stdout: 'got hello\n' });
  socket.close();
}

// A free port for socat to listen on (a port this program bound and let go).
async function freePort(type, host) {
  const probe = dgram.createSocket(type);
  await new Promise((resolve) => probe.bind(0, host, resolve));
  const { port } = probe.address();
  probe.close();
  await once(probe, 'close');
  return port;
}

// We send to socat's server until it answers (it may not be listening yet).
async function askSocat(type, host, bracketed) {
  const port = await freePort(type, host);
  const server = run([`${type.toUpperCase()}-RECVFROM:${port},bind=${bracketed}`,
                      'PIPE'], '');
  const socket = dgram.createSocket(type);
  const payload = Buffer.alloc(1200, `datagram from ${type} `);
  const answered = once(socket, 'message');
  const timer = setInterval(() => socket.send(payload, port, host), 100);
  socket.send(payload, port, host);
  const [msg, rinfo] = await answered;
  clearInterval(timer);
  assert.deepStrictEqual(rinfo, { address: host, family: type === 'udp4' ? 'IPv4' : 'IPv6',
                                  port, size: 1200 });
  assert.ok(msg.equals(payload));
  socket.close();
  server.child.kill();
  await server.exited;
}

async function main() {
  await answerSocat();
  await askSocat('udp4', '127.0.0.1', '127.0.0.1');
  await askSocat('udp6', '::1', '[::1]');
  console.log('ok');
}

main();
