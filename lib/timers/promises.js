'use strict';

// Timers as promises: setTimeout(delay, value, options) and
// setImmediate(value, options) resolve with `value` when the timer fires.
// The options are `ref` (default true: false lets the process end without
// waiting for the timer) and `signal`, an AbortSignal whose abort clears
// the timer and rejects with an AbortError (at once when it is aborted
// already).

const { Promise, PromiseReject, ReflectApply } = intrinsics;
const timers = require('internal/timers');
const { abortError } = require('internal/errors');
const { validateBoolean, validateObject } = require('internal/validators');

let abortSignals;

function readOptions(options) {
  validateObject(options, 'options');
  const { ref = true, signal } = options;
  validateBoolean(ref, 'options.ref');
  if (signal !== undefined) {
    abortSignals ??= require('internal/abort_controller');
    abortSignals.validateAbortSignal(signal, 'options.signal');
  }
  return { ref, signal };
}

// A promise of `value` once the timer that `start(callback)` sets fires.
function settleOnTimer(options, start, clear, value) {
  try {
    const { ref, signal } = readOptions(options);
    if (signal?.aborted) throw abortError(signal.reason);
    return new Promise((resolve, reject) => {
      let onAbort;
      const timer = start(() => {
        if (onAbort !== undefined) abortSignals.offAbort(signal, onAbort);
        resolve(value);
      });
      if (!ref) timer.unref();
      if (signal !== undefined) {
        onAbort = () => {
          clear(timer);
          reject(abortError(signal.reason));
        };
        abortSignals.onAbort(signal, onAbort);
      }
    });
  } catch (error) {
    return ReflectApply(PromiseReject, Promise, [error]);
  }
}

function setTimeout(delay, value, options = {}) {
  return settleOnTimer(options, (callback) => timers.setTimeout(callback, delay),
                       timers.clearTimeout, value);
}

function setImmediate(value, options = {}) {
  return settleOnTimer(options, (callback) => timers.setImmediate(callback),
                       timers.clearImmediate, value);
}

module.exports = { setTimeout, setImmediate };
