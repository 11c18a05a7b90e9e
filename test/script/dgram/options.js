// @stdout ok
// What a program is told when it asks for something wrong (coded errors,
// thrown before anything reaches the socket), socket options and buffer
// sizes read back from the kernel, binding errors, and a socket that no
// longer keeps the program alive once unreferenced.
'use strict';
const assert = require('assert');
const dgram = require('dgram');
const { once } = require('events');

async function main() {
  const socket = dgram.createSocket('udp4');
  const cases = [
    [() => dgram.createSocket('udp5'), 'ERR_SOCKET_BAD_TYPE'],
    [() => dgram.createSocket({}), 'ERR_SOCKET_BAD_TYPE'],
    [() => dgram.createSocket({ type: 'udp4', recvBufferSize: -1 }), 'ERR_OUT_OF_RANGE'],
    [() => dgram.createSocket({ type: 'udp4', lookup: 1 }), 'ERR_INVALID_ARG_TYPE'],
    [() => dgram.createSocket({ type: 'udp4', signal: {} }), 'ERR_INVALID_ARG_TYPE'],
    [() => socket.bind(65536), 'ERR_SOCKET_BAD_PORT'],
    [() => socket.bind(0, 7), 'ERR_INVALID_ARG_TYPE'],
    [() => socket.bind({ fd: -1 }), 'ERR_OUT_OF_RANGE'],
    [() => socket.send('x', 0, '127.0.0.1'), 'ERR_SOCKET_BAD_PORT'],
    [() => socket.send('x', 'port'), 'ERR_SOCKET_BAD_PORT'],
    [() => socket.send(7, 9), 'ERR_INVALID_ARG_TYPE'],
    [() => socket.send(['x', 7], 9), 'ERR_INVALID_ARG_TYPE'],
    [() => socket.send('x', 9, 7), 'ERR_INVALID_ARG_TYPE'],
    [() => socket.send(Buffer.alloc(4), 2, 3, 9), 'ERR_BUFFER_OUT_OF_BOUNDS'],
    [() => socket.send(Buffer.alloc(4), 5, 0, 9), 'ERR_BUFFER_OUT_OF_BOUNDS'],
    [() => socket.connect(0), 'ERR_SOCKET_BAD_PORT'],
    [() => socket.connect(9, 7), 'ERR_INVALID_ARG_TYPE'],
    [() => socket.connect(9, '127.0.0.1', 'cb'), 'ERR_INVALID_ARG_TYPE'],
    [() => socket.disconnect(), 'ERR_SOCKET_DGRAM_NOT_CONNECTED'],
    [() => socket.remoteAddress(), 'ERR_SOCKET_DGRAM_NOT_CONNECTED'],
    [() => socket.setTTL('1'), 'ERR_INVALID_ARG_TYPE'],
    [() => socket.setMulticastTTL(null), 'ERR_INVALID_ARG_TYPE'],
    [() => socket.setMulticastInterface(1), 'ERR_INVALID_ARG_TYPE'],
    [() => socket.addMembership(), 'ERR_MISSING_ARGS'],
    [() => socket.addMembership('224.0.0.114', 1), 'ERR_INVALID_ARG_TYPE'],
    [() => socket.addSourceSpecificMembership('10.0.0.1'), 'ERR_INVALID_ARG_TYPE'],
    [() => socket.setRecvBufferSize(-1), 'ERR_SOCKET_BAD_BUFFER_SIZE'],
    [() => socket.setSendBufferSize(1.5), 'ERR_SOCKET_BAD_BUFFER_SIZE'],
    // Before it is bound there is no socket to ask.
    [() => socket.getRecvBufferSize(), 'ERR_SOCKET_BUFFER_SIZE'],
    [() => socket.setTTL(1), 'EBADF'],
  ];
  for (const [call, code] of cases) assert.throws(call, { code }, call.toString());

  // Options set at creation apply once bound; Linux keeps twice the size asked.
  const sized = dgram.createSocket({ type: 'udp4', recvBufferSize: 65536, sendBufferSize: 32768 });
  await new Promise((resolve) => sized.bind(0, '127.0.0.1', resolve));
  assert.strictEqual(sized.getRecvBufferSize(), 131072);
  assert.strictEqual(sized.getSendBufferSize(), 65536);
  sized.setRecvBufferSize(8192);
  assert.strictEqual(sized.getRecvBufferSize(), 16384);
  assert.strictEqual(sized.setTTL(9), 9);
  assert.strictEqual(sized.setMulticastTTL(2), 2);
  assert.strictEqual(sized.setMulticastLoopback(false), false);
  sized.setBroadcast(true);
  sized.setMulticastInterface('127.0.0.1');
  assert.throws(() => sized.setTTL(0), { code: 'EINVAL', syscall: 'setTTL' });
  assert.throws(() => sized.setMulticastInterface('nowhere'), { code: 'EINVAL' });
  assert.throws(() => sized.addMembership('127.0.0.1'), { code: 'EINVAL', syscall: 'addMembership' });
  assert.throws(() => sized.bind(0), { code: 'ERR_SOCKET_ALREADY_BOUND' });

  // A port in use: the bind's error goes to 'error', and the socket can
  // bind again afterwards.
  const second = dgram.createSocket('udp4');
  second.bind(sized.address().port, '127.0.0.1');
  const [error] = await once(second, 'error');
  assert.strictEqual(error.code, 'EADDRINUSE');
  assert.strictEqual(error.syscall, 'bind');
  assert.strictEqual(error.port, sized.address().port);
  await new Promise((resolve) => second.bind(0, '127.0.0.1', resolve));

  // reuseAddr lets two sockets share a port.
  const shared = [1, 2].map(() => dgram.createSocket({ type: 'udp4', reuseAddr: true }));
  await new Promise((resolve) => shared[0].bind(0, '127.0.0.1', resolve));
  await new Promise((resolve) => shared[1].bind(shared[0].address().port, '127.0.0.1', resolve));

  // A socket made with an aborted signal closes; one whose signal aborts
  // later closes then.
  const controller = new AbortController();
  const aborted = dgram.createSocket({ type: 'udp4', signal: AbortSignal.abort() });
  const later = dgram.createSocket({ type: 'udp4', signal: controller.signal });
  await once(aborted, 'close');
  controller.abort();
  await once(later, 'close');

  for (const s of [socket, sized, second, ...shared]) s.close();
  // An unreferenced bound socket does not keep the program running: it
  // ends on its own after printing.
  const idle = dgram.createSocket('udp6');
  idle.bind(0, '::1', () => idle.unref());
  console.log('ok');
}

main();
