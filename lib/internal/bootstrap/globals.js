'use strict';

// How the bootstrap scripts define globals: as the built-in globals are
// (writable, configurable, not enumerable), so that user code can replace or
// delete them.
//
// A lazy global is an accessor until its first read, which loads the module
// behind it and replaces the accessor by the plain value; an assignment
// before that replaces it too. So a program that never touches Buffer never
// loads the buffer module, and a module that is missing or broken fails
// where the global is used, not at start-up.

const { ObjectDefineProperty } = intrinsics;

function defineGlobal(name, value) {
  ObjectDefineProperty(globalThis, name, {
    value,
    writable: true,
    enumerable: false,
    configurable: true,
  });
}

function defineLazyGlobal(name, load) {
  ObjectDefineProperty(globalThis, name, {
    get() {
      const value = load();
      defineGlobal(name, value);
      return value;
    },
    set(value) {
      defineGlobal(name, value);
    },
    enumerable: false,
    configurable: true,
  });
}

module.exports = { defineGlobal, defineLazyGlobal };
