'use strict';

// Argument checks for the built-in modules: each throws the coded error
// user code should see (ERR_INVALID_ARG_TYPE for a wrong type,
// ERR_OUT_OF_RANGE for a number outside its range, ERR_INVALID_ARG_VALUE for
// a value the function does not take).
//
// What a value is gets decided only by tests user code cannot fake: the
// engine's brand checks (ArrayBuffer.isView, the types binding) and the
// typed-array and data-view getters captured before user code ran. A view's
// own `byteLength`, `length` or `buffer` property, `instanceof` (which
// Symbol.hasInstance answers) and Array.isArray on a proxy can all lie, and
// a getter can answer differently each time it is read; so each value is
// read once, and what reaches a binding is a primitive, a real view or a
// fresh array of real views.

const { ArrayIsArray, ArrayPrototypeIncludes, ArrayPrototypeJoin, ArrayPrototypeMap,
        ArrayBufferIsView, DataViewPrototypeGetBuffer, DataViewPrototypeGetByteLength,
        DataViewPrototypeGetByteOffset, NumberIsInteger, NumberIsSafeInteger, String,
        TypedArrayPrototypeGetBuffer, TypedArrayPrototypeGetByteLength,
        TypedArrayPrototypeGetByteOffset, TypedArrayPrototypeGetSymbolToStringTag,
        Uint8Array } = intrinsics;
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_OUT_OF_RANGE } } =
  require('internal/errors');
const { isDataView, isProxy, viewSize } = internalBinding('types');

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
  // -0 + 0 is 0: the bindings' integer tests refuse -0.
  return value + 0;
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

// ---- Views --------------------------------------------------------------

const kViewTypes = ['Buffer', 'TypedArray', 'DataView'];

// A real typed array or data view (a proxy over one is neither).
const isView = (value) => ArrayBufferIsView(value);
const isTypedArray = (value) => TypedArrayPrototypeGetSymbolToStringTag(value) !== undefined;
const isUint8Array = (value) => TypedArrayPrototypeGetSymbolToStringTag(value) === 'Uint8Array';

function validateView(value, name, expected = kViewTypes) {
  if (!ArrayBufferIsView(value)) throw new ERR_INVALID_ARG_TYPE(name, expected, value);
  return value;
}

function validateUint8Array(value, name) {
  if (!isUint8Array(value)) throw new ERR_INVALID_ARG_TYPE(name, 'Uint8Array', value);
  return value;
}

// The engine's own answers for a real view (callers check it is one first).
// The kind of view comes from the types binding: the typed-array tag getter
// is self-hosted, and a function that calls it and then a native getter of
// the same view runs several times slower than the two calls apart.
// viewSize answers the common case in one call; a view of no bytes takes
// the getters, since a data view's throws once its buffer was detached.
function viewByteLength(view) {
  const size = viewSize(view);
  if (size > 0) return size;
  return isDataView(view) ? DataViewPrototypeGetByteLength(view)
    : TypedArrayPrototypeGetByteLength(view);
}
const viewByteOffset = (view) => (isDataView(view) ? DataViewPrototypeGetByteOffset(view)
  : TypedArrayPrototypeGetByteOffset(view));
const viewBuffer = (view) => (isDataView(view) ? DataViewPrototypeGetBuffer(view)
  : TypedArrayPrototypeGetBuffer(view));

// A Uint8Array over the same bytes as the real view `view`.
function asUint8Array(view) {
  if (isUint8Array(view)) return view;
  return new Uint8Array(viewBuffer(view), viewByteOffset(view), viewByteLength(view));
}

// A fresh array holding the views of the real array `value`, each element
// read once and checked. A proxy is refused: its length and elements are
// whatever its traps say, each time they are asked.
function copyViewList(value, name) {
  if (!ArrayIsArray(value) || isProxy(value)) {
    throw new ERR_INVALID_ARG_TYPE(name, 'an array of views', value);
  }
  const count = value.length;
  const views = [];
  for (let i = 0; i < count; i++) views[i] = validateView(value[i], `${name}[${i}]`);
  return views;
}

// The length of an array-like, read once: a safe integer in [0, max].
function arrayLikeLength(value, name, max) {
  const length = value.length;
  if (typeof length !== 'number') throw new ERR_INVALID_ARG_TYPE(`${name}.length`, 'number', length);
  if (!NumberIsSafeInteger(length) || length < 0 || length > max) {
    throw new ERR_OUT_OF_RANGE(`${name}.length`, `an integer >= 0 && <= ${max}`, length);
  }
  return length;
}

module.exports = {
  arrayLikeLength,
  asUint8Array,
  copyViewList,
  isTypedArray,
  isUint8Array,
  isView,
  validateUint8Array,
  validateView,
  viewBuffer,
  viewSize,
  viewByteLength,
  viewByteOffset,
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
