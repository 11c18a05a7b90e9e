'use strict';

// The AES jobs behind crypto.subtle's encrypt, decrypt, wrapKey and
// unwrapKey: the algorithm parameters of AES-CTR, AES-CBC, AES-GCM and
// AES-KW checked as the web's crypto standard says (an OperationError for
// a parameter of the wrong size), and the job that runs one of them on the
// thread pool.
//
// Easy to get wrong: AES-GCM takes its tag length in bits and returns the
// tag after the ciphertext, so decryption splits it off the end first;
// AES-CTR's length is the width of the counter in bits, within which the
// counter wraps.

const { ArrayBufferIsView, ArrayPrototypeIncludes, ArrayPrototypeUnshift, ReflectConstruct,
        TypedArrayPrototypeGetLength,
        TypedArrayPrototypeSlice, TypedArrayPrototypeSubarray, Uint8Array } = intrinsics;
const binding = internalBinding('crypto');
const { AesJob, JOB_MODE_ASYNC, AES_CTR_128, AES_CBC_128, AES_GCM_128, AES_KW_128 } = binding;
const { isAnyArrayBuffer } = internalBinding('types');
const { codes: { ERR_INVALID_ARG_TYPE } } = require('internal/errors');
const { asUint8Array } = require('internal/validators');
const { DOMException } = require('internal/dom_exception');

const fail = (name, message) => new DOMException(message, name);

// The members each algorithm's parameters may hold.
const kAesMembers = ['iv', 'counter', 'length', 'additionalData', 'tagLength'];
const kGcmTagBits = [32, 64, 96, 104, 112, 120, 128];
const kKeySizes = { __proto__: null, 128: 0, 192: 1, 256: 2 };

// A fresh copy of a buffer source's bytes.
function copyOf(value, name) {
  if (ArrayBufferIsView(value)) return TypedArrayPrototypeSlice(asUint8Array(value));
  if (isAnyArrayBuffer(value)) return TypedArrayPrototypeSlice(new Uint8Array(value));
  throw new ERR_INVALID_ARG_TYPE(name, ['ArrayBuffer', 'TypedArray', 'DataView'], value);
}

// A job made from checked arguments; the binding's own refusals become
// OperationErrors.
function newJob(...args) {
  try {
    ArrayPrototypeUnshift(args, JOB_MODE_ASYNC);
    return ReflectConstruct(AesJob, args);
  } catch (error) {
    throw fail('OperationError', error.message);
  }
}

// The job for `read` (normalised parameters) over `data` (a fresh copy)
// with a key of `bits` bits; direction 0 encrypts, 1 decrypts.
function makeAesJob(direction, read, handle, bits, data) {
  const size = kKeySizes[bits];
  if (size === undefined) throw fail('OperationError', 'Invalid AES key length');
  switch (read.name) {
    case 'AES-CTR': {
      const counter = copyOf(read.counter, 'algorithm.counter');
      const length = read.length;
      if (TypedArrayPrototypeGetLength(counter) !== 16) {
        throw fail('OperationError', 'AES-CTR counter must be 16 bytes');
      }
      if (typeof length !== 'number' || length % 1 !== 0 || length < 1 || length > 128) {
        throw fail('OperationError', 'AES-CTR length must be between 1 and 128 bits');
      }
      return newJob(direction, handle, data, AES_CTR_128 + size, counter, length + 0);
    }
    case 'AES-CBC': {
      const iv = copyOf(read.iv, 'algorithm.iv');
      if (TypedArrayPrototypeGetLength(iv) !== 16) {
        throw fail('OperationError', 'AES-CBC IV must be 16 bytes');
      }
      return newJob(direction, handle, data, AES_CBC_128 + size, iv);
    }
    case 'AES-GCM': {
      const iv = copyOf(read.iv, 'algorithm.iv');
      const tagBits = read.tagLength === undefined ? 128 : read.tagLength;
      if (!ArrayPrototypeIncludes(kGcmTagBits, tagBits)) {
        throw fail('OperationError', 'AES-GCM tagLength must be 32, 64, 96, 104, 112, 120 or 128');
      }
      const additionalData = read.additionalData === undefined ? undefined :
        copyOf(read.additionalData, 'algorithm.additionalData');
      const tagBytes = tagBits / 8;
      if (direction === 0) {
        return newJob(direction, handle, data, AES_GCM_128 + size, iv, tagBytes, additionalData);
      }
      const length = TypedArrayPrototypeGetLength(data);
      if (length < tagBytes) throw fail('OperationError', 'The data is shorter than its tag');
      const tag = TypedArrayPrototypeSubarray(data, length - tagBytes);
      const sealed = TypedArrayPrototypeSubarray(data, 0, length - tagBytes);
      return newJob(direction, handle, sealed, AES_GCM_128 + size, iv, tag, additionalData);
    }
    case 'AES-KW':
      return newJob(direction, handle, data, AES_KW_128 + size);
    default:
      throw fail('NotSupportedError', `${read.name} cannot encrypt or decrypt`);
  }
}

module.exports = { copyOf, kAesMembers, makeAesJob };
