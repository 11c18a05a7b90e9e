'use strict';

// What the stream modules ask of a value that may be a stream: whether it
// reads or writes like one, and where it stands (ended, finished, closed,
// errored). Streams of other libraries and hand-made emitters arrive here
// too, so every question tolerates missing state and answers null when it
// cannot tell.
//
// Easy to get wrong: "finished" for a writable also counts an ended stream
// with nothing left to write when `strict` is false (its 'finish' event is
// due but may not have run yet), and an errored stream never counts as
// finished.

const { NumberIsInteger, MathFloor, SymbolAsyncIterator, SymbolIterator, Symbol } = intrinsics;
const { codes: { ERR_INVALID_ARG_VALUE } } = require('internal/errors');

const kIsDestroyed = Symbol('kIsDestroyed');
const kDestroy = Symbol('kDestroy');
const kConstruct = Symbol('kConstruct');

const kDefaultHighWaterMark = 16 * 1024;
const kDefaultObjectHighWaterMark = 16;

function getDefaultHighWaterMark(objectMode) {
  return objectMode ? kDefaultObjectHighWaterMark : kDefaultHighWaterMark;
}

// The high-water mark of one side of a stream: `highWaterMark`, or the
// side's own option on a duplex, or the default.
function getHighWaterMark(state, options, duplexKey, isDuplex) {
  let value = options.highWaterMark;
  let key = 'highWaterMark';
  if ((value === undefined || value === null) && isDuplex) {
    value = options[duplexKey];
    key = duplexKey;
  }
  if (value === undefined || value === null) return getDefaultHighWaterMark(state.objectMode);
  if (typeof value !== 'number' || !(value >= 0) || value === Infinity) {
    throw new ERR_INVALID_ARG_VALUE(`options.${key}`, value);
  }
  return NumberIsInteger(value) ? value : MathFloor(value);
}

function isReadableNodeStream(obj, strict = false) {
  return !!(obj && typeof obj.pipe === 'function' && typeof obj.on === 'function' &&
            (!strict || (typeof obj.pause === 'function' && typeof obj.resume === 'function')) &&
            (!obj._writableState || obj._readableState?.readable !== false) &&
            (!obj._writableState || obj._readableState));
}

function isWritableNodeStream(obj) {
  return !!(obj && typeof obj.write === 'function' && typeof obj.on === 'function' &&
            (!obj._readableState || obj._writableState?.writable !== false));
}

function isNodeStream(obj) {
  return !!(obj && (obj._readableState || obj._writableState ||
                    (typeof obj.write === 'function' && typeof obj.on === 'function') ||
                    (typeof obj.pipe === 'function' && typeof obj.on === 'function')));
}

function isIterable(obj, isAsync) {
  if (obj === null || obj === undefined) return false;
  if (isAsync === true) return typeof obj[SymbolAsyncIterator] === 'function';
  if (isAsync === false) return typeof obj[SymbolIterator] === 'function';
  return typeof obj[SymbolAsyncIterator] === 'function' ||
         typeof obj[SymbolIterator] === 'function';
}

function isDestroyed(stream) {
  if (!isNodeStream(stream)) return null;
  const state = stream._writableState || stream._readableState;
  return !!(stream.destroyed || stream[kIsDestroyed] || state?.destroyed);
}

function isWritableEnded(stream) {
  if (!isWritableNodeStream(stream)) return null;
  if (stream.writableEnded === true) return true;
  const state = stream._writableState;
  if (state?.errored) return false;
  if (typeof state?.ended !== 'boolean') return null;
  return state.ended;
}

function isWritableFinished(stream, strict) {
  if (!isWritableNodeStream(stream)) return null;
  if (stream.writableFinished === true) return true;
  const state = stream._writableState;
  if (state?.errored) return false;
  if (typeof state?.finished !== 'boolean') return null;
  return !!(state.finished || (strict === false && state.ended === true && state.length === 0));
}

function isReadableFinished(stream, strict) {
  if (!isReadableNodeStream(stream)) return null;
  const state = stream._readableState;
  if (state?.errored) return false;
  if (typeof state?.endEmitted !== 'boolean') return null;
  return !!(state.endEmitted || (strict === false && state.ended === true && state.length === 0));
}

function isReadable(stream) {
  if (typeof stream?.readable !== 'boolean') return null;
  if (isDestroyed(stream)) return false;
  return isReadableNodeStream(stream) && stream.readable && !isReadableFinished(stream);
}

function isWritable(stream) {
  if (typeof stream?.writable !== 'boolean') return null;
  if (isDestroyed(stream)) return false;
  return isWritableNodeStream(stream) && stream.writable && !isWritableEnded(stream);
}

function isClosed(stream) {
  if (!isNodeStream(stream)) return null;
  const wState = stream._writableState;
  const rState = stream._readableState;
  if (typeof wState?.closed === 'boolean' || typeof rState?.closed === 'boolean') {
    return wState?.closed || rState?.closed;
  }
  if (typeof stream.closed === 'boolean') return stream.closed;
  return null;
}

// Whether the stream is sure to emit 'close' once it is done.
function willEmitClose(stream) {
  if (!isNodeStream(stream)) return null;
  const state = stream._writableState || stream._readableState;
  return !!(state && state.autoDestroy && state.emitClose && state.closed === false);
}

function isWritableErrored(stream) {
  if (!isNodeStream(stream)) return null;
  if (stream.writableErrored) return stream.writableErrored;
  return stream._writableState?.errored ?? null;
}

function isReadableErrored(stream) {
  if (!isNodeStream(stream)) return null;
  if (stream.readableErrored) return stream.readableErrored;
  return stream._readableState?.errored ?? null;
}

module.exports = {
  getDefaultHighWaterMark,
  getHighWaterMark,
  isClosed,
  isDestroyed,
  isIterable,
  isNodeStream,
  isReadable,
  isReadableErrored,
  isReadableFinished,
  isReadableNodeStream,
  isWritable,
  isWritableEnded,
  isWritableErrored,
  isWritableFinished,
  isWritableNodeStream,
  kConstruct,
  kDestroy,
  kIsDestroyed,
  willEmitClose,
};
