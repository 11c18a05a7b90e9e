'use strict';

// WebAssembly.compileStreaming and instantiateStreaming over a
// response-like object (or a promise of one) whose `body` yields byte
// chunks, sync or async iterable; a body without iteration is read through
// `arrayBuffer()`. The engine compiles while the chunks arrive: its own
// streaming functions hand the resolved source and a handle to the function
// registered here, which pushes each chunk as the body yields it and then
// finishes the handle, or aborts it with whatever stopped the feeding; the
// engine settles the script's promise.
//
// Easy to get wrong: every chunk is checked with brand checks (typed array,
// DataView or array buffer) before it reaches the handle, and pushed at once
// (the engine copies the bytes, so script may reuse its buffer); anything
// that stops the feeding (a body that throws, a bad chunk) aborts the
// handle, so the promise rejects with exactly that value; the registered
// function itself returns undefined and never throws.

const { ArrayBufferIsView, FunctionPrototypeCall, Promise, PromisePrototypeThen, PromiseResolve,
        ReflectApply, SymbolAsyncIterator, SymbolIterator } = intrinsics;
const { isAnyArrayBuffer } = internalBinding('types');
const { setWasmStreamingImplementation } = internalBinding('wasm_streaming');
const { codes: { ERR_INVALID_ARG_TYPE } } = require('internal/errors');

function checkChunk(chunk) {
  if (!ArrayBufferIsView(chunk) && !isAnyArrayBuffer(chunk)) {
    throw new ERR_INVALID_ARG_TYPE('chunk', ['ArrayBuffer', 'TypedArray', 'DataView'], chunk);
  }
}

async function feed(handle, response) {
  try {
    const url = response.url;
    if (typeof url === 'string' && url !== '') handle.setUrl(url);
    const body = response.body;
    if ((typeof body === 'object' || typeof body === 'function') && body !== null &&
        (typeof body[SymbolAsyncIterator] === 'function' ||
         typeof body[SymbolIterator] === 'function')) {
      for await (const chunk of body) {
        checkChunk(chunk);
        handle.push(chunk);
      }
    } else {
      const read = response.arrayBuffer;
      if (typeof read !== 'function') {
        throw new ERR_INVALID_ARG_TYPE('source.body', 'an iterable of byte chunks', body);
      }
      const bytes = await FunctionPrototypeCall(read, response);
      checkChunk(bytes);
      handle.push(bytes);
    }
    handle.finish();
  } catch (error) {
    handle.abort(error);
  }
}

function implementation(handle, response) {
  feed(handle, response);
}

// The engine's functions take the resolved source; a source that is not an
// object gets the coded error here rather than the engine's plain one.
function withCheckedSource(source, next) {
  return PromisePrototypeThen(ReflectApply(PromiseResolve, Promise, [source]), (response) => {
    if ((typeof response !== 'object' && typeof response !== 'function') || response === null) {
      throw new ERR_INVALID_ARG_TYPE('source', ['Response', 'Promise'], response);
    }
    return next(response);
  });
}

// The bootstrap wraps the engine's streaming functions of the realm's
// WebAssembly object and loads this module on the first call of either, so
// the feeding function is registered before the engine can ask for it.
setWasmStreamingImplementation(implementation);

module.exports = { withCheckedSource };
