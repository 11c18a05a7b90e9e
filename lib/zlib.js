'use strict';

// The compression module: whole-buffer compression and decompression in the
// zlib, gzip, raw deflate and Brotli formats, synchronously
// (deflateSync(buffer, options)) or on the thread pool with a callback
// (deflate(buffer, options, callback)), over the compression binding's
// stream classes; the transform-stream classes (createGzip(), ...); and the
// compression constants.
//
// One loop serves both forms: write the input with the finishing flush into
// output chunks of chunkSize bytes, and write again while a write filled
// its output chunk (more may follow); internal/zlib/streams makes the stream
// classes over the same handles. A codec failure arrives through the
// handle's onerror as (message, errno, code) and becomes an Error with
// those; the handle is closed either way.
//
// A gzip member ends with its text's length modulo 2^32. Decompressing a
// gzip input, the first output is given that length (when it is believable:
// within maxOutputLength, 1 GiB, and what deflate can expand the input to)
// and one byte more, so that a single-member input inflates into one buffer
// that becomes the result as it is: no chunks to fault in and concatenate
// at the end. Anything else (more members, a trailer that lies) spills into
// chunks as usual.
//
// Easy to get wrong: one write takes at most 0xFFFFFFFF input bytes (the
// binding reads lengths as 32-bit), so a longer input goes in pieces, all
// but the last without a flush.
//
// Choices: windowBits 8 asks zlib for a window it does not support for gzip
// and raw compression, so those use 9 (any 9-bit or larger window inflates
// it); output beyond maxOutputLength fails with ERR_BUFFER_TOO_LARGE;
// inflating modes accept windowBits 0 (the window named by the header); a
// Brotli setting the library refuses throws at once, also in the callback
// form.

const { ArrayBufferIsView, ArrayPrototypePush, NumberIsInteger, ObjectFreeze, ObjectKeys,
        TypedArrayPrototypeGetByteLength,
        Uint32Array, Uint8Array } = intrinsics;
const binding = internalBinding('zlib');
const { zlib: constantsBinding } = internalBinding('constants');
const { isAnyArrayBuffer } = internalBinding('types');
const { Buffer, kMaxLength } = require('buffer');
const { codedError, codes: { ERR_INVALID_ARG_TYPE, ERR_OUT_OF_RANGE } } =
  require('internal/errors');
const { asUint8Array, isView, validateFunction, validateObject } =
  require('internal/validators');

const constants = ObjectFreeze({ ...constantsBinding });
const {
  Z_NO_FLUSH, Z_FINISH, Z_BLOCK, Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY, Z_FIXED, DEFLATE,
  INFLATE, GZIP, GUNZIP, DEFLATERAW, INFLATERAW, UNZIP, BROTLI_DECODE, BROTLI_ENCODE,
  Z_MIN_WINDOWBITS, Z_MAX_WINDOWBITS, Z_DEFAULT_WINDOWBITS, Z_MIN_CHUNK, Z_MAX_CHUNK,
  Z_DEFAULT_CHUNK, Z_MIN_MEMLEVEL, Z_MAX_MEMLEVEL, Z_DEFAULT_MEMLEVEL, Z_MIN_LEVEL, Z_MAX_LEVEL,
  BROTLI_OPERATION_FINISH, BROTLI_OPERATION_EMIT_METADATA, BROTLI_PARAM_NDIRECT,
} = constants;

// One write hands the codec at most this much input (its range is 32-bit).
const kMaxWrite = Z_MAX_CHUNK;
// Brotli parameter keys run from 0 to the encoder's last one.
const kBrotliParamCount = BROTLI_PARAM_NDIRECT + 1;

// ---- Arguments ---------------------------------------------------------------

function toBytes(buffer) {
  if (typeof buffer === 'string') return Buffer.from(buffer);
  if (isView(buffer)) return asUint8Array(buffer);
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
    chunkSize: intOption(options, 'chunkSize', Z_MIN_CHUNK, Z_MAX_CHUNK, Z_DEFAULT_CHUNK),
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

function brotliHandle(mode, options, onerror, writeResult, onWritten) {
  // 0xFFFFFFFF leaves a key at the library's default.
  const params = new Uint32Array(kBrotliParamCount);
  params.fill(0xFFFFFFFF);
  if (options.params !== undefined) {
    validateObject(options.params, 'options.params');
    const keys = ObjectKeys(options.params);
    for (let i = 0; i < keys.length; i++) {
      const key = keys[i];
      const index = +key;
      if (!NumberIsInteger(index) || index < 0 || index >= kBrotliParamCount) {
        throw codedError('ERR_BROTLI_INVALID_PARAM',
                         `${key} is not a valid Brotli parameter`);
      }
      const value = options.params[key];
      if (typeof value !== 'number' && typeof value !== 'boolean') {
        throw new ERR_INVALID_ARG_TYPE('options.params[key]', 'number', value);
      }
      params[index] = value;
    }
  }
  const handle = mode === BROTLI_ENCODE ? new binding.BrotliEncoder(mode) :
    new binding.BrotliDecoder(mode);
  // A refused setting is the caller's: thrown at once, in both forms.
  let refusal;
  handle.onerror = (message, errno, code) => { refusal = codecError(message, errno, code); };
  if (!handle.init(params, writeResult, onWritten)) {
    handle.close();
    throw refusal;
  }
  handle.onerror = onerror;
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
  return codedError('ERR_BUFFER_TOO_LARGE',
                    `Cannot create a Buffer larger than ${limit} bytes`);
}

// Deflate expands at most about 1032 to 1; a gzip header and trailer take
// at least 18 bytes.
const kMaxInflateRatio = 1032;
const kGzipOverhead = 18;
const kMaxSizedOutput = 1 << 30;

// The length a gzip input's trailer gives, when believable; else 0.
function gzipOutputHint(input, maxOutputLength) {
  const length = TypedArrayPrototypeGetByteLength(input);
  if (length < kGzipOverhead || input[0] !== 0x1f || input[1] !== 0x8b) return 0;
  const size = (input[length - 4] | (input[length - 3] << 8) | (input[length - 2] << 16)) +
               input[length - 1] * 0x1000000;
  if (size === 0 || size > maxOutputLength || size > kMaxSizedOutput ||
      size > length * kMaxInflateRatio) {
    return 0;
  }
  return size;
}

// One whole-buffer job: `makeHandle(options, onerror, writeResult,
// onWritten)` gives the initialised handle (or throws). `done(error,
// result)` is called once; in the synchronous form before job() returns.
// `sized` says the input may be gzip whose trailer gives the output's size.
function job(makeHandle, input, options, maxFlush, defaultFlush, sync, sized, done) {
  const settings = commonSettings(options, maxFlush, defaultFlush);
  const { chunkSize, finishFlush, maxOutputLength } = settings;
  const writeResult = new Uint32Array(2);
  const chunks = [];
  let total = 0;
  let inOffset = 0;
  let inLeft = TypedArrayPrototypeGetByteLength(input);
  let hint = sized ? gzipOutputHint(input, maxOutputLength) : 0;
  let out;
  if (hint > 0) {
    // A trailer may lie; memory it asks for in vain must not fail the job.
    try {
      out = Buffer.allocUnsafe(hint + 1);
      // The byte past the expected end stays in the result's memory: not
      // left as the allocator gave it.
      out[hint] = 0;
    } catch {
      hint = 0;
    }
  }
  if (hint === 0) out = Buffer.allocUnsafe(chunkSize);
  const first = out;
  let outOffset = 0;
  let outLeft = out.length;
  let failed = false;
  let handle;
  let passed = 0;  // input handed to the write under way

  function finish(error) {
    handle.close();
    if (error) {
      done(error);
    } else if (hint > 0 && total === hint && out === first) {
      done(null, first.subarray(0, total));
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
    const consumed = passed - inLeftAfter;
    const partial = passed < inLeft;
    inOffset += consumed;
    inLeft -= consumed;
    if (outLeftAfter !== 0) {
      if (partial && consumed > 0) {
        // Room to spare after a piece of a longer input: the next piece.
        outOffset += have;
        outLeft = outLeftAfter;
        return true;
      }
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
  // Only the last piece of the input is written with the finishing flush.
  function write(method) {
    passed = inLeft > kMaxWrite ? kMaxWrite : inLeft;
    const flush = passed < inLeft ? Z_NO_FLUSH : finishFlush;
    handle[method](flush, input, inOffset, passed, out, outOffset, outLeft);
  }
  const onWritten = () => {
    if (afterWrite()) write('write');
  };
  handle = makeHandle(options, onerror, writeResult, onWritten);
  if (sync) {
    do {
      write('writeSync');
    } while (!failed && afterWrite());
  } else {
    write('write');
  }
}

// The synchronous and the callback function of one kind of codec.
function pair(makeHandle, maxFlush, defaultFlush, sized = false) {
  function runSync(buffer, options) {
    const input = toBytes(buffer);
    let outcome;
    job(makeHandle, input, normaliseOptions(options), maxFlush, defaultFlush, true, sized,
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
    job(makeHandle, input, normaliseOptions(options), maxFlush, defaultFlush, false, sized,
        (error, result) => {
          // An error found before any write (init) must not call back at once.
          process.nextTick(callback, error, result);
        });
  }
  return { sync: runSync, callback: runAsync };
}

// Objects and named parameters, not arrays and spread: this module may first
// load after a program replaced the array iterator.
const zlibPair = (mode) => pair((options, onerror, writeResult, onWritten) =>
  zlibHandle(mode, options, onerror, writeResult, onWritten), Z_BLOCK, Z_FINISH,
mode === GUNZIP || mode === UNZIP);

const brotliPair = (mode) => pair((options, onerror, writeResult, onWritten) =>
  brotliHandle(mode, options, onerror, writeResult, onWritten),
BROTLI_OPERATION_EMIT_METADATA, BROTLI_OPERATION_FINISH);

const { sync: deflateSync, callback: deflate } = zlibPair(DEFLATE);
const { sync: inflateSync, callback: inflate } = zlibPair(INFLATE);
const { sync: gzipSync, callback: gzip } = zlibPair(GZIP);
const { sync: gunzipSync, callback: gunzip } = zlibPair(GUNZIP);
const { sync: deflateRawSync, callback: deflateRaw } = zlibPair(DEFLATERAW);
const { sync: inflateRawSync, callback: inflateRaw } = zlibPair(INFLATERAW);
const { sync: unzipSync, callback: unzip } = zlibPair(UNZIP);
const { sync: brotliCompressSync, callback: brotliCompress } = brotliPair(BROTLI_ENCODE);
const { sync: brotliDecompressSync, callback: brotliDecompress } = brotliPair(BROTLI_DECODE);

// The stream classes, over the same handles and option checks.
const streamClasses = require('internal/zlib/streams').makeStreamClasses({
  brotliHandle, codecError, commonSettings, constants, intOption, kMaxWrite, normaliseOptions,
  zlibHandle,
});

module.exports = {
  ...streamClasses,
  constants,
  deflate, deflateSync, inflate, inflateSync, gzip, gzipSync, gunzip, gunzipSync,
  deflateRaw, deflateRawSync, inflateRaw, inflateRawSync, unzip, unzipSync,
  brotliCompress, brotliCompressSync, brotliDecompress, brotliDecompressSync,
};
