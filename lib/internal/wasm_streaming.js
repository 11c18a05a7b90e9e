'use strict';

// WebAssembly.compileStreaming and instantiateStreaming over a
// response-like object (or a promise of one) whose `body` yields byte
// chunks, sync or async iterable; a body without iteration is read through
// `arrayBuffer()`. The engine's streaming compiler needs a stream-consumer
// hook this runtime does not drive, so the chunks are gathered into one
// buffer and compiled when the body ends: the results are those of
// WebAssembly.compile and instantiate of the whole bytes.
//
// Easy to get wrong: every chunk is checked with brand checks (typed
// array, DataView or array buffer) and copied at once, since script may
// reuse its buffer for the next chunk; a body that throws (an aborted
// stream) rejects with exactly what it threw.

const { ArrayPrototypePush, DataViewPrototypeGetBuffer, DataViewPrototypeGetByteLength,
        DataViewPrototypeGetByteOffset, FunctionPrototypeCall, SymbolAsyncIterator,
        SymbolIterator, TypedArrayPrototypeGetBuffer, TypedArrayPrototypeGetByteLength,
        TypedArrayPrototypeGetByteOffset, TypedArrayPrototypeGetSymbolToStringTag,
        TypedArrayPrototypeSet, Uint8Array } = intrinsics;
const { isAnyArrayBuffer, isDataView } = internalBinding('types');
const { codes: { ERR_INVALID_ARG_TYPE } } = require('internal/errors');

const { compile, instantiate } = WebAssembly;

// A copy of one chunk's bytes.
function copyChunk(chunk) {
  let view;
  if (TypedArrayPrototypeGetSymbolToStringTag(chunk) !== undefined) {
    view = new Uint8Array(TypedArrayPrototypeGetBuffer(chunk),
                          TypedArrayPrototypeGetByteOffset(chunk),
                          TypedArrayPrototypeGetByteLength(chunk));
  } else if (isDataView(chunk)) {
    view = new Uint8Array(DataViewPrototypeGetBuffer(chunk), DataViewPrototypeGetByteOffset(chunk),
                          DataViewPrototypeGetByteLength(chunk));
  } else if (isAnyArrayBuffer(chunk)) {
    view = new Uint8Array(chunk);
  } else {
    throw new ERR_INVALID_ARG_TYPE('chunk', ['ArrayBuffer', 'TypedArray', 'DataView'], chunk);
  }
  const copy = new Uint8Array(TypedArrayPrototypeGetByteLength(view));
  TypedArrayPrototypeSet(copy, view);
  return copy;
}

async function bytesOf(source) {
  const response = await source;
  if ((typeof response !== 'object' && typeof response !== 'function') || response === null) {
    throw new ERR_INVALID_ARG_TYPE('source', ['Response', 'Promise'], response);
  }
  const body = response.body;
  if ((typeof body !== 'object' && typeof body !== 'function') || body === null ||
      (typeof body[SymbolAsyncIterator] !== 'function' &&
       typeof body[SymbolIterator] !== 'function')) {
    const read = response.arrayBuffer;
    if (typeof read !== 'function') {
      throw new ERR_INVALID_ARG_TYPE('source.body', 'an iterable of byte chunks', body);
    }
    return copyChunk(await FunctionPrototypeCall(read, response));
  }
  const chunks = [];
  let total = 0;
  for await (const chunk of body) {
    const copy = copyChunk(chunk);
    total += TypedArrayPrototypeGetByteLength(copy);
    ArrayPrototypePush(chunks, copy);
  }
  const bytes = new Uint8Array(total);
  let offset = 0;
  for (let i = 0; i < chunks.length; i++) {
    TypedArrayPrototypeSet(bytes, chunks[i], offset);
    offset += TypedArrayPrototypeGetByteLength(chunks[i]);
  }
  return bytes;
}

async function compileStreaming(source) {
  return FunctionPrototypeCall(compile, WebAssembly, await bytesOf(source));
}

async function instantiateStreaming(source, importObject = undefined) {
  return FunctionPrototypeCall(instantiate, WebAssembly, await bytesOf(source), importObject);
}

module.exports = { compileStreaming, instantiateStreaming };
