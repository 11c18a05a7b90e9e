'use strict';

// Buffer: a Uint8Array with encodings, searching, comparison and number
// reading and writing, over the buffer binding; and atob/btoa.
//
// Buffers are instances of FastBuffer, a Uint8Array subclass whose
// prototype is Buffer.prototype; the binding is given that prototype so that
// the buffers native code makes (from strings, from files) are Buffers too.
// Buffer itself is a plain function: Buffer(x) and new Buffer(x) act as
// Buffer.from(x) or Buffer.alloc(n).
//
// Easy to get wrong: slice() shares memory with the original (as subarray
// does), unlike Uint8Array's slice.
//
// No buffer is carved from a shared pool; Buffer.poolSize is kept for the
// programs that read or set it. In this engine a view into a shared array
// buffer costs more than a typed array of its own: every view after an
// array buffer's first goes into a table the collector sweeps. Pooled
// buffers of 64 bytes took about 40% longer to make than buffers of their
// own, and pooled buffers of 200-1000 bytes that die young 2.5-3.5 times as
// long as the young typed arrays below (all kept, about the same).
//
// Unsafe allocations of 16 KiB and more take memory from the runtime's
// allocator, as it comes, through the binding (zeroed there under
// --zero-fill-buffers): the engine zeroes every buffer it makes itself, and
// of 16-64 KiB those took 1.3-2.7 times as long; the allocator also asks for
// huge pages for blocks of 2 MiB and more, which filled 64 MiB about three
// times as fast. Below 16 KiB the engine's own buffers are cheaper. Every
// other buffer made here is the engine's, zeroed.
//
// The number methods take numbers (bigints for the 64-bit ones) and throw
// for anything else rather than converting it.
//
// atob and btoa throw a DOMException named InvalidCharacterError for input
// they cannot take.

const { ArrayBufferIsView, ArrayIsArray, BigInt, Float32Array, Float64Array,
        FunctionPrototypeCall, MathFloor, MathMax, MathMin, NumberIsInteger, NumberIsNaN,
        ObjectDefineProperty, ObjectKeys, ObjectSetPrototypeOf, RegExpPrototypeSymbolReplace,
        RegExpPrototypeTest, StringPrototypeCharCodeAt, SymbolFor, SymbolSpecies,
        SymbolToPrimitive, TypedArrayPrototypeFill, TypedArrayPrototypeGetByteLength,
        TypedArrayPrototypeGetByteOffset,
        TypedArrayPrototypeGetLength,
        TypedArrayPrototypeGetSymbolToStringTag, TypedArrayPrototypeSet, Uint16Array,
        Uint8Array } = intrinsics;
const binding = internalBinding('buffer');
const types = internalBinding('types');
const { captureStackTrace, codedError,
        codes: { ERR_BUFFER_OUT_OF_BOUNDS, ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE,
                 ERR_INVALID_BUFFER_SIZE, ERR_MISSING_ARGS, ERR_OUT_OF_RANGE,
                 ERR_UNKNOWN_ENCODING } } = require('internal/errors');
const { arrayLikeLength, isTypedArray, validateInteger, validateNumber } =
  require('internal/validators');
const { encodingIds, normalizeEncoding } = require('internal/util/encodings');

const { kMaxLength, kStringMaxLength } = binding;
const customInspectSymbol = SymbolFor('fesk.util.inspect.custom');
const INSPECT_MAX_BYTES = 50;

const { FastBuffer } = require('internal/fast_buffer');
const { getOptionValue } = require('internal/options');

function Buffer(arg, encodingOrOffset, length) {
  if (typeof arg === 'number') {
    if (typeof encodingOrOffset === 'string') {
      throw new ERR_INVALID_ARG_TYPE('string', 'string', arg);
    }
    return Buffer.alloc(arg);
  }
  return Buffer.from(arg, encodingOrOffset, length);
}

FastBuffer.prototype.constructor = Buffer;
Buffer.prototype = FastBuffer.prototype;
ObjectSetPrototypeOf(Buffer, Uint8Array);
binding.setBufferPrototype(Buffer.prototype);

const bufferLength = (view) => TypedArrayPrototypeGetLength(view);
const isUint8Array = (value) => TypedArrayPrototypeGetSymbolToStringTag(value) === 'Uint8Array';

// What each encoding needs: the binding's slice and write methods (called
// with the buffer as receiver), its byte length for a string, its number.
function encodingOps(name, byteLength) {
  return {
    id: encodingIds[name],
    byteLength,
    slice: binding[`${name === 'utf16le' ? 'ucs2' : name}Slice`],
    write: binding[`${name === 'utf16le' ? 'ucs2' : name}Write`],
  };
}

function base64ByteLength(text) {
  let length = text.length;
  if (length > 0 && StringPrototypeCharCodeAt(text, length - 1) === 0x3D) length--;
  if (length > 1 && StringPrototypeCharCodeAt(text, length - 1) === 0x3D) length--;
  return (length * 3) >>> 2;
}

const encodingOpsByName = {
  __proto__: null,
  utf8: encodingOps('utf8', (text) => binding.byteLengthUtf8(text)),
  utf16le: encodingOps('utf16le', (text) => text.length * 2),
  latin1: encodingOps('latin1', (text) => text.length),
  ascii: encodingOps('ascii', (text) => text.length),
  hex: encodingOps('hex', (text) => text.length >>> 1),
  base64: encodingOps('base64', base64ByteLength),
  base64url: encodingOps('base64url', base64ByteLength),
};

function getEncodingOps(encoding) {
  const ops = encodingOpsByName[normalizeEncoding(encoding)];
  if (ops === undefined) throw new ERR_UNKNOWN_ENCODING(encoding);
  return ops;
}

function validateSize(size) {
  validateNumber(size, 'size', 0, kMaxLength);
}

const kAllocatorBytes = 16 * 1024;
// Read at the first allocation of the runtime's allocator: the options
// answer only after the bootstrap, which loads this module.
let zeroFillAlways;

// A buffer of its own of up to a page is a plain Uint8Array given Buffer's
// prototype. Above 96 bytes the engine keeps the bytes of such an array
// with its young objects, and a minor collection frees them when the
// buffer dies young; an instance of the subclass always gets an array
// buffer of its own, which only a full collection frees. A program that
// drops a fresh buffer per operation (reads a file into it, hands it on)
// then touched fresh memory, a page fault, each time. Of up to 96 bytes the
// bytes live inside the object either way, and the plain array skips the
// subclass's construction: a fifth fewer instructions, and a third less
// time for buffers that die young.
const kYoungBufferLimit = 4096;
const FastBufferPrototype = FastBuffer.prototype;

function newBuffer(size) {
  if (size > kYoungBufferLimit) return new FastBuffer(size);
  const buffer = new Uint8Array(size);
  ObjectSetPrototypeOf(buffer, FastBufferPrototype);
  return buffer;
}

function allocateUnsafe(size) {
  if (size >= kAllocatorBytes) {
    zeroFillAlways ??= getOptionValue('--zero-fill-buffers') === true;
    return binding.allocateUnsafe(size, zeroFillAlways);
  }
  return newBuffer(size);
}

Buffer.alloc = function alloc(size, fill, encoding) {
  validateSize(size);
  const buffer = newBuffer(size);
  if (fill !== undefined && fill !== 0 && size > 0) return buffer.fill(fill, 0, size, encoding);
  return buffer;
};

Buffer.allocUnsafe = function allocUnsafe(size) {
  validateSize(size);
  return allocateUnsafe(size);
};

// The same as allocUnsafe: no buffer comes from a shared pool here.
Buffer.allocUnsafeSlow = function allocUnsafeSlow(size) {
  validateSize(size);
  return allocateUnsafe(size);
};

// A text of up to a page is written into a buffer script makes: a buffer
// the binding makes has an array buffer and a store of its own, which cost
// several times what writing a short text does. Where the byte length is
// only a guess (hex, base64) and the text turns out shorter, the binding
// makes it, so the buffer is never longer than what was written.
function fromString(text, encoding) {
  const ops = encoding === undefined ? encodingOpsByName.utf8 : getEncodingOps(encoding);
  if (text.length <= kYoungBufferLimit) {
    const length = ops.byteLength(text);
    if (length <= kYoungBufferLimit) {
      const buffer = newBuffer(length);
      if (length === 0 || FunctionPrototypeCall(ops.write, buffer, text, 0, length) === length) {
        return buffer;
      }
    }
  }
  return binding.createFromString(text, ops.id);
}

// A copy of an array-like: each element is taken modulo 256. Its length is
// read once and must be a whole number within the buffer limit: `>>> 0`
// would turn -1 into a 4 GiB buffer filled one element at a time.
function fromArrayLike(values, length = arrayLikeLength(values, 'value', kMaxLength)) {
  const buffer = newBuffer(length);
  for (let i = 0; i < length; i++) buffer[i] = values[i];
  return buffer;
}

function fromView(view) {
  if (!isUint8Array(view)) {
    return fromArrayLike(view, isTypedArray(view) ? TypedArrayPrototypeGetLength(view) : 0);
  }
  const buffer = newBuffer(bufferLength(view));
  TypedArrayPrototypeSet(buffer, view);
  return buffer;
}

function fromArrayBuffer(arrayBuffer, byteOffset, length) {
  const size = arrayBuffer.byteLength;
  if (byteOffset === undefined) {
    byteOffset = 0;
  } else {
    byteOffset = +byteOffset;
    if (NumberIsNaN(byteOffset)) byteOffset = 0;
  }
  if (byteOffset > size) throw new ERR_BUFFER_OUT_OF_BOUNDS('offset');
  if (length === undefined) {
    length = size - byteOffset;
  } else {
    length = +length;
    if (length > 0) {
      if (length > size - byteOffset) throw new ERR_BUFFER_OUT_OF_BOUNDS('length');
    } else {
      length = 0;
    }
  }
  return new FastBuffer(arrayBuffer, byteOffset, length);
}

const kFromTypes = ['string', 'Buffer', 'ArrayBuffer', 'Array', 'an array-like object'];

Buffer.from = function from(value, encodingOrOffset, length) {
  if (typeof value === 'string') return fromString(value, encodingOrOffset);
  if (typeof value === 'object' && value !== null) {
    if (ArrayBufferIsView(value)) return fromView(value);
    if (isAnyArrayBuffer(value)) return fromArrayBuffer(value, encodingOrOffset, length);
    const primitive = value.valueOf && value.valueOf();
    if (primitive != null && primitive !== value &&
        (typeof primitive === 'string' || typeof primitive === 'object')) {
      return Buffer.from(primitive, encodingOrOffset, length);
    }
    const arrayLength = value.length;
    if (arrayLength !== undefined || isAnyArrayBuffer(value.buffer)) {
      if (typeof arrayLength !== 'number') return new FastBuffer();
      return fromArrayLike(value, arrayLikeLength({ length: arrayLength }, 'value', kMaxLength));
    }
    if (value.type === 'Buffer' && ArrayIsArray(value.data)) return fromArrayLike(value.data);
    if (typeof value[SymbolToPrimitive] === 'function') {
      const text = value[SymbolToPrimitive]('string');
      if (typeof text === 'string') return fromString(text, encodingOrOffset);
    }
  }
  throw new ERR_INVALID_ARG_TYPE('value', kFromTypes, value);
};

function isAnyArrayBuffer(value) {
  return types.isAnyArrayBuffer(value);
}

Buffer.isBuffer = function isBuffer(value) {
  return value instanceof Buffer;
};

function validateBufferArgument(value, name) {
  if (!isUint8Array(value)) throw new ERR_INVALID_ARG_TYPE(name, ['Buffer', 'Uint8Array'], value);
}

Buffer.compare = function compare(a, b) {
  validateBufferArgument(a, 'buf1');
  validateBufferArgument(b, 'buf2');
  if (a === b) return 0;
  return binding.compare(a, b);
};

Buffer.byteLength = function byteLength(value, encoding) {
  if (typeof value !== 'string') {
    if (ArrayBufferIsView(value) || isAnyArrayBuffer(value)) return value.byteLength;
    throw new ERR_INVALID_ARG_TYPE('string', ['string', 'Buffer', 'ArrayBuffer'], value);
  }
  if (value.length === 0) return 0;
  const ops = encodingOpsByName[normalizeEncoding(encoding)] ?? encodingOpsByName.utf8;
  return ops.byteLength(value);
};

// The binding reads each item once, checks it and copies it; for an item
// that is not a Uint8Array it gives back [index, item] for the error.
Buffer.concat = function concat(list, totalLength) {
  if (!ArrayIsArray(list)) throw new ERR_INVALID_ARG_TYPE('list', 'Array', list);
  const count = list.length;
  if (count === 0) return new FastBuffer();
  if (totalLength !== undefined) validateInteger(totalLength, 'length', 0);
  const result = binding.concat(list, typeof count === 'number' ? count : 0, totalLength ?? -1);
  if (ArrayIsArray(result)) {
    throw new ERR_INVALID_ARG_TYPE(`list[${result[0]}]`, ['Buffer', 'Uint8Array'], result[1]);
  }
  return result;
};

// Whether `encoding` names an encoding that buffers read and write.
Buffer.isEncoding = function isEncoding(encoding) {
  return typeof encoding === 'string' && encoding.length !== 0 &&
    encodingOpsByName[normalizeEncoding(encoding)] !== undefined;
};

// Kept for programs that read or set it; no buffer comes from a pool.
Buffer.poolSize = 8 * 1024;

const proto = Buffer.prototype;

// The method tables below are walked by index: this module first loads when
// a program first uses Buffer, possibly after replacing the array iterator.

// swap16/32/64: the bytes of each unit reversed in place; the length must
// be a whole number of units.
for (let bits = 16; bits <= 64; bits *= 2) {
  const name = `swap${bits}`;
  const swap = binding[name];
  proto[name] = {
    [name]() {
      if (!isUint8Array(this)) {
        throw new ERR_INVALID_ARG_TYPE('this', ['Buffer', 'Uint8Array'], this);
      }
      if (bufferLength(this) % (bits / 8) !== 0) {
        throw new ERR_INVALID_BUFFER_SIZE(`${bits}-bits`);
      }
      return swap(this);
    },
  }[name];
}

// The binding's slice and write methods, by their usual names.
const sliceEncodings = ['ascii', 'base64', 'base64url', 'latin1', 'hex', 'ucs2', 'utf8'];
for (let i = 0; i < sliceEncodings.length; i++) {
  const name = sliceEncodings[i];
  proto[`${name}Slice`] = binding[`${name}Slice`];
  proto[`${name}Write`] = binding[`${name}Write`];
}

proto.toString = function toString(encoding, start, end) {
  if (arguments.length === 0) {
    return FunctionPrototypeCall(binding.utf8Slice, this, 0, bufferLength(this));
  }
  const length = bufferLength(this);
  start = start === undefined || start <= 0 ? 0 : start >= length ? length : MathFloor(start) || 0;
  end = end === undefined || end > length ? length : MathFloor(end) || 0;
  if (end <= start) return '';
  const ops = encoding === undefined ? encodingOpsByName.utf8 : getEncodingOps(encoding);
  return FunctionPrototypeCall(ops.slice, this, start, end);
};

proto.write = function write(text, offset, length, encoding) {
  if (typeof text !== 'string') throw new ERR_INVALID_ARG_TYPE('argument', 'string', text);
  const size = bufferLength(this);
  if (offset === undefined) {
    offset = 0;
    length = size;
  } else if (length === undefined && typeof offset === 'string') {
    encoding = offset;
    offset = 0;
    length = size;
  } else {
    validateInteger(offset, 'offset', 0, size);
    const remaining = size - offset;
    if (length === undefined) {
      length = remaining;
    } else if (typeof length === 'string') {
      encoding = length;
      length = remaining;
    } else {
      validateInteger(length, 'length', 0, size);
      if (length > remaining) length = remaining;
    }
  }
  const ops = encoding === undefined ? encodingOpsByName.utf8 : getEncodingOps(encoding);
  return FunctionPrototypeCall(ops.write, this, text, offset, length);
};

proto.toJSON = function toJSON() {
  const data = [];
  for (let i = 0; i < bufferLength(this); i++) data[i] = this[i];
  return { type: 'Buffer', data };
};

// A start or end argument: an integer clamped to [0, length], counted from
// the end when negative.
function clampIndex(value, length, fallback) {
  if (value === undefined) return fallback;
  value = +value;
  if (NumberIsNaN(value)) return 0;
  value = MathFloor(value);
  if (value < 0) return MathMax(length + value, 0);
  return MathMin(value, length);
}

proto.subarray = function subarray(start, end) {
  const length = bufferLength(this);
  start = clampIndex(start, length, 0);
  end = clampIndex(end, length, length);
  return new FastBuffer(this.buffer, TypedArrayPrototypeGetByteOffset(this) + start,
                        MathMax(end - start, 0));
};

proto.slice = proto.subarray;

proto.equals = function equals(other) {
  validateBufferArgument(other, 'otherBuffer');
  if (this === other) return true;
  if (TypedArrayPrototypeGetByteLength(this) !== TypedArrayPrototypeGetByteLength(other)) {
    return false;
  }
  return bufferLength(this) === 0 || binding.compare(this, other) === 0;
};

function validateOffset(value, name, max) {
  if (value === undefined) return undefined;
  validateInteger(value, name, 0, max);
  return value;
}

proto.compare = function compare(target, targetStart, targetEnd, sourceStart, sourceEnd) {
  validateBufferArgument(target, 'target');
  targetStart = validateOffset(targetStart, 'targetStart', kMaxLength) ?? 0;
  targetEnd = validateOffset(targetEnd, 'targetEnd', bufferLength(target)) ?? bufferLength(target);
  sourceStart = validateOffset(sourceStart, 'sourceStart', kMaxLength) ?? 0;
  sourceEnd = validateOffset(sourceEnd, 'sourceEnd', bufferLength(this)) ?? bufferLength(this);
  if (sourceStart >= sourceEnd) return targetStart >= targetEnd ? 0 : -1;
  if (targetStart >= targetEnd) return 1;
  return binding.compareRanges(this, target, targetStart, sourceStart, targetEnd, sourceEnd);
};

proto.copy = function copy(target, targetStart, sourceStart, sourceEnd) {
  if (!ArrayBufferIsView(target)) {
    throw new ERR_INVALID_ARG_TYPE('target', ['Buffer', 'Uint8Array'], target);
  }
  targetStart = validateOffset(targetStart, 'targetStart', kMaxLength) ?? 0;
  sourceStart = validateOffset(sourceStart, 'sourceStart', bufferLength(this)) ?? 0;
  sourceEnd = validateOffset(sourceEnd, 'sourceEnd', kMaxLength) ?? bufferLength(this);
  if (sourceEnd > bufferLength(this)) sourceEnd = bufferLength(this);
  if (sourceEnd <= sourceStart || targetStart >= target.byteLength) return 0;
  return binding.copy(this, target, targetStart, sourceStart, sourceEnd);
};

proto.fill = function fill(value, offset, end, encoding) {
  const length = bufferLength(this);
  if (typeof value === 'string') {
    if (typeof offset === 'string') {
      encoding = offset;
      offset = 0;
      end = length;
    } else if (typeof end === 'string') {
      encoding = end;
      end = length;
    }
    if (encoding !== undefined && normalizeEncoding(encoding) === undefined) {
      throw new ERR_UNKNOWN_ENCODING(encoding);
    }
    if (value.length === 0) {
      value = 0;
    } else if (value.length === 1) {
      // One character of one byte: a plain byte fill.
      const code = StringPrototypeCharCodeAt(value, 0);
      const name = normalizeEncoding(encoding);
      if ((name === 'utf8' && code < 0x80) || name === 'latin1') value = code & 0xFF;
    }
  } else if (typeof value === 'boolean') {
    value = +value;
  }
  offset = validateOffset(offset, 'offset', length) ?? 0;
  end = validateOffset(end, 'end', length) ?? length;
  if (offset >= end) return this;
  if (typeof value === 'number') {
    // The engine fills a typed array one element at a time, about 2 ns a
    // byte: a long range goes to the binding, which fills it in one call.
    if (end - offset < 512) return TypedArrayPrototypeFill(this, value & 0xFF, offset, end);
    value &= 0xFF;
  }
  const result = binding.fill(this, value, offset, end, normalizeEncoding(encoding));
  if (result === -1) throw new ERR_INVALID_ARG_VALUE('value', value);
  if (result === -2) throw new ERR_BUFFER_OUT_OF_BOUNDS();
  return this;
};

// indexOf, lastIndexOf and includes: a string (in an encoding), a buffer
// or a byte; the offset may be an encoding name in its place.
function search(buffer, value, byteOffset, encoding, forward) {
  validateBufferArgument(buffer, 'buffer');
  if (typeof byteOffset === 'string') {
    encoding = byteOffset;
    byteOffset = undefined;
  } else if (byteOffset > 0x7fffffff) {
    byteOffset = 0x7fffffff;
  } else if (byteOffset < -0x80000000) {
    byteOffset = -0x80000000;
  }
  byteOffset = +byteOffset;
  if (NumberIsNaN(byteOffset)) byteOffset = forward ? 0 : bufferLength(buffer);
  if (typeof value === 'number') {
    return binding.indexOfByte(buffer, value >>> 0, byteOffset, forward);
  }
  const name = encoding === undefined ? 'utf8' : normalizeEncoding(encoding);
  if (name === undefined) throw new ERR_UNKNOWN_ENCODING(encoding);
  const id = encodingIds[name];
  if (typeof value === 'string') {
    if (name === 'utf8' || name === 'utf16le' || name === 'latin1') {
      return binding.indexOfString(buffer, value, byteOffset, id, forward);
    }
    // The other encodings are searched as the bytes they stand for.
    value = fromString(value, name);
  }
  if (isUint8Array(value)) return binding.indexOfBuffer(buffer, value, byteOffset, id, forward);
  throw new ERR_INVALID_ARG_TYPE('value', ['number', 'string', 'Buffer', 'Uint8Array'], value);
}

proto.indexOf = function indexOf(value, byteOffset, encoding) {
  return search(this, value, byteOffset, encoding, true);
};

proto.lastIndexOf = function lastIndexOf(value, byteOffset, encoding) {
  return search(this, value, byteOffset, encoding, false);
};

proto.includes = function includes(value, byteOffset, encoding) {
  return search(this, value, byteOffset, encoding, true) !== -1;
};

// Numbers at an offset. Every method checks that the offset is an integer
// and that its bytes lie inside the buffer before it touches them.

function checkOffset(buffer, offset, size) {
  if (offset === undefined) offset = 0;
  if (typeof offset !== 'number') throw new ERR_INVALID_ARG_TYPE('offset', 'number', offset);
  const last = bufferLength(buffer) - size;
  if (!NumberIsInteger(offset)) throw new ERR_OUT_OF_RANGE('offset', 'an integer', offset);
  if (last < 0) throw new ERR_BUFFER_OUT_OF_BOUNDS();
  if (offset < 0 || offset > last) {
    throw new ERR_OUT_OF_RANGE('offset', `>= 0 and <= ${last}`, offset);
  }
  return offset;
}

function checkByteLength(byteLength) {
  if (typeof byteLength !== 'number') {
    throw new ERR_INVALID_ARG_TYPE('byteLength', 'number', byteLength);
  }
  if (!NumberIsInteger(byteLength) || byteLength < 1 || byteLength > 6) {
    throw new ERR_OUT_OF_RANGE('byteLength', '>= 1 and <= 6', byteLength);
  }
}

// The unsigned value of `size` bytes; little-endian reads them backwards.
function readUnsigned(buffer, offset, size, littleEndian) {
  let value = 0;
  for (let i = 0; i < size; i++) {
    value = value * 256 + buffer[offset + (littleEndian ? size - 1 - i : i)];
  }
  return value;
}

function writeUnsigned(buffer, value, offset, size, littleEndian) {
  for (let i = 0; i < size; i++) {
    buffer[offset + (littleEndian ? i : size - 1 - i)] = value % 256;
    value = MathFloor(value / 256);
  }
  return offset + size;
}

function rangeText(min, max, size) {
  if (size > 4) {
    return min === 0 ? `>= 0 and < 2 ** ${size * 8}` :
      `>= -(2 ** ${size * 8 - 1}) and < 2 ** ${size * 8 - 1}`;
  }
  return `>= ${min} and <= ${max}`;
}

function checkValue(value, min, max, size) {
  if (typeof value !== 'number') throw new ERR_INVALID_ARG_TYPE('value', 'number', value);
  if (!(value >= min && value <= max)) {
    throw new ERR_OUT_OF_RANGE('value', rangeText(min, max, size), value);
  }
}

function readInteger(buffer, offset, size, littleEndian, signed) {
  offset = checkOffset(buffer, offset, size);
  const value = readUnsigned(buffer, offset, size, littleEndian);
  if (signed && value >= 2 ** (size * 8 - 1)) return value - 2 ** (size * 8);
  return value;
}

function writeInteger(buffer, value, offset, size, littleEndian, signed) {
  const min = signed ? -(2 ** (size * 8 - 1)) : 0;
  const max = signed ? 2 ** (size * 8 - 1) - 1 : 2 ** (size * 8) - 1;
  checkValue(value, min, max, size);
  offset = checkOffset(buffer, offset, size);
  value = MathFloor(value);
  if (value < 0) value += 2 ** (size * 8);
  return writeUnsigned(buffer, value, offset, size, littleEndian);
}

// Aliases with a lower-case "int" name the same functions.
function defineNumberMethod(name, fn) {
  proto[name] = fn;
  if (name.includes('UInt')) proto[name.replace('UInt', 'Uint')] = fn;
}

const kOrders = ['LE', 'BE'];
const kSignedness = [false, true];
for (let size = 1; size <= 4; size *= 2) {
  const bits = size * 8;
  for (let s = 0; s < kSignedness.length; s++) {
    const signed = kSignedness[s];
    const type = `${signed ? 'Int' : 'UInt'}${bits}`;
    const orders = size === 1 ? [''] : kOrders;
    for (let o = 0; o < orders.length; o++) {
      const order = orders[o];
      const littleEndian = order !== 'BE';
      defineNumberMethod(`read${type}${order}`, function read(offset) {
        return readInteger(this, offset, size, littleEndian, signed);
      });
      defineNumberMethod(`write${type}${order}`, function write(value, offset) {
        return writeInteger(this, value, offset, size, littleEndian, signed);
      });
    }
  }
}

for (let s = 0; s < kSignedness.length; s++) {
  const signed = kSignedness[s];
  for (let o = 0; o < kOrders.length; o++) {
    const order = kOrders[o];
    const littleEndian = order === 'LE';
    const type = signed ? 'Int' : 'UInt';
    defineNumberMethod(`read${type}${order}`, function read(offset, byteLength) {
      checkByteLength(byteLength);
      return readInteger(this, offset, byteLength, littleEndian, signed);
    });
    defineNumberMethod(`write${type}${order}`, function write(value, offset, byteLength) {
      checkByteLength(byteLength);
      return writeInteger(this, value, offset, byteLength, littleEndian, signed);
    });
  }
}

for (let s = 0; s < kSignedness.length; s++) {
  const signed = kSignedness[s];
  for (let o = 0; o < kOrders.length; o++) {
    const order = kOrders[o];
    const littleEndian = order === 'LE';
    const type = signed ? 'BigInt64' : 'BigUInt64';
    defineNumberMethod(`read${type}${order}`, function read(offset) {
      offset = checkOffset(this, offset, 8);
      const low = readUnsigned(this, littleEndian ? offset : offset + 4, 4, littleEndian);
      const high = readUnsigned(this, littleEndian ? offset + 4 : offset, 4, littleEndian);
      const value = (BigInt(high) << 32n) + BigInt(low);
      return signed ? BigInt.asIntN(64, value) : value;
    });
    defineNumberMethod(`write${type}${order}`, function write(value, offset) {
      if (typeof value !== 'bigint') throw new ERR_INVALID_ARG_TYPE('value', 'bigint', value);
      const min = signed ? -(2n ** 63n) : 0n;
      const max = signed ? 2n ** 63n - 1n : 2n ** 64n - 1n;
      if (value < min || value > max) {
        const range = signed ? '>= -(2n ** 63n) and < 2n ** 63n' : '>= 0n and < 2n ** 64n';
        throw new ERR_OUT_OF_RANGE('value', range, value);
      }
      offset = checkOffset(this, offset, 8);
      const bits = BigInt.asUintN(64, value);
      const low = Number(bits & 0xffffffffn);
      const high = Number(bits >> 32n);
      writeUnsigned(this, low, littleEndian ? offset : offset + 4, 4, littleEndian);
      writeUnsigned(this, high, littleEndian ? offset + 4 : offset, 4, littleEndian);
      return offset + 8;
    });
  }
}

// Floats go through one scratch array per width; its bytes are in the
// machine's order, which is reversed for the other order.
const float32 = new Float32Array(1);
const float64 = new Float64Array(1);
const float32Bytes = new Uint8Array(float32.buffer);
const float64Bytes = new Uint8Array(float64.buffer);
const machineLittleEndian = (() => {
  const probe = new Uint16Array(1);  // not from an array: that runs the array iterator
  probe[0] = 1;
  return new Uint8Array(probe.buffer)[0] === 1;
})();

const kFloats = [{ name: 'Float', scratch: float32, bytes: float32Bytes, size: 4 },
                 { name: 'Double', scratch: float64, bytes: float64Bytes, size: 8 }];
for (let f = 0; f < kFloats.length; f++) {
  const { name, scratch, bytes, size } = kFloats[f];
  for (let o = 0; o < kOrders.length; o++) {
    const order = kOrders[o];
    const reverse = (order === 'LE') !== machineLittleEndian;
    proto[`read${name}${order}`] = function read(offset) {
      offset = checkOffset(this, offset, size);
      for (let i = 0; i < size; i++) bytes[reverse ? size - 1 - i : i] = this[offset + i];
      return scratch[0];
    };
    proto[`write${name}${order}`] = function write(value, offset) {
      if (typeof value !== 'number') throw new ERR_INVALID_ARG_TYPE('value', 'number', value);
      offset = checkOffset(this, offset, size);
      scratch[0] = value;
      for (let i = 0; i < size; i++) this[offset + i] = bytes[reverse ? size - 1 - i : i];
      return offset + size;
    };
  }
}

// <Buffer 68 69>, up to INSPECT_MAX_BYTES bytes, then other own properties.
proto[customInspectSymbol] = function inspectBuffer(recurseTimes, options, inspect) {
  const max = module.exports.INSPECT_MAX_BYTES;
  const length = bufferLength(this);
  const shown = MathMin(max, length);
  let text = RegExpPrototypeSymbolReplace(/(.{2})(?!$)/g,
                                          FunctionPrototypeCall(binding.hexSlice, this, 0, shown),
                                          '$1 ');
  if (length > max) text += ` ... ${length - max} more byte${length - max > 1 ? 's' : ''}`;
  const keys = ObjectKeys(this);
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    if (!RegExpPrototypeTest(/^\d+$/, key)) {
      text += `, ${key}: ${inspect(this[key], { ...options, depth: recurseTimes })}`;
    }
  }
  return `<${this.constructor.name} ${text}>`;
};

let DOMException;
// The error's stack starts at the caller of `fn` (atob or btoa).
function invalidCharacter(message, fn) {
  DOMException ??= require('internal/dom_exception').DOMException;
  const error = new DOMException(message, 'InvalidCharacterError');
  captureStackTrace(error, fn);
  return error;
}

const kBase64Character = /^[A-Za-z0-9+/]*$/;

function btoa(input) {
  if (arguments.length === 0) throw new ERR_MISSING_ARGS('input');
  input = `${input}`;
  for (let i = 0; i < input.length; i++) {
    if (StringPrototypeCharCodeAt(input, i) > 0xFF) throw invalidCharacter('Invalid character', btoa);
  }
  return FunctionPrototypeCall(binding.base64Slice, fromString(input, 'latin1'), 0, input.length);
}

function atob(input) {
  if (arguments.length === 0) throw new ERR_MISSING_ARGS('input');
  input = RegExpPrototypeSymbolReplace(/[\t\n\f\r ]/g, `${input}`, '');
  if (input.length % 4 === 0) input = RegExpPrototypeSymbolReplace(/={1,2}$/, input, '');
  if (input.length % 4 === 1 || !RegExpPrototypeTest(kBase64Character, input)) {
    throw invalidCharacter('The string to be decoded is not correctly encoded.', atob);
  }
  const bytes = fromString(input, 'base64');
  return FunctionPrototypeCall(binding.latin1Slice, bytes, 0, bufferLength(bytes));
}

// The bytes of `source` in another of the encodings ascii, latin1,
// utf16le and utf8; a character the target cannot hold becomes '?'.
const kTranscodable = { __proto__: null, ascii: true, latin1: true, utf16le: true, utf8: true };
function transcode(source, fromEncoding, toEncoding) {
  if (!isUint8Array(source)) {
    throw new ERR_INVALID_ARG_TYPE('source', ['Buffer', 'Uint8Array'], source);
  }
  if (bufferLength(source) === 0) return Buffer.alloc(0);
  const from = normalizeEncoding(fromEncoding) ?? fromEncoding;
  const to = normalizeEncoding(toEncoding) ?? toEncoding;
  unicode ??= internalBinding('unicode');
  const result = kTranscodable[from] && kTranscodable[to] ?
    unicode.transcode(source, from, to) : 1;
  if (typeof result !== 'number') return result;
  const code = unicode.errorName(result);
  const error = codedError(code, `Unable to transcode Buffer [${code}]`);
  error.errno = result;
  throw error;
}
let unicode;

// The blob filed under a "blob:fesk:<id>" URL by URL.createObjectURL, or
// undefined for any other URL and after URL.revokeObjectURL.
function resolveObjectURL(url) {
  return require('internal/blob').resolveObjectURL(url);
}

module.exports = {
  Buffer,
  atob,
  btoa,
  resolveObjectURL,
  transcode,
  constants: { MAX_LENGTH: kMaxLength, MAX_STRING_LENGTH: kStringMaxLength },
  kMaxLength,
  kStringMaxLength,
  INSPECT_MAX_BYTES,
};

// Blob is loaded on first use, as its global is.
ObjectDefineProperty(module.exports, 'Blob', {
  get() { return require('internal/blob').Blob; },
  enumerable: true,
  configurable: true,
});

ObjectDefineProperty(Buffer, SymbolSpecies, { value: FastBuffer, configurable: true });
