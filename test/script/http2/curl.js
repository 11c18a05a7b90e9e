// @stdout ok
// A fesk HTTP/2 server driven by curl: cleartext with prior knowledge and
// TLS with ALPN, a handler written for the http module ('request') and one
// on the streams themselves ('stream'), a request body in and a response
// body out, a header with text beyond Latin-1, a secure server that
// refuses a client speaking only HTTP/1.1 (and hands one without ALPN to
// 'unknownProtocol'), and one with allowHTTP1 whose 'request' handler
// serves HTTP/1.1 clients with the http module's request and response.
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

function compatHandler(req, res) {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    res.setHeader('x-seen', `${req.method} ${req.url} ${req.httpVersion} ${req.headers['x-in']}`);
    res.setHeader('x-name', 'Grüße ✓');
    res.statusCode = 202;
    res.end(`body ${Buffer.concat(chunks)}`);
  });
}

async function serve(server) {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server.address().port;
}

async function main() {
  // Cleartext, prior knowledge, the compatibility objects.
  const plain = http2.createServer(compatHandler);
  let port = await serve(plain);
  let got = await curl(['--http2-prior-knowledge', '-H', 'x-in: 1', '-d', 'abc',
                        `http://127.0.0.1:${port}/up?q=1`]);
  assert.strictEqual(got.code, 0, got.stderr);
  assert.match(got.stdout, /^HTTP\/2 202 ?\n/);
  assert.match(got.stdout, /\nx-seen: POST \/up\?q=1 2\.0 1\n/);
  assert.match(got.stdout, /\ndate: /);
  assert.strictEqual(Buffer.from(got.stdout.match(/\nx-name: (.*)\n/)[1], 'latin1').toString(),
                     'Grüße ✓');
  assert.match(got.stdout, /\n\nbody abc$/);
  plain.close();

  // TLS with ALPN h2, the stream API; a HEAD answer carries no body.
  const secure = http2.createSecureServer(tlsOptions);
  secure.on('stream', (stream, headers) => {
    stream.respond({ ':status': 200, 'content-type': 'text/plain',
                     'x-alpn': stream.session.alpnProtocol });
    if (headers[':method'] !== 'HEAD') {
      stream.end(`${headers[':method']} ${headers[':path']} ${stream.session.encrypted}`);
    }
  });
  port = await serve(secure);
  const target = `https://localhost:${port}/s`;
  const resolve = ['--cacert', ca, '--resolve', `localhost:${port}:127.0.0.1`];
  got = await curl(['--http2', ...resolve, target]);
  assert.strictEqual(got.code, 0, got.stderr);
  assert.match(got.stdout, /^HTTP\/2 200 ?\n/);
  assert.match(got.stdout, /\nx-alpn: h2\n/);
  assert.match(got.stdout, /\n\nGET \/s true$/);
  got = await curl(['--http2', '-I', ...resolve, target]);
  assert.match(got.stdout, /^HTTP\/2 200 ?\n/);
  assert.match(got.stdout, /\n\n$/);
  // A client that offers only HTTP/1.1 gets no answer; one without ALPN
  // goes to 'unknownProtocol'.
  got = await curl(['--http1.1', ...resolve, target]);
  assert.notStrictEqual(got.code, 0);
  const unknown = new Promise((r) => secure.once('unknownProtocol', (s) => { s.destroy(); r(); }));
  got = await curl(['--http1.1', '--no-alpn', ...resolve, target]);
  assert.notStrictEqual(got.code, 0);
  await unknown;
  secure.close();

  // allowHTTP1: h2, http/1.1 and no ALPN reach the same 'request' handler.
  const kinds = [];
  const both = http2.createSecureServer({ ...tlsOptions, allowHTTP1: true }, (req, res) => {
    kinds.push(req instanceof http.IncomingMessage ? 'http' : 'http2');
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      res.writeHead(202, { 'x-seen': `${req.method} ${req.url} ${req.httpVersion} ${req.headers['x-in']}` });
      res.end(`body ${Buffer.concat(chunks)}`);
    });
  });
  port = await serve(both);
  const bothResolve = ['--cacert', ca, '--resolve', `localhost:${port}:127.0.0.1`];
  const cases = [
    [['--http2'], /^HTTP\/2 202 ?\n/, 'GET /p 2.0', 'http2'],
    [['--http1.1', '-d', 'abc'], /^HTTP\/1\.1 202 Accepted\n/, 'POST /p 1.1', 'http'],
    [['--http1.1', '--no-alpn'], /^HTTP\/1\.1 202 Accepted\n/, 'GET /p 1.1', 'http'],
  ];
  for (const [args, status, seen, kind] of cases) {
    kinds.length = 0;
    got = await curl([...args, '-H', 'x-in: 2', ...bothResolve, `https://localhost:${port}/p`]);
    assert.strictEqual(got.code, 0, got.stderr);
    assert.match(got.stdout, status);
    assert.match(got.stdout, new RegExp(`\nx-seen: ${seen} 2\n`));
    assert.match(got.stdout, args.includes('-d') ? /\n\nbody abc$/ : /\n\nbody $/);
    assert.deepStrictEqual(kinds, [kind]);
  }
  both.close();
  assert.throws(() => http2.createSecureServer({ ...tlsOptions, allowHTTP1: 1 }),
                { code: 'ERR_INVALID_ARG_TYPE' });
  console.log('ok');
}

main();
