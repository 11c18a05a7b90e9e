'use strict';

// Blob: an immutable run of bytes with a type text, over the blob binding.
// new Blob(parts, { type, endings }) takes strings (as UTF-8), array
// buffers, views and other blobs; size, type, slice(start, end, type),
// arrayBuffer() and text() read it back. Object URLs (URL.createObjectURL,
// buffer.resolveObjectURL) are at the end.
//
// Easy to get wrong: the binding takes over the array buffer of every view
// it is given and detaches it, so each part is copied into a fresh buffer
// first and the caller's bytes stay the caller's; blob parts are shared, not
// copied. arrayBuffer() resolves at once for small blobs, whose copy the
// binding makes on the spot, and after the thread-pool copy for large ones.
//
// Choices: a type with a character outside U+0020..U+007E becomes '', any
// other is lower-cased; a blob holds at most 2^32 - 1 bytes (ERR_OUT_OF_RANGE
// beyond); a cancelled copy rejects with an Error whose code is
// ERR_BLOB_COPY_CANCELLED.

const { Error, FunctionPrototypeCall, MathFloor, MathMax, MathMin, Promise,
        RegExpPrototypeSymbolReplace, RegExpPrototypeTest, StringPrototypeSlice,
        StringPrototypeToLowerCase, Symbol, SymbolIterator, SymbolToStringTag,
        TypedArrayPrototypeGetByteLength, TypedArrayPrototypeSlice, Uint8Array } = intrinsics;
const { BlobCopyJob, createBlob, getDataObject, revokeDataObject, storeDataObject } =
  internalBinding('blob');
const { encodeUtf8 } = internalBinding('buffer');
const { isAnyArrayBuffer } = internalBinding('types');
const { codedError, codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_INVALID_THIS,
                             ERR_OUT_OF_RANGE } } =
  require('internal/errors');
const { asUint8Array, isView, validateObject } = require('internal/validators');
const { ScriptTransferable, kClone, kDeserialize, kDeserializing } =
  require('internal/worker/transferable');

const kMaxLength = 2 ** 32 - 1;
const kCreate = Symbol('kCreate');

let decoder;
let isBlob;
let fileBlob;

// The binding's part for `source`: a blob's handle, or a fresh view at
// offset 0 of its own buffer.
// With `native` endings a text's line breaks ("\r\n", "\r", "\n")
// become this system's "\n".
function toPart(source, handleOf, native) {
  const handle = handleOf(source);
  if (handle !== undefined) return handle;
  if (isAnyArrayBuffer(source)) return TypedArrayPrototypeSlice(new Uint8Array(source));
  if (isView(source)) return TypedArrayPrototypeSlice(asUint8Array(source));
  const text = `${source}`;
  return encodeUtf8(native ? RegExpPrototypeSymbolReplace(/\r\n?/g, text, '\n') : text);
}

function normalizeType(type) {
  const text = `${type}`;
  return RegExpPrototypeTest(/[^\u0020-\u007E]/, text) ? '' : StringPrototypeToLowerCase(text);
}

// The handle, length and type live in private fields: only a blob made
// here has them, so no object user code builds (a proxy, or something with
// the right prototype) can pass for one or hand the binding a handle.
class Blob extends ScriptTransferable {
  #handle;
  #length;
  #type;

  constructor(sources = [], options, handle, length) {
    super();
    if (sources === kDeserializing) return;
    if (sources === kCreate) {
      this.#handle = handle;
      this.#length = length;
      this.#type = options;
      return;
    }
    // The iterator method is read once: a getter may answer differently.
    const method = sources === null || typeof sources !== 'object' ? undefined :
      sources[SymbolIterator];
    if (typeof method !== 'function') {
      throw new ERR_INVALID_ARG_TYPE('sources', 'a sequence', sources);
    }
    if (options === null) options = undefined;
    if (options !== undefined) validateObject(options, 'options');
    const endings = options?.endings;
    if (endings !== undefined && endings !== 'transparent' && endings !== 'native') {
      throw new ERR_INVALID_ARG_VALUE('options.endings', endings);
    }
    const native = endings === 'native';
    const type = options?.type;
    const parts = [];
    let total = 0;
    const iterator = FunctionPrototypeCall(method, sources);
    for (const source of { [SymbolIterator]: () => iterator }) {
      const part = toPart(source, Blob.#handleOf, native);
      total += isBlob(source) ? source.#length : TypedArrayPrototypeGetByteLength(part);
      parts[parts.length] = part;
    }
    if (total > kMaxLength) {
      throw new ERR_OUT_OF_RANGE('the size of a blob', `<= ${kMaxLength}`, total);
    }
    this.#handle = createBlob(parts, total);
    this.#length = total;
    this.#type = type === undefined ? '' : normalizeType(type);
  }

  static {
    isBlob = (value) => value !== null && typeof value === 'object' && #handle in value;
    fileBlob = (id, blob) => storeDataObject(id, blob.#handle, blob.#length, blob.#type);
  }

  // A copy in a message shares the bytes.
  [kClone]() {
    const blob = Blob.#check(this);
    return { data: { handle: blob.#handle, length: blob.#length, type: blob.#type },
             deserializeInfo: 'internal/blob:Blob' };
  }

  [kDeserialize]({ handle, length, type }) {
    this.#handle = handle;
    this.#length = length;
    this.#type = type;
  }

  static #handleOf(value) {
    return isBlob(value) ? value.#handle : undefined;
  }

  static #check(value) {
    if (!isBlob(value)) throw new ERR_INVALID_THIS('Blob');
    return value;
  }

  get size() {
    return Blob.#check(this).#length;
  }

  get type() {
    return Blob.#check(this).#type;
  }

  slice(start = 0, end = undefined, contentType = '') {
    const size = Blob.#check(this).#length;
    const from = clamp(start, size);
    const span = MathMax(clamp(end === undefined ? size : end, size) - from, 0);
    return new Blob(kCreate, normalizeType(contentType),
                    this.#handle.slice(from, from + span), span);
  }

  async arrayBuffer() {
    const job = new BlobCopyJob(Blob.#check(this).#handle);
    return new Promise((resolve, reject) => {
      job.ondone = (status, buffer) => {
        if (status === undefined) {
          resolve(buffer);
          return;
        }
        reject(codedError('ERR_BLOB_COPY_CANCELLED', 'The copy of the blob was cancelled'));
      };
      const buffer = job.run();
      if (buffer !== undefined) resolve(buffer);
    });
  }

  async text() {
    Blob.#check(this);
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

// ---- Object URLs ---------------------------------------------------------
// URL.createObjectURL files a blob in the binding's store under a random id
// and answers "blob:fesk:<id>"; the store keeps the blob alive until
// URL.revokeObjectURL. A URL's query and fragment play no part in finding
// the blob.

const kObjectUrlPrefix = 'blob:fesk:';

function createObjectURL(blob) {
  if (!isBlob(blob)) throw new ERR_INVALID_ARG_TYPE('obj', 'Blob', blob);
  const id = require('internal/crypto/random').randomUUID();
  fileBlob(id, blob);
  return `${kObjectUrlPrefix}${id}`;
}

// The id of an object URL, or undefined for anything else.
function objectUrlId(url) {
  const { URL } = require('internal/url');
  let parsed;
  try {
    parsed = new URL(`${url}`);
  } catch {
    return undefined;
  }
  if (parsed.protocol !== 'blob:') return undefined;
  const path = parsed.pathname;
  if (StringPrototypeSlice(path, 0, 5) !== 'fesk:') return undefined;
  return StringPrototypeSlice(path, 5);
}

function revokeObjectURL(url) {
  const id = objectUrlId(url);
  if (id !== undefined) revokeDataObject(id);
}

function resolveObjectURL(url) {
  const id = objectUrlId(url);
  const record = id === undefined ? undefined : getDataObject(id);
  if (record === undefined) return undefined;
  return new Blob(kCreate, record[2], record[0], record[1]);
}

module.exports = { Blob, createObjectURL, isBlob, resolveObjectURL, revokeObjectURL };
