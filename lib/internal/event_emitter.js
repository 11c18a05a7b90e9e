'use strict';

// The event emitter behind the process object: on, once, off, emit,
// listenerCount and removeAllListeners. Listeners run in the order they
// were added; one that throws stops the emission and the error propagates.

const { ArrayPrototypeSlice, ArrayPrototypeSplice, ArrayPrototypePush, GuardedMap,
        ReflectApply } = intrinsics;
const errors = require('internal/errors');

const listenersKey = Symbol('listeners');

function checkListener(listener) {
  if (typeof listener !== 'function') {
    throw errors.invalidArgType('listener', 'a function', listener);
  }
}

class EventEmitter {
  static init(target) {
    target[listenersKey] = new GuardedMap();
  }

  on(name, listener) {
    checkListener(listener);
    let list = this[listenersKey].get(name);
    if (list === undefined) this[listenersKey].set(name, list = []);
    ArrayPrototypePush(list, listener);
    return this;
  }

  once(name, listener) {
    checkListener(listener);
    const emitter = this;
    function once(...args) {
      emitter.off(name, once);
      return ReflectApply(listener, emitter, args);
    }
    once.listener = listener;
    return this.on(name, once);
  }

  off(name, listener) {
    const list = this[listenersKey].get(name);
    if (list === undefined) return this;
    for (let i = list.length - 1; i >= 0; i--) {
      if (list[i] === listener || list[i].listener === listener) {
        ArrayPrototypeSplice(list, i, 1);
        break;
      }
    }
    return this;
  }

  removeAllListeners(name) {
    if (name === undefined) this[listenersKey].clear();
    else this[listenersKey].delete(name);
    return this;
  }

  emit(name, ...args) {
    const list = this[listenersKey].get(name);
    if (list === undefined || list.length === 0) return false;
    const snapshot = ArrayPrototypeSlice(list);
    for (let i = 0; i < snapshot.length; i++) ReflectApply(snapshot[i], this, args);
    return true;
  }

  listenerCount(name) {
    const list = this[listenersKey].get(name);
    return list === undefined ? 0 : list.length;
  }
}

EventEmitter.prototype.addListener = EventEmitter.prototype.on;
EventEmitter.prototype.removeListener = EventEmitter.prototype.off;

module.exports = { EventEmitter };
