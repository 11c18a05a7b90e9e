'use strict';

// The iterator-style methods of readable streams. map, filter, flatMap,
// take and drop answer a new object-mode readable stream of their results;
// forEach, toArray, some, every, find and reduce answer a promise. Each
// reads the stream through its async iterator, so a stream read to its end
// or left early (take, some, find) is destroyed as a for-await loop leaves
// it. The functions get `{ signal }`: an AbortSignal aborted when the
// operation ends early (an error, an abort, the consumer leaving).
//
// Options: `signal`, whose abort ends the operation with an AbortError;
// `concurrency` for map, filter, flatMap and forEach: how many calls of the
// function may be pending at once (1 by default; results stay in order).
//
// Easy to get wrong: with concurrency above 1 the source is read ahead of
// the consumer by at most that many chunks; a function that throws or
// rejects ends everything with its error, never an unhandled rejection of
// a call still pending.

const { ArrayPrototypePush, ArrayPrototypeShift, MathFloor, NumberIsNaN, Promise,
        PromisePrototypeThen, PromiseReject, PromiseResolve, ReflectApply, Symbol } = intrinsics;
const { AbortController, offAbort, onAbort, validateAbortSignal } =
  require('internal/abort_controller');
const { abortError, codes: { ERR_INVALID_ARG_TYPE, ERR_MISSING_ARGS, ERR_OUT_OF_RANGE } } =
  require('internal/errors');
const { validateFunction, validateInteger, validateObject } = require('internal/validators');

const kEmpty = Symbol('kEmpty');  // a result filter drops
const kEnd = Symbol('kEnd');
const nop = () => {};

let Readable;
function readableFrom(iterable) {
  Readable ??= require('internal/streams/readable');
  return Readable.from(iterable, { objectMode: true });
}

// [signal, concurrency] from an operator's options.
function readOptions(options, withConcurrency) {
  if (options === undefined || options === null) return [undefined, 1];
  validateObject(options, 'options');
  const { signal } = options;
  validateAbortSignal(signal, 'options.signal');
  let concurrency = 1;
  if (withConcurrency && options.concurrency !== undefined && options.concurrency !== null) {
    concurrency = MathFloor(options.concurrency);
    validateInteger(concurrency, 'options.concurrency', 1);
  }
  return [signal, concurrency];
}

const resolved = (value) => ReflectApply(PromiseResolve, Promise, [value]);

// Calls `fn` on each chunk of `stream`, up to `concurrency` calls at once,
// and yields the results in the order of the chunks.
async function* mapChunks(stream, fn, concurrency, outerSignal) {
  if (outerSignal?.aborted) throw abortError(outerSignal.reason);
  const controller = new AbortController();
  const { signal } = controller;
  const options = { signal };
  const pending = [];  // promises of results, in order; kEnd at the end
  let finished = false;
  let wakeConsumer = nop;
  let wakeProducer = nop;
  const wake = () => {
    const consumer = wakeConsumer;
    wakeConsumer = nop;
    consumer();
  };
  // While the consumer waits for a result, an abort rejects the wait.
  let rejectWait = nop;
  const onOuterAbort = () => {
    controller.abort(outerSignal.reason);
    rejectWait(abortError(outerSignal.reason));
    wake();
  };
  const waitFor = (result) => {
    if (outerSignal === undefined) return result;
    return new Promise((resolve, reject) => {
      rejectWait = reject;
      PromisePrototypeThen(result, resolve, reject);
    });
  };
  if (outerSignal !== undefined) onAbort(outerSignal, onOuterAbort);

  async function pump() {
    try {
      for await (const chunk of stream) {
        if (finished) return;
        let result;
        try {
          result = resolved(fn(chunk, options));
        } catch (error) {
          result = ReflectApply(PromiseReject, Promise, [error]);
        }
        // Seen by the consumer in turn; until then it must not count as
        // unhandled.
        PromisePrototypeThen(result, undefined, nop);
        ArrayPrototypePush(pending, result);
        wake();
        if (pending.length >= concurrency) {
          await new Promise((resolve) => { wakeProducer = resolve; });
        }
      }
      ArrayPrototypePush(pending, kEnd);
    } catch (error) {
      ArrayPrototypePush(pending, ReflectApply(PromiseReject, Promise, [error]));
    }
    wake();
  }

  PromisePrototypeThen(pump(), undefined, nop);
  try {
    for (;;) {
      if (signal.aborted) throw abortError(signal.reason);
      if (pending.length === 0) {
        await new Promise((resolve) => { wakeConsumer = resolve; });
        continue;
      }
      if (pending[0] === kEnd) return;
      const value = await waitFor(pending[0]);
      rejectWait = nop;
      ArrayPrototypeShift(pending);
      const producer = wakeProducer;
      wakeProducer = nop;
      producer();
      if (signal.aborted) throw abortError(signal.reason);
      if (value !== kEmpty) yield value;
    }
  } finally {
    finished = true;
    if (outerSignal !== undefined) offAbort(outerSignal, onOuterAbort);
    if (!signal.aborted) controller.abort();
    wakeProducer();
  }
}

function map(fn, options = undefined) {
  validateFunction(fn, 'fn');
  const [signal, concurrency] = readOptions(options, true);
  return readableFrom(mapChunks(this, fn, concurrency, signal));
}

function filter(fn, options = undefined) {
  validateFunction(fn, 'fn');
  const [signal, concurrency] = readOptions(options, true);
  const keep = async (chunk, callOptions) => ((await fn(chunk, callOptions)) ? chunk : kEmpty);
  return readableFrom(mapChunks(this, keep, concurrency, signal));
}

function flatMap(fn, options = undefined) {
  validateFunction(fn, 'fn');
  const [signal, concurrency] = readOptions(options, true);
  const stream = this;
  return readableFrom(async function* flatten() {
    for await (const inner of mapChunks(stream, fn, concurrency, signal)) yield* inner;
  }());
}

async function forEach(fn, options = undefined) {
  validateFunction(fn, 'fn');
  const [signal, concurrency] = readOptions(options, true);
  const each = async (chunk, callOptions) => {
    await fn(chunk, callOptions);
    return kEmpty;
  };
  // eslint-disable-next-line no-unused-vars
  for await (const _ of mapChunks(this, each, concurrency, signal));
}

async function toArray(options = undefined) {
  const [signal] = readOptions(options, false);
  const result = [];
  for await (const chunk of mapChunks(this, (chunk) => chunk, 1, signal)) {
    ArrayPrototypePush(result, chunk);
  }
  return result;
}

// The first chunk for which `fn` answers truthy, or `missing`; the stream
// is left (and destroyed) at that chunk.
async function findFirst(stream, fn, options, found, missing) {
  validateFunction(fn, 'fn');
  const [signal, concurrency] = readOptions(options, true);
  const test = async (chunk, callOptions) => ((await fn(chunk, callOptions)) ? chunk : kEmpty);
  for await (const chunk of mapChunks(stream, test, concurrency, signal)) return found(chunk);
  return missing;
}

function some(fn, options = undefined) {
  return findFirst(this, fn, options, () => true, false);
}

async function every(fn, options = undefined) {
  validateFunction(fn, 'fn');
  const fails = async (chunk, callOptions) => !(await fn(chunk, callOptions));
  return !(await findFirst(this, fails, options, () => true, false));
}

function find(fn, options = undefined) {
  return findFirst(this, fn, options, (chunk) => chunk, undefined);
}

async function reduce(reducer, initial = undefined, options = undefined) {
  validateFunction(reducer, 'reducer');
  const [signal] = readOptions(options, false);
  let hasInitial = arguments.length > 1;
  let accumulator = initial;
  for await (const chunk of mapChunks(this, (chunk) => chunk, 1, signal)) {
    if (!hasInitial) {
      accumulator = chunk;
      hasInitial = true;
      continue;
    }
    accumulator = await reducer(accumulator, chunk, { signal });
  }
  if (!hasInitial) throw new ERR_MISSING_ARGS('initial');
  return accumulator;
}

// A count for take and drop: a whole number of at least 0, Infinity too.
function readCount(number) {
  if (typeof number !== 'number') throw new ERR_INVALID_ARG_TYPE('number', 'number', number);
  if (NumberIsNaN(number) || number < 0) {
    throw new ERR_OUT_OF_RANGE('number', '>= 0', number);
  }
  return number === Infinity ? number : MathFloor(number);
}

function take(number, options = undefined) {
  const limit = readCount(number);
  const [signal] = readOptions(options, false);
  const stream = this;
  return readableFrom(async function* taken() {
    if (limit === 0) return;
    let count = 0;
    for await (const chunk of mapChunks(stream, (chunk) => chunk, 1, signal)) {
      yield chunk;
      if (++count >= limit) return;
    }
  }());
}

function drop(number, options = undefined) {
  const limit = readCount(number);
  const [signal] = readOptions(options, false);
  const stream = this;
  return readableFrom(async function* dropped() {
    let count = 0;
    for await (const chunk of mapChunks(stream, (chunk) => chunk, 1, signal)) {
      if (count++ >= limit) yield chunk;
    }
  }());
}

module.exports = {
  drop, every, filter, find, flatMap, forEach, map, reduce, some, take, toArray,
};
