'use strict';

// The performance timeline: `performance` (now, timeOrigin, marks and
// measures, timerify, eventLoopUtilization, runtimeTiming) and
// PerformanceObserver. Times are milliseconds since the process's time
// origin.
//
// Observers: entryObserverCounts (shared with native code) holds, per type
// native code produces (gc, function, http2, http, net), how many observers
// want it; native code builds an entry only while its count is not 0. The
// garbage-collection hooks are on only while someone observes "gc". An
// observer's entries reach its callback in a microtask, in batches.

const { ArrayPrototypeFilter, ArrayPrototypeIncludes, ArrayPrototypePush, ArrayPrototypeSlice,
        ArrayIsArray, FunctionPrototypeCall, GuardedSet, MathMax, MathRound,
        ObjectDefineProperties, ReflectApply, ReflectConstruct, String, Symbol, TypeError,
        Uint32Array } = intrinsics;
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_INVALID_THIS,
                 ERR_MISSING_ARGS } } = require('internal/errors');
const { validateFunction, validateNumber, validateObject } = require('internal/validators');
const { isRecordableHistogram } = require('internal/perf/histogram');
const { queueMicrotask } = require('internal/process/task_queues');
const binding = internalBinding('performance');
const { highResTime, timeResultBuffer } = internalBinding('process_methods');

const { entryObserverCounts, milestones, perfConstants: constants } = binding;
const kObservedTypes = ['gc', 'function', 'http2', 'http', 'net'];
const kSupportedTypes = ['function', 'gc', 'http', 'http2', 'mark', 'measure', 'net'];

const timeWords = new Uint32Array(timeResultBuffer);
const timeOriginHr = binding.getTimeOrigin();
const timeOrigin = binding.getTimeOriginWallClock();

function now() {
  highResTime();
  const ms = (timeWords[0] * 0x100000000 + timeWords[1]) * 1e3 + timeWords[2] / 1e6;
  return ms - timeOriginHr;
}

// A milestone in ms since the time origin; -1 when it was never stamped.
function milestone(index) {
  const ns = milestones[index];
  return ns === -1 ? -1 : ns / 1e6 - timeOriginHr;
}

const kToken = Symbol('kToken');
const kName = Symbol('kName');
const kType = Symbol('kType');
const kStart = Symbol('kStart');
const kDuration = Symbol('kDuration');
const kDetail = Symbol('kDetail');

function checkEntry(entry) {
  if (entry === null || typeof entry !== 'object' || !(kName in entry)) {
    throw new ERR_INVALID_THIS('PerformanceEntry');
  }
  return entry;
}

class PerformanceEntry {
  constructor(token, name, type, start, duration, detail) {
    if (token !== kToken) throw new TypeError('Illegal constructor');
    this[kName] = name;
    this[kType] = type;
    this[kStart] = start;
    this[kDuration] = duration;
    this[kDetail] = detail;
  }

  get name() { return checkEntry(this)[kName]; }
  get entryType() { return checkEntry(this)[kType]; }
  get startTime() { return checkEntry(this)[kStart]; }
  get duration() { return checkEntry(this)[kDuration]; }
  get detail() { return checkEntry(this)[kDetail]; }

  toJSON() {
    return {
      name: this.name,
      entryType: this.entryType,
      startTime: this.startTime,
      duration: this.duration,
      detail: this.detail,
    };
  }
}

function validateTimestamp(value, name) {
  validateNumber(value, name);
  if (!(value >= 0)) throw new ERR_INVALID_ARG_VALUE(name, value, 'must be a time >= 0');
}

class PerformanceMark extends PerformanceEntry {
  constructor(name, options = undefined) {
    if (arguments.length === 0) throw new ERR_MISSING_ARGS('name');
    name = String(name);
    if (options !== undefined) validateObject(options, 'options');
    const start = options?.startTime ?? now();
    validateTimestamp(start, 'options.startTime');
    super(kToken, name, 'mark', start, 0, options?.detail ?? null);
  }
}

class PerformanceMeasure extends PerformanceEntry {
  constructor() {
    throw new TypeError('Illegal constructor');
  }
}

function newMeasure(name, start, duration, detail) {
  return ReflectConstruct(PerformanceEntry, [kToken, name, 'measure', start, duration, detail],
                          PerformanceMeasure);
}

// The marks and measures of the timeline, in the order they were made.
let timeline = [];

function filterEntries(entries, name, type) {
  return ArrayPrototypeFilter(entries, (entry) =>
    (name === undefined || entry[kName] === name) && (type === undefined || entry[kType] === type));
}

// ---- Observers ---------------------------------------------------------

const observers = new GuardedSet();
let gcTracked = false;

function slotOf(type) {
  for (let i = 0; i < kObservedTypes.length; i++) if (kObservedTypes[i] === type) return i;
  return -1;
}

function countObserver(type, delta) {
  const slot = slotOf(type);
  if (slot === -1) return;
  entryObserverCounts[slot] += delta;
  const tracking = entryObserverCounts[0] !== 0;
  if (tracking !== gcTracked) {
    gcTracked = tracking;
    if (tracking) binding.startGcTracking();
    else binding.stopGcTracking();
  }
}

function enqueue(entry) {
  for (const observer of observers) observer._enqueue(entry);
}

class PerformanceObserverEntryList {
  constructor(token, entries) {
    if (token !== kToken) throw new TypeError('Illegal constructor');
    this._entries = entries;
  }

  getEntries() { return ArrayPrototypeSlice(this._entries); }
  getEntriesByType(type) { return filterEntries(this._entries, undefined, String(type)); }
  getEntriesByName(name, type = undefined) {
    return filterEntries(this._entries, String(name), type === undefined ? undefined : String(type));
  }
}

const kCallback = Symbol('kCallback');
const kTypes = Symbol('kTypes');
const kBuffer = Symbol('kBuffer');
const kQueued = Symbol('kQueued');

class PerformanceObserver {
  constructor(callback) {
    validateFunction(callback, 'callback');
    this[kCallback] = callback;
    this[kTypes] = new GuardedSet();
    this[kBuffer] = [];
    this[kQueued] = false;
  }

  static get supportedEntryTypes() { return ArrayPrototypeSlice(kSupportedTypes); }

  observe(options = {}) {
    validateObject(options, 'options');
    const { entryTypes, type, buffered } = options;
    if (entryTypes === undefined && type === undefined) throw new ERR_MISSING_ARGS('entryTypes', 'type');
    if (entryTypes !== undefined && type !== undefined) {
      throw new ERR_INVALID_ARG_VALUE('options.entryTypes', entryTypes,
                                      'options.entryTypes can not be set with options.type');
    }
    let types;
    if (entryTypes !== undefined) {
      if (!ArrayIsArray(entryTypes)) {
        throw new ERR_INVALID_ARG_TYPE('options.entryTypes', 'string[]', entryTypes);
      }
      types = ArrayPrototypeFilter(entryTypes, (t) => ArrayPrototypeIncludes(kSupportedTypes, t));
    } else {
      types = ArrayPrototypeIncludes(kSupportedTypes, type) ? [type] : [];
    }
    this.disconnect();
    for (let i = 0; i < types.length; i++) {
      if (this[kTypes].has(types[i])) continue;
      this[kTypes].add(types[i]);
      countObserver(types[i], 1);
    }
    if (this[kTypes].size === 0) return;
    observers.add(this);
    if (type !== undefined && buffered) {
      const entries = filterEntries(timeline, undefined, type);
      for (let i = 0; i < entries.length; i++) this._enqueue(entries[i]);
    }
  }

  disconnect() {
    for (const t of this[kTypes]) countObserver(t, -1);
    this[kTypes] = new GuardedSet();
    this[kBuffer] = [];
    observers.delete(this);
  }

  takeRecords() {
    const records = this[kBuffer];
    this[kBuffer] = [];
    return records;
  }

  _enqueue(entry) {
    if (!this[kTypes].has(entry[kType])) return;
    ArrayPrototypePush(this[kBuffer], entry);
    if (this[kQueued]) return;
    this[kQueued] = true;
    queueMicrotask(() => {
      this[kQueued] = false;
      if (this[kBuffer].length === 0) return;
      const list = new PerformanceObserverEntryList(kToken, this.takeRecords());
      FunctionPrototypeCall(this[kCallback], this, list, this);
    });
  }
}

// What native code delivers: garbage collections (and later other types).
binding.setEntryCallback((name, type, start, duration, details) => {
  enqueue(new PerformanceEntry(kToken, name, type, start - timeOriginHr, duration, details));
});

// ---- performance -------------------------------------------------------

function mark(name, options = undefined) {
  const entry = ReflectApply(ReflectConstruct, undefined,
                             [PerformanceMark, arguments.length === 0 ? [] : [name, options]]);
  ArrayPrototypePush(timeline, entry);
  enqueue(entry);
  return entry;
}

// A mark's time by name (the latest mark of that name) or a time given.
function markTime(value, name) {
  if (typeof value === 'number') {
    validateTimestamp(value, name);
    return value;
  }
  const text = String(value);
  for (let i = timeline.length - 1; i >= 0; i--) {
    const entry = timeline[i];
    if (entry[kType] === 'mark' && entry[kName] === text) return entry[kStart];
  }
  const { DOMException } = require('internal/dom_exception');
  throw new DOMException(`The "${text}" performance mark has not been set`, 'SyntaxError');
}

function measure(name, startOrOptions = undefined, endMark = undefined) {
  if (arguments.length === 0) throw new ERR_MISSING_ARGS('name');
  name = String(name);
  let start;
  let end;
  let detail = null;
  if (startOrOptions !== null && typeof startOrOptions === 'object') {
    if (endMark !== undefined) {
      throw new ERR_INVALID_ARG_VALUE('startOrMeasureOptions', startOrOptions,
                                      'must not be an object when endMark is given');
    }
    const { start: from, end: to, duration } = startOrOptions;
    if (from !== undefined && to !== undefined && duration !== undefined) {
      throw new ERR_INVALID_ARG_VALUE('startOrMeasureOptions', startOrOptions,
                                      'must not have start, end and duration together');
    }
    detail = startOrOptions.detail ?? null;
    if (to !== undefined) end = markTime(to, 'startOrMeasureOptions.end');
    if (from !== undefined) start = markTime(from, 'startOrMeasureOptions.start');
    if (duration !== undefined) {
      validateTimestamp(duration, 'startOrMeasureOptions.duration');
      if (end === undefined) end = (start ?? 0) + duration;
      else if (start === undefined) start = end - duration;
    }
  } else if (startOrOptions !== undefined) {
    start = markTime(startOrOptions, 'startMark');
  }
  if (end === undefined) end = endMark !== undefined ? markTime(endMark, 'endMark') : now();
  if (start === undefined) start = 0;
  const entry = newMeasure(name, start, end - start, detail);
  ArrayPrototypePush(timeline, entry);
  enqueue(entry);
  return entry;
}

function clearEntries(type, name) {
  timeline = ArrayPrototypeFilter(timeline, (entry) =>
    entry[kType] !== type || (name !== undefined && entry[kName] !== String(name)));
}

function timerify(fn, options = {}) {
  validateFunction(fn, 'fn');
  validateObject(options, 'options');
  const { histogram } = options;
  if (histogram !== undefined && !isRecordableHistogram(histogram)) {
    throw new ERR_INVALID_ARG_TYPE('options.histogram', 'RecordableHistogram', histogram);
  }
  function timerified(...args) {
    const start = now();
    const result = new.target ? ReflectConstruct(fn, args, new.target)
      : ReflectApply(fn, this, args);
    const duration = now() - start;
    if (histogram !== undefined) histogram.record(MathMax(1, MathRound(duration * 1e6)));
    if (entryObserverCounts[1] !== 0) {
      enqueue(new PerformanceEntry(kToken, fn.name, 'function', start, duration, args));
    }
    return result;
  }
  ObjectDefineProperties(timerified, {
    length: { configurable: true, value: fn.length },
    name: { configurable: true, value: `timerified ${fn.name}` },
  });
  return timerified;
}

// How busy the loop was: since it started, or since an earlier reading.
function eventLoopUtilization(util1 = undefined, util2 = undefined) {
  const loopStart = milestone(constants.PERF_MILESTONE_LOOP_START);
  if (loopStart <= 0) return { idle: 0, active: 0, utilization: 0 };
  if (util2 !== undefined) {
    const idle = util1.idle - util2.idle;
    const active = util1.active - util2.active;
    return { idle, active, utilization: active / (idle + active) };
  }
  const idle = binding.getLoopIdleTime();
  const active = now() - loopStart - idle;
  if (util1 === undefined) return { idle, active, utilization: active / (idle + active) };
  const idleDelta = idle - util1.idle;
  const activeDelta = active - util1.active;
  return { idle: idleDelta, active: activeDelta, utilization: activeDelta / (idleDelta + activeDelta) };
}

// The start-up moments of this process and environment, in ms since the
// time origin (-1 for one that has not happened).
class RuntimeTiming extends PerformanceEntry {
  get environment() { return milestone(constants.PERF_MILESTONE_ENV_CREATED); }
  get processSetupStart() { return milestone(constants.PERF_MILESTONE_PROCESS_INIT); }
  get engineStart() { return milestone(constants.PERF_MILESTONE_ENGINE_READY); }
  get loopStart() { return milestone(constants.PERF_MILESTONE_LOOP_START); }
  get loopExit() { return milestone(constants.PERF_MILESTONE_LOOP_EXIT); }
  get bootstrapComplete() { return milestone(constants.PERF_MILESTONE_BOOTSTRAP_DONE); }
  get idleTime() { return binding.getLoopIdleTime(); }
  get duration() { return now(); }

  toJSON() {
    return {
      name: 'fesk', entryType: 'fesk', startTime: 0, duration: this.duration,
      environment: this.environment, processSetupStart: this.processSetupStart,
      engineStart: this.engineStart, loopStart: this.loopStart, loopExit: this.loopExit,
      bootstrapComplete: this.bootstrapComplete, idleTime: this.idleTime,
    };
  }
}
let runtimeTiming;

class Performance {
  constructor(token) {
    if (token !== kToken) throw new TypeError('Illegal constructor');
  }

  now() { return now(); }
  get timeOrigin() { return timeOrigin; }
  get runtimeTiming() {
    runtimeTiming ??= new RuntimeTiming(kToken, 'fesk', 'fesk', 0, 0, null);
    return runtimeTiming;
  }

  mark(...args) { return ReflectApply(mark, undefined, args); }
  measure(...args) { return ReflectApply(measure, undefined, args); }
  clearMarks(name = undefined) { clearEntries('mark', name); }
  clearMeasures(name = undefined) { clearEntries('measure', name); }
  getEntries() { return ArrayPrototypeSlice(timeline); }
  getEntriesByName(name, type = undefined) {
    return filterEntries(timeline, String(name), type === undefined ? undefined : String(type));
  }
  getEntriesByType(type) { return filterEntries(timeline, undefined, String(type)); }
  timerify(fn, options) { return timerify(fn, options); }
  eventLoopUtilization(util1, util2) { return eventLoopUtilization(util1, util2); }

  toJSON() {
    return {
      timeOrigin,
      runtimeTiming: this.runtimeTiming.toJSON(),
      eventLoopUtilization: eventLoopUtilization(),
    };
  }
}

const performance = new Performance(kToken);

module.exports = {
  Performance,
  PerformanceEntry,
  PerformanceMark,
  PerformanceMeasure,
  PerformanceObserver,
  PerformanceObserverEntryList,
  performance,
};
