// @stdout ok
// @timeout 60
// A server that .pipe()s a file larger than the sockets' buffers into each
// TLS connection, against clients that leave mid-file while the server's
// writes are still queued: openssl s_client killed, openssl s_client ending
// its session (close_notify, then the end of the stream), and a client that
// ends its side or drops the connection after its first bytes. As a TCP
// socket would, every server socket ends or fails, and closes.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const tls = require('tls');
const { spawn } = require('child_process');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const read = (name) => fs.readFileSync(path.join(fixtures, name));
const dir = fs.mkdtempSync(`${process.env.TMPDIR || '/tmp'}/fesk-tls-gone-`);
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
// Sparse: no disk.
const big = path.join(dir, 'big');
fs.writeFileSync(big, '');
fs.truncateSync(big, 256 << 20);

// How each client leaves once its first bytes have come.
const sClient = (leave) => (port) => {
  const child = spawn('openssl', ['s_client', '-connect', `127.0.0.1:${port}`, '-quiet',
                                  '-no_ign_eof'], { stdio: ['pipe', 'pipe', 'ignore'] });
  child.stdout.once('data', () => leave(child));
  child.stdout.resume();
  return new Promise((resolve) => child.on('close', resolve));
};
const fesk = (leave) => (port) => new Promise((resolve) => {
  const socket = tls.connect({ port, host: 'localhost', ca: read('x509/ca.pem') });
  socket.on('error', () => {});
  socket.once('data', () => leave(socket));
  socket.on('close', resolve);
});
const clients = {
  'openssl killed': sClient((child) => child.kill('SIGKILL')),
  // The end of its input ends the session.
  'openssl quits': sClient((child) => child.stdin.end()),
  'fesk client ends': fesk((socket) => { socket.end(); socket.resume(); }),
  'fesk client drops': fesk((socket) => socket.destroy()),
};

async function main() {
  for (const [name, client] of Object.entries(clients)) {
    let closed;
    const done = new Promise((resolve) => { closed = resolve; });
    const server = tls.createServer({ key: read('tls/localhost.key'),
                                      cert: read('tls/localhost.pem') }, (socket) => {
      socket.on('error', () => {});
      socket.on('close', () => closed(socket));
      fs.createReadStream(big).pipe(socket);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    await client(server.address().port);
    const timer = setTimeout(() => assert.fail(`${name}: the server's socket never closed`),
                             10000);
    const socket = await done;
    clearTimeout(timer);
    assert.ok(socket.bytesWritten < 256 << 20, `${name}: the whole file went`);
    server.close();
  }
  console.log('ok');
}
main();
