// @stdout ok
// TLS sessions between a server and a client on 127.0.0.1, in TLS 1.2 and
// TLS 1.3: a client that offers the session of its first connection
// resumes it, and the resumed connection is verified like a new one (its
// peer certificate is there, and a host name the certificate does not name
// is refused). Ticket keys set from script are the ones in use: a server
// with the same keys resumes another's ticket, and after a rotation the old
// ticket gets a full handshake. A server's 'newSession' listener holds a
// TLS 1.2 handshake until it has stored the session.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const tls = require('tls');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const read = (name) => fs.readFileSync(path.join(fixtures, name));
const ca = read('x509/ca.pem');
const identity = { key: read('tls/localhost.key'), cert: read('tls/localhost.pem') };
const otherIdentity = { key: read('tls/other.key'), cert: read('tls/other.pem') };

function listen(options, onSecure = (socket) => socket.end('hello')) {
  return new Promise((resolve) => {
    const server = tls.createServer(options, onSecure);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// Connects and waits for the close; hands back what the client saw, with
// the last session it was given.
function visit(port, options) {
  return new Promise((resolve) => {
    const client = tls.connect({ port, host: 'localhost', ca, ...options });
    const seen = { client, error: null, session: null, secure: false, reused: null, cn: null };
    client.on('secureConnect', () => {
      seen.secure = true;
      seen.reused = client.isSessionReused();
      seen.cn = client.getPeerCertificate().subject.CN;
      seen.authorized = client.authorized;
      seen.protocol = client.getProtocol();
    });
    client.on('session', (session) => { seen.session = session; });
    client.on('error', (error) => { seen.error = error; });
    // Data comes after the server's tickets: the session is complete.
    client.on('data', () => { seen.current = client.getSession(); });
    client.on('close', () => resolve(seen));
  });
}

async function resumption(version) {
  const server = await listen({ ...identity, maxVersion: version, minVersion: version });
  const { port } = server.address();
  const first = await visit(port, {});
  assert.strictEqual(first.error, null);
  assert.strictEqual(first.reused, false);
  assert.ok(first.session !== null, `${version}: a session event`);
  assert.strictEqual(first.protocol, version);
  const second = await visit(port, { session: first.session });
  assert.strictEqual(second.error, null);
  assert.strictEqual(second.reused, true, `${version}: the second connection resumes`);
  // The resumed connection was verified on the certificate of the session.
  assert.strictEqual(second.authorized, true);
  assert.strictEqual(second.cn, 'localhost');
  // getSession() gives a session that resumes too.
  const third = await visit(port, { session: second.current });
  assert.strictEqual(third.reused, true);
  // Bytes that are no session give a full handshake.
  const garbage = await visit(port, { session: Buffer.from('not a session') });
  assert.strictEqual(garbage.error, null);
  assert.strictEqual(garbage.reused, false);
  server.close();
}

// A session of other.example.com offered to a connection that expects
// another name resumes, and is refused all the same.
async function resumedHostCheck(version) {
  const server = await listen({ ...otherIdentity, maxVersion: version, minVersion: version });
  const { port } = server.address();
  const first = await visit(port, { host: '127.0.0.1', servername: 'other.example.com' });
  assert.strictEqual(first.error, null);
  const result = await new Promise((resolve) => {
    let resumed = null;
    const client = tls.connect({
      port,
      host: '127.0.0.1',
      servername: 'wrong.example.com',
      ca,
      session: first.session,
      checkServerIdentity(host, cert) {
        resumed = client.isSessionReused();
        return tls.checkServerIdentity(host, cert);
      },
    });
    client.on('secureConnect', () => resolve({ resumed, error: null }));
    client.on('error', (error) => resolve({ resumed, error }));
  });
  assert.strictEqual(result.resumed, true, `${version}: the session resumed`);
  assert.strictEqual(result.error?.code, 'ERR_TLS_CERT_ALTNAME_INVALID');
  server.close();
}

async function ticketKeys(version) {
  const keys = Buffer.alloc(48, 7);
  const options = { ...identity, maxVersion: version, minVersion: version, ticketKeys: keys };
  const a = await listen(options);
  const b = await listen(options);
  assert.deepStrictEqual(a.getTicketKeys(), keys);
  const first = await visit(a.address().port, {});
  // Another server with the same keys takes the ticket.
  const elsewhere = await visit(b.address().port, { session: first.session });
  assert.strictEqual(elsewhere.reused, true, `${version}: same keys resume`);
  // After a rotation the old ticket is refused: a full handshake.
  const rotated = Buffer.alloc(48, 9);
  b.setTicketKeys(rotated);
  assert.deepStrictEqual(b.getTicketKeys(), rotated);
  const after = await visit(b.address().port, { session: first.session });
  assert.strictEqual(after.error, null);
  assert.strictEqual(after.reused, false, `${version}: rotated keys refuse the old ticket`);
  // Contexts have the same pair of methods.
  const context = tls.createSecureContext({ ticketKeys: keys });
  assert.deepStrictEqual(context.getTicketKeys(), keys);
  context.setTicketKeys(rotated);
  assert.deepStrictEqual(context.getTicketKeys(), rotated);
  for (const bad of [Buffer.alloc(47), Buffer.alloc(49)]) {
    assert.throws(() => b.setTicketKeys(bad), { code: 'ERR_INVALID_ARG_VALUE' });
  }
  assert.throws(() => b.setTicketKeys('x'.repeat(48)), { code: 'ERR_INVALID_ARG_TYPE' });
  a.close();
  b.close();
}

// The server's output waits for the 'newSession' callback: the client's
// handshake cannot end before the session is stored.
async function newSessionHold() {
  const events = [];
  const server = await listen({ ...identity, maxVersion: 'TLSv1.2', secureOptions: 0x4000 });
  server.on('newSession', (id, data, done) => {
    assert.ok(Buffer.isBuffer(id) && id.length > 0);
    assert.ok(Buffer.isBuffer(data) && data.length > id.length);
    events.push('stored');
    setTimeout(() => { events.push('done'); done(); }, 50);
  });
  await new Promise((resolve) => {
    const client = tls.connect({ port: server.address().port, host: 'localhost', ca }, () => {
      events.push('client secure');
      client.end();
    });
    client.on('data', () => {});
    client.on('close', resolve);
  });
  assert.deepStrictEqual(events, ['stored', 'done', 'client secure']);
  server.close();

  // TLS 1.3 tickets come after the handshake and resume by themselves: a
  // slow listener holds nothing back, and a server that ends at once still
  // delivers its tickets.
  const modern = await listen(identity);
  let stored = 0;
  modern.on('newSession', (id, data, done) => {
    stored++;
    setTimeout(done, 50);
  });
  const first = await visit(modern.address().port, {});
  assert.ok(first.session !== null);
  const again = await visit(modern.address().port, { session: first.session });
  assert.strictEqual(again.reused, true);
  assert.ok(stored >= 2);
  modern.close();
}

async function main() {
  for (const version of ['TLSv1.2', 'TLSv1.3']) {
    await resumption(version);
    await resumedHostCheck(version);
    await ticketKeys(version);
  }
  await newSessionHold();
  console.log('ok');
}
main();
