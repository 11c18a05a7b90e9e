// @stdout ok
'use strict';
// child.send() with a handle: a listening server, an accepted socket and a
// bound datagram socket go to the child, which serves them; each callback
// comes once the handle is written, the parent's socket is closed after it,
// and what cannot be sent (an unbound datagram socket too) is refused. A line that names a handle that never came is the peer's
// fault, reported as an error in the child.
const assert = require('assert');
const dgram = require('dgram');
const net = require('net');
const path = require('path');
const { fork } = require('child_process');

const child = fork(path.join(__dirname, 'fixtures', 'handle_child.js'));
assert.throws(() => child.send('x', {}), { code: 'ERR_INVALID_HANDLE_TYPE' });
assert.throws(() => child.send('x', new net.Socket()), { code: 'ERR_INVALID_ARG_VALUE' });
const unbound = dgram.createSocket('udp4');
assert.throws(() => child.send('x', unbound), { code: 'ERR_INVALID_ARG_VALUE' });
unbound.close();
assert.throws(() => child.send('x', null, 'keepOpen'), { code: 'ERR_INVALID_ARG_TYPE' });

const nextMessage = () => new Promise((resolve) => child.once('message', resolve));

function readAll(port) {
  return new Promise((resolve, reject) => {
    let text = '';
    net.connect(port, '127.0.0.1')
      .setEncoding('utf8')
      .on('data', (data) => { text += data; })
      .on('end', () => resolve(text))
      .on('error', reject);
  });
}

async function main() {
  assert.strictEqual(await nextMessage(), 'ready');

  // A server: the parent stops listening once it is sent, so only the child
  // can answer.
  const server = net.createServer(() => assert.fail('the parent closed its server'));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  const sentServer = new Promise((resolve) => {
    child.send({ what: 'server' }, server, (error) => {
      assert.ifError(error);
      server.close(resolve);
    });
  });
  assert.strictEqual(await nextMessage(), 'serving');
  await sentServer;
  assert.match(await readAll(port), /^child \d+ serves\n$/);
  assert.match(await readAll(port), /^child \d+ serves\n$/);

  // An accepted socket: the child greets the client and ends it.
  let parentSocket;
  const second = net.createServer({ pauseOnConnect: true }, (socket) => {
    parentSocket = socket;
    child.send({ what: 'socket', note: 'hi' }, socket, (error) => {
      assert.ifError(error);
      assert.strictEqual(socket.destroyed, true);
    });
  });
  await new Promise((resolve) => second.listen(0, '127.0.0.1', resolve));
  assert.strictEqual(await readAll(second.address().port), 'child has the socket: hi\n');
  assert.strictEqual(parentSocket.destroyed, true);
  second.close();

  // A bound datagram socket: once the parent closed its own, only the
  // child answers.
  const bound = dgram.createSocket('udp4');
  await new Promise((resolve) => bound.bind(0, '127.0.0.1', resolve));
  const udpPort = bound.address().port;
  const sentDatagrams = new Promise((resolve) => {
    child.send({ what: 'dgram' }, bound, (error) => {
      assert.ifError(error);
      bound.close(resolve);
    });
  });
  assert.strictEqual(await nextMessage(), 'datagrams');
  await sentDatagrams;
  const asker = dgram.createSocket('udp4');
  const answer = new Promise((resolve) => asker.once('message', (data) => resolve(`${data}`)));
  asker.send('ping', udpPort, '127.0.0.1');
  assert.strictEqual(await answer, `child udp4 ${udpPort} got ping`);
  asker.close();

  // A handle line without its handle.
  child.channel.write('\u0001{"type":"server","message":1}\n');
  assert.deepStrictEqual(await nextMessage(), { error: 'ERR_IPC_BAD_MESSAGE' });
  child.send('stop');
}

let done = false;
main().then(() => { done = true; });
child.on('exit', (code, signal) => {
  assert.deepStrictEqual([code, signal, done], [0, null, true]);
  console.log('ok');
});
