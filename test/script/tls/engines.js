// @stdout ok
// @timeout 60
// @env FESK_TEST_ENGINE_CERT=../../fixtures/tls/client.pem
// @env FESK_TEST_ENGINE_KEY=../../fixtures/tls/client.key
// Keys and client certificates held by an OpenSSL engine, with openssl's
// own tools on the other end. The engine (fixtures/file_engine.c, loaded by
// the path of its shared object) holds each PEM key file under its path and
// offers the client certificate named by the environment above. A server
// whose key only the engine holds passes s_client's verification; a client
// whose certificate only the engine supplies gets through an s_server that
// requires one; two contexts may name the same engine; and every way to get
// the options wrong fails while the context is made, never later.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const tls = require('tls');
const { openssl } = require('./fixtures/openssl');

const engine = process.env.FESK_TEST_ENGINE;
const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const caFile = path.join(fixtures, 'x509', 'ca.pem');
const keyFile = path.join(fixtures, 'tls', 'localhost.key');
const certFile = path.join(fixtures, 'tls', 'localhost.pem');
const cert = fs.readFileSync(certFile);

async function serverKeyFromEngine() {
  const options = { cert, privateKeyEngine: engine, privateKeyIdentifier: keyFile };
  // The engine stays loaded for the first context; the second finds it.
  tls.createSecureContext(options);
  const server = tls.createServer(options, (socket) => {
    socket.once('data', (data) => socket.end(`pong ${data}`));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const output = await openssl(['s_client', '-connect', `127.0.0.1:${server.address().port}`,
                                '-servername', 'localhost', '-CAfile', caFile,
                                '-verify_return_error', '-ign_eof'], { input: 'ping' });
  server.close();
  assert.match(output, /Verify return code: 0 \(ok\)/, output);
  assert.match(output, /pong ping/, output);
}

// An s_server that requires a client certificate from our root; resolves to
// its output and the client's error, if any.
function clientCertificate(options) {
  let error = null;
  const done = openssl(['s_server', '-accept', '127.0.0.1:0', '-key', keyFile, '-cert', certFile,
                        '-CAfile', caFile, '-Verify', '1', '-verify_return_error',
                        '-naccept', '1'], { onLine: (line, child) => {
    const port = /^ACCEPT .*:(\d+)$/.exec(line)?.[1];
    if (port === undefined) return;
    const client = tls.connect({ port: Number(port), host: '127.0.0.1', servername: 'localhost',
                                 ca: fs.readFileSync(caFile), ...options });
    client.on('secureConnect', () => client.write('hello from the client\n'));
    client.on('data', () => {});
    client.on('error', (e) => { error = e; });
    client.on('close', () => child.stdin.end());
    // s_server prints what it read; the client goes once it has.
    child.stdout.on('data', (text) => { if (text.includes('hello from')) client.end(); });
  } });
  return done.then((output) => ({ output, error }));
}

async function clientCertFromEngine() {
  const { output, error } = await clientCertificate({ clientCertEngine: engine });
  assert.strictEqual(error, null);
  assert.match(output, /CN = Fesk Test Client/, output);
  assert.match(output, /hello from the client/, output);
  // Without the engine there is no certificate, and the server says no.
  const without = await clientCertificate({});
  assert.ok(without.error !== null, without.output);
  assert.doesNotMatch(without.output, /hello from the client/);
}

function badOptions() {
  const failures = [
    [{ privateKeyIdentifier: keyFile }, { code: 'ERR_INVALID_ARG_VALUE' }],
    [{ privateKeyIdentifier: 1, privateKeyEngine: engine }, { code: 'ERR_INVALID_ARG_TYPE' }],
    [{ privateKeyEngine: {} }, { code: 'ERR_INVALID_ARG_TYPE' }],
    [{ clientCertEngine: 2 }, { code: 'ERR_INVALID_ARG_TYPE' }],
    // No such engine: OpenSSL's reasons come with the error.
    [{ privateKeyIdentifier: keyFile, privateKeyEngine: path.join(__dirname, 'no-such-engine.so') },
     (e) => Array.isArray(e.opensslErrorStack)],
    [{ clientCertEngine: 'no-such-engine' }, (e) => Array.isArray(e.opensslErrorStack)],
    // Debian's engines: loader_attic loads no keys and offers no client
    // certificates; afalg needs the kernel's crypto sockets (and fails to
    // start where they are missing), so it only has to fail cleanly.
    [{ privateKeyIdentifier: keyFile, privateKeyEngine: 'loader_attic' },
     { code: 'ERR_OSSL_ENGINE_NO_LOAD_FUNCTION' }],
    [{ clientCertEngine: 'loader_attic' }, { code: 'ERR_SSL_NO_CLIENT_CERT_METHOD' }],
    // The engine has no key under that id, or one that does not match.
    [{ cert, privateKeyEngine: engine, privateKeyIdentifier: path.join(__dirname, 'none.key') },
     { code: 'ERR_OSSL_ENGINE_FAILED_LOADING_PRIVATE_KEY' }],
    [{ cert, privateKeyEngine: engine,
       privateKeyIdentifier: path.join(fixtures, 'tls', 'client.key') },
     { code: 'ERR_OSSL_X509_KEY_VALUES_MISMATCH' }],
  ];
  for (const [options, expected] of failures) {
    assert.throws(() => tls.createSecureContext(options), expected, JSON.stringify(options));
  }
  assert.throws(() => tls.createSecureContext({ clientCertEngine: 'afalg' }));
}

(async () => {
  assert.ok(engine && fs.existsSync(engine), 'FESK_TEST_ENGINE names the test engine');
  badOptions();
  await serverKeyFromEngine();
  await clientCertFromEngine();
  console.log('ok');
})();
