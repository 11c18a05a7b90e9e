// @stdout ok
// What a TLS connection between a server and a client on 127.0.0.1 offers
// besides its bytes: pre-shared keys both ways (TLS 1.2 and 1.3), key-log
// lines only for the socket that listens for them, exported keying
// material and Finished messages that both ends agree on, renegotiation on
// request in TLS 1.2 (refused in TLS 1.3), and the server's limit on
// renegotiations, and a refused client certificate reaching the client as
// the server's alert. Certificates, keys and signature schemes each end
// reports, and the send fragment limit. A client that destroys its socket
// in 'secureConnect' still completes the server's handshake.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const tls = require('tls');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const read = (name) => fs.readFileSync(path.join(fixtures, name));
const ca = read('x509/ca.pem');
const identity = { key: read('tls/localhost.key'), cert: read('tls/localhost.pem') };

function listen(options, onSecure) {
  return new Promise((resolve) => {
    const server = tls.createServer(options, onSecure);
    server.on('tlsClientError', () => {});
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// Runs `onSecure` on the client once it is secure and waits for the close.
function visit(port, options, onSecure = (client) => client.end()) {
  return new Promise((resolve) => {
    const client = tls.connect({ port, host: 'localhost', ca, ...options });
    const seen = { client, error: null, secure: false };
    client.on('secureConnect', () => {
      seen.secure = true;
      onSecure(client, seen);
    });
    client.on('error', (error) => { seen.error = error; });
    client.on('data', () => {});
    client.on('close', () => resolve(seen));
  });
}

const key = Buffer.from('00112233445566778899aabbccddeeff', 'hex');
const pskCiphers = 'PSK-AES128-GCM-SHA256:TLS_AES_128_GCM_SHA256';

async function preSharedKeys(version) {
  const asked = [];
  const server = await listen({
    ciphers: pskCiphers,
    minVersion: version,
    maxVersion: version,
    pskIdentityHint: 'fesk hint',
    pskCallback(socket, name) {
      asked.push(name);
      assert.ok(socket instanceof tls.TLSSocket);
      return name === 'alice' ? key : null;
    },
  }, (socket) => socket.end(socket.getProtocol()));
  const { port } = server.address();
  const hints = [];
  const pskClient = (identityName, psk) => ({
    ciphers: pskCiphers,
    minVersion: version,
    maxVersion: version,
    pskCallback(hint) {
      hints.push(hint);
      return { psk, identity: identityName };
    },
  });
  // The right key: a connection without certificates, authorized.
  const good = await visit(port, pskClient('alice', key), (client, seen) => {
    seen.authorized = client.authorized;
    seen.cert = client.getPeerCertificate();
    client.on('data', (data) => { seen.data = String(data); });
  });
  assert.strictEqual(good.error, null, `${version}: ${good.error}`);
  assert.strictEqual(good.authorized, true);
  assert.deepStrictEqual(good.cert, {});
  assert.strictEqual(good.data, version);
  // TLS 1.3 sends no hint.
  assert.strictEqual(hints[0], version === 'TLSv1.2' ? 'fesk hint' : null);
  // A key the server does not know, an identity it does not know.
  const wrongKey = await visit(port, pskClient('alice', Buffer.alloc(16, 1)));
  assert.strictEqual(wrongKey.secure, false);
  assert.ok(wrongKey.error !== null);
  const stranger = await visit(port, pskClient('mallory', key));
  assert.strictEqual(stranger.secure, false);
  assert.deepStrictEqual(asked.slice(0, 3), ['alice', 'alice', 'mallory']);
  // A callback answer of the wrong shape fails that socket with its error.
  const bad = await visit(port, { ...pskClient('alice', key), pskCallback: () => ({ psk: 'x', identity: 'alice' }) });
  assert.strictEqual(bad.secure, false);
  assert.strictEqual(bad.error.code, 'ERR_INVALID_ARG_TYPE');
  server.close();
}

// Lines come to the socket that listens for them, and to a server's
// listener with the socket. Two clients share one context and connect at
// once; only one listens, and it gets the lines of its own connection (one
// client random), never the other's.
async function keyLog() {
  const serverLines = [];
  const server = await listen(identity, (socket) => socket.end());
  server.on('keylog', (line, socket) => {
    assert.ok(socket instanceof tls.TLSSocket);
    serverLines.push(String(line));
  });
  const { port } = server.address();
  const context = tls.createSecureContext({ ca });
  const watchedLines = [];
  const connect = (listening) => new Promise((resolve) => {
    const socket = tls.connect({ port, host: 'localhost', secureContext: context });
    if (listening) socket.on('keylog', (line) => watchedLines.push(line));
    socket.on('data', () => {});
    socket.on('close', resolve);
  });
  await Promise.all([connect(true), connect(false)]);
  assert.strictEqual(watchedLines.length, 5, 'TLS 1.3 logs five secrets');
  for (const line of watchedLines) {
    assert.ok(Buffer.isBuffer(line));
    assert.strictEqual(line[line.length - 1], 0x0a);
    assert.match(String(line), /^[A-Z_0-9]+ [0-9a-f]{64} [0-9a-f]+\n$/);
  }
  const randoms = (lines) => new Set(lines.map((line) => String(line).split(' ')[1]));
  assert.strictEqual(randoms(watchedLines).size, 1);
  // The server listened to both connections.
  assert.strictEqual(randoms(serverLines).size, 2);
  server.close();
}

// Both ends derive the same bytes; the label and the context matter.
async function keyingMaterial() {
  const server = await listen(identity, (socket) => {
    socket.end(JSON.stringify({
      plain: socket.exportKeyingMaterial(32, 'EXPERIMENTAL fesk').toString('hex'),
      withContext: socket.exportKeyingMaterial(32, 'EXPERIMENTAL fesk', Buffer.from('c')).toString('hex'),
      finished: socket.getFinished().toString('hex'),
      peerFinished: socket.getPeerFinished().toString('hex'),
    }));
  });
  const seen = await visit(server.address().port, {}, (client, result) => {
    result.plain = client.exportKeyingMaterial(32, 'EXPERIMENTAL fesk').toString('hex');
    result.withContext = client.exportKeyingMaterial(32, 'EXPERIMENTAL fesk', Buffer.from('c')).toString('hex');
    result.other = client.exportKeyingMaterial(32, 'EXPERIMENTAL other').toString('hex');
    result.finished = client.getFinished().toString('hex');
    result.peerFinished = client.getPeerFinished().toString('hex');
    client.on('data', (data) => { result.server = JSON.parse(String(data)); });
    assert.throws(() => client.exportKeyingMaterial(0, 'x'), { code: 'ERR_OUT_OF_RANGE' });
    assert.throws(() => client.exportKeyingMaterial(8, 3), { code: 'ERR_INVALID_ARG_TYPE' });
    assert.throws(() => client.exportKeyingMaterial(8, 'x', 'c'), { code: 'ERR_INVALID_ARG_TYPE' });
  });
  assert.strictEqual(seen.error, null);
  assert.strictEqual(seen.plain.length, 64);
  assert.strictEqual(seen.plain, seen.server.plain);
  assert.strictEqual(seen.withContext, seen.server.withContext);
  assert.notStrictEqual(seen.plain, seen.withContext);
  assert.notStrictEqual(seen.plain, seen.other);
  assert.strictEqual(seen.finished, seen.server.peerFinished);
  assert.strictEqual(seen.peerFinished, seen.server.finished);
  server.close();
}

// A client renegotiates on request in TLS 1.2; TLS 1.3 has no
// renegotiation. A client that renegotiates more than the limit allows is
// cut off by the server.
async function renegotiation() {
  const serverErrors = [];
  const server = await listen({ ...identity, maxVersion: 'TLSv1.2' }, (socket) => {
    socket.on('error', (error) => serverErrors.push(error.code));
    socket.on('data', () => socket.write('pong'));
  });
  const { port } = server.address();
  const once = await visit(port, {}, (client, result) => {
    const finished = client.getFinished().toString('hex');
    assert.strictEqual(client.renegotiate({}, (error) => {
      result.renegotiated = error;
      result.changed = client.getFinished().toString('hex') !== finished;
      client.end();
    }), true);
  });
  assert.strictEqual(once.error, null);
  assert.strictEqual(once.renegotiated, null);
  assert.strictEqual(once.changed, true, 'a new handshake ran');
  // Renegotiations beyond the limit (3 in the window) end the connection.
  const many = await visit(port, {}, (client, result) => {
    result.done = 0;
    const again = () => {
      client.renegotiate({}, (error) => {
        if (error) {
          result.renegotiationError = error;
          return;
        }
        result.done++;
        again();
      });
    };
    again();
  });
  assert.strictEqual(many.done, 3);
  assert.strictEqual(many.renegotiationError.code, 'ECONNRESET', 'the fourth renegotiation fails');
  assert.strictEqual(many.error, many.renegotiationError);
  assert.deepStrictEqual(serverErrors, ['ERR_TLS_SESSION_ATTACK']);
  server.close();

  const modern = await listen(identity, (socket) => socket.on('data', () => {}));
  const refused = await visit(modern.address().port, {}, (client, result) => {
    result.returned = client.renegotiate({}, (error) => {
      result.renegotiated = error;
      client.end();
    });
  });
  assert.strictEqual(refused.returned, false);
  assert.ok(refused.renegotiated instanceof Error, 'TLS 1.3 refuses');
  modern.close();
}

// A server that requires a client certificate refuses a bad one in the
// handshake: the client gets the alert, the server the verification code.
async function refusedCertificate(version) {
  const serverErrors = [];
  const server = await listen({ ...identity, requestCert: true, ca, maxVersion: version },
                              (socket) => socket.end());
  server.on('tlsClientError', (error) => serverErrors.push(error.code));
  const seen = await visit(server.address().port,
                           { key: read('tls/self.key'), cert: read('tls/self.pem') });
  assert.strictEqual(seen.error?.code, 'ERR_SSL_TLSV1_ALERT_UNKNOWN_CA', `${version}`);
  assert.match(seen.error.message, /alert unknown ca/);
  assert.deepStrictEqual(serverErrors, ['DEPTH_ZERO_SELF_SIGNED_CERT']);
  server.close();
}

// What each end reports about certificates, keys and signature schemes, and
// the fragment limit: OpenSSL takes 512 to 16384 bytes, a size that is no
// 32-bit integer is refused with a coded error, and data written after a
// small limit still arrives whole.
async function queries() {
  const big = Buffer.alloc(5000, 'x');
  let serverSide;
  const server = await listen(identity, (socket) => {
    serverSide = {
      own: socket.getCertificate().subject.CN,
      peer: socket.getPeerCertificate(),
      ephemeral: socket.getEphemeralKeyInfo(),
      sigalgs: socket.getSharedSigalgs(),
      fragment: socket.setMaxSendFragment(512),
    };
    socket.end(big);
  });
  const seen = await visit(server.address().port, {}, (client, result) => {
    result.own = client.getCertificate();
    result.plain = client.getPeerCertificate();
    result.detailed = client.getPeerCertificate(true);
    result.ephemeral = client.getEphemeralKeyInfo();
    result.sigalgs = client.getSharedSigalgs();
    result.fragments = [100, 511, 512, 4096, 16384, 16385, -1].map((size) => client.setMaxSendFragment(size));
    for (const [size, code] of [['4096', 'ERR_INVALID_ARG_TYPE'], [undefined, 'ERR_INVALID_ARG_TYPE'],
                                [1.5, 'ERR_OUT_OF_RANGE'], [2 ** 31, 'ERR_OUT_OF_RANGE']]) {
      assert.throws(() => client.setMaxSendFragment(size), { code }, String(size));
    }
    const chunks = [];
    client.on('data', (data) => chunks.push(data));
    client.on('end', () => { result.received = Buffer.concat(chunks); });
  });
  assert.strictEqual(seen.error, null);
  assert.deepStrictEqual(seen.own, {}, 'the client has no certificate');
  assert.strictEqual(seen.plain.subject.CN, 'localhost');
  assert.strictEqual(seen.plain.issuerCertificate, undefined);
  assert.strictEqual(seen.detailed.subject.CN, 'localhost');
  const root = seen.detailed.issuerCertificate;
  assert.strictEqual(root.subject.CN, 'Fesk Test Root');
  assert.strictEqual(root.issuerCertificate, root, 'the root is its own issuer');
  assert.deepStrictEqual([seen.ephemeral.type, seen.ephemeral.name], ['ECDH', 'X25519']);
  // Only the end that received the other's list (in a hello or a
  // certificate request) shares schemes.
  assert.deepStrictEqual(seen.sigalgs, []);
  assert.deepStrictEqual(seen.fragments, [false, false, true, true, true, false, false]);
  assert.ok(seen.received.equals(big));
  assert.strictEqual(serverSide.own, 'localhost');
  assert.deepStrictEqual(serverSide.peer, {}, 'no client certificate was asked for');
  assert.strictEqual(serverSide.ephemeral, null);
  assert.ok(serverSide.sigalgs.includes('RSA-PSS+SHA256'), String(serverSide.sigalgs));
  assert.ok(serverSide.sigalgs.includes('ECDSA+SHA256'), String(serverSide.sigalgs));
  assert.strictEqual(serverSide.fragment, true);
  server.close();
}

// A client that destroys its socket as soon as it is secure has sent its
// Finished first: the server's handshake completes and it reports the
// connection.
async function destroyedOnSecure(version) {
  let onReport;
  const report = new Promise((resolve) => { onReport = resolve; });
  const server = await listen({ ...identity, maxVersion: version }, (socket) => {
    socket.on('error', () => {});
    onReport('secureConnection');
  });
  server.on('tlsClientError', (error) => onReport(`tlsClientError ${error.message}`));
  const seen = await visit(server.address().port, {}, (client) => client.destroy());
  assert.strictEqual(seen.secure, true);
  assert.strictEqual(await report, 'secureConnection', version);
  server.close();
}

async function main() {
  await preSharedKeys('TLSv1.2');
  await preSharedKeys('TLSv1.3');
  await keyLog();
  await keyingMaterial();
  await queries();
  await destroyedOnSecure('TLSv1.2');
  await destroyedOnSecure('TLSv1.3');
  await renegotiation();
  await refusedCertificate('TLSv1.2');
  await refusedCertificate('TLSv1.3');
  console.log('ok');
}
main();
