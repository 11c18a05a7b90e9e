// @stdout leaf.example.com 8B:63:C8:C5:A9:F0:DD:4D:E2:E7:9B:AE:D1:86:9F:A6:94:D3:EA:81:94:6E:A0:B4:D1:D1:12:6D:D0:12:0E:4E
// @stdout x509 checks done
'use strict';
// crypto.X509Certificate over the fixtures of test/fixtures/x509 (made by
// its make.sh with the openssl command): parsing PEM text, buffers, views
// and DER; every field; the public key; host, e-mail and address checks
// with their options; issuer, key and signature checks; PEM, JSON, the
// description object and the printed form; a program that reads a
// certificate from its standard input; and the coded errors of refused
// arguments.
const assert = require('assert');
const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const util = require('util');
const { X509Certificate } = crypto;

const file = (name) => fs.readFileSync(path.join(__dirname, '..', '..', 'fixtures', 'x509', name));
const leaf = new X509Certificate(file('leaf.pem'));
const inter = new X509Certificate(file('inter.pem').toString());
const root = new X509Certificate(file('ca.pem'));
const ec = new X509Certificate(file('ec.pem'));

console.log(leaf.checkHost('leaf.example.com'), leaf.fingerprint256);

// Every way in gives the same certificate.
const der = file('leaf.der');
for (const input of [der, new Uint8Array(der), new DataView(der.buffer, der.byteOffset, der.length),
                     file('leaf.pem').toString(), leaf.raw]) {
  assert.strictEqual(new X509Certificate(input).serialNumber, '0123456789ABCDEF01');
}
assert.deepStrictEqual(leaf.raw, der);
assert.strictEqual(new X509Certificate(leaf.toString()).fingerprint512, leaf.fingerprint512);

// The fields, as `openssl x509 -text -fingerprint -serial` gives them.
assert.strictEqual(leaf.subject, 'C=US\nST=Somewhere\nO=Fesk Test\nOU=one\nOU=two\n' +
                   '1.2.3.4.5.6=unknown type\nCN=leaf.example.com');
assert.strictEqual(leaf.issuer, 'C=US\nO=Fesk Test\nCN=Fesk Test Intermediate');
assert.match(leaf.subjectAltName, /^DNS:leaf\.example\.com, DNS:\*\.wild\.example\.com, /);
assert.strictEqual(leaf.infoAccess, 'OCSP - URI:http://ocsp.example.com/\n' +
                   'CA Issuers - URI:http://ca.example.com/inter.pem');
assert.strictEqual(leaf.validFrom, 'Dec 16 15:37:26 2026 GMT');
assert.strictEqual(leaf.validTo, 'Nov 22 15:37:26 2126 GMT');
assert.strictEqual(leaf.fingerprint, '74:C7:9D:94:5C:8A:37:A7:EC:FD:49:C1:5B:16:9A:83:18:FD:5A:76');
assert.strictEqual(leaf.fingerprint512.length, 64 * 3 - 1);
assert.deepStrictEqual(leaf.keyUsage, ['1.3.6.1.5.5.7.3.1', '1.3.6.1.5.5.7.3.2',
                                       '1.3.6.1.4.1.55555.7']);
assert.strictEqual(ec.keyUsage, undefined);
assert.strictEqual(ec.infoAccess, undefined);
assert.strictEqual(leaf.ca, false);
assert.strictEqual(root.ca, true);
assert.strictEqual(leaf.issuerCertificate, undefined);

// The public key is a key object equal to the one the private key holds.
const leafKey = crypto.createPrivateKey(file('leaf.key'));
assert.strictEqual(leaf.publicKey.type, 'public');
assert.ok(leaf.publicKey.equals(crypto.createPublicKey(leafKey)));
assert.strictEqual(ec.publicKey.asymmetricKeyType, 'ec');
assert.throws(() => new X509Certificate(file('unknown_key.pem')).publicKey,
              { code: 'ERR_OSSL_EVP_DECODE_ERROR' });

// Host, e-mail and address checks, with and without options.
const checks = [
  [() => leaf.checkHost('x.wild.example.com'), '*.wild.example.com'],
  [() => leaf.checkHost('x.wild.example.com', { wildcards: false }), undefined],
  [() => leaf.checkHost('nope.example.com'), undefined],
  [() => leaf.checkHost('leaf.example.com', { subject: 'never' }), 'leaf.example.com'],
  [() => leaf.checkEmail('admin@example.com'), 'admin@example.com'],
  [() => leaf.checkEmail('admin@example.com', { subject: 'always' }), 'admin@example.com'],
  [() => leaf.checkIP('192.0.2.1'), '192.0.2.1'],
  [() => leaf.checkIP('2001:db8::1'), '2001:db8::1'],
  [() => leaf.checkIP('10.0.0.1'), undefined],
];
for (const [check, expected] of checks) assert.strictEqual(check(), expected, String(check));

// Issuer, key and signature checks.
assert.strictEqual(leaf.checkIssued(inter), true);
assert.strictEqual(inter.checkIssued(leaf), false);
assert.strictEqual(inter.checkIssued(root), true);
assert.strictEqual(leaf.checkPrivateKey(leafKey), true);
assert.strictEqual(inter.checkPrivateKey(leafKey), false);
assert.strictEqual(leaf.verify(inter.publicKey), true);
assert.strictEqual(leaf.verify(root.publicKey), false);

// PEM out, and the description object.
assert.strictEqual(leaf.toString(), file('leaf.pem').toString());
assert.strictEqual(JSON.stringify({ leaf }), JSON.stringify({ leaf: leaf.toString() }));
const legacy = leaf.toLegacyObject();
assert.deepStrictEqual(legacy.subject.OU, ['one', 'two']);
assert.strictEqual(Object.getPrototypeOf(legacy.subject), null);
assert.strictEqual(legacy.publicExponent, '0x10001');
assert.strictEqual(legacy.keyBits, 2048);
assert.strictEqual(legacy.sha256Fingerprint, leaf.fingerprint256);
assert.strictEqual(ec.toLegacyObject().curveNistName, 'P-256');

// Printed, a certificate shows its fields.
assert.match(util.inspect(ec), /^X509Certificate \{\n  subject: 'CN=ec\.example\.com',\n/);
assert.match(util.inspect([[ec]], { depth: 0 }), /^\[ \[Array\] \]$/);

// A program that reads a certificate from its standard input.
const child = childProcess.spawnSync(process.execPath, ['-e', `
  const { X509Certificate } = require('crypto');
  const cert = new X509Certificate(require('fs').readFileSync(0));
  console.log(cert.subject, cert.checkIssued(cert), cert.ca);`], { input: file('ca.pem') });
assert.strictEqual(child.status, 0, String(child.stderr));
assert.strictEqual(String(child.stdout), 'C=US\nO=Fesk Test\nCN=Fesk Test Root true true\n');

// Refused arguments, each with its code.
const refused = [
  [() => new X509Certificate(), 'ERR_INVALID_ARG_TYPE'],
  [() => new X509Certificate(new ArrayBuffer(4)), 'ERR_INVALID_ARG_TYPE'],
  [() => new X509Certificate(new Proxy(der, {})), 'ERR_INVALID_ARG_TYPE'],
  [() => new X509Certificate('not a certificate'), 'ERR_OSSL_PEM_NO_START_LINE'],
  [() => new X509Certificate(der.subarray(0, 100)), 'ERR_OSSL_PEM_NO_START_LINE'],
  [() => X509Certificate(der), TypeError],
  [() => leaf.checkHost(1), 'ERR_INVALID_ARG_TYPE'],
  [() => leaf.checkHost('a', null), 'ERR_INVALID_ARG_TYPE'],
  [() => leaf.checkHost('a', { subject: 'sometimes' }), 'ERR_INVALID_ARG_VALUE'],
  [() => leaf.checkHost('a', { wildcards: 1 }), 'ERR_INVALID_ARG_TYPE'],
  [() => leaf.checkHost('leaf.example.com\0.evil'), 'ERR_INVALID_ARG_VALUE'],
  [() => leaf.checkEmail(Symbol('e')), 'ERR_INVALID_ARG_TYPE'],
  [() => leaf.checkIP('not an address'), 'ERR_INVALID_ARG_VALUE'],
  [() => leaf.checkIP(0x7f000001), 'ERR_INVALID_ARG_TYPE'],
  [() => leaf.checkIssued({ __proto__: X509Certificate.prototype }), 'ERR_INVALID_ARG_TYPE'],
  [() => leaf.checkIssued(new Proxy(inter, {})), 'ERR_INVALID_ARG_TYPE'],
  [() => leaf.checkPrivateKey(leaf.publicKey), 'ERR_INVALID_ARG_VALUE'],
  [() => leaf.checkPrivateKey('key'), 'ERR_INVALID_ARG_TYPE'],
  [() => leaf.verify(leafKey), 'ERR_INVALID_ARG_VALUE'],
  [() => leaf.verify(crypto.createSecretKey(Buffer.alloc(8))), 'ERR_INVALID_ARG_VALUE'],
  [() => Object.getOwnPropertyDescriptor(X509Certificate.prototype, 'subject').get.call({}),
   TypeError],
];
for (const [call, expected] of refused) {
  assert.throws(call, typeof expected === 'string' ? { code: expected } : expected, String(call));
}

console.log('x509 checks done');
