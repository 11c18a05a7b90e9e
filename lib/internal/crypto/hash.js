'use strict';

// Message digests and HMAC over the crypto binding: createHash and the Hash
// class (update, digest, copy; an output length for extendable-output
// digests such as SHAKE), the one-shot hash(), getHashes(), and
// createHmac with the Hmac class.
//
// Choices: a Hash refuses update, digest and copy once it has been
// digested (ERR_CRYPTO_HASH_FINALIZED); an Hmac refuses update, but a
// second digest gives an empty result, as the binding does. Text data is
// UTF-8 unless an input encoding is named; digests come as a buffer unless
// an output encoding is named. An odd-length hex text loses its lone last
// digit, as Buffer.from does.

const { ArrayBufferIsView, ArrayPrototypeSlice, Symbol } = intrinsics;
const binding = internalBinding('crypto');
const { codes: { ERR_CRYPTO_HASH_FINALIZED, ERR_CRYPTO_HASH_UPDATE_FAILED,
                 ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE,
                 ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE } } = require('internal/errors');
const { validateObject, validateString, validateUint32 } = require('internal/validators');
const { normalizeEncoding } = require('internal/util/encodings');
const { isAnyArrayBuffer } = internalBinding('types');
const { Buffer } = require('buffer');
const { handleOf, isKeyObject, typeOf } = require('internal/crypto/keys');

const kDataTypes = ['string', 'Buffer', 'TypedArray', 'DataView'];
const kKeyTypes = ['string', 'ArrayBuffer', 'Buffer', 'TypedArray', 'DataView', 'KeyObject'];
const kCopy = Symbol('kCopy');

// The encoding argument as the binding takes it: a string or nothing.
const encodingArg = (encoding) => (typeof encoding === 'string' ? encoding : undefined);

function checkData(data) {
  if (typeof data !== 'string' && !ArrayBufferIsView(data)) {
    throw new ERR_INVALID_ARG_TYPE('data', kDataTypes, data);
  }
}

// The output length in bytes that options ask for, or undefined.
function outputLength(options) {
  if (options === undefined) return undefined;
  validateObject(options, 'options');
  const length = options.outputLength;
  if (length !== undefined) validateUint32(length, 'options.outputLength');
  return length;
}

class Hash {
  #handle;
  #finalized = false;

  constructor(algorithm, options, source) {
    if (algorithm === kCopy) {
      this.#handle = new binding.Hash(source, options);
      return;
    }
    validateString(algorithm, 'algorithm');
    this.#handle = new binding.Hash(algorithm, outputLength(options));
  }

  update(data, encoding) {
    if (this.#finalized) throw new ERR_CRYPTO_HASH_FINALIZED();
    checkData(data);
    if (!this.#handle.update(data, encodingArg(encoding))) throw new ERR_CRYPTO_HASH_UPDATE_FAILED();
    return this;
  }

  digest(encoding) {
    if (this.#finalized) throw new ERR_CRYPTO_HASH_FINALIZED();
    this.#finalized = true;
    return this.#handle.digest(encodingArg(encoding));
  }

  copy(options) {
    if (this.#finalized) throw new ERR_CRYPTO_HASH_FINALIZED();
    return new Hash(kCopy, outputLength(options), this.#handle);
  }
}

function createHash(algorithm, options) {
  return new Hash(algorithm, options);
}

// The digest of one piece of data, 'hex' text unless another output
// encoding (or 'buffer') is named.
function hash(algorithm, data, outputEncoding = 'hex') {
  validateString(algorithm, 'algorithm');
  checkData(data);
  validateString(outputEncoding, 'outputEncoding');
  const encoding = outputEncoding === 'buffer' ? 'buffer' : normalizeEncoding(outputEncoding);
  if (encoding === undefined) {
    throw new ERR_INVALID_ARG_VALUE('outputEncoding', outputEncoding, 'is not a known encoding');
  }
  const bytes = typeof data === 'string' ? Buffer.from(data, 'utf8') : data;
  const job = new binding.HashJob(binding.JOB_MODE_SYNC, algorithm, bytes);
  const { 0: error, 1: result } = job.run();
  if (error !== undefined) throw error;
  const digest = Buffer.from(result);
  return encoding === 'buffer' ? digest : digest.toString(encoding);
}

let hashes;
function getHashes() {
  hashes ??= binding.listDigests();
  return ArrayPrototypeSlice(hashes);
}

// An HMAC key: text (in `encoding`, UTF-8 by default), an array buffer or
// view, or a secret key object (as its handle).
function secretKeyBytes(key, encoding) {
  if (isKeyObject(key)) {
    const type = typeOf(key);
    if (type !== 'secret') throw new ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE(type, 'secret');
    return handleOf(key);
  }
  if (typeof key === 'string') {
    return encoding === undefined ? key : Buffer.from(key, normalizeEncoding(encoding) ?? 'utf8');
  }
  if (ArrayBufferIsView(key) || isAnyArrayBuffer(key)) return key;
  throw new ERR_INVALID_ARG_TYPE('key', kKeyTypes, key);
}

class Hmac {
  #handle;
  #finalized = false;

  constructor(algorithm, key, options) {
    validateString(algorithm, 'hmac');
    if (options !== undefined) validateObject(options, 'options');
    const bytes = secretKeyBytes(key, options === undefined ? undefined : options.encoding);
    this.#handle = new binding.Hmac();
    this.#handle.init(algorithm, bytes);
  }

  update(data, encoding) {
    if (this.#finalized) throw new ERR_CRYPTO_HASH_FINALIZED();
    checkData(data);
    if (!this.#handle.update(data, encodingArg(encoding))) throw new ERR_CRYPTO_HASH_UPDATE_FAILED();
    return this;
  }

  digest(encoding) {
    this.#finalized = true;
    return this.#handle.digest(encodingArg(encoding));
  }
}

function createHmac(algorithm, key, options) {
  return new Hmac(algorithm, key, options);
}

module.exports = { Hash, Hmac, createHash, createHmac, getHashes, hash };
