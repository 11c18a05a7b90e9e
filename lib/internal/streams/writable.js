'use strict';

// Writable streams. write() hands one chunk at a time to _write(chunk,
// encoding, cb) and queues the rest until cb is called (or hands the whole
// queue to _writev when there is one). write() returns false once the
// queued length reaches the high-water mark; 'drain' follows when the
// queue is empty again, and a writer that waits for it keeps memory
// bounded. end() waits for the queue, runs _final, then emits 'finish'.
//
// Easy to get wrong:
// - cb of _write may be called synchronously; the user's callbacks and
//   'drain' then still run on a later tick (batched per callback).
// - After an error, every queued write and pending end() callback gets an
//   error, and 'finish' never comes.
// - cork() queues writes until as many uncork() calls (or end()); the
//   queued chunks then go to _writev together when it exists.
// - `instanceof Writable` is true for duplex streams, which inherit from
//   Readable only.

const { ArrayIsArray, ArrayPrototypePush, ArrayPrototypeSlice, ArrayPrototypeSplice,
        FunctionPrototypeCall1, FunctionPrototypeCall2, FunctionPrototypeSymbolHasInstance,
        ObjectAssign, ObjectDefineProperties, ObjectDefineProperty, ObjectSetPrototypeOf, Symbol,
        SymbolHasInstance, TypedArrayPrototypeGetSymbolToStringTag } = intrinsics;
const { Buffer } = require('buffer');
const { codes: { ERR_INVALID_ARG_TYPE, ERR_METHOD_NOT_IMPLEMENTED, ERR_MULTIPLE_CALLBACK,
                 ERR_STREAM_ALREADY_FINISHED, ERR_STREAM_CANNOT_PIPE, ERR_STREAM_DESTROYED,
                 ERR_STREAM_NULL_VALUES, ERR_STREAM_WRITE_AFTER_END, ERR_UNKNOWN_ENCODING } } =
  require('internal/errors');
const { normalizeEncoding } = require('internal/util/encodings');
const { validateObject } = require('internal/validators');
const { Stream } = require('internal/streams/legacy');
const destroyImpl = require('internal/streams/destroy');
const { getHighWaterMark } = require('internal/streams/utils');
const { addAbortSignalNoValidate, signalOption } = require('internal/streams/add_abort_signal');
const { queueTick } = require('internal/process/task_queues');

const kOnFinished = Symbol('kOnFinished');
const nop = () => {};

let Duplex;

// A writable stream's state, made as one plain object literal, as the
// readable side's is: adding its fields one by one costs about three times
// as much, and a literal given WritableState's prototype half again (the
// engine swaps the prototype after making it). So a stream's state is no
// WritableState: Writable's instanceof test knows a state by its kOnFinished
// list, and writableBuffer slices the buffer itself.
function newWritableState(options, stream, isDuplex) {
  let objectMode = !!(options && options.objectMode);
  if (isDuplex) objectMode = objectMode || !!(options && options.writableObjectMode);
  const highWaterMark = getHighWaterMark(objectMode ? objectModeProbe : byteModeProbe,
                                         options || noOptions, 'writableHighWaterMark',
                                         options ? isDuplex : false);
  let defaultEncoding = 'utf8';
  if (options && options.defaultEncoding !== undefined && options.defaultEncoding !== null) {
    defaultEncoding = normalizeEncoding(options.defaultEncoding);
    if (defaultEncoding === undefined) throw new ERR_UNKNOWN_ENCODING(options.defaultEncoding);
  }
  const state = {
    objectMode,
    highWaterMark,
    finalCalled: false,
    needDrain: false,
    // end() was called; ended: and has returned; finished: 'finish' emitted.
    ending: false,
    ended: false,
    finished: false,
    destroyed: false,
    // Strings become buffers before _write unless this is false.
    decodeStrings: !(options && options.decodeStrings === false),
    defaultEncoding,
    // Queued bytes (or objects), the one being written included.
    length: 0,
    writing: false,
    corked: 0,
    // Whether _write is running right now (its callback is then deferred).
    sync: true,
    bufferProcessing: false,
    onwrite: (er) => onwrite(stream, er),
    writecb: null,
    writelen: 0,
    afterWriteTickInfo: null,
    // The buffer, as resetBuffer() leaves it.
    buffered: [],
    bufferedIndex: 0,
    allBuffers: true,
    allNoop: true,
    // Callbacks not yet called: writes, _final, 'finish'.
    pendingcb: 0,
    constructed: true,
    prefinished: false,
    errorEmitted: false,
    emitClose: !options || options.emitClose !== false,
    autoDestroy: !options || options.autoDestroy !== false,
    errored: null,
    closed: false,
    closeEmitted: false,
  };
  state[kOnFinished] = [];
  return state;
}

// What getHighWaterMark reads of a state that is not made yet, and the
// options of a stream made without any.
const objectModeProbe = { __proto__: null, objectMode: true };
const byteModeProbe = { __proto__: null, objectMode: false };
const noOptions = { __proto__: null };

// Makes the same state, with getBuffer() and bufferedRequestCount besides.
function WritableState(options, stream, isDuplex) {
  if (typeof isDuplex !== 'boolean') {
    Duplex ??= require('internal/streams/duplex');
    isDuplex = stream instanceof Duplex;
  }
  ObjectAssign(this, newWritableState(options, stream, isDuplex));
}

function resetBuffer(state) {
  state.buffered = [];
  state.bufferedIndex = 0;
  state.allBuffers = true;
  state.allNoop = true;
}

WritableState.prototype.getBuffer = function getBuffer() {
  return ArrayPrototypeSlice(this.buffered, this.bufferedIndex);
};

ObjectDefineProperty(WritableState.prototype, 'bufferedRequestCount', {
  get() { return this.buffered.length - this.bufferedIndex; },
});

function Writable(options) {
  Duplex ??= require('internal/streams/duplex');
  const isDuplex = this instanceof Duplex;
  if (!isDuplex && !FunctionPrototypeSymbolHasInstance(Writable, this)) {
    return new Writable(options);
  }
  if (options !== undefined && options !== null) validateObject(options, 'options');
  // A duplex takes its signal once both its sides are made.
  const signal = options && !isDuplex ? signalOption(options) : undefined;

  this._writableState = newWritableState(options, this, isDuplex);
  if (options) {
    if (typeof options.write === 'function') this._write = options.write;
    if (typeof options.writev === 'function') this._writev = options.writev;
    if (typeof options.destroy === 'function') this._destroy = options.destroy;
    if (typeof options.final === 'function') this._final = options.final;
    if (typeof options.construct === 'function') this._construct = options.construct;
  }
  FunctionPrototypeCall1(Stream, this, options);
  // Most streams have no _construct: no callback is made for them.
  if (typeof this._construct === 'function') {
    destroyImpl.construct(this, () => {
      const state = this._writableState;
      if (!state.writing) clearBuffer(this, state);
      finishMaybe(this, state);
    });
  }
  if (signal !== undefined) addAbortSignalNoValidate(signal, this);
}
ObjectSetPrototypeOf(Writable.prototype, Stream.prototype);
ObjectSetPrototypeOf(Writable, Stream);
Writable.WritableState = WritableState;

ObjectDefineProperty(Writable, SymbolHasInstance, {
  value(object) {
    if (FunctionPrototypeSymbolHasInstance(this, object)) return true;
    if (this !== Writable) return false;
    const state = object ? object._writableState : undefined;
    return state !== null && typeof state === 'object' && ArrayIsArray(state[kOnFinished]);
  },
});

Writable.prototype.pipe = function pipe() {
  destroyImpl.errorOrDestroy(this, new ERR_STREAM_CANNOT_PIPE());
};

const isUint8Array = (value) =>
  TypedArrayPrototypeGetSymbolToStringTag(value) === 'Uint8Array';

// write() and end(chunk): true when below the mark, false when the caller
// should wait for 'drain', or the error for a write that cannot happen.
function writeChunk(stream, chunk, encoding, cb) {
  const state = stream._writableState;
  if (typeof encoding === 'function') {
    cb = encoding;
    encoding = state.defaultEncoding;
  } else {
    if (!encoding) {
      encoding = state.defaultEncoding;
    } else if (encoding !== 'buffer') {
      const name = normalizeEncoding(encoding);
      if (name === undefined) throw new ERR_UNKNOWN_ENCODING(encoding);
      encoding = name;
    }
    if (typeof cb !== 'function') cb = nop;
  }

  if (chunk === null) {
    throw new ERR_STREAM_NULL_VALUES();
  } else if (!state.objectMode) {
    if (typeof chunk === 'string') {
      if (state.decodeStrings !== false) {
        chunk = Buffer.from(chunk, encoding);
        encoding = 'buffer';
      }
    } else if (isUint8Array(chunk)) {
      if (!(chunk instanceof Buffer)) {
        chunk = Buffer.from(chunk.buffer, chunk.byteOffset, chunk.byteLength);
      }
      encoding = 'buffer';
    } else {
      throw new ERR_INVALID_ARG_TYPE('chunk', ['string', 'Buffer', 'Uint8Array'], chunk);
    }
  }

  let err;
  if (state.ending) err = new ERR_STREAM_WRITE_AFTER_END();
  else if (state.destroyed) err = new ERR_STREAM_DESTROYED('write');
  if (err) {
    process.nextTick(cb, err);
    destroyImpl.errorOrDestroy(stream, err, true);
    return err;
  }
  state.pendingcb++;
  return writeOrBuffer(stream, state, chunk, encoding, cb);
}

Writable.prototype.write = function write(chunk, encoding, cb) {
  return writeChunk(this, chunk, encoding, cb) === true;
};

Writable.prototype.cork = function cork() {
  this._writableState.corked++;
};

Writable.prototype.uncork = function uncork() {
  const state = this._writableState;
  if (state.corked) {
    state.corked--;
    if (!state.writing) clearBuffer(this, state);
  }
};

Writable.prototype.setDefaultEncoding = function setDefaultEncoding(encoding) {
  const name = normalizeEncoding(encoding);
  if (name === undefined) throw new ERR_UNKNOWN_ENCODING(encoding);
  this._writableState.defaultEncoding = name;
  return this;
};

function writeOrBuffer(stream, state, chunk, encoding, callback) {
  const len = state.objectMode ? 1 : chunk.length;
  state.length += len;
  const ret = state.length < state.highWaterMark;
  if (!ret) state.needDrain = true;

  if (state.writing || state.corked || state.errored || !state.constructed) {
    ArrayPrototypePush(state.buffered, { chunk, encoding, callback });
    if (state.allBuffers && encoding !== 'buffer') state.allBuffers = false;
    if (state.allNoop && callback !== nop) state.allNoop = false;
  } else {
    state.writelen = len;
    state.writecb = callback;
    state.writing = true;
    state.sync = true;
    stream._write(chunk, encoding, state.onwrite);
    state.sync = false;
  }
  return ret && !state.errored && !state.destroyed;
}

function doWrite(stream, state, writev, len, chunk, encoding, cb) {
  state.writelen = len;
  state.writecb = cb;
  state.writing = true;
  state.sync = true;
  if (state.destroyed) state.onwrite(new ERR_STREAM_DESTROYED('write'));
  else if (writev) stream._writev(chunk, state.onwrite);
  else stream._write(chunk, encoding, state.onwrite);
  state.sync = false;
}

function onwriteError(stream, state, er, cb) {
  --state.pendingcb;
  cb(er);
  errorBuffer(state);
  destroyImpl.errorOrDestroy(stream, er);
}

function onwrite(stream, er) {
  const state = stream._writableState;
  const sync = state.sync;
  const cb = state.writecb;
  if (typeof cb !== 'function') {
    destroyImpl.errorOrDestroy(stream, new ERR_MULTIPLE_CALLBACK());
    return;
  }
  state.writing = false;
  state.writecb = null;
  state.length -= state.writelen;
  state.writelen = 0;

  if (er) {
    if (!state.errored) state.errored = er;
    if (stream._readableState && !stream._readableState.errored) {
      stream._readableState.errored = er;
    }
    if (sync) process.nextTick(onwriteError, stream, state, er, cb);
    else onwriteError(stream, state, er, cb);
    return;
  }
  if (state.buffered.length > state.bufferedIndex) clearBuffer(stream, state);
  if (sync) {
    // A write without a callback, with no 'drain' or end waiting on it, has
    // nothing to defer. Many other synchronous writes in one tick share one
    // deferred call.
    if (cb === nop && !state.needDrain && !state.ending && !state.destroyed) {
      state.pendingcb--;
    } else if (state.afterWriteTickInfo !== null && state.afterWriteTickInfo.cb === cb) {
      state.afterWriteTickInfo.count++;
    } else {
      // The batch is its own tick: no argument array, no second object.
      state.afterWriteTickInfo = { callback: afterWriteTick, count: 1, cb, stream, state };
      queueTick(state.afterWriteTickInfo);
    }
  } else {
    afterWrite(stream, state, 1, cb);
  }
}

function afterWriteTick({ stream, state, count, cb }) {
  state.afterWriteTickInfo = null;
  afterWrite(stream, state, count, cb);
}

function afterWrite(stream, state, count, cb) {
  const needDrain = state.needDrain && state.length === 0 && !state.ending && !stream.destroyed;
  if (needDrain) {
    state.needDrain = false;
    stream.emit('drain');
  }
  while (count-- > 0) {
    state.pendingcb--;
    cb();
  }
  if (state.destroyed) errorBuffer(state);
  finishMaybe(stream, state);
}

// Fails every queued write and end() callback: the stream cannot go on.
function errorBuffer(state) {
  if (state.writing) return;
  for (let n = state.bufferedIndex; n < state.buffered.length; ++n) {
    const { chunk, callback } = state.buffered[n];
    state.length -= state.objectMode ? 1 : chunk.length;
    callback(state.errored ?? new ERR_STREAM_DESTROYED('write'));
  }
  const onfinishCallbacks = ArrayPrototypeSplice(state[kOnFinished], 0);
  for (let i = 0; i < onfinishCallbacks.length; i++) {
    onfinishCallbacks[i](state.errored ?? new ERR_STREAM_DESTROYED('end'));
  }
  resetBuffer(state);
}

function clearBuffer(stream, state) {
  if (state.corked || state.bufferProcessing || state.destroyed || !state.constructed) return;
  const { buffered, bufferedIndex, objectMode } = state;
  const bufferedLength = buffered.length - bufferedIndex;
  if (!bufferedLength) return;

  let i = bufferedIndex;
  state.bufferProcessing = true;
  if (bufferedLength > 1 && stream._writev) {
    state.pendingcb -= bufferedLength - 1;
    const callback = state.allNoop ? nop : (err) => {
      for (let n = i; n < buffered.length; ++n) buffered[n].callback(err);
    };
    const chunks = state.allNoop && i === 0 ? buffered : ArrayPrototypeSlice(buffered, i);
    chunks.allBuffers = state.allBuffers;
    doWrite(stream, state, true, state.length, chunks, '', callback);
    resetBuffer(state);
  } else {
    do {
      const { chunk, encoding, callback } = buffered[i];
      buffered[i++] = null;
      doWrite(stream, state, false, objectMode ? 1 : chunk.length, chunk, encoding, callback);
    } while (i < buffered.length && !state.writing);
    if (i === buffered.length) {
      resetBuffer(state);
    } else if (i > 256) {
      ArrayPrototypeSplice(buffered, 0, i);
      state.bufferedIndex = 0;
    } else {
      state.bufferedIndex = i;
    }
  }
  state.bufferProcessing = false;
}

Writable.prototype._write = function _write(chunk, encoding, cb) {
  if (this._writev) this._writev([{ chunk, encoding }], cb);
  else throw new ERR_METHOD_NOT_IMPLEMENTED('_write()');
};

Writable.prototype._writev = null;

Writable.prototype.end = function end(chunk, encoding, cb) {
  const state = this._writableState;
  if (typeof chunk === 'function') {
    cb = chunk;
    chunk = null;
    encoding = null;
  } else if (typeof encoding === 'function') {
    cb = encoding;
    encoding = null;
  }

  let err;
  if (chunk !== null && chunk !== undefined) {
    const ret = writeChunk(this, chunk, encoding);
    if (ret !== true && ret !== false) err = ret;
  }
  // end() uncorks completely.
  if (state.corked) {
    state.corked = 1;
    this.uncork();
  }

  if (err) {
    // The failed write has reported it.
  } else if (!state.errored && !state.ending) {
    state.ending = true;
    finishMaybe(this, state, true);
    state.ended = true;
  } else if (state.finished) {
    err = new ERR_STREAM_ALREADY_FINISHED('end');
  } else if (state.destroyed) {
    err = new ERR_STREAM_DESTROYED('end');
  }

  if (typeof cb === 'function') {
    if (err || state.finished) process.nextTick(cb, err);
    else ArrayPrototypePush(state[kOnFinished], cb);
  }
  return this;
};

function needFinish(state) {
  return state.ending && !state.destroyed && state.constructed && state.length === 0 &&
         !state.errored && state.buffered.length === 0 && !state.finished && !state.writing &&
         !state.errorEmitted && !state.closeEmitted;
}

function callFinal(stream, state) {
  let called = false;
  function onFinish(err) {
    if (called) {
      destroyImpl.errorOrDestroy(stream, err ?? new ERR_MULTIPLE_CALLBACK());
      return;
    }
    called = true;
    state.pendingcb--;
    if (err) {
      const callbacks = ArrayPrototypeSplice(state[kOnFinished], 0);
      for (let i = 0; i < callbacks.length; i++) callbacks[i](err);
      destroyImpl.errorOrDestroy(stream, err, state.sync);
    } else if (needFinish(state)) {
      state.prefinished = true;
      stream.emit('prefinish');
      state.pendingcb++;
      queueTick({ callback: finishTick, stream, state });
    }
  }
  state.sync = true;
  state.pendingcb++;
  try {
    stream._final(onFinish);
  } catch (err) {
    onFinish(err);
  }
  state.sync = false;
}

function finishTick(tick) {
  finish(tick.stream, tick.state);
}

function prefinish(stream, state) {
  if (!state.prefinished && !state.finalCalled) {
    if (typeof stream._final === 'function' && !state.destroyed) {
      state.finalCalled = true;
      callFinal(stream, state);
    } else {
      state.prefinished = true;
      stream.emit('prefinish');
    }
  }
}

function finishMaybe(stream, state, sync) {
  if (!needFinish(state)) return;
  prefinish(stream, state);
  if (state.pendingcb !== 0) return;
  if (sync) {
    state.pendingcb++;
    process.nextTick((s, st) => {
      if (needFinish(st)) finish(s, st);
      else st.pendingcb--;
    }, stream, state);
  } else if (needFinish(state)) {
    state.pendingcb++;
    finish(stream, state);
  }
}

function finish(stream, state) {
  state.pendingcb--;
  state.finished = true;
  const callbacks = ArrayPrototypeSplice(state[kOnFinished], 0);
  for (let i = 0; i < callbacks.length; i++) callbacks[i]();
  stream.emit('finish');
  if (state.autoDestroy) {
    // A duplex is destroyed when both sides are done.
    const rState = stream._readableState;
    if (!rState || (rState.autoDestroy && (rState.endEmitted || rState.readable === false))) {
      stream.destroy();
    }
  }
}

ObjectDefineProperties(Writable.prototype, {
  closed: { get() { return this._writableState?.closed ?? false; } },
  destroyed: {
    get() { return this._writableState?.destroyed ?? false; },
    set(value) { if (this._writableState) this._writableState.destroyed = value; },
  },
  writable: {
    get() {
      const w = this._writableState;
      return !!w && w.writable !== false && !w.destroyed && !w.errored && !w.ending && !w.ended;
    },
    set(value) {
      if (this._writableState) this._writableState.writable = !!value;
    },
  },
  writableFinished: { get() { return this._writableState?.finished ?? false; } },
  writableObjectMode: { get() { return this._writableState?.objectMode ?? false; } },
  writableBuffer: {
    get() {
      const w = this._writableState;
      return w === undefined ? undefined : ArrayPrototypeSlice(w.buffered, w.bufferedIndex);
    },
  },
  writableEnded: { get() { return this._writableState?.ending ?? false; } },
  writableNeedDrain: {
    get() {
      const w = this._writableState;
      return !!w && !w.destroyed && !w.ending && w.needDrain;
    },
  },
  writableHighWaterMark: { get() { return this._writableState?.highWaterMark; } },
  writableCorked: { get() { return this._writableState?.corked ?? 0; } },
  writableLength: { get() { return this._writableState?.length; } },
  errored: { enumerable: false, get() { return this._writableState?.errored ?? null; } },
  writableAborted: {
    enumerable: false,
    get() {
      const w = this._writableState;
      return !!(w.writable !== false && (w.destroyed || w.errored) && !w.finished);
    },
  },
});

Writable.prototype.destroy = function destroy(err, cb) {
  const state = this._writableState;
  // Writes still queued fail now rather than after the destruction.
  if (!state.destroyed && (state.bufferedIndex < state.buffered.length ||
                           state[kOnFinished].length)) {
    process.nextTick(errorBuffer, state);
  }
  FunctionPrototypeCall2(destroyImpl.destroy, this, err, cb);
  return this;
};
Writable.prototype._undestroy = destroyImpl.undestroy;
Writable.prototype._destroy = function _destroy(err, cb) {
  cb(err);
};

module.exports = Writable;
