// @stdout prime checks done
'use strict';
// Primes from the crypto module: generated with and without constraints
// (safe, add and rem, as bigints or buffers), checked against known
// numbers, synchronously and with a callback, and the argument checks.
const assert = require('assert');
const { checkPrime, checkPrimeSync, generatePrime, generatePrimeSync } = require('crypto');

const toBigInt = (buffer) =>
  BigInt(`0x${Buffer.from(buffer).toString('hex') || '0'}`);

const prime = generatePrimeSync(64);
assert.ok(prime instanceof ArrayBuffer && prime.byteLength === 8);
assert.ok(checkPrimeSync(prime));
const big = generatePrimeSync(48, { bigint: true });
assert.ok(typeof big === 'bigint' && big >= 2n ** 47n && checkPrimeSync(big));
const safe = generatePrimeSync(40, { safe: true, bigint: true });
assert.ok(checkPrimeSync((safe - 1n) / 2n));
for (const [add, rem] of [[12n, 11n], [Buffer.from([12]), Buffer.from([11])]]) {
  const p = generatePrimeSync(20, { add, rem, bigint: true });
  assert.strictEqual(p % 12n, 11n);
}

// [candidate, prime?]
const known = [[0n, false], [1n, false], [2n, true], [3n, true], [561n, false],
               [2n ** 127n - 1n, true], [(2n ** 127n - 1n) * (2n ** 61n - 1n), false],
               [Buffer.from('0b', 'hex'), true], [new Uint8Array(0), false]];
for (const [candidate, expected] of known) {
  assert.strictEqual(checkPrimeSync(candidate), expected, `${candidate}`);
  assert.strictEqual(checkPrimeSync(candidate, { checks: 10 }), expected);
}

// [call, code]
const refused = [
  [() => generatePrimeSync(0), 'ERR_OUT_OF_RANGE'],
  [() => generatePrimeSync(2 ** 31), 'ERR_OUT_OF_RANGE'],
  [() => generatePrimeSync(16, { add: 12n, rem: 12n }), 'ERR_OUT_OF_RANGE'],
  [() => generatePrimeSync(3, { add: 12n }), 'ERR_OUT_OF_RANGE'],
  [() => generatePrimeSync(16, { add: -1n }), 'ERR_OUT_OF_RANGE'],
  [() => generatePrimeSync(16, { add: 12 }), 'ERR_INVALID_ARG_TYPE'],
  [() => generatePrimeSync(16, { safe: 'yes' }), 'ERR_INVALID_ARG_TYPE'],
  [() => generatePrimeSync(16, null), 'ERR_INVALID_ARG_TYPE'],
  [() => generatePrime(16), 'ERR_INVALID_ARG_TYPE'],
  [() => checkPrimeSync(-7n), 'ERR_OUT_OF_RANGE'],
  [() => checkPrimeSync(7), 'ERR_INVALID_ARG_TYPE'],
  [() => checkPrimeSync(7n, { checks: 2 ** 31 }), 'ERR_OUT_OF_RANGE'],
  [() => checkPrimeSync(7n, { checks: -1 }), 'ERR_OUT_OF_RANGE'],
  [() => checkPrime(7n, {}), 'ERR_INVALID_ARG_TYPE'],
];
for (const [call, code] of refused) assert.throws(call, { code }, call.toString());
// Too few bits for OpenSSL: an error from OpenSSL, thrown by the sync form.
assert.throws(() => generatePrimeSync(1), /bits too small/);

const results = [];
generatePrime(32, { bigint: true }, (error, p) => {
  assert.ok(!error, error);
  results.push(['generated', checkPrimeSync(p)]);
  checkPrime(p, (error2, isPrime) => {
    assert.ok(!error2, error2);
    results.push(['checked', isPrime]);
  });
});
generatePrime(1, (error, p) => {
  results.push(['too small', error instanceof Error && p === undefined]);
});
generatePrime(24, (error, p) => results.push(['buffer', p instanceof ArrayBuffer &&
                                                      checkPrimeSync(toBigInt(p))]));
process.on('exit', () => {
  assert.deepStrictEqual(results.sort(), [['buffer', true], ['checked', true],
                                          ['generated', true], ['too small', true]]);
  console.log('prime checks done');
});
