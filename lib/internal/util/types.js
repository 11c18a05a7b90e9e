'use strict';

// util.types: exact tests of what kind of value a script holds, from the
// engine's own type checks (the types binding) and, for the typed arrays,
// from the typed array prototype's tag getter, which answers only for real
// typed arrays.

const { ObjectAssign, TypedArrayPrototypeGetSymbolToStringTag } = intrinsics;
const binding = internalBinding('types');

const tagOf = (value) => TypedArrayPrototypeGetSymbolToStringTag(value);
const typedArrayCheck = (name) => (value) => tagOf(value) === name;

const types = ObjectAssign({}, binding, {
  isArrayBufferView: (value) => ArrayBuffer.isView(value),
  isTypedArray: (value) => tagOf(value) !== undefined,
  isUint8Array: typedArrayCheck('Uint8Array'),
  isUint8ClampedArray: typedArrayCheck('Uint8ClampedArray'),
  isUint16Array: typedArrayCheck('Uint16Array'),
  isUint32Array: typedArrayCheck('Uint32Array'),
  isInt8Array: typedArrayCheck('Int8Array'),
  isInt16Array: typedArrayCheck('Int16Array'),
  isInt32Array: typedArrayCheck('Int32Array'),
  isFloat32Array: typedArrayCheck('Float32Array'),
  isFloat64Array: typedArrayCheck('Float64Array'),
  isBigInt64Array: typedArrayCheck('BigInt64Array'),
  isBigUint64Array: typedArrayCheck('BigUint64Array'),
});

module.exports = types;
