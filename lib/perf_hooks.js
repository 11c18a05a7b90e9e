'use strict';

// The perf_hooks module: the performance timeline and its observers
// (internal/perf/performance) and the histograms (internal/perf/histogram).

const { ObjectFreeze } = intrinsics;
const perf = require('internal/perf/performance');
const histogram = require('internal/perf/histogram');
const { perfConstants } = internalBinding('performance');

module.exports = {
  Performance: perf.Performance,
  PerformanceEntry: perf.PerformanceEntry,
  PerformanceMark: perf.PerformanceMark,
  PerformanceMeasure: perf.PerformanceMeasure,
  PerformanceObserver: perf.PerformanceObserver,
  PerformanceObserverEntryList: perf.PerformanceObserverEntryList,
  RecordableHistogram: histogram.RecordableHistogram,
  IntervalHistogram: histogram.IntervalHistogram,
  createHistogram: histogram.createHistogram,
  monitorEventLoopDelay: histogram.monitorEventLoopDelay,
  performance: perf.performance,
  // The kinds and flags a "gc" entry's detail carries.
  constants: ObjectFreeze({
    GC_SCAVENGE: perfConstants.PERF_GC_SCAVENGE,
    GC_MARK_COMPACT: perfConstants.PERF_GC_MARK_COMPACT,
    GC_INCREMENTAL: perfConstants.PERF_GC_INCREMENTAL,
    GC_WEAK_CALLBACKS: perfConstants.PERF_GC_WEAK_CALLBACKS,
    GC_FLAG_NONE: perfConstants.PERF_GC_FLAG_NONE,
    GC_FLAG_FORCED: perfConstants.PERF_GC_FLAG_FORCED,
    GC_FLAG_ALL_GARBAGE: perfConstants.PERF_GC_FLAG_ALL_GARBAGE,
    GC_FLAG_ALL_EXTERNAL: perfConstants.PERF_GC_FLAG_ALL_EXTERNAL,
    GC_FLAG_IDLE: perfConstants.PERF_GC_FLAG_IDLE,
  }),
};
