'use strict';

// Random data and primes over the crypto binding's jobs: randomBytes,
// randomFill and randomFillSync, randomInt, randomUUID, generatePrime and
// checkPrime (each with a callback or synchronous), and the web's
// getRandomValues.
//
// A job made with JOB_MODE_SYNC answers run() with [error, result]; one made
// with JOB_MODE_ASYNC runs on the thread pool and calls its ondone with
// (error, result). Synchronous fills make no job: the binding's
// randomFillSync fills the range at once. Every argument is checked here
// before the binding is called.
//
// Easy to get wrong: randomFill's offset and size count elements of the
// view (bytes for buffers, data views and array buffers), and the bytes of
// an asynchronous fill arrive in the caller's buffer only when the callback
// runs. randomInt draws 48-bit numbers and throws away those at or above the
// largest multiple of the range, so every result is equally likely.
// randomUUID keeps a store of random bytes for 128 UUIDs, unless asked not
// to.

const { BigInt, BigIntPrototypeToString, DataViewPrototypeGetByteLength,
        NumberIsSafeInteger, StringPrototypePadStart, StringPrototypeSlice,
        TypedArrayPrototypeGetByteLength, TypedArrayPrototypeGetSymbolToStringTag,
        Uint8Array } = intrinsics;
const { CheckPrimeJob, JOB_MODE_ASYNC, JOB_MODE_SYNC, RandomBytesJob,
        RandomPrimeJob, randomFillSync: fillSync } = internalBinding('crypto');
const { isAnyArrayBuffer, isDataView } = internalBinding('types');
const { codes: { ERR_INVALID_ARG_TYPE, ERR_OUT_OF_RANGE } } = require('internal/errors');
const { validateBoolean, validateFunction, validateInteger, validateObject,
        validateUint32 } = require('internal/validators');
const { Buffer } = require('buffer');

const kMaxSize = 2 ** 31 - 1;
const kBufferTypes = ['ArrayBuffer', 'ArrayBufferView'];
const kBytesPerElement = {
  __proto__: null,
  Int8Array: 1, Uint8Array: 1, Uint8ClampedArray: 1, Int16Array: 2, Uint16Array: 2,
  Int32Array: 4, Uint32Array: 4, Float32Array: 4, Float64Array: 8, BigInt64Array: 8,
  BigUint64Array: 8,
};

// [byte length, bytes per element] of an array buffer or view; undefined
// for anything else.
function bufferShape(value) {
  const kind = TypedArrayPrototypeGetSymbolToStringTag(value);
  if (kind !== undefined) return [TypedArrayPrototypeGetByteLength(value), kBytesPerElement[kind]];
  if (isDataView(value)) return [DataViewPrototypeGetByteLength(value), 1];
  if (isAnyArrayBuffer(value)) return [TypedArrayPrototypeGetByteLength(new Uint8Array(value)), 1];
  return undefined;
}

function runSync(job) {
  const { 0: error, 1: result } = job.run();
  if (error !== undefined) throw error;
  return result;
}

function runAsync(job, callback) {
  job.ondone = callback;
  job.run();
}

function randomBytes(size, callback) {
  validateInteger(size, 'size', 0, kMaxSize);
  size += 0;  // -0 passes the check but is no unsigned integer to the binding
  if (callback !== undefined) validateFunction(callback, 'callback');
  const buffer = Buffer.allocUnsafe(size);
  if (callback === undefined) {
    fillSync(buffer, 0, size);
    return buffer;
  }
  runAsync(new RandomBytesJob(JOB_MODE_ASYNC, buffer, 0, size),
           (error) => (error ? callback(error) : callback(null, buffer)));
}

// The byte range [offset, offset + size) of `buffer` that randomFill and
// randomFillSync fill, from their arguments counted in elements.
function fillRange(buffer, offset, size) {
  const shape = bufferShape(buffer);
  if (shape === undefined) throw new ERR_INVALID_ARG_TYPE('buf', kBufferTypes, buffer);
  const { 0: byteLength, 1: elementSize } = shape;
  validateInteger(offset, 'offset', 0, kMaxSize);
  // + 0 turns -0, which passes the checks, into the 0 the binding takes.
  const start = offset * elementSize + 0;
  if (start > byteLength) throw new ERR_OUT_OF_RANGE('offset', `<= ${byteLength}`, start);
  const room = byteLength - start;
  if (size === undefined) return [start, room];
  validateInteger(size, 'size', 0, kMaxSize);
  const length = size * elementSize + 0;
  if (length > room) throw new ERR_OUT_OF_RANGE('size + offset', `<= ${byteLength}`, length + start);
  return [start, length];
}

function randomFillSync(buf, offset = 0, size = undefined) {
  const { 0: start, 1: length } = fillRange(buf, offset, size);
  fillSync(buf, start, length);
  return buf;
}

function randomFill(buf, offset, size, callback) {
  if (typeof offset === 'function') {
    callback = offset;
    offset = 0;
    size = undefined;
  } else if (typeof size === 'function') {
    callback = size;
    size = undefined;
  }
  validateFunction(callback, 'callback');
  const { 0: start, 1: length } = fillRange(buf, offset, size);
  runAsync(new RandomBytesJob(JOB_MODE_ASYNC, buf, start, length),
           (error) => (error ? callback(error) : callback(null, buf)));
}

// randomInt: 48-bit draws, six bytes each, from a store refilled at once
// for synchronous calls; callback calls draw on the thread pool.
const kRandMax = 2 ** 48 - 1;
const kIntStoreSize = 6 * 1024;
const intStore = new Uint8Array(kIntStoreSize);
let intStoreOffset = kIntStoreSize;

const readUint48 = (bytes, at) =>
  bytes[at] * 2 ** 40 + bytes[at + 1] * 2 ** 32 + bytes[at + 2] * 2 ** 24 +
  bytes[at + 3] * 2 ** 16 + bytes[at + 4] * 2 ** 8 + bytes[at + 5];

function randomInt(min, max, callback) {
  const minGiven = !(max === undefined || typeof max === 'function');
  if (!minGiven) {
    callback = max;
    max = min;
    min = 0;
  }
  if (callback !== undefined) validateFunction(callback, 'callback');
  if (!NumberIsSafeInteger(min)) throw new ERR_INVALID_ARG_TYPE('min', 'a safe integer', min);
  if (!NumberIsSafeInteger(max)) throw new ERR_INVALID_ARG_TYPE('max', 'a safe integer', max);
  if (max <= min) {
    throw new ERR_OUT_OF_RANGE('max', `greater than the value of "min" (${min})`, max);
  }
  const range = max - min;
  if (range > kRandMax) {
    throw new ERR_OUT_OF_RANGE(minGiven ? 'max - min' : 'max', `<= ${kRandMax}`, range);
  }
  // Draws at or above this limit would favour the low results.
  const limit = kRandMax - (kRandMax % range);

  if (callback === undefined) {
    for (;;) {
      if (intStoreOffset === kIntStoreSize) {
        fillSync(intStore, 0, kIntStoreSize);
        intStoreOffset = 0;
      }
      const drawn = readUint48(intStore, intStoreOffset);
      intStoreOffset += 6;
      if (drawn < limit) return min + (drawn % range);
    }
  }
  const draw = () => randomBytes(6, (error, bytes) => {
    if (error) return callback(error);
    const drawn = readUint48(bytes, 0);
    if (drawn >= limit) return draw();
    callback(null, min + (drawn % range));
  });
  draw();
}

// randomUUID: version 4, variant 1, from a store of bytes for 128 UUIDs.
const kUuidStoreSize = 16 * 128;
let uuidStore;
let uuidStoreOffset = kUuidStoreSize;
const kHex = [];
for (let i = 0; i < 256; i++) kHex[i] = StringPrototypePadStart(BigIntPrototypeToString(BigInt(i), 16), 2, '0');

function formatUuid(bytes, at) {
  const h = (i) => kHex[bytes[at + i]];
  return `${h(0)}${h(1)}${h(2)}${h(3)}-${h(4)}${h(5)}-${kHex[(bytes[at + 6] & 0x0f) | 0x40]}${h(7)}-` +
         `${kHex[(bytes[at + 8] & 0x3f) | 0x80]}${h(9)}-${h(10)}${h(11)}${h(12)}${h(13)}${h(14)}${h(15)}`;
}

function randomUUID(options) {
  let disableEntropyCache = false;
  if (options !== undefined) {
    validateObject(options, 'options');
    ({ disableEntropyCache = false } = options);
    validateBoolean(disableEntropyCache, 'options.disableEntropyCache');
  }
  if (disableEntropyCache) {
    const bytes = new Uint8Array(16);
    fillSync(bytes, 0, 16);
    return formatUuid(bytes, 0);
  }
  uuidStore ??= new Uint8Array(kUuidStoreSize);
  if (uuidStoreOffset === kUuidStoreSize) {
    fillSync(uuidStore, 0, kUuidStoreSize);
    uuidStoreOffset = 0;
  }
  const uuid = formatUuid(uuidStore, uuidStoreOffset);
  uuidStoreOffset += 16;
  return uuid;
}

// A non-negative bigint as its big-endian bytes.
function bigintBytes(value, name) {
  if (value < 0n) throw new ERR_OUT_OF_RANGE(name, '>= 0', value);
  let hex = BigIntPrototypeToString(value, 16);
  if (hex.length % 2 === 1) hex = `0${hex}`;
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) {
    bytes[i] = +`0x${StringPrototypeSlice(hex, 2 * i, 2 * i + 2)}`;
  }
  return bytes;
}

const kNumberTypes = ['ArrayBuffer', 'TypedArray', 'Buffer', 'DataView', 'bigint'];

// A number argument as bytes the binding takes: a bigint as its bytes, an
// array buffer or view as it is.
function numberBytes(value, name) {
  if (typeof value === 'bigint') return bigintBytes(value, name);
  if (bufferShape(value) === undefined) throw new ERR_INVALID_ARG_TYPE(name, kNumberTypes, value);
  return value;
}

function arrayBufferToBigInt(buffer) {
  const bytes = new Uint8Array(buffer);
  let hex = '';
  for (let i = 0; i < bytes.length; i++) hex += kHex[bytes[i]];
  return hex === '' ? 0n : BigInt(`0x${hex}`);
}

function primeJob(mode, size, options) {
  validateInteger(size, 'size', 1, kMaxSize);
  validateObject(options, 'options');
  const { safe = false, bigint = false } = options;
  let { add, rem } = options;
  validateBoolean(safe, 'options.safe');
  validateBoolean(bigint, 'options.bigint');
  if (add !== undefined) add = numberBytes(add, 'options.add');
  if (rem !== undefined) rem = numberBytes(rem, 'options.rem');
  return [new RandomPrimeJob(mode, size, safe, add, rem), bigint];
}

function generatePrime(size, options, callback) {
  if (typeof options === 'function') {
    callback = options;
    options = {};
  }
  validateFunction(callback, 'callback');
  const { 0: job, 1: bigint } = primeJob(JOB_MODE_ASYNC, size, options);
  runAsync(job, (error, prime) => {
    if (error) return callback(error);
    callback(undefined, bigint ? arrayBufferToBigInt(prime) : prime);
  });
}

function generatePrimeSync(size, options = {}) {
  const { 0: job, 1: bigint } = primeJob(JOB_MODE_SYNC, size, options);
  const prime = runSync(job);
  return bigint ? arrayBufferToBigInt(prime) : prime;
}

function checkJob(mode, candidate, options) {
  candidate = numberBytes(candidate, 'candidate');
  validateObject(options, 'options');
  const { checks = 0 } = options;
  validateInteger(checks, 'options.checks', 0, kMaxSize);
  return new CheckPrimeJob(mode, candidate, checks);
}

function checkPrime(candidate, options, callback) {
  if (typeof options === 'function') {
    callback = options;
    options = {};
  }
  validateFunction(callback, 'callback');
  runAsync(checkJob(JOB_MODE_ASYNC, candidate, options),
           (error, result) => (error ? callback(error) : callback(undefined, result)));
}

function checkPrimeSync(candidate, options = {}) {
  return runSync(checkJob(JOB_MODE_SYNC, candidate, options));
}

// The web's getRandomValues for an integer typed array of at most 65,536
// bytes, without its receiver check (webcrypto.js).
const kQuota = 65536;

function fillRandomValues(array, DOMException) {
  const kind = TypedArrayPrototypeGetSymbolToStringTag(array);
  if (kind === undefined || kind === 'Float32Array' || kind === 'Float64Array') {
    throw new DOMException('The data argument must be an integer-type TypedArray',
                           'TypeMismatchError');
  }
  const byteLength = TypedArrayPrototypeGetByteLength(array);
  if (byteLength > kQuota) {
    throw new DOMException(`The ArrayBufferView's byte length (${byteLength}) exceeds the ` +
                           `number of bytes of entropy available via this API (${kQuota})`,
                           'QuotaExceededError');
  }
  fillSync(array, 0, byteLength);
  return array;
}

module.exports = {
  bufferShape,
  checkPrime,
  checkPrimeSync,
  fillRandomValues,
  generatePrime,
  generatePrimeSync,
  randomBytes,
  randomFill,
  randomFillSync,
  randomInt,
  randomUUID,
};
