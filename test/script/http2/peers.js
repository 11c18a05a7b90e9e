// @stdout ok
// @timeout 60
// fesk's HTTP/2 against nghttp2's own tools, with and without TLS: the
// client fetches from nghttpd, the server answers nghttp (a body up, many
// streams at once), and a client that vanishes in the middle of a large
// answer leaves the server's stream closed and the server serving.
'use strict';
const assert = require('assert');
const { execFile, spawn } = require('child_process');
const fs = require('fs');
const http2 = require('http2');
const net = require('net');
const os = require('os');
const path = require('path');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const keyFile = path.join(fixtures, 'tls/localhost.key');
const certFile = path.join(fixtures, 'tls/localhost.pem');
const ca = fs.readFileSync(path.join(fixtures, 'x509/ca.pem'));
const tlsOptions = { key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) };
const once = (emitter, event) => new Promise((resolve) => emitter.once(event, (...a) => resolve(a)));

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// nghttpd serving `root` on a free port until stopped.
async function nghttpd(root, secure) {
  const port = await freePort();
  const args = ['-a', '127.0.0.1', '-d', root, `${port}`];
  const child = spawn('nghttpd', secure ? [...args, keyFile, certFile] : ['--no-tls', ...args],
                      { stdio: 'ignore' });
  // It listens within moments; try until it answers.
  for (let i = 0; i < 100; i++) {
    const up = await new Promise((resolve) => {
      const probe = net.connect(port, '127.0.0.1', () => { probe.destroy(); resolve(true); });
      probe.on('error', () => resolve(false));
    });
    if (up) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return { port, stop: () => child.kill() };
}

function nghttp(args) {
  return new Promise((resolve) => {
    execFile('nghttp', args, { maxBuffer: 64 << 20 }, (error, stdout, stderr) =>
      resolve({ code: error ? error.code : 0, stdout, stderr }));
  });
}

function fetch(client, headers) {
  return new Promise((resolve, reject) => {
    const req = client.request(headers);
    const chunks = [];
    let head;
    req.on('response', (h) => { head = h; });
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve([head, Buffer.concat(chunks).toString()]));
    req.on('error', reject);
  });
}

async function clientAgainstNghttpd(root) {
  for (const secure of [false, true]) {
    const server = await nghttpd(root, secure);
    const authority = `${secure ? 'https' : 'http'}://localhost:${server.port}`;
    const client = http2.connect(authority, { ca, host: '127.0.0.1' });
    const [[head, body], [missing]] = await Promise.all([
      fetch(client, { ':path': '/index.html' }),
      fetch(client, { ':path': '/none' }),
    ]);
    assert.strictEqual(head[':status'], 200);
    assert.strictEqual(body, 'served by nghttpd\n');
    assert.strictEqual(missing[':status'], 404);
    assert.strictEqual(client.remoteSettings.maxConcurrentStreams, 100);
    await new Promise((resolve) => client.close(resolve));
    server.stop();
  }
}

async function serverForNghttp() {
  const handler = (req, res) => {
    let size = 0;
    req.on('data', (chunk) => { size += chunk.length; });
    req.on('end', () => res.end(`${req.method} ${req.url} ${size}`));
  };
  for (const secure of [false, true]) {
    const server = secure ? http2.createSecureServer(tlsOptions, handler)
      : http2.createServer(handler);
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const base = `${secure ? 'https' : 'http'}://127.0.0.1:${server.address().port}`;
    const upload = path.join(os.tmpdir(), `fesk-h2-upload-${process.pid}`);
    fs.writeFileSync(upload, Buffer.alloc(300000, 'u'));
    let got = await nghttp(['-d', upload, `${base}/up`]);
    fs.rmSync(upload);
    assert.strictEqual(got.code, 0, got.stderr);
    assert.strictEqual(got.stdout, 'POST /up 300000');
    // Twenty streams at once on one connection.
    got = await nghttp(['-n', '-s', '-m', '20', `${base}/many`]);
    assert.strictEqual(got.code, 0, got.stderr);
    assert.strictEqual(got.stdout.split('\n').filter((line) => / 200 /.test(line)).length, 20);
    server.close();
  }
}

// A client that sends a request and goes away while the answer flows.
async function vanishingClient() {
  const server = http2.createServer();
  const closed = new Promise((resolve) => {
    server.on('stream', (stream) => {
      stream.on('error', () => {});
      stream.on('close', () => resolve([stream.destroyed, stream.writableFinished]));
      stream.respond();
      const chunk = Buffer.alloc(16384, 'x');
      const pump = () => {
        while (!stream.destroyed && stream.write(chunk));
        if (!stream.destroyed) stream.once('drain', pump);
      };
      pump();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const client = http2.connect(`http://127.0.0.1:${server.address().port}`);
  client.on('error', () => {});
  const req = client.request();
  req.on('error', () => {});
  await once(req, 'data');
  client.socket.destroy();
  assert.deepStrictEqual(await closed, [true, false]);
  // The server goes on serving.
  const other = http2.connect(`http://127.0.0.1:${server.address().port}`);
  const second = other.request();
  await once(second, 'data');
  other.destroy();
  server.close();
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-h2-'));
  fs.writeFileSync(path.join(root, 'index.html'), 'served by nghttpd\n');
  try {
    await clientAgainstNghttpd(root);
    await serverForNghttp();
    await vanishingClient();
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
  console.log('ok');
}

main();
