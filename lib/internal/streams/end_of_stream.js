'use strict';

// finished(stream, options, callback): calls back once when the stream is
// done, with an error if it failed or closed before it was done
// (ERR_STREAM_PREMATURE_CLOSE), or with an AbortError when `options.signal`
// aborts first (the stream is left as it is). Returns a function that
// removes its listeners. Works on any emitter that looks like a stream.
//
// Easy to get wrong: a stream that will emit 'close' is done only at
// 'close' (so that its resources are gone when the callback runs); a
// stream that is already done or closed calls back on a later tick; the
// callback runs at most once.

const { FunctionPrototypeCall, Promise, ReflectApply } = intrinsics;
const { abortError, codes: { ERR_INVALID_ARG_TYPE, ERR_STREAM_PREMATURE_CLOSE } } =
  require('internal/errors');
const { validateFunction, validateObject } = require('internal/validators');
const { isClosed, isReadable, isReadableErrored, isReadableFinished, isReadableNodeStream,
        isWritable, isWritableErrored, isWritableFinished, isWritableNodeStream,
        willEmitClose: willEmitCloseOf } = require('internal/streams/utils');

const nop = () => {};
let abortSignals;

function eos(stream, options, callback) {
  if (arguments.length === 2) {
    callback = options;
    options = {};
  } else if (options === null || options === undefined) {
    options = {};
  } else {
    validateObject(options, 'options');
  }
  validateFunction(callback, 'callback');
  if (stream === null || typeof stream !== 'object' || typeof stream.on !== 'function') {
    throw new ERR_INVALID_ARG_TYPE('stream', ['ReadableStream', 'WritableStream', 'Stream'],
                                   stream);
  }
  const { signal } = options;
  if (signal !== undefined) {
    abortSignals ??= require('internal/abort_controller');
    abortSignals.validateAbortSignal(signal, 'options.signal');
  }
  let called = false;
  const userCallback = callback;
  callback = function onceCallback(...args) {
    if (called) return;
    called = true;
    ReflectApply(userCallback, this, args);
  };

  const readable = options.readable ?? isReadableNodeStream(stream);
  const writable = options.writable ?? isWritableNodeStream(stream);
  const wState = stream._writableState;
  const rState = stream._readableState;

  const onlegacyfinish = () => {
    if (!stream.writable) onfinish();
  };

  let willEmitClose = willEmitCloseOf(stream) && isReadableNodeStream(stream) === readable &&
                      isWritableNodeStream(stream) === writable;

  let writableFinished = isWritableFinished(stream, false);
  const onfinish = () => {
    writableFinished = true;
    if (stream.destroyed) willEmitClose = false;
    if (willEmitClose && (!stream.readable || readable)) return;
    if (!readable || readableFinished) FunctionPrototypeCall(callback, stream);
  };

  let readableFinished = isReadableFinished(stream, false);
  const onend = () => {
    readableFinished = true;
    if (stream.destroyed) willEmitClose = false;
    if (willEmitClose && (!stream.writable || writable)) return;
    if (!writable || writableFinished) FunctionPrototypeCall(callback, stream);
  };

  const onerror = (err) => {
    FunctionPrototypeCall(callback, stream, err);
  };

  let closed = isClosed(stream);
  const onclose = () => {
    closed = true;
    const errored = isWritableErrored(stream) || isReadableErrored(stream);
    if (errored && typeof errored !== 'boolean') {
      return FunctionPrototypeCall(callback, stream, errored);
    }
    if (readable && !readableFinished && isReadableNodeStream(stream, true) &&
        !isReadableFinished(stream, false)) {
      return FunctionPrototypeCall(callback, stream, new ERR_STREAM_PREMATURE_CLOSE());
    }
    if (writable && !writableFinished && !isWritableFinished(stream, false)) {
      return FunctionPrototypeCall(callback, stream, new ERR_STREAM_PREMATURE_CLOSE());
    }
    FunctionPrototypeCall(callback, stream);
  };

  stream.on('end', onend);
  stream.on('finish', onfinish);
  if (!wState && !rState) {
    stream.on('end', onlegacyfinish);
    stream.on('close', onlegacyfinish);
  }
  if (options.error !== false) stream.on('error', onerror);
  stream.on('close', onclose);

  if (closed) {
    process.nextTick(onclose);
  } else if (wState?.errorEmitted || rState?.errorEmitted) {
    if (!willEmitClose) process.nextTick(onclose);
  } else if (!readable && (!willEmitClose || isReadable(stream)) &&
             (writableFinished || isWritable(stream) === false)) {
    process.nextTick(onclose);
  } else if (!writable && (!willEmitClose || isWritable(stream)) &&
             (readableFinished || isReadable(stream) === false)) {
    process.nextTick(onclose);
  }

  const cleanup = function cleanup() {
    callback = nop;
    stream.removeListener('end', onend);
    stream.removeListener('finish', onfinish);
    stream.removeListener('end', onlegacyfinish);
    stream.removeListener('close', onlegacyfinish);
    stream.removeListener('error', onerror);
    stream.removeListener('close', onclose);
    if (signal !== undefined) abortSignals.offAbort(signal, onAbort);
  };

  // An abort of `signal` calls back with an AbortError and stops listening.
  let onAbort;
  if (signal !== undefined) {
    onAbort = () => {
      const last = callback;
      cleanup();
      FunctionPrototypeCall(last, stream, abortError(signal.reason));
    };
    if (signal.aborted) {
      process.nextTick(onAbort);
    } else {
      abortSignals.onAbort(signal, onAbort);
      const done = callback;
      callback = function(...args) {
        abortSignals.offAbort(signal, onAbort);
        ReflectApply(done, this, args);
      };
    }
  }
  return cleanup;
}

function finished(stream, options) {
  let autoCleanup = false;
  if (options !== undefined && options !== null) {
    validateObject(options, 'options');
    autoCleanup = !!options.cleanup;
  }
  return new Promise((resolve, reject) => {
    const cleanup = eos(stream, options, (err) => {
      if (autoCleanup) cleanup();
      if (err) reject(err);
      else resolve();
    });
  });
}

module.exports = eos;
module.exports.finished = finished;
