'use strict';

// Key agreement: createDiffieHellman (from a prime size or a prime, and a
// generator) and getDiffieHellman (from a MODP group name: modp1, modp2,
// modp5, modp14 to modp18) give finite-field Diffie-Hellman objects;
// diffieHellman({ privateKey, publicKey }[, callback]) gives the shared
// secret of a private key and a peer's key (public, or private for its
// public half) of the same type: DH over one group, EC on one curve, X25519
// or X448; with a callback the work runs on the thread pool. createECDH
// and the ECDH class work with raw points and scalars on one named curve:
// generateKeys, computeSecret, getPublicKey and getPrivateKey, setPrivateKey
// and setPublicKey, and ECDH.convertKey; getCurves lists the curves.
//
// Easy to get wrong: the key types are read from the handles, not from the
// objects' getters, which a script could shadow; the binding asserts on a
// secret key, so that is refused here first. Points come 'uncompressed'
// unless 'compressed' or 'hybrid' is asked for; text in and out is in the
// encoding named, buffers otherwise.

const { ArrayBufferIsView, ArrayPrototypeIncludes, ArrayPrototypeSlice, Symbol } = intrinsics;
const { DhBitsJob, DiffieHellmanGroupKey, DiffieHellmanKey, ECDH: NativeEcdh, JOB_MODE_ASYNC,
        KEY_TYPE_PUBLIC, KeyHandle, convertPoint, deriveSecretFromKeys,
        listCurves } = internalBinding('crypto');
const { isAnyArrayBuffer } = internalBinding('types');
const { codes: { ERR_CRYPTO_ECDH_INVALID_FORMAT, ERR_CRYPTO_ECDH_INVALID_PUBLIC_KEY,
                 ERR_CRYPTO_INCOMPATIBLE_KEY, ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE,
                 ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE } } = require('internal/errors');
const { validateFunction, validateInt32, validateObject,
        validateString } = require('internal/validators');
const { normalizeEncoding } = require('internal/util/encodings');
const { Buffer } = require('buffer');
const { handleOf, isKeyObject, typeOf } = require('internal/crypto/keys');

const kKeyTypes = ['string', 'ArrayBuffer', 'Buffer', 'TypedArray', 'DataView'];
// What DiffieHellman's constructor takes as its first argument for a group.
const kGroup = Symbol('kGroup');
// OpenSSL's point_conversion_form_t.
const kFormats = { __proto__: null, compressed: 2, uncompressed: 4, hybrid: 6 };

const kAgreementTypes = ['dh', 'ec', 'x25519', 'x448'];

function diffieHellman(options, callback) {
  validateObject(options, 'options');
  if (callback !== undefined) validateFunction(callback, 'callback');
  const { privateKey, publicKey } = options;
  if (!isKeyObject(privateKey)) {
    throw new ERR_INVALID_ARG_VALUE('options.privateKey', privateKey);
  }
  if (!isKeyObject(publicKey)) throw new ERR_INVALID_ARG_VALUE('options.publicKey', publicKey);
  if (typeOf(privateKey) !== 'private') {
    throw new ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE(typeOf(privateKey), 'private');
  }
  if (typeOf(publicKey) === 'secret') {
    throw new ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE('secret', 'private or public');
  }
  const privateHandle = handleOf(privateKey);
  const publicHandle = handleOf(publicKey);
  const privateType = privateHandle.asymmetricKeyType();
  const publicType = publicHandle.asymmetricKeyType();
  if (privateType !== publicType || !ArrayPrototypeIncludes(kAgreementTypes, privateType)) {
    throw new ERR_CRYPTO_INCOMPATIBLE_KEY('key types for Diffie-Hellman',
                                          `${privateType} and ${publicType}`);
  }
  if (callback === undefined) return deriveSecretFromKeys(privateHandle, publicHandle);
  // The job takes a public key: a private peer key gives its public half.
  let peerHandle = publicHandle;
  if (typeOf(publicKey) === 'private') {
    peerHandle = new KeyHandle();
    peerHandle.init(KEY_TYPE_PUBLIC, publicHandle, undefined, undefined, undefined);
  }
  const job = new DhBitsJob(JOB_MODE_ASYNC, peerHandle, privateHandle);
  job.ondone = (error, bits) => (error ? callback(error) : callback(null, Buffer.from(bits)));
  job.run();
}

function encodingOf(encoding, name) {
  if (encoding === undefined || encoding === 'buffer') return undefined;
  validateString(encoding, name);
  const normalized = normalizeEncoding(encoding);
  if (normalized === undefined) {
    throw new ERR_INVALID_ARG_VALUE(name, encoding, 'is not a known encoding');
  }
  return normalized;
}

// Key bytes: text in `encoding` (UTF-8 when none), or a buffer source.
function keyBytes(key, encoding, name) {
  if (typeof key === 'string') return Buffer.from(key, encodingOf(encoding, 'encoding') ?? 'utf8');
  if (ArrayBufferIsView(key) || isAnyArrayBuffer(key)) return key;
  throw new ERR_INVALID_ARG_TYPE(name, kKeyTypes, key);
}

const encode = (buffer, encoding) => (encoding === undefined ? buffer : buffer.toString(encoding));

function formatOf(format) {
  if (format === undefined) return kFormats.uncompressed;
  const form = typeof format === 'string' ? kFormats[format] : undefined;
  if (form === undefined) throw new ERR_CRYPTO_ECDH_INVALID_FORMAT(format);
  return form;
}

class ECDH {
  #handle;

  constructor(curve) {
    validateString(curve, 'curve');
    this.#handle = new NativeEcdh(curve);
  }

  static convertKey(key, curve, inputEncoding, outputEncoding, format) {
    validateString(curve, 'curve');
    const bytes = keyBytes(key, inputEncoding, 'key');
    const output = encodingOf(outputEncoding, 'outputEncoding');
    const converted = convertPoint(bytes, curve, formatOf(format));
    return converted === '' ? '' : encode(converted, output);
  }

  generateKeys(encoding, format) {
    const output = encodingOf(encoding, 'encoding');
    const form = formatOf(format);
    this.#handle.generateKeyPair();
    return encode(this.#handle.getPublicPoint(form), output);
  }

  computeSecret(otherPublicKey, inputEncoding, outputEncoding) {
    const bytes = keyBytes(otherPublicKey, inputEncoding, 'otherPublicKey');
    const output = encodingOf(outputEncoding, 'outputEncoding');
    const secret = this.#handle.deriveSecret(bytes);
    if (typeof secret === 'string') throw new ERR_CRYPTO_ECDH_INVALID_PUBLIC_KEY();
    return encode(secret, output);
  }

  getPublicKey(encoding, format) {
    const output = encodingOf(encoding, 'encoding');
    return encode(this.#handle.getPublicPoint(formatOf(format)), output);
  }

  getPrivateKey(encoding) {
    const output = encodingOf(encoding, 'encoding');
    return encode(this.#handle.getPrivateScalar(), output);
  }

  setPrivateKey(privateKey, encoding) {
    this.#handle.setPrivateScalar(keyBytes(privateKey, encoding, 'privateKey'));
  }

  setPublicKey(publicKey, encoding) {
    this.#handle.setPublicPoint(keyBytes(publicKey, encoding, 'publicKey'));
  }
}

// The key bytes or number arguments of createDiffieHellman: a number
// stays a number, text is decoded in its encoding.
function numberOrBytes(value, encoding, name) {
  if (typeof value === 'number') {
    validateInt32(value, name);
    // `+ 0` turns -0, which the binding would not take for an integer, into 0.
    return value + 0;
  }
  return keyBytes(value, encoding, name);
}

class DiffieHellman {
  #handle;

  constructor(prime, primeEncoding, generator, generatorEncoding) {
    if (prime === kGroup) {
      this.#handle = new DiffieHellmanGroupKey(primeEncoding);
      return;
    }
    if (typeof prime !== 'number' && typeof primeEncoding !== 'string' &&
        generator === undefined) {
      // (prime, generator, generatorEncoding): the encoding was left out.
      generatorEncoding = generator;
      generator = primeEncoding;
      primeEncoding = undefined;
    }
    const primeValue = numberOrBytes(prime, primeEncoding, 'sizeOrKey');
    const generatorValue = generator === undefined ? 2 :
      numberOrBytes(generator, generatorEncoding, 'generator');
    this.#handle = new DiffieHellmanKey(primeValue, generatorValue);
  }

  generateKeys(encoding) {
    return encode(this.#handle.createKeys(), encodingOf(encoding, 'encoding'));
  }

  computeSecret(otherPublicKey, inputEncoding, outputEncoding) {
    const bytes = keyBytes(otherPublicKey, inputEncoding, 'otherPublicKey');
    const output = encodingOf(outputEncoding, 'outputEncoding');
    return encode(this.#handle.deriveSecret(bytes), output);
  }

  getPrime(encoding) {
    return encode(this.#handle.primeBytes(), encodingOf(encoding, 'encoding'));
  }

  getGenerator(encoding) {
    return encode(this.#handle.generatorBytes(), encodingOf(encoding, 'encoding'));
  }

  getPublicKey(encoding) {
    return encode(this.#handle.publicKeyBytes(), encodingOf(encoding, 'encoding'));
  }

  getPrivateKey(encoding) {
    return encode(this.#handle.privateKeyBytes(), encodingOf(encoding, 'encoding'));
  }

  setPublicKey(publicKey, encoding) {
    this.#handle.assignPublicKey(keyBytes(publicKey, encoding, 'publicKey'));
    return this;
  }

  setPrivateKey(privateKey, encoding) {
    this.#handle.assignPrivateKey(keyBytes(privateKey, encoding, 'privateKey'));
    return this;
  }

  get verifyError() {
    return this.#handle.checkFlags();
  }
}

// A named group: the same methods, but its keys are only made, never set.
class DiffieHellmanGroup {
  #dh;

  constructor(name) {
    validateString(name, 'name');
    this.#dh = new DiffieHellman(kGroup, name);
  }

  generateKeys(encoding) { return this.#dh.generateKeys(encoding); }
  computeSecret(key, inputEncoding, outputEncoding) {
    return this.#dh.computeSecret(key, inputEncoding, outputEncoding);
  }
  getPrime(encoding) { return this.#dh.getPrime(encoding); }
  getGenerator(encoding) { return this.#dh.getGenerator(encoding); }
  getPublicKey(encoding) { return this.#dh.getPublicKey(encoding); }
  getPrivateKey(encoding) { return this.#dh.getPrivateKey(encoding); }
  get verifyError() { return this.#dh.verifyError; }
}

function createDiffieHellman(prime, primeEncoding, generator, generatorEncoding) {
  return new DiffieHellman(prime, primeEncoding, generator, generatorEncoding);
}

function getDiffieHellman(name) {
  return new DiffieHellmanGroup(name);
}

function createECDH(curve) {
  return new ECDH(curve);
}

let curves;
function getCurves() {
  curves ??= listCurves();
  return ArrayPrototypeSlice(curves);
}

module.exports = { DiffieHellman, DiffieHellmanGroup, ECDH, createDiffieHellman, createECDH,
                   diffieHellman, getCurves, getDiffieHellman };
