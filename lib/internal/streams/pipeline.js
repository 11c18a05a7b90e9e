'use strict';

// pipeline(source, ...stages, destination, callback): connects streams,
// iterables and async-generator functions in a chain with back-pressure,
// and calls back once, when the last stage is done or any stage fails. On
// a failure every stage that is not done yet is destroyed, so that nothing
// is left open or waiting.
//
// A stage may be a stream; or, as the first stage, an iterable or a
// function returning one; or, later, a function that receives the previous
// stage as an async iterable and returns an async iterable (a transform)
// or, as the last stage, a promise (its value is the pipeline's result).
//
// Function stages get `{ signal }`, aborted once the pipeline is done.
//
// Easy to get wrong: the first error is the one reported (a premature
// close caused by it does not replace it); the callback runs after every
// stage has been told to stop; an iterable written into a stream waits for
// 'drain' when write() returns false.

const { ArrayIsArray, ArrayPrototypePop, ArrayPrototypePush, ArrayPrototypeShift,
        FunctionPrototypeCall, Promise, PromisePrototypeThen, SymbolAsyncIterator } = intrinsics;
const { abortError, codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_RETURN_VALUE, ERR_MISSING_ARGS,
                             ERR_STREAM_DESTROYED } } = require('internal/errors');
const { validateFunction, validateObject } = require('internal/validators');
const eos = require('internal/streams/end_of_stream');
const destroyImpl = require('internal/streams/destroy');
const { isIterable, isNodeStream, isReadableFinished, isReadableNodeStream } =
  require('internal/streams/utils');

let NativePipe;
let abortSignals;
function lazyAbortSignals() {
  abortSignals ??= require('internal/abort_controller');
  return abortSignals;
}
let PassThrough;
let Readable;

// Stops a stage: destroys it unless it finished cleanly.
function destroyer(stream, reading, writing, callback) {
  let called = false;
  const once = (err) => {
    if (called) return;
    called = true;
    callback(err);
  };
  let finished = false;
  stream.on('close', () => {
    finished = true;
  });
  eos(stream, { readable: reading, writable: writing }, (err) => {
    finished = !err;
    const rState = stream._readableState;
    // A readable that closed with data still queued ends once that data is
    // read; wait for it.
    if (err && err.code === 'ERR_STREAM_PREMATURE_CLOSE' && reading && rState &&
        rState.ended && !rState.errored && !rState.errorEmitted) {
      stream.once('end', once).once('error', once);
    } else {
      once(err);
    }
  });
  return (err) => {
    if (finished) return;
    finished = true;
    destroyImpl.destroyer(stream, err);
    once(err || new ERR_STREAM_DESTROYED('pipe'));
  };
}

// A readable stream as an async iterable, for a function stage.
function makeAsyncIterable(val) {
  if (isIterable(val)) return val;
  if (isReadableNodeStream(val)) return fromReadable(val);
  throw new ERR_INVALID_ARG_TYPE('val', ['Readable', 'Iterable', 'AsyncIterable'], val);
}

async function* fromReadable(val) {
  Readable ??= require('internal/streams/readable');
  yield* FunctionPrototypeCall(Readable.prototype[SymbolAsyncIterator], val);
}

// Writes what an iterable yields into a writable stream, with back-pressure.
async function pump(iterable, writable, finish, end) {
  let error;
  let onresolve = null;
  const resume = (err) => {
    if (err) error = err;
    if (onresolve) {
      const callback = onresolve;
      onresolve = null;
      callback();
    }
  };
  const wait = () => new Promise((resolve, reject) => {
    if (error) {
      reject(error);
    } else {
      onresolve = () => {
        if (error) reject(error);
        else resolve();
      };
    }
  });

  writable.on('drain', resume);
  const cleanup = eos(writable, { readable: false }, resume);
  try {
    if (writable.writableNeedDrain) await wait();
    for await (const chunk of iterable) {
      if (!writable.write(chunk)) await wait();
    }
    if (end) {
      writable.end();
      await wait();
    }
    finish();
  } catch (err) {
    finish(error !== err && error ? error : err);
  } finally {
    cleanup();
    writable.off('drain', resume);
  }
}

// Two native streams (a file or a socket into a socket) are joined in
// native code (internal/streams/native_pipe); anything else goes the
// script way.
function pipelineOf(streams, callback) {
  if (streams.length === 1 && ArrayIsArray(streams[0])) streams = streams[0];
  NativePipe ??= require('internal/streams/native_pipe');
  if (streams.length === 2 &&
      NativePipe.tryNativePipe(streams[0], streams[1], callback,
                               () => pipelineImpl(streams, callback))) {
    return streams[1];
  }
  return pipelineImpl(streams, callback);
}

function pipeline(...streams) {
  const callback = ArrayPrototypePop(streams);
  validateFunction(callback, 'streams[stream.length - 1]');
  let called = false;
  return pipelineOf(streams, (err, value) => {
    if (called) return;
    called = true;
    callback(err, value);
  });
}

function pipelineImpl(streams, callback, opts) {
  if (streams.length === 1 && ArrayIsArray(streams[0])) streams = streams[0];
  if (streams.length < 2) throw new ERR_MISSING_ARGS('streams');

  let error;
  let value;
  const destroys = [];
  let finishCount = 0;
  // The signal of the function stages, aborted once the pipeline is done;
  // made for the first function stage.
  let stagesController;
  const stageOptions = () => {
    stagesController ??= new (lazyAbortSignals().AbortController)();
    return { signal: stagesController.signal };
  };
  const outerSignal = opts?.signal;
  const onOuterAbort = () => finishImpl(abortError(outerSignal.reason), true);

  function finish(err) {
    finishImpl(err, --finishCount === 0);
  }

  function finishImpl(err, final) {
    if (err && (!error || error.code === 'ERR_STREAM_PREMATURE_CLOSE')) error = err;
    if (!error && !final) return;
    while (destroys.length) ArrayPrototypeShift(destroys)(error);
    if (outerSignal !== undefined) abortSignals.offAbort(outerSignal, onOuterAbort);
    stagesController?.abort(error);
    if (final) process.nextTick(callback, error, value);
  }

  let ret;
  for (let i = 0; i < streams.length; i++) {
    const stream = streams[i];
    const reading = i < streams.length - 1;
    const writing = i > 0;
    const end = reading || opts?.end !== false;

    // A standard stream (stdout, stderr) as the destination is written to
    // but never ended or destroyed: the program goes on writing to it.
    const stdio = writing && !reading && isNodeStream(stream) && stream._isStdio === true;
    if (isNodeStream(stream) && !stdio) {
      finishCount++;
      ArrayPrototypePush(destroys, destroyer(stream, reading, writing, finish));
    }

    if (i === 0) {
      if (typeof stream === 'function') {
        ret = stream(stageOptions());
        if (!isIterable(ret)) {
          throw new ERR_INVALID_RETURN_VALUE('Iterable, AsyncIterable or Stream', 'source', ret);
        }
      } else if (isIterable(stream) || isReadableNodeStream(stream)) {
        ret = stream;
      } else {
        throw new ERR_INVALID_ARG_TYPE('source', ['Stream', 'Iterable', 'AsyncIterable',
                                                  'Function'], stream);
      }
    } else if (typeof stream === 'function') {
      ret = stream(makeAsyncIterable(ret), stageOptions());
      if (reading) {
        if (!isIterable(ret, true)) {
          throw new ERR_INVALID_RETURN_VALUE('AsyncIterable', `transform[${i - 1}]`, ret);
        }
      } else {
        // The last stage is a function: its result (a promise or an
        // iterable) becomes a stream the pipeline can wait for.
        PassThrough ??= require('internal/streams/transform').PassThrough;
        const pt = new PassThrough({ objectMode: true });
        const then = ret?.then;
        if (typeof then === 'function') {
          finishCount++;
          PromisePrototypeThen(ret, (val) => {
            value = val;
            if (val !== null && val !== undefined) pt.write(val);
            if (end) pt.end();
            process.nextTick(finish);
          }, (err) => {
            pt.destroy(err);
            process.nextTick(finish, err);
          });
        } else if (isIterable(ret, true)) {
          finishCount++;
          pump(ret, pt, finish, end);
        } else {
          throw new ERR_INVALID_RETURN_VALUE('AsyncIterable or Promise', 'destination', ret);
        }
        ret = pt;
        finishCount++;
        ArrayPrototypePush(destroys, destroyer(ret, false, true, finish));
      }
    } else if (stdio) {
      finishCount++;
      if (isReadableNodeStream(ret)) {
        pipe(ret, stream, false);
        toStdio(ret, stream, finish);
      } else if (isIterable(ret)) {
        pump(ret, stream, finish, false);
      } else {
        throw new ERR_INVALID_ARG_TYPE('val', ['Readable', 'Iterable', 'AsyncIterable'], ret);
      }
      ret = stream;
    } else if (isNodeStream(stream)) {
      if (isReadableNodeStream(ret)) {
        pipe(ret, stream, end);
      } else if (isIterable(ret)) {
        finishCount++;
        pump(ret, stream, finish, end);
      } else {
        throw new ERR_INVALID_ARG_TYPE('val', ['Readable', 'Iterable', 'AsyncIterable'], ret);
      }
      ret = stream;
    } else {
      throw new ERR_INVALID_ARG_TYPE(`streams[${i}]`, ['Stream', 'Function'], stream);
    }
  }
  if (outerSignal !== undefined) {
    if (outerSignal.aborted) process.nextTick(onOuterAbort);
    else abortSignals.onAbort(outerSignal, onOuterAbort);
  }
  return ret;
}

function pipe(src, dst, end) {
  src.pipe(dst, { end: false });
  if (end) {
    const endFn = () => dst.end();
    if (isReadableFinished(src)) process.nextTick(endFn);
    else src.once('end', endFn);
  }
  // An error of the source unpipes it; the destination's is handled by
  // its own destroyer.
}

// The end of a chain into a standard stream: once the source has ended,
// an empty write whose callback runs after everything written before it.
function toStdio(src, dst, finish) {
  let called = false;
  const once = (err) => {
    if (called) return;
    called = true;
    finish(err);
  };
  eos(src, { readable: true, writable: false }, (err) => {
    if (err) once(err);
    else dst.write('', (error) => once(error));
  });
}

// The promise form: pipeline(...streams[, options]) resolves with the last
// stage's value. The options are `end` (false leaves the destination open)
// and `signal`, whose abort destroys every stage and rejects with an
// AbortError.
function pipelinePromise(...streams) {
  let opts;
  const last = streams[streams.length - 1];
  if (last && typeof last === 'object' && !isNodeStream(last) && !isIterable(last)) {
    opts = ArrayPrototypePop(streams);
    validateObject(opts, 'options');
    const { signal, end } = opts;
    if (signal !== undefined) lazyAbortSignals().validateAbortSignal(signal, 'options.signal');
    opts = { signal, end };
  }
  return new Promise((resolve, reject) => {
    const callback = (err, val) => {
      if (err) reject(err);
      else resolve(val);
    };
    if (opts === undefined) pipelineOf(streams, callback);
    else pipelineImpl(streams, callback, opts);
  });
}

module.exports = { pipeline, pipelinePromise };
