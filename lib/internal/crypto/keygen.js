'use strict';

// Key generation over the binding's jobs: generateKeyPair and
// generateKeyPairSync for RSA ('rsa', 'rsa-pss': modulusLength,
// publicExponent, and for PSS hashAlgorithm, mgf1HashAlgorithm and
// saltLength), DSA (modulusLength, divisorLength), EC (namedCurve,
// paramEncoding 'named' or 'explicit'), Diffie-Hellman (a MODP group by
// name, or a prime as bytes or a prime length in bits, with a generator)
// and the key types OpenSSL chooses by id (ed25519, ed448, x25519, x448); generateKey and generateKeySync for
// secret keys ('hmac' of 8 to 2^31 - 1 bits, 'aes' of 128, 192 or 256
// bits).
//
// Each half of a pair is a key object unless its encoding asks for PEM
// text, DER bytes or a JWK object; a private half may be encrypted with a
// cipher and passphrase.

const { DhKeyPairGenJob, DsaKeyPairGenJob, EcKeyPairGenJob, IdKeyPairGenJob, JOB_MODE_ASYNC, JOB_MODE_SYNC,
        KEY_ID_ED25519, KEY_ID_ED448, KEY_ID_X25519, KEY_ID_X448, KEY_TYPE_PRIVATE,
        KEY_TYPE_PUBLIC, OPENSSL_EC_EXPLICIT_CURVE, OPENSSL_EC_NAMED_CURVE, RSA_VARIANT_PLAIN,
        RSA_VARIANT_PSS, RsaKeyPairGenJob, SecretKeyGenJob } = internalBinding('crypto');
const { codes: { ERR_INCOMPATIBLE_OPTION_PAIR, ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE,
                 ERR_MISSING_OPTION } } = require('internal/errors');
const { validateFunction, validateInt32, validateInteger, validateObject, validateOneOf,
        validateString, validateUint32 } = require('internal/validators');
const { SecretKeyObject, isBufferSource, keyObjectOf, privateEncoding,
        publicEncoding } = require('internal/crypto/keys');
const { runAsync, runSync } = require('internal/crypto/kdf');

const kPairIds = { __proto__: null, ed25519: KEY_ID_ED25519, ed448: KEY_ID_ED448,
                   x25519: KEY_ID_X25519, x448: KEY_ID_X448 };

// The job of `type` with its own options read once and checked, as a
// function of the six encoding arguments (no spreading: a script may have
// replaced the array iterator).
function algorithmJob(mode, type, options) {
  const id = kPairIds[type];
  if (id !== undefined) {
    return (s) => new IdKeyPairGenJob(mode, id, s[0], s[1], s[2], s[3], s[4], s[5]);
  }
  if (type === 'rsa' || type === 'rsa-pss') {
    validateObject(options, 'options');
    const { modulusLength, publicExponent = 0x10001 } = options;
    validateUint32(modulusLength, 'options.modulusLength');
    validateUint32(publicExponent, 'options.publicExponent');
    if (type === 'rsa') {
      return (s) => new RsaKeyPairGenJob(mode, RSA_VARIANT_PLAIN, modulusLength, publicExponent,
                                         s[0], s[1], s[2], s[3], s[4], s[5]);
    }
    const { hashAlgorithm, mgf1HashAlgorithm, saltLength } = options;
    if (hashAlgorithm !== undefined) validateString(hashAlgorithm, 'options.hashAlgorithm');
    if (mgf1HashAlgorithm !== undefined) {
      validateString(mgf1HashAlgorithm, 'options.mgf1HashAlgorithm');
    }
    if (saltLength !== undefined) validateInt32(saltLength, 'options.saltLength', 0);
    return (s) => new RsaKeyPairGenJob(mode, RSA_VARIANT_PSS, modulusLength, publicExponent,
                                       hashAlgorithm, mgf1HashAlgorithm, saltLength,
                                       s[0], s[1], s[2], s[3], s[4], s[5]);
  }
  if (type === 'dsa') {
    validateObject(options, 'options');
    const { modulusLength, divisorLength = -1 } = options;
    validateUint32(modulusLength, 'options.modulusLength');
    validateInt32(divisorLength, 'options.divisorLength', -1);
    return (s) => new DsaKeyPairGenJob(mode, modulusLength, divisorLength,
                                       s[0], s[1], s[2], s[3], s[4], s[5]);
  }
  if (type === 'ec') {
    validateObject(options, 'options');
    const { namedCurve, paramEncoding = 'named' } = options;
    validateString(namedCurve, 'options.namedCurve');
    validateOneOf(paramEncoding, 'options.paramEncoding', ['named', 'explicit']);
    const encoding = paramEncoding === 'named' ? OPENSSL_EC_NAMED_CURVE :
      OPENSSL_EC_EXPLICIT_CURVE;
    return (s) => new EcKeyPairGenJob(mode, namedCurve, encoding,
                                      s[0], s[1], s[2], s[3], s[4], s[5]);
  }
  if (type === 'dh') return dhJob(mode, options);
  throw new ERR_INVALID_ARG_VALUE('type', type, 'must be one of: rsa, rsa-pss, dsa, ec, dh, ' +
                                  'ed25519, ed448, x25519, x448');
}

// A group name stands alone; otherwise a prime (bytes) or a prime length,
// not both, and a generator (2 unless given).
function dhJob(mode, options) {
  validateObject(options, 'options');
  const { group, prime, primeLength, generator } = options;
  if (group !== undefined) {
    if (prime !== undefined) throw new ERR_INCOMPATIBLE_OPTION_PAIR('group', 'prime');
    if (primeLength !== undefined) throw new ERR_INCOMPATIBLE_OPTION_PAIR('group', 'primeLength');
    if (generator !== undefined) throw new ERR_INCOMPATIBLE_OPTION_PAIR('group', 'generator');
    validateString(group, 'options.group');
    return (s) => new DhKeyPairGenJob(mode, group, s[0], s[1], s[2], s[3], s[4], s[5]);
  }
  let primeArgument;
  if (prime !== undefined) {
    if (primeLength !== undefined) throw new ERR_INCOMPATIBLE_OPTION_PAIR('prime', 'primeLength');
    if (!isBufferSource(prime)) {
      throw new ERR_INVALID_ARG_TYPE('options.prime', ['ArrayBuffer', 'Buffer', 'TypedArray',
                                                       'DataView'], prime);
    }
    primeArgument = prime;
  } else if (primeLength !== undefined) {
    validateInt32(primeLength, 'options.primeLength', 0);
    primeArgument = primeLength + 0;
  } else {
    throw new ERR_MISSING_OPTION('At least one of the group, prime, or primeLength options');
  }
  const generatorValue = generator === undefined ? 2 : generator;
  validateInt32(generatorValue, 'options.generator', 0);
  return (s) => new DhKeyPairGenJob(mode, primeArgument, generatorValue + 0,
                                    s[0], s[1], s[2], s[3], s[4], s[5]);
}

function keyPairJob(mode, type, options) {
  validateString(type, 'type');
  const makeJob = algorithmJob(mode, type, options);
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
  const job = makeJob([publicSlots[0], publicSlots[1], privateSlots[0], privateSlots[1],
                       privateSlots[2], privateSlots[3]]);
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
