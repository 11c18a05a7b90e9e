'use strict';

// The utility module: text forms of values (format, inspect), the bridges
// between callbacks and promises, inherits and deprecate, the type checks,
// deep equality, and the text encoder and decoder classes.
//
// promisify(fn) calls fn with a callback (error, value) and settles with
// the value; a function that carries util.promisify.custom gives its own
// promise form instead, and promisify returns that function itself.
// callbackify(fn) is the reverse: a rejection with a falsy reason becomes
// an ERR_FALSY_VALUE_REJECTION error whose `reason` holds the value.
// deprecate(fn) warns on the first call only, once per code when a code is
// given.

const { ArrayPrototypePop, ArrayPrototypePush, ObjectDefineProperties, ObjectDefineProperty,
        ObjectGetOwnPropertyDescriptors, ObjectGetPrototypeOf, ObjectSetPrototypeOf, Promise,
        PromisePrototypeThen, ReflectApply, ReflectConstruct, SymbolFor } = intrinsics;
const { format, formatWithOptions, inspect } = require('internal/util/inspect');
const types = require('internal/util/types');
const { isDeepStrictEqual } = require('internal/util/comparisons');
const { TextDecoder, TextEncoder } = require('internal/encoding');
const { codes: { ERR_FALSY_VALUE_REJECTION, ERR_INVALID_ARG_TYPE } } =
  require('internal/errors');
const { validateFunction, validateString } = require('internal/validators');

const kCustomPromisify = SymbolFor('fesk.util.promisify.custom');

function promisify(original) {
  validateFunction(original, 'original');
  if (original[kCustomPromisify] !== undefined) {
    const custom = original[kCustomPromisify];
    validateFunction(custom, 'util.promisify.custom');
    return ObjectDefineProperty(custom, kCustomPromisify, { value: custom, configurable: true });
  }
  function promisified(...args) {
    return new Promise((resolve, reject) => {
      ArrayPrototypePush(args, (error, value) => {
        if (error) reject(error);
        else resolve(value);
      });
      ReflectApply(original, this, args);
    });
  }
  ObjectSetPrototypeOf(promisified, ObjectGetPrototypeOf(original));
  ObjectDefineProperty(promisified, kCustomPromisify, { value: promisified, configurable: true });
  return ObjectDefineProperties(promisified, ObjectGetOwnPropertyDescriptors(original));
}
promisify.custom = kCustomPromisify;

function callbackify(original) {
  validateFunction(original, 'original');
  function callbackified(...args) {
    const callback = ArrayPrototypePop(args);
    validateFunction(callback, 'last argument');
    const settle = (error, value) => process.nextTick(callback, error, value);
    const onRejected = (reason) => {
      if (!reason) {
        const error = new ERR_FALSY_VALUE_REJECTION();
        error.reason = reason;
        reason = error;
      }
      settle(reason);
    };
    PromisePrototypeThen(ReflectApply(original, this, args), (value) => settle(null, value),
                         onRejected);
  }
  const descriptors = ObjectGetOwnPropertyDescriptors(original);
  if (typeof descriptors.length.value === 'number') descriptors.length.value++;
  if (typeof descriptors.name.value === 'string') descriptors.name.value += 'Callbackified';
  return ObjectDefineProperties(callbackified, descriptors);
}

function inherits(ctor, superCtor) {
  if (ctor === undefined || ctor === null) throw new ERR_INVALID_ARG_TYPE('ctor', 'Function', ctor);
  if (superCtor === undefined || superCtor === null) {
    throw new ERR_INVALID_ARG_TYPE('superCtor', 'Function', superCtor);
  }
  if (superCtor.prototype === undefined) {
    throw new ERR_INVALID_ARG_TYPE('superCtor.prototype', 'Object', superCtor.prototype);
  }
  ObjectDefineProperty(ctor, 'super_', { value: superCtor, writable: true, configurable: true });
  ObjectSetPrototypeOf(ctor.prototype, superCtor.prototype);
}

const warnedCodes = { __proto__: null };

function deprecate(fn, message, code) {
  validateFunction(fn, 'fn');
  if (code !== undefined) validateString(code, 'code');
  if (process.noDeprecation === true) return fn;
  let warned = false;
  function deprecated(...args) {
    if (!warned) {
      warned = true;
      if (code === undefined || !warnedCodes[code]) {
        if (code !== undefined) warnedCodes[code] = true;
        process.emitWarning(message, 'DeprecationWarning', code);
      }
    }
    if (new.target) return ReflectConstruct(fn, args, new.target);
    return ReflectApply(fn, this, args);
  }
  ObjectSetPrototypeOf(deprecated, fn);
  if (fn.prototype) deprecated.prototype = fn.prototype;
  return deprecated;
}

module.exports = {
  callbackify,
  deprecate,
  format,
  formatWithOptions,
  inherits,
  inspect,
  isDeepStrictEqual,
  promisify,
  TextDecoder,
  TextEncoder,
  types,
};
