// @stdout ok
// A server with an outside session cache: 'newSession' stores each
// session by id and 'resumeSession' (asked while the server holds the
// client's hello) hands it back, so a client that offers a saved session
// id resumes; a miss, or an error from the cache, gives a full handshake
// or a refused connection. Tickets are off, so only the id can resume.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const tls = require('tls');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const read = (name) => fs.readFileSync(path.join(fixtures, name));
const ca = read('x509/ca.pem');

const cache = new Map();
const lookups = [];
let failLookups = false;
const server = tls.createServer({ key: read('tls/localhost.key'), cert: read('tls/localhost.pem'),
                                  maxVersion: 'TLSv1.2', secureOptions: 0x4000 },
                                (socket) => socket.end());
server.on('tlsClientError', () => {});
server.on('newSession', (id, data, done) => {
  cache.set(id.toString('hex'), data);
  done();
});
server.on('resumeSession', (id, callback) => {
  lookups.push(id.toString('hex'));
  // The answer may come later: the hello waits for it.
  setImmediate(() => {
    if (failLookups) callback(new Error('cache down'));
    else callback(null, cache.get(id.toString('hex')) ?? null);
  });
});

function visit(port, session) {
  return new Promise((resolve) => {
    const client = tls.connect({ port, host: 'localhost', ca, session });
    let saved = null;
    client.on('session', (data) => { saved = data; });
    client.on('secureConnect', () => {
      resolve({ reused: client.isSessionReused(), session: () => saved ?? client.getSession() });
      client.end();
    });
    client.on('data', () => {});
    client.on('error', (error) => resolve({ error }));
    client.on('close', () => resolve({ error: new Error('closed') }));
  });
}

server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();
  const first = await visit(port);
  assert.strictEqual(first.error, undefined);
  assert.strictEqual(first.reused, false);
  // A client that can speak TLS 1.3 sends a random id: a miss.
  assert.ok(lookups.length <= 1);
  assert.strictEqual(cache.size, 1);

  const session = first.session();
  const second = await visit(port, session);
  assert.strictEqual(second.error, undefined);
  assert.strictEqual(second.reused, true);
  assert.strictEqual(lookups[lookups.length - 1], [...cache.keys()][0]);

  // The cache forgot it: a full handshake, and a new session stored.
  cache.clear();
  const third = await visit(port, session);
  assert.strictEqual(third.error, undefined);
  assert.strictEqual(third.reused, false);
  assert.strictEqual(cache.size, 1);

  failLookups = true;
  const fourth = await visit(port, third.session());
  assert.ok(fourth.error instanceof Error);
  server.close();
  console.log('ok');
});
