// @stdout-match ^checked \d+ coded errors$
// A coded error prints "Name [CODE]: message" whether a binding raised it
// or a built-in script did, and its code, its stack, util.inspect and the
// uncaught-exception report agree. The table mixes both kinds; the class of
// each comes from the one table of codes.
const assert = require('assert');
const crypto = require('crypto');
const { spawnSync } = require('child_process');
const util = require('util');

const cases = [
  // Raised by bindings.
  ['crypto.hash with an unknown digest', () => crypto.hash('nope', 'x'),
   'TypeError', 'ERR_CRYPTO_INVALID_DIGEST'],
  ['timingSafeEqual of two lengths', () => crypto.timingSafeEqual(Buffer.alloc(1), Buffer.alloc(2)),
   'RangeError', 'ERR_CRYPTO_TIMING_SAFE_EQUAL_LENGTH'],
  ['an unknown Diffie-Hellman group', () => crypto.getDiffieHellman('nope'),
   'Error', 'ERR_CRYPTO_UNKNOWN_DH_GROUP'],
  // Raised by the built-in scripts.
  ['createHash of a number', () => crypto.createHash(1), 'TypeError', 'ERR_INVALID_ARG_TYPE'],
  ['Buffer.alloc of a negative size', () => Buffer.alloc(-1), 'RangeError', 'ERR_OUT_OF_RANGE'],
  // Raised by the built-in scripts with a message made in place: the class
  // comes from the table of codes.
  ['querystring.escape of a lone surrogate', () => require('querystring').escape('\ud800'),
   'URIError', 'ERR_INVALID_URI'],
  ['a socket of an unknown type', () => require('dgram').createSocket('nope'),
   'TypeError', 'ERR_SOCKET_BAD_TYPE'],
  ['a port out of range', () => require('net').connect({ port: 65536 }),
   'RangeError', 'ERR_SOCKET_BAD_PORT'],
  ['an HTTP/2 boolean setting given a number',
   () => require('http2').getPackedSettings({ enablePush: 1 }), 'RangeError',
   'ERR_HTTP2_INVALID_SETTING_VALUE'],
  ['a worker path that is not a path', () => new (require('worker_threads').Worker)('x.js'),
   'TypeError', 'ERR_WORKER_PATH'],
];

for (const [what, raise, name, code] of cases) {
  let error;
  try {
    raise();
  } catch (caught) {
    error = caught;
  }
  assert.ok(error instanceof Error, `${what}: nothing thrown`);
  assert.strictEqual(error.code, code, what);
  assert.strictEqual(error.name, name, what);
  const header = `${name} [${code}]: ${error.message}`;
  assert.strictEqual(error.stack.split('\n')[0], header, what);
  const inspected = util.inspect(error);
  assert.ok(inspected.startsWith(header), `${what}: ${inspected}`);
  assert.ok(inspected.includes(`code: '${code}'`), `${what}: ${inspected}`);
}

// Uncaught, a binding's coded error reaches the report with its code.
const child = spawnSync(process.execPath, ['-e', "require('crypto').hash('nope', 'x')"],
                        { encoding: 'utf8' });
assert.strictEqual(child.status, 1);
assert.match(child.stderr, /^TypeError \[ERR_CRYPTO_INVALID_DIGEST\]: /m);

console.log(`checked ${cases.length} coded errors`);
