'use strict';

// fesk's module for what concerns its script engine.
//
// Value serialisation: serialize(value) writes a value into a Buffer in the
// engine's wire format, deserialize(buffer) reads it back. Serializer and
// Deserializer do it a step at a time and can be subclassed: a subclass
// writes host objects (objects of native classes, or every typed array and
// data view once _setTreatArrayBufferViewsAsHostObjects(true) was called)
// in _writeHostObject with the raw write methods, and reads them back in
// _readHostObject; _getDataCloneError makes the error for a value that
// cannot be written, _getSharedArrayBufferId numbers a SharedArrayBuffer.
// DefaultSerializer and DefaultDeserializer, which serialize() and
// deserialize() use, write Buffers, typed arrays and data views as host
// objects: their kind, their length and only their own bytes (a Buffer's
// array buffer may be a pool shared with other Buffers), and read them
// back as copies.
//
// The classes extend the serializer binding's, whose methods take what is
// checked here; the hooks are looked up on the object when needed.
//
// Heap statistics: getHeapStatistics, getHeapSpaceStatistics and
// getHeapCodeStatistics copy what the heap-statistics binding writes into
// its shared arrays into plain objects. The engine does not measure every
// number the conventional names ask for: see src/diagnostics/
// heap_stats_binding.cc for those that are 0 or approximate.

const { ArrayBufferPrototypeSlice, ArrayPrototypeIndexOf, Error, ObjectGetPrototypeOf,
        TypedArrayPrototypeGetSymbolToStringTag, TypedArrayPrototypeSet, Uint8Array } = intrinsics;
const binding = internalBinding('serializer');
const heapStats = internalBinding('heap_stats');
const { isArrayBuffer, isDataView, isSharedArrayBuffer } = internalBinding('types');
const { FastBuffer } = require('internal/fast_buffer');
const { codes: { ERR_INVALID_ARG_TYPE } } = require('internal/errors');
const { validateInteger, validateNumber, validateString, validateUint32, validateView, viewBuffer,
        viewByteLength, viewByteOffset } = require('internal/validators');

class Serializer extends binding.ValueWriter {
  transferArrayBuffer(id, arrayBuffer) {
    validateUint32(id, 'id');
    if (!isArrayBuffer(arrayBuffer)) {
      throw new ERR_INVALID_ARG_TYPE('arrayBuffer', 'ArrayBuffer', arrayBuffer);
    }
    super.transferArrayBuffer(id, arrayBuffer);
  }

  writeUint32(value) {
    super.writeUint32(validateUint32(value, 'value'));
  }

  writeUint64(hi, lo) {
    super.writeUint64(validateUint32(hi, 'hi'), validateUint32(lo, 'lo'));
  }

  writeDouble(value) {
    validateNumber(value, 'value');
    super.writeDouble(value);
  }

  writeRawBytes(source) {
    super.writeRawBytes(validateView(source, 'source'));
  }
}

// The error thrown for a value that cannot be written: Error(message).
Serializer.prototype._getDataCloneError = Error;

class Deserializer extends binding.ValueReader {
  #view;

  constructor(buffer) {
    validateView(buffer, 'buffer');
    super(buffer);
    this.#view = buffer;
  }

  transferArrayBuffer(id, arrayBuffer) {
    validateUint32(id, 'id');
    if (!isArrayBuffer(arrayBuffer) && !isSharedArrayBuffer(arrayBuffer)) {
      throw new ERR_INVALID_ARG_TYPE('arrayBuffer', ['ArrayBuffer', 'SharedArrayBuffer'],
                                     arrayBuffer);
    }
    super.transferArrayBuffer(id, arrayBuffer);
  }

  // The next `length` bytes, as a Buffer over the bytes given to the
  // constructor.
  readRawBytes(length) {
    validateInteger(length, 'length', 0);
    const offset = this._readRawBytes(length);
    const view = this.#view;
    return new FastBuffer(viewBuffer(view), viewByteOffset(view) + offset, length);
  }
}

// The kinds of view the default pair writes, by their number in the data.
const kViewKinds = [
  'Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array', 'Int32Array',
  'Uint32Array', 'Float32Array', 'Float64Array', 'DataView', 'Buffer', 'BigInt64Array',
  'BigUint64Array',
];
const kViewClasses = [
  intrinsics.Int8Array, Uint8Array, intrinsics.Uint8ClampedArray, intrinsics.Int16Array,
  intrinsics.Uint16Array, intrinsics.Int32Array, intrinsics.Uint32Array, intrinsics.Float32Array,
  intrinsics.Float64Array, intrinsics.DataView, FastBuffer, intrinsics.BigInt64Array,
  intrinsics.BigUint64Array,
];

function viewKind(view) {
  if (isDataView(view)) return 'DataView';
  const tag = TypedArrayPrototypeGetSymbolToStringTag(view);
  return tag === 'Uint8Array' && ObjectGetPrototypeOf(view) === FastBuffer.prototype ? 'Buffer' : tag;
}

class DefaultSerializer extends Serializer {
  constructor() {
    super();
    this._setTreatArrayBufferViewsAsHostObjects(true);
  }

  _writeHostObject(object) {
    const kind = ArrayPrototypeIndexOf(kViewKinds, viewKind(object));
    if (kind === -1) {
      throw this._getDataCloneError(`Unserializable host object: ${viewKind(object) ?? typeof object}`);
    }
    this.writeUint32(kind);
    this.writeUint32(viewByteLength(object));
    this.writeRawBytes(object);
  }
}

class DefaultDeserializer extends Deserializer {
  #source;
  #start;

  constructor(buffer) {
    super(buffer);
    this.#source = viewBuffer(buffer);
    this.#start = viewByteOffset(buffer);
  }

  _readHostObject() {
    const kind = this.readUint32();
    const length = this.readUint32();
    const ViewClass = kViewClasses[kind];
    const size = ViewClass === undefined ? 1 : (ViewClass.BYTES_PER_ELEMENT ?? 1);
    if (ViewClass === undefined || length % size !== 0) {
      throw new Error('Unable to read the serialized value: a view in it is malformed');
    }
    // A copy, sharing no memory with the data: slicing the data's buffer
    // makes one without a view over that buffer per object, which costs far
    // more than the copy.
    const start = this.#start + this._readRawBytes(length);
    let copy;
    if (isSharedArrayBuffer(this.#source)) {
      const bytes = new Uint8Array(length);
      TypedArrayPrototypeSet(bytes, new Uint8Array(this.#source, start, length));
      copy = viewBuffer(bytes);
    } else {
      copy = ArrayBufferPrototypeSlice(this.#source, start, start + length);
    }
    return new ViewClass(copy, 0, length / size);
  }
}

function serialize(value) {
  const serializer = new DefaultSerializer();
  serializer.writeHeader();
  serializer.writeValue(value);
  return serializer.releaseBuffer();
}

function deserialize(buffer) {
  const deserializer = new DefaultDeserializer(buffer);
  deserializer.readHeader();
  return deserializer.readValue();
}

const { heapStatsBuffer, heapSpaceStatsBuffer, heapCodeStatsBuffer, heapSpaceNames } = heapStats;

function getHeapStatistics() {
  heapStats.updateHeapStats();
  const b = heapStatsBuffer;
  return {
    total_heap_size: b[heapStats.HEAP_STAT_TOTAL_SIZE],
    total_heap_size_executable: b[heapStats.HEAP_STAT_TOTAL_SIZE_EXECUTABLE],
    total_physical_size: b[heapStats.HEAP_STAT_TOTAL_PHYSICAL],
    total_available_size: b[heapStats.HEAP_STAT_TOTAL_AVAILABLE],
    used_heap_size: b[heapStats.HEAP_STAT_USED_SIZE],
    heap_size_limit: b[heapStats.HEAP_STAT_SIZE_LIMIT],
    malloced_memory: b[heapStats.HEAP_STAT_MALLOCED],
    peak_malloced_memory: b[heapStats.HEAP_STAT_PEAK_MALLOCED],
    does_zap_garbage: b[heapStats.HEAP_STAT_ZAP_GARBAGE],
    number_of_native_contexts: b[heapStats.HEAP_STAT_NATIVE_CONTEXTS],
    number_of_detached_contexts: b[heapStats.HEAP_STAT_DETACHED_CONTEXTS],
    total_global_handles_size: b[heapStats.HEAP_STAT_GLOBAL_HANDLES_TOTAL],
    used_global_handles_size: b[heapStats.HEAP_STAT_GLOBAL_HANDLES_USED],
    external_memory: b[heapStats.HEAP_STAT_EXTERNAL_MEMORY],
  };
}

function getHeapSpaceStatistics() {
  const b = heapSpaceStatsBuffer;
  const spaces = [];
  for (let i = 0; i < heapSpaceNames.length; i++) {
    heapStats.updateHeapSpaceStats(i);
    spaces[i] = {
      space_name: heapSpaceNames[i],
      space_size: b[heapStats.HEAP_SPACE_STAT_SIZE],
      space_used_size: b[heapStats.HEAP_SPACE_STAT_USED],
      space_available_size: b[heapStats.HEAP_SPACE_STAT_AVAILABLE],
      physical_space_size: b[heapStats.HEAP_SPACE_STAT_PHYSICAL],
    };
  }
  return spaces;
}

function getHeapCodeStatistics() {
  heapStats.updateHeapCodeStats();
  const b = heapCodeStatsBuffer;
  return {
    code_and_metadata_size: b[heapStats.HEAP_CODE_STAT_CODE_AND_METADATA],
    bytecode_and_metadata_size: b[heapStats.HEAP_CODE_STAT_BYTECODE_AND_METADATA],
    external_script_source_size: b[heapStats.HEAP_CODE_STAT_EXTERNAL_SOURCE],
    cpu_profiler_metadata_size: b[heapStats.HEAP_CODE_STAT_PROFILER_METADATA],
  };
}

// Engine flags as the command line takes them ("--flag", "--no-flag",
// "--flag=value", separated by spaces); they hold for the isolates made
// afterwards, such as new workers'. Flags the engine does not know are
// ignored.
function setFlagsFromString(flags) {
  validateString(flags, 'flags');
  heapStats.setEngineFlags(flags);
}

function cachedDataVersionTag() {
  return heapStats.getCodeCacheVersionTag();
}

// Heap snapshots (internal/heap_utils.js), loaded on first use.
function writeHeapSnapshot(filename) {
  return require('internal/heap_utils').writeHeapSnapshot(filename);
}

function getHeapSnapshot() {
  return require('internal/heap_utils').getHeapSnapshot();
}

module.exports = {
  DefaultDeserializer,
  DefaultSerializer,
  Deserializer,
  Serializer,
  cachedDataVersionTag,
  deserialize,
  getHeapCodeStatistics,
  getHeapSnapshot,
  getHeapSpaceStatistics,
  getHeapStatistics,
  serialize,
  setFlagsFromString,
  writeHeapSnapshot,
};
