'use strict';

// DOMException: the error class of the web's interfaces (atob and btoa throw
// it). An instance is a real Error underneath, so it has a stack, but its
// name, message and code are getters of the prototype over private fields,
// as on the web; code is the legacy number of a known name and 0 for any
// other. The legacy code constants (INVALID_CHARACTER_ERR, ...) sit on both
// the class and its prototype.

const { Error, ObjectDefineProperties, ObjectDefineProperty, SymbolToStringTag } = intrinsics;
const { codes: { ERR_INVALID_THIS } } = require('internal/errors');

// [name, legacy constant], in the order of their codes 1..25.
const kLegacy = [
  ['IndexSizeError', 'INDEX_SIZE_ERR'], ['DOMStringSizeError', 'DOMSTRING_SIZE_ERR'],
  ['HierarchyRequestError', 'HIERARCHY_REQUEST_ERR'], ['WrongDocumentError', 'WRONG_DOCUMENT_ERR'],
  ['InvalidCharacterError', 'INVALID_CHARACTER_ERR'], ['NoDataAllowedError', 'NO_DATA_ALLOWED_ERR'],
  ['NoModificationAllowedError', 'NO_MODIFICATION_ALLOWED_ERR'], ['NotFoundError', 'NOT_FOUND_ERR'],
  ['NotSupportedError', 'NOT_SUPPORTED_ERR'], ['InUseAttributeError', 'INUSE_ATTRIBUTE_ERR'],
  ['InvalidStateError', 'INVALID_STATE_ERR'], ['SyntaxError', 'SYNTAX_ERR'],
  ['InvalidModificationError', 'INVALID_MODIFICATION_ERR'], ['NamespaceError', 'NAMESPACE_ERR'],
  ['InvalidAccessError', 'INVALID_ACCESS_ERR'], ['ValidationError', 'VALIDATION_ERR'],
  ['TypeMismatchError', 'TYPE_MISMATCH_ERR'], ['SecurityError', 'SECURITY_ERR'],
  ['NetworkError', 'NETWORK_ERR'], ['AbortError', 'ABORT_ERR'],
  ['URLMismatchError', 'URL_MISMATCH_ERR'], ['QuotaExceededError', 'QUOTA_EXCEEDED_ERR'],
  ['TimeoutError', 'TIMEOUT_ERR'], ['InvalidNodeTypeError', 'INVALID_NODE_TYPE_ERR'],
  ['DataCloneError', 'DATA_CLONE_ERR'],
];
const codeOfName = { __proto__: null };
for (let i = 0; i < kLegacy.length; i++) codeOfName[kLegacy[i][0]] = i + 1;

let isDOMException;
function check(value) {
  if (!isDOMException(value)) throw new ERR_INVALID_THIS('DOMException');
}

class DOMException extends Error {
  #name;
  #message;

  constructor(message = '', options = 'Error') {
    super();
    this.#message = `${message}`;
    if (options !== null && typeof options === 'object') {
      const { name } = options;
      this.#name = name === undefined ? 'Error' : `${name}`;
      if ('cause' in options) {
        ObjectDefineProperty(this, 'cause', { value: options.cause, writable: true,
                                              configurable: true });
      }
    } else {
      this.#name = `${options}`;
    }
  }

  static {
    isDOMException = (value) => value !== null && typeof value === 'object' && #name in value;
  }

  get name() {
    check(this);
    return this.#name;
  }

  get message() {
    check(this);
    return this.#message;
  }

  get code() {
    check(this);
    return codeOfName[this.#name] ?? 0;
  }
}

const constants = {};
for (let i = 0; i < kLegacy.length; i++) {
  constants[kLegacy[i][1]] = { value: i + 1, enumerable: true };
}
ObjectDefineProperties(DOMException, constants);
ObjectDefineProperties(DOMException.prototype, constants);
ObjectDefineProperty(DOMException.prototype, SymbolToStringTag,
                     { value: 'DOMException', configurable: true });

module.exports = { DOMException };
