'use strict';

// Key derivation over the binding's jobs: pbkdf2, scrypt and hkdf, each
// with a callback or synchronous (the Sync forms).
//
// pbkdf2 and scrypt give Buffers; hkdf gives an ArrayBuffer. Passwords,
// salts and infos are strings (UTF-8) or buffer sources; hkdf's key may
// also be a secret key object. The binding refuses what only OpenSSL can
// judge (an unknown digest, scrypt costs over the memory limit, an HKDF
// length above 255 digest lengths) with coded errors at construction, so a
// callback never sees them.

const { NumberIsInteger } = intrinsics;
const { HkdfJob, JOB_MODE_ASYNC, JOB_MODE_SYNC, KeyHandle, KEY_TYPE_SECRET, Pbkdf2Job,
        ScryptJob } = internalBinding('crypto');
const { codes: { ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE, ERR_INCOMPATIBLE_OPTION_PAIR,
                 ERR_OUT_OF_RANGE } } = require('internal/errors');
const { validateFunction, validateInt32, validateInteger, validateNumber, validateObject,
        validateString, validateUint32 } = require('internal/validators');
const { Buffer } = require('buffer');
const { handleOf, isKeyObject, keyBytes, typeOf } = require('internal/crypto/keys');
const { bufferShape } = require('internal/crypto/random');

const kMaxInt = 2 ** 31 - 1;
const kHkdfInfoLimit = 1024;
const kScryptDefaults = { N: 16384, r: 8, p: 1, maxmem: 32 << 20 };

function runSync(job) {
  const { 0: error, 1: result } = job.run();
  if (error !== undefined) throw error;
  return result;
}

function runAsync(job, callback, wrap) {
  job.ondone = (error, result) => (error ? callback(error) : callback(null, wrap(result)));
  job.run();
}

const toBuffer = (arrayBuffer) => Buffer.from(arrayBuffer);
const same = (value) => value;

function pbkdf2Job(mode, password, salt, iterations, keylen, digest) {
  const passwordBytes = keyBytes(password, 'password');
  const saltBytes = keyBytes(salt, 'salt');
  validateInt32(iterations, 'iterations', 1);
  validateInt32(keylen, 'keylen', 0);
  validateString(digest, 'digest');
  // `+ 0` turns -0 into the integer 0 the binding takes.
  return new Pbkdf2Job(mode, passwordBytes, saltBytes, iterations + 0, keylen + 0, digest);
}

function pbkdf2(password, salt, iterations, keylen, digest, callback) {
  if (typeof digest === 'function') {
    callback = digest;
    digest = undefined;
  }
  validateFunction(callback, 'callback');
  runAsync(pbkdf2Job(JOB_MODE_ASYNC, password, salt, iterations, keylen, digest), callback,
           toBuffer);
}

function pbkdf2Sync(password, salt, iterations, keylen, digest) {
  return toBuffer(runSync(pbkdf2Job(JOB_MODE_SYNC, password, salt, iterations, keylen, digest)));
}

// One scrypt cost from its two option names.
function scryptOption(options, name, alias) {
  const value = options[name];
  const other = options[alias];
  if (value !== undefined && other !== undefined) {
    throw new ERR_INCOMPATIBLE_OPTION_PAIR(name, alias);
  }
  return value ?? other;
}

function scryptJob(mode, password, salt, keylen, options) {
  const passwordBytes = keyBytes(password, 'password');
  const saltBytes = keyBytes(salt, 'salt');
  validateInt32(keylen, 'keylen', 0);
  let { N, r, p, maxmem } = kScryptDefaults;
  if (options !== undefined && options !== null) {
    validateObject(options, 'options');
    const cost = scryptOption(options, 'N', 'cost');
    const blockSize = scryptOption(options, 'r', 'blockSize');
    const parallelization = scryptOption(options, 'p', 'parallelization');
    const limit = options.maxmem;
    if (cost !== undefined) {
      validateUint32(cost, 'N');
      N = cost;
    }
    if (blockSize !== undefined) {
      validateUint32(blockSize, 'r');
      r = blockSize;
    }
    if (parallelization !== undefined) {
      validateUint32(parallelization, 'p');
      p = parallelization;
    }
    if (limit !== undefined) {
      validateNumber(limit, 'maxmem', 0);
      if (!NumberIsInteger(limit)) throw new ERR_OUT_OF_RANGE('maxmem', 'an integer', limit);
      maxmem = limit;
    }
  }
  return new ScryptJob(mode, passwordBytes, saltBytes, N + 0, r + 0, p + 0, maxmem, keylen + 0);
}

function scrypt(password, salt, keylen, options, callback) {
  if (typeof options === 'function') {
    callback = options;
    options = undefined;
  }
  validateFunction(callback, 'callback');
  runAsync(scryptJob(JOB_MODE_ASYNC, password, salt, keylen, options), callback, toBuffer);
}

function scryptSync(password, salt, keylen, options) {
  return toBuffer(runSync(scryptJob(JOB_MODE_SYNC, password, salt, keylen, options)));
}

// The key handle of hkdf's input keying material.
function hkdfKey(key) {
  if (isKeyObject(key)) {
    const type = typeOf(key);
    if (type !== 'secret') throw new ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE(type, 'secret');
    return handleOf(key);
  }
  const handle = new KeyHandle();
  handle.init(KEY_TYPE_SECRET, keyBytes(key, 'ikm'));
  return handle;
}

function hkdfJob(mode, digest, ikm, salt, info, keylen) {
  validateString(digest, 'digest');
  const key = hkdfKey(ikm);
  const saltBytes = keyBytes(salt, 'salt');
  const infoBytes = keyBytes(info, 'info');
  validateInteger(keylen, 'length', 0, kMaxInt);
  const infoLength = bufferShape(infoBytes)[0];
  if (infoLength > kHkdfInfoLimit) {
    throw new ERR_OUT_OF_RANGE('info', `must not contain more than ${kHkdfInfoLimit} bytes`,
                               infoLength);
  }
  return new HkdfJob(mode, digest, key, saltBytes, infoBytes, keylen + 0);
}

function hkdf(digest, ikm, salt, info, keylen, callback) {
  validateFunction(callback, 'callback');
  runAsync(hkdfJob(JOB_MODE_ASYNC, digest, ikm, salt, info, keylen), callback, same);
}

function hkdfSync(digest, ikm, salt, info, keylen) {
  return runSync(hkdfJob(JOB_MODE_SYNC, digest, ikm, salt, info, keylen));
}

module.exports = { hkdf, hkdfJob, hkdfSync, pbkdf2, pbkdf2Job, pbkdf2Sync, runAsync, runSync,
                   scrypt, scryptSync };
