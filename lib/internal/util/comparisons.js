'use strict';

// Deep equality, strict and loose, for assert's deep checks and
// util.isDeepStrictEqual.
//
// Strict: primitives are compared with Object.is, and two objects must
// have the same prototype, the same kind (Object.prototype.toString tag) and
// the same own enumerable keys, symbols included. Loose: primitives compare
// with == (NaN equals NaN), prototypes and symbol keys are ignored.
// Both: arrays, typed arrays, Maps and Sets compare by content (a Map's or
// Set's object keys are matched to any deep-equal key of the other), Dates
// by time, RegExps by source, flags and lastIndex, boxed primitives by
// value, errors also by their (non-enumerable) name and message. A pair of
// objects already being compared higher up counts as equal, so cyclic
// structures end.

const { ArrayIsArray, ArrayPrototypePush, BigIntPrototypeValueOf, BooleanPrototypeValueOf, Error,
        DatePrototypeGetTime, GuardedMap, MapPrototypeForEach, MapPrototypeGet,
        MapPrototypeGetSize, MapPrototypeHas, NumberIsNaN, NumberPrototypeValueOf,
        ObjectGetPrototypeOf, SetPrototypeForEach, SetPrototypeGetSize, SetPrototypeHas,
        ObjectIs, ObjectKeys, ObjectGetOwnPropertySymbols, ObjectPrototypeHasOwnProperty,
        ObjectPrototypePropertyIsEnumerable, ObjectPrototypeToString, StringPrototypeValueOf,
        SymbolPrototypeValueOf, TypedArrayPrototypeGetLength,
        TypedArrayPrototypeGetSymbolToStringTag, Uint8Array } = intrinsics;
const types = internalBinding('types');

function primitiveEqual(a, b, strict) {
  if (strict) return ObjectIs(a, b);
  // eslint-disable-next-line eqeqeq
  return a == b || (NumberIsNaN(a) && NumberIsNaN(b));
}

function ownKeys(value, strict) {
  const keys = ObjectKeys(value);
  if (strict) {
    // Key lists are walked by index: a program may have replaced the array
    // iterator.
    const symbols = ObjectGetOwnPropertySymbols(value);
    for (let i = 0; i < symbols.length; i++) {
      if (ObjectPrototypePropertyIsEnumerable(value, symbols[i])) {
        ArrayPrototypePush(keys, symbols[i]);
      }
    }
  }
  return keys;
}

function boxedValue(value) {
  if (types.isNumberObject(value)) return NumberPrototypeValueOf(value);
  if (types.isStringObject(value)) return StringPrototypeValueOf(value);
  if (types.isBooleanObject(value)) return BooleanPrototypeValueOf(value);
  if (types.isBigIntObject(value)) return BigIntPrototypeValueOf(value);
  return SymbolPrototypeValueOf(value);
}

function sameKind(a, b, strict) {
  if (ArrayIsArray(a) !== ArrayIsArray(b)) return false;
  if (types.isDate(a) !== types.isDate(b) || types.isRegExp(a) !== types.isRegExp(b)) return false;
  if (types.isMap(a) !== types.isMap(b) || types.isSet(a) !== types.isSet(b)) return false;
  if (types.isBoxedPrimitive(a) !== types.isBoxedPrimitive(b)) return false;
  if ((TypedArrayPrototypeGetSymbolToStringTag(a) !== TypedArrayPrototypeGetSymbolToStringTag(b))) {
    return false;
  }
  if (types.isNativeError(a) !== types.isNativeError(b) && !strict) return false;
  if (strict) {
    if (ObjectGetPrototypeOf(a) !== ObjectGetPrototypeOf(b)) return false;
    if (ObjectPrototypeToString(a) !== ObjectPrototypeToString(b)) return false;
  }
  return true;
}

// Whether `value` deep-equals a member of `candidates` not yet used; the
// match is taken out of the list.
function takeMatch(candidates, value, strict, memo) {
  for (let i = 0; i < candidates.length; i++) {
    if (candidates[i] !== undefined && innerEqual(candidates[i].key, value, strict, memo)) {
      const found = candidates[i];
      candidates[i] = undefined;
      return found;
    }
  }
  return undefined;
}

// Sets and Maps are read with the engine's own methods: what they hold,
// whatever a program did to their classes or to their iterators. (forEach
// walks them inside the engine, without an iterator a program could reach.)
function setValues(set) {
  const values = [];
  SetPrototypeForEach(set, (value) => { values[values.length] = value; });
  return values;
}

function setEqual(a, b, strict, memo) {
  if (SetPrototypeGetSize(a) !== SetPrototypeGetSize(b)) return false;
  const candidates = [];
  const valuesB = setValues(b);
  for (let i = 0; i < valuesB.length; i++) {
    if (!SetPrototypeHas(a, valuesB[i])) ArrayPrototypePush(candidates, { key: valuesB[i] });
  }
  const valuesA = setValues(a);
  for (let i = 0; i < valuesA.length; i++) {
    const value = valuesA[i];
    if (SetPrototypeHas(b, value)) continue;
    if (typeof value !== 'object' && typeof value !== 'function' && strict) return false;
    if (takeMatch(candidates, value, strict, memo) === undefined) return false;
  }
  return true;
}

// [key, value, key, value, ...]
function mapEntries(map) {
  const entries = [];
  MapPrototypeForEach(map, (value, key) => {
    entries[entries.length] = key;
    entries[entries.length] = value;
  });
  return entries;
}

function mapEqual(a, b, strict, memo) {
  if (MapPrototypeGetSize(a) !== MapPrototypeGetSize(b)) return false;
  const candidates = [];
  const entriesB = mapEntries(b);
  for (let i = 0; i < entriesB.length; i += 2) {
    if (!MapPrototypeHas(a, entriesB[i])) {
      ArrayPrototypePush(candidates, { key: entriesB[i], value: entriesB[i + 1] });
    }
  }
  const entriesA = mapEntries(a);
  for (let i = 0; i < entriesA.length; i += 2) {
    const key = entriesA[i];
    const value = entriesA[i + 1];
    if (MapPrototypeHas(b, key)) {
      if (!innerEqual(value, MapPrototypeGet(b, key), strict, memo)) return false;
      continue;
    }
    const found = takeMatch(candidates, key, strict, memo);
    if (found === undefined || !innerEqual(value, found.value, strict, memo)) return false;
  }
  return true;
}

function objectEqual(a, b, strict, memo) {
  if (!sameKind(a, b, strict)) return false;
  if (types.isDate(a) && !ObjectIs(DatePrototypeGetTime(a), DatePrototypeGetTime(b))) return false;
  if (types.isRegExp(a) &&
      (a.source !== b.source || a.flags !== b.flags || a.lastIndex !== b.lastIndex)) {
    return false;
  }
  if (types.isBoxedPrimitive(a) && !ObjectIs(boxedValue(a), boxedValue(b))) return false;
  if ((types.isNativeError(a) || a instanceof Error) &&
      (a.message !== b.message || a.name !== b.name)) {
    return false;
  }
  const tag = TypedArrayPrototypeGetSymbolToStringTag(a);
  if (tag !== undefined) {
    const length = TypedArrayPrototypeGetLength(a);
    if (length !== TypedArrayPrototypeGetLength(b)) return false;
    for (let i = 0; i < length; i++) {
      if (!primitiveEqual(a[i], b[i], strict)) return false;
    }
  } else if (types.isAnyArrayBuffer(a)) {
    if (!types.isAnyArrayBuffer(b) || a.byteLength !== b.byteLength) return false;
    if (!objectEqual(new Uint8Array(a), new Uint8Array(b), strict, memo)) return false;
  }
  const keysA = ownKeys(a, strict);
  const keysB = ownKeys(b, strict);
  if (keysA.length !== keysB.length) return false;
  for (let i = 0; i < keysA.length; i++) {
    const key = keysA[i];
    if (!ObjectPrototypeHasOwnProperty(b, key) ||
        (typeof key === 'symbol' && !ObjectPrototypePropertyIsEnumerable(b, key))) {
      return false;
    }
  }
  // Typed arrays' elements were compared above; their keys are the indexes.
  if (tag === undefined) {
    for (let i = 0; i < keysA.length; i++) {
      if (!innerEqual(a[keysA[i]], b[keysA[i]], strict, memo)) return false;
    }
  }
  if (types.isSet(a)) return setEqual(a, b, strict, memo);
  if (types.isMap(a)) return mapEqual(a, b, strict, memo);
  return true;
}

function innerEqual(a, b, strict, memo) {
  if (a === b) return a !== 0 || !strict || ObjectIs(a, b);
  const objectA = typeof a === 'object' || typeof a === 'function';
  const objectB = typeof b === 'object' || typeof b === 'function';
  if (!objectA || a === null || !objectB || b === null) {
    if (objectA && a !== null) return false;
    if (objectB && b !== null) return false;
    return primitiveEqual(a, b, strict);
  }
  // A pair already under comparison further up is taken as equal here.
  let partners = memo.get(a);
  if (partners === undefined) {
    partners = new GuardedMap();
    memo.set(a, partners);
  } else if (partners.has(b)) {
    return true;
  }
  partners.set(b, true);
  const result = objectEqual(a, b, strict, memo);
  partners.delete(b);
  return result;
}

const isDeepEqual = (a, b) => innerEqual(a, b, false, new GuardedMap());
const isDeepStrictEqual = (a, b) => innerEqual(a, b, true, new GuardedMap());

module.exports = { isDeepEqual, isDeepStrictEqual };
