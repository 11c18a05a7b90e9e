'use strict';

// Key generation over the binding's jobs: generateKeyPair and
// generateKeyPairSync for the key types OpenSSL chooses by id (ed25519,
// ed448, x25519, x448), generateKey and generateKeySync for secret keys
// ('hmac' of 8 to 2^31 - 1 bits, 'aes' of 128, 192 or 256 bits).
//
// Each half of a pair is a key object unless its encoding asks for PEM
// text, DER bytes or a JWK object; a private half may be encrypted with a
// cipher and passphrase.

const { IdKeyPairGenJob, JOB_MODE_ASYNC, JOB_MODE_SYNC, KEY_ID_ED25519, KEY_ID_ED448,
        KEY_ID_X25519, KEY_ID_X448, KEY_TYPE_PRIVATE, KEY_TYPE_PUBLIC,
        SecretKeyGenJob } = internalBinding('crypto');
const { codes: { ERR_INVALID_ARG_VALUE } } = require('internal/errors');
const { validateFunction, validateInteger, validateObject, validateOneOf,
        validateString } = require('internal/validators');
const { SecretKeyObject, keyObjectOf, privateEncoding,
        publicEncoding } = require('internal/crypto/keys');
const { runAsync, runSync } = require('internal/crypto/kdf');

const kPairIds = { __proto__: null, ed25519: KEY_ID_ED25519, ed448: KEY_ID_ED448,
                   x25519: KEY_ID_X25519, x448: KEY_ID_X448 };

function keyPairJob(mode, type, options) {
  validateString(type, 'type');
  const id = kPairIds[type];
  if (id === undefined) {
    throw new ERR_INVALID_ARG_VALUE('type', type,
                                    'must be one of: ed25519, ed448, x25519, x448');
  }
  let publicSlots = [undefined, undefined];
  let privateSlots = [undefined, undefined, undefined, undefined];
  if (options !== undefined) {
    validateObject(options, 'options');
    const { publicKeyEncoding, privateKeyEncoding } = options;
    if (publicKeyEncoding !== undefined) {
      const { format, type: encoding } =
        publicEncoding(publicKeyEncoding, 'options.publicKeyEncoding', type);
      publicSlots = [format, encoding];
    }
    if (privateKeyEncoding !== undefined) {
      const { format, type: encoding, cipher, passphrase } =
        privateEncoding(privateKeyEncoding, 'options.privateKeyEncoding', type);
      privateSlots = [format, encoding, cipher, passphrase];
    }
  }
  const job = new IdKeyPairGenJob(mode, id, publicSlots[0], publicSlots[1], privateSlots[0],
                                  privateSlots[1], privateSlots[2], privateSlots[3]);
  // Key handles become key objects; encoded halves stay as they are.
  const finish = ([publicHalf, privateHalf]) => ({
    publicKey: publicSlots[0] === undefined ? keyObjectOf(KEY_TYPE_PUBLIC, publicHalf) :
      publicHalf,
    privateKey: privateSlots[0] === undefined ? keyObjectOf(KEY_TYPE_PRIVATE, privateHalf) :
      privateHalf,
  });
  return { job, finish };
}

function generateKeyPair(type, options, callback) {
  if (typeof options === 'function') {
    callback = options;
    options = undefined;
  }
  validateFunction(callback, 'callback');
  const { job, finish } = keyPairJob(JOB_MODE_ASYNC, type, options);
  job.ondone = (error, halves) => {
    if (error) return callback(error);
    const { publicKey, privateKey } = finish(halves);
    callback(null, publicKey, privateKey);
  };
  job.run();
}

function generateKeyPairSync(type, options) {
  const { job, finish } = keyPairJob(JOB_MODE_SYNC, type, options);
  return finish(runSync(job));
}

function secretKeyJob(mode, type, options) {
  validateString(type, 'type');
  validateOneOf(type, 'type', ['hmac', 'aes']);
  validateObject(options, 'options');
  const { length } = options;
  if (type === 'hmac') {
    validateInteger(length, 'options.length', 8, 2 ** 31 - 1);
  } else {
    validateOneOf(length, 'options.length', [128, 192, 256]);
  }
  return new SecretKeyGenJob(mode, length);
}

function generateKey(type, options, callback) {
  validateFunction(callback, 'callback');
  runAsync(secretKeyJob(JOB_MODE_ASYNC, type, options), callback,
           (handle) => new SecretKeyObject(handle));
}

function generateKeySync(type, options) {
  return new SecretKeyObject(runSync(secretKeyJob(JOB_MODE_SYNC, type, options)));
}

module.exports = { generateKey, generateKeyPair, generateKeyPairSync, generateKeySync };
