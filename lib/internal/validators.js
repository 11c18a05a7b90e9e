'use strict';

// Argument checks for the built-in modules: each throws the coded error
// user code should see (ERR_INVALID_ARG_TYPE for a wrong type,
// ERR_OUT_OF_RANGE for a number outside its range, ERR_INVALID_ARG_VALUE for
// a value the function does not take) and returns nothing.

const { ArrayIsArray, ArrayPrototypeIncludes, ArrayPrototypeJoin, ArrayPrototypeMap,
        NumberIsInteger, String } = intrinsics;
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_OUT_OF_RANGE } } =
  require('internal/errors');

function validateString(value, name) {
  if (typeof value !== 'string') throw new ERR_INVALID_ARG_TYPE(name, 'string', value);
}

function validateBoolean(value, name) {
  if (typeof value !== 'boolean') throw new ERR_INVALID_ARG_TYPE(name, 'boolean', value);
}

function validateFunction(value, name) {
  if (typeof value !== 'function') throw new ERR_INVALID_ARG_TYPE(name, 'function', value);
}

function validateObject(value, name, { nullable = false, allowArray = false } = {}) {
  if ((!nullable && value === null) || (!allowArray && ArrayIsArray(value)) ||
      (typeof value !== 'object' && typeof value !== 'function')) {
    throw new ERR_INVALID_ARG_TYPE(name, 'object', value);
  }
}

function validateArray(value, name) {
  if (!ArrayIsArray(value)) throw new ERR_INVALID_ARG_TYPE(name, 'Array', value);
}

function validateNumber(value, name, min = undefined, max = undefined) {
  if (typeof value !== 'number') throw new ERR_INVALID_ARG_TYPE(name, 'number', value);
  if ((min !== undefined && value < min) || (max !== undefined && value > max) ||
      ((min !== undefined || max !== undefined) && value !== value)) {
    const range = min === undefined ? `<= ${max}` :
      max === undefined ? `>= ${min}` : `>= ${min} && <= ${max}`;
    throw new ERR_OUT_OF_RANGE(name, range, value);
  }
}

function validateInteger(value, name, min = -(2 ** 53 - 1), max = 2 ** 53 - 1) {
  if (typeof value !== 'number') throw new ERR_INVALID_ARG_TYPE(name, 'number', value);
  if (!NumberIsInteger(value)) throw new ERR_OUT_OF_RANGE(name, 'an integer', value);
  if (value < min || value > max) {
    throw new ERR_OUT_OF_RANGE(name, `>= ${min} && <= ${max}`, value);
  }
}

const validateInt32 = (value, name, min = -(2 ** 31), max = 2 ** 31 - 1) =>
  validateInteger(value, name, min, max);
const validateUint32 = (value, name, positive = false) =>
  validateInteger(value, name, positive ? 1 : 0, 2 ** 32 - 1);

function validateOneOf(value, name, allowed) {
  if (!ArrayPrototypeIncludes(allowed, value)) {
    const list = ArrayPrototypeJoin(ArrayPrototypeMap(allowed, (v) =>
      (typeof v === 'string' ? `'${v}'` : String(v))), ', ');
    throw new ERR_INVALID_ARG_VALUE(name, value, `must be one of: ${list}`);
  }
}

module.exports = {
  validateArray,
  validateBoolean,
  validateFunction,
  validateInt32,
  validateInteger,
  validateNumber,
  validateObject,
  validateOneOf,
  validateString,
  validateUint32,
};
