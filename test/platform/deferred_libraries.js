// The libraries an empty program never calls (OpenSSL, c-ares, nghttp2,
// Brotli, the Unicode library) are not loaded at start, not even by reading the other versions
// of process.versions; the first use of each loads it and works. Run by
// ctest (CMakeLists.txt here) only where fesk loads them on first use.
'use strict';
const assert = require('assert');
const fs = require('fs');

const libraries = ['libssl', 'libcrypto', 'libcares', 'libbrotlienc', 'libbrotlidec', 'libnghttp2',
                   'libicuuc', 'libicui18n'];
const loaded = () => {
  const maps = fs.readFileSync('/proc/self/maps', 'latin1');
  return libraries.filter((name) => maps.includes(`/${name}.so`));
};

assert.strictEqual(process.versions.zlib.length > 0, true);
assert.deepStrictEqual(loaded(), []);

const uses = [
  ['libnghttp2', () => assert.match(process.versions.nghttp2, /^\d+\.\d+\.\d+/)],
  ['libcares', () => assert.match(process.versions.ares, /^\d+\.\d+\.\d+/)],
  ['libbrotlienc', () => assert.match(process.versions.brotli, /^\d+\.\d+\.\d+$/)],
  ['libbrotlidec', () => {
    const zlib = require('zlib');
    const packed = zlib.brotliCompressSync('deferred');
    assert.strictEqual(zlib.brotliDecompressSync(packed).toString(), 'deferred');
  }],
  ['libcrypto', () => assert.match(process.versions.openssl, /^\d+\.\d+\.\d+/)],
  ['libssl', () => require('tls').createSecureContext()],
  ['libicuuc', () => assert.strictEqual(require('url').domainToASCII('bücher.example'),
                                        'xn--bcher-kva.example')],
];
for (const [name, use] of uses) {
  use();
  assert.ok(loaded().includes(name), `${name} after its first use`);
}
// A version read once is kept as the plain value it now is.
const openssl = Object.getOwnPropertyDescriptor(process.versions, 'openssl');
assert.strictEqual(typeof openssl.value, 'string');
assert.strictEqual(openssl.enumerable, true);
assert.strictEqual(openssl.writable, false);
