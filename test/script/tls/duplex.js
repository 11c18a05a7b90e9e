// @stdout ok
// TLS and HTTP over streams that are no sockets: a TLS client and a TLS
// server (fed with emit('connection')) over an in-memory duplex pair, an
// HTTP request and its answer over that TLS connection and over the bare
// pair, a duplex that fails mid-connection, and a server that reads a
// plain-text STARTTLS line before it starts TLS on the same TCP socket,
// where the client's first TLS bytes already sit in the socket's buffer.
'use strict';
const assert = require('assert');
const fs = require('fs');
const http = require('http');
const net = require('net');
const path = require('path');
const { Duplex } = require('stream');
const tls = require('tls');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const read = (name) => fs.readFileSync(path.join(fixtures, name));
const ca = read('x509/ca.pem');
const identity = { key: read('tls/localhost.key'), cert: read('tls/localhost.pem') };

// Two duplexes: what one writes, the other reads.
function duplexPair() {
  const ends = [];
  for (let i = 0; i < 2; i++) {
    ends.push(new Duplex({
      read() {},
      write(chunk, encoding, callback) {
        ends[1 - i].push(chunk);
        callback();
      },
      final(callback) {
        ends[1 - i].push(null);
        callback();
      },
    }));
  }
  return ends;
}

function once(emitter, event) {
  return new Promise((resolve) => emitter.once(event, resolve));
}

async function tlsOverPair() {
  const [clientEnd, serverEnd] = duplexPair();
  const server = tls.createServer(identity, (socket) => {
    socket.setEncoding('utf8');
    socket.on('data', (text) => socket.end(text.toUpperCase()));
  });
  server.emit('connection', serverEnd);
  const client = tls.connect({ socket: clientEnd, ca, servername: 'localhost' });
  await once(client, 'secureConnect');
  assert.strictEqual(client.authorized, true);
  assert.strictEqual(client.remoteAddress, undefined);
  client.end('over a pair');
  let answer = '';
  client.setEncoding('utf8');
  client.on('data', (text) => { answer += text; });
  await once(client, 'close');
  assert.strictEqual(answer, 'OVER A PAIR');
  assert.strictEqual(clientEnd.destroyed, true);
}

function answerPath(req, res) {
  let body = '';
  req.setEncoding('utf8');
  req.on('data', (text) => { body += text; });
  req.on('end', () => res.end(`${req.method} ${req.url} ${body}`));
}

function request(createConnection, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ method: 'POST', path: '/over', createConnection }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve([res.statusCode, text]));
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function httpOverTlsOverPair() {
  const [clientEnd, serverEnd] = duplexPair();
  const httpServer = http.createServer(answerPath);
  const tlsServer = tls.createServer(identity, (socket) => httpServer.emit('connection', socket));
  tlsServer.emit('connection', serverEnd);
  const answer = await request(() => tls.connect({ socket: clientEnd, ca, servername: 'localhost' }),
                               'sealed');
  assert.deepStrictEqual(answer, [200, 'POST /over sealed']);
}

async function httpOverPair() {
  const [clientEnd, serverEnd] = duplexPair();
  const httpServer = http.createServer(answerPath);
  httpServer.emit('connection', serverEnd);
  assert.deepStrictEqual(await request(() => clientEnd, 'bare'), [200, 'POST /over bare']);
}

// The client's duplex fails before the handshake ends: the TLS socket
// reports that error and closes.
async function failingDuplex() {
  const [clientEnd] = duplexPair();
  const client = tls.connect({ socket: clientEnd, ca, servername: 'localhost' });
  const failed = once(client, 'error');
  clientEnd.destroy(new Error('tunnel gone'));
  assert.strictEqual((await failed).message, 'tunnel gone');
  await once(client, 'close');
  assert.throws(() => tls.connect({ socket: {} }), { code: 'ERR_INVALID_ARG_TYPE' });
}

async function startTls() {
  const command = 'STARTTLS\n';
  const server = net.createServer((raw) => {
    const chunks = [];
    const onData = (chunk) => {
      chunks.push(chunk);
      const all = Buffer.concat(chunks);
      // Waits until some of the client's handshake came behind the command.
      if (all.length <= command.length) return;
      raw.off('data', onData);
      raw.pause();
      assert.strictEqual(all.subarray(0, command.length).toString(), command);
      raw.unshift(all.subarray(command.length));
      assert.ok(raw.readableLength > 0);
      const secure = new tls.TLSSocket(raw, { isServer: true,
                                             secureContext: tls.createSecureContext(identity) });
      secure.on('data', (text) => secure.end(`secret ${text}`));
    };
    raw.on('data', onData);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const raw = net.connect(server.address().port, '127.0.0.1');
  await once(raw, 'connect');
  raw.write(command);
  const client = tls.connect({ socket: raw, ca, servername: 'localhost' });
  await once(client, 'secureConnect');
  client.end('hello');
  let answer = '';
  client.setEncoding('utf8');
  client.on('data', (text) => { answer += text; });
  await once(client, 'close');
  assert.strictEqual(answer, 'secret hello');
  server.close();
}

(async () => {
  await tlsOverPair();
  await httpOverTlsOverPair();
  await httpOverPair();
  await failingDuplex();
  await startTls();
  console.log('ok');
})();
