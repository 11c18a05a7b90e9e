'use strict';

// fs.watchFile and fs.unwatchFile over the binding's StatWatcher, which
// polls a path's status and reports each change. One StatWatcher (an
// EventEmitter) serves every listener of the same resolved path; it emits
// 'change' (current, previous) as Stats and stops polling once its last
// listener is gone.
//
// fs.watch and fs.promises.watch over the fs_event_wrap binding's FSEvent,
// which the kernel tells of each change in a file or a directory: an
// FSWatcher emits 'change' (event type, file name), 'error' and 'close'.
//
// Easy to get wrong: the binding reports into its shared stat array, which
// the next stat call overwrites, so both records become Stats before any
// listener runs; and a path that does not exist (or stops existing) is
// reported as a change to an all-zero status, never as an error.
//
// The kernel watches one directory at a time, so a recursive FSWatcher
// keeps a handle per directory of the tree: a directory that appears
// (a 'rename' of a name that now is a directory) gets one, and what it
// already holds is reported as renames, as it may have filled before its
// handle started; a directory that goes loses its handle and those below
// it. Such handles take names as bytes, which are joined to the
// directory's path under the root before they take the watcher's
// encoding; an event a handle reports about its own directory once that
// is gone is left to the parent's handle, which reports it too, and the
// handle is closed then.

const { GuardedMap, NumberMAX_SAFE_INTEGER, Promise, StringPrototypeSlice,
        Symbol } = intrinsics;
const EventEmitter = require('events');
const { basename, join, resolve } = require('path');
const { abortError, uvException, codes: { ERR_INVALID_ARG_TYPE } } =
  require('internal/errors');
const {
  getEncoding, getOptions, getStats, validateBoolean, validateFunction, validateInteger,
  validatePath,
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

// ---- fs.watch ------------------------------------------------------------

let FSEvent;
let Buffer;
let abortSignals;
const kRoot = '';

class FSWatcher extends EventEmitter {
  #root;
  #encoding;
  #persistent;
  #recursive;
  #handles = new GuardedMap();  // directory under the root ('' the root) -> handle
  #closed = false;

  constructor(filename, persistent, recursive, encoding) {
    super();
    this.#root = filename;
    this.#persistent = persistent;
    this.#recursive = recursive;
    this.#encoding = encoding;
    FSEvent ??= internalBinding('fs_event_wrap').FSEvent;
    if (encoding === 'buffer' || recursive) Buffer ??= require('buffer').Buffer;
    const err = this.#watch(kRoot);
    if (err !== 0) {
      const error = uvException(err, 'watch', filename);
      error.filename = filename;
      throw error;
    }
    if (recursive) this.#watchContents(kRoot, false);
  }

  // Starts a handle on a directory under the root; 0 or a libuv code.
  #watch(directory) {
    const handle = new FSEvent();
    const path = directory === kRoot ? this.#root : join(this.#root, directory);
    handle.onchange = (status, eventType, name) =>
      this.#onChange(directory, handle, status, eventType, name);
    const err = handle.start(path, this.#persistent, false,
                             this.#recursive ? 'buffer' : this.#encoding);
    if (err === 0) this.#handles.set(directory, handle);
    return err;
  }

  // Watches the directories below `directory`; with `report`, every entry
  // found is reported as a rename.
  #watchContents(directory, report) {
    let entries;
    try {
      entries = require('fs').readdirSync(join(this.#root, directory), { withFileTypes: true });
    } catch {
      return;  // not a directory, or gone already
    }
    for (let i = 0; i < entries.length; i++) {
      const entry = entries[i];
      const name = directory === kRoot ? entry.name : `${directory}/${entry.name}`;
      if (report) this.emit('change', 'rename', this.#encode(Buffer.from(name)));
      if (this.#closed) return;
      if (entry.isDirectory() && !this.#handles.has(name) && this.#watch(name) === 0) {
        this.#watchContents(name, report);
      }
    }
  }

  #onChange(directory, handle, status, eventType, name) {
    if (this.#closed) return;
    if (status < 0) {
      const error = uvException(status, 'watch', this.#root);
      error.filename = name ?? this.#root;
      this.close();
      this.emit('error', error);
      return;
    }
    if (!this.#recursive) {
      this.emit('change', eventType, name);
      return;
    }
    if (this.#handles.get(directory) !== handle) return;  // dropped with its directory
    let path = name === null ? directory : name.toString();
    if (directory !== kRoot && !isDirectory(join(this.#root, directory))) {
      this.#unwatch(directory);
      if (path === basename(directory)) return;
    }
    if (directory !== kRoot && name !== null) path = `${directory}/${path}`;
    this.emit('change', eventType,
              name === null ? null : this.#encode(directory === kRoot ? name :
                Buffer.concat([Buffer.from(`${directory}/`), name])));
    if (eventType !== 'rename' || this.#closed || path === kRoot) return;
    if (isDirectory(join(this.#root, path))) {
      if (!this.#handles.has(path) && this.#watch(path) === 0) this.#watchContents(path, true);
    } else {
      this.#unwatch(path);
    }
  }

  // Closes the handles of `directory` and of every directory below it.
  #unwatch(directory) {
    const prefix = `${directory}/`;
    for (const { 0: path, 1: handle } of this.#handles) {
      if (path === directory || (path.length > prefix.length &&
                                 StringPrototypeSlice(path, 0, prefix.length) === prefix)) {
        handle.close();
        this.#handles.delete(path);
      }
    }
  }

  #encode(bytes) {
    return this.#encoding === 'buffer' ? bytes : bytes.toString(this.#encoding);
  }

  close() {
    if (this.#closed) return;
    this.#closed = true;
    for (const { 1: handle } of this.#handles) handle.close();
    this.#handles.clear();
    process.nextTick(() => this.emit('close'));
  }

  ref() {
    this.#persistent = true;
    for (const { 1: handle } of this.#handles) handle.ref();
    return this;
  }

  unref() {
    this.#persistent = false;
    for (const { 1: handle } of this.#handles) handle.unref();
    return this;
  }
}

function isDirectory(path) {
  try {
    return require('fs').lstatSync(path).isDirectory();
  } catch {
    return false;
  }
}

// The options of fs.watch and fs.promises.watch: persistent (true),
// recursive (false), encoding ('utf8'), signal.
function watchOptions(options) {
  options = getOptions(options);
  const { persistent = true, recursive = false, signal } = options;
  validateBoolean(persistent, 'options.persistent');
  validateBoolean(recursive, 'options.recursive');
  abortSignals ??= require('internal/abort_controller');
  abortSignals.validateAbortSignal(signal, 'options.signal');
  return { persistent, recursive, encoding: getEncoding(options.encoding) ?? 'utf8', signal };
}

// watch(filename[, options][, listener]): options as above, or the
// encoding; the listener is added for 'change'. An abort of the signal
// closes the watcher.
function watch(filename, options, listener) {
  if (typeof options === 'function') {
    listener = options;
    options = undefined;
  }
  validatePath(filename, 'filename');
  const { persistent, recursive, encoding, signal } = watchOptions(options);
  if (listener !== undefined && listener !== null) validateFunction(listener, 'listener');
  const watcher = new FSWatcher(filename, persistent, recursive, encoding);
  if (listener !== undefined && listener !== null) watcher.on('change', listener);
  if (signal !== undefined) {
    if (signal.aborted) {
      process.nextTick(() => watcher.close());
    } else {
      const onAbort = () => watcher.close();
      abortSignals.onAbort(signal, onAbort);
      watcher.once('close', () => abortSignals.offAbort(signal, onAbort));
    }
  }
  return watcher;
}

// fs.promises.watch: an async iterator of { eventType, filename }, ended
// by return() (a for await loop's break) or with an AbortError by the
// signal; an error of the watcher ends it with that error.
async function* watchPromises(filename, options = undefined) {
  validatePath(filename, 'filename');
  const { persistent, recursive, encoding, signal } = watchOptions(options);
  if (signal?.aborted) throw abortError(signal.reason);
  const watcher = new FSWatcher(filename, persistent, recursive, encoding);
  const queue = [];
  let failure = null;
  let wake = null;
  const wakeUp = () => {
    if (wake !== null) wake();
    wake = null;
  };
  watcher.on('change', (eventType, name) => {
    queue[queue.length] = { eventType, filename: name };
    wakeUp();
  });
  watcher.on('error', (error) => {
    failure = error;
    wakeUp();
  });
  if (signal !== undefined) abortSignals.onAbort(signal, wakeUp);
  try {
    for (let next = 0; ;) {
      while (next < queue.length) {
        const event = queue[next];
        queue[next++] = undefined;
        yield event;
      }
      queue.length = next = 0;
      if (failure !== null) throw failure;
      if (signal?.aborted) throw abortError(signal.reason);
      await new Promise((resolve) => { wake = resolve; });
    }
  } finally {
    watcher.close();
    if (signal !== undefined) abortSignals.offAbort(signal, wakeUp);
  }
}

module.exports = { FSWatcher, StatWatcher, unwatchFile, watch, watchFile, watchPromises };
