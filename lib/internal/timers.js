'use strict';

// Timers and immediates. Every timer of the environment waits in one heap
// ordered by expiry (then by creation, so timers that expire together run
// in the order they were set); the environment's one libuv timer is armed
// for the earliest. When it fires, processTimers runs every timer that is
// due and answers the next expiry: positive when a referenced timer is
// left (the loop stays alive for it), negative when only unreferenced ones
// are, 0 when none is.
//
// Immediates wait in a queue; the environment calls processImmediate in the
// check phase of each loop turn while counter 0 (immediates queued) is not
// 0. Immediates queued while the queue runs wait for the next turn. Counter
// 1 counts the referenced immediates (native ones too: the loop stays
// alive while it is not 0); counter 2 is 1 while a run was cut short by a
// throwing callback, and the environment then calls again for the rest.
//
// Timers and immediates are async resources (internal/async_hooks): each
// callback runs in the context and the context frame of the call that set
// it, an interval's every run under the one id.
//
// Between two callbacks the tick queue and the microtasks are drained, so a
// callback's nextTick and promise reactions run before the next timer or
// immediate. Times are loop milliseconds since the environment's timer
// base (loopNow).

const { ArrayPrototypePop, MathTrunc, ObjectCreate, ReflectApply, Symbol,
        SymbolToPrimitive } = intrinsics;
const { immediateCounters, installCallbacks, loopNow, setImmediateRef, setTimerRef,
        startTimer } = internalBinding('timers');
const { validateFunction } = require('internal/validators');
const { codes: { ERR_ILLEGAL_CONSTRUCTOR } } = require('internal/errors');
const { runNextTicks } = require('internal/process/task_queues');
const { destroyAsyncResource, enterAsyncResource, initAsyncResource, leaveAsyncResource } =
  require('internal/async_hooks');

const kQueued = 0;
const kRefed = 1;
const kOutstanding = 2;
const TIMEOUT_MAX = 2 ** 31 - 1;

const kRef = Symbol('ref');
const kId = Symbol('id');
const kHeapIndex = Symbol('heapIndex');
const kCreate = Symbol('kCreate');
let isImmediate;
let runImmediates;
let retire;

// ---- Timers --------------------------------------------------------------

const heap = [];
let lastId = 0;
let refedTimers = 0;
let nextExpiry = Infinity;
const timersById = ObjectCreate(null);  // timers whose id was taken as a number

function earlier(a, b) {
  return a._expiry < b._expiry || (a._expiry === b._expiry && a[kId] < b[kId]);
}

function place(timer, index) {
  heap[index] = timer;
  timer[kHeapIndex] = index;
}

function siftUp(index) {
  const timer = heap[index];
  while (index > 0) {
    const parent = (index - 1) >> 1;
    if (!earlier(timer, heap[parent])) break;
    place(heap[parent], index);
    index = parent;
  }
  place(timer, index);
}

function siftDown(index) {
  const timer = heap[index];
  for (;;) {
    let child = 2 * index + 1;
    if (child >= heap.length) break;
    if (child + 1 < heap.length && earlier(heap[child + 1], heap[child])) child++;
    if (!earlier(heap[child], timer)) break;
    place(heap[child], index);
    index = child;
  }
  place(timer, index);
}

function heapRemove(timer) {
  const index = timer[kHeapIndex];
  timer[kHeapIndex] = -1;
  const last = ArrayPrototypePop(heap);
  if (last === timer) return;
  place(last, index);
  siftUp(index);
  siftDown(last[kHeapIndex]);
}

function changeTimerRefs(delta) {
  const before = refedTimers;
  refedTimers += delta;
  if (before === 0 && refedTimers > 0) setTimerRef(true);
  else if (before > 0 && refedTimers === 0) setTimerRef(false);
}

// Puts the timer in the heap to expire `_idleTimeout` ms after `start`.
function arm(timer, start = loopNow()) {
  timer._idleStart = start;
  timer._expiry = timer._idleStart + timer._idleTimeout;
  timer[kHeapIndex] = heap.length;
  heap[heap.length] = timer;
  siftUp(timer[kHeapIndex]);
  if (timer._expiry < nextExpiry) {
    nextExpiry = timer._expiry;
    startTimer(timer._idleTimeout);
  }
}

// Takes the timer out: it no longer runs and keeps nothing alive.
function disarm(timer) {
  if (timer[kHeapIndex] >= 0) heapRemove(timer);
  if (!timer._destroyed) {
    timer._destroyed = true;
    if (timer[kRef]) changeTimerRefs(-1);
    destroyAsyncResource(timer);
  }
  delete timersById[timer[kId]];
}

function checkedDuration(after) {
  after *= 1;
  if (after > TIMEOUT_MAX) {
    process.emitWarning(`${after} does not fit into a 32-bit signed integer.\n` +
                        'Timeout duration was set to 1.', 'TimeoutOverflowWarning');
  }
  return after >= 1 && after <= TIMEOUT_MAX ? MathTrunc(after) : 1;
}

class Timeout {
  constructor(callback, after, args, repeat) {
    this._idleTimeout = checkedDuration(after);
    this._idleStart = 0;
    this._expiry = 0;
    this._onTimeout = callback;
    this._timerArgs = args;
    this._repeat = repeat ? this._idleTimeout : null;
    this._destroyed = false;
    this[kId] = ++lastId;
    this[kHeapIndex] = -1;
    this[kRef] = true;
    initAsyncResource(this, 'Timeout');
    changeTimerRefs(1);
    arm(this);
  }

  // Starts the timer's wait again from now, as if it had just been set.
  refresh() {
    if (this._idleTimeout < 0) return this;
    if (this[kHeapIndex] >= 0) heapRemove(this);
    if (this._destroyed) {
      this._destroyed = false;
      if (this[kRef]) changeTimerRefs(1);
    }
    arm(this);
    return this;
  }

  unref() {
    if (this[kRef]) {
      this[kRef] = false;
      if (!this._destroyed) changeTimerRefs(-1);
    }
    return this;
  }

  ref() {
    if (!this[kRef]) {
      this[kRef] = true;
      if (!this._destroyed) changeTimerRefs(1);
    }
    return this;
  }

  hasRef() {
    return this[kRef];
  }

  close() {
    clearTimeout(this);
    return this;
  }

  // The timer's id, which clearTimeout also takes.
  [SymbolToPrimitive]() {
    if (!this._destroyed) timersById[this[kId]] = this;
    return this[kId];
  }
}

function processTimers(now) {
  nextExpiry = Infinity;
  let ranAtLeastOne = false;
  while (heap.length > 0) {
    const timer = heap[0];
    if (timer._expiry > now) {
      nextExpiry = timer._expiry;
      return refedTimers > 0 ? nextExpiry : -nextExpiry;
    }
    if (ranAtLeastOne) {
      runNextTicks();
      // The ticks may have cleared or refreshed it.
      if (heap[0] !== timer) continue;
    }
    ranAtLeastOne = true;
    heapRemove(timer);
    if (timer._repeat === null) disarm(timer);
    // An interval's next wait counts from the start of this run.
    const start = timer._repeat === null ? 0 : loopNow();
    const args = timer._timerArgs;
    const prior = enterAsyncResource(timer);
    try {
      if (args === undefined) timer._onTimeout();
      else ReflectApply(timer._onTimeout, timer, args);
    } finally {
      leaveAsyncResource(timer, prior);
      if (timer._repeat !== null && !timer._destroyed && timer[kHeapIndex] < 0) {
        timer._idleTimeout = timer._repeat;
        arm(timer, start);
      }
    }
  }
  return 0;
}

function makeTimer(callback, after, args, repeat) {
  validateFunction(callback, 'callback');
  return new Timeout(callback, after, args.length > 0 ? args : undefined, repeat);
}

function setTimeout(callback, after, ...args) {
  return makeTimer(callback, after, args, false);
}

function setInterval(callback, repeat, ...args) {
  return makeTimer(callback, repeat, args, true);
}

function clearTimeout(timer) {
  if (typeof timer === 'number' || typeof timer === 'string') timer = timersById[timer];
  if (timer instanceof Timeout) {
    timer._onTimeout = null;
    timer._idleTimeout = -1;
    disarm(timer);
  }
}

// ---- Immediates -------------------------------------------------------------

const queue = { head: null, tail: null };
let outstanding = null;  // the rest of a run that a throwing callback cut short

// An immediate's queue link, callback and state are private fields: the
// queue walk and the counters the environment reads must not follow
// whatever user code writes into an immediate's public properties (a link
// back to itself would loop the queue for ever; a reset "destroyed" flag
// would count it out twice).
class Immediate {
  #callback;
  #args;
  #destroyed = false;
  #refed = false;
  #next = null;

  constructor(token, callback, args) {
    if (token !== kCreate) throw new ERR_ILLEGAL_CONSTRUCTOR();
    this.#callback = callback;
    this.#args = args;
    initAsyncResource(this, 'Immediate');
    this.ref();
    immediateCounters[kQueued]++;
    if (queue.tail === null) queue.head = this;
    else queue.tail.#next = this;
    queue.tail = this;
  }

  static {
    isImmediate = (value) => value !== null && typeof value === 'object' && #callback in value;

    // Runs the queue; see processImmediate.
    runImmediates = () => {
      let ranAtLeastOne = false;
      while (outstanding !== null) {
        if (ranAtLeastOne) runNextTicks();
        const immediate = outstanding;
        outstanding = immediate.#next;
        immediate.#next = null;
        if (immediate.#destroyed) continue;
        ranAtLeastOne = true;
        const callback = immediate.#callback;
        const args = immediate.#args;
        retire(immediate);
        const prior = enterAsyncResource(immediate);
        try {
          if (args === undefined) ReflectApply(callback, immediate, []);
          else ReflectApply(callback, immediate, args);
        } finally {
          leaveAsyncResource(immediate, prior);
        }
      }
    };

    // Counts the immediate out: it has run or was cleared. Answers whether
    // it was referenced.
    retire = (immediate) => {
      if (immediate.#destroyed) return false;
      immediate.#destroyed = true;
      immediate.#callback = null;
      destroyAsyncResource(immediate);
      immediateCounters[kQueued]--;
      const wasRefed = immediate.#refed;
      if (wasRefed) {
        immediate.#refed = false;
        immediateCounters[kRefed]--;
      }
      return wasRefed;
    };
  }

  // Readable as before; a write changes nothing.
  get _destroyed() {
    return this.#destroyed;
  }

  set _destroyed(value) {}

  ref() {
    if (!this.#refed && !this.#destroyed) {
      this.#refed = true;
      if (immediateCounters[kRefed]++ === 0) setImmediateRef(true);
    }
    return this;
  }

  unref() {
    if (this.#refed && !this.#destroyed) {
      this.#refed = false;
      if (--immediateCounters[kRefed] === 0) setImmediateRef(false);
    }
    return this;
  }

  hasRef() {
    return this.#refed;
  }
}

function processImmediate() {
  if (outstanding === null) {
    outstanding = queue.head;
    queue.head = queue.tail = null;
  }
  immediateCounters[kOutstanding] = 1;
  runImmediates();
  immediateCounters[kOutstanding] = 0;
}

function setImmediate(callback, ...args) {
  validateFunction(callback, 'callback');
  return new Immediate(kCreate, callback, args.length > 0 ? args : undefined);
}

function clearImmediate(immediate) {
  if (!isImmediate(immediate)) return;
  if (retire(immediate) && immediateCounters[kRefed] === 0) setImmediateRef(false);
}

function setUpTimers() {
  installCallbacks(processImmediate, processTimers);
}

module.exports = {
  Immediate,
  Timeout,
  clearImmediate,
  clearInterval: clearTimeout,
  clearTimeout,
  setImmediate,
  setInterval,
  setTimeout,
  setUpTimers,
};
