// @stdout ok
// @timeout 60
// end() right after the handshake closes cleanly with openssl's own tools
// on the other end, over TLS 1.3 as over 1.2: a server that ends in its
// connection listener and a client that ends in 'secureConnect' both send
// close_notify before the connection closes, and the peer sees no
// truncated stream (to which openssl answers with a decode_error alert,
// an 'error' on the socket that had ended).
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const tls = require('tls');
const { openssl } = require('./fixtures/openssl');

const fixtures = path.join(__dirname, '..', '..', 'fixtures', 'tls');
const keyFile = path.join(fixtures, 'localhost.key');
const certFile = path.join(fixtures, 'localhost.pem');

const closeNotify = (version) =>
  `<<< ${version === 'TLSv1.3' ? 'TLS 1.3' : 'TLS 1.2'}, Alert [length 0002], warning close_notify`;

async function serverEnds(version) {
  let errors = 0;
  const server = tls.createServer({ key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile),
                                    maxVersion: version }, (socket) => {
    socket.on('error', () => errors++);
    socket.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const output = await openssl(['s_client', '-connect', `127.0.0.1:${server.address().port}`,
                                '-msg', '-ign_eof']);
  server.close();
  assert.ok(output.includes(closeNotify(version)), output);
  assert.ok(!output.includes('unexpected eof'), output);
  assert.strictEqual(errors, 0);
}

// An s_server for one connection; resolves to what the client saw and the
// server's output.
function clientEnds(version) {
  let client = null;
  let error = null;
  const done = openssl(['s_server', '-accept', '127.0.0.1:0', '-key', keyFile, '-cert', certFile,
                        '-msg', '-naccept', '1'], { onLine: (line, child) => {
    const port = /^ACCEPT .*:(\d+)$/.exec(line)?.[1];
    if (port === undefined) return;
    client = tls.connect({ port: Number(port), host: '127.0.0.1', rejectUnauthorized: false,
                           maxVersion: version }, () => client.end());
    client.on('error', (e) => { error = e; });
    client.on('close', () => child.stdin.end());
    client.resume();
  } });
  return done.then((output) => ({ output, error }));
}

(async () => {
  for (const version of ['TLSv1.3', 'TLSv1.2']) {
    await serverEnds(version);
    const { output, error } = await clientEnds(version);
    assert.strictEqual(error, null);
    assert.ok(output.includes(closeNotify(version)), output);
  }
  console.log('ok');
})();
