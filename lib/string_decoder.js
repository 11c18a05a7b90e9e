'use strict';

// StringDecoder: byte chunks to strings without cutting a character in
// two, over the string decoder binding. write() returns the text of the
// whole characters so far and keeps the bytes of a cut one; end() returns
// what is left (an incomplete UTF-8 character as U+FFFD) and starts over.
//
// The decoder's state is a few bytes the binding reads and updates on each
// call (held-back bytes, how many are missing, the encoding); this object
// owns them. A string passed to write() comes back as it is.
//
// Easy to get wrong: StringDecoder is a function, not a class, and may be
// called on an object that is no StringDecoder (see DecoderState).

const { PrivateStamp, TypedArrayPrototypeGetSymbolToStringTag, Uint8Array } = intrinsics;
const { asUint8Array, isView } = require('internal/validators');
const binding = internalBinding('string_decoder');
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_THIS, ERR_UNKNOWN_ENCODING } } =
  require('internal/errors');
const { encodingIds, normalizeEncoding } = require('internal/util/encodings');

function chunkView(chunk) {
  if (TypedArrayPrototypeGetSymbolToStringTag(chunk) === 'Uint8Array') return chunk;
  if (isView(chunk)) return asUint8Array(chunk);
  throw new ERR_INVALID_ARG_TYPE('buf', ['Buffer', 'TypedArray', 'DataView'], chunk);
}

// The decoder's state, stamped as a private field on the object being made
// (PrivateStamp lets the field land on any object), so StringDecoder stays
// a plain function that subclasses written as functions can call
// (`StringDecoder.call(this, encoding)`, as widespread charset libraries do).
class DecoderState extends PrivateStamp {
  #state;

  constructor(target, state) {
    super(target);
    this.#state = state;
  }

  // Gives `target` a fresh state (again, for a decoder made twice).
  static reset(target, state) {
    if (#state in target) target.#state = state;
    else new DecoderState(target, state);
  }

  static of(target) {
    if (target === null || (typeof target !== 'object' && typeof target !== 'function') ||
        !(#state in target)) {
      throw new ERR_INVALID_THIS('StringDecoder');
    }
    return target.#state;
  }
}

function StringDecoder(encoding) {
  const name = normalizeEncoding(encoding);
  if (name === undefined) throw new ERR_UNKNOWN_ENCODING(encoding);
  if (this === null || (typeof this !== 'object' && typeof this !== 'function')) {
    throw new ERR_INVALID_THIS('StringDecoder');
  }
  const state = new Uint8Array(binding.kSize);
  state[binding.kEncodingField] = encodingIds[name];
  DecoderState.reset(this, state);
  this.encoding = name;
}

StringDecoder.prototype.write = function write(chunk) {
  const state = DecoderState.of(this);
  if (typeof chunk === 'string') return chunk;
  return binding.decode(state, chunkView(chunk));
};

StringDecoder.prototype.end = function end(chunk) {
  const state = DecoderState.of(this);
  let text = chunk === undefined ? '' : this.write(chunk);
  text += binding.flush(state);
  return text;
};

module.exports = { StringDecoder };
