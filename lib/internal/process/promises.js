'use strict';

// Unhandled promise rejections. The engine reports a rejection without a
// handler when it happens and a handler added later when it is added; a
// rejection still unhandled when the tick queue drains is handled by the
// mode of --unhandled-rejections:
//
//   throw (default)        'unhandledRejection'; without a listener the
//                          reason is raised as an uncaught exception
//   strict                 raised as an uncaught exception first, then
//                          'unhandledRejection' (warning without listener)
//   warn                   'unhandledRejection' and always a warning
//   warn-with-error-code   'unhandledRejection'; without a listener a
//                          warning and process.exitCode = 1
//   none                   'unhandledRejection' only
//
// A reason that is not an error is raised wrapped in ERR_UNHANDLED_REJECTION
// so that the report has a stack. A rejection that was reported and then
// handled emits 'rejectionHandled' (or a warning without a listener).

const { ArrayPrototypePush, ArrayPrototypeShift, Error, GuardedWeakMap } = intrinsics;
const { promiseRejectEvents: { kPromiseRejectWithNoHandler, kPromiseHandlerAddedAfterReject },
        setPromiseRejectCallback, tickInfo } = internalBinding('task_queue');
const { raiseUncaught } = internalBinding('errors');
const { codes: { ERR_UNHANDLED_REJECTION }, isErrorLike } = require('internal/errors');
const { getOptionValue } = require('internal/options');

const kHasRejectionToWarn = 1;

const unhandled = new GuardedWeakMap();  // promise -> { reason, uid, warned }
const pending = [];  // promises reported without a handler, in order
const handledLater = [];  // { promise, warning }
let lastUid = 0;
let mode;

function onRejectWithNoHandler(promise, reason) {
  unhandled.set(promise, { reason, uid: ++lastUid, warned: false });
  ArrayPrototypePush(pending, promise);
  tickInfo[kHasRejectionToWarn] = 1;
}

function onHandlerAddedAfterReject(promise) {
  const info = unhandled.get(promise);
  if (info === undefined) return;
  unhandled.delete(promise);
  if (info.warned) {
    const warning = new Error('Promise rejection was handled asynchronously ' +
                              `(rejection id: ${info.uid})`);
    warning.name = 'PromiseRejectionHandledWarning';
    warning.id = info.uid;
    ArrayPrototypePush(handledLater, { promise, warning });
    tickInfo[kHasRejectionToWarn] = 1;
  }
}

function onPromiseReject(kind, promise, reason) {
  if (kind === kPromiseRejectWithNoHandler) onRejectWithNoHandler(promise, reason);
  else if (kind === kPromiseHandlerAddedAfterReject) onHandlerAddedAfterReject(promise);
}

function warnUnhandled(uid, reason) {
  const warning = new Error('Unhandled promise rejection. This error originated either by ' +
    'throwing inside of an async function without a catch block, or by rejecting a promise ' +
    `which was not handled with .catch(). (rejection id: ${uid})`);
  warning.name = 'UnhandledPromiseRejectionWarning';
  try {
    warning.detail = isErrorLike(reason) ? reason.stack : String(reason);
  } catch {
    // A reason that cannot be shown is left out.
  }
  process.emitWarning(warning);
}

function raiseRejection(reason) {
  raiseUncaught(isErrorLike(reason) ? reason : new ERR_UNHANDLED_REJECTION(reason), true);
}

function processOne(promise, reason, uid) {
  // Options can be read once the bootstrap is complete, which it is by the
  // time a rejection is processed.
  mode ??= getOptionValue('--unhandled-rejections') || 'throw';
  switch (mode) {
    case 'strict':
      raiseRejection(reason);
      if (!process.emit('unhandledRejection', reason, promise)) warnUnhandled(uid, reason);
      break;
    case 'warn':
      process.emit('unhandledRejection', reason, promise);
      warnUnhandled(uid, reason);
      break;
    case 'warn-with-error-code':
      if (!process.emit('unhandledRejection', reason, promise)) {
        warnUnhandled(uid, reason);
        process.exitCode = 1;
      }
      break;
    case 'none':
      process.emit('unhandledRejection', reason, promise);
      break;
    default:
      if (!process.emit('unhandledRejection', reason, promise)) raiseRejection(reason);
  }
}

// Emits the events for the rejections of this turn; true when that may have
// queued more ticks or microtasks, so the caller drains again.
function processPromiseRejections() {
  let more = false;
  while (handledLater.length > 0) {
    const { promise, warning } = ArrayPrototypeShift(handledLater);
    if (!process.emit('rejectionHandled', promise)) process.emitWarning(warning);
    more = true;
  }
  tickInfo[kHasRejectionToWarn] = 0;
  let count = pending.length;
  while (count-- > 0) {
    const promise = ArrayPrototypeShift(pending);
    const info = unhandled.get(promise);
    if (info === undefined) continue;
    info.warned = true;
    processOne(promise, info.reason, info.uid);
    more = true;
  }
  return more || pending.length > 0;
}

function hasRejectionsToProcess() {
  return tickInfo[kHasRejectionToWarn] === 1;
}

function setUpRejectionTracking() {
  setPromiseRejectCallback(onPromiseReject);
}

module.exports = { hasRejectionsToProcess, processPromiseRejections, setUpRejectionTracking };
