'use strict';

// The web's crypto object (the `crypto` global and the crypto module's
// webcrypto): getRandomValues, randomUUID and subtle (made on first use by
// internal/crypto/subtle). Failures are DOMExceptions with the standard's
// names: TypeMismatchError for an array that is not of
// integers, QuotaExceededError above 65,536 bytes. The methods check their
// receiver, so they cannot be called on another object; Crypto itself
// cannot be constructed by scripts.

const { ObjectDefineProperty, Symbol, SymbolToStringTag } = intrinsics;
const { codes: { ERR_ILLEGAL_CONSTRUCTOR, ERR_INVALID_THIS, ERR_MISSING_ARGS } } =
  require('internal/errors');
const { fillRandomValues, randomUUID } = require('internal/crypto/random');
const { DOMException } = require('internal/dom_exception');

const kConstruct = Symbol('kConstruct');

let isCrypto;

class Crypto {
  #brand = true;

  constructor(key) {
    if (key !== kConstruct) throw new ERR_ILLEGAL_CONSTRUCTOR();
  }

  static {
    isCrypto = (value) => value !== null && typeof value === 'object' && #brand in value;
  }

  getRandomValues(array) {
    if (!isCrypto(this)) throw new ERR_INVALID_THIS('Crypto');
    if (arguments.length < 1) throw new ERR_MISSING_ARGS('typedArray');
    return fillRandomValues(array, DOMException);
  }

  randomUUID() {
    if (!isCrypto(this)) throw new ERR_INVALID_THIS('Crypto');
    return randomUUID();
  }

  // Loaded on first use.
  get subtle() {
    if (!isCrypto(this)) throw new ERR_INVALID_THIS('Crypto');
    return require('internal/crypto/subtle').subtle;
  }
}

ObjectDefineProperty(Crypto.prototype, SymbolToStringTag, {
  value: 'Crypto', writable: false, enumerable: false, configurable: true,
});

const crypto = new Crypto(kConstruct);

module.exports = { Crypto, crypto };
