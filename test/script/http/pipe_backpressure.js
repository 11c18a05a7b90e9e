// @stdout ok
// @timeout 120
// Bodies piped into a response and into a request move at the pace of the
// peer: 1 GiB piped into a response reaches curl, which stops reading for
// a second at first, whole and unchanged; 256 MiB piped into a request
// reach a server that reads nothing for a second. Meanwhile the sending
// side's resident memory stays bounded: without 'drain' the pipe would
// stop for good after the socket's first buffer, and without back-pressure
// the body would pile up in memory.
'use strict';
const assert = require('assert');
const http = require('http');
const { body, childServer, curlDigest, digest, pipedUpload, watchMemory } =
  require('./fixtures/peers');

const limit = 64 << 20;

async function download() {
  const count = 1024;
  const server = http.createServer((req, res) => body(count).pipe(res));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const growth = watchMemory();
  const got = await curlDigest(`http://127.0.0.1:${server.address().port}/`);
  const grown = growth();
  assert.strictEqual(got, digest(count));
  assert.ok(grown < limit, `the server grew by ${grown} bytes`);
  server.close();
}

async function upload() {
  const count = 256;
  const { port, stop } = await childServer();
  const { answer, grown } = await pipedUpload(http.request, { host: '127.0.0.1', port }, count);
  stop();
  assert.strictEqual(answer, digest(count));
  assert.ok(grown < limit, `the client grew by ${grown} bytes`);
}

(async () => {
  await download();
  await upload();
  console.log('ok');
})();
