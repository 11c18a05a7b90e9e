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
//
// debuglog(section) gives a function that writes "SECTION pid: message" to
// standard error when FESK_DEBUG names the section (a comma-separated list,
// without regard to case, "*" matching anything), and does nothing
// otherwise; the variable is read at the first debuglog check. The legacy
// type checks (isArray, isString, ...) are kept for the packages that still
// call them.

const { ArrayIsArray, ArrayPrototypePop, ArrayPrototypePush, Error, ObjectDefineProperties,
        ObjectDefineProperty, ObjectGetOwnPropertyDescriptors, ObjectGetPrototypeOf,
        ObjectSetPrototypeOf, Promise, PromisePrototypeThen, ReflectApply, ReflectConstruct, RegExp,
        RegExpPrototypeSymbolReplace, RegExpPrototypeTest, StringPrototypeReplaceAll,
        StringPrototypeSplit, StringPrototypeToUpperCase, StringPrototypeTrim,
        SymbolFor } = intrinsics;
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

// ---- Debug logs ----------------------------------------------------------------

let debugPatterns;

// Whether FESK_DEBUG names `section` (upper case).
function debugEnabled(section) {
  if (debugPatterns === undefined) {
    debugPatterns = [];
    const value = process.env.FESK_DEBUG;
    if (typeof value === 'string' && value !== '') {
      const names = StringPrototypeSplit(value, ',');
      for (let i = 0; i < names.length; i++) {
        const name = StringPrototypeTrim(names[i]);
        if (name === '') continue;
        const pattern = StringPrototypeReplaceAll(
          RegExpPrototypeSymbolReplace(/[|\\{}()[\]^$+?.]/g, StringPrototypeToUpperCase(name), '\\$&'),
          '*', '.*');
        ArrayPrototypePush(debugPatterns, new RegExp(`^${pattern}$`));
      }
    }
  }
  for (let i = 0; i < debugPatterns.length; i++) {
    if (RegExpPrototypeTest(debugPatterns[i], section)) return true;
  }
  return false;
}

function debuglog(section, callback = undefined) {
  validateString(section, 'section');
  const name = StringPrototypeToUpperCase(section);
  let enabled;
  let write;
  const isEnabled = () => (enabled ??= debugEnabled(name));
  const logger = function debug(...args) {
    if (write === undefined) {
      write = isEnabled() ? (...values) => {
        const colors = process.stderr.isTTY === true && typeof process.stderr.hasColors ===
          'function' && process.stderr.hasColors();
        process.stderr.write(`${name} ${process.pid}: ${
          ReflectApply(formatWithOptions, undefined, [{ colors }, ...values])}\n`);
      } : () => {};
      if (typeof callback === 'function') callback(write);
    }
    ReflectApply(write, undefined, args);
  };
  ObjectDefineProperty(logger, 'enabled', { get: isEnabled, enumerable: true, configurable: true });
  return logger;
}

// ---- Legacy type checks --------------------------------------------------------

let Buffer;
const legacyChecks = {
  isArray: ArrayIsArray,
  isBoolean: (value) => typeof value === 'boolean',
  isBuffer: (value) => (Buffer ??= require('buffer').Buffer).isBuffer(value),
  isDate: (value) => types.isDate(value),
  isError: (value) => types.isNativeError(value) || value instanceof Error,
  isFunction: (value) => typeof value === 'function',
  isNull: (value) => value === null,
  isNullOrUndefined: (value) => value === null || value === undefined,
  isNumber: (value) => typeof value === 'number',
  isObject: (value) => value !== null && typeof value === 'object',
  isPrimitive: (value) => value === null || (typeof value !== 'object' && typeof value !== 'function'),
  isRegExp: (value) => types.isRegExp(value),
  isString: (value) => typeof value === 'string',
  isSymbol: (value) => typeof value === 'symbol',
  isUndefined: (value) => value === undefined,
};

module.exports = {
  ...legacyChecks,
  callbackify,
  debug: debuglog,
  debuglog,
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
