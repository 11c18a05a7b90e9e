'use strict';

// What the HTTP/2 sessions, streams and compatibility objects share: the
// module's coded errors, header blocks (checked, then packed the way the
// binding reads them), received header lists turned into objects, and
// settings (checked, written into the binding's settings array, read back).
//
// Easy to get wrong:
//  - The binding reads a packed header block one byte per character, each
//    header as name NUL value NUL flags. A NUL, CR or LF in a name or value
//    would cut the block or smuggle a header in, so every name and value is
//    checked before it is packed; text beyond Latin-1 goes as its UTF-8
//    bytes.
//  - settingsArray and optionsArray are shared with native code and used by
//    every session of the thread: fill them and make the binding call that
//    reads them in the same synchronous run.

const { ArrayIsArray, ArrayPrototypeIncludes, ArrayPrototypePush, GuardedMap, GuardedSet,
        NumberIsInteger, ObjectCreate, ObjectKeys, RegExpPrototypeExec, StringFromCharCode,
        StringPrototypeToLowerCase, Symbol } = intrinsics;
const { Buffer } = require('buffer');
const binding = internalBinding('http2');
const { codedError, codes } = require('internal/errors');
const { ERR_INVALID_ARG_TYPE, ERR_INVALID_CHAR } = codes;
const { isToken } = require('internal/http/common');
const { isView } = require('internal/validators');

const { constants, settingsArray, optionsArray } = binding;
const {
  NGHTTP2_NV_FLAG_NONE, NGHTTP2_NV_FLAG_NO_INDEX,
  MAX_INITIAL_WINDOW_SIZE, MIN_MAX_FRAME_SIZE, MAX_MAX_FRAME_SIZE,
} = constants;

// ---- Coded errors -------------------------------------------------------------------

// The module's coded errors are lib/internal/errors.js's codes: `errors.X(...)`
// makes the error coded X.
const errors = codes;

// The error a stream closed with `code` reports: the code's name.
function streamError(code) {
  return errors.ERR_HTTP2_STREAM_ERROR(binding.errorCodeNameList[code] ?? code);
}

// ---- Header blocks -------------------------------------------------------------------

const sensitiveHeaders = Symbol('fesk.http2.sensitiveHeaders');

const kPseudoHeaders = new GuardedSet([':status', ':method', ':authority', ':scheme', ':path', ':protocol']);
// Headers that carry HTTP/1 connection state, which HTTP/2 forbids.
const kConnectionHeaders = new GuardedSet(['connection', 'upgrade', 'http2-settings', 'keep-alive',
                            'proxy-connection', 'transfer-encoding']);
// Headers a block may hold only once.
const kSingleValue = new GuardedSet([':status', ':method', ':authority', ':scheme', ':path', ':protocol',
                      'access-control-allow-credentials', 'access-control-max-age',
                      'access-control-request-method', 'age', 'authorization',
                      'content-encoding', 'content-language', 'content-length',
                      'content-location', 'content-md5', 'content-range', 'content-type',
                      'date', 'dnt', 'etag', 'expires', 'from', 'host', 'if-match',
                      'if-modified-since', 'if-none-match', 'if-range', 'if-unmodified-since',
                      'last-modified', 'location', 'max-forwards', 'proxy-authorization',
                      'range', 'referer', 'retry-after', 'tk', 'upgrade-insecure-requests',
                      'user-agent', 'x-content-type-options']);

// The flags character that follows each packed value.
const kIndexFlag = StringFromCharCode(NGHTTP2_NV_FLAG_NONE);
const kNoIndexFlag = StringFromCharCode(NGHTTP2_NV_FLAG_NO_INDEX);

// Control characters other than tab, and DEL.
const kBadValueChar = /[\x00-\x08\x0a-\x1f\x7f]/;
const kBeyondLatin1 = /[^\x00-\xff]/;

function valueText(name, value) {
  let text;
  if (typeof value === 'string') text = value;
  else if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') {
    // Digits, signs, letters and dots only.
    return `${value}`;
  } else {
    throw errors.ERR_HTTP2_INVALID_HEADER_VALUE(value, name);
  }
  if (RegExpPrototypeExec(kBadValueChar, text) !== null) {
    const error = new ERR_INVALID_CHAR('header content');
    error.message = `Invalid character in header content ["${name}"]`;
    throw error;
  }
  if (RegExpPrototypeExec(kBeyondLatin1, text) !== null) {
    text = Buffer.from(text, 'utf8').toString('latin1');
  }
  return text;
}

// Checks a value set on a compatibility response: a string, number or a
// list of those, with no control characters.
function checkHeaderValue(name, value) {
  if (ArrayIsArray(value)) {
    for (let i = 0; i < value.length; i++) valueText(name, value[i]);
  } else {
    valueText(name, value);
  }
  return value;
}

// Names given in header blocks, lower-cased, once each was found to be a
// valid name (a pseudo-header name, or a token that is not a connection
// header). Bounded: a program making up names gains no memory by it.
const checkedNames = new GuardedMap();
const kCheckedNamesLimit = 512;

// The string `given` in lower case, or an error thrown when it may not be
// sent. The check of a pseudo-header against the kind of block is the
// caller's.
function headerName(given) {
  const known = checkedNames.get(given);
  if (known !== undefined) return known;
  const name = StringPrototypeToLowerCase(given);
  if (name[0] === ':') {
    if (!kPseudoHeaders.has(name)) throw errors.ERR_HTTP2_INVALID_PSEUDOHEADER(name);
  } else if (!isToken(name)) {
    throw codedError('ERR_INVALID_HTTP_TOKEN', `Header name must be a valid HTTP token ["${name}"]`);
  } else if (kConnectionHeaders.has(name)) {
    // 'te' is checked with its value, every time.
    throw errors.ERR_HTTP2_INVALID_CONNECTION_HEADERS(name);
  }
  if (checkedNames.size < kCheckedNamesLimit) checkedNames.set(given, name);
  return name;
}

// Checks `headers` (an object, or a flat [name, value, ...] list) and packs
// it for the binding: [text, count]. Pseudo-headers go first. `assertPseudo`
// answers whether a pseudo-header may appear in this kind of block.
function packHeaders(headers, assertPseudo) {
  const list = ArrayIsArray(headers);
  let names;
  if (list) {
    if (headers.length % 2 !== 0) {
      throw new ERR_INVALID_ARG_TYPE('headers', 'an even-length Array', headers);
    }
  } else {
    if (headers === null || typeof headers !== 'object') {
      throw new ERR_INVALID_ARG_TYPE('headers', 'Object', headers);
    }
    names = ObjectKeys(headers);
  }
  const total = list ? headers.length / 2 : names.length;
  const sensitive = headers[sensitiveHeaders];
  let neverIndexed;
  if (ArrayIsArray(sensitive)) {
    neverIndexed = [];
    for (const name of sensitive) {
      if (typeof name === 'string') ArrayPrototypePush(neverIndexed, StringPrototypeToLowerCase(name));
    }
  }
  let pseudo = '';
  let rest = '';
  let count = 0;
  // The single-value names seen so far, in lower case (a list: a block
  // has few, and a Set costs more to make than the lookups it saves).
  let seen;
  for (let i = 0; i < total; i++) {
    const given = list ? headers[i * 2] : names[i];
    if (typeof given !== 'string') throw new ERR_INVALID_ARG_TYPE('header name', 'string', given);
    const value = list ? headers[i * 2 + 1] : headers[given];
    if (value === undefined || value === null) continue;
    const name = headerName(given);
    const isPseudo = name[0] === ':';
    if (isPseudo && !assertPseudo(name)) throw errors.ERR_HTTP2_INVALID_PSEUDOHEADER(name);
    if (name === 'te' && !(value === 'trailers' || (ArrayIsArray(value) && value.length === 1 &&
                                                    value[0] === 'trailers'))) {
      throw errors.ERR_HTTP2_INVALID_CONNECTION_HEADERS(name);
    }
    const many = ArrayIsArray(value);
    if (kSingleValue.has(name)) {
      if ((many && value.length > 1) || (seen !== undefined && ArrayPrototypeIncludes(seen, name))) {
        throw errors.ERR_HTTP2_HEADER_SINGLE_VALUE(name);
      }
      if (seen === undefined) seen = [name];
      else ArrayPrototypePush(seen, name);
    }
    const flag = neverIndexed !== undefined && ArrayPrototypeIncludes(neverIndexed, name)
      ? kNoIndexFlag : kIndexFlag;
    const entries = many ? value.length : 1;
    for (let j = 0; j < entries; j++) {
      const entry = `${name}\0${valueText(name, many ? value[j] : value)}\0${flag}`;
      if (isPseudo) pseudo += entry;
      else rest += entry;
      count++;
    }
  }
  return [pseudo + rest, count];
}

// A received [name, value, ...] list as a headers object: repeated
// set-cookie values stay a list, repeated cookies join with "; ", other
// repeats with ", ". The never-indexed names go under sensitiveHeaders.
// (ObjectCreate(null) rather than a `{ __proto__: null }` literal, here and
// for every head sent: the engine makes such a literal with the default
// prototype and then swaps it, which costs twice as much.)
function toHeaderObject(pairs, sensitive) {
  const headers = ObjectCreate(null);
  for (let i = 0; i < pairs.length; i += 2) {
    const name = pairs[i];
    let value = pairs[i + 1];
    if (name === ':status') value = +value;
    const existing = headers[name];
    if (existing === undefined) {
      headers[name] = name === 'set-cookie' ? [value] : value;
    } else if (name === 'set-cookie') {
      ArrayPrototypePush(existing, value);
    } else if (name === 'cookie') {
      headers[name] = `${existing}; ${value}`;
    } else if (!kSingleValue.has(name)) {
      headers[name] = `${existing}, ${value}`;
    }
  }
  headers[sensitiveHeaders] = sensitive ?? [];
  return headers;
}

// ---- Settings ------------------------------------------------------------------------

// The settings by name: their slot in settingsArray, the identifier the
// protocol gives them and their range (booleans for the two flags).
const kSettings = [
  ['headerTableSize', 0, 1, 0, 2 ** 32 - 1],
  ['enablePush', 1, 2, null],
  ['initialWindowSize', 2, 4, 0, MAX_INITIAL_WINDOW_SIZE],
  ['maxFrameSize', 3, 5, MIN_MAX_FRAME_SIZE, MAX_MAX_FRAME_SIZE],
  ['maxConcurrentStreams', 4, 3, 0, 2 ** 32 - 1],
  ['maxHeaderListSize', 5, 6, 0, 2 ** 32 - 1],
  ['enableConnectProtocol', 6, 8, null],
];
const kSettingsFlags = 7;

// Checks a settings object and returns the entries it sets as
// [slot, value] pairs. maxHeaderSize is another name for maxHeaderListSize.
function validateSettings(settings, name = 'settings') {
  if (settings === undefined) return [];
  if (settings === null || typeof settings !== 'object') {
    throw new ERR_INVALID_ARG_TYPE(name, 'Object', settings);
  }
  const entries = [];
  for (const [key, slot, , min, max] of kSettings) {
    let value = settings[key];
    if (key === 'maxHeaderListSize' && value === undefined) value = settings.maxHeaderSize;
    if (value === undefined) continue;
    if (min === null) {
      if (typeof value !== 'boolean') {
        throw errors.ERR_HTTP2_INVALID_SETTING_VALUE(key, value);
      }
      ArrayPrototypePush(entries, [slot, value ? 1 : 0]);
    } else {
      if (typeof value !== 'number' || !NumberIsInteger(value) || value < min || value > max) {
        throw errors.ERR_HTTP2_INVALID_SETTING_VALUE(key, value);
      }
      ArrayPrototypePush(entries, [slot, value]);
    }
  }
  return entries;
}

// Writes checked entries into settingsArray, flagged.
function storeSettings(entries) {
  let flags = 0;
  for (const [slot, value] of entries) {
    settingsArray[slot] = value;
    flags |= 1 << slot;
  }
  settingsArray[kSettingsFlags] = flags;
}

// settingsArray as a settings object (after a fetch... call filled it).
function readSettings() {
  const settings = {};
  for (const [key, slot, , min] of kSettings) {
    settings[key] = min === null ? settingsArray[slot] === 1 : settingsArray[slot];
  }
  return settings;
}

function getDefaultSettings() {
  binding.resetDefaultSettings();
  const settings = readSettings();
  delete settings.maxConcurrentStreams;
  return settings;
}

function getPackedSettings(settings) {
  storeSettings(validateSettings(settings));
  return binding.encodeSettings();
}

function getUnpackedSettings(buffer, options = {}) {
  if (!isView(buffer)) {
    throw new ERR_INVALID_ARG_TYPE('buf', ['Buffer', 'TypedArray', 'DataView'], buffer);
  }
  if (buffer.byteLength % 6 !== 0) throw errors.ERR_HTTP2_INVALID_PACKED_SETTINGS_LENGTH();
  const bytes = Buffer.from(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  const settings = {};
  for (let offset = 0; offset < bytes.length; offset += 6) {
    const id = bytes.readUInt16BE(offset);
    const value = bytes.readUInt32BE(offset + 2);
    let known;
    for (let i = 0; i < kSettings.length; i++) if (kSettings[i][2] === id) known = kSettings[i];
    if (known === undefined) continue;
    settings[known[0]] = known[3] === null ? value !== 0 : value;
  }
  if (options !== null && typeof options === 'object' && options.validate === true) {
    for (const [key, , , min, max] of kSettings) {
      const value = settings[key];
      if (value === undefined) continue;
      if (min === null ? typeof value !== 'boolean' : value < min || value > max) {
        throw errors.ERR_HTTP2_INVALID_SETTING_VALUE(key, value);
      }
    }
  }
  return settings;
}

// ---- Session options -----------------------------------------------------------------

// The options a session takes from optionsArray when it is made, in their
// slots: name, slot, least value.
const kSessionOptions = [
  ['maxDeflateDynamicTableSize', 0, 0],
  ['maxReservedRemoteStreams', 1, 0],
  ['maxSendHeaderBlockLength', 2, 0],
  ['peerMaxConcurrentStreams', 3, 1],
  ['paddingStrategy', 4, 0, 2],
  ['maxHeaderListPairs', 5, 4],
  ['maxOutstandingPings', 6, 1],
  ['maxOutstandingSettings', 7, 1],
  ['maxSessionMemory', 8, 1],
];
const kOptionFlags = 10;

// Checks the session options and writes them into optionsArray (servers
// and connect() call it early only to check them).
function storeSessionOptions(options) {
  let flags = 0;
  for (const [key, slot, min, max = 2 ** 32 - 1] of kSessionOptions) {
    const value = options[key];
    if (value === undefined) continue;
    if (typeof value !== 'number' || !NumberIsInteger(value) || value < min || value > max) {
      throw codedError('ERR_OUT_OF_RANGE', `The value of "options.${key}" is out of range. ` +
                       `It must be >= ${min} and <= ${max}. Received ${value}`);
    }
    optionsArray[slot] = value;
    flags |= 1 << slot;
  }
  optionsArray[kOptionFlags] = flags;
}

module.exports = {
  checkHeaderValue,
  errors,
  getDefaultSettings,
  getPackedSettings,
  getUnpackedSettings,
  packHeaders,
  readSettings,
  sensitiveHeaders,
  storeSessionOptions,
  storeSettings,
  streamError,
  toHeaderObject,
  validateSettings,
};
