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

const { ArrayPrototypePush, ArrayPrototypeShift, Symbol } = intrinsics;
const errors = require('internal/errors');
const { Dirent, getEncoding, getOptions, handleErrorFromBinding, validateFunction, validateInteger,
        validatePath } = require('internal/fs/utils');

const binding = internalBinding('fs_dir');
const { FsCallbackReq, promiseMarker } = internalBinding('fs');

const kMaxBufferSize = 65536;

const dirClosed = () => errors.codedError('ERR_DIR_CLOSED', 'Directory handle was closed');
const concurrentOperation = () => errors.codedError(
  'ERR_DIR_CONCURRENT_OPERATION',
  'Cannot do synchronous work on directory handle with concurrent asynchronous operations');

// What the binding is given (the handle, the buffer size, the encoding) and
// the state of the queue live in private fields, so that user code can
// neither build a Dir nor change what an existing one passes on.
const kCreate = Symbol('kCreate');

class Dir {
  #handle;
  #path;
  #encoding;
  #bufferSize;
  #entries;
  #closed;
  #busy;
  #queue;

  // `options` as dirOptions made them.
  constructor(token, handle, path, options) {
    if (token !== kCreate) throw new errors.codes.ERR_ILLEGAL_CONSTRUCTOR();
    this.#handle = handle;
    this.#path = path;
    this.#encoding = options.encoding;
    this.#bufferSize = options.bufferSize;
    this.#entries = [];
    this.#closed = false;
    this.#busy = false;
    this.#queue = [];
  }

  get path() { return this.#path; }

  // Runs `operation(done)` now, or after the operations before it.
  #schedule(operation) {
    if (this.#busy) {
      ArrayPrototypePush(this.#queue, operation);
      return;
    }
    this.#busy = true;
    operation(() => {
      this.#busy = false;
      const next = ArrayPrototypeShift(this.#queue);
      if (next !== undefined) this.#schedule(next);
    });
  }

  #takeEntry() {
    const entries = this.#entries;
    if (entries.length === 0) return undefined;
    const name = ArrayPrototypeShift(entries);
    return new Dirent(name, ArrayPrototypeShift(entries), this.#path);
  }

  read(callback) {
    if (callback === undefined) {
      return new Promise((resolve, reject) => {
        this.read((error, entry) => (error ? reject(error) : resolve(entry)));
      });
    }
    validateFunction(callback, 'callback');
    if (this.#closed) throw dirClosed();
    this.#schedule((done) => {
      const finish = (error, entry) => {
        done();
        callback(error, entry);
      };
      if (this.#closed) return finish(dirClosed());
      const entry = this.#takeEntry();
      if (entry !== undefined) return finish(null, entry);
      const req = new FsCallbackReq(false);
      req.oncomplete = (error, entries) => {
        if (error) return finish(error);
        if (entries === null) return finish(null, null);
        this.#entries = entries;
        finish(null, this.#takeEntry());
      };
      this.#handle.read(this.#encoding, this.#bufferSize, req);
    });
  }

  readSync() {
    if (this.#closed) throw dirClosed();
    if (this.#busy) throw concurrentOperation();
    const entry = this.#takeEntry();
    if (entry !== undefined) return entry;
    const ctx = {};
    const entries = this.#handle.read(this.#encoding, this.#bufferSize, undefined, ctx);
    handleErrorFromBinding(ctx, this.#path);
    if (entries === null) return null;
    this.#entries = entries;
    return this.#takeEntry();
  }

  close(callback) {
    if (callback === undefined) {
      if (this.#closed) return Promise.reject(dirClosed());
      return new Promise((resolve, reject) => {
        this.close((error) => (error ? reject(error) : resolve()));
      });
    }
    validateFunction(callback, 'callback');
    if (this.#closed) throw dirClosed();
    this.#closed = true;
    this.#schedule((done) => {
      const req = new FsCallbackReq(false);
      req.oncomplete = (error) => {
        done();
        callback(error);
      };
      this.#handle.close(req);
    });
  }

  closeSync() {
    if (this.#closed) throw dirClosed();
    if (this.#busy) throw concurrentOperation();
    this.#closed = true;
    const ctx = {};
    this.#handle.close(undefined, ctx);
    handleErrorFromBinding(ctx, this.#path);
  }

  async* entries() {
    try {
      while (true) {
        const entry = await this.read();
        if (entry === null) break;
        yield entry;
      }
    } finally {
      if (!this.#closed) await this.close();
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
    callback(null, new Dir(kCreate, handle, path, options));
  };
  binding.opendir(path, options.encoding, req);
}

function opendirSync(path, options) {
  validatePath(path);
  options = dirOptions(options);
  const ctx = {};
  const handle = binding.opendir(path, options.encoding, undefined, ctx);
  handleErrorFromBinding(ctx, path);
  return new Dir(kCreate, handle, path, options);
}

async function opendirPromise(path, options) {
  validatePath(path);
  options = dirOptions(options);
  const handle = await binding.opendir(path, options.encoding, promiseMarker);
  return new Dir(kCreate, handle, path, options);
}

module.exports = { Dir, opendir, opendirPromise, opendirSync };
