'use strict';

// URL and URLSearchParams over the URL binding. A URL keeps its parts in a
// plain record (flags, scheme with its colon, username, password, host,
// port, path segments, query, fragment) that the binding fills: a whole
// parse replaces every part; a setter parses only its own part with a state
// override, and takes back only what that setter may change, because the
// binding does not read the path, query or fragment of the record it is
// given.
//
// Easy to get wrong: a host that is null (no authority) differs from an
// empty host ("file:///x"), and so do a null query and an empty one
// ("http://h/?"); href writes the separators only for parts that are not
// null. A URL and its searchParams share one query: each side writes the
// other's on every change.

const { ArrayIsArray, ArrayPrototypeJoin, ArrayPrototypeMap, ArrayPrototypePush,
        ArrayPrototypeSort, ArrayPrototypeSplice, FunctionPrototypeCall, GuardedMap, ObjectKeys,
        RegExpPrototypeTest, StringPrototypeCharCodeAt, StringPrototypeIndexOf,
        StringPrototypeSlice, StringFromCharCode, StringPrototypeSplit, SymbolFor, SymbolIterator,
        SymbolToStringTag, TypedArrayPrototypeGetLength, Uint8Array } = intrinsics;
const binding = internalBinding('url');
const { encodeUtf8, utf8Slice } = internalBinding('buffer');
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_FILE_URL_HOST, ERR_INVALID_FILE_URL_PATH,
                 ERR_INVALID_THIS, ERR_INVALID_URL, ERR_INVALID_URL_SCHEME, ERR_MISSING_ARGS } } =
  require('internal/errors');

const { kFailed, kCannotBeBase, kSpecial, kHasUsername, kHasPassword, kHasHost, kHasPath,
        kHasQuery, kHasFragment, kSchemeStartState, kHostState, kHostnameState, kPortState,
        kPathStartState, kQueryState, kFragmentState } = binding;

// How inspect and the console show a URL and its parameters (the symbol
// is util.inspect.custom).
const kInspect = SymbolFor('fesk.util.inspect.custom');
const kURLFields = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname',
                    'port', 'pathname', 'search', 'searchParams', 'hash'];
// The plain object a URL is shown as, under its class name.
const URLView = class URL {};

// What the completion function last reported; the binding calls it
// synchronously, inside parse().
let parsed = null;
function onParseComplete(flags, scheme, username, password, host, port, path, query, fragment) {
  parsed = { flags, scheme, username, password, host, port, path, query, fragment };
}
function onParseError(flags) {
  parsed = { flags: flags | kFailed };
}

// The record with flags that say which parts it has, as the binding reads
// them.
function withFlags(record) {
  let flags = record.flags & (kCannotBeBase | kSpecial);
  if (record.username !== '') flags |= kHasUsername;
  if (record.password !== '') flags |= kHasPassword;
  if (record.host !== null) flags |= kHasHost;
  if (record.path.length > 0) flags |= kHasPath;
  if (record.query !== null) flags |= kHasQuery;
  if (record.fragment !== null) flags |= kHasFragment;
  record.flags = flags;
  return record;
}

// The parts of `input`, or null when it is no URL.
function parseRecord(input, base) {
  parsed = null;
  binding.parse(input, -1, base === undefined ? undefined : withFlags(base), undefined,
                onParseComplete, onParseError);
  const result = parsed;
  parsed = null;
  if (result === null || result.flags & kFailed) return null;
  return {
    flags: result.flags,
    scheme: result.scheme,
    username: result.username ?? '',
    password: result.password ?? '',
    host: result.host,
    port: result.port,
    path: result.path ?? [],
    query: result.query,
    fragment: result.fragment,
  };
}

// Applies a setter's part to `record`; what the binding reports, or null
// when the setter does not apply.
function parseSetter(record, input, state) {
  parsed = null;
  binding.parse(input, state, undefined, withFlags(record), onParseComplete, undefined);
  const result = parsed;
  parsed = null;
  return result;
}

function invalidUrl(input, base) {
  const error = new ERR_INVALID_URL();
  error.input = input;
  if (base !== undefined) error.base = base;
  return error;
}

function serializePath(record) {
  if (record.flags & kCannotBeBase) return record.path[0] ?? '';
  let out = '';
  for (let i = 0; i < record.path.length; i++) out += `/${record.path[i]}`;
  return out;
}

function serialize(record, excludeFragment) {
  let out = record.scheme;
  if (record.host !== null) {
    out += '//';
    if (record.username !== '' || record.password !== '') {
      out += record.username;
      if (record.password !== '') out += `:${record.password}`;
      out += '@';
    }
    out += record.host;
    if (record.port !== null) out += `:${record.port}`;
  } else if (!(record.flags & kCannotBeBase) && record.path.length > 1 && record.path[0] === '') {
    out += '/.';
  }
  out += serializePath(record);
  if (record.query !== null) out += `?${record.query}`;
  if (!excludeFragment && record.fragment !== null) out += `#${record.fragment}`;
  return out;
}

const kTupleSchemes = ['http:', 'https:', 'ws:', 'wss:', 'ftp:'];

let isURL;
let recordOf;
// Without this, a receiver that is no URL fails on #record with the
// engine's TypeError, which has no code.
function checkURL(value) {
  if (!isURL(value)) throw new ERR_INVALID_THIS('URL');
}

class URL {
  #record;
  #searchParams = null;

  constructor(input, base = undefined) {
    if (arguments.length === 0) throw new ERR_MISSING_ARGS('url');
    input = `${input}`;
    let baseRecord;
    if (base !== undefined) {
      // A URL base too goes through its toString(), which user code may
      // have replaced.
      base = `${base}`;
      baseRecord = parseRecord(base);
      if (baseRecord === null) throw invalidUrl(input, base);
    }
    const record = parseRecord(input, baseRecord);
    if (record === null) throw invalidUrl(input, base);
    this.#record = record;
  }

  static createObjectURL(obj) {
    return require('internal/blob').createObjectURL(obj);
  }

  static revokeObjectURL(url) {
    if (arguments.length === 0) throw new ERR_MISSING_ARGS('url');
    require('internal/blob').revokeObjectURL(url);
  }

  static {
    isURL = (value) => value !== null && typeof value === 'object' && #record in value;
    recordOf = (url) => url.#record;
  }

  #queryChanged() {
    if (this.#searchParams !== null) replaceParams(this.#searchParams, this.#record.query ?? '');
  }

  get href() {
    checkURL(this);
    return serialize(this.#record, false);
  }

  set href(value) {
    checkURL(this);
    value = `${value}`;
    const record = parseRecord(value);
    if (record === null) throw invalidUrl(value);
    this.#record = record;
    this.#queryChanged();
  }

  get origin() {
    checkURL(this);
    const record = this.#record;
    if (record.scheme === 'blob:') {
      const inner = parseRecord(serializePath(record));
      if (inner !== null && (inner.scheme === 'http:' || inner.scheme === 'https:')) {
        return `${inner.scheme}//${inner.host}${inner.port === null ? '' : `:${inner.port}`}`;
      }
      return 'null';
    }
    for (let i = 0; i < kTupleSchemes.length; i++) {
      if (record.scheme === kTupleSchemes[i]) {
        return `${record.scheme}//${record.host}${record.port === null ? '' : `:${record.port}`}`;
      }
    }
    return 'null';
  }

  get protocol() {
    checkURL(this);
    return this.#record.scheme;
  }

  set protocol(value) {
    checkURL(this);
    const result = parseSetter(this.#record, `${value}:`, kSchemeStartState);
    if (result === null || result.flags & kFailed) return;
    const record = this.#record;
    record.scheme = result.scheme;
    record.port = result.port;
    record.flags = (record.flags & ~kSpecial) | (result.flags & kSpecial);
  }

  get username() {
    checkURL(this);
    return this.#record.username;
  }

  set username(value) {
    checkURL(this);
    this.#setCredential('username', value);
  }

  get password() {
    checkURL(this);
    return this.#record.password;
  }

  set password(value) {
    checkURL(this);
    this.#setCredential('password', value);
  }

  #setCredential(part, value) {
    if (this.#cannotHaveCredentialsOrPort()) return;
    this.#record[part] = binding.encodeUserinfo(`${value}`);
  }

  #cannotHaveCredentialsOrPort() {
    const record = this.#record;
    return record.host === null || record.host === '' || (record.flags & kCannotBeBase) !== 0 ||
      record.scheme === 'file:';
  }

  get host() {
    checkURL(this);
    const { host, port } = this.#record;
    if (host === null) return '';
    return port === null ? host : `${host}:${port}`;
  }

  set host(value) {
    checkURL(this);
    this.#setHost(`${value}`, kHostState);
  }

  get hostname() {
    checkURL(this);
    return this.#record.host ?? '';
  }

  set hostname(value) {
    checkURL(this);
    this.#setHost(`${value}`, kHostnameState);
  }

  #setHost(value, state) {
    if (this.#record.flags & kCannotBeBase) return;
    const result = parseSetter(this.#record, value, state);
    if (result === null || result.flags & kFailed) return;
    this.#record.host = result.host;
    this.#record.port = result.port;
  }

  get port() {
    checkURL(this);
    const { port } = this.#record;
    return port === null ? '' : `${port}`;
  }

  set port(value) {
    checkURL(this);
    if (this.#cannotHaveCredentialsOrPort()) return;
    value = `${value}`;
    if (value === '') {
      this.#record.port = null;
      return;
    }
    const result = parseSetter(this.#record, value, kPortState);
    if (result === null || result.flags & kFailed) return;
    this.#record.port = result.port;
  }

  get pathname() {
    checkURL(this);
    return serializePath(this.#record);
  }

  set pathname(value) {
    checkURL(this);
    const record = this.#record;
    if (record.flags & kCannotBeBase) return;
    const saved = record.path;
    record.path = [];
    const result = parseSetter(record, `${value}`, kPathStartState);
    record.path = result === null || result.flags & kFailed ? saved : (result.path ?? []);
  }

  get search() {
    checkURL(this);
    const { query } = this.#record;
    return query === null || query === '' ? '' : `?${query}`;
  }

  set search(value) {
    checkURL(this);
    value = `${value}`;
    this.#setQuery(StringPrototypeCharCodeAt(value, 0) === 0x3F ? StringPrototypeSlice(value, 1) :
      value, value === '');
  }

  #setQuery(value, remove) {
    const record = this.#record;
    if (remove) {
      record.query = null;
    } else {
      record.query = '';
      const result = parseSetter(record, value, kQueryState);
      if (result !== null && !(result.flags & kFailed)) record.query = result.query ?? '';
    }
    this.#queryChanged();
  }

  get searchParams() {
    checkURL(this);
    if (this.#searchParams === null) {
      // The query as it is: a leading "?" of it is a name's first character.
      this.#searchParams = new URLSearchParams();
      replaceParams(this.#searchParams, this.#record.query ?? '');
      setParamsOwner(this.#searchParams, (text) => this.#setQuery(text, text === ''));
    }
    return this.#searchParams;
  }

  get hash() {
    checkURL(this);
    const { fragment } = this.#record;
    return fragment === null || fragment === '' ? '' : `#${fragment}`;
  }

  set hash(value) {
    checkURL(this);
    value = `${value}`;
    const record = this.#record;
    if (value === '') {
      record.fragment = null;
      return;
    }
    record.fragment = '';
    const result = parseSetter(record, StringPrototypeCharCodeAt(value, 0) === 0x23 ?
      StringPrototypeSlice(value, 1) : value, kFragmentState);
    if (result !== null && !(result.flags & kFailed)) record.fragment = result.fragment ?? '';
  }

  toString() {
    checkURL(this);
    return serialize(this.#record, false);
  }

  toJSON() {
    checkURL(this);
    return serialize(this.#record, false);
  }

  [kInspect](depth, options, inspect) {
    checkURL(this);
    if (depth < 0) return '[URL]';
    const shown = new URLView();
    for (let i = 0; i < kURLFields.length; i++) shown[kURLFields[i]] = this[kURLFields[i]];
    return inspect(shown, { ...options, depth: options.depth === null ? null : depth });
  }

  get [SymbolToStringTag]() {
    return 'URL';
  }
}

// ---- URLSearchParams ---------------------------------------------------

let paramsList;
let replaceParams;
let setParamsOwner;

// Bytes that stay as they are in form encoding: * - . _ and alphanumerics.
// By index: this module may first load after a program replaced the string
// iterator.
const kFormSafe = new Uint8Array(128);
const kFormSafeText = '*-._0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
for (let i = 0; i < kFormSafeText.length; i++) {
  kFormSafe[StringPrototypeCharCodeAt(kFormSafeText, i)] = 1;
}
const kHexDigits = '0123456789ABCDEF';

// Texts made only of what form encoding keeps, and texts without a
// surrogate code unit (so without a lone one), are their own encoding,
// decoding or scalar-value form: most names and values are, and for them
// the UTF-8 round trip through the binding is skipped.
const kFormKept = /^[*\-._0-9A-Za-z]*$/;
const kFormDecoded = /[%+\ud800-\udfff]/;
const kSurrogate = /[\ud800-\udfff]/;

function formEncode(text) {
  if (RegExpPrototypeTest(kFormKept, text)) return text;
  const bytes = encodeUtf8(text);
  const size = TypedArrayPrototypeGetLength(bytes);
  let out = '';
  for (let i = 0; i < size; i++) {
    const b = bytes[i];
    if (b === 0x20) {
      out += '+';
    } else if (b < 128 && kFormSafe[b]) {
      out += StringFromCharCode(b);
    } else {
      out += `%${kHexDigits[b >> 4]}${kHexDigits[b & 15]}`;
    }
  }
  return out;
}

function hexValue(b) {
  if (b >= 0x30 && b <= 0x39) return b - 0x30;
  if (b >= 0x41 && b <= 0x46) return b - 0x37;
  if (b >= 0x61 && b <= 0x66) return b - 0x57;
  return -1;
}

// '+' as a space, then percent-decoding of the UTF-8 bytes; bytes that are
// no UTF-8 become U+FFFD.
function formDecode(text) {
  if (!RegExpPrototypeTest(kFormDecoded, text)) return text;
  const bytes = encodeUtf8(text);
  const size = TypedArrayPrototypeGetLength(bytes);
  const out = new Uint8Array(size);
  let n = 0;
  for (let i = 0; i < size; i++) {
    const b = bytes[i];
    if (b === 0x2B) {
      out[n++] = 0x20;
    } else if (b === 0x25 && i + 2 < size && hexValue(bytes[i + 1]) >= 0 &&
               hexValue(bytes[i + 2]) >= 0) {
      out[n++] = hexValue(bytes[i + 1]) * 16 + hexValue(bytes[i + 2]);
      i += 2;
    } else {
      out[n++] = b;
    }
  }
  return n === 0 ? '' : FunctionPrototypeCall(utf8Slice, out, 0, n);
}

function parseForm(text) {
  const list = [];
  const sequences = StringPrototypeSplit(text, '&');
  for (let i = 0; i < sequences.length; i++) {
    const sequence = sequences[i];
    if (sequence === '') continue;
    const eq = StringPrototypeIndexOf(sequence, '=');
    const name = eq === -1 ? sequence : StringPrototypeSlice(sequence, 0, eq);
    const value = eq === -1 ? '' : StringPrototypeSlice(sequence, eq + 1);
    ArrayPrototypePush(list, [formDecode(name), formDecode(value)]);
  }
  return list;
}

function toUSVString(value) {
  const text = `${value}`;
  if (!RegExpPrototypeTest(kSurrogate, text)) return text;
  return FunctionPrototypeCall(utf8Slice, encodeUtf8(text), 0);
}

class URLSearchParams {
  #list = [];

  constructor(init = undefined) {
    if (init === undefined || init === null) return;
    if (typeof init === 'object' || typeof init === 'function') {
      // The iterator method is read once and honoured even on another
      // URLSearchParams, whose own may have been replaced.
      const method = init[SymbolIterator];
      if (method !== undefined && method !== null) {
        if (typeof method !== 'function') {
          throw new ERR_INVALID_ARG_TYPE('init', 'a sequence of pairs', init);
        }
        const iterator = FunctionPrototypeCall(method, init);
        for (const pair of { [SymbolIterator]: () => iterator }) {
          if (pair === null || typeof pair !== 'object' ||
              typeof pair[SymbolIterator] !== 'function') {
            throw new ERR_INVALID_ARG_TYPE('init', 'a sequence of pairs', pair);
          }
          const items = [...pair];
          if (items.length !== 2) {
            throw new ERR_INVALID_ARG_TYPE('init', 'a sequence of pairs', pair);
          }
          ArrayPrototypePush(this.#list, [toUSVString(items[0]), toUSVString(items[1])]);
        }
      } else {
        // Keys that become equal once lone surrogates are replaced are one
        // entry: the later value wins, in the first one's place.
        const keys = ObjectKeys(init);
        const index = new GuardedMap();
        for (let i = 0; i < keys.length; i++) {
          const name = toUSVString(keys[i]);
          const value = toUSVString(init[keys[i]]);
          const at = index.get(name);
          if (at === undefined) {
            index.set(name, this.#list.length);
            ArrayPrototypePush(this.#list, [name, value]);
          } else {
            this.#list[at][1] = value;
          }
        }
      }
      return;
    }
    init = `${init}`;
    if (StringPrototypeCharCodeAt(init, 0) === 0x3F) init = StringPrototypeSlice(init, 1);
    this.#list = parseForm(init);
  }

  // The URL whose query this is: told of every change.
  #owner = null;

  static {
    paramsList = (value) => {
      if (value === null || typeof value !== 'object' || !(#list in value)) {
        throw new ERR_INVALID_THIS('URLSearchParams');
      }
      return value.#list;
    };
    replaceParams = (params, query) => {
      params.#list = parseForm(query);
    };
    setParamsOwner = (params, owner) => {
      params.#owner = owner;
    };
  }

  #update() {
    if (this.#owner !== null) this.#owner(this.toString());
  }

  get size() {
    return paramsList(this).length;
  }

  [kInspect](depth, options, inspect) {
    const list = paramsList(this);
    if (depth < 0) return '[URLSearchParams]';
    if (list.length === 0) return 'URLSearchParams {}';
    const pairs = ArrayPrototypeMap(list, ([name, value]) =>
      `${inspect(name, options)} => ${inspect(value, options)}`);
    return `URLSearchParams { ${ArrayPrototypeJoin(pairs, ', ')} }`;
  }

  append(name, value) {
    const list = paramsList(this);
    if (arguments.length < 2) throw new ERR_MISSING_ARGS('name', 'value');
    ArrayPrototypePush(list, [toUSVString(name), toUSVString(value)]);
    this.#update();
  }

  delete(name, value = undefined) {
    const list = paramsList(this);
    if (arguments.length < 1) throw new ERR_MISSING_ARGS('name');
    name = toUSVString(name);
    if (value !== undefined) value = toUSVString(value);
    for (let i = list.length - 1; i >= 0; i--) {
      if (list[i][0] === name && (value === undefined || list[i][1] === value)) {
        ArrayPrototypeSplice(list, i, 1);
      }
    }
    this.#update();
  }

  get(name) {
    const list = paramsList(this);
    if (arguments.length < 1) throw new ERR_MISSING_ARGS('name');
    name = toUSVString(name);
    for (let i = 0; i < list.length; i++) {
      if (list[i][0] === name) return list[i][1];
    }
    return null;
  }

  getAll(name) {
    const list = paramsList(this);
    if (arguments.length < 1) throw new ERR_MISSING_ARGS('name');
    name = toUSVString(name);
    const values = [];
    for (let i = 0; i < list.length; i++) {
      if (list[i][0] === name) ArrayPrototypePush(values, list[i][1]);
    }
    return values;
  }

  has(name, value = undefined) {
    const list = paramsList(this);
    if (arguments.length < 1) throw new ERR_MISSING_ARGS('name');
    name = toUSVString(name);
    if (value !== undefined) value = toUSVString(value);
    for (let i = 0; i < list.length; i++) {
      if (list[i][0] === name && (value === undefined || list[i][1] === value)) return true;
    }
    return false;
  }

  set(name, value) {
    const list = paramsList(this);
    if (arguments.length < 2) throw new ERR_MISSING_ARGS('name', 'value');
    name = toUSVString(name);
    value = toUSVString(value);
    let found = false;
    for (let i = 0; i < list.length; i++) {
      if (list[i][0] !== name) continue;
      if (found) {
        ArrayPrototypeSplice(list, i--, 1);
      } else {
        list[i][1] = value;
        found = true;
      }
    }
    if (!found) ArrayPrototypePush(list, [name, value]);
    this.#update();
  }

  sort() {
    const list = paramsList(this);
    // By code units, keeping the order of equal names (the sort is stable).
    ArrayPrototypeSort(list, (a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
    this.#update();
  }

  forEach(callback, thisArg = undefined) {
    const list = paramsList(this);
    if (typeof callback !== 'function') {
      throw new ERR_INVALID_ARG_TYPE('callback', 'Function', callback);
    }
    for (let i = 0; i < list.length; i++) {
      FunctionPrototypeCall(callback, thisArg, list[i][1], list[i][0], this);
    }
  }

  entries() {
    paramsList(this);
    return listIterator(this, (list, i) => [list[i][0], list[i][1]]);
  }

  keys() {
    paramsList(this);
    return listIterator(this, (list, i) => list[i][0]);
  }

  values() {
    paramsList(this);
    return listIterator(this, (list, i) => list[i][1]);
  }

  [SymbolIterator]() {
    return this.entries();
  }

  toString() {
    const list = paramsList(this);
    return ArrayPrototypeJoin(ArrayPrototypeMap(list, (pair) =>
      `${formEncode(pair[0])}=${formEncode(pair[1])}`), '&');
  }

  get [SymbolToStringTag]() {
    return 'URLSearchParams';
  }
}

// An iterator that reads the list anew at every step, so that it sees what
// a change of the URL's query put in its place.
function* listIterator(params, item) {
  for (let i = 0; ; i++) {
    const list = paramsList(params);
    if (i >= list.length) return;
    yield item(list, i);
  }
}

// The absolute path of a file: URL (a URL or its text). Its host must be
// empty ("localhost" already is), and an escaped "/" in it would name
// another file than the one it seems to, so it is refused.
function fileURLToPath(url) {
  if (typeof url === 'string') url = new URL(url);
  else if (!isURL(url)) throw new ERR_INVALID_ARG_TYPE('path', ['string', 'URL'], url);
  const record = recordOf(url);
  if (record.scheme !== 'file:') throw new ERR_INVALID_URL_SCHEME('file');
  if (record.host !== null && record.host !== '') throw new ERR_INVALID_FILE_URL_HOST('linux');
  const pathname = serializePath(record);
  // A serialized path is ASCII: without a '%' there is nothing to decode.
  if (StringPrototypeIndexOf(pathname, '%') === -1) return pathname;
  if (RegExpPrototypeTest(/%2f/i, pathname)) {
    throw new ERR_INVALID_FILE_URL_PATH('must not include encoded / characters');
  }
  return percentDecode(pathname);
}

function percentDecode(text) {
  const bytes = encodeUtf8(text);
  const size = TypedArrayPrototypeGetLength(bytes);
  const out = new Uint8Array(size);
  let n = 0;
  for (let i = 0; i < size; i++) {
    const b = bytes[i];
    if (b === 0x25 && i + 2 < size && hexValue(bytes[i + 1]) >= 0 &&
        hexValue(bytes[i + 2]) >= 0) {
      out[n++] = hexValue(bytes[i + 1]) * 16 + hexValue(bytes[i + 2]);
      i += 2;
    } else {
      out[n++] = b;
    }
  }
  return n === 0 ? '' : FunctionPrototypeCall(utf8Slice, out, 0, n);
}

let pathModule;

// The file: URL of a path, made absolute against the working folder; a
// trailing "/" stays.
// The href of pathToFileURL(filepath), for callers that want only that:
// the binding serializes the URL it makes, so there is nothing to parse.
function pathToFileHref(filepath) {
  if (typeof filepath !== 'string') throw new ERR_INVALID_ARG_TYPE('path', 'string', filepath);
  pathModule ??= require('path');
  let resolved = pathModule.resolve(filepath);
  if (StringPrototypeCharCodeAt(filepath, filepath.length - 1) === 0x2F &&
      StringPrototypeCharCodeAt(resolved, resolved.length - 1) !== 0x2F) {
    resolved += '/';
  }
  return binding.pathToFileURL(resolved);
}

function pathToFileURL(filepath) {
  return new URL(pathToFileHref(filepath));
}

function domainToASCII(domain) {
  if (arguments.length < 1) throw new ERR_MISSING_ARGS('domain');
  return binding.domainToASCII(`${domain}`);
}

function domainToUnicode(domain) {
  if (arguments.length < 1) throw new ERR_MISSING_ARGS('domain');
  return binding.domainToUnicode(`${domain}`);
}

module.exports = { URL, URLSearchParams, domainToASCII, domainToUnicode, fileURLToPath,
                   isURL: (value) => isURL(value), pathToFileHref, pathToFileURL };
