'use strict';

// The intrinsics of a context: the built-in classes and functions that
// fesk's own scripts use, taken before any user code runs, so that a script
// that changes a built-in (Array.prototype.push, Map.prototype.get, ...)
// cannot change what fesk's scripts do.
//
// Statics are copied as `${Class}${Name}` (ObjectKeys), prototype methods as
// functions that take the receiver first (`ArrayPrototypePush(array, x)`).
// The Guarded classes are subclasses of the collections whose methods are
// fixed copies; native code takes their prototypes for the collections it
// makes for fesk's scripts.
//
// This runs twice on a fresh context, each time filling its own intrinsics
// object: it only writes to that object.

const { defineProperty, freeze, getOwnPropertyDescriptor } = Object;
const { apply, ownKeys } = Reflect;

const uncurryThis = (fn) => (self, ...args) => apply(fn, self, args);
const capitalize = (key) => key[0].toUpperCase() + key.slice(1);

function copyFunctions(prefix, source, convert) {
  for (const key of ownKeys(source)) {
    if (typeof key !== 'string' || key === 'constructor') continue;
    const { value } = getOwnPropertyDescriptor(source, key);
    if (typeof value === 'function') intrinsics[prefix + capitalize(key)] = convert(value);
  }
}

for (const name of [
  'Array', 'ArrayBuffer', 'Error', 'Function', 'JSON', 'Map', 'Math', 'Number',
  'Object', 'Promise', 'Reflect', 'RegExp', 'Set', 'String', 'Symbol', 'TypeError',
  'RangeError', 'WeakMap', 'WeakSet',
]) {
  const value = global[name];
  intrinsics[name] = value;
  copyFunctions(name, value, (fn) => fn);
  if (typeof value === 'function') {
    copyFunctions(`${name}Prototype`, value.prototype, uncurryThis);
  }
}

function guard(Base) {
  const Guarded = class extends Base {};
  for (const key of ownKeys(Base.prototype)) {
    if (key === 'constructor') continue;
    defineProperty(Guarded.prototype, key, getOwnPropertyDescriptor(Base.prototype, key));
  }
  freeze(Guarded.prototype);
  return freeze(Guarded);
}

intrinsics.GuardedMap = guard(Map);
intrinsics.GuardedSet = guard(Set);
intrinsics.GuardedWeakMap = guard(WeakMap);
intrinsics.GuardedWeakSet = guard(WeakSet);
freeze(intrinsics);
