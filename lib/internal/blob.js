'use strict';

// Blob: an immutable run of bytes with a type text, over the blob binding.
// new Blob(parts, { type }) takes strings (as UTF-8), array buffers, views
// and other blobs; size, type, slice(start, end, type), arrayBuffer() and
// text() read it back.
//
// Easy to get wrong: the binding takes over the array buffer of every view
// it is given and detaches it, so each part is copied into a fresh buffer
// first and the caller's bytes stay the caller's; blob parts are shared, not
// copied. arrayBuffer() resolves at once for small blobs, whose copy the
// binding makes on the spot, and after the thread-pool copy for large ones.
//
// Choices: a type with a character outside U+0020..U+007E becomes '', any
// other is lower-cased; the "endings" option is not supported (line endings
// are kept as given); a blob holds at most 2^32 - 1 bytes (ERR_OUT_OF_RANGE
// beyond); a cancelled copy rejects with an Error whose code is
// ERR_BLOB_COPY_CANCELLED.

const { ArrayBufferIsView, DataViewPrototypeGetBuffer, DataViewPrototypeGetByteLength,
        DataViewPrototypeGetByteOffset, Error, FunctionPrototypeCall, MathFloor, MathMax, MathMin, Promise,
        RegExpPrototypeTest,
        StringPrototypeToLowerCase, Symbol, SymbolIterator, SymbolToStringTag,
        TypedArrayPrototypeGetBuffer, TypedArrayPrototypeGetByteLength,
        TypedArrayPrototypeGetByteOffset, TypedArrayPrototypeSlice, Uint8Array } = intrinsics;
const { BlobCopyJob, createBlob } = internalBinding('blob');
const { encodeUtf8 } = internalBinding('buffer');
const { isAnyArrayBuffer, isDataView } = internalBinding('types');
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_THIS, ERR_OUT_OF_RANGE } } =
  require('internal/errors');
const { validateObject } = require('internal/validators');

const kHandle = Symbol('kHandle');
const kLength = Symbol('kLength');
const kType = Symbol('kType');
const kMaxLength = 2 ** 32 - 1;

let decoder;

function isBlob(value) {
  return value != null && value[kHandle] !== undefined;
}

// The binding's part for `source`: a blob's handle, or a fresh view at
// offset 0 of its own buffer.
function toPart(source) {
  if (isBlob(source)) return source[kHandle];
  if (isAnyArrayBuffer(source)) return TypedArrayPrototypeSlice(new Uint8Array(source));
  if (isDataView(source)) {
    return TypedArrayPrototypeSlice(new Uint8Array(DataViewPrototypeGetBuffer(source),
                                                   DataViewPrototypeGetByteOffset(source),
                                                   DataViewPrototypeGetByteLength(source)));
  }
  if (ArrayBufferIsView(source)) {
    return TypedArrayPrototypeSlice(new Uint8Array(TypedArrayPrototypeGetBuffer(source),
                                                   TypedArrayPrototypeGetByteOffset(source),
                                                   TypedArrayPrototypeGetByteLength(source)));
  }
  return encodeUtf8(`${source}`);
}

function normalizeType(type) {
  const text = `${type}`;
  return RegExpPrototypeTest(/[^\u0020-\u007E]/, text) ? '' : StringPrototypeToLowerCase(text);
}

function fromHandle(handle, length, type) {
  const blob = { __proto__: Blob.prototype };
  blob[kHandle] = handle;
  blob[kLength] = length;
  blob[kType] = type;
  return blob;
}

class Blob {
  constructor(sources = [], options = undefined) {
    // The iterator method is read once: a getter may answer differently.
    const method = sources === null || typeof sources !== 'object' ? undefined :
      sources[SymbolIterator];
    if (typeof method !== 'function') {
      throw new ERR_INVALID_ARG_TYPE('sources', 'a sequence', sources);
    }
    if (options === null) options = undefined;
    if (options !== undefined) validateObject(options, 'options');
    const parts = [];
    let length = 0;
    const iterator = FunctionPrototypeCall(method, sources);
    for (const source of { [SymbolIterator]: () => iterator }) {
      const part = toPart(source);
      length += isBlob(source) ? source[kLength] : TypedArrayPrototypeGetByteLength(part);
      parts[parts.length] = part;
    }
    if (length > kMaxLength) {
      throw new ERR_OUT_OF_RANGE('the size of a blob', `<= ${kMaxLength}`, length);
    }
    this[kHandle] = createBlob(parts, length);
    this[kLength] = length;
    this[kType] = options?.type === undefined ? '' : normalizeType(options.type);
  }

  get size() {
    if (!isBlob(this)) throw new ERR_INVALID_THIS('Blob');
    return this[kLength];
  }

  get type() {
    if (!isBlob(this)) throw new ERR_INVALID_THIS('Blob');
    return this[kType];
  }

  slice(start = 0, end = this[kLength], contentType = '') {
    if (!isBlob(this)) throw new ERR_INVALID_THIS('Blob');
    const size = this[kLength];
    const from = clamp(start, size);
    const span = MathMax(clamp(end, size) - from, 0);
    return fromHandle(this[kHandle].slice(from, from + span), span, normalizeType(contentType));
  }

  async arrayBuffer() {
    if (!isBlob(this)) throw new ERR_INVALID_THIS('Blob');
    const job = new BlobCopyJob(this[kHandle]);
    return new Promise((resolve, reject) => {
      job.ondone = (status, buffer) => {
        if (status === undefined) {
          resolve(buffer);
          return;
        }
        const error = new Error('The copy of the blob was cancelled');
        error.code = 'ERR_BLOB_COPY_CANCELLED';
        reject(error);
      };
      const buffer = job.run();
      if (buffer !== undefined) resolve(buffer);
    });
  }

  async text() {
    if (!isBlob(this)) throw new ERR_INVALID_THIS('Blob');
    decoder ??= new (require('internal/encoding').TextDecoder)();
    return decoder.decode(await this.arrayBuffer());
  }

  get [SymbolToStringTag]() {
    return 'Blob';
  }
}

// A relative index (negative counts from the end) clamped to 0..size. A
// fraction rounds to the nearest integer, halves to the even one, as the
// web's clamped integer conversion does.
function clamp(index, size) {
  let value = +index || 0;
  const floor = MathFloor(value);
  const fraction = value - floor;
  value = fraction > 0.5 || (fraction === 0.5 && floor % 2 !== 0) ? floor + 1 : floor;
  return value < 0 ? MathMax(size + value, 0) : MathMin(value, size);
}

module.exports = { Blob, isBlob };
