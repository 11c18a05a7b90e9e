'use strict';

// The crypto module: random data and primes (internal/crypto/random), key
// objects (internal/crypto/keys), key generation (internal/crypto/keygen),
// key derivation (internal/crypto/kdf), digests and HMAC
// (internal/crypto/hash), signatures (internal/crypto/sig), key agreement
// between key objects (internal/crypto/diffiehellman), symmetric and
// public-key ciphers (internal/crypto/cipher),
// timing-safe comparison, signed public keys and challenges (Certificate),
// certificates (X509Certificate, internal/crypto/x509),
// FIPS mode, engine selection, OpenSSL's constants and the web's crypto
// object (webcrypto, getRandomValues).
//
// Choices: verifySpkac answers false for empty input; the export functions
// give '' for input they cannot read, as the binding does. setEngine loads
// any engine id or shared-object path it is given (that is what an engine
// is) and throws ERR_CRYPTO_ENGINE_UNKNOWN when there is none. setFips
// throws ERR_CRYPTO_FIPS_FORCED under --force-fips, and OpenSSL's error when
// FIPS mode cannot be entered (this build's OpenSSL has no FIPS module).

const { ArrayPrototypeConcat, ObjectDefineProperty } = intrinsics;
const binding = internalBinding('crypto');
const { crypto: constants } = internalBinding('constants');
const { codes: { ERR_CRYPTO_ENGINE_UNKNOWN, ERR_CRYPTO_TIMING_SAFE_EQUAL_LENGTH,
                 ERR_INVALID_ARG_TYPE } } = require('internal/errors');
const { validateBoolean, validateInteger, validateString } = require('internal/validators');
const { Buffer } = require('buffer');
const random = require('internal/crypto/random');
const keys = require('internal/crypto/keys');
const kdf = require('internal/crypto/kdf');
const keygen = require('internal/crypto/keygen');
const hashes = require('internal/crypto/hash');
const sig = require('internal/crypto/sig');
const { DiffieHellman, DiffieHellmanGroup, ECDH, createDiffieHellman, createECDH, diffieHellman,
        getCurves, getDiffieHellman } = require('internal/crypto/diffiehellman');
const { X509Certificate } = require('internal/crypto/x509');
const ciphers = require('internal/crypto/cipher');

const { bufferShape } = random;
const kBufferTypes = ['ArrayBuffer', 'Buffer', 'TypedArray', 'DataView'];

function timingSafeEqual(buf1, buf2) {
  const shape1 = bufferShape(buf1);
  if (shape1 === undefined) throw new ERR_INVALID_ARG_TYPE('buf1', kBufferTypes, buf1);
  const shape2 = bufferShape(buf2);
  if (shape2 === undefined) throw new ERR_INVALID_ARG_TYPE('buf2', kBufferTypes, buf2);
  if (shape1[0] !== shape2[0]) throw new ERR_CRYPTO_TIMING_SAFE_EQUAL_LENGTH();
  return binding.constantTimeEqual(buf1, buf2);
}

// The bytes of a signed public key and challenge: a string in `encoding`,
// or an array buffer or view as it is.
function spkacBytes(spkac, encoding) {
  if (typeof spkac === 'string') {
    if (encoding !== undefined) validateString(encoding, 'encoding');
    return Buffer.from(spkac, encoding);
  }
  if (bufferShape(spkac) === undefined) {
    throw new ERR_INVALID_ARG_TYPE('spkac', ArrayPrototypeConcat(['string'], kBufferTypes), spkac);
  }
  return spkac;
}

function verifySpkac(spkac, encoding) {
  return binding.spkacVerify(spkacBytes(spkac, encoding)) === true;
}

function exportPublicKey(spkac, encoding) {
  return binding.spkacExportPublicKey(spkacBytes(spkac, encoding));
}

function exportChallenge(spkac, encoding) {
  return binding.spkacExportChallenge(spkacBytes(spkac, encoding));
}

// Callable with or without new; the methods are the same on the class and
// its instances.
function Certificate() {
  if (new.target === undefined) return new Certificate();
}
Certificate.verifySpkac = verifySpkac;
Certificate.exportPublicKey = exportPublicKey;
Certificate.exportChallenge = exportChallenge;
Certificate.prototype.verifySpkac = verifySpkac;
Certificate.prototype.exportPublicKey = exportPublicKey;
Certificate.prototype.exportChallenge = exportChallenge;

function getFips() {
  return binding.fipsEnabled();
}

function setFips(enabled) {
  validateBoolean(enabled, 'enabled');
  binding.setFipsEnabled(enabled);
}

function setEngine(id, flags = constants.ENGINE_METHOD_ALL) {
  validateString(id, 'id');
  validateInteger(flags, 'flags', 0, 2 ** 32 - 1);
  if (!binding.useEngine(id, flags)) throw new ERR_CRYPTO_ENGINE_UNKNOWN(id);
}

module.exports = {
  Certificate,
  DiffieHellman,
  DiffieHellmanGroup,
  ECDH,
  Cipheriv: ciphers.Cipheriv,
  Decipheriv: ciphers.Decipheriv,
  Hash: hashes.Hash,
  Hmac: hashes.Hmac,
  KeyObject: keys.KeyObject,
  Sign: sig.Sign,
  Verify: sig.Verify,
  checkPrime: random.checkPrime,
  checkPrimeSync: random.checkPrimeSync,
  constants,
  createCipher: ciphers.createCipher,
  createCipheriv: ciphers.createCipheriv,
  createDecipher: ciphers.createDecipher,
  createDecipheriv: ciphers.createDecipheriv,
  createHash: hashes.createHash,
  createHmac: hashes.createHmac,
  createPrivateKey: keys.createPrivateKey,
  createPublicKey: keys.createPublicKey,
  createSecretKey: keys.createSecretKey,
  createSign: sig.createSign,
  createVerify: sig.createVerify,
  createDiffieHellman,
  createDiffieHellmanGroup: getDiffieHellman,
  createECDH,
  diffieHellman,
  generateKey: keygen.generateKey,
  generateKeyPair: keygen.generateKeyPair,
  generateKeyPairSync: keygen.generateKeyPairSync,
  generateKeySync: keygen.generateKeySync,
  generatePrime: random.generatePrime,
  generatePrimeSync: random.generatePrimeSync,
  getCipherInfo: ciphers.getCipherInfo,
  getCiphers: ciphers.getCiphers,
  getCurves,
  getDiffieHellman,
  getFips,
  getHashes: hashes.getHashes,
  hash: hashes.hash,
  hkdf: kdf.hkdf,
  hkdfSync: kdf.hkdfSync,
  pbkdf2: kdf.pbkdf2,
  pbkdf2Sync: kdf.pbkdf2Sync,
  privateDecrypt: ciphers.privateDecrypt,
  privateEncrypt: ciphers.privateEncrypt,
  publicDecrypt: ciphers.publicDecrypt,
  publicEncrypt: ciphers.publicEncrypt,
  pseudoRandomBytes: random.randomBytes,
  randomBytes: random.randomBytes,
  randomFill: random.randomFill,
  randomFillSync: random.randomFillSync,
  randomInt: random.randomInt,
  randomUUID: random.randomUUID,
  scrypt: kdf.scrypt,
  scryptSync: kdf.scryptSync,
  setEngine,
  setFips,
  sign: sig.signOneShot,
  timingSafeEqual,
  verify: sig.verifyOneShot,
  X509Certificate,
};

// The web's crypto object, made on first use as its global is.
let web;
const webcrypto = () => (web ??= require('internal/crypto/webcrypto').crypto);
ObjectDefineProperty(module.exports, 'webcrypto', {
  get: webcrypto, enumerable: true, configurable: true,
});
ObjectDefineProperty(module.exports, 'subtle', {
  get: () => webcrypto().subtle, enumerable: true, configurable: true,
});
module.exports.getRandomValues = (array) => webcrypto().getRandomValues(array);
