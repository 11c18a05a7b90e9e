'use strict';

// X509Certificate: a parsed certificate over the binding's certificate
// handle. Its field texts come from the handle on first read and are kept;
// the checks hand OpenSSL's host-check flags to the handle.
//
// Easy to get wrong: the handle lives in a private field, so the brand
// check of checkIssued is `#handle in value`; every option is read once and
// checked before the binding sees it, because the binding refuses shapes it
// does not expect. A certificate is outside data: what it holds only ever
// becomes texts, null or an error.

const { ArrayBufferIsView, ObjectFreeze, SymbolFor } = intrinsics;
const binding = internalBinding('crypto');
const {
  parseCertificate,
  X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT,
  X509_CHECK_FLAG_NO_WILDCARDS, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
  X509_CHECK_FLAG_MULTI_LABEL_WILDCARDS, X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS,
} = binding;
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE } } = require('internal/errors');
const { validateBoolean, validateObject, validateString } = require('internal/validators');
const { Buffer } = require('buffer');
const { ScriptTransferable, kClone, kDeserialize, kDeserializing } =
  require('internal/worker/transferable');
const { PublicKeyObject, handleOf, isKeyObject, typeOf } = require('internal/crypto/keys');

const kBufferTypes = ['string', 'Buffer', 'TypedArray', 'DataView'];
const kSubjectFlags = ObjectFreeze({
  __proto__: null,
  default: 0,
  always: X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT,
  never: X509_CHECK_FLAG_NEVER_CHECK_SUBJECT,
});
const customInspectSymbol = SymbolFor('fesk.util.inspect.custom');
// The token that lets this module make a certificate from a handle.
const kFromHandle = {};
let madeFromHandle;
let isX509Certificate;
let handleOfCertificate;

// The flags of checkHost and checkEmail's options, each option read once.
function checkFlags(options) {
  if (options === undefined) return 0;
  validateObject(options, 'options');
  const {
    subject = 'default', wildcards = true, partialWildcards = true,
    multiLabelWildcards = false, singleLabelSubdomains = false,
  } = options;
  validateString(subject, 'options.subject');
  validateBoolean(wildcards, 'options.wildcards');
  validateBoolean(partialWildcards, 'options.partialWildcards');
  validateBoolean(multiLabelWildcards, 'options.multiLabelWildcards');
  validateBoolean(singleLabelSubdomains, 'options.singleLabelSubdomains');
  const subjectFlag = kSubjectFlags[subject];
  if (subjectFlag === undefined) {
    throw new ERR_INVALID_ARG_VALUE('options.subject', subject,
                                    "must be 'default', 'always' or 'never'");
  }
  return subjectFlag |
    (wildcards ? 0 : X509_CHECK_FLAG_NO_WILDCARDS) |
    (partialWildcards ? 0 : X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS) |
    (multiLabelWildcards ? X509_CHECK_FLAG_MULTI_LABEL_WILDCARDS : 0) |
    (singleLabelSubdomains ? X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS : 0);
}

class X509Certificate extends ScriptTransferable {
  #handle;
  #cache = { __proto__: null };

  constructor(buffer) {
    super();
    if (buffer === kDeserializing) return;
    if (buffer === kFromHandle) {
      this.#handle = madeFromHandle;
      return;
    }
    if (typeof buffer === 'string') buffer = Buffer.from(buffer);
    if (!ArrayBufferIsView(buffer)) throw new ERR_INVALID_ARG_TYPE('buffer', kBufferTypes, buffer);
    this.#handle = parseCertificate(buffer);
  }

  [kClone]() {
    return { data: { handle: this.#handle }, deserializeInfo: 'crypto:X509Certificate' };
  }

  [kDeserialize]({ handle }) {
    this.#handle = handle;
  }

  static {
    isX509Certificate = (value) =>
      value !== null && typeof value === 'object' && #handle in value;
    handleOfCertificate = (certificate) => certificate.#handle;
  }

  // The handle's answer to `method`, asked once.
  #field(method) {
    const cache = this.#cache;
    if (!(method in cache)) cache[method] = this.#handle[method]();
    return cache[method];
  }

  get subject() { return this.#field('getSubject'); }
  get subjectAltName() { return this.#field('getSubjectAltNames'); }
  get issuer() { return this.#field('getIssuer'); }
  get infoAccess() { return this.#field('getInfoAccess'); }
  get validFrom() { return this.#field('getValidFrom'); }
  get validTo() { return this.#field('getValidTo'); }
  get fingerprint() { return this.#field('getSha1Fingerprint'); }
  get fingerprint256() { return this.#field('getSha256Fingerprint'); }
  get fingerprint512() { return this.#field('getSha512Fingerprint'); }
  get keyUsage() { return this.#field('getExtKeyUsage'); }
  get serialNumber() { return this.#field('getSerialNumber'); }
  get raw() { return this.#field('toDer'); }
  get ca() { return this.#field('isCa'); }

  get publicKey() {
    return new PublicKeyObject(this.#handle.getPublicKey());
  }

  get issuerCertificate() {
    const issuer = this.#handle.getIssuerCertificate();
    return issuer === undefined ? undefined : certificateOf(issuer);
  }

  checkHost(name, options) {
    validateString(name, 'name');
    return this.#handle.checkHost(name, checkFlags(options));
  }

  checkEmail(email, options) {
    validateString(email, 'email');
    return this.#handle.checkEmail(email, checkFlags(options));
  }

  checkIP(ip) {
    validateString(ip, 'ip');
    // OpenSSL takes no flags for addresses.
    return this.#handle.checkIp(ip, 0);
  }

  checkIssued(otherCert) {
    if (!isX509Certificate(otherCert)) {
      throw new ERR_INVALID_ARG_TYPE('otherCert', 'X509Certificate', otherCert);
    }
    return this.#handle.checkIssued(otherCert.#handle);
  }

  checkPrivateKey(pkey) {
    if (!isKeyObject(pkey)) throw new ERR_INVALID_ARG_TYPE('pkey', 'KeyObject', pkey);
    if (typeOf(pkey) !== 'private') throw new ERR_INVALID_ARG_VALUE('pkey', pkey);
    return this.#handle.checkPrivateKey(handleOf(pkey));
  }

  verify(pkey) {
    if (!isKeyObject(pkey)) throw new ERR_INVALID_ARG_TYPE('pkey', 'KeyObject', pkey);
    if (typeOf(pkey) !== 'public') throw new ERR_INVALID_ARG_VALUE('pkey', pkey);
    return this.#handle.verifySignature(handleOf(pkey));
  }

  toString() { return this.#field('toPem'); }
  toJSON() { return this.#field('toPem'); }

  toLegacyObject() {
    return this.#handle.toDescriptionObject();
  }

  // The fields as an object, under the class name.
  [customInspectSymbol](depth, options, inspect) {
    if (depth < 0) return this;
    const fields = {
      subject: this.subject, subjectAltName: this.subjectAltName, issuer: this.issuer,
      infoAccess: this.infoAccess, validFrom: this.validFrom, validTo: this.validTo,
      fingerprint: this.fingerprint, fingerprint256: this.fingerprint256,
      fingerprint512: this.fingerprint512, keyUsage: this.keyUsage,
      serialNumber: this.serialNumber,
    };
    const depthLeft = options.depth == null ? null : options.depth - 1;
    return `X509Certificate ${inspect(fields, { ...options, depth: depthLeft })}`;
  }
}

// A certificate over a handle the binding made (a peer chain's, a message's).
function certificateOf(handle) {
  madeFromHandle = handle;
  try {
    return new X509Certificate(kFromHandle);
  } finally {
    madeFromHandle = undefined;
  }
}

module.exports = {
  X509Certificate,
  certificateOf,
  handleOfCertificate,
  isX509Certificate,
};
