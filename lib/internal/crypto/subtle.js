'use strict';

// The web's crypto.subtle over the binding's key handles and jobs:
// CryptoKey, and importKey, exportKey, generateKey, deriveBits and
// deriveKey for HMAC and AES secret keys, HKDF and PBKDF2 base keys, and
// Ed25519 and X25519 key pairs, in the raw, pkcs8, spki and jwk formats;
// digest; sign and verify with HMAC, Ed25519, ECDSA (signatures in the
// P1363 form r || s, as the standard has them), RSASSA-PKCS1-v1_5 and
// RSA-PSS, whose keys are generated, imported and exported as spki,
// pkcs8 and jwk (ECDSA public keys also as raw points);
// encrypt, decrypt, wrapKey and unwrapKey with AES-CTR, AES-CBC, AES-GCM
// and AES-KW (internal/crypto/aes), and with RSA-OAEP (the key's hash for
// OAEP and MGF1, an optional label). A JWK wrapped with AES-KW is padded
// with spaces to a multiple of 8 bytes, as key wrap requires.
//
// Every method returns a promise and rejects with a DOMException of the
// standard's name: NotSupportedError for an algorithm or format that does
// not apply, SyntaxError for missing or wrong usages, InvalidAccessError
// for a key used outside its usages or exported while not extractable,
// DataError for key data that does not fit, OperationError when the work
// itself fails. A CryptoKey's handle, extractable flag and usages live in
// private fields, so scripts cannot widen them.
//
// deriveBits and deriveKey also agree on secrets with X25519 and ECDH key
// pairs.

const { ArrayBufferIsView, ArrayBufferPrototypeSlice, ArrayIsArray, ArrayPrototypeConcat,
        ArrayPrototypeFilter,
        ArrayPrototypeIncludes, ArrayPrototypeSlice, JSONParse, JSONStringify, ObjectDefineProperty,
        ObjectFreeze, ObjectKeys, Promise, ReflectApply, String, StringPrototypeRepeat,
        StringPrototypeSlice, StringPrototypeToLowerCase, Symbol, SymbolToStringTag,
        TypedArrayPrototypeSlice, Uint8Array } = intrinsics;
const binding = internalBinding('crypto');
const { HashJob, HkdfJob, HmacJob, IdKeyPairGenJob, JOB_MODE_ASYNC, KEY_ENCODING_PKCS8,
        KEY_ENCODING_SPKI, KEY_FORMAT_DER, KEY_ID_ED25519, KEY_ID_X25519, KEY_TYPE_PRIVATE,
        KEY_TYPE_PUBLIC, KEY_TYPE_SECRET, KeyHandle, OkpKeyExportJob, Pbkdf2Job, SIGN_MODE_SIGN,
        SIGN_MODE_VERIFY, SIG_ENCODING_P1363, SecretKeyGenJob, SignJob, WEB_KEY_FORMAT_PKCS8,
        WEB_KEY_FORMAT_RAW, WEB_KEY_FORMAT_SPKI } = binding;
const { EcdhBitsJob, EcKeyExportJob, EcKeyPairGenJob, OPENSSL_EC_NAMED_CURVE, RSA_VARIANT_OAEP,
        RSA_VARIANT_PLAIN, RsaCipherJob, RsaKeyExportJob, RsaKeyPairGenJob } = binding;
const { crypto: { RSA_PKCS1_PADDING, RSA_PKCS1_PSS_PADDING } } =
  internalBinding('constants');
const { isAnyArrayBuffer } = internalBinding('types');
const { codes: { ERR_ILLEGAL_CONSTRUCTOR, ERR_INVALID_ARG_TYPE, ERR_INVALID_THIS } } =
  require('internal/errors');
const { asUint8Array } = require('internal/validators');
const { DOMException } = require('internal/dom_exception');
const { Buffer } = require('buffer');
const { importJwk } = require('internal/crypto/keys');
const { copyOf, kAesMembers, makeAesJob } = require('internal/crypto/aes');

const kConstruct = Symbol('kConstruct');
const fail = (name, message) => new DOMException(message, name);

// Canonical names, found case-insensitively.
const kAlgorithms = {
  __proto__: null,
  'hmac': 'HMAC', 'aes-cbc': 'AES-CBC', 'aes-ctr': 'AES-CTR', 'aes-gcm': 'AES-GCM',
  'aes-kw': 'AES-KW', 'hkdf': 'HKDF', 'pbkdf2': 'PBKDF2', 'ed25519': 'Ed25519',
  'x25519': 'X25519', 'ecdsa': 'ECDSA', 'ecdh': 'ECDH', 'rsassa-pkcs1-v1_5': 'RSASSA-PKCS1-v1_5',
  'rsa-pss': 'RSA-PSS', 'rsa-oaep': 'RSA-OAEP',
};
// [name, OpenSSL digest, block size in bits (HMAC's default key length)].
const kHashes = {
  __proto__: null,
  'sha-1': ['SHA-1', 'sha1', 512], 'sha-256': ['SHA-256', 'sha256', 512],
  'sha-384': ['SHA-384', 'sha384', 1024], 'sha-512': ['SHA-512', 'sha512', 1024],
};
// Usages by algorithm, and for key pairs by half.
const kSecretUsages = {
  __proto__: null,
  'HMAC': ['sign', 'verify'],
  'AES-CBC': ['encrypt', 'decrypt', 'wrapKey', 'unwrapKey'],
  'AES-CTR': ['encrypt', 'decrypt', 'wrapKey', 'unwrapKey'],
  'AES-GCM': ['encrypt', 'decrypt', 'wrapKey', 'unwrapKey'],
  'AES-KW': ['wrapKey', 'unwrapKey'],
  'HKDF': ['deriveKey', 'deriveBits'],
  'PBKDF2': ['deriveKey', 'deriveBits'],
};
const kPairUsages = {
  __proto__: null,
  Ed25519: { id: KEY_ID_ED25519, public: ['verify'], private: ['sign'] },
  X25519: { id: KEY_ID_X25519, public: [], private: ['deriveKey', 'deriveBits'] },
  'ECDSA': { public: ['verify'], private: ['sign'] },
  'ECDH': { public: [], private: ['deriveKey', 'deriveBits'] },
  'RSASSA-PKCS1-v1_5': { public: ['verify'], private: ['sign'] },
  'RSA-PSS': { public: ['verify'], private: ['sign'] },
  'RSA-OAEP': { public: ['encrypt', 'wrapKey'], private: ['decrypt', 'unwrapKey'] },
};
const isEc = (name) => name === 'ECDSA' || name === 'ECDH';
// The curves by their names in the standard and in OpenSSL.
const kCurves = { __proto__: null, 'P-256': 'prime256v1', 'P-384': 'secp384r1',
                  'P-521': 'secp521r1' };
// The JWK kty of each key-pair algorithm.
const kJwkTypes = { __proto__: null, 'Ed25519': 'OKP', 'X25519': 'OKP', 'ECDSA': 'EC', 'ECDH': 'EC',
                    'RSASSA-PKCS1-v1_5': 'RSA', 'RSA-PSS': 'RSA', 'RSA-OAEP': 'RSA' };
// The OpenSSL key types each imported algorithm takes.
const kKeyTypes = { __proto__: null, 'Ed25519': ['ed25519'], 'X25519': ['x25519'],
                    'ECDSA': ['ec'], 'ECDH': ['ec'], 'RSASSA-PKCS1-v1_5': ['rsa'], 'RSA-PSS': ['rsa', 'rsa-pss'],
                    'RSA-OAEP': ['rsa'] };

let isCryptoKey;
let internals;

class CryptoKey {
  #handle;
  #type;
  #extractable;
  #algorithm;
  #usages;

  constructor(token, handle, type, extractable, algorithm, usages) {
    if (token !== kConstruct) throw new ERR_ILLEGAL_CONSTRUCTOR();
    this.#handle = handle;
    this.#type = type;
    this.#extractable = extractable;
    this.#algorithm = ObjectFreeze(algorithm);
    this.#usages = ObjectFreeze(usages);
  }

  static {
    isCryptoKey = (value) => value !== null && typeof value === 'object' && #handle in value;
    internals = (key) => ({ handle: key.#handle, type: key.#type, extractable: key.#extractable,
                            algorithm: key.#algorithm, usages: key.#usages });
  }

  get type() {
    if (!isCryptoKey(this)) throw new ERR_INVALID_THIS('CryptoKey');
    return this.#type;
  }

  get extractable() {
    if (!isCryptoKey(this)) throw new ERR_INVALID_THIS('CryptoKey');
    return this.#extractable;
  }

  get algorithm() {
    if (!isCryptoKey(this)) throw new ERR_INVALID_THIS('CryptoKey');
    return this.#algorithm;
  }

  get usages() {
    if (!isCryptoKey(this)) throw new ERR_INVALID_THIS('CryptoKey');
    return this.#usages;
  }
}

ObjectDefineProperty(CryptoKey.prototype, SymbolToStringTag, {
  value: 'CryptoKey', writable: false, enumerable: false, configurable: true,
});

// { name, ...members read once } of an algorithm argument.
function normalize(algorithm, members = []) {
  let name = algorithm;
  const read = { __proto__: null };
  if (algorithm !== null && typeof algorithm === 'object') {
    name = algorithm.name;
    for (let i = 0; i < members.length; i++) read[members[i]] = algorithm[members[i]];
  }
  const canonical = typeof name === 'string' ? kAlgorithms[StringPrototypeToLowerCase(name)] :
    undefined;
  if (canonical === undefined) throw fail('NotSupportedError', 'Unrecognized algorithm name');
  read.name = canonical;
  return read;
}

function hashOf(value) {
  const name = value !== null && typeof value === 'object' ? value.name : value;
  const hash = typeof name === 'string' ? kHashes[StringPrototypeToLowerCase(name)] : undefined;
  if (hash === undefined) throw fail('NotSupportedError', 'Unrecognized hash algorithm');
  return hash;
}

// A fresh copy of a buffer source's bytes.
function bytesOf(value, name) {
  if (ArrayBufferIsView(value)) return TypedArrayPrototypeSlice(asUint8Array(value));
  if (isAnyArrayBuffer(value)) return TypedArrayPrototypeSlice(new Uint8Array(value));
  throw new ERR_INVALID_ARG_TYPE(name, ['ArrayBuffer', 'TypedArray', 'DataView'], value);
}

// The usages after checks: only those the key allows, none left out for
// secret and private keys.
function checkUsages(usages, allowed, mayBeEmpty) {
  if (!ArrayIsArray(usages)) throw new ERR_INVALID_ARG_TYPE('keyUsages', 'Array', usages);
  const list = [];
  for (let i = 0; i < usages.length; i++) {
    const usage = usages[i];
    if (!ArrayPrototypeIncludes(allowed, usage)) {
      throw fail('SyntaxError', `Unsupported key usage: ${String(usage)}`);
    }
    if (!ArrayPrototypeIncludes(list, usage)) list[list.length] = usage;
  }
  if (list.length === 0 && !mayBeEmpty) throw fail('SyntaxError', 'Usages cannot be empty');
  return list;
}

function runJob(job) {
  return new Promise((resolve, reject) => {
    job.ondone = (error, result) => {
      if (error) reject(fail('OperationError', error.message));
      else resolve(result);
    };
    job.run();
  });
}

// The algorithm record of a secret key of `bits` bits.
function secretAlgorithm(read, bits) {
  if (read.name === 'HMAC') {
    const { 0: hash } = hashOf(read.hash);
    return { name: 'HMAC', hash: ObjectFreeze({ name: hash }), length: bits };
  }
  if (read.name === 'HKDF' || read.name === 'PBKDF2') return { name: read.name };
  return { name: read.name, length: bits };
}

function secretKey(bytes, read, extractable, usages) {
  if (read.name !== 'HMAC' && read.name !== 'HKDF' && read.name !== 'PBKDF2' &&
      bytes.length !== 16 && bytes.length !== 24 && bytes.length !== 32) {
    throw fail('DataError', 'Invalid key length');
  }
  if ((read.name === 'HKDF' || read.name === 'PBKDF2') && extractable) {
    throw fail('SyntaxError', `${read.name} keys are not extractable`);
  }
  const list = checkUsages(usages, kSecretUsages[read.name], false);
  const handle = new KeyHandle();
  try {
    handle.init(KEY_TYPE_SECRET, bytes);
  } catch (error) {
    throw fail('DataError', error.message);
  }
  return new CryptoKey(kConstruct, handle, 'secret', !!extractable,
                       secretAlgorithm(read, bytes.length * 8), list);
}

async function importKey(format, keyData, algorithm, extractable, keyUsages) {
  const read = normalize(algorithm, ['hash', 'namedCurve']);
  const pair = kPairUsages[read.name];
  if (pair === undefined) {
    let bytes;
    if (format === 'raw') {
      bytes = bytesOf(keyData, 'keyData');
    } else if (format === 'jwk') {
      if (keyData === null || typeof keyData !== 'object') {
        throw new ERR_INVALID_ARG_TYPE('keyData', 'Object', keyData);
      }
      const probe = new KeyHandle();
      try {
        const { kty, k } = keyData;
        if (kty !== 'oct' || probe.setFromJwk({ __proto__: null, kty, k }) !== KEY_TYPE_SECRET) {
          throw new Error('not a secret key');
        }
      } catch (error) {
        throw fail('DataError', 'Invalid JWK secret key');
      }
      bytes = new Uint8Array(probe.exportKey());
    } else {
      throw fail('NotSupportedError', `Unsupported key format for ${read.name}: ${format}`);
    }
    return secretKey(bytes, read, extractable, keyUsages);
  }
  // What the algorithm record needs, checked before the key is read.
  const hash = read.name === 'RSASSA-PKCS1-v1_5' || read.name === 'RSA-PSS' ||
    read.name === 'RSA-OAEP' ?
    hashOf(read.hash)[0] : undefined;
  const curve = isEc(read.name) ? curveOf(read.namedCurve) : undefined;
  const handle = new KeyHandle();
  let type;
  try {
    if (format === 'raw' && isEc(read.name)) {
      type = 'public';
      if (!handle.setEcPublicPoint(kCurves[curve], bytesOf(keyData, 'keyData'))) {
        throw new Error('invalid raw key');
      }
    } else if (format === 'raw' && (read.name === 'Ed25519' || read.name === 'X25519')) {
      type = 'public';
      if (!handle.setOkpRawKey(read.name, bytesOf(keyData, 'keyData'), KEY_TYPE_PUBLIC)) {
        throw new Error('invalid raw key');
      }
    } else if (format === 'spki' || format === 'pkcs8') {
      type = format === 'spki' ? 'public' : 'private';
      handle.init(type === 'public' ? KEY_TYPE_PUBLIC : KEY_TYPE_PRIVATE, bytesOf(keyData, 'keyData'),
                  KEY_FORMAT_DER, type === 'public' ? KEY_ENCODING_SPKI : KEY_ENCODING_PKCS8,
                  undefined);
    } else if (format === 'jwk') {
      const kty = kJwkTypes[read.name];
      if (keyData === null || typeof keyData !== 'object' || keyData.kty !== kty ||
          (kty !== 'RSA' && keyData.crv !== (curve ?? read.name))) {
        throw new Error('invalid JWK');
      }
      type = typeof keyData.d === 'string' ? 'private' : 'public';
      importJwk(handle, keyData, type === 'public' ? KEY_TYPE_PUBLIC : KEY_TYPE_PRIVATE);
    } else {
      type = undefined;
    }
  } catch (error) {
    throw fail('DataError', error.message);
  }
  if (type === undefined) {
    throw fail('NotSupportedError', `Unsupported key format for ${read.name}: ${format}`);
  }
  if (!ArrayPrototypeIncludes(kKeyTypes[read.name], handle.asymmetricKeyType())) {
    throw fail('DataError', `The key is not an ${read.name} key`);
  }
  const keyAlgorithm = pairAlgorithm(read.name, handle, curve, hash);
  const list = checkUsages(keyUsages, pair[type], type === 'public');
  return new CryptoKey(kConstruct, handle, type, type === 'public' || !!extractable,
                       keyAlgorithm, list);
}

// The algorithm record of a key pair's half: the curve of an EC key (which
// must be `curve`), the modulus, exponent and hash of an RSA key.
function pairAlgorithm(name, handle, curve, hash) {
  const keyAlgorithm = { name };
  if (curve !== undefined) {
    if (handle.fillKeyDetail({}).namedCurve !== kCurves[curve]) {
      throw fail('DataError', `The key is not on curve ${curve}`);
    }
    keyAlgorithm.namedCurve = curve;
  } else if (hash !== undefined) {
    const { modulusBits, exponentBytes } = handle.fillKeyDetail({});
    keyAlgorithm.modulusLength = modulusBits;
    keyAlgorithm.publicExponent = new Uint8Array(exponentBytes);
    keyAlgorithm.hash = ObjectFreeze({ name: hash });
  }
  return keyAlgorithm;
}

// The public exponent as a number, from big-endian bytes that must fit in
// 32 bits.
function exponentOf(value) {
  const bytes = bytesOf(value, 'publicExponent');
  let exponent = 0;
  for (let i = 0; i < bytes.length; i++) {
    exponent = exponent * 256 + bytes[i];
    if (exponent > 2 ** 32 - 1) throw fail('OperationError', 'The public exponent is too large');
  }
  return exponent;
}

// The key-pair job of an algorithm that makes its keys with parameters.
function pairJob(read) {
  const none = undefined;
  if (isEc(read.name)) {
    return new EcKeyPairGenJob(JOB_MODE_ASYNC, kCurves[curveOf(read.namedCurve)],
                               OPENSSL_EC_NAMED_CURVE, none, none, none, none, none, none);
  }
  hashOf(read.hash);
  const bits = read.modulusLength;
  if (typeof bits !== 'number' || bits % 1 !== 0 || bits < 512 || bits > 2 ** 14) {
    throw fail('OperationError', 'modulusLength must be an integer from 512 to 16384');
  }
  const exponent = exponentOf(read.publicExponent);
  if (exponent < 3 || exponent % 2 === 0) {
    throw fail('OperationError', 'The public exponent must be odd and at least 3');
  }
  return new RsaKeyPairGenJob(JOB_MODE_ASYNC, RSA_VARIANT_PLAIN, bits + 0, exponent, none, none,
                              none, none, none, none);
}

function curveOf(name) {
  if (typeof name !== 'string' || kCurves[name] === undefined) {
    throw fail('NotSupportedError', 'Unrecognized namedCurve');
  }
  return name;
}

const kJwkAlg = { __proto__: null, 'SHA-1': 'HS1', 'SHA-256': 'HS256', 'SHA-384': 'HS384',
                  'SHA-512': 'HS512' };

async function exportKey(format, key) {
  if (!isCryptoKey(key)) throw new ERR_INVALID_ARG_TYPE('key', 'CryptoKey', key);
  const { handle, type, extractable, algorithm, usages } = internals(key);
  if (!extractable) throw fail('InvalidAccessError', 'The key is not extractable');
  if (format === 'jwk') {
    const jwk = handle.exportJwkInto({}, false);
    if (algorithm.name === 'HMAC') jwk.alg = kJwkAlg[algorithm.hash.name];
    else if (type === 'secret') {
      jwk.alg = `A${algorithm.length}${StringPrototypeSlice(algorithm.name, 4)}`;
    } else if (algorithm.hash !== undefined) {
      const bits = StringPrototypeSlice(algorithm.hash.name, 4);
      if (algorithm.name === 'RSA-OAEP') jwk.alg = bits === '1' ? 'RSA-OAEP' : `RSA-OAEP-${bits}`;
      else jwk.alg = `${algorithm.name === 'RSA-PSS' ? 'PS' : 'RS'}${bits}`;
    }
    jwk.key_ops = ArrayPrototypeSlice(usages);
    jwk.ext = true;
    return jwk;
  }
  if (type === 'secret') {
    if (format !== 'raw') throw fail('NotSupportedError', `Unsupported key format: ${format}`);
    return new Uint8Array(handle.exportKey()).buffer;
  }
  const webFormat = format === 'raw' ? WEB_KEY_FORMAT_RAW : format === 'spki' ?
    WEB_KEY_FORMAT_SPKI : format === 'pkcs8' ? WEB_KEY_FORMAT_PKCS8 : undefined;
  if (webFormat === undefined || (webFormat === WEB_KEY_FORMAT_RAW &&
                                  kPairUsages[algorithm.name].id === undefined &&
                                  !isEc(algorithm.name))) {
    throw fail('NotSupportedError', `Unsupported key format: ${format}`);
  }
  if ((type === 'public') !== (webFormat !== WEB_KEY_FORMAT_PKCS8)) {
    throw fail('InvalidAccessError', `A ${type} key cannot be exported as ${format}`);
  }
  if (kJwkTypes[algorithm.name] === 'RSA') {
    return runJob(new RsaKeyExportJob(JOB_MODE_ASYNC, webFormat, handle, RSA_VARIANT_PLAIN));
  }
  const Job = isEc(algorithm.name) ? EcKeyExportJob : OkpKeyExportJob;
  return runJob(new Job(JOB_MODE_ASYNC, webFormat, handle));
}

async function generateKey(algorithm, extractable, keyUsages) {
  const read = normalize(algorithm, ['hash', 'length', 'namedCurve', 'modulusLength',
                                     'publicExponent']);
  const pair = kPairUsages[read.name];
  if (pair !== undefined) {
    const all = checkUsages(keyUsages, ArrayPrototypeConcat(pair.public, pair.private), false);
    const publicUsages = ArrayPrototypeFilter(all, (u) => ArrayPrototypeIncludes(pair.public, u));
    const privateList = checkUsages(
      ArrayPrototypeFilter(all, (u) => ArrayPrototypeIncludes(pair.private, u)), pair.private,
      false);
    const job = pair.id === undefined ? pairJob(read) :
      new IdKeyPairGenJob(JOB_MODE_ASYNC, pair.id);
    const curve = isEc(read.name) ? read.namedCurve : undefined;
    const hash = isEc(read.name) || pair.id !== undefined ? undefined : hashOf(read.hash)[0];
    const { 0: publicHandle, 1: privateHandle } = await runJob(job);
    return {
      publicKey: new CryptoKey(kConstruct, publicHandle, 'public', true,
                               pairAlgorithm(read.name, publicHandle, curve, hash), publicUsages),
      privateKey: new CryptoKey(kConstruct, privateHandle, 'private', !!extractable,
                                pairAlgorithm(read.name, privateHandle, curve, hash), privateList),
    };
  }
  let bits;
  if (read.name === 'HMAC') {
    const { 2: blockBits } = hashOf(read.hash);
    bits = read.length === undefined ? blockBits : read.length;
    if (typeof bits !== 'number' || bits < 8 || bits > 2 ** 31 - 1 || bits % 1 !== 0) {
      throw fail('OperationError', 'Invalid HMAC key length');
    }
  } else if (read.name === 'HKDF' || read.name === 'PBKDF2') {
    throw fail('NotSupportedError', `${read.name} keys cannot be generated`);
  } else {
    bits = read.length;
    if (bits !== 128 && bits !== 192 && bits !== 256) {
      throw fail('OperationError', 'AES key length must be 128, 192 or 256 bits');
    }
  }
  const list = checkUsages(keyUsages, kSecretUsages[read.name], false);
  const handle = await runJob(new SecretKeyGenJob(JOB_MODE_ASYNC, bits + 0));
  return new CryptoKey(kConstruct, handle, 'secret', !!extractable, secretAlgorithm(read, bits),
                       list);
}

// The shared secret of `baseKey` (private) and `peer` (public), cut to
// `length` bits (all of it for null).
async function agreeBits(name, handle, peer, length) {
  if (!isCryptoKey(peer)) throw new ERR_INVALID_ARG_TYPE('algorithm.public', 'CryptoKey', peer);
  const { handle: peerHandle, type, algorithm: peerAlgorithm } = internals(peer);
  if (type !== 'public' || peerAlgorithm.name !== name) {
    throw fail('InvalidAccessError', `algorithm.public must be a public ${name} key`);
  }
  const curve = name === 'ECDH' ? kCurves[peerAlgorithm.namedCurve] : name;
  if (name === 'ECDH' && handle.fillKeyDetail({}).namedCurve !== curve) {
    throw fail('InvalidAccessError', 'The keys are on different curves');
  }
  if (length !== null && (typeof length !== 'number' || length % 8 !== 0 || length < 0)) {
    throw fail('OperationError', 'length must be null or a multiple of 8');
  }
  const secret = await runJob(new EcdhBitsJob(JOB_MODE_ASYNC, curve, peerHandle, handle));
  if (length === null) return secret;
  if (length > secret.byteLength * 8) throw fail('OperationError', 'length is too large');
  return ArrayBufferPrototypeSlice(secret, 0, length / 8);
}

async function deriveBitsWith(algorithm, baseKey, length, usage) {
  const read = normalize(algorithm, ['hash', 'salt', 'info', 'iterations', 'public']);
  if (!isCryptoKey(baseKey)) throw new ERR_INVALID_ARG_TYPE('baseKey', 'CryptoKey', baseKey);
  const { handle, algorithm: keyAlgorithm, usages } = internals(baseKey);
  if (keyAlgorithm.name !== read.name || !ArrayPrototypeIncludes(usages, usage)) {
    throw fail('InvalidAccessError', `The key cannot be used for ${usage} with ${read.name}`);
  }
  if (read.name === 'X25519' || read.name === 'ECDH') {
    return agreeBits(read.name, handle, read.public, length);
  }
  if (read.name !== 'HKDF' && read.name !== 'PBKDF2') {
    throw fail('NotSupportedError', `${read.name} cannot derive bits`);
  }
  if (typeof length !== 'number' || length % 8 !== 0 || length < 0 || length > 2 ** 32 - 8) {
    throw fail('OperationError', 'length must be a multiple of 8');
  }
  const { 1: digest } = hashOf(read.hash);
  // `+ 0` turns -0 into the integer 0 the binding takes.
  const size = length / 8 + 0;
  const salt = bytesOf(read.salt, 'salt');
  if (read.name === 'HKDF') {
    const info = bytesOf(read.info, 'info');
    return runJob(new HkdfJob(JOB_MODE_ASYNC, digest, handle, salt, info, size));
  }
  const iterations = read.iterations;
  if (typeof iterations !== 'number' || iterations % 1 !== 0 || iterations < 1 ||
      iterations > 2 ** 31 - 1) {
    throw fail('OperationError', 'iterations must be a positive integer');
  }
  const password = new Uint8Array(handle.exportKey());
  return runJob(new Pbkdf2Job(JOB_MODE_ASYNC, password, salt, iterations + 0, size, digest));
}

function deriveBits(algorithm, baseKey, length) {
  return deriveBitsWith(algorithm, baseKey, length, 'deriveBits');
}

async function deriveKey(algorithm, baseKey, derivedKeyAlgorithm, extractable, keyUsages) {
  const read = normalize(derivedKeyAlgorithm, ['hash', 'length']);
  let bits;
  if (read.name === 'HMAC') {
    bits = read.length ?? hashOf(read.hash)[2];
  } else if (kSecretUsages[read.name] !== undefined && read.name !== 'HKDF' &&
             read.name !== 'PBKDF2') {
    bits = read.length;
    if (bits !== 128 && bits !== 192 && bits !== 256) {
      throw fail('OperationError', 'AES key length must be 128, 192 or 256 bits');
    }
  } else {
    throw fail('NotSupportedError', `Cannot derive a ${read.name} key`);
  }
  const bytes = await deriveBitsWith(algorithm, baseKey, bits, 'deriveKey');
  return secretKey(new Uint8Array(bytes), read, extractable, keyUsages);
}

// Runs `read` (normalised) with `key` for `usage` over `bytes` (a fresh
// copy): direction 0 encrypts, 1 decrypts.
function cipherWith(usage, direction, read, key, bytes) {
  if (read.name === 'AES-KW' && (usage === 'encrypt' || usage === 'decrypt')) {
    throw fail('NotSupportedError', 'AES-KW only wraps and unwraps keys');
  }
  if (!isCryptoKey(key)) throw new ERR_INVALID_ARG_TYPE('key', 'CryptoKey', key);
  const { handle, algorithm: keyAlgorithm, usages } = internals(key);
  if (keyAlgorithm.name !== read.name || !ArrayPrototypeIncludes(usages, usage)) {
    throw fail('InvalidAccessError', `The key cannot be used for ${usage} with ${read.name}`);
  }
  if (read.name === 'RSA-OAEP') {
    const label = read.label === undefined ? undefined : copyOf(read.label, 'algorithm.label');
    return runJob(new RsaCipherJob(JOB_MODE_ASYNC, direction, handle, bytes, RSA_VARIANT_OAEP,
                                   hashOf(keyAlgorithm.hash)[1], label));
  }
  return runJob(makeAesJob(direction, read, handle, keyAlgorithm.length, bytes));
}

const kCipherMembers = ArrayPrototypeConcat(kAesMembers, ['label']);

async function encrypt(algorithm, key, data) {
  const read = normalize(algorithm, kCipherMembers);
  return cipherWith('encrypt', 0, read, key, copyOf(data, 'data'));
}

async function decrypt(algorithm, key, data) {
  const read = normalize(algorithm, kCipherMembers);
  return cipherWith('decrypt', 1, read, key, copyOf(data, 'data'));
}

async function wrapKey(format, key, wrappingKey, wrapAlgorithm) {
  const read = normalize(wrapAlgorithm, kCipherMembers);
  const exported = await exportKey(format, key);
  let bytes;
  if (format === 'jwk') {
    let text = JSONStringify(exported);
    if (read.name === 'AES-KW') text += StringPrototypeRepeat(' ', (8 - text.length % 8) % 8);
    bytes = new Uint8Array(Buffer.from(text, 'utf8'));
  } else {
    bytes = new Uint8Array(exported);
  }
  return cipherWith('wrapKey', 0, read, wrappingKey, bytes);
}

async function unwrapKey(format, wrappedKey, unwrappingKey, unwrapAlgorithm,
                         unwrappedKeyAlgorithm, extractable, keyUsages) {
  const read = normalize(unwrapAlgorithm, kCipherMembers);
  const bytes = await cipherWith('unwrapKey', 1, read, unwrappingKey,
                                 copyOf(wrappedKey, 'wrappedKey'));
  let keyData = bytes;
  if (format === 'jwk') {
    try {
      keyData = JSONParse(Buffer.from(bytes).toString('utf8'));
    } catch {
      throw fail('DataError', 'The unwrapped key is not a JWK');
    }
  }
  return importKey(format, keyData, unwrappedKeyAlgorithm, extractable, keyUsages);
}

let isSubtle;

class SubtleCrypto {
  #brand = true;

  constructor(token) {
    if (token !== kConstruct) throw new ERR_ILLEGAL_CONSTRUCTOR();
  }

  static {
    isSubtle = (value) => value !== null && typeof value === 'object' && #brand in value;
  }
}

async function digest(algorithm, data) {
  const name = algorithm !== null && typeof algorithm === 'object' ? algorithm.name : algorithm;
  const hash = typeof name === 'string' ? kHashes[StringPrototypeToLowerCase(name)] : undefined;
  if (hash === undefined) throw fail('NotSupportedError', 'Unrecognized hash algorithm');
  return runJob(new HashJob(JOB_MODE_ASYNC, hash[1], bytesOf(data, 'data')));
}

// The signature job of `usage` ('sign' or 'verify') for `key`.
function signatureJob(algorithm, key, data, signature, usage) {
  const read = normalize(algorithm, ['hash', 'saltLength']);
  if (!isCryptoKey(key)) throw new ERR_INVALID_ARG_TYPE('key', 'CryptoKey', key);
  const { handle, algorithm: keyAlgorithm, usages } = internals(key);
  if (keyAlgorithm.name !== read.name || !ArrayPrototypeIncludes(usages, usage)) {
    throw fail('InvalidAccessError', `The key cannot be used to ${usage} with ${read.name}`);
  }
  const bytes = bytesOf(data, 'data');
  const mode = usage === 'sign' ? SIGN_MODE_SIGN : SIGN_MODE_VERIFY;
  const given = usage === 'sign' ? undefined : bytesOf(signature, 'signature');
  const job = (digestName, saltLength, padding, encoding) =>
    new SignJob(JOB_MODE_ASYNC, mode, handle, undefined, undefined, undefined, bytes, digestName,
                saltLength, padding, encoding, given);
  switch (read.name) {
    case 'HMAC':
      return new HmacJob(JOB_MODE_ASYNC, mode, hashOf(keyAlgorithm.hash)[1], handle, bytes, given);
    case 'Ed25519':
      return job(undefined, undefined, undefined, undefined);
    case 'ECDSA':
      return job(hashOf(read.hash)[1], undefined, undefined, SIG_ENCODING_P1363);
    case 'RSASSA-PKCS1-v1_5':
      return job(hashOf(keyAlgorithm.hash)[1], undefined, RSA_PKCS1_PADDING, undefined);
    case 'RSA-PSS': {
      const saltLength = read.saltLength;
      if (typeof saltLength !== 'number' || saltLength % 1 !== 0 || saltLength < 0 ||
          saltLength > 2 ** 31 - 1) {
        throw fail('OperationError', 'saltLength must be a non-negative integer');
      }
      return job(hashOf(keyAlgorithm.hash)[1], saltLength + 0, RSA_PKCS1_PSS_PADDING, undefined);
    }
    default:
      throw fail('NotSupportedError', `${read.name} cannot ${usage}`);
  }
}

async function sign(algorithm, key, data) {
  return runJob(signatureJob(algorithm, key, data, undefined, 'sign'));
}

async function verify(algorithm, key, signature, data) {
  return runJob(signatureJob(algorithm, key, data, signature, 'verify'));
}

const methods = { importKey, exportKey, generateKey, deriveBits, deriveKey, digest, sign, verify,
                  encrypt, decrypt, wrapKey, unwrapKey };
// By index and through ReflectApply: this module may first load after a
// program replaced the array iterator.
const methodNames = ObjectKeys(methods);
for (let i = 0; i < methodNames.length; i++) {
  const name = methodNames[i];
  const method = methods[name];
  ObjectDefineProperty(SubtleCrypto.prototype, name, {
    value: {
      [name](...args) {
        if (!isSubtle(this)) return Promise.reject(new ERR_INVALID_THIS('SubtleCrypto'));
        return ReflectApply(method, undefined, args);
      },
    }[name],
    writable: true, enumerable: true, configurable: true,
  });
}

ObjectDefineProperty(SubtleCrypto.prototype, SymbolToStringTag, {
  value: 'SubtleCrypto', writable: false, enumerable: false, configurable: true,
});

const subtle = new SubtleCrypto(kConstruct);

module.exports = { CryptoKey, SubtleCrypto, isCryptoKey, subtle };
