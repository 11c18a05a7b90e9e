// @stdout ok
// A secure HTTP/2 server with allowHTTP1, driven by curl: a client that
// agrees on h2 and one that agrees on http/1.1 (or on nothing) reach the
// same 'request' handler, the latter with the http module's request and
// response.
// Without allowHTTP1 a client without ALPN is handed to 'unknownProtocol'.
'use strict';
const assert = require('assert');
const { execFile } = require('child_process');
const fs = require('fs');
const http = require('http');
const http2 = require('http2');
const path = require('path');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const ca = path.join(fixtures, 'x509/ca.pem');
const tlsOptions = {
  key: fs.readFileSync(path.join(fixtures, 'tls/localhost.key')),
  cert: fs.readFileSync(path.join(fixtures, 'tls/localhost.pem')),
};

function curl(args) {
  return new Promise((resolve) => {
    execFile('curl', ['-sS', '-i', ...args], { encoding: 'latin1' }, (error, stdout, stderr) => {
      resolve({ code: error ? error.code : 0, stdout: stdout.replace(/\r/g, ''), stderr });
    });
  });
}

async function main() {
  const kinds = [];
  const server = http2.createSecureServer({ ...tlsOptions, allowHTTP1: true }, (req, res) => {
    kinds.push(req instanceof http.IncomingMessage ? 'http' : 'http2');
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      res.setHeader('x-seen', `${req.method} ${req.url} ${req.httpVersion}`);
      res.end(`body ${Buffer.concat(chunks)}`);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  const target = `https://localhost:${port}/p`;
  const resolve = ['--cacert', ca, '--resolve', `localhost:${port}:127.0.0.1`];
  const cases = [
    [['--http2'], /^HTTP\/2 200 ?\n/, 'GET /p 2.0', 'http2'],
    [['--http1.1', '-d', 'abc'], /^HTTP\/1\.1 200 OK\n/, 'POST /p 1.1', 'http'],
    [['--http1.1', '--no-alpn'], /^HTTP\/1\.1 200 OK\n/, 'GET /p 1.1', 'http'],
  ];
  for (const [args, status, seen, kind] of cases) {
    kinds.length = 0;
    const got = await curl([...args, ...resolve, target]);
    assert.strictEqual(got.code, 0, got.stderr);
    assert.match(got.stdout, status);
    assert.match(got.stdout, new RegExp(`\nx-seen: ${seen}\n`));
    assert.match(got.stdout, args.includes('-d') ? /\n\nbody abc$/ : /\n\nbody $/);
    assert.deepStrictEqual(kinds, [kind]);
  }
  server.close();

  // Without allowHTTP1: a client that agrees on no protocol goes to
  // 'unknownProtocol' (one that offers only http/1.1 fails its handshake).
  const strict = http2.createSecureServer(tlsOptions, () => assert.fail('no request expected'));
  const unknown = new Promise((r) => strict.once('unknownProtocol', (s) => { s.destroy(); r(); }));
  await new Promise((r) => strict.listen(0, '127.0.0.1', r));
  const strictPort = strict.address().port;
  const refused = await curl(['--http1.1', '--no-alpn', '--cacert', ca, '--resolve',
                              `localhost:${strictPort}:127.0.0.1`, `https://localhost:${strictPort}/`]);
  assert.notStrictEqual(refused.code, 0);
  await unknown;
  strict.close();
  assert.throws(() => http2.createSecureServer({ ...tlsOptions, allowHTTP1: 1 }),
                { code: 'ERR_INVALID_ARG_TYPE' });
  console.log('ok');
}

main();
