// @stdout server ok
// @stdout client ok
// @stdout gone ok
// @stdout refused ok
'use strict';
// pipeline() of a file into a TLS socket, as a server sending a file and a
// client uploading one do: openssl s_client receives the file whole, a fesk
// server receives a client's file whether the client pipes it before or
// after its handshake, and what a plain TCP socket brings, relayed, a client
// that vanishes mid-file ends the pipeline with an error, and a server whose
// certificate the client refuses gets none of the file.
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const path = require('path');
const tls = require('tls');
const { spawn } = require('child_process');
const { pipeline } = require('stream');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const read = (name) => fs.readFileSync(path.join(fixtures, name));
const options = { key: read('tls/localhost.key'), cert: read('tls/localhost.pem') };
const dir = fs.mkdtempSync(`${process.env.TMPDIR || '/tmp'}/fesk-tls-pipe-`);
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
const file = path.join(dir, 'data');
const data = crypto.randomBytes(3 * 1024 * 1024 + 4097);
fs.writeFileSync(file, data);
const digest = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

const listening = (server) =>
  new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));

// A server that pipes `name` into every connection once it is secure;
// each pipeline's outcome goes to `outcomes`.
async function fileServer(outcomes, name = file) {
  const server = tls.createServer(options, (socket) => {
    const source = fs.createReadStream(name);
    pipeline(source, socket, (error) => outcomes.push({ error, source, socket }));
  });
  return { server, port: await listening(server) };
}

// openssl s_client's standard output for one connection; `onData` sees
// each piece with the child.
function sClient(port, onData = () => {}) {
  const child = spawn('openssl', ['s_client', '-connect', `127.0.0.1:${port}`, '-quiet',
                                  '-ign_eof'], { stdio: ['pipe', 'pipe', 'ignore'] });
  const chunks = [];
  child.stdout.on('data', (chunk) => {
    chunks.push(chunk);
    onData(chunk, child);
  });
  return new Promise((resolve) => child.on('close', () => resolve(Buffer.concat(chunks))));
}

const settled = (outcomes) => new Promise((resolve) => {
  const look = () => (outcomes.length > 0 ? resolve(outcomes.shift()) : setTimeout(look, 5));
  look();
});

async function server() {
  const outcomes = [];
  const { server: tlsServer, port } = await fileServer(outcomes);
  const got = await sClient(port);
  const { error } = await settled(outcomes);
  assert.strictEqual(error, undefined);
  assert.strictEqual(got.length, data.length);
  assert.strictEqual(digest(got), digest(data));
  tlsServer.close();
  console.log('server ok');
}

async function client() {
  const received = [];
  const collector = tls.createServer(options, (socket) => {
    const chunks = [];
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => { received.push(Buffer.concat(chunks)); socket.end(); });
  });
  const port = await listening(collector);
  const connectOptions = { port, host: 'localhost', ca: read('x509/ca.pem') };
  for (const when of ['at once', 'once secure']) {
    const socket = tls.connect(connectOptions);
    if (when === 'once secure') await new Promise((resolve) => socket.once('secureConnect', resolve));
    await new Promise((resolve, reject) => pipeline(fs.createReadStream(file), socket,
                                                    (e) => (e ? reject(e) : resolve())));
    const got = await settled(received);
    assert.strictEqual(digest(got), digest(data), when);
  }
  // A relay: what a plain TCP server sends goes on through TLS.
  const plain = net.createServer((socket) => fs.createReadStream(file).pipe(socket));
  const plainPort = await listening(plain);
  const socket = tls.connect(connectOptions);
  await new Promise((resolve) => socket.once('secureConnect', resolve));
  const from = net.connect(plainPort, '127.0.0.1');
  await new Promise((resolve) => from.once('connect', resolve));
  await new Promise((resolve, reject) => pipeline(from, socket,
                                                  (e) => (e ? reject(e) : resolve())));
  assert.strictEqual(digest(await settled(received)), digest(data), 'relayed');
  plain.close();
  collector.close();
  console.log('client ok');
}

async function gone() {
  const outcomes = [];
  // More than the sockets' buffers hold (a sparse file: no disk).
  const big = path.join(dir, 'big');
  fs.writeFileSync(big, '');
  fs.truncateSync(big, 64 << 20);
  const { server: tlsServer, port } = await fileServer(outcomes, big);
  // Stopped at its first bytes, then killed with the rest unread: its
  // system answers the server's next bytes with a reset.
  let stopped = false;
  await sClient(port, (chunk, child) => {
    if (stopped) return;
    stopped = true;
    child.kill('SIGSTOP');
    setTimeout(() => child.kill('SIGKILL'), 200);
  });
  const { error, source, socket } = await settled(outcomes);
  assert.ok(error instanceof Error, 'the pipeline failed');
  assert.ok(source.destroyed && socket.destroyed, 'both ends destroyed');
  tlsServer.close();
  console.log('gone ok');
}

async function refused() {
  let bytes = 0;
  const untrusted = tls.createServer(options, (socket) => {
    socket.on('data', (chunk) => { bytes += chunk.length; });
    socket.on('error', () => {});
  });
  const port = await listening(untrusted);
  // No CA given: the client refuses the server's certificate.
  const socket = tls.connect({ port, host: 'localhost' });
  const error = await new Promise((resolve) => pipeline(fs.createReadStream(file), socket, resolve));
  assert.ok(error instanceof Error, 'the pipeline failed');
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.strictEqual(bytes, 0, 'the refused server got none of the file');
  untrusted.close();
  console.log('refused ok');
}

server().then(client).then(gone).then(refused);
