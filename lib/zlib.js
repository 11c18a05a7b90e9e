'use strict';

// The compression module: whole-buffer compression and decompression in the
// zlib, gzip and raw deflate formats, synchronously (deflateSync(buffer,
// options)) or on the thread pool with a callback (deflate(buffer, options,
// callback)), over the compression binding's stream class. Stream classes
// are not offered.
//
// One loop serves both forms: write the whole input with the finishing
// flush into output chunks of chunkSize bytes, and write again while a
// write filled its output chunk (more may follow). A codec failure arrives
// through the handle's onerror as (message, errno, code) and becomes an
// Error with those; the handle is closed either way.
//
// Choices: windowBits 8 asks zlib for a window it does not support for gzip
// and raw compression, so those use 9 (any 9-bit or larger window inflates
// it); output beyond maxOutputLength fails with ERR_BUFFER_TOO_LARGE;
// inflating modes accept windowBits 0 (the window named by the header).

const { ArrayBufferIsView, ArrayPrototypePush, NumberIsInteger, ObjectFreeze, RangeError,
        Uint32Array, Uint8Array } = intrinsics;
const binding = internalBinding('zlib');
const { isAnyArrayBuffer } = internalBinding('types');
const { Buffer, kMaxLength } = require('buffer');
const { codedError, codes: { ERR_INVALID_ARG_TYPE, ERR_OUT_OF_RANGE } } =
  require('internal/errors');
const { validateFunction, validateObject } = require('internal/validators');

const constants = ObjectFreeze({
  Z_NO_FLUSH: 0, Z_PARTIAL_FLUSH: 1, Z_SYNC_FLUSH: 2, Z_FULL_FLUSH: 3, Z_FINISH: 4, Z_BLOCK: 5,
  Z_DEFAULT_COMPRESSION: -1, Z_DEFAULT_STRATEGY: 0, Z_FIXED: 4,
  DEFLATE: 1, INFLATE: 2, GZIP: 3, GUNZIP: 4, DEFLATERAW: 5, INFLATERAW: 6, UNZIP: 7,
  Z_MIN_WINDOWBITS: 8, Z_MAX_WINDOWBITS: 15, Z_DEFAULT_WINDOWBITS: 15,
  Z_MIN_CHUNK: 64, Z_DEFAULT_CHUNK: 16 * 1024,
  Z_MIN_MEMLEVEL: 1, Z_MAX_MEMLEVEL: 9, Z_DEFAULT_MEMLEVEL: 8,
  Z_MIN_LEVEL: -1, Z_MAX_LEVEL: 9,
});
const {
  Z_FINISH, Z_BLOCK, Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY, Z_FIXED, DEFLATE, INFLATE, GZIP,
  GUNZIP, DEFLATERAW, INFLATERAW, UNZIP, Z_MIN_WINDOWBITS, Z_MAX_WINDOWBITS,
  Z_DEFAULT_WINDOWBITS, Z_MIN_CHUNK, Z_DEFAULT_CHUNK, Z_MIN_MEMLEVEL, Z_MAX_MEMLEVEL,
  Z_DEFAULT_MEMLEVEL, Z_MIN_LEVEL, Z_MAX_LEVEL,
} = constants;

// ---- Arguments ---------------------------------------------------------------

function toBytes(buffer) {
  if (typeof buffer === 'string') return Buffer.from(buffer);
  if (ArrayBufferIsView(buffer)) {
    return new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  }
  if (isAnyArrayBuffer(buffer)) return new Uint8Array(buffer);
  throw new ERR_INVALID_ARG_TYPE(
    'buffer', ['string', 'Buffer', 'TypedArray', 'DataView', 'ArrayBuffer'], buffer);
}

// An integer option within [min, max], or `fallback` when it is undefined.
function intOption(options, key, min, max, fallback) {
  const value = options[key];
  if (value === undefined) return fallback;
  const name = `options.${key}`;
  if (typeof value !== 'number') throw new ERR_INVALID_ARG_TYPE(name, 'number', value);
  if (!NumberIsInteger(value)) throw new ERR_OUT_OF_RANGE(name, 'an integer', value);
  if (value < min || value > max) {
    throw new ERR_OUT_OF_RANGE(name, `>= ${min} and <= ${max}`, value);
  }
  return value;
}

function normaliseOptions(options) {
  if (options === undefined || options === null) return {};
  validateObject(options, 'options');
  return options;
}

// What every codec shares: the output chunk size, the finishing flush and
// the output limit.
function commonSettings(options, maxFlush, defaultFlush) {
  return {
    chunkSize: intOption(options, 'chunkSize', Z_MIN_CHUNK, kMaxLength, Z_DEFAULT_CHUNK),
    finishFlush: intOption(options, 'finishFlush', 0, maxFlush, defaultFlush),
    maxOutputLength: intOption(options, 'maxOutputLength', 1, kMaxLength, kMaxLength),
  };
}

// ---- Handles -----------------------------------------------------------------

function zlibHandle(mode, options, onerror, writeResult, onWritten) {
  const inflating = mode === INFLATE || mode === GUNZIP || mode === UNZIP;
  let windowBits = intOption(options, 'windowBits', inflating ? 0 : Z_MIN_WINDOWBITS,
                             Z_MAX_WINDOWBITS, Z_DEFAULT_WINDOWBITS);
  if (windowBits === 8 && (mode === GZIP || mode === DEFLATERAW)) windowBits = 9;
  const level = intOption(options, 'level', Z_MIN_LEVEL, Z_MAX_LEVEL, Z_DEFAULT_COMPRESSION);
  const memLevel = intOption(options, 'memLevel', Z_MIN_MEMLEVEL, Z_MAX_MEMLEVEL,
                             Z_DEFAULT_MEMLEVEL);
  const strategy = intOption(options, 'strategy', Z_DEFAULT_STRATEGY, Z_FIXED,
                             Z_DEFAULT_STRATEGY);
  let { dictionary } = options;
  if (dictionary !== undefined) {
    if (isAnyArrayBuffer(dictionary)) {
      dictionary = new Uint8Array(dictionary);
    } else if (!ArrayBufferIsView(dictionary)) {
      throw new ERR_INVALID_ARG_TYPE(
        'options.dictionary', ['Buffer', 'TypedArray', 'DataView', 'ArrayBuffer'], dictionary);
    }
  }
  const handle = new binding.Zlib(mode);
  handle.onerror = onerror;
  handle.init(windowBits, level, memLevel, strategy, writeResult, onWritten, dictionary);
  return handle;
}

// ---- The loop ----------------------------------------------------------------

function codecError(message, errno, code) {
  const error = new Error(message);
  error.errno = errno;
  error.code = code;
  return error;
}

function tooLarge(limit) {
  return codedError(RangeError, 'ERR_BUFFER_TOO_LARGE',
                    `Cannot create a Buffer larger than ${limit} bytes`);
}

// One whole-buffer job: `makeHandle(options, onerror, writeResult,
// onWritten)` gives the initialised handle. `done(error, result)` is called once, for
// the synchronous form before run() returns.
function job(makeHandle, input, options, maxFlush, defaultFlush, sync, done) {
  const settings = commonSettings(options, maxFlush, defaultFlush);
  const { chunkSize, finishFlush, maxOutputLength } = settings;
  const writeResult = new Uint32Array(2);
  const chunks = [];
  let total = 0;
  let inOffset = 0;
  let inLeft = input.byteLength;
  let out = Buffer.allocUnsafe(chunkSize);
  let outOffset = 0;
  let outLeft = chunkSize;
  let failed = false;
  let handle;

  function finish(error) {
    handle.close();
    if (error) {
      done(error);
    } else {
      done(null, Buffer.concat(chunks, total));
    }
  }

  // Takes the result of the write just made; true when another is needed.
  function afterWrite() {
    const outLeftAfter = writeResult[0];
    const inLeftAfter = writeResult[1];
    const have = outLeft - outLeftAfter;
    if (have > 0) {
      ArrayPrototypePush(chunks, out.subarray(outOffset, outOffset + have));
      total += have;
      if (total > maxOutputLength) {
        failed = true;
        finish(tooLarge(maxOutputLength));
        return false;
      }
    }
    inOffset += inLeft - inLeftAfter;
    inLeft = inLeftAfter;
    if (outLeftAfter !== 0) {
      // The codec stopped with room to spare: it has said all it will.
      finish(null);
      return false;
    }
    out = Buffer.allocUnsafe(chunkSize);
    outOffset = 0;
    outLeft = chunkSize;
    return true;
  }

  const onerror = (message, errno, code) => {
    failed = true;
    finish(codecError(message, errno, code));
  };
  const onWritten = () => {
    if (afterWrite()) {
      handle.write(finishFlush, input, inOffset, inLeft, out, outOffset, outLeft);
    }
  };
  handle = makeHandle(options, onerror, writeResult, onWritten);
  if (failed) return;
  if (sync) {
    do {
      handle.writeSync(finishFlush, input, inOffset, inLeft, out, outOffset, outLeft);
    } while (!failed && afterWrite());
  } else {
    handle.write(finishFlush, input, inOffset, inLeft, out, outOffset, outLeft);
  }
}

// The synchronous and the callback function of one kind of codec.
function pair(makeHandle, maxFlush, defaultFlush) {
  function runSync(buffer, options) {
    const input = toBytes(buffer);
    let outcome;
    job(makeHandle, input, normaliseOptions(options), maxFlush, defaultFlush, true,
        (error, result) => { outcome = { error, result }; });
    if (outcome.error) throw outcome.error;
    return outcome.result;
  }
  function runAsync(buffer, options, callback) {
    if (typeof options === 'function') {
      callback = options;
      options = undefined;
    }
    validateFunction(callback, 'callback');
    const input = toBytes(buffer);
    job(makeHandle, input, normaliseOptions(options), maxFlush, defaultFlush, false,
        (error, result) => {
          // An error found before any write (init) must not call back at once.
          process.nextTick(callback, error, result);
        });
  }
  return [runSync, runAsync];
}

const zlibPair = (mode) => pair((...args) => zlibHandle(mode, ...args), Z_BLOCK, Z_FINISH);

const [deflateSync, deflate] = zlibPair(DEFLATE);
const [inflateSync, inflate] = zlibPair(INFLATE);
const [gzipSync, gzip] = zlibPair(GZIP);
const [gunzipSync, gunzip] = zlibPair(GUNZIP);
const [deflateRawSync, deflateRaw] = zlibPair(DEFLATERAW);
const [inflateRawSync, inflateRaw] = zlibPair(INFLATERAW);
const [unzipSync, unzip] = zlibPair(UNZIP);

module.exports = {
  constants,
  deflate, deflateSync, inflate, inflateSync, gzip, gzipSync, gunzip, gunzipSync,
  deflateRaw, deflateRawSync, inflateRaw, inflateRawSync, unzip, unzipSync,
};
