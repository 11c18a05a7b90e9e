// @stdout ok
// A TLS server and a client on 127.0.0.1: data both ways (a large write
// too, and a write made before the handshake ends, which waits for it),
// and the checks a default client makes: each bad server certificate is
// refused with its code, the good one is accepted, and opting out connects
// while reporting why the peer is not authorized. Clients without context
// options share a default context that other clients' options never change.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const tls = require('tls');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const read = (name) => fs.readFileSync(path.join(fixtures, name));
const ca = read('x509/ca.pem');

function serve(name, options = {}) {
  return new Promise((resolve) => {
    const server = tls.createServer({ key: read(`tls/${name}.key`), cert: read(`tls/${name}.pem`),
                                      ...options });
    server.on('tlsClientError', () => {});
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

async function echo() {
  const server = await serve('localhost');
  const big = Buffer.alloc(200000, 'x');
  server.on('secureConnection', (socket) => {
    const chunks = [];
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => {
      const got = Buffer.concat(chunks);
      socket.end(`got ${got.length} ${got.subarray(0, 5)}`);
    });
  });
  const { port } = server.address();
  const client = tls.connect({ port, host: '127.0.0.1', servername: 'localhost', ca });
  // Written before the handshake: sent once it is done.
  client.write('hello');
  client.end(big);
  let answer = '';
  client.setEncoding('utf8');
  client.on('data', (chunk) => { answer += chunk; });
  await new Promise((resolve) => client.on('close', resolve));
  assert.strictEqual(client.authorized, true);
  assert.strictEqual(answer, `got ${5 + big.length} hello`);
  server.close();
}

async function outcome(name, options) {
  const server = await serve(name);
  server.on('secureConnection', (socket) => socket.end('hi'));
  const { port } = server.address();
  const result = await new Promise((resolve) => {
    const client = tls.connect({ port, host: 'localhost', ...options }, () => {
      resolve({ authorized: client.authorized, reason: client.authorizationError });
      client.destroy();
    });
    client.on('error', (error) => resolve({ error: error.code }));
  });
  server.close();
  return result;
}

async function verification() {
  const cases = [
    ['localhost', { ca }, { authorized: true, reason: null }],
    ['localhost', {}, { error: 'UNABLE_TO_VERIFY_LEAF_SIGNATURE' }],
    ['self', { ca }, { error: 'DEPTH_ZERO_SELF_SIGNED_CERT' }],
    ['expired', { ca }, { error: 'CERT_HAS_EXPIRED' }],
    ['other', { ca }, { error: 'ERR_TLS_CERT_ALTNAME_INVALID' }],
    ['other', { ca, servername: 'other.example.com' }, { authorized: true, reason: null }],
    ['self', { rejectUnauthorized: false },
     { authorized: false, reason: 'DEPTH_ZERO_SELF_SIGNED_CERT' }],
  ];
  for (const [name, options, expected] of cases) {
    assert.deepStrictEqual(await outcome(name, options), expected, `${name} ${JSON.stringify(options)}`);
  }
}

// Clients without context options share one default context: what another
// client's options set (a CA, a version) never reaches it, and a change of
// the module's default version does.
async function sharedDefaults() {
  const server = await serve('localhost');
  server.on('secureConnection', (socket) => socket.end());
  const { port } = server.address();
  const visit = (options) => new Promise((resolve) => {
    const client = tls.connect({ port, host: 'localhost', ...options }, () => {
      resolve(client.getProtocol());
      client.destroy();
    });
    client.on('error', (error) => resolve(error.code));
  });
  const steps = [
    [{}, 'UNABLE_TO_VERIFY_LEAF_SIGNATURE'],
    [{ ca }, 'TLSv1.3'],
    [{}, 'UNABLE_TO_VERIFY_LEAF_SIGNATURE'],
    [{ ca, maxVersion: 'TLSv1.2' }, 'TLSv1.2'],
    [{ rejectUnauthorized: false }, 'TLSv1.3'],
    ['TLSv1.2', 'TLSv1.2'],
    [{}, 'UNABLE_TO_VERIFY_LEAF_SIGNATURE'],
  ];
  const saved = tls.DEFAULT_MAX_VERSION;
  for (const [options, expected] of steps) {
    let given = options;
    if (typeof options === 'string') {
      tls.DEFAULT_MAX_VERSION = options;
      given = { rejectUnauthorized: false };
    }
    assert.strictEqual(await visit(given), expected, JSON.stringify(options));
  }
  tls.DEFAULT_MAX_VERSION = saved;
  server.close();
}

async function main() {
  await echo();
  await verification();
  await sharedDefaults();
  console.log('ok');
}
main();
