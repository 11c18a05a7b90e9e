'use strict';

// The globals that scripts written for browsers expect; for now the console.

const { ObjectDefineProperty } = intrinsics;

ObjectDefineProperty(globalThis, 'console', {
  value: require('internal/console'),
  writable: true,
  enumerable: false,
  configurable: true,
});
