'use strict';

// Signatures over the crypto binding: createSign and createVerify with the
// Sign and Verify classes (writable streams whose data feeds the digest,
// finished by one sign or verify with a key), and the one-shot sign() and
// verify(), synchronous or, with a callback, on the thread pool.
//
// A key is a key object, PEM text or bytes, or an object with the key (in
// any form createPrivateKey and createPublicKey take) and the signature
// options padding, saltLength and dsaEncoding ('der' or 'ieee-p1363').
// Keys that are not key objects are made into key objects first, so that
// every form is checked by the same code before the binding sees it.
//
// Easy to get wrong: the binding asserts on argument shapes, so every
// option is read once and checked here; a sign or verify ends the round,
// and a second one throws ERR_CRYPTO_INVALID_STATE.

const { ArrayBufferIsView, ArrayPrototypeConcat } = intrinsics;
const { SignJob, Signer, Verifier, JOB_MODE_ASYNC, JOB_MODE_SYNC, SIGN_MODE_SIGN,
        SIGN_MODE_VERIFY, SIG_ENCODING_DER, SIG_ENCODING_P1363 } = internalBinding('crypto');
const { isAnyArrayBuffer } = internalBinding('types');
const { codes: { ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE, ERR_CRYPTO_SIGN_KEY_REQUIRED,
                 ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE } } = require('internal/errors');
const { validateFunction, validateInt32, validateObject, validateString } =
  require('internal/validators');
const { normalizeEncoding } = require('internal/util/encodings');
const { Buffer } = require('buffer');
const Writable = require('internal/streams/writable');
const { createPrivateKey, createPublicKey, handleOf, isKeyObject, typeOf } =
  require('internal/crypto/keys');

const kDataTypes = ['string', 'Buffer', 'TypedArray', 'DataView'];
const kBufferTypes = ['ArrayBuffer', 'Buffer', 'TypedArray', 'DataView'];

const isBufferSource = (value) => ArrayBufferIsView(value) || isAnyArrayBuffer(value);

function checkData(data, name = 'data') {
  if (typeof data !== 'string' && !ArrayBufferIsView(data)) {
    throw new ERR_INVALID_ARG_TYPE(name, kDataTypes, data);
  }
}

function dsaEncodingOf(value) {
  if (value === undefined || value === 'der') return SIG_ENCODING_DER;
  if (value === 'ieee-p1363') return SIG_ENCODING_P1363;
  throw new ERR_INVALID_ARG_VALUE('options.dsaEncoding', value, "must be 'der' or 'ieee-p1363'");
}

// { handle, padding, saltLength, dsaEncoding } of a key argument. `forSign`
// asks for a private key; otherwise a public key (or a private key, whose
// public half is used).
function prepareKey(key, forSign) {
  if (key === undefined || key === null) {
    if (forSign) throw new ERR_CRYPTO_SIGN_KEY_REQUIRED();
    throw new ERR_INVALID_ARG_TYPE('key', ArrayPrototypeConcat(['string'], kBufferTypes, ['KeyObject']),
                                   key);
  }
  let source = key;
  let padding;
  let saltLength;
  let dsaEncoding = SIG_ENCODING_DER;
  if (typeof key === 'object' && !isKeyObject(key) && !isBufferSource(key)) {
    padding = key.padding;
    saltLength = key.saltLength;
    const encoding = key.dsaEncoding;
    if (padding !== undefined) validateInt32(padding, 'options.padding', 0);
    if (saltLength !== undefined) validateInt32(saltLength, 'options.saltLength');
    dsaEncoding = dsaEncodingOf(encoding);
    const inner = key.key;
    // A key object inside the options is taken as it is; any other form
    // goes to the key readers with the options object.
    source = isKeyObject(inner) ? inner : key;
  }
  if (!isKeyObject(source)) source = forSign ? createPrivateKey(source) : createPublicKey(source);
  const type = typeOf(source);
  if (forSign ? type !== 'private' : type === 'secret') {
    throw new ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE(type, forSign ? 'private' : 'public');
  }
  return { handle: handleOf(source), padding, saltLength, dsaEncoding };
}

function encodeOutput(signature, encoding) {
  if (encoding === undefined || encoding === 'buffer') return signature;
  validateString(encoding, 'outputEncoding');
  const name = normalizeEncoding(encoding);
  if (name === undefined) {
    throw new ERR_INVALID_ARG_VALUE('outputEncoding', encoding, 'is not a known encoding');
  }
  return signature.toString(name);
}

function signatureBytes(signature, encoding) {
  if (typeof signature === 'string') {
    if (encoding !== undefined) validateString(encoding, 'signatureEncoding');
    const name = encoding === undefined ? 'utf8' : normalizeEncoding(encoding);
    if (name === undefined) {
      throw new ERR_INVALID_ARG_VALUE('signatureEncoding', encoding, 'is not a known encoding');
    }
    return Buffer.from(signature, name);
  }
  if (isBufferSource(signature)) return signature;
  throw new ERR_INVALID_ARG_TYPE('signature', ArrayPrototypeConcat(['string'], kBufferTypes), signature);
}

// The input encoding of update() as the binding takes it.
const encodingArg = (encoding) => (typeof encoding === 'string' ? encoding : undefined);

// Sign and Verify share their stream half: the native handle, made for the
// algorithm, lives in a private field that only this file reaches.
let streamHandle;

class SignatureStream extends Writable {
  #handle;

  static {
    streamHandle = (stream) => stream.#handle;
  }

  constructor(algorithm, options, Handle) {
    validateString(algorithm, 'algorithm');
    super(options);
    this.#handle = new Handle();
    this.#handle.init(algorithm);
  }

  _write(chunk, encoding, callback) {
    this.update(chunk, encoding);
    callback();
  }

  update(data, inputEncoding) {
    checkData(data);
    this.#handle.update(data, encodingArg(inputEncoding));
    return this;
  }
}

class Sign extends SignatureStream {
  constructor(algorithm, options) {
    super(algorithm, options, Signer);
  }

  sign(privateKey, outputEncoding) {
    const { handle, padding, saltLength, dsaEncoding } = prepareKey(privateKey, true);
    if (outputEncoding !== undefined) validateString(outputEncoding, 'outputEncoding');
    const signature = streamHandle(this).sign(handle, undefined, undefined, undefined, padding, saltLength, dsaEncoding);
    return encodeOutput(signature, outputEncoding);
  }
}

class Verify extends SignatureStream {
  constructor(algorithm, options) {
    super(algorithm, options, Verifier);
  }

  verify(object, signature, signatureEncoding) {
    const { handle, padding, saltLength, dsaEncoding } = prepareKey(object, false);
    const bytes = signatureBytes(signature, signatureEncoding);
    return streamHandle(this).verify(handle, undefined, undefined, undefined, bytes, padding, saltLength, dsaEncoding);
  }
}

function createSign(algorithm, options) {
  return new Sign(algorithm, options);
}

function createVerify(algorithm, options) {
  return new Verify(algorithm, options);
}

// The digest argument of the one-shot forms: a name, or nothing for keys
// that hash by themselves (Ed25519, Ed448) or a key's default.
function digestOf(algorithm) {
  if (algorithm === undefined || algorithm === null) return undefined;
  validateString(algorithm, 'algorithm');
  return algorithm;
}

function oneShotData(data) {
  if (isBufferSource(data)) return data;
  throw new ERR_INVALID_ARG_TYPE('data', kBufferTypes, data);
}

// Runs a job now, or on the thread pool with `callback` getting
// (error, result).
function runJob(job, callback, convert) {
  if (callback === undefined) {
    const { 0: error, 1: result } = job.run();
    if (error !== undefined) throw error;
    return convert(result);
  }
  job.ondone = (error, result) => {
    if (error !== undefined) callback(error);
    else callback(null, convert(result));
  };
  job.run();
  return undefined;
}

const toBuffer = (result) => Buffer.from(result);
const same = (result) => result;

function signOneShot(algorithm, data, key, callback) {
  const digest = digestOf(algorithm);
  const bytes = oneShotData(data);
  if (callback !== undefined) validateFunction(callback, 'callback');
  const { handle, padding, saltLength, dsaEncoding } = prepareKey(key, true);
  const job = new SignJob(callback === undefined ? JOB_MODE_SYNC : JOB_MODE_ASYNC,
                          SIGN_MODE_SIGN, handle, undefined, undefined, undefined, bytes, digest, saltLength,
                          padding, dsaEncoding);
  return runJob(job, callback, toBuffer);
}

function verifyOneShot(algorithm, data, key, signature, callback) {
  const digest = digestOf(algorithm);
  const bytes = oneShotData(data);
  if (!isBufferSource(signature)) {
    throw new ERR_INVALID_ARG_TYPE('signature', kBufferTypes, signature);
  }
  if (callback !== undefined) validateFunction(callback, 'callback');
  const { handle, padding, saltLength, dsaEncoding } = prepareKey(key, false);
  const job = new SignJob(callback === undefined ? JOB_MODE_SYNC : JOB_MODE_ASYNC,
                          SIGN_MODE_VERIFY, handle, undefined, undefined, undefined, bytes, digest, saltLength,
                          padding, dsaEncoding, signature);
  return runJob(job, callback, same);
}

module.exports = { Sign, Verify, createSign, createVerify, signOneShot, verifyOneShot };
