// @stdout ok
// @timeout 60
// The default host-name check reads the names a certificate lists for its
// subject: DNS names (with a left-most wildcard), IPv4 and IPv6 addresses
// in any spelling, and the common name only when no alternative name is
// listed at all. The certificates are made by openssl here. A client
// connecting by address with servername '' is checked against that
// address.
'use strict';
const assert = require('assert');
const { execFileSync } = require('child_process');
const { X509Certificate } = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const tls = require('tls');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-hosts-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true }));

// A self-signed certificate with this subject and these alternative names.
function make(name, cn, altNames) {
  const key = path.join(dir, `${name}.key`);
  const cert = path.join(dir, `${name}.pem`);
  const args = ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
                '-nodes', '-days', '2', '-keyout', key, '-out', cert, '-subj', `/CN=${cn}`];
  if (altNames !== null) args.push('-addext', `subjectAltName=${altNames}`);
  execFileSync('openssl', args, { stdio: 'ignore' });
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
}

const certs = {
  ipOnly: make('ip', 'localhost', 'IP:127.0.0.1'),
  dnsOnly: make('dns', 'cn.test', 'DNS:alt.test'),
  wildcard: make('wild', 'w.test', 'DNS:*.w.test'),
  ipv6: make('v6', 'localhost', 'IP:2001:db8::1, IP:::1'),
  mailOnly: make('mail', 'mail.test', 'email:a@mail.test'),
  cnOnly: make('cn', 'cn.test', null),
};

// [certificate, host, whether the check passes]
const cases = [
  ['ipOnly', '127.0.0.1', true],
  ['ipOnly', 'localhost', false],
  ['ipOnly', '127.0.0.2', false],
  ['dnsOnly', 'alt.test', true],
  ['dnsOnly', 'ALT.test.', true],
  ['dnsOnly', 'cn.test', false],
  ['wildcard', 'a.w.test', true],
  ['wildcard', 'w.test', false],
  ['wildcard', 'a.b.w.test', false],
  ['ipv6', '::1', true],
  ['ipv6', '0:0:0:0:0:0:0:1', true],
  ['ipv6', '2001:DB8:0::1', true],
  ['ipv6', '2001:db8::2', false],
  ['ipv6', 'localhost', false],
  ['mailOnly', 'mail.test', false],
  ['cnOnly', 'cn.test', true],
  ['cnOnly', 'other.test', false],
];
for (const [name, host, passes] of cases) {
  const description = new X509Certificate(certs[name].cert).toLegacyObject();
  const error = tls.checkServerIdentity(host, description);
  assert.strictEqual(error === undefined, passes, `${name} for ${host}: ${error?.message}`);
  if (!passes) assert.strictEqual(error.code, 'ERR_TLS_CERT_ALTNAME_INVALID');
}

// The same check on real connections, with the certificate the server shows.
const server = tls.createServer(certs.ipOnly, (socket) => socket.end());
server.listen(0, '127.0.0.1', async () => {
  const connect = (servername) => new Promise((resolve) => {
    const socket = tls.connect({ port: server.address().port, host: '127.0.0.1', servername,
                                 ca: certs.ipOnly.cert }, () => {
      socket.end();
      resolve(null);
    });
    socket.on('error', resolve);
  });
  assert.strictEqual(await connect(undefined), null);
  assert.strictEqual(await connect(''), null);
  assert.strictEqual((await connect('localhost'))?.code, 'ERR_TLS_CERT_ALTNAME_INVALID');
  server.close();
  console.log('ok');
});
