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

const { ArrayBufferIsView, ArrayPrototypeSlice, ObjectSetPrototypeOf, Symbol,
        TypedArrayPrototypeGetBuffer,
        TypedArrayPrototypeGetLength, TypedArrayPrototypeGetSymbolToStringTag,
        TypedArrayPrototypeSet, Uint8Array } = intrinsics;
const binding = internalBinding('crypto');
const { codes: { ERR_CRYPTO_HASH_FINALIZED, ERR_CRYPTO_HASH_UPDATE_FAILED,
                 ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE,
                 ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE } } = require('internal/errors');
const { validateObject, validateString, validateUint32 } = require('internal/validators');
const { normalizeEncoding } = require('internal/util/encodings');
const { isAnyArrayBuffer } = internalBinding('types');
const { Buffer } = require('buffer');
const { FastBuffer } = require('internal/fast_buffer');
const FastBufferPrototype = FastBuffer.prototype;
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

// Digest names a native Hash has been made for, each with the number the
// binding knows it by. A Hash for one of these (with no output length
// asked) makes no native object until it needs one:
// it keeps its first update's data, and digest() of that is one call of
// the binding's digestOnce, so createHash(name).update(data).digest() costs
// no native object, handle or context of its own.
const knownDigests = { __proto__: null };
// The length of each such digest, once one has been made: digest() then
// makes its Buffer here, as a plain Uint8Array given Buffer's prototype
// (the buffer module's way for small buffers), and the binding fills it.
// The binding making one costs about twice as much: the engine makes typed
// arrays for native code on a slow road that compiled script does not take.
const digestLengths = { __proto__: null };
// Byte arrays longer than this (and other views) go to a native hash at
// once rather than be copied.
const kHeldViewLength = 1024;
// A held byte array is copied into a part of a shared block that no other
// hash is given while it holds it: a typed array of its own per hash cost
// about as much as all the rest of createHash(name).update(data).digest().
// Parts are taken from the block's end, and a hash that lets go of the
// last part taken gives it back, so hashes digested one after another use
// the same bytes; a full block is left to the hashes still holding parts of
// it.
const kHeldBlockLength = 16 * 1024;
let heldBlock;
let heldBlockUsed = kHeldBlockLength;

function holdCopy(state, data, length) {
  if (length > kHeldBlockLength - heldBlockUsed) {
    heldBlock = new Uint8Array(kHeldBlockLength);
    heldBlockUsed = 0;
  }
  TypedArrayPrototypeSet(heldBlock, data, heldBlockUsed);
  state.held = heldBlock;
  state.heldStart = heldBlockUsed;
  state.heldLength = length;
  heldBlockUsed += length;
}

// The state no longer holds anything (digested, or fed to a native hash).
function releaseHeld(state) {
  const { held } = state;
  state.held = undefined;
  if (held === heldBlock && state.heldStart + state.heldLength === heldBlockUsed) {
    heldBlockUsed = state.heldStart;
  }
}

// What a Hash holds as the binding takes it: a string, or a view of its
// bytes (made only on the way to a native hash).
function heldData(state) {
  const { held, heldStart } = state;
  if (typeof held === 'string') return held;
  return new Uint8Array(TypedArrayPrototypeGetBuffer(held), heldStart, state.heldLength);
}

// A Hash's state is one record in one private field: the engine sets up
// each private field of a new object at some hundreds of instructions, a
// cost that a hash made per message would pay for every field.
class Hash {
  #state;

  constructor(algorithm, options, source) {
    // handle: the native hash, once there is one; held, heldEncoding: the
    // first update's data while there is none, a string or a shared block
    // with the data at heldStart, heldLength bytes.
    const state = { handle: undefined, algorithm, held: undefined, heldEncoding: undefined,
                    heldStart: 0, heldLength: 0, finalized: false };
    this.#state = state;
    if (algorithm === kCopy) {
      state.handle = new binding.Hash(source, options);
      return;
    }
    validateString(algorithm, 'algorithm');
    const length = outputLength(options);
    if (length === undefined && knownDigests[algorithm] !== undefined) return;
    state.handle = new binding.Hash(algorithm, length);
    if (length === undefined) {
      const index = binding.digestIndex(algorithm);
      if (index >= 0) knownDigests[algorithm] = index;
    }
  }

  update(data, encoding) {
    const state = this.#state;
    if (state.finalized) throw new ERR_CRYPTO_HASH_FINALIZED();
    checkData(data);
    if (state.handle === undefined && state.held === undefined) {
      // A view is held as a copy: the caller may change it before digest().
      if (typeof data === 'string') {
        state.held = data;
        state.heldEncoding = encodingArg(encoding);
        return this;
      }
      if (TypedArrayPrototypeGetSymbolToStringTag(data) === 'Uint8Array') {
        const length = TypedArrayPrototypeGetLength(data);
        if (length <= kHeldViewLength) {
          holdCopy(state, data, length);
          return this;
        }
      }
    }
    if (!nativeHash(state).update(data, encodingArg(encoding))) {
      throw new ERR_CRYPTO_HASH_UPDATE_FAILED();
    }
    return this;
  }

  digest(encoding) {
    const state = this.#state;
    if (state.finalized) throw new ERR_CRYPTO_HASH_FINALIZED();
    state.finalized = true;
    if (state.handle !== undefined) return state.handle.digest(encodingArg(encoding));
    const { algorithm } = state;
    const index = knownDigests[algorithm];
    const held = state.held ?? '';
    const length = encoding === undefined ? digestLengths[algorithm] : undefined;
    const into = length === undefined ? undefined :
      ObjectSetPrototypeOf(new Uint8Array(length), FastBufferPrototype);
    let digest;
    if (typeof held === 'string') {
      state.held = undefined;
      digest = binding.digestOnce(index, held, state.heldEncoding, encodingArg(encoding),
                                  undefined, undefined, undefined, into);
    } else {
      digest = binding.digestOnce(index, held, undefined, encodingArg(encoding), undefined,
                                  state.heldStart, state.heldLength, into);
      releaseHeld(state);
    }
    if (encoding === undefined) digestLengths[algorithm] = digest.length;
    return digest;
  }

  copy(options) {
    const state = this.#state;
    if (state.finalized) throw new ERR_CRYPTO_HASH_FINALIZED();
    return new Hash(kCopy, outputLength(options), nativeHash(state));
  }
}

// A Hash's native hash, made (and fed what was held) on first need.
function nativeHash(state) {
  if (state.handle === undefined) {
    const handle = new binding.Hash(state.algorithm, undefined);
    if (state.held !== undefined && !handle.update(heldData(state), state.heldEncoding)) {
      throw new ERR_CRYPTO_HASH_UPDATE_FAILED();
    }
    releaseHeld(state);
    state.handle = handle;
  }
  return state.handle;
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
  return binding.digestOnce(algorithm, data, undefined, encoding);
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
