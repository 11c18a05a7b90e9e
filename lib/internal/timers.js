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

const { ArrayPrototypePop, MathTrunc, ObjectCreate, ObjectDefineProperty, ReflectApply, Symbol,
        SymbolFor, SymbolToPrimitive } = intrinsics;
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

function changeTimerRefs(delta) {
  const before = refedTimers;
  refedTimers += delta;
  if (before === 0 && refedTimers > 0) setTimerRef(true);
  else if (before > 0 && refedTimers === 0) setTimerRef(false);
}

function checkedDuration(after) {
  after *= 1;
  if (after > TIMEOUT_MAX) {
    process.emitWarning(`${after} does not fit into a 32-bit signed integer.\n` +
                        'Timeout duration was set to 1.', 'TimeoutOverflowWarning');
  }
  return after >= 1 && after <= TIMEOUT_MAX ? MathTrunc(after) : 1;
}

let isTimeout;
let clearTimer;
let processTimers;

// A timer's wait, expiry, callback, place in the heap and counted state are
// private fields: the heap, the libuv timer's arming and the keep-alive
// count must not follow what user code writes into the public _idleTimeout,
// _repeat or _destroyed properties (a repeat of 0 written there would run
// the timer for ever, a reset "destroyed" flag would count it twice). The
// public ones only mirror the private state and ignore writes.
class Timeout {
  #duration;
  #start = 0;
  #expiry = 0;
  #callback;
  #args;
  #repeat;
  #destroyed = false;
  #id = ++lastId;
  #heapIndex = -1;
  #refed = true;

  constructor(token, callback, after, args, repeat) {
    if (token !== kCreate) throw new ERR_ILLEGAL_CONSTRUCTOR();
    this.#duration = checkedDuration(after);
    this.#callback = callback;
    this.#args = args;
    this.#repeat = repeat ? this.#duration : null;
    initAsyncResource(this, 'Timeout');
    changeTimerRefs(1);
    Timeout.#arm(this, loopNow());
  }

  static #earlier(a, b) {
    return a.#expiry < b.#expiry || (a.#expiry === b.#expiry && a.#id < b.#id);
  }

  static #place(timer, index) {
    heap[index] = timer;
    timer.#heapIndex = index;
  }

  static #siftUp(index) {
    const timer = heap[index];
    while (index > 0) {
      const parent = (index - 1) >> 1;
      if (!Timeout.#earlier(timer, heap[parent])) break;
      Timeout.#place(heap[parent], index);
      index = parent;
    }
    Timeout.#place(timer, index);
  }

  static #siftDown(index) {
    const timer = heap[index];
    for (;;) {
      let child = 2 * index + 1;
      if (child >= heap.length) break;
      if (child + 1 < heap.length && Timeout.#earlier(heap[child + 1], heap[child])) child++;
      if (!Timeout.#earlier(heap[child], timer)) break;
      Timeout.#place(heap[child], index);
      index = child;
    }
    Timeout.#place(timer, index);
  }

  static #heapRemove(timer) {
    const index = timer.#heapIndex;
    timer.#heapIndex = -1;
    const last = ArrayPrototypePop(heap);
    if (last === timer) return;
    Timeout.#place(last, index);
    Timeout.#siftUp(index);
    Timeout.#siftDown(last.#heapIndex);
  }

  // Puts the timer in the heap to expire its wait after `start`.
  static #arm(timer, start) {
    timer.#start = start;
    timer.#expiry = start + timer.#duration;
    Timeout.#place(timer, heap.length);
    Timeout.#siftUp(timer.#heapIndex);
    if (timer.#expiry < nextExpiry) {
      nextExpiry = timer.#expiry;
      startTimer(timer.#duration);
    }
  }

  // Takes the timer out: it no longer runs and keeps nothing alive.
  static #disarm(timer) {
    if (timer.#heapIndex >= 0) Timeout.#heapRemove(timer);
    if (!timer.#destroyed) {
      timer.#destroyed = true;
      if (timer.#refed) changeTimerRefs(-1);
      destroyAsyncResource(timer);
    }
    delete timersById[timer.#id];
  }

  static {
    isTimeout = (value) => value !== null && typeof value === 'object' && #id in value;

    clearTimer = (timer) => {
      timer.#callback = null;
      Timeout.#disarm(timer);
    };

    processTimers = (now) => {
      nextExpiry = Infinity;
      let ranAtLeastOne = false;
      while (heap.length > 0) {
        const timer = heap[0];
        if (timer.#expiry > now) {
          nextExpiry = timer.#expiry;
          return refedTimers > 0 ? nextExpiry : -nextExpiry;
        }
        if (ranAtLeastOne) {
          runNextTicks();
          // The ticks may have cleared or refreshed it.
          if (heap[0] !== timer) continue;
        }
        ranAtLeastOne = true;
        Timeout.#heapRemove(timer);
        if (timer.#repeat === null) Timeout.#disarm(timer);
        // An interval's next wait counts from the start of this run.
        const start = timer.#repeat === null ? 0 : loopNow();
        const callback = timer.#callback;
        const args = timer.#args;
        const prior = enterAsyncResource(timer);
        try {
          if (args === undefined) ReflectApply(callback, timer, []);
          else ReflectApply(callback, timer, args);
        } finally {
          leaveAsyncResource(timer, prior);
          if (timer.#repeat !== null && !timer.#destroyed && timer.#heapIndex < 0) {
            timer.#duration = timer.#repeat;
            Timeout.#arm(timer, start);
          }
        }
      }
      return 0;
    };
  }

  // Starts the timer's wait again from now, as if it had just been set.
  refresh() {
    if (this.#callback === null) return this;
    if (this.#heapIndex >= 0) Timeout.#heapRemove(this);
    if (this.#destroyed) {
      this.#destroyed = false;
      if (this.#refed) changeTimerRefs(1);
    }
    Timeout.#arm(this, loopNow());
    return this;
  }

  unref() {
    if (this.#refed) {
      this.#refed = false;
      if (!this.#destroyed) changeTimerRefs(-1);
    }
    return this;
  }

  ref() {
    if (!this.#refed) {
      this.#refed = true;
      if (!this.#destroyed) changeTimerRefs(1);
    }
    return this;
  }

  hasRef() {
    return this.#refed;
  }

  close() {
    clearTimeout(this);
    return this;
  }

  // Readable as before (a cleared timer's wait reads -1); writes change
  // nothing.
  get _idleTimeout() {
    return this.#callback === null ? -1 : this.#duration;
  }

  set _idleTimeout(value) {}

  get _idleStart() {
    return this.#start;
  }

  set _idleStart(value) {}

  get _onTimeout() {
    return this.#callback;
  }

  set _onTimeout(value) {}

  get _repeat() {
    return this.#repeat;
  }

  set _repeat(value) {}

  get _destroyed() {
    return this.#destroyed;
  }

  set _destroyed(value) {}

  // The timer's id, which clearTimeout also takes.
  [SymbolToPrimitive]() {
    if (!this.#destroyed) timersById[this.#id] = this;
    return this.#id;
  }

}

function makeTimer(callback, after, args, repeat) {
  validateFunction(callback, 'callback');
  return new Timeout(kCreate, callback, after, args.length > 0 ? args : undefined, repeat);
}

function setTimeout(callback, after, ...args) {
  return makeTimer(callback, after, args, false);
}

function setInterval(callback, repeat, ...args) {
  return makeTimer(callback, repeat, args, true);
}

function clearTimeout(timer) {
  if (typeof timer === 'number' || typeof timer === 'string') timer = timersById[timer];
  if (isTimeout(timer)) clearTimer(timer);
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

// util.promisify(setTimeout) and util.promisify(setImmediate) give the
// timers/promises forms; the getter loads that module only when asked.
function promisifiedAs(fn, name) {
  ObjectDefineProperty(fn, SymbolFor('fesk.util.promisify.custom'), {
    get() { return require('timers/promises')[name]; },
    configurable: true,
  });
}
promisifiedAs(setTimeout, 'setTimeout');
promisifiedAs(setImmediate, 'setImmediate');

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
