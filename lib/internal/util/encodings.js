'use strict';

// The byte encodings by name: the names user code may pass (any letter
// case, with the usual aliases) and the numbers the bindings take for them.
// normalizeEncoding answers undefined for a name it does not know, so that
// each caller throws the error its own function documents. utf8Bytes is the
// UTF-8 encoder that TextEncoder and console output share.

const { StringPrototypeToLowerCase, Uint32Array, Uint8Array } = intrinsics;
const { byteLengthUtf8, encodeInto, encodeUtf8 } = internalBinding('buffer');

// The numbers are the bindings' own (src/encoding/encoding_id.h).
const encodingIds = {
  __proto__: null,
  ascii: 0,
  utf8: 1,
  base64: 2,
  utf16le: 3,
  latin1: 4,
  hex: 5,
  buffer: 6,
  base64url: 7,
};

const aliases = {
  __proto__: null,
  'utf-8': 'utf8',
  ucs2: 'utf16le',
  'ucs-2': 'utf16le',
  'utf-16le': 'utf16le',
  binary: 'latin1',
};

// The canonical name of a byte encoding; 'utf8' for undefined, null and ''.
function normalizeEncoding(name) {
  if (name === undefined || name === null || name === '' || name === 'utf8' || name === 'utf-8') {
    return 'utf8';
  }
  if (typeof name !== 'string') return undefined;
  const lower = StringPrototypeToLowerCase(name);
  const canonical = aliases[lower] ?? lower;
  return canonical !== 'buffer' && encodingIds[canonical] !== undefined ? canonical : undefined;
}

// The UTF-8 of `text` (lone surrogates as U+FFFD) in a Uint8Array. Up to a
// page it goes into an array script makes: an array the binding makes has
// an array buffer and a store of its own, which cost several times what
// encoding a short text does.
const kShortUtf8 = 4096;
const encodeResult = new Uint32Array(2);
function utf8Bytes(text) {
  if (text.length <= kShortUtf8) {
    const length = byteLengthUtf8(text);
    if (length <= kShortUtf8) {
      const bytes = new Uint8Array(length);
      encodeInto(text, bytes, encodeResult);
      return bytes;
    }
  }
  return encodeUtf8(text);
}

module.exports = { encodingIds, normalizeEncoding, utf8Bytes };
