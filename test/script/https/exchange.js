// @stdout ok
// An HTTPS server and clients in one program: GET through a URL, a POST
// with a body both fixed-length and chunked, an agent reusing its kept-alive
// connection, a self-signed server refused unless the client opts out, an
// agent that never lends a connection made without verification to a request
// that asks for it, a server that requires client certificates, and an
// agent resuming the TLS session it saved when it opens a new connection.
'use strict';
const assert = require('assert');
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const read = (name) => fs.readFileSync(path.join(fixtures, name));
const ca = read('x509/ca.pem');

function handler(req, res) {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    const peer = req.socket.getPeerCertificate();
    res.setHeader('X-Encrypted', `${req.socket.encrypted === true}`);
    res.setHeader('X-Port', `${req.socket.remotePort}`);
    res.end(`${req.method} ${req.url} ${Buffer.concat(chunks)}${peer.subject ? ` ${peer.subject.CN}` : ''}`);
  });
}

function serve(name, options = {}) {
  return new Promise((resolve) => {
    const server = https.createServer({ key: read(`tls/${name}.key`), cert: read(`tls/${name}.pem`),
                                        ...options }, handler);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

function fetch(target, options, body) {
  return new Promise((resolve) => {
    const done = (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ res, req, body: Buffer.concat(chunks).toString() }));
    };
    const req = typeof target === 'string' ? https.request(target, options, done)
      : https.request({ ...target, ...options }, done);
    req.on('error', (error) => resolve({ error: error.code ?? error.message }));
    if (Array.isArray(body)) {
      for (const piece of body) req.write(piece);
      req.end();
    } else {
      req.end(body);
    }
  });
}

async function exchanges() {
  const server = await serve('localhost');
  const { port } = server.address();
  const agent = new https.Agent({ keepAlive: true });

  let r = await fetch(`https://localhost:${port}/a?b=1`, { ca, agent });
  assert.strictEqual(r.res.statusCode, 200);
  assert.strictEqual(r.body, 'GET /a?b=1 ');
  assert.strictEqual(r.res.headers['x-encrypted'], 'true');
  const first = r.res.headers['x-port'];

  r = await fetch({ host: 'localhost', port, path: '/fixed', method: 'POST' }, { ca, agent },
                  'a body');
  assert.strictEqual(r.body, 'POST /fixed a body');
  assert.strictEqual(r.req.reusedSocket, true);
  assert.strictEqual(r.res.headers['x-port'], first);

  r = await fetch({ host: 'localhost', port, path: '/chunked', method: 'POST' }, { ca, agent },
                  ['one,', 'two']);
  assert.strictEqual(r.body, 'POST /chunked one,two');
  assert.strictEqual(r.res.headers['x-port'], first);

  // Another CA list is another pool: a connection of its own.
  r = await fetch({ host: 'localhost', port, path: '/other' }, { ca: [ca, ca], agent });
  assert.strictEqual(r.body, 'GET /other ');
  assert.notStrictEqual(r.res.headers['x-port'], first);

  // Without the CA the server is not trusted; the module's own agent too.
  r = await fetch({ host: 'localhost', port, path: '/' }, {});
  assert.deepStrictEqual(r.error, 'UNABLE_TO_VERIFY_LEAF_SIGNATURE');
  r = await new Promise((resolve) => {
    https.get(`https://127.0.0.1:${port}/get`, { ca, servername: 'localhost' }, (res) => {
      res.setEncoding('utf8');
      let body = '';
      res.on('data', (chunk) => { body += chunk; });
      res.on('end', () => resolve(body));
    });
  });
  assert.strictEqual(r, 'GET /get ');

  assert.throws(() => http.request(`https://localhost:${port}/`), { code: 'ERR_INVALID_PROTOCOL' });
  assert.throws(() => https.request(`http://localhost:${port}/`), { code: 'ERR_INVALID_PROTOCOL' });
  agent.destroy();
  https.globalAgent.destroy();
  server.close();
}

async function selfSigned() {
  const server = await serve('self');
  const { port } = server.address();
  const agent = new https.Agent({ keepAlive: true });
  const target = { host: 'localhost', port, path: '/', agent };

  let r = await fetch(target, {});
  assert.strictEqual(r.error, 'DEPTH_ZERO_SELF_SIGNED_CERT');
  r = await fetch(target, { rejectUnauthorized: false });
  assert.strictEqual(r.body, 'GET / ');
  // The connection made without verification is free in the pool now, but
  // a request that verifies must not get it.
  r = await fetch(target, {});
  assert.strictEqual(r.error, 'DEPTH_ZERO_SELF_SIGNED_CERT');
  r = await fetch(target, { rejectUnauthorized: false });
  assert.strictEqual(r.req.reusedSocket, true);
  agent.destroy();
  server.close();
}

async function clientCertificates() {
  const server = await serve('localhost', { requestCert: true, ca });
  const { port } = server.address();
  const target = { host: 'localhost', port, path: '/me', ca, agent: false };
  let r = await fetch(target, { key: read('tls/client.key'), cert: read('tls/client.pem') });
  assert.strictEqual(r.body, 'GET /me  Fesk Test Client');
  r = await fetch(target, {});
  assert.ok(r.error !== undefined, 'a client without a certificate is refused');
  server.close();
}

async function sessions() {
  const server = await serve('localhost');
  const { port } = server.address();
  const agent = new https.Agent({ keepAlive: false });
  const reused = [];
  for (let i = 0; i < 3; i++) {
    const r = await fetch({ host: 'localhost', port, path: '/', ca, agent }, {});
    reused.push(r.res.socket.isSessionReused());
    const socket = r.res.socket;
    if (!socket.destroyed) await new Promise((resolve) => socket.once('close', resolve));
  }
  assert.deepStrictEqual(reused, [false, true, true]);
  // A session is kept per pool: other TLS options start afresh.
  const r = await fetch({ host: 'localhost', port, path: '/', ca: [ca, ca], agent }, {});
  assert.strictEqual(r.res.socket.isSessionReused(), false);
  server.close();
}

(async () => {
  await exchanges();
  await sessions();
  await selfSigned();
  await clientCertificates();
  console.log('ok');
})();
