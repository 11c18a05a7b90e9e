'use strict';

// The async iterator over an emitter's events that events.on gives and
// readline's interfaces give over their lines, and listening on an event
// emitter or an EventTarget alike.
//
// Easy to get wrong: events that come before a step is asked for are
// queued, so a consumer that awaits between steps loses none; an 'error'
// event (or an abort of the signal) rejects the next step once and then
// ends the iteration; a consumer that leaves (return()) takes every
// listener away. With a high-water mark the source is paused while that
// many events wait, and resumed once they are down to the low-water mark.

const { ArrayPrototypePush, ArrayPrototypeShift, ObjectGetPrototypeOf, ObjectSetPrototypeOf,
        Promise, PromiseReject, PromiseResolve, ReflectApply, SymbolAsyncIterator } = intrinsics;
const { abortError, isErrorLike, codes: { ERR_INVALID_ARG_TYPE } } = require('internal/errors');

const AsyncIteratorPrototype =
  ObjectGetPrototypeOf(ObjectGetPrototypeOf(async function* () {}).prototype);
const resolved = (value) => ReflectApply(PromiseResolve, Promise, [value]);
const rejected = (error) => ReflectApply(PromiseReject, Promise, [error]);

// `once` is only for EventTargets (an emitter's once listener removes
// itself).
function listen(emitter, name, listener, once) {
  if (typeof emitter?.on === 'function') {
    if (once) emitter.once(name, listener);
    else emitter.on(name, listener);
  } else if (typeof emitter?.addEventListener === 'function') {
    emitter.addEventListener(name, listener, { once });
  } else {
    throw new ERR_INVALID_ARG_TYPE('emitter', ['EventEmitter', 'EventTarget'], emitter);
  }
}

function unlisten(emitter, name, listener) {
  if (typeof emitter.removeListener === 'function') emitter.removeListener(name, listener);
  else emitter.removeEventListener(name, listener);
}

let abortSignals;

// The iterator over the `event` events of `emitter`, ended by an abort of
// `signal` (undefined for none, checked already) or by an event named in
// `closeNames`. `flow`, when given: { firstArgument (each step is the
// event's first argument, not the array), highWaterMark, lowWaterMark,
// pause(), resume(), onReturn() (the consumer left) }.
function eventIterator(emitter, event, signal, closeNames, flow = undefined) {
  const isEmitter = typeof emitter?.on === 'function';
  const queued = [];    // events not yet asked for
  const waiting = [];   // { resolve, reject } of steps asked for before their event
  let failure;          // an error not yet handed to a step
  let finished = false;
  let paused = false;

  const step = (value) => ({ value, done: false });
  const end = () => ({ value: undefined, done: true });

  function cleanUp() {
    unlisten(emitter, event, onEvent);
    if (isEmitter && event !== 'error') unlisten(emitter, 'error', onError);
    for (let i = 0; i < closeNames.length; i++) unlisten(emitter, closeNames[i], onClose);
    if (signal !== undefined) abortSignals.offAbort(signal, onAbort);
  }

  function finish() {
    if (finished) return;
    finished = true;
    cleanUp();
    // Steps still waiting once every queued event is taken end.
    while (waiting.length > 0) ArrayPrototypeShift(waiting).resolve(end());
  }

  function onEvent(...args) {
    const value = flow?.firstArgument ? args[0] : isEmitter ? args : [args[0]];
    if (waiting.length > 0) {
      ArrayPrototypeShift(waiting).resolve(step(value));
      return;
    }
    ArrayPrototypePush(queued, value);
    if (flow !== undefined && !paused && queued.length >= flow.highWaterMark) {
      paused = true;
      flow.pause();
    }
  }

  function onError(error) {
    if (waiting.length > 0) ArrayPrototypeShift(waiting).reject(error);
    else failure = error;
    finish();
  }

  function onAbort() {
    onError(abortError(signal.reason));
  }

  function onClose() {
    finish();
  }

  listen(emitter, event, onEvent, false);
  if (isEmitter && event !== 'error') emitter.on('error', onError);
  for (let i = 0; i < closeNames.length; i++) listen(emitter, closeNames[i], onClose, false);
  if (signal !== undefined) {
    abortSignals ??= require('internal/abort_controller');
    abortSignals.onAbort(signal, onAbort);
  }

  return ObjectSetPrototypeOf({
    next() {
      if (queued.length > 0) {
        const value = ArrayPrototypeShift(queued);
        if (paused && queued.length <= flow.lowWaterMark) {
          paused = false;
          flow.resume();
        }
        return resolved(step(value));
      }
      if (failure !== undefined) {
        const error = failure;
        failure = undefined;
        return rejected(error);
      }
      if (finished) return resolved(end());
      return new Promise((resolve, reject) => ArrayPrototypePush(waiting, { resolve, reject }));
    },
    return() {
      queued.length = 0;
      failure = undefined;
      finish();
      if (flow?.onReturn !== undefined) flow.onReturn();
      return resolved(end());
    },
    throw(error) {
      if (!isErrorLike(error)) throw new ERR_INVALID_ARG_TYPE('error', 'Error', error);
      onError(error);
      return this.next();
    },
    [SymbolAsyncIterator]() {
      return this;
    },
  }, AsyncIteratorPrototype);
}

module.exports = { eventIterator, listen, unlisten };
