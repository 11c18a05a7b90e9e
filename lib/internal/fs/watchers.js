'use strict';

// fs.watchFile and fs.unwatchFile over the binding's StatWatcher, which
// polls a path's status and reports each change. One StatWatcher (an
// EventEmitter) serves every listener of the same resolved path; it emits
// 'change' (current, previous) as Stats and stops polling once its last
// listener is gone.
//
// Easy to get wrong: the binding reports into its shared stat array, which
// the next stat call overwrites, so both records become Stats before any
// listener runs; and a path that does not exist (or stops existing) is
// reported as a change to an all-zero status, never as an error.

const { GuardedMap, NumberMAX_SAFE_INTEGER, Symbol } = intrinsics;
const EventEmitter = require('events');
const { resolve } = require('path');
const { codes: { ERR_INVALID_ARG_TYPE } } = require('internal/errors');
const {
  getStats, validateBoolean, validateFunction, validateInteger, validatePath,
} = require('internal/fs/utils');

const binding = internalBinding('fs');
const { errnoException } = require('internal/net');

const kHandle = Symbol('kHandle');
const kUseBigint = Symbol('kUseBigint');
const kDefaultInterval = 5007;

const watchers = new GuardedMap();

class StatWatcher extends EventEmitter {
  constructor(bigint) {
    super();
    this[kHandle] = null;
    this[kUseBigint] = !!bigint;
  }

  // Polls `filename` every `interval` ms; a second start does nothing.
  start(filename, persistent, interval) {
    if (this[kHandle] !== null) return;
    validatePath(filename, 'filename');
    interval = validateInteger(interval, 'interval', 0, 4294967295);
    const handle = new binding.StatWatcher(this[kUseBigint]);
    handle.onchange = (status, records) => {
      const bigint = this[kUseBigint];
      const current = getStats(records, bigint, 0);
      const previous = getStats(records, bigint, 18);
      this.emit('change', current, previous);
    };
    const err = handle.start(filename, interval);
    if (err !== undefined && err < 0) {
      handle.close();
      const error = errnoException(err, 'watch');
      error.filename = filename;
      throw error;
    }
    if (persistent === false) handle.unref();
    this[kHandle] = handle;
  }

  stop() {
    const handle = this[kHandle];
    if (handle === null) return;
    this[kHandle] = null;
    handle.close();
    process.nextTick(() => this.emit('stop'));
  }

  ref() {
    this[kHandle]?.ref();
    return this;
  }

  unref() {
    this[kHandle]?.unref();
    return this;
  }
}

// watchFile(filename[, options], listener): options are persistent (true),
// interval (5007 ms) and bigint (false).
function watchFile(filename, options, listener) {
  validatePath(filename, 'filename');
  if (typeof options === 'function') {
    listener = options;
    options = undefined;
  }
  let persistent = true;
  let interval = kDefaultInterval;
  let bigint = false;
  if (options !== undefined && options !== null) {
    if (typeof options !== 'object') {
      throw new ERR_INVALID_ARG_TYPE('options', 'of type object', options);
    }
    const { persistent: p, interval: i, bigint: b } = options;
    if (p !== undefined) persistent = validateBoolean(p, 'options.persistent');
    if (i !== undefined) interval = validateInteger(i, 'options.interval', 0, NumberMAX_SAFE_INTEGER);
    if (b !== undefined) bigint = validateBoolean(b, 'options.bigint');
  }
  validateFunction(listener, 'listener');
  const key = resolve(filename);
  let watcher = watchers.get(key);
  if (watcher === undefined) {
    watcher = new StatWatcher(bigint);
    watcher.start(key, persistent, interval > 4294967295 ? 4294967295 : interval);
    watchers.set(key, watcher);
  }
  watcher.on('change', listener);
  return watcher;
}

// unwatchFile(filename[, listener]): that listener, or every one.
function unwatchFile(filename, listener) {
  validatePath(filename, 'filename');
  const key = resolve(filename);
  const watcher = watchers.get(key);
  if (watcher === undefined) return;
  if (typeof listener === 'function') watcher.removeListener('change', listener);
  else watcher.removeAllListeners('change');
  if (watcher.listenerCount('change') === 0) {
    watcher.stop();
    watchers.delete(key);
  }
}

module.exports = { StatWatcher, unwatchFile, watchFile };
