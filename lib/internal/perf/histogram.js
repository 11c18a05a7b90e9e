'use strict';

// The histograms of perf_hooks over the performance binding's classes:
// createHistogram() gives a RecordableHistogram (values recorded by the
// program), monitorEventLoopDelay() an IntervalHistogram (the loop's delay,
// sampled by a timer that never keeps the process alive). Values are
// integers from `lowest` to `highest`; those above count as `exceeds`.
//
// A RecordableHistogram travels in messages: the receiver's shares the
// sender's counts (one native core behind both).
//
// Every argument is checked here, with coded errors, before the binding
// sees it: the binding asserts on what it is given.

const { BigInt, Map, Number, ObjectFromEntries, Symbol } = intrinsics;
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_THIS, ERR_OUT_OF_RANGE } } =
  require('internal/errors');
const { validateInteger, validateNumber, validateObject } = require('internal/validators');
const { ValueHistogram, createLoopDelayHistogram } = internalBinding('performance');
const { ScriptTransferable, kClone, kDeserialize, kDeserializing } =
  require('internal/worker/transferable');

const kMaxSafeInteger = 2 ** 53 - 1;
const kHandle = Symbol('kHandle');
const kEnabled = Symbol('kEnabled');
const kToken = Symbol('kToken');

function handleOf(histogram) {
  const handle = histogram?.[kHandle];
  if (handle === undefined) throw new ERR_INVALID_THIS('Histogram');
  return handle;
}

function validatePercentile(percentile) {
  validateNumber(percentile, 'percentile');
  if (!(percentile > 0 && percentile <= 100)) {
    throw new ERR_OUT_OF_RANGE('percentile', '> 0 && <= 100', percentile);
  }
}

class Histogram extends ScriptTransferable {
  constructor(token, handle) {
    super();
    if (token === kDeserializing) return;
    if (token !== kToken) throw new ERR_INVALID_THIS('Histogram');
    this[kHandle] = handle;
  }

  get count() { return handleOf(this).getCount(); }
  get countBigInt() { return handleOf(this).getCountBig(); }
  get exceeds() { return handleOf(this).getExceeds(); }
  get exceedsBigInt() { return handleOf(this).getExceedsBig(); }
  get min() { return handleOf(this).getMin(); }
  get minBigInt() { return handleOf(this).getMinBig(); }
  get max() { return handleOf(this).getMax(); }
  get maxBigInt() { return handleOf(this).getMaxBig(); }
  get mean() { return handleOf(this).getMean(); }
  get stddev() { return handleOf(this).getStdDev(); }

  percentile(percentile) {
    const handle = handleOf(this);
    validatePercentile(percentile);
    return handle.getPercentile(percentile);
  }

  percentileBigInt(percentile) {
    const handle = handleOf(this);
    validatePercentile(percentile);
    return handle.getPercentileBig(percentile);
  }

  get percentiles() {
    const map = new Map();
    handleOf(this).fillPercentiles(map);
    return map;
  }

  get percentilesBigInt() {
    const map = new Map();
    handleOf(this).fillPercentilesBig(map);
    return map;
  }

  reset() { handleOf(this).reset(); }

  toJSON() {
    return {
      count: this.count,
      min: this.min,
      max: this.max,
      mean: this.mean,
      exceeds: this.exceeds,
      stddev: this.stddev,
      percentiles: ObjectFromEntries(this.percentiles),
    };
  }
}

class RecordableHistogram extends Histogram {
  record(value) {
    const handle = handleOf(this);
    if (typeof value === 'bigint') {
      // The binding refuses what does not fit in 64 bits.
      if (value < 1n) throw new ERR_OUT_OF_RANGE('value', '>= 1', value);
    } else {
      validateInteger(value, 'value', 1);
    }
    handle.record(value);
  }

  recordDelta() { handleOf(this).recordSinceLast(); }

  [kClone]() {
    return { data: { handle: handleOf(this) },
             deserializeInfo: 'internal/perf/histogram:RecordableHistogram' };
  }

  [kDeserialize]({ handle }) {
    this[kHandle] = handle;
  }

  add(other) {
    const handle = handleOf(this);
    if (!(other instanceof RecordableHistogram) || other[kHandle] === undefined) {
      throw new ERR_INVALID_ARG_TYPE('other', 'RecordableHistogram', other);
    }
    return handle.add(other[kHandle]);
  }
}

class IntervalHistogram extends Histogram {
  constructor(token, handle) {
    super(token, handle);
    this[kEnabled] = false;
  }

  // Whether the call changed anything.
  enable() {
    const handle = handleOf(this);
    if (this[kEnabled]) return false;
    this[kEnabled] = true;
    handle.start(false);
    return true;
  }

  disable() {
    const handle = handleOf(this);
    if (!this[kEnabled]) return false;
    this[kEnabled] = false;
    handle.stop();
    return true;
  }
}

// A number or a BigInt bound of createHistogram, as an integer.
function validateBound(value, name, min) {
  if (typeof value === 'bigint') {
    if (value < BigInt(min) || value > 0x7fffffffffffffffn) {
      throw new ERR_OUT_OF_RANGE(name, `>= ${min} && <= 2 ** 63 - 1`, value);
    }
    return value;
  }
  validateInteger(value, name, min, kMaxSafeInteger);
  return value;
}

function createHistogram(options = {}) {
  validateObject(options, 'options');
  const { lowest = 1, highest = kMaxSafeInteger, figures = 3 } = options;
  validateBound(lowest, 'options.lowest', 1);
  const least = typeof lowest === 'bigint' ? Number(lowest) * 2 : lowest * 2;
  validateBound(highest, 'options.highest', least);
  validateInteger(figures, 'options.figures', 1, 5);
  return new RecordableHistogram(kToken, new ValueHistogram(lowest, highest, figures));
}

function monitorEventLoopDelay(options = {}) {
  validateObject(options, 'options');
  const { resolution = 10 } = options;
  validateInteger(resolution, 'options.resolution', 1, 2 ** 31 - 1);
  return new IntervalHistogram(kToken, createLoopDelayHistogram(resolution));
}

function isRecordableHistogram(value) {
  return value instanceof RecordableHistogram && value[kHandle] !== undefined;
}

module.exports = {
  Histogram,
  IntervalHistogram,
  RecordableHistogram,
  createHistogram,
  isRecordableHistogram,
  monitorEventLoopDelay,
};
