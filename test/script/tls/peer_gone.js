// @stdout ok
// @timeout 60
// A server that ends each connection right after the handshake, against
// clients that leave at once (openssl s_time making new connections, each
// closed as soon as it is up): the close_notify meets a peer that is gone,
// and every connection still closes, none left waiting for its shutdown.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const tls = require('tls');
const { openssl } = require('./fixtures/openssl');

const fixtures = path.join(__dirname, '..', '..', 'fixtures', 'tls');
const open = new Set();
let accepted = 0;
const server = tls.createServer({ key: fs.readFileSync(path.join(fixtures, 'localhost.key')),
                                  cert: fs.readFileSync(path.join(fixtures, 'localhost.pem')) },
                                (socket) => {
  accepted++;
  open.add(socket);
  socket.on('error', () => {});
  socket.on('close', () => open.delete(socket));
  socket.end();
});
server.on('tlsClientError', () => {});
server.listen(0, '127.0.0.1', async () => {
  await openssl(['s_time', '-connect', `127.0.0.1:${server.address().port}`, '-new', '-time', '2']);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.ok(accepted >= 20, `${accepted} connections`);
  assert.strictEqual(open.size, 0, `${open.size} of ${accepted} connections never closed`);
  server.close();
  console.log('ok');
});
