'use strict';

// StringDecoder: byte chunks to strings without cutting a character in
// two, over the string decoder binding. write() returns the text of the
// whole characters so far and keeps the bytes of a cut one; end() returns
// what is left (an incomplete UTF-8 character as U+FFFD) and starts over.
//
// The decoder's state is a few bytes the binding reads and updates on each
// call (held-back bytes, how many are missing, the encoding); this object
// owns them. A string passed to write() comes back as it is.

const { TypedArrayPrototypeGetSymbolToStringTag, Uint8Array } = intrinsics;
const { asUint8Array, isView } = require('internal/validators');
const binding = internalBinding('string_decoder');
const { codes: { ERR_INVALID_ARG_TYPE, ERR_UNKNOWN_ENCODING } } = require('internal/errors');
const { encodingIds, normalizeEncoding } = require('internal/util/encodings');

function chunkView(chunk) {
  if (TypedArrayPrototypeGetSymbolToStringTag(chunk) === 'Uint8Array') return chunk;
  if (isView(chunk)) return asUint8Array(chunk);
  throw new ERR_INVALID_ARG_TYPE('buf', ['Buffer', 'TypedArray', 'DataView'], chunk);
}

class StringDecoder {
  // Private, so that no script can hand the binding something else.
  #state;

  constructor(encoding) {
    const name = normalizeEncoding(encoding);
    if (name === undefined) throw new ERR_UNKNOWN_ENCODING(encoding);
    this.encoding = name;
    this.#state = new Uint8Array(binding.kSize);
    this.#state[binding.kEncodingField] = encodingIds[name];
  }

  write(chunk) {
    if (typeof chunk === 'string') return chunk;
    return binding.decode(this.#state, chunkView(chunk));
  }

  end(chunk) {
    let text = chunk === undefined ? '' : this.write(chunk);
    text += binding.flush(this.#state);
    return text;
  }
}

module.exports = { StringDecoder };
