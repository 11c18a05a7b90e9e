'use strict';

// The tick queue (process.nextTick) and the microtask queue, and the
// function native code calls after every call into script to drain them:
// first every queued tick callback in order, then the microtasks, then the
// promise rejections that are still unhandled, again and again until all
// three are empty. So a tick callback always runs before a promise
// reaction that was queued at the same time.
//
// tickInfo[0] is 1 while ticks are queued and tickInfo[1] while rejections
// await processing (set by internal/process/promises); native code calls
// the drain function only when one of them is set, and otherwise runs the
// microtasks itself. A tick callback that throws takes the uncaught-exception
// road at once, as a throwing microtask does; the rest of the queue runs
// after it when a listener handled it. Each tick is an async resource
// (internal/async_hooks): its callback runs in the context and context
// frame of the nextTick call.

const { ReflectApply } = intrinsics;
const { enqueueMicrotask, runMicrotasks, setTickCallback, tickInfo } =
  internalBinding('task_queue');
const { raiseUncaught } = internalBinding('errors');
const { validateFunction } = require('internal/validators');
const { defaultTriggerAsyncId, emitDestroy, emitInit, enterAsyncContext, getContextFrame,
        leaveAsyncContext, newAsyncId } = require('internal/async_hooks');
const { hasRejectionsToProcess, processPromiseRejections, setUpRejectionTracking } =
  require('internal/process/promises');

const kHasTickScheduled = 0;

// The queue is ours alone: ticks go in by index, which costs a fraction of
// a call through the captured push. Each tick takes four entries: the tick,
// its async id, its trigger id and the context frame of the nextTick call.
// Keeping the ids here rather than on the tick object spares every tick the
// growth of its object by three fields.
let queue = [];
let head = 0;

function nextTick(callback, ...args) {
  validateFunction(callback, 'callback');
  queueTick({ callback, args });
}

// The form the streams use on their hot paths: `tick` is the caller's own
// object, whose `callback` gets the tick itself as its one argument, so one
// object is both the queue entry and the callback's data. It takes the same
// place in the queue, as the same kind of async resource, as a nextTick.
function queueTick(tick) {
  if (process._exiting) return;
  tickInfo[kHasTickScheduled] = 1;
  const asyncId = newAsyncId();
  const triggerId = defaultTriggerAsyncId();
  emitInit(asyncId, 'TickObject', triggerId, tick);
  const end = queue.length;
  queue[end] = tick;
  queue[end + 1] = asyncId;
  queue[end + 2] = triggerId;
  queue[end + 3] = getContextFrame();
}

function processTicksAndRejections() {
  do {
    while (head < queue.length) {
      const tick = queue[head];
      const { callback, args } = tick;
      const asyncId = queue[head + 1];
      const prior = enterAsyncContext(asyncId, queue[head + 2], queue[head + 3], tick);
      queue[head] = undefined;
      queue[head + 3] = undefined;
      head += 4;
      if (head === queue.length) {
        queue = [];
        head = 0;
      }
      let threw = false;
      let failure;
      try {
        if (args === undefined) callback(tick);
        else if (args.length === 0) callback();
        else ReflectApply(callback, undefined, args);
      } catch (error) {
        threw = true;
        failure = error;
      } finally {
        leaveAsyncContext(asyncId, prior);
      }
      emitDestroy(asyncId);
      // The uncaught-exception road, now: an 'uncaughtException' listener
      // that handles it lets the ticks after this one run in this drain,
      // instead of being left for a loop that may already count as idle
      // (and then thrown from the exit event).
      if (threw) raiseUncaught(failure, false);
    }
    runMicrotasks();
  } while (head < queue.length || processPromiseRejections());
  tickInfo[kHasTickScheduled] = 0;
}

// What the timer and immediate runners do between two callbacks, so that
// the ticks and microtasks one callback queued run before the next one.
function runNextTicks() {
  if (tickInfo[kHasTickScheduled] === 0 && !hasRejectionsToProcess()) runMicrotasks();
  if (tickInfo[kHasTickScheduled] === 0 && !hasRejectionsToProcess()) return;
  processTicksAndRejections();
}

// A microtask that throws is an uncaught exception; the microtasks after it
// still run.
function queueMicrotask(callback) {
  validateFunction(callback, 'callback');
  enqueueMicrotask(() => {
    try {
      callback();
    } catch (error) {
      raiseUncaught(error, false);
    }
  });
}

function setUpTaskQueues() {
  setUpRejectionTracking();
  setTickCallback(processTicksAndRejections);
  process.nextTick = nextTick;
}

module.exports = { queueMicrotask, queueTick, runNextTicks, setUpTaskQueues };
