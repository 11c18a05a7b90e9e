// @stdout ok
// Datagrams between two sockets of this program over 127.0.0.1 and ::1, as
// a program uses the module: every form of send (a string, a view, a slice
// of one, a batch of chunks sent as one datagram, an empty datagram), the
// callbacks and 'message' events they cause, a connected socket and its
// names, a host name looked up, and closing.
'use strict';
const assert = require('assert');
const dgram = require('dgram');
const { once } = require('events');

async function exchange(type, host) {
  const receiver = dgram.createSocket(type);
  const got = [];
  receiver.on('message', (msg, rinfo) => got.push({ text: msg.toString(), rinfo }));
  receiver.bind(0, host);
  await once(receiver, 'listening');
  const { port, address, family } = receiver.address();
  assert.deepStrictEqual({ address, family }, { address: host, family: type === 'udp4' ? 'IPv4' : 'IPv6' });

  const sender = dgram.createSocket({ type });
  const sent = [];
  const done = (error, bytes) => sent.push(error ?? bytes);
  sender.send('one', port, host, done);
  sender.send(Buffer.from('xxtwoxx'), 2, 3, port, host, done);
  sender.send(['th', new Uint8Array([114, 101]), new DataView(Buffer.from('e').buffer)], port,
              host, done);
  sender.send(Buffer.alloc(0), port, host, done);
  sender.send('four', port, host);
  while (got.length < 5) await once(receiver, 'message');
  // Datagrams over the loopback arrive in order.
  assert.deepStrictEqual(got.map((m) => m.text), ['one', 'two', 'three', '', 'four']);
  assert.deepStrictEqual(sent, [3, 3, 5, 0]);
  const from = sender.address();
  for (const { text, rinfo } of got) {
    assert.deepStrictEqual(rinfo, { address: host, family: from.family, port: from.port,
                                    size: Buffer.byteLength(text) });
  }

  // Received buffers keep their bytes while later datagrams arrive: short
  // ones are copied out of the area read into, long ones take it over.
  const held = [];
  const hold = (msg) => held.push(msg);
  receiver.on('message', hold);
  const payloads = ['a', 'L', 'b', 'M', 'c'].map((c) => Buffer.alloc(c === c.toLowerCase() ? 64 : 5000, c));
  for (const payload of payloads) sender.send(payload, port, host);
  while (held.length < payloads.length) await once(receiver, 'message');
  receiver.off('message', hold);
  assert.deepStrictEqual(held, payloads);
  got.length = 0;

  // A connected socket sends without an address and hears only its peer.
  const peer = dgram.createSocket(type);
  await new Promise((resolve) => peer.connect(port, host, resolve));
  assert.deepStrictEqual(peer.remoteAddress(), { address: host, family: from.family, port });
  assert.throws(() => peer.send(Buffer.from('x'), 0, 1, port, host),
                { code: 'ERR_SOCKET_DGRAM_IS_CONNECTED' });
  assert.throws(() => peer.connect(port, host), { code: 'ERR_SOCKET_DGRAM_IS_CONNECTED' });
  const bytes = await new Promise((resolve, reject) =>
    peer.send('connected', (error, n) => (error ? reject(error) : resolve(n))));
  assert.strictEqual(bytes, 9);
  await once(receiver, 'message');
  assert.strictEqual(got.pop().text, 'connected');
  peer.disconnect();
  assert.throws(() => peer.remoteAddress(), { code: 'ERR_SOCKET_DGRAM_NOT_CONNECTED' });
  assert.throws(() => peer.disconnect(), { code: 'ERR_SOCKET_DGRAM_NOT_CONNECTED' });
  // Disconnected, it sends to any address again.
  peer.send('again', port, host);
  await once(receiver, 'message');
  assert.strictEqual(got.pop().text, 'again');

  for (const socket of [receiver, sender, peer]) {
    socket.close();
    await once(socket, 'close');
    assert.throws(() => socket.send('late', port, host), { code: 'ERR_SOCKET_DGRAM_NOT_RUNNING' });
    assert.throws(() => socket.address(), { code: 'ERR_SOCKET_DGRAM_NOT_RUNNING' });
  }
}

async function main() {
  await exchange('udp4', '127.0.0.1');
  await exchange('udp6', '::1');

  // A host name is looked up in the socket's family; sends made before the
  // socket is bound wait for the bind, then each for its own look-up.
  const receiver = dgram.createSocket('udp4', function onMessage(msg, rinfo) {
    assert.strictEqual(this, receiver);
    texts.push(`${msg} ${rinfo.address}`);
  });
  const texts = [];
  await new Promise((resolve) => receiver.bind({ port: 0, address: 'localhost' }, resolve));
  const sender = dgram.createSocket('udp4');
  for (const text of ['a', 'b', 'c']) sender.send(text, receiver.address().port, 'localhost');
  while (texts.length < 3) await once(receiver, 'message');
  assert.deepStrictEqual(texts.sort(), ['a 127.0.0.1', 'b 127.0.0.1', 'c 127.0.0.1']);
  receiver.close();
  sender.close();
}

main().then(() => console.log('ok'));
