// @stdout ok
// OCSP stapling: a client that sets requestOCSP gets the server's
// 'OCSPRequest' answer as 'OCSPResponse' (null when the server staples
// nothing); the server's listener sees its own certificate and issuer in
// DER; a client that does not ask makes no request; an error from the
// listener ends the handshake.
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const tls = require('tls');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const read = (name) => fs.readFileSync(path.join(fixtures, name));
const ca = read('x509/ca.pem');

const requests = [];
const server = tls.createServer({ key: read('tls/localhost.key'), cert: read('tls/localhost.pem'), ca },
                                (socket) => socket.end());
server.on('tlsClientError', () => {});
server.on('OCSPRequest', (certificate, issuer, callback) => {
  requests.push({ certificate, issuer });
  const answer = requests.length;
  setImmediate(() => {
    if (answer === 1) callback(null, Buffer.from('stapled response one'));
    else if (answer === 2) callback(null, null);
    else callback(new Error('responder down'));
  });
});

function visit(port, options) {
  return new Promise((resolve) => {
    const responses = [];
    const client = tls.connect({ port, host: 'localhost', ca, ...options });
    client.on('OCSPResponse', (response) => responses.push(response));
    client.on('secureConnect', () => {
      client.end();
      resolve({ responses });
    });
    client.on('error', (error) => resolve({ responses, error }));
    client.on('close', () => resolve({ responses, error: new Error('closed') }));
  });
}

server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();
  const first = await visit(port, { requestOCSP: true });
  assert.strictEqual(first.error, undefined);
  assert.strictEqual(first.responses.length, 1);
  assert.strictEqual(first.responses[0].toString(), 'stapled response one');
  const { certificate, issuer } = requests[0];
  assert.ok(certificate.equals(new crypto.X509Certificate(read('tls/localhost.pem')).raw));
  assert.ok(issuer.equals(new crypto.X509Certificate(ca).raw));

  // Nothing stapled: the client hears null.
  const second = await visit(port, { requestOCSP: true });
  assert.strictEqual(second.error, undefined);
  assert.deepStrictEqual(second.responses, [null]);

  // A client that does not ask: no request, no response event.
  const quiet = await visit(port, {});
  assert.strictEqual(quiet.error, undefined);
  assert.deepStrictEqual(quiet.responses, []);
  assert.strictEqual(requests.length, 2);

  const failed = await visit(port, { requestOCSP: true });
  assert.ok(failed.error instanceof Error);
  assert.strictEqual(requests.length, 3);

  assert.throws(() => tls.connect({ port, requestOCSP: 'yes' }), { code: 'ERR_INVALID_ARG_TYPE' });
  server.close();
  console.log('ok');
});
