// @stdout accepted, refused
// @stdout children differ
'use strict';
// A program's use of the crypto module: a TCP server hands each client a
// random challenge and checks the answer in constant time; one client
// answers right, one wrong. Then two child processes each print random
// bytes and a UUID: separate processes never share their random stream.
const assert = require('assert');
const net = require('net');
const { spawnSync } = require('child_process');
const { randomBytes, randomUUID, timingSafeEqual } = require('crypto');

const server = net.createServer((socket) => {
  const challenge = randomBytes(16);
  socket.write(challenge.toString('hex'));
  socket.once('data', (answer) => {
    const ok = answer.length === 32 && timingSafeEqual(Buffer.from(answer.toString(), 'hex'),
                                                       challenge);
    socket.end(ok ? 'accepted' : 'refused');
  });
});

function client(port, honest) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let reply = '';
    socket.setEncoding('utf8');
    socket.once('data', (challenge) => {
      socket.on('data', (chunk) => { reply += chunk; });
      socket.write(honest ? challenge : randomBytes(16).toString('hex'));
    });
    socket.on('end', () => resolve(reply));
    socket.on('error', reject);
  });
}

server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();
  const replies = [await client(port, true), await client(port, false)];
  server.close();
  console.log(replies.join(', '));

  const print = "console.log(require('crypto').randomBytes(16).toString('hex'), " +
                'crypto.randomUUID())';
  const outputs = [1, 2].map(() => {
    const child = spawnSync(process.execPath, ['-e', print], { encoding: 'utf8' });
    assert.strictEqual(child.status, 0, child.stderr);
    return child.stdout;
  });
  assert.notStrictEqual(outputs[0], outputs[1]);
  assert.notStrictEqual(outputs[0], `${randomBytes(16).toString('hex')} ${randomUUID()}\n`);
  console.log('children differ');
});
