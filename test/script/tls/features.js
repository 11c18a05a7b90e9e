// @stdout ok
// TLS features between a server and a client on 127.0.0.1: the protocol
// both sides name in ALPN is chosen (the server's preference first), and a
// server that requires client certificates refuses a client without one,
// accepts the fixture client and never serves a client its CA did not sign.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const tls = require('tls');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const read = (name) => fs.readFileSync(path.join(fixtures, name));
const ca = read('x509/ca.pem');
const serverIdentity = { key: read('tls/localhost.key'), cert: read('tls/localhost.pem') };

function listen(options, onSecure) {
  return new Promise((resolve) => {
    const server = tls.createServer({ ...serverIdentity, ...options }, onSecure);
    server.on('tlsClientError', () => {});
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// Connects, waits for 'secureConnect' (or an error) and for the server's
// goodbye, and hands back the client.
function visit(port, options) {
  return new Promise((resolve) => {
    const client = tls.connect({ port, host: 'localhost', ca, ...options });
    let error = null;
    client.on('error', (e) => { error = e; });
    client.on('data', () => {});
    client.on('close', () => resolve({ client, error }));
  });
}

async function alpn() {
  const server = await listen({ ALPNProtocols: ['h2', 'http/1.1'] }, (socket) => {
    socket.end(String(socket.alpnProtocol));
  });
  const { port } = server.address();
  const { client } = await visit(port, { ALPNProtocols: ['http/1.1', 'h2'] });
  // The server's preference wins.
  assert.strictEqual(client.alpnProtocol, 'h2');
  const plain = await visit(port, {});
  assert.strictEqual(plain.client.alpnProtocol, false);
  server.close();
}

async function clientCertificates() {
  const seen = [];
  const server = await listen({ requestCert: true, ca }, (socket) => {
    seen.push(socket.getPeerCertificate().subject.CN);
    socket.end('welcome');
  });
  const { port } = server.address();
  const anonymous = await visit(port, {});
  assert.ok(anonymous.error !== null, 'a client without a certificate is refused');
  const known = await visit(port, { key: read('tls/client.key'), cert: read('tls/client.pem') });
  assert.strictEqual(known.error, null);
  // A certificate the server's CA did not sign is refused too.
  const stranger = await visit(port, { key: read('tls/self.key'), cert: read('tls/self.pem') });
  // The server refuses it in the handshake, with the alert that says why.
  assert.strictEqual(stranger.error?.code, 'ERR_SSL_TLSV1_ALERT_UNKNOWN_CA');
  assert.deepStrictEqual(seen, ['Fesk Test Client']);
  server.close();
}

async function main() {
  await alpn();
  await clientCertificates();
  console.log('ok');
}
main();
