// @stdout-match ^checked \d+ coded errors$
// A coded error prints "Name [CODE]: message" whether a binding raised it
// or a built-in script did, and its code, its stack, util.inspect and the
// uncaught-exception report agree. The table mixes both kinds.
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
