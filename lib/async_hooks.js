'use strict';

// The async-hooks module: createHook, the current ids and resource,
// AsyncResource for scripts that run callbacks of their own, and
// AsyncLocalStorage.
//
// An AsyncLocalStorage's store lives in the context frame (see
// internal/async_hooks): run() replaces the frame for the length of its
// callback, and everything queued meanwhile (ticks, timers, immediates,
// native I/O requests and handles, promise reactions) runs later with the
// frame of the moment it was queued. The store therefore follows
// callbacks, timers, I/O and await without any hook being enabled.
//
// A promise reaction takes its frame when its job is queued: at then() or
// await on a settled promise, else when the promise settles. So a reaction
// to a promise that another context settles sees that context's store.
// Promises report no init or resolve to hooks, so createHook sees no
// PROMISE resources and promiseResolve is never called.

const { ArrayPrototypeUnshift, NumberIsSafeInteger, ObjectDefineProperty, ReflectApply,
        GuardedMap } = intrinsics;
const { codes: { ERR_ASYNC_CALLBACK, ERR_ASYNC_TYPE, ERR_INVALID_ARG_TYPE,
                 ERR_INVALID_ASYNC_ID } } = require('internal/errors');
const { validateFunction, validateString } = require('internal/validators');
const hooks = require('internal/async_hooks');
const { defaultTriggerAsyncId, emitAfter, emitBefore, emitDestroy, emitInit,
        executionAsyncId, executionAsyncResource, getContextFrame, hookCounters,
        kDestroy, kInit, newAsyncId, setContextFrame, triggerAsyncId } = hooks;

// ---- createHook -------------------------------------------------------------

const kHookKinds = ['init', 'before', 'after', 'destroy', 'promiseResolve'];

class AsyncHook {
  #entry;

  constructor(callbacks) {
    const entry = { owner: this };
    for (let i = 0; i < kHookKinds.length; i++) {
      const kind = kHookKinds[i];
      const hook = callbacks[kind];
      if (hook !== undefined && typeof hook !== 'function') {
        throw new ERR_ASYNC_CALLBACK(`hook.${kind}`);
      }
      entry[kind] = hook;
    }
    this.#entry = entry;
  }

  enable() {
    hooks.enableHook(this.#entry);
    return this;
  }

  disable() {
    hooks.disableHook(this.#entry);
    return this;
  }
}

function createHook(callbacks) {
  if (callbacks === null || typeof callbacks !== 'object') {
    throw new ERR_INVALID_ARG_TYPE('callbacks', 'object', callbacks);
  }
  return new AsyncHook(callbacks);
}

// ---- AsyncResource ------------------------------------------------------------

class AsyncResource {
  #asyncId;
  #triggerId;
  #frame;
  #marker;

  constructor(type, options = {}) {
    validateString(type, 'type');
    if (type.length === 0) throw new ERR_ASYNC_TYPE(type);
    let triggerId;
    let manualDestroy = false;
    if (typeof options === 'number') {
      triggerId = options;
    } else if (options !== null && typeof options === 'object') {
      triggerId = options.triggerAsyncId ?? defaultTriggerAsyncId();
      manualDestroy = !!options.requireManualDestroy;
    } else {
      throw new ERR_INVALID_ARG_TYPE('options', ['object', 'number'], options);
    }
    if (!NumberIsSafeInteger(triggerId) || triggerId < -1) {
      throw new ERR_INVALID_ASYNC_ID('triggerAsyncId', triggerId);
    }
    this.#asyncId = newAsyncId();
    this.#triggerId = triggerId;
    this.#frame = getContextFrame();
    if (hookCounters[kInit] > 0) emitInit(this.#asyncId, type, triggerId, this);
    if (!manualDestroy && hookCounters[kDestroy] > 0) {
      // The destroy hook runs when the resource is collected, unless
      // emitDestroy() already ran it.
      this.#marker = { destroyed: false };
      hooks.watchForCollection(this, this.#asyncId, this.#marker);
    }
  }

  runInAsyncScope(fn, thisArg, ...args) {
    const asyncId = this.#asyncId;
    const prior = getContextFrame();
    setContextFrame(this.#frame);
    try {
      emitBefore(asyncId, this.#triggerId, this);
      return ReflectApply(fn, thisArg, args);
    } finally {
      emitAfter(asyncId);
      setContextFrame(prior);
    }
  }

  emitDestroy() {
    if (this.#marker !== undefined) this.#marker.destroyed = true;
    emitDestroy(this.#asyncId);
    return this;
  }

  asyncId() {
    return this.#asyncId;
  }

  triggerAsyncId() {
    return this.#triggerId;
  }

  bind(fn, thisArg) {
    validateFunction(fn, 'fn');
    const resource = this;
    const bound = function(...args) {
      ArrayPrototypeUnshift(args, fn, thisArg === undefined ? this : thisArg);
      return ReflectApply(resource.runInAsyncScope, resource, args);
    };
    ObjectDefineProperty(bound, 'length', { value: fn.length, configurable: true });
    ObjectDefineProperty(bound, 'asyncResource', { value: this, configurable: true,
                                                    enumerable: true, writable: true });
    return bound;
  }

  static bind(fn, type, thisArg) {
    validateFunction(fn, 'fn');
    return new AsyncResource(type || fn.name || 'bound-anonymous-fn').bind(fn, thisArg);
  }
}

// ---- AsyncLocalStorage -----------------------------------------------------------

// The frame with `storage` holding `store`, or without it when `present`
// is false; a new map, as frames are shared.
function frameWith(storage, store, present = true) {
  const prior = getContextFrame();
  const frame = new GuardedMap();
  // Copied with forEach, inside the engine: no iterator a program could
  // replace is involved.
  if (prior !== undefined) prior.forEach((value, key) => frame.set(key, value));
  if (present) frame.set(storage, store);
  else frame.delete(storage);
  return frame.size === 0 ? undefined : frame;
}

class AsyncLocalStorage {
  #enabled = false;

  static bind(fn) {
    return AsyncResource.bind(fn, 'AsyncLocalStorageBind');
  }

  // A function that runs its argument in the frame of now.
  static snapshot() {
    const frame = getContextFrame();
    return function runInSnapshot(fn, ...args) {
      validateFunction(fn, 'fn');
      const prior = getContextFrame();
      setContextFrame(frame);
      try {
        return ReflectApply(fn, this, args);
      } finally {
        setContextFrame(prior);
      }
    };
  }

  run(store, callback, ...args) {
    validateFunction(callback, 'callback');
    this.#enabled = true;
    const prior = getContextFrame();
    setContextFrame(frameWith(this, store));
    try {
      return ReflectApply(callback, null, args);
    } finally {
      setContextFrame(prior);
    }
  }

  exit(callback, ...args) {
    validateFunction(callback, 'callback');
    const prior = getContextFrame();
    setContextFrame(frameWith(this, undefined, false));
    try {
      return ReflectApply(callback, null, args);
    } finally {
      setContextFrame(prior);
    }
  }

  // The store for the rest of this synchronous run and what it queues.
  enterWith(store) {
    this.#enabled = true;
    setContextFrame(frameWith(this, store));
  }

  getStore() {
    if (!this.#enabled) return undefined;
    const frame = getContextFrame();
    return frame === undefined ? undefined : frame.get(this);
  }

  // Until the next run() or enterWith(), getStore() answers undefined, and
  // the current frame lets go of the store.
  disable() {
    if (!this.#enabled) return;
    this.#enabled = false;
    setContextFrame(frameWith(this, undefined, false));
  }
}

module.exports = {
  AsyncLocalStorage,
  AsyncResource,
  createHook,
  executionAsyncId,
  executionAsyncResource,
  triggerAsyncId,
};
