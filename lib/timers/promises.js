'use strict';

// Timers as promises: setTimeout(delay, value, options) and
// setImmediate(value, options) resolve with `value` when the timer fires.
// The one option is `ref` (default true): false lets the process end
// without waiting for the timer.

const { Promise, PromiseReject, ReflectApply } = intrinsics;
const timers = require('internal/timers');
const { validateBoolean, validateObject } = require('internal/validators');

function readRef(options) {
  validateObject(options, 'options');
  const { ref = true } = options;
  validateBoolean(ref, 'options.ref');
  return ref;
}

function setTimeout(delay, value, options = {}) {
  try {
    const ref = readRef(options);
    return new Promise((resolve) => {
      const timer = timers.setTimeout(resolve, delay, value);
      if (!ref) timer.unref();
    });
  } catch (error) {
    return ReflectApply(PromiseReject, Promise, [error]);
  }
}

function setImmediate(value, options = {}) {
  try {
    const ref = readRef(options);
    return new Promise((resolve) => {
      const immediate = timers.setImmediate(resolve, value);
      if (!ref) immediate.unref();
    });
  } catch (error) {
    return ReflectApply(PromiseReject, Promise, [error]);
  }
}

module.exports = { setTimeout, setImmediate };
