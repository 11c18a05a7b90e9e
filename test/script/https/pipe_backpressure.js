// @stdout ok
// @timeout 120
// Over TLS too, bodies piped into a response and into a request move at
// the reader's pace: 256 MiB reach curl, which reads nothing for a second
// at first, whole and unchanged, while the server's resident memory stays
// bounded; 128 MiB piped into a request reach a server that reads nothing
// for a second, while the client's resident memory stays bounded.
'use strict';
const assert = require('assert');
const fs = require('fs');
const https = require('https');
const path = require('path');
const { body, childServer, curlDigest, digest, pipedUpload, watchMemory } =
  require('../http/fixtures/peers');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');

const limit = 64 << 20;
const key = path.join(fixtures, 'tls/localhost.key');
const cert = path.join(fixtures, 'tls/localhost.pem');
const ca = path.join(fixtures, 'x509/ca.pem');

async function download() {
  const count = 256;
  const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) },
                                    (req, res) => body(count).pipe(res));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const growth = watchMemory();
  const { port } = server.address();
  const got = await curlDigest(`https://localhost:${port}/`,
                               ['--cacert', ca, '--resolve', `localhost:${port}:127.0.0.1`]);
  const grown = growth();
  assert.strictEqual(got, digest(count));
  assert.ok(grown < limit, `the server grew by ${grown} bytes`);
  server.close();
}

async function upload() {
  const count = 128;
  const { port, stop } = await childServer({ key, cert });
  const options = { host: '127.0.0.1', servername: 'localhost', port, ca: fs.readFileSync(ca) };
  const { answer, grown } = await pipedUpload(https.request, options, count);
  stop();
  assert.strictEqual(answer, digest(count));
  assert.ok(grown < limit, `the client grew by ${grown} bytes`);
}

(async () => {
  await download();
  await upload();
  console.log('ok');
})();
