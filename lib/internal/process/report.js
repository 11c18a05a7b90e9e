'use strict';

// process.report: diagnostic reports of the whole process, as a JSON file
// (writeReport) or as an object (getReport), and the settings that decide
// where reports go and when they are written on their own: on a signal
// (the --report-signal signal, SIGUSR2 by default), on an exception that
// nothing caught, and on a fatal error (native code writes that one).
//
// Easy to get wrong: the signal watcher belongs to the report, not to
// process.on(): it is unreferenced (a program that only waits for a report
// signal still ends), and changing the signal while reports on signal are
// on moves the watcher to the new signal.

const { JSONParse, ObjectFreeze, ObjectPrototypeHasOwnProperty } = intrinsics;
const { codes: { ERR_INVALID_ARG_TYPE, ERR_UNKNOWN_SIGNAL } } = require('internal/errors');
const { validateBoolean, validateString } = require('internal/validators');
const { validatePath } = require('internal/fs/utils');
const binding = internalBinding('report');
const { os: { signals } } = internalBinding('constants');

const kApiEvent = 'Report requested by the program';
const kApiTrigger = 'API';
const kExceptionTrigger = 'Exception';
// The class name of the signal handle: the trigger the report recognises.
const kSignalTrigger = 'Signal';

function validateSignalName(value, name) {
  validateString(value, name);
  if (!ObjectPrototypeHasOwnProperty(signals, value)) throw new ERR_UNKNOWN_SIGNAL(value);
}

function validateError(err) {
  if (err !== undefined && (typeof err !== 'object' || err === null)) {
    throw new ERR_INVALID_ARG_TYPE('err', 'Object', err);
  }
}

let signalWatcher = null;

function onReportSignal() {
  binding.produceReport(this.signalName, kSignalTrigger, undefined, undefined);
}

function startSignalWatcher(signal) {
  stopSignalWatcher();
  const { Signal } = internalBinding('signal_wrap');
  const watcher = new Signal();
  watcher.unref();
  watcher.signalName = signal;
  watcher.onsignal = onReportSignal;
  if (watcher.start(signals[signal]) !== 0) {
    watcher.close();
    return;
  }
  signalWatcher = watcher;
}

function stopSignalWatcher() {
  if (signalWatcher === null) return;
  signalWatcher.close();
  signalWatcher = null;
}

const report = {
  writeReport(file, err) {
    if (typeof file === 'object' && file !== null) {
      err = file;
      file = undefined;
    } else if (file !== undefined) {
      validatePath(file, 'file');
    }
    validateError(err);
    return binding.produceReport(kApiEvent, kApiTrigger, file, err);
  },
  getReport(err) {
    validateError(err);
    return JSONParse(binding.reportAsText(err));
  },
  get directory() {
    return binding.getOutputDirectory();
  },
  set directory(dir) {
    validatePath(dir, 'directory');
    binding.setOutputDirectory(dir);
  },
  get filename() {
    return binding.getOutputFileName();
  },
  set filename(name) {
    validatePath(name, 'filename');
    binding.setOutputFileName(name);
  },
  get compact() {
    return binding.getCompactFlag();
  },
  set compact(value) {
    validateBoolean(value, 'compact');
    binding.setCompactFlag(value);
  },
  get excludeNetwork() {
    return binding.getExcludeNetwork();
  },
  set excludeNetwork(value) {
    validateBoolean(value, 'excludeNetwork');
    binding.setExcludeNetwork(value);
  },
  get signal() {
    return binding.getSignal();
  },
  set signal(signal) {
    validateSignalName(signal, 'signal');
    binding.setSignal(signal);
    if (signalWatcher !== null) startSignalWatcher(signal);
  },
  get reportOnFatalError() {
    return binding.getOnFatalError();
  },
  set reportOnFatalError(value) {
    validateBoolean(value, 'reportOnFatalError');
    binding.setOnFatalError(value);
  },
  get reportOnSignal() {
    return binding.getOnSignal();
  },
  set reportOnSignal(value) {
    validateBoolean(value, 'reportOnSignal');
    binding.setOnSignal(value);
    if (value) startSignalWatcher(binding.getSignal());
    else stopSignalWatcher();
  },
  get reportOnUncaughtException() {
    return binding.getOnUncaughtException();
  },
  set reportOnUncaughtException(value) {
    validateBoolean(value, 'reportOnUncaughtException');
    binding.setOnUncaughtException(value);
  },
};
ObjectFreeze(report);

// At start: --report-on-signal (or --report-signal) starts the watcher; a
// signal name the system does not know stops the program before it runs.
function setUpReportOnSignal() {
  if (!binding.getOnSignal()) return;
  const signal = binding.getSignal();
  validateSignalName(signal, '--report-signal');
  startSignalWatcher(signal);
}

// The event text of an exception's report: its message, or what it reads
// as, without running anything that could throw again.
function exceptionEvent(error) {
  try {
    if (typeof error === 'object' && error !== null && typeof error.message === 'string') {
      return error.message;
    }
    return `${error}`;
  } catch {
    return kExceptionTrigger;
  }
}

// From the uncaught-exception road, when nothing took the exception.
function reportUncaughtException(error) {
  if (!binding.getOnUncaughtException()) return;
  binding.produceReport(exceptionEvent(error), kExceptionTrigger, undefined, error);
}

module.exports = { report, reportUncaughtException, setUpReportOnSignal };
