// @stdout ok
// --tls-keylog: a program run with it writes the key-log lines of its TLS
// connections (both ends here) to the file, which it creates readable and
// writable by its owner only.
'use strict';
const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const tls = require('tls');

if (process.argv[2] === 'child') {
  const fixtures = path.join(__dirname, '..', '..', 'fixtures');
  const read = (name) => fs.readFileSync(path.join(fixtures, name));
  const server = tls.createServer({ key: read('tls/localhost.key'), cert: read('tls/localhost.pem') },
                                  (socket) => socket.end('bye'));
  server.listen(0, '127.0.0.1', () => {
    const client = tls.connect({ port: server.address().port, host: 'localhost',
                                 ca: read('x509/ca.pem') });
    client.on('data', () => {});
    client.on('close', () => server.close());
  });
} else {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-keylog-'));
  const file = path.join(dir, 'keys.log');
  const result = childProcess.spawnSync(process.execPath,
                                        [`--tls-keylog=${file}`, __filename, 'child'],
                                        { encoding: 'utf8', timeout: 20000 });
  assert.strictEqual(result.status, 0, result.stderr);
  assert.strictEqual(fs.statSync(file).mode & 0o777, 0o600);
  const lines = fs.readFileSync(file, 'utf8').trim().split('\n');
  // TLS 1.3: five secrets on each end, all of one handshake.
  assert.strictEqual(lines.length, 10);
  const labels = new Set(lines.map((line) => line.split(' ')[0]));
  assert.ok(labels.has('CLIENT_HANDSHAKE_TRAFFIC_SECRET') && labels.has('SERVER_TRAFFIC_SECRET_0'));
  assert.strictEqual(new Set(lines.map((line) => line.split(' ')[1])).size, 1);
  fs.rmSync(dir, { recursive: true });
  console.log('ok');
}
