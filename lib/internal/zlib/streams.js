'use strict';

// The compression stream classes (Gzip, Gunzip, Deflate, Inflate,
// DeflateRaw, InflateRaw, Unzip, BrotliCompress, BrotliDecompress): transform
// streams over one codec handle of the compression binding. Each written
// chunk goes to the codec on the thread pool, in as many writes as it takes
// to drain the codec's output; a write fills up to kWriteOutput bytes (a
// whole number of chunkSize pieces, at least one), pushed in chunkSize
// pieces, so that a chunk that inflates tenfold costs a few trips to the
// pool rather than one per piece. A write that fills a whole output buffer
// with more to come makes the next buffer twice as large, up to
// kMaxWriteOutput: a chunk that inflates then takes about one trip, while a
// compressing stream, whose writes never fill a buffer at once, keeps the
// small one (a piece kept by its reader keeps its whole buffer alive). The
// transform's callback runs when the chunk is used up, so the codec never
// sees two writes at once. The end of the writable side writes the
// finishing flush.
//
// Easy to get wrong:
// - The binding refuses (as an assertion) a write, params or reset while a
//   write is on the pool, a write after close, and input that is not bytes
//   (so object mode and undecoded strings are switched off, and _transform
//   checks what it gets). So params and reset run
//   between writes (params as a flushed, tagged empty chunk in the write
//   queue; a reset asked for during a write waits for its end), and
//   nothing writes once the stream is destroyed.
// - Output is pushed as it comes; when the readable side is full the
//   next write of the same chunk waits for a read, which is how a slow
//   reader holds back the codec.
// - One write takes at most 0xFFFFFFFF input bytes (32-bit lengths).
//
// zlib.js makes the handles and checks the options, and calls
// makeStreamClasses with what these classes need.

const { ArrayPrototypePush, FunctionPrototypeCall, GuardedWeakMap, MathFloor, MathMin,
        NumberIsInteger, ObjectDefineProperty, ObjectKeys,
        ObjectSetPrototypeOf, TypedArrayPrototypeGetByteLength,
        TypedArrayPrototypeGetSymbolToStringTag, Uint32Array } = intrinsics;
const { Buffer } = require('buffer');
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_STATE, ERR_OUT_OF_RANGE } } =
  require('internal/errors');
const { Transform } = require('internal/streams/transform');
const eos = require('internal/streams/end_of_stream');

// The most output one write to the codec asks for at first, and at most
// (see the heading).
const kWriteOutput = 64 * 1024;
const kMaxWriteOutput = 256 * 1024;

// The empty chunks that flush() and params() write, with what they ask
// for; kept here, where user code cannot make or change one.
const controlChunks = new GuardedWeakMap();
const isUint8Array = (value) =>
  TypedArrayPrototypeGetSymbolToStringTag(value) === 'Uint8Array';

function makeStreamClasses(helpers) {
  const { brotliHandle, codecError, commonSettings, constants, intOption, kMaxWrite,
          normaliseOptions, zlibHandle } = helpers;
  const {
    Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_FINISH, Z_BLOCK, Z_MIN_LEVEL, Z_MAX_LEVEL,
    Z_DEFAULT_STRATEGY, Z_FIXED, DEFLATE, INFLATE, GZIP, GUNZIP,
    DEFLATERAW, INFLATERAW, UNZIP, BROTLI_DECODE, BROTLI_ENCODE, BROTLI_OPERATION_PROCESS,
    BROTLI_OPERATION_FLUSH, BROTLI_OPERATION_FINISH, BROTLI_OPERATION_EMIT_METADATA,
  } = constants;

  // What one stream keeps about its codec; in a private record so that
  // user code cannot aim the handle at other memory.
  function CodecState(self, makeHandle, mode, options, flags) {
    const settings = commonSettings(options, flags.max, flags.finish);
    this.chunkSize = settings.chunkSize;
    this.outSize = this.chunkSize * MathFloor(kWriteOutput / this.chunkSize) || this.chunkSize;
    this.finishFlush = settings.finishFlush;
    this.flush = intOption(options, 'flush', 0, flags.max, flags.none);
    this.fullFlush = flags.full;
    this.maxFlush = flags.max;
    this.writeResult = new Uint32Array(2);
    this.out = Buffer.allocUnsafe(this.outSize);
    this.outOffset = 0;
    this.writing = false;
    this.pendingReset = false;
    this.closed = false;
    // The chunk being written: its bytes, where the codec is in it, and
    // the flush of its writes.
    this.chunk = null;
    this.inOffset = 0;
    this.inLeft = 0;
    this.passed = 0;
    this.outLeft = 0;
    this.flushFlag = 0;
    this.callback = null;
    // While _processChunk writes synchronously: null, or the codec's error.
    this.syncError = undefined;
    this.handle = makeHandle(
      mode, options,
      (message, errno, code) => onCodecError(self, this, message, errno, code),
      this.writeResult,
      () => onWritten(self, this));
  }

  const states = new GuardedWeakMap();

  function stateOf(stream) {
    const state = states.get(stream);
    if (state === undefined) throw new ERR_INVALID_ARG_TYPE('this', 'zlib stream', stream);
    return state;
  }

  function ZlibBase(options, mode, makeHandle, flags) {
    options = normaliseOptions(options);
    const state = new CodecState(this, makeHandle, mode, options, flags);
    // Bytes in and out, whatever the options say: the codec takes bytes.
    try {
      FunctionPrototypeCall(Transform, this, {
        autoDestroy: true, ...options, flush: undefined, final: undefined, transform: undefined,
        objectMode: false, readableObjectMode: false, writableObjectMode: false,
        decodeStrings: true,
      });
    } catch (error) {
      closeHandle(state);
      throw error;
    }
    states.set(this, state);
    this.bytesWritten = 0;
  }
  ObjectSetPrototypeOf(ZlibBase.prototype, Transform.prototype);
  ObjectSetPrototypeOf(ZlibBase, Transform);

  // Programs read the handle (a tar library replaces its close while it
  // drives the stream); what they store here is not kept, as it would
  // never be the codec.
  ObjectDefineProperty(ZlibBase.prototype, '_handle', {
    get() { return states.get(this)?.closed === false ? states.get(this).handle : null; },
    set(value) {},
  });

  function closeHandle(state) {
    if (state.closed) return;
    state.closed = true;
    state.handle.close();
  }

  // The chunk's callback gets the error too, so that write callbacks and
  // end() callbacks waiting behind it are told.
  function onCodecError(self, state, message, errno, code) {
    if (state.syncError !== undefined) {
      // _processChunk's synchronous writes throw it instead.
      state.syncError = codecError(message, errno, code);
      return;
    }
    state.writing = false;
    state.chunk = null;
    const callback = state.callback;
    state.callback = null;
    const error = codecError(message, errno, code);
    closeHandle(state);
    self.destroy(error);
    if (callback) callback(error);
  }

  function writeNext(state) {
    state.passed = state.inLeft > kMaxWrite ? kMaxWrite : state.inLeft;
    // A piece of a longer chunk goes without the flush.
    const flush = state.passed < state.inLeft ? (state.flushFlag === state.finishFlush ?
      state.flush : state.flushFlag) : state.flushFlag;
    state.outLeft = state.outSize - state.outOffset;
    state.writing = true;
    state.handle.write(flush, state.chunk, state.inOffset, state.passed, state.out,
                       state.outOffset, state.outLeft);
  }

  function processChunk(self, state, chunk, flushFlag, callback) {
    if (state.closed) {
      process.nextTick(callback);
      return;
    }
    state.chunk = chunk;
    state.inOffset = 0;
    state.inLeft = TypedArrayPrototypeGetByteLength(chunk);
    state.flushFlag = flushFlag;
    state.callback = callback;
    writeNext(state);
  }

  function onWritten(self, state) {
    state.writing = false;
    if (state.closed || self.destroyed) {
      finishChunk(self, state);
      return;
    }
    if (state.pendingReset) {
      state.pendingReset = false;
      state.handle.reset();
      if (state.closed) return;
    }
    const outLeftAfter = state.writeResult[0];
    const inLeftAfter = state.writeResult[1];
    const consumed = state.passed - inLeftAfter;
    const partial = state.passed < state.inLeft;
    self.bytesWritten += consumed;
    state.inOffset += consumed;
    state.inLeft -= consumed;

    const have = state.outLeft - outLeftAfter;
    let readerFull = false;
    if (have > 0) {
      const end = state.outOffset + have;
      for (let at = state.outOffset; at < end && !self.destroyed; at += state.chunkSize) {
        readerFull = !self.push(state.out.subarray(at, MathMin(at + state.chunkSize, end)));
      }
      state.outOffset = end;
    }
    if (self.destroyed) {
      finishChunk(self, state);
      return;
    }
    if (outLeftAfter === 0 || state.outOffset >= state.outSize) {
      nextOutput(state, outLeftAfter === 0 && have === state.outSize);
    }

    // More to do with this chunk: the output filled up (there may be
    // more), or a piece of a longer chunk went in.
    if (outLeftAfter === 0 || (partial && consumed > 0)) {
      if (!readerFull) {
        writeNext(state);
      } else {
        // Wait for the reader, then go on with this chunk.
        const read = self._read;
        self._read = function resumeCodec(n) {
          self._read = read;
          if (!state.closed && !self.destroyed) writeNext(state);
          else finishChunk(self, state);
        };
      }
      return;
    }
    // The codec stopped with input left and room to spare: its data ended
    // early (what follows it is not read).
    if (state.inLeft > 0) self.push(null);
    finishChunk(self, state);
  }

  // A new output buffer, twice as large (still whole pieces) when the last
  // one filled up in one write with output still to come.
  function nextOutput(state, filledAtOnce) {
    if (filledAtOnce && state.outSize * 2 <= kMaxWriteOutput) state.outSize *= 2;
    state.out = Buffer.allocUnsafe(state.outSize);
    state.outOffset = 0;
  }

  function finishChunk(self, state) {
    const callback = state.callback;
    const chunk = state.chunk;
    state.chunk = null;
    state.callback = null;
    if (!state.closed && !self.destroyed) {
      const params = chunk === null ? undefined : controlChunks.get(chunk)?.params;
      if (params !== undefined) {
        const { level, strategy } = params;
        state.handle.params(level, strategy);
        state.level = level;
        state.strategy = strategy;
      }
    }
    if (callback) callback();
  }

  ZlibBase.prototype._transform = function _transform(chunk, encoding, callback) {
    const state = stateOf(this);
    // Byte chunks only, whatever the options or a direct call hand in.
    if (!isUint8Array(chunk)) {
      callback(new ERR_INVALID_ARG_TYPE('chunk', ['Buffer', 'Uint8Array'], chunk));
      return;
    }
    let flushFlag;
    const control = controlChunks.get(chunk);
    if (control !== undefined) {
      flushFlag = control.flush;
    } else {
      const ws = this._writableState;
      // The last chunk carries the finishing flush.
      flushFlag = (ws.ending || ws.ended) && ws.length === TypedArrayPrototypeGetByteLength(chunk) ?
        state.finishFlush : state.flush;
    }
    processChunk(this, state, chunk, flushFlag, callback);
  };

  // _processChunk(chunk, flushFlag[, callback]): with a callback, one
  // chunk through the codec as a write would put it (for a stream that is
  // not writing); without one, the chunk goes through the codec at once,
  // on this thread, and what came out is returned as one Buffer (a tar
  // library drives the streams this way). A codec error then throws and
  // closes the codec.
  ZlibBase.prototype._processChunk = function _processChunk(chunk, flushFlag, callback) {
    const state = stateOf(this);
    if (!isUint8Array(chunk)) {
      throw new ERR_INVALID_ARG_TYPE('chunk', ['Buffer', 'Uint8Array'], chunk);
    }
    checkIntRange(flushFlag, 'flushFlag', 0, state.maxFlush);
    if (state.writing || state.chunk !== null) {
      throw new ERR_INVALID_STATE('the codec is busy with a write');
    }
    if (typeof callback === 'function') {
      processChunk(this, state, chunk, flushFlag, callback);
      return undefined;
    }
    if (state.closed) throw new ERR_INVALID_STATE('the codec is closed');
    return processChunkSync(this, state, chunk, flushFlag);
  };

  function processChunkSync(self, state, chunk, flushFlag) {
    const outputs = [];
    let total = 0;
    let inOffset = 0;
    let inLeft = TypedArrayPrototypeGetByteLength(chunk);
    state.syncError = null;
    try {
      for (;;) {
        const passed = inLeft > kMaxWrite ? kMaxWrite : inLeft;
        const partial = passed < inLeft;
        const outLeft = state.outSize - state.outOffset;
        state.handle.writeSync(partial ? state.flush : flushFlag, chunk, inOffset, passed,
                               state.out, state.outOffset, outLeft);
        if (state.syncError !== null) {
          closeHandle(state);
          throw state.syncError;
        }
        const outLeftAfter = state.writeResult[0];
        const consumed = passed - state.writeResult[1];
        const have = outLeft - outLeftAfter;
        if (have > 0) {
          ArrayPrototypePush(outputs, state.out.subarray(state.outOffset, state.outOffset + have));
          total += have;
          state.outOffset += have;
        }
        self.bytesWritten += consumed;
        inOffset += consumed;
        inLeft -= consumed;
        if (outLeftAfter === 0 || state.outOffset >= state.outSize) {
          nextOutput(state, outLeftAfter === 0 && have === state.outSize);
        }
        if (outLeftAfter !== 0 && !(partial && consumed > 0)) break;
      }
    } finally {
      state.syncError = undefined;
    }
    return Buffer.concat(outputs, total);
  }

  ZlibBase.prototype._flush = function _flush(callback) {
    this._transform(Buffer.alloc(0), '', callback);
  };

  ZlibBase.prototype._final = function _final(callback) {
    callback();
  };

  ZlibBase.prototype._destroy = function _destroy(err, callback) {
    const state = states.get(this);
    if (state) {
      closeHandle(state);
      // A chunk waiting for the reader is done with: the writes queued
      // behind it then fail instead of waiting for ever.
      if (state.chunk !== null && !state.writing) finishChunk(this, state);
    }
    callback(err);
  };

  function controlChunk(flush, params) {
    const chunk = Buffer.alloc(0);
    controlChunks.set(chunk, { flush, params });
    return chunk;
  }

  // flush([kind][, callback]): writes out what the codec holds, with the
  // given flush (a full flush by default), in order with the writes.
  ZlibBase.prototype.flush = function flush(kind, callback) {
    const state = stateOf(this);
    if (typeof kind === 'function' || (kind === undefined && !callback)) {
      callback = kind;
      kind = state.fullFlush;
    } else if (kind === undefined) {
      kind = state.fullFlush;
    } else {
      if (typeof kind !== 'number') throw new ERR_INVALID_ARG_TYPE('kind', 'number', kind);
      if (!NumberIsInteger(kind) || kind < 0 || kind > state.maxFlush) {
        throw new ERR_OUT_OF_RANGE('kind', `an integer >= 0 and <= ${state.maxFlush}`, kind);
      }
    }
    if (callback !== undefined && typeof callback !== 'function') {
      throw new ERR_INVALID_ARG_TYPE('callback', 'function', callback);
    }
    if (this.writableFinished) {
      if (callback) process.nextTick(callback);
    } else if (this.writableEnded) {
      if (callback) this.once('end', callback);
    } else {
      this.write(controlChunk(kind, undefined), '', callback);
    }
  };

  // close([callback]): ends the codec at once; the callback runs when the
  // stream has closed.
  ZlibBase.prototype.close = function close(callback) {
    if (callback !== undefined) {
      if (typeof callback !== 'function') {
        throw new ERR_INVALID_ARG_TYPE('callback', 'function', callback);
      }
      eos(this, callback);
    }
    this.destroy();
  };

  // reset(): the codec starts over, dropping what it holds.
  ZlibBase.prototype.reset = function reset() {
    const state = stateOf(this);
    if (state.closed) return;
    if (state.writing) state.pendingReset = true;
    else state.handle.reset();
  };

  const zlibFlags = { none: Z_NO_FLUSH, full: Z_FULL_FLUSH, finish: Z_FINISH, max: Z_BLOCK };
  const brotliFlags = { none: BROTLI_OPERATION_PROCESS, full: BROTLI_OPERATION_FLUSH,
                        finish: BROTLI_OPERATION_FINISH, max: BROTLI_OPERATION_EMIT_METADATA };

  function Zlib(options, mode) {
    FunctionPrototypeCall(ZlibBase, this, options, mode, zlibHandle, zlibFlags);
  }
  ObjectSetPrototypeOf(Zlib.prototype, ZlibBase.prototype);
  ObjectSetPrototypeOf(Zlib, ZlibBase);

  function checkIntRange(value, name, min, max) {
    if (typeof value !== 'number') throw new ERR_INVALID_ARG_TYPE(name, 'number', value);
    if (!NumberIsInteger(value) || value < min || value > max) {
      throw new ERR_OUT_OF_RANGE(name, `>= ${min} and <= ${max}`, value);
    }
  }

  // params(level, strategy, callback): new settings from the next data on,
  // after what was written so far is flushed.
  Zlib.prototype.params = function params(level, strategy, callback) {
    const state = stateOf(this);
    checkIntRange(level, 'level', Z_MIN_LEVEL, Z_MAX_LEVEL);
    checkIntRange(strategy, 'strategy', Z_DEFAULT_STRATEGY, Z_FIXED);
    if (callback !== undefined && typeof callback !== 'function') {
      throw new ERR_INVALID_ARG_TYPE('callback', 'function', callback);
    }
    // The settings of the last params() call (the options are read once,
    // by the handle's set-up): the same again needs no flush.
    if (state.level === level && state.strategy === strategy) {
      if (callback) process.nextTick(callback);
      return;
    }
    this.write(controlChunk(Z_SYNC_FLUSH, { level, strategy }), '', callback);
  };

  function zlibClass(name, mode) {
    const Class = {
      [name]: function(options) {
        if (!(this instanceof Class)) return new Class(options);
        FunctionPrototypeCall(Zlib, this, options, mode);
      },
    }[name];
    ObjectSetPrototypeOf(Class.prototype, Zlib.prototype);
    ObjectSetPrototypeOf(Class, Zlib);
    return Class;
  }

  function brotliClass(name, mode) {
    const Class = {
      [name]: function(options) {
        if (!(this instanceof Class)) return new Class(options);
        FunctionPrototypeCall(ZlibBase, this, options, mode, brotliHandle, brotliFlags);
      },
    }[name];
    ObjectSetPrototypeOf(Class.prototype, ZlibBase.prototype);
    ObjectSetPrototypeOf(Class, ZlibBase);
    return Class;
  }

  const classes = {
    Deflate: zlibClass('Deflate', DEFLATE),
    Inflate: zlibClass('Inflate', INFLATE),
    Gzip: zlibClass('Gzip', GZIP),
    Gunzip: zlibClass('Gunzip', GUNZIP),
    DeflateRaw: zlibClass('DeflateRaw', DEFLATERAW),
    InflateRaw: zlibClass('InflateRaw', INFLATERAW),
    Unzip: zlibClass('Unzip', UNZIP),
    BrotliCompress: brotliClass('BrotliCompress', BROTLI_ENCODE),
    BrotliDecompress: brotliClass('BrotliDecompress', BROTLI_DECODE),
  };
  const result = { ...classes };
  // By index: the module may first load after a program replaced the array
  // iterator.
  const names = ObjectKeys(classes);
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    const Class = classes[name];
    result[`create${name}`] = (options) => new Class(options);
  }
  return result;
}

module.exports = { makeStreamClasses };
