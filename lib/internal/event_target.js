'use strict';

// The web's events: Event, CustomEvent and EventTarget, for targets without
// a tree (every event is dispatched at its target only, so its phase is
// AT_TARGET while listeners run: the capture listeners first, then the
// others, each group in the order it was added).
//
// A listener is a function (called with the target as `this`) or an object
// whose `handleEvent` is looked up when the event comes (and called with
// the object as `this`). It is known by its callback, its type and whether
// it is a capture listener: adding the same three again does nothing. The
// options `once` (removed before its first call), `passive`
// (preventDefault does nothing in it) and `signal` (an AbortSignal whose
// abort removes it; an aborted one adds nothing) come with it.
//
// Easy to get wrong: a dispatch runs over the list as it was when the
// dispatch began, skipping listeners removed since; a listener that throws
// does not stop the others: its error takes the uncaught-exception road on
// the next tick, as a throw from a nextTick callback does. All state sits
// in private fields, so no program can forge an event or a target, or
// reach a target's listeners other than through its methods.

const { ArrayPrototypePush, ArrayPrototypeSplice, FunctionPrototypeCall, GuardedMap,
        ObjectDefineProperties, ObjectGetPrototypeOf, ObjectSetPrototypeOf, ReflectApply,
        SymbolToStringTag } = intrinsics;
const { codes: { ERR_EVENT_RECURSION, ERR_INVALID_ARG_TYPE, ERR_INVALID_THIS, ERR_MISSING_ARGS } } =
  require('internal/errors');
const { validateObject } = require('internal/validators');
const { queueTick } = require('internal/process/task_queues');
const { processUptime } = internalBinding('process_methods');

const kNone = 0;
const kAtTarget = 2;
// Passed by fesk's own code to the Event constructor (through trustedEvent)
// for the events it dispatches itself: their isTrusted is true.
const kTrusted = {};

let isEvent;
let startDispatch;
let endDispatch;
let enterListener;

class Event {
  #type;
  #bubbles;
  #cancelable;
  #composed;
  #trusted;
  #timeStamp = processUptime() * 1000;
  #defaultPrevented = false;
  #propagationStopped = false;
  #immediateStopped = false;
  #passive = false;
  #dispatching = false;
  #target = null;
  #currentTarget = null;

  constructor(type, options = undefined, trusted = undefined) {
    if (arguments.length === 0) throw new ERR_MISSING_ARGS('type');
    if (options !== undefined && options !== null) validateObject(options, 'options');
    this.#type = `${type}`;
    this.#bubbles = !!options?.bubbles;
    this.#cancelable = !!options?.cancelable;
    this.#composed = !!options?.composed;
    this.#trusted = trusted === kTrusted;
  }

  static {
    isEvent = (value) => value !== null && typeof value === 'object' && #type in value;
    // The type of `event`, or undefined when it is being dispatched already.
    startDispatch = (event, target) => {
      if (event.#dispatching) return undefined;
      event.#dispatching = true;
      event.#target = target;
      event.#currentTarget = target;
      return event.#type;
    };
    // Whether the default was prevented.
    endDispatch = (event) => {
      event.#dispatching = false;
      event.#currentTarget = null;
      event.#passive = false;
      event.#propagationStopped = false;
      event.#immediateStopped = false;
      return event.#cancelable && event.#defaultPrevented;
    };
    // Before each listener: whether dispatch goes on (stopImmediatePropagation
    // ends it), and whether preventDefault counts in this listener.
    enterListener = (event, passive) => {
      event.#passive = passive;
      return !event.#immediateStopped;
    };
  }

  get type() { return checkEvent(this).#type; }
  get bubbles() { return checkEvent(this).#bubbles; }
  get cancelable() { return checkEvent(this).#cancelable; }
  get composed() { return checkEvent(this).#composed; }
  get isTrusted() { return checkEvent(this).#trusted; }
  get timeStamp() { return checkEvent(this).#timeStamp; }
  get defaultPrevented() {
    const event = checkEvent(this);
    return event.#cancelable && event.#defaultPrevented;
  }
  get target() { return checkEvent(this).#target; }
  get currentTarget() { return checkEvent(this).#currentTarget; }
  get srcElement() { return checkEvent(this).#target; }
  get eventPhase() { return checkEvent(this).#currentTarget === null ? kNone : kAtTarget; }

  get returnValue() {
    const event = checkEvent(this);
    return !(event.#cancelable && event.#defaultPrevented);
  }

  set returnValue(value) {
    if (!value) this.preventDefault();
  }

  get cancelBubble() { return checkEvent(this).#propagationStopped; }

  set cancelBubble(value) {
    if (value) checkEvent(this).#propagationStopped = true;
  }

  composedPath() {
    const event = checkEvent(this);
    return event.#dispatching ? [event.#currentTarget] : [];
  }

  preventDefault() {
    const event = checkEvent(this);
    if (!event.#passive) event.#defaultPrevented = true;
  }

  stopPropagation() {
    checkEvent(this).#propagationStopped = true;
  }

  stopImmediatePropagation() {
    const event = checkEvent(this);
    event.#propagationStopped = true;
    event.#immediateStopped = true;
  }
}

function checkEvent(value) {
  if (!isEvent(value)) throw new ERR_INVALID_THIS('Event');
  return value;
}

const kPhases = { NONE: 0, CAPTURING_PHASE: 1, AT_TARGET: 2, BUBBLING_PHASE: 3 };
for (const name of ['NONE', 'CAPTURING_PHASE', 'AT_TARGET', 'BUBBLING_PHASE']) {
  const descriptor = { value: kPhases[name], enumerable: true };
  ObjectDefineProperties(Event, { [name]: descriptor });
  ObjectDefineProperties(Event.prototype, { [name]: descriptor });
}
ObjectDefineProperties(Event.prototype, {
  [SymbolToStringTag]: { value: 'Event', configurable: true },
});

class CustomEvent extends Event {
  #detail;

  constructor(type, options = undefined) {
    if (arguments.length === 0) throw new ERR_MISSING_ARGS('type');
    super(type, options);
    this.#detail = options?.detail ?? null;
  }

  get detail() {
    if (!(this !== null && typeof this === 'object' && #detail in this)) {
      throw new ERR_INVALID_THIS('CustomEvent');
    }
    return this.#detail;
  }
}
ObjectDefineProperties(CustomEvent.prototype, {
  [SymbolToStringTag]: { value: 'CustomEvent', configurable: true },
});

// ---- Targets -------------------------------------------------------------

// One added listener. `removed` is set when it is taken out, so that a
// dispatch already under way over an older copy of the list skips it.
class Listener {
  constructor(callback, capture, once, passive) {
    this.callback = callback;
    this.capture = capture;
    this.once = once;
    this.passive = passive;
    this.removed = false;
    this.signal = undefined;
    this.onAbort = undefined;
  }
}

let isEventTarget;
let watchListeners;
let listenerCountOf;
let removeRecord;
let abortSignals;  // internal/abort_controller, once a listener takes a signal

// [capture, once, passive, signal] from the third argument of
// addEventListener (removeEventListener reads only capture).
function readOptions(options) {
  if (typeof options === 'boolean') return [options, false, false, undefined];
  if (options === null || (typeof options !== 'object' && typeof options !== 'function')) {
    return [!!options, false, false, undefined];
  }
  return [!!options.capture, !!options.once, !!options.passive, options.signal];
}

function checkListener(listener) {
  if (typeof listener !== 'function' && (typeof listener !== 'object' || listener === null)) {
    throw new ERR_INVALID_ARG_TYPE('listener', 'EventListener', listener);
  }
}

// Reports a listener's throw without stopping the dispatch.
function reportError(error) {
  queueTick({ callback() { throw error; }, args: [] });
}

// Event targets that native code makes (message ports) get their state
// through makeEventTarget: EventTarget's base returns the object it is
// handed there, so the fields below land on that object. Its prototype is
// put back to Object.prototype below.
let adopted;
function EventTargetBase() {
  const object = adopted;
  adopted = undefined;
  return object;
}

class EventTarget extends EventTargetBase {
  #listeners = new GuardedMap();  // type -> array of Listener
  // Told (type, count) when the number of listeners of a type changes.
  #watcher = undefined;

  static {
    isEventTarget = (value) => value !== null && typeof value === 'object' && #listeners in value;
    watchListeners = (target, watcher) => { target.#watcher = watcher; };
    listenerCountOf = (target, type) => target.#listeners.get(type)?.length ?? 0;
  }

  addEventListener(type, listener, options = undefined) {
    const target = checkTarget(this);
    if (arguments.length < 2) throw new ERR_MISSING_ARGS('type', 'listener');
    if (listener === null || listener === undefined) return;
    checkListener(listener);
    const { 0: capture, 1: once, 2: passive, 3: signal } = readOptions(options);
    if (signal !== undefined) {
      abortSignals ??= require('internal/abort_controller');
      if (!abortSignals.isAbortSignal(signal)) {
        throw new ERR_INVALID_ARG_TYPE('options.signal', 'AbortSignal', signal);
      }
      if (signal.aborted) return;
    }
    type = `${type}`;
    let list = target.#listeners.get(type);
    if (list === undefined) {
      list = [];
      target.#listeners.set(type, list);
    }
    for (let i = 0; i < list.length; i++) {
      if (list[i].callback === listener && list[i].capture === capture) return;
    }
    const record = new Listener(listener, capture, once, passive);
    ArrayPrototypePush(list, record);
    if (signal !== undefined) {
      record.signal = signal;
      record.onAbort = () => removeRecord(target, type, record);
      abortSignals.onAbort(signal, record.onAbort);
    }
    target.#watcher?.(type, list.length);
  }

  removeEventListener(type, listener, options = undefined) {
    const target = checkTarget(this);
    if (arguments.length < 2) throw new ERR_MISSING_ARGS('type', 'listener');
    type = `${type}`;
    const list = target.#listeners.get(type);
    if (list === undefined) return;
    const capture = readOptions(options)[0];
    for (let i = 0; i < list.length; i++) {
      if (list[i].callback === listener && list[i].capture === capture) {
        removeRecord(target, type, list[i]);
        return;
      }
    }
  }

  dispatchEvent(event) {
    const target = checkTarget(this);
    if (!isEvent(event)) throw new ERR_INVALID_ARG_TYPE('event', 'Event', event);
    const type = startDispatch(event, target);
    if (type === undefined) throw new ERR_EVENT_RECURSION(event.type);
    const list = target.#listeners.get(type);
    let prevented;
    try {
      if (list !== undefined) {
        // A copy: listeners added during the dispatch are not called by it.
        const listeners = [];
        for (let i = 0; i < list.length; i++) {
          if (list[i].capture) ArrayPrototypePush(listeners, list[i]);
        }
        for (let i = 0; i < list.length; i++) {
          if (!list[i].capture) ArrayPrototypePush(listeners, list[i]);
        }
        for (let i = 0; i < listeners.length; i++) {
          const record = listeners[i];
          if (record.removed) continue;
          if (!enterListener(event, record.passive)) break;
          if (record.once) removeRecord(target, type, record);
          callListener(target, record.callback, event);
        }
      }
    } finally {
      prevented = endDispatch(event);
    }
    return !prevented;
  }

  static {
    // Takes `record` out of the list of `type`.
    removeRecord = (target, type, record) => {
      if (record.removed) return;
      record.removed = true;
      if (record.signal !== undefined) abortSignals.offAbort(record.signal, record.onAbort);
      const list = target.#listeners.get(type);
      for (let i = 0; i < list.length; i++) {
        if (list[i] === record) {
          ArrayPrototypeSplice(list, i, 1);
          break;
        }
      }
      if (list.length === 0) target.#listeners.delete(type);
      target.#watcher?.(type, list.length);
    };
  }
}
ObjectSetPrototypeOf(EventTarget.prototype, ObjectGetPrototypeOf(EventTargetBase.prototype));
ObjectDefineProperties(EventTarget.prototype, {
  [SymbolToStringTag]: { value: 'EventTarget', configurable: true },
});

// Gives `object`, made elsewhere, the state of an event target.
function makeEventTarget(object) {
  adopted = object;
  try {
    return new EventTarget();
  } finally {
    adopted = undefined;
  }
}

function checkTarget(value) {
  if (!isEventTarget(value)) throw new ERR_INVALID_THIS('EventTarget');
  return value;
}

function callListener(target, callback, event) {
  try {
    if (typeof callback === 'function') {
      FunctionPrototypeCall(callback, target, event);
      return;
    }
    const handleEvent = callback.handleEvent;
    if (typeof handleEvent !== 'function') {
      throw new ERR_INVALID_ARG_TYPE('listener.handleEvent', 'function', handleEvent);
    }
    ReflectApply(handleEvent, callback, [event]);
  } catch (error) {
    reportError(error);
  }
}

// An event whose isTrusted is true, for events fesk dispatches itself.
const trustedEvent = (type) => new Event(type, undefined, kTrusted);

module.exports = {
  CustomEvent, Event, EventTarget, isEvent, isEventTarget, listenerCountOf, makeEventTarget,
  reportError,
  trustedEvent, watchListeners,
};
