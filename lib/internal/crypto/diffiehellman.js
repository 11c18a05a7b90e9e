'use strict';

// Key agreement between key objects: diffieHellman({ privateKey, publicKey })
// gives the shared secret of a private key and a peer's key (public, or
// private for its public half) of the same type: EC on one curve, X25519 or
// X448.
//
// Easy to get wrong: the key types are read from the handles, not from the
// objects' getters, which a script could shadow; the binding asserts on a
// secret key, so that is refused here first.

const { ArrayPrototypeIncludes } = intrinsics;
const { deriveSecretFromKeys } = internalBinding('crypto');
const { codes: { ERR_CRYPTO_INCOMPATIBLE_KEY, ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE,
                 ERR_INVALID_ARG_VALUE } } = require('internal/errors');
const { validateObject } = require('internal/validators');
const { handleOf, isKeyObject, typeOf } = require('internal/crypto/keys');

const kAgreementTypes = ['ec', 'x25519', 'x448'];

function diffieHellman(options) {
  validateObject(options, 'options');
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
  return deriveSecretFromKeys(privateHandle, publicHandle);
}

module.exports = { diffieHellman };
