'use strict';

// AbortController and AbortSignal: a signal is aborted once, with a reason
// (a DOMException named AbortError unless one is given), and then runs the
// abort steps fesk's own operations registered (onAbort) and dispatches an
// 'abort' event. AbortSignal.abort(reason) is born aborted;
// AbortSignal.timeout(ms) aborts with a TimeoutError after `ms`, on a timer
// that does not keep the process alive; AbortSignal.any(signals) aborts
// with the first of `signals` to abort.
//
// Easy to get wrong: a signal made by timeout() or any() is held by nothing
// that aborts it (the timer and the source signals keep only weak
// references), so a program that makes one per request and drops it leaks
// nothing; but while something waits for it (an 'abort' listener, the
// onabort handler, an abort step) it is kept in `waited` until it aborts.
// any() depends on the sources of a signal that any() made, never on that
// signal itself, so no chain of such signals can be broken by a collection.

const { ArrayIsArray, ArrayPrototypeIncludes, ArrayPrototypePush, GuardedSet, ObjectDefineProperties,
        ReflectApply, SymbolFor, SymbolToStringTag, WeakRef, WeakRefPrototypeDeref } = intrinsics;
const { EventTarget, reportError, trustedEvent, watchListeners } =
  require('internal/event_target');
const { DOMException } = require('internal/dom_exception');
const { codes: { ERR_ILLEGAL_CONSTRUCTOR, ERR_INVALID_ARG_TYPE, ERR_INVALID_THIS } } =
  require('internal/errors');
const { validateUint32 } = require('internal/validators');
const timers = require('internal/timers');

// Taken before any program runs: a program may replace them on the prototype.
const { addEventListener, dispatchEvent, removeEventListener } = EventTarget.prototype;

const kCreate = {};
const waited = new GuardedSet();

let isAbortSignal;
let abortSignal;
let onAbort;
let offAbort;
let makeWeak;
let dependOn;

class AbortSignal extends EventTarget {
  #aborted = false;
  #reason = undefined;
  #steps = undefined;  // GuardedSet of functions fesk's operations registered
  #dependents = undefined;  // GuardedSet of WeakRefs to signals any() made
  #sweepAt = 16;
  #sources = undefined;  // for a signal any() made: the signals it follows
  #weak = false;
  #listeners = 0;
  #handler = null;
  #handlerListener = undefined;

  constructor(key = undefined) {
    if (key !== kCreate) throw new ERR_ILLEGAL_CONSTRUCTOR();
    super();
  }

  static {
    isAbortSignal = (value) => value !== null && typeof value === 'object' && #aborted in value;

    // Whether the weak `signal` must be kept alive: while something waits.
    const keep = (signal) => {
      if (!signal.#weak) return;
      if (!signal.#aborted && (signal.#listeners > 0 || (signal.#steps?.size ?? 0) > 0)) {
        waited.add(signal);
      } else {
        waited.delete(signal);
      }
    };

    // A step that throws is reported as a listener's throw is.
    const runAbortSteps = (signal) => {
      const steps = signal.#steps;
      signal.#steps = undefined;
      signal.#sources = undefined;
      keep(signal);
      if (steps !== undefined) {
        for (const step of steps) {
          try {
            ReflectApply(step, undefined, []);
          } catch (error) {
            reportError(error);
          }
        }
      }
      ReflectApply(dispatchEvent, signal, [trustedEvent('abort')]);
    };

    abortSignal = (signal, reason) => {
      if (signal.#aborted) return;
      signal.#aborted = true;
      signal.#reason = reason;
      const followers = [];
      if (signal.#dependents !== undefined) {
        for (const ref of signal.#dependents) {
          const dependent = WeakRefPrototypeDeref(ref);
          if (dependent === undefined || dependent.#aborted) continue;
          dependent.#aborted = true;
          dependent.#reason = reason;
          ArrayPrototypePush(followers, dependent);
        }
        signal.#dependents = undefined;
      }
      runAbortSteps(signal);
      for (let i = 0; i < followers.length; i++) runAbortSteps(followers[i]);
    };

    // Abort steps run before the 'abort' event, in the order they were
    // added; a step added twice runs once.
    onAbort = (signal, step) => {
      (signal.#steps ??= new GuardedSet()).add(step);
      keep(signal);
    };
    offAbort = (signal, step) => {
      signal.#steps?.delete(step);
      keep(signal);
    };

    makeWeak = (signal) => {
      signal.#weak = true;
      watchListeners(signal, (type, count) => {
        if (type !== 'abort') return;
        signal.#listeners = count;
        keep(signal);
      });
    };

    // Makes the signal any() made follow `source` (or its sources).
    dependOn = (signal, source) => {
      const sources = source.#sources ?? [source];
      for (let i = 0; i < sources.length; i++) {
        const followed = sources[i];
        if (ArrayPrototypeIncludes(signal.#sources, followed)) continue;
        ArrayPrototypePush(signal.#sources, followed);
        const dependents = followed.#dependents ??= new GuardedSet();
        if (dependents.size >= followed.#sweepAt) {
          for (const ref of dependents) {
            if (WeakRefPrototypeDeref(ref) === undefined) dependents.delete(ref);
          }
          followed.#sweepAt = dependents.size * 2 + 16;
        }
        dependents.add(new WeakRef(signal));
      }
    };

    AbortSignal.any = function any(signals) {
      if (!ArrayIsArray(signals)) throw new ERR_INVALID_ARG_TYPE('signals', 'Array', signals);
      const list = [];
      const count = signals.length;
      for (let i = 0; i < count; i++) {
        const signal = signals[i];
        if (!isAbortSignal(signal)) {
          throw new ERR_INVALID_ARG_TYPE(`signals[${i}]`, 'AbortSignal', signal);
        }
        ArrayPrototypePush(list, signal);
      }
      const result = new AbortSignal(kCreate);
      for (let i = 0; i < list.length; i++) {
        if (list[i].#aborted) {
          result.#aborted = true;
          result.#reason = list[i].#reason;
          return result;
        }
      }
      result.#sources = [];
      makeWeak(result);
      for (let i = 0; i < list.length; i++) dependOn(result, list[i]);
      return result;
    };
  }

  get aborted() {
    return checkSignal(this).#aborted;
  }

  get reason() {
    return checkSignal(this).#reason;
  }

  throwIfAborted() {
    const signal = checkSignal(this);
    if (signal.#aborted) throw signal.#reason;
  }

  get onabort() {
    return checkSignal(this).#handler;
  }

  // The handler is one listener, added where it was first set; setting
  // null takes it out, and anything else that is no function counts as
  // null.
  set onabort(value) {
    const signal = checkSignal(this);
    signal.#handler = typeof value === 'function' ? value : null;
    if (signal.#handler === null) {
      if (signal.#handlerListener !== undefined) {
        ReflectApply(removeEventListener, signal, ['abort', signal.#handlerListener]);
        signal.#handlerListener = undefined;
      }
      return;
    }
    if (signal.#handlerListener === undefined) {
      signal.#handlerListener = function(event) {
        const handler = signal.#handler;
        if (handler !== null) ReflectApply(handler, signal, [event]);
      };
      ReflectApply(addEventListener, signal, ['abort', signal.#handlerListener]);
    }
  }

  [SymbolFor('fesk.util.inspect.custom')](depth, options, inspect) {
    return `AbortSignal ${inspect({ aborted: checkSignal(this).#aborted }, options)}`;
  }

  static abort(reason = undefined) {
    const signal = new AbortSignal(kCreate);
    signal.#aborted = true;
    signal.#reason = reason === undefined ? defaultReason() : reason;
    return signal;
  }

  static timeout(delay) {
    validateUint32(delay, 'delay', false);
    const signal = new AbortSignal(kCreate);
    makeWeak(signal);
    const ref = new WeakRef(signal);
    timers.setTimeout(() => {
      const alive = WeakRefPrototypeDeref(ref);
      if (alive !== undefined) {
        abortSignal(alive, new DOMException('The operation was aborted due to timeout',
                                            'TimeoutError'));
      }
    }, delay).unref();
    return signal;
  }
}
ObjectDefineProperties(AbortSignal.prototype, {
  [SymbolToStringTag]: { value: 'AbortSignal', configurable: true },
});

function checkSignal(value) {
  if (!isAbortSignal(value)) throw new ERR_INVALID_THIS('AbortSignal');
  return value;
}

const defaultReason = () => new DOMException('This operation was aborted', 'AbortError');

let isAbortController;

class AbortController {
  #signal = new AbortSignal(kCreate);

  static {
    isAbortController = (value) => value !== null && typeof value === 'object' &&
      #signal in value;
  }

  get signal() {
    return checkController(this).#signal;
  }

  abort(reason = undefined) {
    const controller = checkController(this);
    abortSignal(controller.#signal, reason === undefined ? defaultReason() : reason);
  }
}
ObjectDefineProperties(AbortController.prototype, {
  [SymbolToStringTag]: { value: 'AbortController', configurable: true },
});

function checkController(value) {
  if (!isAbortController(value)) throw new ERR_INVALID_THIS('AbortController');
  return value;
}

// For the `signal` option of fesk's functions: undefined, or a real signal.
function validateAbortSignal(signal, name) {
  if (signal !== undefined && !isAbortSignal(signal)) {
    throw new ERR_INVALID_ARG_TYPE(name, 'AbortSignal', signal);
  }
}

// For an operation that `signal` may cancel: runs `abort` when it aborts (on
// the next tick when it has already, so that the operation has started),
// until `owner` emits `untilEvent` (the operation is over).
function abortUntil(signal, owner, untilEvent, abort) {
  if (signal.aborted) {
    process.nextTick(abort);
    return;
  }
  onAbort(signal, abort);
  owner.once(untilEvent, () => offAbort(signal, abort));
}

module.exports = {
  AbortController, AbortSignal, abortUntil, isAbortSignal, offAbort, onAbort,
  validateAbortSignal,
};
