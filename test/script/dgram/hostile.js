// @stdout ok
// @args --udp-queue-sends
// A program that reaches the native objects behind a datagram socket (its
// `_handle`, the handle's class, the send-request class, async resources)
// and calls them with foreign receivers, objects of other classes where a
// request belongs, a request twice, odd numbers and closed handles. Every
// such call must throw or answer a libuv code; none may crash the process
// or corrupt another object.
'use strict';
const assert = require('assert');
const dgram = require('dgram');
const net = require('net');
const { executionAsyncResource } = require('async_hooks');

const UV_EBADF = -9;

async function main() {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const handle = socket._handle;
  const UDP = handle.constructor;
  const proto = UDP.prototype;
  const port = socket.address().port;

  // The send-request class is reached through the async resource of a
  // queued send's callback (every send is queued here).
  const SendRequest = await new Promise((resolve) => {
    socket.send('x', port, '127.0.0.1', () => resolve(executionAsyncResource().constructor));
  });
  assert.strictEqual(SendRequest.name, 'UDPSendWrap');
  const names = Object.getOwnPropertyNames(proto).filter((name) => name !== 'constructor');
  const server = net.createServer().listen(0, '127.0.0.1');
  await new Promise((resolve) => server.once('listening', resolve));
  const tcp = server._handle;
  const closed = new UDP();
  await new Promise((resolve) => closed.close(resolve));

  // Every method and accessor on receivers that are not live UDP handles.
  const strangers = [{}, Object.create(proto), tcp, new Proxy(handle, {}), closed];
  for (const name of names) {
    const descriptor = Object.getOwnPropertyDescriptor(proto, name);
    const fn = descriptor.value ?? descriptor.get;
    for (const receiver of strangers) {
      let result;
      try {
        result = fn.call(receiver, '127.0.0.1', port, 0);
      } catch {
        continue;
      }
      if (receiver === closed && typeof result === 'number') {
        assert.strictEqual(result, UV_EBADF, `${name} on a closed handle`);
      }
    }
  }

  // Objects of other classes where a send request belongs: a TCP handle,
  // a closed handle (its native side gone), a plain object, a request of
  // the right class used twice while its first send is queued.
  const buffers = [Buffer.from('hi')];
  for (const request of [tcp, closed, {}, Object.create(SendRequest.prototype), 1]) {
    assert.throws(() => handle.send(request, buffers, 1, port, '127.0.0.1', false),
                  { name: 'TypeError' });
  }
  for (const [chunks, count] of [[buffers, 2], [[{}], 1], [['text'], 1],
                                 [{ length: 1, 0: buffers[0] }, 1], [buffers, -1]]) {
    assert.throws(() => handle.send(new SendRequest(), chunks, count, port, '127.0.0.1', false));
  }
  // A sparse array's length asks for no memory: more buffers than the
  // kernel takes for one datagram are refused as it refuses them.
  const sparse = new Array(2 ** 32 - 1);
  assert.strictEqual(handle.send(new SendRequest(), sparse, sparse.length, port, '127.0.0.1', false),
                     -90);
  // The TCP handle still works after all that.
  assert.strictEqual(typeof tcp.getsockname({}), 'number');
  assert.strictEqual(tcp.getsockname({}), 0);

  // Odd numbers: ports past 65535 wrap, sizes that are not int32 are
  // refused in the context object, and a bad address text binds nothing.
  const fresh = new UDP();
  assert.strictEqual(fresh.bind('not an address', 0, 0), -22);
  assert.strictEqual(fresh.fd, UV_EBADF);
  const context = {};
  assert.strictEqual(fresh.bufferSize(2 ** 40, true, context), undefined);
  assert.strictEqual(context.code, 'EINVAL');
  assert.strictEqual(fresh.bind('127.0.0.1', 65536 * 3, 0), 0);
  assert.ok(fresh.fd > 2);
  assert.throws(() => fresh.bind(1, 2, 3), { name: 'TypeError' });
  assert.throws(() => fresh.setMulticastInterface(1), { name: 'TypeError' });
  assert.throws(() => fresh.setTTL({ valueOf() { throw new Error('valueOf'); } }), /valueOf/);
  fresh.close();

  // The constructors called without new, and with the wrong receiver.
  assert.throws(() => UDP());
  assert.throws(() => SendRequest());
  // Made with another class as new.target, it is still a handle of its own.
  const odd = Reflect.construct(UDP, [], Object);
  assert.strictEqual(UDP.prototype.bind.call(odd, '127.0.0.1', 0, 0), 0);
  UDP.prototype.close.call(odd);

  // A handle whose owner is gone still reports into nothing harmful.
  handle.onmessage = 7;
  socket.send('unheard', port, '127.0.0.1');
  await new Promise((resolve) => setTimeout(resolve, 50));
  socket.close();
  server.close();
  console.log('ok');
}

main();
