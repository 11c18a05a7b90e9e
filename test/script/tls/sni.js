// @stdout ok
// A TLS server picks its certificate by the name the client asks for:
// contexts added with addContext (exact and wildcard names, the last added
// first), an SNICallback that answers later, and its failures. The server
// socket's servername is the requested name.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const tls = require('tls');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const read = (name) => fs.readFileSync(path.join(fixtures, name));
const ca = read('x509/ca.pem');
const localhost = { key: read('tls/localhost.key'), cert: read('tls/localhost.pem') };
const other = { key: read('tls/other.key'), cert: read('tls/other.pem') };

function listen(server) {
  server.on('tlsClientError', () => {});
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

// Connects with `servername`, without checking the certificate, and gives
// back the CN of the certificate the server chose (or the error).
function visit(port, servername, options = {}) {
  return new Promise((resolve) => {
    const client = tls.connect({ port, host: '127.0.0.1', servername, rejectUnauthorized: false,
                                 ...options });
    client.on('secureConnect', () => {
      resolve({ cn: client.getPeerCertificate().subject.CN, authorized: client.authorized });
      client.end();
    });
    client.on('error', (error) => resolve({ error }));
    client.on('close', () => resolve({ error: new Error('closed') }));
  });
}

async function addedContexts() {
  const names = [];
  const server = tls.createServer(localhost, (socket) => {
    names.push(socket.servername);
    socket.end();
  });
  server.addContext('other.example.com', other);
  server.addContext('*.wild.test', tls.createSecureContext(other));
  // Added last, so it wins over the wildcard for this one name.
  server.addContext('exact.wild.test', localhost);
  assert.throws(() => server.addContext(42, other), { code: 'ERR_INVALID_ARG_TYPE' });
  const port = await listen(server);
  const cases = [
    ['other.example.com', 'other.example.com'],
    ['OTHER.example.com', 'other.example.com'],
    ['a.wild.test', 'other.example.com'],
    ['exact.wild.test', 'localhost'],
    ['a.b.wild.test', 'localhost'],
    ['unknown.test', 'localhost'],
  ];
  for (const [name, cn] of cases) {
    const { cn: got, error } = await visit(port, name);
    assert.strictEqual(error, undefined, name);
    assert.strictEqual(got, cn, name);
  }
  // A verifying client accepts the switched certificate for its name.
  const verified = await visit(port, 'other.example.com', { ca, rejectUnauthorized: true });
  assert.strictEqual(verified.authorized, true);
  server.close();
  assert.deepStrictEqual(names.slice(0, 6), cases.map(([name]) => name));
}

async function sniCallback() {
  const asked = [];
  const otherContext = tls.createSecureContext(other);
  const server = tls.createServer({
    ...localhost,
    SNICallback(name, callback) {
      asked.push(name);
      // The answer may come later; the handshake waits for it.
      setImmediate(() => {
        if (name === 'fail.test') callback(new Error('no such name'));
        else if (name === 'bad.test') callback(null, { not: 'a context' });
        else callback(null, name === 'other.example.com' ? otherContext : undefined);
      });
    },
  }, (socket) => socket.end());
  const errors = [];
  server.on('tlsClientError', (error) => errors.push(error.message));
  const port = await listen(server);
  assert.strictEqual((await visit(port, 'other.example.com')).cn, 'other.example.com');
  assert.strictEqual((await visit(port, 'plain.test')).cn, 'localhost');
  assert.ok((await visit(port, 'fail.test')).error instanceof Error);
  assert.ok((await visit(port, 'bad.test')).error instanceof Error);
  // No name sent: the callback is not asked.
  assert.strictEqual((await visit(port, undefined)).cn, 'localhost');
  assert.deepStrictEqual(asked, ['other.example.com', 'plain.test', 'fail.test', 'bad.test']);
  assert.ok(errors.includes('no such name'), errors.join());
  assert.ok(errors.some((m) => /SecureContext/.test(m)), errors.join());
  assert.throws(() => tls.createServer({ SNICallback: 'nope' }), { code: 'ERR_INVALID_ARG_TYPE' });
  server.close();
}

async function main() {
  await addedContexts();
  await sniCallback();
  console.log('ok');
}
main();
