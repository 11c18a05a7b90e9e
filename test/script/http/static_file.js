// @stdout ok
// @timeout 60
// A file served with fs.createReadStream(file).pipe(res) to curl reading
// at 2 MB/s arrives whole, and the server never holds much of it: what
// waits in the socket stays near its buffer size, and the resident set
// grows by little.
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { curlDigest, watchMemory } = require('./fixtures/peers');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-static-'));
const file = path.join(dir, 'data.bin');
const data = crypto.randomBytes(5 << 20);
fs.writeFileSync(file, data);

let queued = 0;
const server = http.createServer((req, res) => {
  const sample = setInterval(() => { queued = Math.max(queued, res.writableLength); }, 5);
  res.setHeader('Content-Length', data.length);
  fs.createReadStream(file).pipe(res);
  res.on('close', () => clearInterval(sample));
});

server.listen(0, '127.0.0.1', async () => {
  const growth = watchMemory();
  const got = await curlDigest(`http://127.0.0.1:${server.address().port}/`,
                               ['--limit-rate', '2M'], 200);
  const grown = growth();
  fs.rmSync(dir, { recursive: true });
  assert.strictEqual(got, crypto.createHash('sha1').update(data).digest('hex'));
  assert.ok(queued < 1 << 20, `${queued} bytes waited in the socket`);
  assert.ok(grown < 32 << 20, `the server grew by ${grown} bytes`);
  server.close();
  console.log('ok');
});
