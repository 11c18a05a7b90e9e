'use strict';

// EventEmitter: named events with listeners that run synchronously, in the
// order they were added, with the emitter as `this`.
//
// Listeners live in `_events`, a null-prototype object whose value per
// event name is the one listener or an array of them; emit works on a copy
// of the array, so a listener added or removed during an emission takes
// effect from the next one. Emitting 'error' without a listener throws the
// error (an ERR_UNHANDLED_ERROR wrapping a value that is not an Error);
// listeners for `errorMonitor` see every 'error' first. Adding more than
// getMaxListeners() listeners for one name warns once per emitter and name
// (a MaxListenersExceededWarning), since it is usually a leak.

const { ArrayPrototypePush, ArrayPrototypeSlice, ArrayPrototypeSplice, ArrayPrototypeUnshift,
        Error, FunctionPrototypeCall1, FunctionPrototypeCallMethod, NumberIsNaN, ObjectCreate,
        ObjectDefineProperty, ObjectGetPrototypeOf, PrivateStamp, Promise, PromisePrototypeThen,
        PromiseResolve, ReflectApply, ReflectOwnKeys, Symbol } = intrinsics;
const { abortError, codes: { ERR_INVALID_ARG_TYPE, ERR_OUT_OF_RANGE, ERR_UNHANDLED_ERROR } } =
  require('internal/errors');
const { validateArray, validateFunction, validateNumber, validateObject } =
  require('internal/validators');
// Loaded with the first once() or on(): every program loads this module.
let iterator;
const lazyIterator = () => (iterator ??= require('internal/events/iterator'));

const errorMonitor = Symbol('events.errorMonitor');
let defaultMaxListeners = 10;

function checkListener(listener) {
  validateFunction(listener, 'listener');
}

function checkMaxListeners(n, name) {
  validateNumber(n, name);
  if (n < 0 || NumberIsNaN(n)) throw new ERR_OUT_OF_RANGE(name, 'a non-negative number', n);
}

function EventEmitter(options) {
  FunctionPrototypeCall1(EventEmitter.init, this, options);
}

EventEmitter.init = function init() {
  if (this._events === undefined || this._events === ObjectGetPrototypeOf(this)._events) {
    this._events = ObjectCreate(null);
    this._eventsCount = 0;
  }
  this._maxListeners = this._maxListeners || undefined;
};

EventEmitter.prototype._events = undefined;
EventEmitter.prototype._eventsCount = 0;
EventEmitter.prototype._maxListeners = undefined;

ObjectDefineProperty(EventEmitter, 'defaultMaxListeners', {
  enumerable: true,
  get: () => defaultMaxListeners,
  set(n) {
    checkMaxListeners(n, 'defaultMaxListeners');
    defaultMaxListeners = n;
  },
});

EventEmitter.prototype.setMaxListeners = function setMaxListeners(n) {
  checkMaxListeners(n, 'n');
  this._maxListeners = n;
  return this;
};

EventEmitter.prototype.getMaxListeners = function getMaxListeners() {
  return this._maxListeners === undefined ? defaultMaxListeners : this._maxListeners;
};

function throwUnhandledError(error) {
  if (error instanceof Error) throw error;
  const wrapped = new ERR_UNHANDLED_ERROR(error);
  wrapped.context = error;
  throw wrapped;
}

// Listeners are called through the engine's own call, which a private field
// puts on each listener as it is added: `listener.#call(target, a)` costs a
// direct call, where Reflect.apply goes through the runtime. No program can
// see or change the field (nothing lists private fields; frozen functions
// and proxies take one too). A listener that reached `_events` some other
// way has none and is called through ReflectApply, as are calls with more
// than three arguments.
class Listener extends PrivateStamp {
  #call = FunctionPrototypeCallMethod;

  constructor(listener) {
    super(listener);
  }

  static stamp(listener) {
    if (!(#call in listener)) new Listener(listener);
  }

  // Calls `listener` with the emitter as `this` and exactly `count`
  // arguments: a, b and c, or those in `args` when there are more.
  static invoke(listener, target, count, a, b, c, args) {
    if (count <= 3 && typeof listener === 'function' && #call in listener) {
      switch (count) {
        case 0: listener.#call(target); return;
        case 1: listener.#call(target, a); return;
        case 2: listener.#call(target, a, b); return;
        default: listener.#call(target, a, b, c); return;
      }
    }
    ReflectApply(listener, target, args ?? ArrayPrototypeSlice([a, b, c], 0, count));
  }
}
const callListener = Listener.invoke;
const stampListener = Listener.stamp;

// Calls the one listener or a copy of the list of them; false when there is
// none.
function callListeners(target, handler, count, a, b, c, args) {
  if (handler === undefined) return false;
  if (typeof handler === 'function') {
    callListener(handler, target, count, a, b, c, args);
  } else {
    const listeners = ArrayPrototypeSlice(handler);
    for (let i = 0; i < listeners.length; i++) {
      callListener(listeners[i], target, count, a, b, c, args);
    }
  }
  return true;
}

// The arguments after the name are read by count and index (which the
// compiler does without making the `arguments` object), so that the usual
// emit of up to three makes no array; more are copied into one.
EventEmitter.prototype.emit = function emit(type) {
  const count = arguments.length - 1;
  const a = arguments[1];
  const b = arguments[2];
  const c = arguments[3];
  let args;
  if (count > 3) {
    // A literal for the usual few; slicing `arguments` costs more.
    if (count === 4) args = [a, b, c, arguments[4]];
    else if (count === 5) args = [a, b, c, arguments[4], arguments[5]];
    else {
      // Copied by index: slicing `arguments` makes the arguments object.
      args = [a, b, c];
      for (let i = 4; i <= count; i++) args[i - 1] = arguments[i];
    }
  }
  const events = this._events;
  if (events === undefined) {
    if (type === 'error') throwUnhandledError(a);
    return false;
  }
  if (type === 'error') callListeners(this, events[errorMonitor], count, a, b, c, args);
  if (callListeners(this, events[type], count, a, b, c, args)) return true;
  if (type === 'error') throwUnhandledError(a);
  return false;
};

function warnAboutLeak(emitter, type, count) {
  const name = typeof type === 'symbol' ? type.toString() : type;
  const warning = new Error(`Possible EventEmitter memory leak detected. ${count} ${name} ` +
    `listeners added to ${emitter.constructor?.name ?? 'EventEmitter'}. ` +
    'Use emitter.setMaxListeners() to increase limit');
  warning.name = 'MaxListenersExceededWarning';
  warning.emitter = emitter;
  warning.type = type;
  warning.count = count;
  process.emitWarning(warning);
}

function addListener(target, type, listener, prepend) {
  checkListener(listener);
  stampListener(listener);
  let events = target._events;
  if (events === undefined) {
    events = target._events = ObjectCreate(null);
    target._eventsCount = 0;
  } else if (events.newListener !== undefined) {
    target.emit('newListener', type, listener.listener ?? listener);
    events = target._events;
  }
  const existing = events[type];
  let list;
  if (existing === undefined) {
    events[type] = listener;
    target._eventsCount++;
    return target;
  }
  if (typeof existing === 'function') {
    list = events[type] = prepend ? [listener, existing] : [existing, listener];
  } else {
    list = existing;
    if (prepend) ArrayPrototypeUnshift(list, listener);
    else ArrayPrototypePush(list, listener);
  }
  const max = target.getMaxListeners();
  if (max > 0 && list.length > max && !list.warned) {
    list.warned = true;
    warnAboutLeak(target, type, list.length);
  }
  return target;
}

EventEmitter.prototype.addListener = function addListenerMethod(type, listener) {
  return addListener(this, type, listener, false);
};
EventEmitter.prototype.on = EventEmitter.prototype.addListener;

EventEmitter.prototype.prependListener = function prependListener(type, listener) {
  return addListener(this, type, listener, true);
};

function onceWrapper(target, type, listener) {
  const state = { fired: false };
  function wrapped(...args) {
    if (state.fired) return undefined;
    state.fired = true;
    target.removeListener(type, wrapped);
    return ReflectApply(listener, target, args);
  }
  wrapped.listener = listener;
  return wrapped;
}

EventEmitter.prototype.once = function once(type, listener) {
  checkListener(listener);
  return this.on(type, onceWrapper(this, type, listener));
};

EventEmitter.prototype.prependOnceListener = function prependOnceListener(type, listener) {
  checkListener(listener);
  return this.prependListener(type, onceWrapper(this, type, listener));
};

EventEmitter.prototype.removeListener = function removeListener(type, listener) {
  checkListener(listener);
  const events = this._events;
  if (events === undefined) return this;
  const list = events[type];
  if (list === undefined) return this;
  if (list === listener || list.listener === listener) {
    if (--this._eventsCount === 0) this._events = ObjectCreate(null);
    else delete events[type];
    if (events.removeListener !== undefined) {
      this.emit('removeListener', type, list.listener ?? listener);
    }
    return this;
  }
  if (typeof list === 'function') return this;
  for (let i = list.length - 1; i >= 0; i--) {
    if (list[i] === listener || list[i].listener === listener) {
      const removed = list[i];
      ArrayPrototypeSplice(list, i, 1);
      if (list.length === 1) events[type] = list[0];
      if (events.removeListener !== undefined) {
        this.emit('removeListener', type, removed.listener ?? removed);
      }
      break;
    }
  }
  return this;
};
EventEmitter.prototype.off = EventEmitter.prototype.removeListener;

EventEmitter.prototype.removeAllListeners = function removeAllListeners(type) {
  const events = this._events;
  if (events === undefined) return this;
  if (events.removeListener === undefined) {
    if (type === undefined) {
      this._events = ObjectCreate(null);
      this._eventsCount = 0;
    } else if (events[type] !== undefined) {
      if (--this._eventsCount === 0) this._events = ObjectCreate(null);
      else delete events[type];
    }
    return this;
  }
  // With 'removeListener' listeners, each removal is announced; that event
  // goes last.
  if (type === undefined) {
    const keys = ReflectOwnKeys(events);
    for (let i = 0; i < keys.length; i++) {
      if (keys[i] !== 'removeListener') this.removeAllListeners(keys[i]);
    }
    this.removeAllListeners('removeListener');
    this._events = ObjectCreate(null);
    this._eventsCount = 0;
    return this;
  }
  const listeners = events[type];
  if (typeof listeners === 'function') {
    this.removeListener(type, listeners);
  } else if (listeners !== undefined) {
    for (let i = listeners.length - 1; i >= 0; i--) this.removeListener(type, listeners[i]);
  }
  return this;
};

function listenersOf(target, type, unwrap) {
  const events = target._events;
  const list = events === undefined ? undefined : events[type];
  if (list === undefined) return [];
  const copy = typeof list === 'function' ? [list] : ArrayPrototypeSlice(list);
  if (unwrap) {
    for (let i = 0; i < copy.length; i++) copy[i] = copy[i].listener ?? copy[i];
  }
  return copy;
}

EventEmitter.prototype.listeners = function listeners(type) {
  return listenersOf(this, type, true);
};

EventEmitter.prototype.rawListeners = function rawListeners(type) {
  return listenersOf(this, type, false);
};

EventEmitter.prototype.listenerCount = function listenerCount(type) {
  const events = this._events;
  const list = events === undefined ? undefined : events[type];
  if (list === undefined) return 0;
  return typeof list === 'function' ? 1 : list.length;
};

EventEmitter.listenerCount = (emitter, type) => emitter.listenerCount(type);

EventEmitter.prototype.eventNames = function eventNames() {
  return this._eventsCount > 0 ? ReflectOwnKeys(this._events) : [];
};

// ---- Promises and iterators over events ---------------------------------------

let abortSignals;
function lazyAbortSignals() {
  abortSignals ??= require('internal/abort_controller');
  return abortSignals;
}

// The `signal` of an options object (undefined, or checked to be a real one).
function readSignal(options) {
  validateObject(options, 'options');
  const { signal } = options;
  if (signal !== undefined) lazyAbortSignals().validateAbortSignal(signal, 'options.signal');
  return signal;
}

// A promise of the arguments of the next `name` event (of the event itself,
// from an EventTarget); an 'error' event first rejects it, and so does an
// abort of `options.signal`, with an AbortError whose cause is the reason.
function once(emitter, name, options = {}) {
  return new Promise((resolve, reject) => {
    const signal = readSignal(options);
    if (signal?.aborted) throw abortError(signal.reason);
    const isEmitter = typeof emitter?.on === 'function';
    const listensForError = isEmitter && name !== 'error';
    const { listen, unlisten } = lazyIterator();
    function cleanUp() {
      unlisten(emitter, name, onEvent);
      if (listensForError) unlisten(emitter, 'error', onError);
      if (signal !== undefined) abortSignals.offAbort(signal, onAbort);
    }
    function onError(error) {
      cleanUp();
      reject(error);
    }
    function onEvent(...args) {
      cleanUp();
      resolve(isEmitter ? args : [args[0]]);
    }
    function onAbort() {
      cleanUp();
      reject(abortError(signal.reason));
    }
    listen(emitter, name, onEvent, true);
    if (listensForError) emitter.once('error', onError);
    if (signal !== undefined) abortSignals.onAbort(signal, onAbort);
  });
}

// An async iterator over the `event` events of `emitter`: each step is the
// array of an event's arguments (an EventTarget's event alone), in order,
// however many came before it was asked for. An 'error' event rejects the
// next step and ends the iteration, so does an abort of `options.signal`
// (with an AbortError); an event named in `options.close` ends it after the
// events before it. Leaving a for-await loop takes the listeners away.
function on(emitter, event, options = {}) {
  const signal = readSignal(options);
  const { close = [] } = options;
  validateArray(close, 'options.close');
  if (signal?.aborted) throw abortError(signal.reason);
  return lazyIterator().eventIterator(emitter, event, signal, ArrayPrototypeSlice(close));
}

// Calls `listener` when `signal` aborts (on a later microtask when it has
// already), even where another listener stops the event's propagation.
// Answers a disposable whose dispose takes the listener away again.
function addAbortListener(signal, listener) {
  if (signal === undefined) throw new ERR_INVALID_ARG_TYPE('signal', 'AbortSignal', signal);
  lazyAbortSignals().validateAbortSignal(signal, 'signal');
  validateFunction(listener, 'listener');
  let removed = false;
  const step = () => {
    if (!removed) ReflectApply(listener, undefined, []);
  };
  if (signal.aborted) PromisePrototypeThen(ReflectApply(PromiseResolve, Promise, []), step);
  else abortSignals.onAbort(signal, step);
  return {
    __proto__: null,
    [Symbol.dispose]() {
      removed = true;
      abortSignals.offAbort(signal, step);
    },
  };
}

module.exports = EventEmitter;
EventEmitter.EventEmitter = EventEmitter;
EventEmitter.errorMonitor = errorMonitor;
EventEmitter.once = once;
EventEmitter.on = on;
EventEmitter.addAbortListener = addAbortListener;
