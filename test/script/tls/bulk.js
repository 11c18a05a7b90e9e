// @stdout ok
// Bulk data through a TLS connection both ways: writes of every size from
// one byte to several records at once (the encrypted output gathers many
// chunks per write) come back from an echo server unchanged and in order,
// and the end of the stream arrives after the last byte.
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const tls = require('tls');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const read = (name) => fs.readFileSync(path.join(fixtures, name));

const server = tls.createServer({ key: read('tls/localhost.key'), cert: read('tls/localhost.pem') },
                                (socket) => socket.pipe(socket));
server.listen(0, '127.0.0.1', () => {
  const client = tls.connect({ port: server.address().port, host: 'localhost',
                               ca: read('x509/ca.pem') });
  const sizes = [1, 2, 100, 16383, 16384, 16385, 40000, 65536, 200000, 1 << 20, 7, 3 << 20];
  const sent = crypto.createHash('sha256');
  let total = 0;
  client.on('secureConnect', () => {
    for (const size of sizes) {
      const chunk = crypto.randomBytes(size);
      sent.update(chunk);
      total += size;
      client.write(chunk);
    }
    client.end();
  });
  const received = crypto.createHash('sha256');
  let count = 0;
  client.on('data', (data) => { received.update(data); count += data.length; });
  client.on('end', () => {
    assert.strictEqual(count, total);
    assert.strictEqual(received.digest('hex'), sent.digest('hex'));
    server.close();
    console.log('ok');
  });
});
