'use strict';

// Key objects: KeyObject and its secret, public and private classes over
// the binding's key handles, createSecretKey, createPublicKey and
// createPrivateKey from bytes, PEM, DER, JWK or other key objects, and the
// shared readers of key arguments and encoding options that the key
// generation, derivation and web crypto modules use.
//
// The classes are made through the binding's makeNativeKeyClass, so that a
// key received in a message becomes an object of the right class here
// (this module's id is what the native side loads for that). A key
// object's handle lives in a private field; isKeyObject is the brand check.
//
// Easy to get wrong: every option is read once and checked before a
// binding call, because the binding asserts on shapes it does not expect:
// DER input needs a type, PKCS#1 and SEC1 output only fit RSA and EC keys
// and cannot be encrypted as DER, a cipher always comes with a passphrase.

const { ArrayBufferIsView, ArrayPrototypeIncludes, ArrayPrototypeJoin, BigInt,
        ObjectDefineProperty, SymbolToStringTag, Uint8Array } = intrinsics;
const binding = internalBinding('crypto');
const { isAnyArrayBuffer } = internalBinding('types');
const {
  KeyHandle, makeNativeKeyClass, KEY_TYPE_SECRET, KEY_TYPE_PUBLIC, KEY_TYPE_PRIVATE,
  KEY_FORMAT_DER, KEY_FORMAT_PEM, KEY_FORMAT_JWK, KEY_ENCODING_PKCS1, KEY_ENCODING_PKCS8,
  KEY_ENCODING_SPKI, KEY_ENCODING_SEC1,
} = binding;
const { codes: { ERR_CRYPTO_INCOMPATIBLE_KEY_OPTIONS, ERR_CRYPTO_INVALID_JWK,
                 ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE, ERR_INVALID_ARG_TYPE,
                 ERR_INVALID_ARG_VALUE } } = require('internal/errors');
const { validateObject, validateString } = require('internal/validators');
const { Buffer } = require('buffer');

const kKeyTypes = ['string', 'ArrayBuffer', 'Buffer', 'TypedArray', 'DataView'];
const kKeyArgumentTypes = ['string', 'ArrayBuffer', 'Buffer', 'TypedArray', 'DataView',
                           'KeyObject', 'Object'];
const kOkpCurves = { __proto__: null, Ed25519: 32, Ed448: 57, X25519: 32, X448: 56 };
const kOkpTypes = { __proto__: null, ed25519: 'Ed25519', ed448: 'Ed448', x25519: 'X25519',
                    x448: 'X448' };
const kFormats = { __proto__: null, der: KEY_FORMAT_DER, pem: KEY_FORMAT_PEM };
const kEncodings = { __proto__: null, pkcs1: KEY_ENCODING_PKCS1, pkcs8: KEY_ENCODING_PKCS8,
                     spki: KEY_ENCODING_SPKI, sec1: KEY_ENCODING_SEC1 };

const isBufferSource = (value) => ArrayBufferIsView(value) || isAnyArrayBuffer(value);

let isKeyObject;
let handleOf;
let typeOf;

// By index, not the array iterator, which a program may have replaced
// before this module first loads.
const { 0: KeyObject, 1: SecretKeyObject, 2: PublicKeyObject, 3: PrivateKeyObject } =
  makeNativeKeyClass((NativeKey) => {
    class KeyObject extends NativeKey {
      #handle;
      #type;

      constructor(type, handle) {
        if (type !== 'secret' && type !== 'public' && type !== 'private') {
          throw new ERR_INVALID_ARG_VALUE('type', type);
        }
        super(handle);
        this.#handle = handle;
        this.#type = type;
      }

      static {
        isKeyObject = (value) => value !== null && typeof value === 'object' && #handle in value;
        handleOf = (key) => key.#handle;
        typeOf = (key) => key.#type;
      }

      get type() {
        return this.#type;
      }

      equals(otherKeyObject) {
        if (!isKeyObject(otherKeyObject)) {
          throw new ERR_INVALID_ARG_TYPE('otherKeyObject', 'KeyObject', otherKeyObject);
        }
        return otherKeyObject.#type === this.#type &&
          this.#handle.sameKeyAs(otherKeyObject.#handle);
      }
    }

    ObjectDefineProperty(KeyObject.prototype, SymbolToStringTag, {
      value: 'KeyObject', writable: false, enumerable: false, configurable: true,
    });

    class SecretKeyObject extends KeyObject {
      constructor(handle) {
        super('secret', handle);
      }

      get symmetricKeySize() {
        return handleOf(this).symmetricKeySize();
      }

      export(options) {
        const handle = handleOf(this);
        let format = 'buffer';
        if (options !== undefined) {
          validateObject(options, 'options');
          format = options.format ?? 'buffer';
        }
        if (format === 'buffer') return handle.exportKey();
        if (format === 'jwk') return handle.exportJwkInto({}, false);
        throw new ERR_INVALID_ARG_VALUE('options.format', format, "must be 'buffer' or 'jwk'");
      }
    }

    class AsymmetricKeyObject extends KeyObject {
      get asymmetricKeyType() {
        return handleOf(this).asymmetricKeyType();
      }

      get asymmetricKeyDetails() {
        const handle = handleOf(this);
        if (kOkpTypes[handle.asymmetricKeyType()] !== undefined) return {};
        return keyDetails(handle.fillKeyDetail({}));
      }
    }

    class PublicKeyObject extends AsymmetricKeyObject {
      constructor(handle) {
        super('public', handle);
      }

      export(options) {
        const handle = handleOf(this);
        const { format, type } = publicEncoding(options, 'options', handle.asymmetricKeyType());
        if (format === KEY_FORMAT_JWK) return handle.exportJwkInto({}, false);
        return handle.exportKey(format, type);
      }
    }

    class PrivateKeyObject extends AsymmetricKeyObject {
      constructor(handle) {
        super('private', handle);
      }

      export(options) {
        const handle = handleOf(this);
        const { format, type, cipher, passphrase } =
          privateEncoding(options, 'options', handle.asymmetricKeyType());
        if (format === KEY_FORMAT_JWK) return handle.exportJwkInto({}, false);
        return handle.exportKey(format, type, cipher, passphrase);
      }
    }

    return [KeyObject, SecretKeyObject, PublicKeyObject, PrivateKeyObject];
  });

// The binding's key detail in the names programs use: sizes in bits, the
// RSA exponent as a bigint, the PSS parameters of a restricted key.
function keyDetails(detail) {
  const { modulusBits, exponentBytes, pssHashName, pssMgf1HashName, pssSaltLength, divisorBits,
          namedCurve } = detail;
  if (namedCurve !== undefined) return { namedCurve };
  if (divisorBits !== undefined) return { modulusLength: modulusBits, divisorLength: divisorBits };
  // DH keys have no details.
  if (modulusBits === undefined) return {};
  const details = { modulusLength: modulusBits, publicExponent: bigintOf(exponentBytes) };
  if (pssHashName !== undefined) {
    details.hashAlgorithm = pssHashName;
    if (pssMgf1HashName !== undefined) details.mgf1HashAlgorithm = pssMgf1HashName;
    details.saltLength = pssSaltLength;
  }
  return details;
}

function bigintOf(buffer) {
  const bytes = new Uint8Array(buffer);
  let value = BigInt(0);
  for (let i = 0; i < bytes.length; i++) value = (value << BigInt(8)) | BigInt(bytes[i]);
  return value;
}

// A key object of the class that fits a handle holding `type`.
function keyObjectOf(type, handle) {
  if (type === KEY_TYPE_SECRET) return new SecretKeyObject(handle);
  if (type === KEY_TYPE_PUBLIC) return new PublicKeyObject(handle);
  return new PrivateKeyObject(handle);
}

// A string (in `encoding`) or buffer source as bytes for the binding.
function keyBytes(value, name, encoding) {
  if (typeof value === 'string') return Buffer.from(value, encoding);
  if (isBufferSource(value)) return value;
  throw new ERR_INVALID_ARG_TYPE(name, kKeyTypes, value);
}

function passphraseBytes(value, name) {
  if (value === undefined || value === null) return undefined;
  if (typeof value === 'string') return Buffer.from(value, 'utf8');
  if (isBufferSource(value)) return value;
  throw new ERR_INVALID_ARG_TYPE(name, kKeyTypes, value);
}

function formatOf(value, name, allowJwk) {
  if (value === 'jwk' && allowJwk) return KEY_FORMAT_JWK;
  const format = typeof value === 'string' ? kFormats[value] : undefined;
  if (format === undefined) {
    throw new ERR_INVALID_ARG_VALUE(name, value,
                                    allowJwk ? "must be 'pem', 'der' or 'jwk'" : "must be 'pem' or 'der'");
  }
  return format;
}

function encodingOf(value, name, allowed) {
  const type = typeof value === 'string' && ArrayPrototypeIncludes(allowed, value) ?
    kEncodings[value] : undefined;
  if (type === undefined) {
    throw new ERR_INVALID_ARG_VALUE(name, value,
                                    `must be one of: ${ArrayPrototypeJoin(allowed, ', ')}`);
  }
  return type;
}

// PKCS#1 fits RSA keys only, SEC1 EC keys only.
function checkKeyFits(type, keyType) {
  if (type === KEY_ENCODING_PKCS1 && keyType !== 'rsa') {
    throw new ERR_CRYPTO_INCOMPATIBLE_KEY_OPTIONS('pkcs1', 'can only be used for RSA keys');
  }
  if (type === KEY_ENCODING_SEC1 && keyType !== 'ec') {
    throw new ERR_CRYPTO_INCOMPATIBLE_KEY_OPTIONS('sec1', 'can only be used for EC keys');
  }
}

// { format, type } of a public-key encoding (export or generation).
function publicEncoding(options, name, keyType) {
  validateObject(options, name);
  const format = formatOf(options.format, `${name}.format`, true);
  if (format === KEY_FORMAT_JWK) return { format, type: undefined };
  const type = encodingOf(options.type, `${name}.type`, ['pkcs1', 'spki']);
  checkKeyFits(type, keyType);
  return { format, type };
}

// { format, type, cipher, passphrase } of a private-key encoding.
function privateEncoding(options, name, keyType) {
  validateObject(options, name);
  const format = formatOf(options.format, `${name}.format`, true);
  const cipher = options.cipher;
  const passphrase = options.passphrase;
  if (format === KEY_FORMAT_JWK) {
    if (cipher !== undefined) {
      throw new ERR_CRYPTO_INCOMPATIBLE_KEY_OPTIONS('jwk', 'does not support encryption');
    }
    return { format, type: undefined, cipher: undefined, passphrase: undefined };
  }
  const type = encodingOf(options.type, `${name}.type`, ['pkcs1', 'pkcs8', 'sec1']);
  checkKeyFits(type, keyType);
  if (cipher === undefined || cipher === null) {
    if (passphrase !== undefined) {
      throw new ERR_INVALID_ARG_VALUE(`${name}.cipher`, cipher, 'is required with a passphrase');
    }
    return { format, type, cipher: undefined, passphrase: undefined };
  }
  validateString(cipher, `${name}.cipher`);
  if (format === KEY_FORMAT_DER && type !== KEY_ENCODING_PKCS8) {
    throw new ERR_CRYPTO_INCOMPATIBLE_KEY_OPTIONS(options.type,
                                                  'does not support encryption as DER');
  }
  const bytes = passphraseBytes(passphrase, `${name}.passphrase`);
  if (bytes === undefined) {
    throw new ERR_INVALID_ARG_VALUE(`${name}.passphrase`, passphrase,
                                    'is required with a cipher');
  }
  return { format, type, cipher, passphrase: bytes };
}

function decodeJwkMember(jwk, member) {
  const value = jwk[member];
  if (typeof value !== 'string') throw new ERR_CRYPTO_INVALID_JWK();
  return Buffer.from(value, 'base64url');
}

// Fills `handle` from a JWK object holding an asymmetric key of `keyType`
// (KEY_TYPE_PUBLIC or KEY_TYPE_PRIVATE).
function importJwk(handle, jwk, keyType) {
  const kty = jwk.kty;
  if (typeof kty !== 'string') throw new ERR_CRYPTO_INVALID_JWK();
  if (kty === 'OKP') {
    const crv = jwk.crv;
    const size = typeof crv === 'string' ? kOkpCurves[crv] : undefined;
    if (size === undefined) throw new ERR_CRYPTO_INVALID_JWK();
    const raw = decodeJwkMember(jwk, keyType === KEY_TYPE_PRIVATE ? 'd' : 'x');
    if (raw.length !== size || !handle.setOkpRawKey(crv, raw, keyType)) {
      throw new ERR_CRYPTO_INVALID_JWK();
    }
    return;
  }
  // The binding gets a plain copy of the members it reads, so that what
  // was checked here is what it sees.
  const isPrivate = keyType === KEY_TYPE_PRIVATE;
  if (kty === 'RSA') {
    const { n, e, d, p, q, dp, dq, qi } = jwk;
    if (isPrivate && d === undefined) throw new ERR_CRYPTO_INVALID_JWK();
    handle.setFromJwk(isPrivate ? { __proto__: null, kty, n, e, d, p, q, dp, dq, qi } :
      { __proto__: null, kty, n, e });
    return;
  }
  if (kty === 'EC') {
    const { crv, x, y, d } = jwk;
    if (typeof crv !== 'string' || (isPrivate && d === undefined)) {
      throw new ERR_CRYPTO_INVALID_JWK();
    }
    handle.setFromJwk(isPrivate ? { __proto__: null, kty, x, y, d } :
      { __proto__: null, kty, x, y }, crv);
    return;
  }
  throw new ERR_CRYPTO_INVALID_JWK();
}

// The key argument of createPublicKey and createPrivateKey, read once:
// { handle } for a key object, { jwk } or { data, format, type, passphrase }.
function asymmetricKeySource(key, keyType) {
  if (typeof key === 'string' || isBufferSource(key)) {
    return { data: keyBytes(key, 'key'), format: KEY_FORMAT_PEM };
  }
  if (isKeyObject(key) && keyType === KEY_TYPE_PUBLIC) {
    const type = typeOf(key);
    if (type !== 'secret') return { handle: handleOf(key) };
    throw new ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE(type, 'private');
  }
  if (key === null || typeof key !== 'object' || isKeyObject(key)) {
    throw new ERR_INVALID_ARG_TYPE('key', kKeyArgumentTypes, key);
  }
  const { key: data, format: formatName, type: typeName, encoding, passphrase } = key;
  const format = formatOf(formatName ?? 'pem', 'key.format', true);
  if (format === KEY_FORMAT_JWK) {
    validateObject(data, 'key.key');
    return { jwk: data };
  }
  if (isKeyObject(data) && keyType === KEY_TYPE_PUBLIC) return asymmetricKeySource(data, keyType);
  const allowed = keyType === KEY_TYPE_PUBLIC ? ['pkcs1', 'spki', 'pkcs8', 'sec1'] :
    ['pkcs1', 'pkcs8', 'sec1'];
  let type;
  if (format === KEY_FORMAT_DER || typeName !== undefined) {
    type = encodingOf(typeName, 'key.type', allowed);
  }
  if (encoding !== undefined) validateString(encoding, 'key.encoding');
  return {
    data: keyBytes(data, 'key.key', encoding),
    format,
    type,
    passphrase: passphraseBytes(passphrase, 'key.passphrase'),
  };
}

function createAsymmetricKey(key, keyType) {
  const source = asymmetricKeySource(key, keyType);
  const handle = new KeyHandle();
  if (source.jwk !== undefined) {
    importJwk(handle, source.jwk, keyType);
  } else if (source.handle !== undefined) {
    handle.init(keyType, source.handle, undefined, undefined, undefined);
  } else {
    handle.init(keyType, source.data, source.format, source.type, source.passphrase);
  }
  return keyObjectOf(keyType, handle);
}

function createPublicKey(key) {
  return createAsymmetricKey(key, KEY_TYPE_PUBLIC);
}

function createPrivateKey(key) {
  return createAsymmetricKey(key, KEY_TYPE_PRIVATE);
}

function createSecretKey(key, encoding) {
  if (encoding !== undefined) validateString(encoding, 'encoding');
  const handle = new KeyHandle();
  handle.init(KEY_TYPE_SECRET, keyBytes(key, 'key', encoding));
  return new SecretKeyObject(handle);
}

module.exports = {
  KeyObject,
  PrivateKeyObject,
  PublicKeyObject,
  SecretKeyObject,
  createPrivateKey,
  createPublicKey,
  createSecretKey,
  handleOf,
  importJwk,
  isBufferSource,
  isKeyObject,
  keyBytes,
  keyObjectOf,
  kOkpTypes,
  privateEncoding,
  publicEncoding,
  typeOf,
};
