// @stdout ok
// @timeout 120
// Over TLS too, a body piped into a response moves at the reader's pace:
// 256 MiB reach curl, which reads nothing for a second at first, whole and
// unchanged, while the server's resident memory stays bounded.
'use strict';
const assert = require('assert');
const fs = require('fs');
const https = require('https');
const path = require('path');
const { body, curlDigest, digest, watchMemory } = require('../http/fixtures/peers');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const count = 256;

const server = https.createServer({
  key: fs.readFileSync(path.join(fixtures, 'tls/localhost.key')),
  cert: fs.readFileSync(path.join(fixtures, 'tls/localhost.pem')),
}, (req, res) => body(count).pipe(res));

server.listen(0, '127.0.0.1', async () => {
  const growth = watchMemory();
  const { port } = server.address();
  const got = await curlDigest(`https://localhost:${port}/`,
                               ['--cacert', path.join(fixtures, 'x509/ca.pem'),
                                '--resolve', `localhost:${port}:127.0.0.1`]);
  const grown = growth();
  assert.strictEqual(got, digest(count));
  assert.ok(grown < 64 << 20, `the server grew by ${grown} bytes`);
  server.close();
  console.log('ok');
});
