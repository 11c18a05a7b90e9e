// @stdout ok
// @stderr-match Sent Record[\s\S]*ClientHello[\s\S]*Received Record[\s\S]*ServerHello
// enableTrace: a client that asks for a protocol trace gets every message
// of its handshake decoded on standard error; the server's stays quiet
// (only one ClientHello is written, by the client that sent it).
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const tls = require('tls');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const read = (name) => fs.readFileSync(path.join(fixtures, name));
const server = tls.createServer({ key: read('tls/localhost.key'), cert: read('tls/localhost.pem') },
                                (socket) => socket.end('bye'));
server.listen(0, '127.0.0.1', () => {
  const client = tls.connect({ port: server.address().port, host: 'localhost', ca: read('x509/ca.pem'),
                               enableTrace: true });
  assert.throws(() => tls.connect({ port: 1, enableTrace: 'yes' }), { code: 'ERR_INVALID_ARG_TYPE' });
  client.on('data', () => {});
  client.on('close', () => {
    server.close();
    console.log('ok');
  });
});
