'use strict';

// querystring: the "a=1&b=2" text of URL queries and HTML forms, to and
// from plain objects. parse (decode) answers an object without a
// prototype, whose values are strings, or arrays of them for a name given
// more than once; stringify (encode) takes an object's own enumerable
// properties, writing an array as the name repeated. The separators may be
// any non-empty text, and the encoding and decoding functions may be
// replaced (options.encodeURIComponent, options.decodeURIComponent).
//
// escape percent-encodes every UTF-8 byte except A-Z a-z 0-9 - _ . ! ~ *
// ' ( ); unescape decodes, keeping a "%" that starts no escape as it
// stands and making bytes that are no UTF-8 U+FFFD, instead of failing.
//
// Easy to get wrong: parse turns "+" into a space before decoding; at most
// maxKeys pairs (1000 by default, 0 for no limit) are read, so a hostile
// query cannot make an object of millions of names.

const { ArrayIsArray, ArrayPrototypeJoin, ArrayPrototypePush, NumberIsFinite,
        NumberPrototypeToString, ObjectKeys, String, StringPrototypeCharCodeAt,
        StringPrototypeIndexOf, StringPrototypeReplaceAll, StringPrototypeSlice,
        StringPrototypeToUpperCase, TypedArrayPrototypeGetLength, Uint8Array } = intrinsics;
const { Buffer } = require('buffer');
const { codedError } = require('internal/errors');
const { validateFunction, validateObject } = require('internal/validators');

// Bytes that escape leaves as they are.
const kUnreserved = new Uint8Array(128);
const kUnreservedText = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()";
for (let i = 0; i < kUnreservedText.length; i++) {
  kUnreserved[StringPrototypeCharCodeAt(kUnreservedText, i)] = 1;
}
const kHex = [];
for (let i = 0; i < 256; i++) {
  kHex[i] = `%${i < 16 ? '0' : ''}${StringPrototypeToUpperCase(NumberPrototypeToString(i, 16))}`;
}

function uriMalformed() {
  return codedError('ERR_INVALID_URI', 'URI malformed');
}

function escape(text) {
  if (typeof text !== 'string') text = typeof text === 'object' ? String(text) : `${text}`;
  let out = '';
  let last = 0;
  for (let i = 0; i < text.length; i++) {
    let c = StringPrototypeCharCodeAt(text, i);
    if (c < 0x80 && kUnreserved[c] === 1) continue;
    if (last < i) out += StringPrototypeSlice(text, last, i);
    last = i + 1;
    if (c < 0x80) {
      out += kHex[c];
    } else if (c < 0x800) {
      out += kHex[0xC0 | (c >> 6)] + kHex[0x80 | (c & 0x3F)];
    } else if (c < 0xD800 || c >= 0xE000) {
      out += kHex[0xE0 | (c >> 12)] + kHex[0x80 | ((c >> 6) & 0x3F)] + kHex[0x80 | (c & 0x3F)];
    } else {
      // A surrogate pair; a lone half cannot be encoded.
      const low = i + 1 < text.length ? StringPrototypeCharCodeAt(text, i + 1) : 0;
      if (c >= 0xDC00 || low < 0xDC00 || low > 0xDFFF) throw uriMalformed();
      i++;
      last = i + 1;
      c = 0x10000 + (((c & 0x3FF) << 10) | (low & 0x3FF));
      out += kHex[0xF0 | (c >> 18)] + kHex[0x80 | ((c >> 12) & 0x3F)] +
             kHex[0x80 | ((c >> 6) & 0x3F)] + kHex[0x80 | (c & 0x3F)];
    }
  }
  if (last === 0) return text;
  return last < text.length ? out + StringPrototypeSlice(text, last) : out;
}

function hexDigit(c) {
  if (c >= 0x30 && c <= 0x39) return c - 0x30;
  if (c >= 0x41 && c <= 0x46) return c - 0x37;
  if (c >= 0x61 && c <= 0x66) return c - 0x57;
  return -1;
}

// The bytes of `text` with its %XX escapes decoded (and "+" as a space
// when `decodeSpaces`); other characters are taken as UTF-8, and a "%"
// that starts no escape stays a "%".
function unescapeBuffer(text, decodeSpaces = false) {
  text = `${text}`;
  const bytes = [];
  let last = 0;
  const flush = (end) => {
    if (last < end) {
      const plain = Buffer.from(StringPrototypeSlice(text, last, end), 'utf8');
      // The engine's length: a program may have replaced Buffer's.
      const length = TypedArrayPrototypeGetLength(plain);
      for (let j = 0; j < length; j++) ArrayPrototypePush(bytes, plain[j]);
    }
  };
  for (let i = 0; i < text.length; i++) {
    const c = StringPrototypeCharCodeAt(text, i);
    if (c === 0x2B && decodeSpaces) {
      flush(i);
      ArrayPrototypePush(bytes, 0x20);
      last = i + 1;
    } else if (c === 0x25 && i + 2 < text.length) {
      const high = hexDigit(StringPrototypeCharCodeAt(text, i + 1));
      const low = hexDigit(StringPrototypeCharCodeAt(text, i + 2));
      if (high < 0 || low < 0) continue;
      flush(i);
      ArrayPrototypePush(bytes, high * 16 + low);
      i += 2;
      last = i + 1;
    }
  }
  flush(text.length);
  return Buffer.from(bytes);
}

// Decoded as UTF-8: what decodeURIComponent answers for a valid text, and
// U+FFFD for the bytes of an escape that is no valid UTF-8 instead of an
// error.
function unescape(text, decodeSpaces = false) {
  text = `${text}`;
  if (StringPrototypeIndexOf(text, '%') === -1 &&
      (!decodeSpaces || StringPrototypeIndexOf(text, '+') === -1)) {
    return text;
  }
  return unescapeBuffer(text, decodeSpaces).toString();
}

// What a value becomes in a query: strings as they are, finite numbers,
// bigints and booleans as their text, anything else empty.
function primitiveText(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && NumberIsFinite(value)) return `${value}`;
  if (typeof value === 'bigint' || typeof value === 'boolean') return `${value}`;
  return '';
}

function stringify(object, sep = '&', eq = '=', options = undefined) {
  sep ||= '&';
  eq ||= '=';
  let encode = escape;
  if (options !== undefined && options !== null) {
    validateObject(options, 'options');
    if (options.encodeURIComponent !== undefined) {
      validateFunction(options.encodeURIComponent, 'options.encodeURIComponent');
      encode = options.encodeURIComponent;
    }
  }
  if (object === null || typeof object !== 'object') return '';
  const pairs = [];
  const keys = ObjectKeys(object);
  for (let i = 0; i < keys.length; i++) {
    const value = object[keys[i]];
    const name = `${encode(primitiveText(keys[i]))}${eq}`;
    if (ArrayIsArray(value)) {
      for (let j = 0; j < value.length; j++) {
        ArrayPrototypePush(pairs, `${name}${encode(primitiveText(value[j]))}`);
      }
    } else {
      ArrayPrototypePush(pairs, `${name}${encode(primitiveText(value))}`);
    }
  }
  return ArrayPrototypeJoin(pairs, sep);
}

function parse(text, sep = '&', eq = '=', options = undefined) {
  const result = { __proto__: null };
  if (typeof text !== 'string' || text.length === 0) return result;
  sep = typeof sep === 'string' && sep !== '' ? sep : '&';
  eq = typeof eq === 'string' && eq !== '' ? eq : '=';
  let maxKeys = 1000;
  let decode = unescape;
  if (options !== undefined && options !== null) {
    validateObject(options, 'options');
    if (typeof options.maxKeys === 'number') maxKeys = options.maxKeys;
    if (options.decodeURIComponent !== undefined) {
      validateFunction(options.decodeURIComponent, 'options.decodeURIComponent');
      decode = options.decodeURIComponent;
    }
  }
  const limit = maxKeys > 0 ? maxKeys : Infinity;
  const read = (part) => decode(StringPrototypeReplaceAll(part, '+', ' '));
  let pairs = 0;
  for (let start = 0; start <= text.length && pairs < limit;) {
    let end = StringPrototypeIndexOf(text, sep, start);
    if (end === -1) end = text.length;
    if (end > start) {
      const pair = StringPrototypeSlice(text, start, end);
      const at = StringPrototypeIndexOf(pair, eq);
      const name = read(at === -1 ? pair : StringPrototypeSlice(pair, 0, at));
      const value = at === -1 ? '' : read(StringPrototypeSlice(pair, at + eq.length));
      const existing = result[name];
      if (existing === undefined) result[name] = value;
      else if (ArrayIsArray(existing)) ArrayPrototypePush(existing, value);
      else result[name] = [existing, value];
      pairs++;
    }
    start = end + sep.length;
  }
  return result;
}

module.exports = {
  decode: parse,
  encode: stringify,
  escape,
  parse,
  stringify,
  unescape,
  unescapeBuffer,
};
