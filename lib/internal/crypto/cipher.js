'use strict';

// Symmetric ciphers and the public-key cipher functions over the crypto
// binding: createCipheriv and createDecipheriv (a key and an IV),
// createCipher and createDecipher (a password), whose objects work through
// update/final and as transform streams; publicEncrypt, privateDecrypt,
// privateEncrypt and publicDecrypt; getCiphers and getCipherInfo.
//
// Choices: text data is UTF-8 unless an input encoding is named, and
// output comes as a buffer unless an output encoding is named; a text
// output goes through a string decoder, so a character split between two
// updates comes out whole. The password form derives its key and IV with
// OpenSSL's EVP_BytesToKey (MD5, one round, no salt), which programs rely
// on; it gives one IV per password, so encrypting in a counter-based mode
// with it raises a warning. privateDecrypt with PKCS #1 v1.5 padding is a
// padding oracle when its caller reveals whether decryption failed; OAEP,
// the default, is not.
//
// Easy to get wrong: the binding asserts on shapes, so every argument is
// checked and read once here; a key given with options is turned into a
// key object first, so the binding only ever sees PEM bytes or a handle.

const { ArrayBufferIsView, ArrayPrototypeConcat, ArrayPrototypeSlice, Symbol,
        Uint8Array } = intrinsics;
const binding = internalBinding('crypto');
const { SymmetricCipher, KEY_FORMAT_PEM } = binding;
const { crypto: constants } = internalBinding('constants');
const { isAnyArrayBuffer } = internalBinding('types');
const { codes: { ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE, ERR_CRYPTO_INVALID_STATE,
                 ERR_INVALID_ARG_TYPE } } = require('internal/errors');
const { validateInt32, validateObject, validateString, validateUint32 } =
  require('internal/validators');
const { Buffer } = require('buffer');
const { Transform } = require('internal/streams/transform');
const { StringDecoder } = require('string_decoder');
const { createPrivateKey, createPublicKey, handleOf, isKeyObject, typeOf } =
  require('internal/crypto/keys');

const kDataTypes = ['string', 'ArrayBuffer', 'Buffer', 'TypedArray', 'DataView'];
const kKeyTypes = ArrayPrototypeConcat(kDataTypes, ['KeyObject']);
const kPassword = Symbol('kPassword');

// A string (in `encoding`, UTF-8 by default) or buffer source as a view or
// array buffer for the binding.
function bytesOf(value, name, encoding) {
  if (typeof value === 'string') return Buffer.from(value, encoding ?? 'utf8');
  if (ArrayBufferIsView(value) || isAnyArrayBuffer(value)) return value;
  throw new ERR_INVALID_ARG_TYPE(name, kDataTypes, value);
}

function secretKeyOf(key) {
  if (isKeyObject(key)) {
    const type = typeOf(key);
    if (type !== 'secret') throw new ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE(type, 'secret');
    return handleOf(key);
  }
  if (typeof key === 'string') return key;
  if (ArrayBufferIsView(key) || isAnyArrayBuffer(key)) return key;
  throw new ERR_INVALID_ARG_TYPE('key', kKeyTypes, key);
}

// The tag length an options object asks for, or -1.
function tagLengthOf(options) {
  if (options === undefined || options === null) return -1;
  validateObject(options, 'options');
  const length = options.authTagLength;
  // Below 2^31: the binding reads 2^32 - 1 as "no length".
  return length === undefined ? -1 : validateInt32(length, 'options.authTagLength', 0);
}

const outputOf = (encoding) => (typeof encoding === 'string' && encoding !== 'buffer' ?
  encoding : undefined);

// The data of an update as the binding takes it: a string or a view.
function inputOf(data) {
  if (typeof data === 'string' || ArrayBufferIsView(data)) return data;
  if (isAnyArrayBuffer(data)) return new Uint8Array(data);
  throw new ERR_INVALID_ARG_TYPE('data', kDataTypes, data);
}

const encodingOf = (data, encoding) => (typeof data === 'string' && typeof encoding === 'string' ?
  encoding : undefined);

let handleOfCipher;

class CipherBase extends Transform {
  #handle;
  #decoder;

  constructor(encrypt, cipher, key, iv, options) {
    validateString(cipher, 'cipher');
    let handle;
    if (key === kPassword) {
      const password = bytesOf(iv, 'password');
      const tagLength = tagLengthOf(options);
      handle = new SymmetricCipher(encrypt);
      handle.init(cipher, password, tagLength);
    } else {
      const keyBytes = secretKeyOf(key);
      const ivBytes = iv === null ? null : bytesOf(iv, 'iv');
      const tagLength = tagLengthOf(options);
      handle = new SymmetricCipher(encrypt);
      handle.initWithKey(cipher, keyBytes, ivBytes, tagLength);
    }
    super(options === null || typeof options !== 'object' ? undefined : options);
    this.#handle = handle;
  }

  static {
    handleOfCipher = (cipher) => cipher.#handle;
  }

  #encode(bytes, outputEncoding) {
    const encoding = outputOf(outputEncoding);
    if (encoding === undefined) return bytes;
    this.#decoder ??= new StringDecoder(encoding);
    return this.#decoder.write(bytes);
  }

  update(data, inputEncoding, outputEncoding) {
    return this.#encode(this.#handle.update(inputOf(data), encodingOf(data, inputEncoding)),
                        outputEncoding);
  }

  final(outputEncoding) {
    const bytes = this.#handle.final();
    const encoding = outputOf(outputEncoding);
    if (encoding === undefined) return bytes;
    this.#decoder ??= new StringDecoder(encoding);
    return this.#decoder.end(bytes);
  }

  setAutoPadding(autoPadding = true) {
    if (!this.#handle.setPadding(!!autoPadding)) {
      throw new ERR_CRYPTO_INVALID_STATE('setAutoPadding');
    }
    return this;
  }

  setAAD(buffer, options) {
    if (!ArrayBufferIsView(buffer) && !isAnyArrayBuffer(buffer)) {
      throw new ERR_INVALID_ARG_TYPE('buffer', ['ArrayBuffer', 'Buffer', 'TypedArray', 'DataView'],
                                     buffer);
    }
    let plaintextLength = -1;
    if (options !== undefined) {
      validateObject(options, 'options');
      const length = options.plaintextLength;
      if (length !== undefined) plaintextLength = validateInt32(length, 'options.plaintextLength', 0);
    }
    if (!this.#handle.setAdditionalData(buffer, plaintextLength)) {
      throw new ERR_CRYPTO_INVALID_STATE('setAAD');
    }
    return this;
  }

  _transform(chunk, encoding, callback) {
    let out;
    try {
      // An object-mode stream may be written anything.
      out = this.#handle.update(inputOf(chunk), encodingOf(chunk, encoding));
    } catch (error) {
      callback(error);
      return;
    }
    if (out.length !== 0) this.push(out);
    callback();
  }

  _flush(callback) {
    let out;
    try {
      out = this.#handle.final();
    } catch (error) {
      callback(error);
      return;
    }
    if (out.length !== 0) this.push(out);
    callback();
  }
}

class Cipheriv extends CipherBase {
  constructor(cipher, key, iv, options) {
    super(true, cipher, key, iv, options);
  }

  getAuthTag() {
    const tag = handleOfCipher(this).getTag();
    if (tag === undefined) throw new ERR_CRYPTO_INVALID_STATE('getAuthTag');
    return tag;
  }
}

class Decipheriv extends CipherBase {
  constructor(cipher, key, iv, options) {
    super(false, cipher, key, iv, options);
  }

  setAuthTag(tagbuf, encoding) {
    const tag = bytesOf(tagbuf, 'buffer', typeof encoding === 'string' ? encoding : undefined);
    if (!handleOfCipher(this).setTag(tag)) throw new ERR_CRYPTO_INVALID_STATE('setAuthTag');
    return this;
  }
}

function createCipheriv(cipher, key, iv, options) {
  return new Cipheriv(cipher, key, iv, options);
}

function createDecipheriv(cipher, key, iv, options) {
  return new Decipheriv(cipher, key, iv, options);
}

function createCipher(cipher, password, options) {
  return new Cipheriv(cipher, kPassword, password, options);
}

function createDecipher(cipher, password, options) {
  return new Decipheriv(cipher, kPassword, password, options);
}

// ---- Public-key ciphers ---------------------------------------------------------

// The binding's four key slots (PEM bytes or a handle) and the options of
// one call, each read once.
function keyCall(key, isPublic, defaultPadding) {
  if (isKeyObject(key)) {
    const type = typeOf(key);
    if (type === 'secret') {
      throw new ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE(type, isPublic ? 'public or private' : 'private');
    }
    return { slot: handleOf(key), format: undefined, padding: defaultPadding };
  }
  if (typeof key === 'string' || ArrayBufferIsView(key) || isAnyArrayBuffer(key)) {
    return { slot: bytesOf(key, 'key'), format: KEY_FORMAT_PEM, padding: defaultPadding };
  }
  // { key, passphrase, padding, oaepHash, oaepLabel, encoding, format, type }
  if (key === null || typeof key !== 'object') {
    throw new ERR_INVALID_ARG_TYPE('key', ArrayPrototypeConcat(kKeyTypes, ['Object']), key);
  }
  const { key: material, passphrase, padding, oaepHash, oaepLabel, encoding, format, type } = key;
  const call = {
    slot: undefined,
    format: undefined,
    padding: padding === undefined ? defaultPadding : validateUint32(padding, 'key.padding'),
    oaepHash: undefined,
    oaepLabel: undefined,
    encoding: undefined,
  };
  if (encoding !== undefined) {
    validateString(encoding, 'key.encoding');
    call.encoding = encoding;
  }
  if (oaepHash !== undefined) {
    validateString(oaepHash, 'key.oaepHash');
    call.oaepHash = oaepHash;
  }
  if (oaepLabel !== undefined) {
    if (!ArrayBufferIsView(oaepLabel) && !isAnyArrayBuffer(oaepLabel)) {
      throw new ERR_INVALID_ARG_TYPE('key.oaepLabel', ['ArrayBuffer', 'Buffer', 'TypedArray',
                                                       'DataView'], oaepLabel);
    }
    call.oaepLabel = oaepLabel;
  }
  const keyObject = isKeyObject(material) ? material :
    (isPublic ? createPublicKey : createPrivateKey)({ key: material, passphrase, encoding,
                                                      format, type });
  const keyType = typeOf(keyObject);
  if (keyType === 'secret') {
    throw new ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE(keyType, isPublic ? 'public or private' :
      'private');
  }
  call.slot = handleOf(keyObject);
  return call;
}

function makePkeyCipher(operation, isPublic, defaultPadding) {
  return function(key, buffer) {
    const call = keyCall(key, isPublic, defaultPadding);
    const data = bytesOf(buffer, 'buffer', call.encoding);
    return operation(call.slot, call.format, undefined, undefined, data, call.padding,
                     call.oaepHash, call.oaepLabel);
  };
}

const publicEncrypt = makePkeyCipher(binding.pkeyEncrypt, true, constants.RSA_PKCS1_OAEP_PADDING);
const privateDecrypt = makePkeyCipher(binding.pkeyDecrypt, false,
                                      constants.RSA_PKCS1_OAEP_PADDING);
const privateEncrypt = makePkeyCipher(binding.pkeySign, false, constants.RSA_PKCS1_PADDING);
const publicDecrypt = makePkeyCipher(binding.pkeyVerifyRecover, true,
                                     constants.RSA_PKCS1_PADDING);

// ---- Lists and the description ----------------------------------------------------

let ciphers;
function getCiphers() {
  ciphers ??= binding.listCiphers();
  return ArrayPrototypeSlice(ciphers);
}

function getCipherInfo(nameOrNid, options) {
  if (typeof nameOrNid !== 'string') {
    if (typeof nameOrNid !== 'number') {
      throw new ERR_INVALID_ARG_TYPE('nameOrNid', ['string', 'number'], nameOrNid);
    }
    nameOrNid = validateInt32(nameOrNid, 'nameOrNid');
  }
  let keyLength;
  let ivLength;
  if (options !== undefined) {
    validateObject(options, 'options');
    const { keyLength: key, ivLength: iv } = options;
    if (key !== undefined) keyLength = validateInt32(key, 'options.keyLength');
    if (iv !== undefined) ivLength = validateInt32(iv, 'options.ivLength');
  }
  return binding.describeCipher({}, nameOrNid, keyLength, ivLength);
}

module.exports = {
  Cipheriv,
  Decipheriv,
  createCipher,
  createCipheriv,
  createDecipher,
  createDecipheriv,
  getCipherInfo,
  getCiphers,
  privateDecrypt,
  privateEncrypt,
  publicDecrypt,
  publicEncrypt,
};
