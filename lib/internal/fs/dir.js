'use strict';

// Dir: a directory opened as a stream of entries (opendir). Entries come from
// the directory-handle binding in batches of `bufferSize` and are handed out
// one Dirent at a time; null marks the end.
//
// The binding refuses a second operation while one is in flight and any
// operation after close; here asynchronous reads and closes wait their turn
// in a queue instead, and the synchronous forms, which cannot wait, throw
// ERR_DIR_CONCURRENT_OPERATION while anything is queued or running.
// Everything after close throws (or rejects with) ERR_DIR_CLOSED; the
// callback forms throw it at once rather than call back.

const { ArrayPrototypePush, ArrayPrototypeShift } = intrinsics;
const errors = require('internal/errors');
const { Dirent, getEncoding, getOptions, handleErrorFromBinding, validateFunction, validateInteger,
        validatePath } = require('internal/fs/utils');

const binding = internalBinding('fs_dir');
const { FsCallbackReq, promiseMarker } = internalBinding('fs');

const kMaxBufferSize = 65536;

const dirClosed = () => errors.codedError(Error, 'ERR_DIR_CLOSED', 'Directory handle was closed');
const concurrentOperation = () => errors.codedError(
  Error, 'ERR_DIR_CONCURRENT_OPERATION',
  'Cannot do synchronous work on directory handle with concurrent asynchronous operations');

class Dir {
  // `options` as dirOptions made them.
  constructor(handle, path, options) {
    this.handle_ = handle;
    this.path_ = path;
    this.encoding_ = options.encoding;
    this.bufferSize_ = options.bufferSize;
    this.entries_ = [];
    this.closed_ = false;
    this.busy_ = false;
    this.queue_ = [];
  }

  get path() { return this.path_; }

  // Runs `operation(done)` now, or after the operations before it.
  schedule_(operation) {
    if (this.busy_) {
      ArrayPrototypePush(this.queue_, operation);
      return;
    }
    this.busy_ = true;
    operation(() => {
      this.busy_ = false;
      const next = ArrayPrototypeShift(this.queue_);
      if (next !== undefined) this.schedule_(next);
    });
  }

  takeEntry_() {
    const entries = this.entries_;
    if (entries.length === 0) return undefined;
    const name = ArrayPrototypeShift(entries);
    return new Dirent(name, ArrayPrototypeShift(entries), this.path_);
  }

  read(callback) {
    if (callback === undefined) {
      return new Promise((resolve, reject) => {
        this.read((error, entry) => (error ? reject(error) : resolve(entry)));
      });
    }
    validateFunction(callback, 'callback');
    if (this.closed_) throw dirClosed();
    this.schedule_((done) => {
      const finish = (error, entry) => {
        done();
        callback(error, entry);
      };
      if (this.closed_) return finish(dirClosed());
      const entry = this.takeEntry_();
      if (entry !== undefined) return finish(null, entry);
      const req = new FsCallbackReq(false);
      req.oncomplete = (error, entries) => {
        if (error) return finish(error);
        if (entries === null) return finish(null, null);
        this.entries_ = entries;
        finish(null, this.takeEntry_());
      };
      this.handle_.read(this.encoding_, this.bufferSize_, req);
    });
  }

  readSync() {
    if (this.closed_) throw dirClosed();
    if (this.busy_) throw concurrentOperation();
    const entry = this.takeEntry_();
    if (entry !== undefined) return entry;
    const ctx = {};
    const entries = this.handle_.read(this.encoding_, this.bufferSize_, undefined, ctx);
    handleErrorFromBinding(ctx, this.path_);
    if (entries === null) return null;
    this.entries_ = entries;
    return this.takeEntry_();
  }

  close(callback) {
    if (callback === undefined) {
      if (this.closed_) return Promise.reject(dirClosed());
      return new Promise((resolve, reject) => {
        this.close((error) => (error ? reject(error) : resolve()));
      });
    }
    validateFunction(callback, 'callback');
    if (this.closed_) throw dirClosed();
    this.closed_ = true;
    this.schedule_((done) => {
      const req = new FsCallbackReq(false);
      req.oncomplete = (error) => {
        done();
        callback(error);
      };
      this.handle_.close(req);
    });
  }

  closeSync() {
    if (this.closed_) throw dirClosed();
    if (this.busy_) throw concurrentOperation();
    this.closed_ = true;
    const ctx = {};
    this.handle_.close(undefined, ctx);
    handleErrorFromBinding(ctx, this.path_);
  }

  async* entries() {
    try {
      while (true) {
        const entry = await this.read();
        if (entry === null) break;
        yield entry;
      }
    } finally {
      if (!this.closed_) await this.close();
    }
  }

  [Symbol.asyncIterator]() { return this.entries(); }
}

// The checked options, before anything is opened.
function dirOptions(options) {
  options = getOptions(options);
  return {
    encoding: getEncoding(options),
    bufferSize: options.bufferSize === undefined ? 32
      : validateInteger(options.bufferSize, 'options.bufferSize', 1, kMaxBufferSize),
  };
}

function opendir(path, options, callback) {
  if (typeof options === 'function') {
    callback = options;
    options = undefined;
  }
  validateFunction(callback, 'callback');
  validatePath(path);
  options = dirOptions(options);
  const req = new FsCallbackReq(false);
  req.oncomplete = (error, handle) => {
    if (error) return callback(error);
    callback(null, new Dir(handle, path, options));
  };
  binding.opendir(path, options.encoding, req);
}

function opendirSync(path, options) {
  validatePath(path);
  options = dirOptions(options);
  const ctx = {};
  const handle = binding.opendir(path, options.encoding, undefined, ctx);
  handleErrorFromBinding(ctx, path);
  return new Dir(handle, path, options);
}

async function opendirPromise(path, options) {
  validatePath(path);
  options = dirOptions(options);
  const handle = await binding.opendir(path, options.encoding, promiseMarker);
  return new Dir(handle, path, options);
}

module.exports = { Dir, opendir, opendirPromise, opendirSync };
