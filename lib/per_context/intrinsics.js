'use strict';

// The intrinsics of a context: the built-in classes and functions that
// fesk's own scripts use, taken before any user code runs, so that a script
// that changes a built-in (Array.prototype.push, Map.prototype.get, ...)
// cannot change what fesk's scripts do.
//
// Statics are copied as `${Class}${Name}` (ObjectKeys), prototype methods as
// functions that take the receiver first (`ArrayPrototypePush(array, x)`),
// prototype getters as `${Class}PrototypeGet${Name}` (MapPrototypeGetSize).
// Symbol-keyed members are named after the symbol's description
// (ArrayPrototypeSymbolIterator, TypedArrayPrototypeGetSymbolToStringTag),
// and the well-known symbols themselves are statics of Symbol
// (SymbolIterator). TypedArray is the common parent of the typed array
// classes; the engine's iterator prototypes give ArrayIteratorPrototypeNext,
// SetIteratorPrototypeNext and the like. The Guarded classes are subclasses
// of the collections whose methods are fixed copies (their iterators are
// Guarded iterators, which step with the captured next); native code takes
// their prototypes for the collections it makes for fesk's scripts.
//
// This runs once per context, filling its own intrinsics object: it only
// writes to that object.

const {
  defineProperty, freeze, getOwnPropertyDescriptor, getPrototypeOf, hasOwn, setPrototypeOf,
} = Object;
const { apply: ReflectApply, ownKeys } = Reflect;
const { call } = Function.prototype;

// uncurryThis(fn)(self, ...args) is fn.call(self, ...args), made so the JIT
// can inline it: an arrow made inside a method with `fn` as its `this`,
// calling `super.call`, which finds the `call` captured here on a frozen
// object user code never sees (nothing it can reach changes what the call
// does). A bound `call` is never inlined: the engine runs all bound
// functions of a realm through a few shared trampolines. The arguments go
// on in the number given (push, splice, reduce and Date's setters tell an
// undefined argument from a missing one), by count and never spread:
// spreading runs the array iterator, which user code may have replaced.
//
// The engine keeps its call caches per function literal, and one literal
// serving hundreds of intrinsics learns nothing; counting the arguments
// costs too. So the hottest intrinsics each have a literal of their own
// (`specialised`) with fixed parameters, for methods where an undefined
// argument means the same as a missing one; push, the one variadic method
// among them, passes a single item straight on.
const callHome = freeze({ __proto__: null, call });
const uncurrier = freeze({
  __proto__: callHome,
  uncurried() {
    return (self, ...args) => {
      switch (args.length) {
        case 0: return super.call(self);
        case 1: return super.call(self, args[0]);
        case 2: return super.call(self, args[0], args[1]);
        case 3: return super.call(self, args[0], args[1], args[2]);
        default: return ReflectApply(this, self, args);
      }
    };
  },
});
const specialised = freeze({
  __proto__: callHome,
  ArrayPrototypeIncludes() { return (self, item, from) => super.call(self, item, from); },
  ArrayPrototypeIndexOf() { return (self, item, from) => super.call(self, item, from); },
  ArrayPrototypeJoin() { return (self, separator) => super.call(self, separator); },
  ArrayPrototypePop() { return (self) => super.call(self); },
  ArrayPrototypePush() {
    return (self, ...items) => (items.length === 1 ? super.call(self, items[0]) :
      ReflectApply(this, self, items));
  },
  ArrayPrototypeShift() { return (self) => super.call(self); },
  ArrayPrototypeSlice() { return (self, start, end) => super.call(self, start, end); },
  MapPrototypeGet() { return (self, key) => super.call(self, key); },
  MapPrototypeHas() { return (self, key) => super.call(self, key); },
  MapPrototypeSet() { return (self, key, value) => super.call(self, key, value); },
  ObjectPrototypeHasOwnProperty() { return (self, key) => super.call(self, key); },
  PromisePrototypeThen() {
    return (self, onFulfilled, onRejected) => super.call(self, onFulfilled, onRejected);
  },
  RegExpPrototypeExec() { return (self, text) => super.call(self, text); },
  RegExpPrototypeTest() { return (self, text) => super.call(self, text); },
  SetPrototypeAdd() { return (self, value) => super.call(self, value); },
  SetPrototypeHas() { return (self, value) => super.call(self, value); },
  StringPrototypeCharCodeAt() { return (self, index) => super.call(self, index); },
  StringPrototypeEndsWith() { return (self, search, end) => super.call(self, search, end); },
  StringPrototypeIncludes() { return (self, search, from) => super.call(self, search, from); },
  StringPrototypeIndexOf() { return (self, search, from) => super.call(self, search, from); },
  StringPrototypeSlice() { return (self, start, end) => super.call(self, start, end); },
  StringPrototypeStartsWith() {
    return (self, search, from) => super.call(self, search, from);
  },
  StringPrototypeToLowerCase() { return (self) => super.call(self); },
  TypedArrayPrototypeGetByteLength() { return (self) => super.call(self); },
  TypedArrayPrototypeGetLength() { return (self) => super.call(self); },
  TypedArrayPrototypeGetSymbolToStringTag() { return (self) => super.call(self); },
  TypedArrayPrototypeSubarray() { return (self, start, end) => super.call(self, start, end); },
});
function uncurryThis(fn, name) {
  const make = name !== undefined && hasOwn(specialised, name) ? specialised[name] :
    uncurrier.uncurried;
  return ReflectApply(make, fn, []);
}

// ArrayPrototype and push give ArrayPrototypePush; Symbol.iterator gives
// SymbolIterator ('Symbol.' is 7 characters).
function memberName(prefix, key) {
  const text = typeof key === 'string' ? key : key.description.slice(7);
  const name = `${text[0].toUpperCase()}${text.slice(1)}`;
  return typeof key === 'string' ? `${prefix}${name}` : `${prefix}Symbol${name}`;
}

function copyMembers(prefix, source, convert) {
  const keys = ownKeys(source);
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    if (key === 'constructor' || key === 'prototype' || key === 'caller' || key === 'arguments') {
      continue;
    }
    const descriptor = getOwnPropertyDescriptor(source, key);
    const value = descriptor.value;
    if (typeof value === 'function') {
      const name = memberName(prefix, key);
      intrinsics[name] = convert === undefined ? value : convert(value, name);
    } else if (typeof value === 'symbol') {
      intrinsics[memberName(prefix, key)] = value;
    } else if (typeof descriptor.get === 'function') {
      const name = memberName(`${prefix}Get`, key);
      intrinsics[name] = uncurryThis(descriptor.get, name);
    }
  }
}

function addClass(name, value) {
  intrinsics[name] = value;
  copyMembers(name, value, undefined);
  if (typeof value === 'function') {
    copyMembers(`${name}Prototype`, value.prototype, uncurryThis);
  }
}

for (const name of [
  'AggregateError', 'Array', 'ArrayBuffer', 'BigInt', 'BigInt64Array', 'BigUint64Array',
  'Boolean', 'DataView', 'Date', 'Error', 'EvalError', 'Float32Array', 'Float64Array',
  'Function', 'Int16Array', 'Int32Array', 'Int8Array', 'JSON', 'Map', 'Math', 'Number',
  'Object', 'Promise', 'RangeError', 'ReferenceError', 'Reflect', 'RegExp', 'Set', 'String',
  'Symbol', 'SyntaxError', 'TypeError', 'URIError', 'Uint16Array', 'Uint32Array', 'Uint8Array',
  'Uint8ClampedArray', 'WeakMap', 'WeakRef', 'WeakSet',
]) {
  addClass(name, global[name]);
}
addClass('TypedArray', getPrototypeOf(Uint8Array));
intrinsics.globalThis = global;

// WebAssembly is a namespace, not a class: only the getters that tell an
// instance and a memory from look-alikes (they throw for anything else).
if (typeof WebAssembly === 'object') {
  const getter = (Class, key) => uncurryThis(getOwnPropertyDescriptor(Class.prototype, key).get);
  intrinsics.WebAssemblyInstancePrototypeGetExports = getter(WebAssembly.Instance, 'exports');
  intrinsics.WebAssemblyMemoryPrototypeGetBuffer = getter(WebAssembly.Memory, 'buffer');
}

// The prototypes of the engine's iterators, which script cannot name:
// ArrayIteratorPrototypeNext, MapIteratorPrototypeNext, ...
const iteratorPrototypes = {
  ArrayIterator: getPrototypeOf([][Symbol.iterator]()),
  MapIterator: getPrototypeOf(new Map()[Symbol.iterator]()),
  SetIterator: getPrototypeOf(new Set()[Symbol.iterator]()),
  StringIterator: getPrototypeOf(''[Symbol.iterator]()),
};
for (const name of ownKeys(iteratorPrototypes)) {
  copyMembers(`${name}Prototype`, iteratorPrototypes[name], uncurryThis);
}

// An iterator over one the engine made (new GuardedSetIterator(
// SetPrototypeValues(set))) that steps it with the engine's own next, so a
// for-of, spread or collection constructor over it does what the engine
// does even after a program replaced that next or a class's
// Symbol.iterator. Its prototype chain ends at once, so no `return` a
// program puts on Object.prototype is called when a loop stops early.
function guardIterator(next) {
  const GuardedIterator = class {
    #iterator;
    constructor(iterator) {
      this.#iterator = iterator;
    }

    next() {
      return next(this.#iterator);
    }

    [Symbol.iterator]() {
      return this;
    }
  };
  setPrototypeOf(GuardedIterator.prototype, null);
  freeze(GuardedIterator.prototype);
  return freeze(GuardedIterator);
}

intrinsics.GuardedMapIterator = guardIterator(intrinsics.MapIteratorPrototypeNext);
intrinsics.GuardedSetIterator = guardIterator(intrinsics.SetIteratorPrototypeNext);

const iteratorMethods = ['entries', 'keys', 'values', Symbol.iterator];

function guard(Base, Iterator) {
  // A constructor of its own: the default one spreads its arguments through
  // the array iterator, which a program may replace.
  const Guarded = class extends Base {
    constructor(iterable) {
      super(iterable);
    }
  };
  for (const key of ownKeys(Base.prototype)) {
    if (key === 'constructor') continue;
    const descriptor = getOwnPropertyDescriptor(Base.prototype, key);
    if (Iterator !== undefined && iteratorMethods.includes(key)) {
      // for-of over a guarded collection, and a guarded collection made
      // from another, step with the engine's next too.
      const { name } = descriptor.value;
      const start = uncurryThis(descriptor.value);
      descriptor.value = {
        [name]() {
          return new Iterator(start(this));
        },
      }[name];
    }
    defineProperty(Guarded.prototype, key, descriptor);
  }
  freeze(Guarded.prototype);
  return freeze(Guarded);
}

// The engine's own Function.prototype.call itself, for a private field: a
// function with it stamped on (`#call = FunctionPrototypeCallMethod`) is
// called by `fn.#call(self, a)` at the cost of a direct call, since the
// compiler knows this native and looks up nothing a program can reach. The
// uncurried FunctionPrototypeCall costs a second call through the runtime.
intrinsics.FunctionPrototypeCallMethod = call;

// A base class whose constructor returns the object it is given: a subclass
// made with `new Sub(target, ...)` puts its private fields on `target`, any
// object, where no program can see or change them (nothing lists private
// fields; frozen objects and proxies take them too). Subclasses give a
// constructor of their own: the default one spreads its arguments through
// the array iterator, which a program may replace.
intrinsics.PrivateStamp = class PrivateStamp {
  constructor(target) {
    return target;
  }
};
freeze(intrinsics.PrivateStamp.prototype);
freeze(intrinsics.PrivateStamp);

// FunctionPrototypeCall1(fn, self, a) and FunctionPrototypeCall2(fn, self,
// a, b) are fn.call(self, a) and fn.call(self, a, b), with exactly those
// arguments, through that same stamp, which their first call on `fn` puts
// there. For constructors and methods called on every object made: a
// duplex stream's constructors call four levels up, and through the
// uncurried call (two calls through the runtime and an array for the
// arguments, each time) that cost several times the rest of their work.
class CallStamp extends intrinsics.PrivateStamp {
  #call = call;

  constructor(fn) {
    super(fn);
  }

  static call1(fn, self, a) {
    if (!(#call in fn)) new CallStamp(fn);
    return fn.#call(self, a);
  }

  static call2(fn, self, a, b) {
    if (!(#call in fn)) new CallStamp(fn);
    return fn.#call(self, a, b);
  }
}
intrinsics.FunctionPrototypeCall1 = CallStamp.call1;
intrinsics.FunctionPrototypeCall2 = CallStamp.call2;

intrinsics.GuardedMap = guard(Map, intrinsics.GuardedMapIterator);
intrinsics.GuardedSet = guard(Set, intrinsics.GuardedSetIterator);
intrinsics.GuardedWeakMap = guard(WeakMap);
intrinsics.GuardedWeakSet = guard(WeakSet);
freeze(intrinsics);
