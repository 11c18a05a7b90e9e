'use strict';

// What the HTTP server and client share: the connection that owns a parser
// and the callbacks that turn its events into IncomingMessages, the checks
// of header names and values, the status texts and the method list.
//
// Easy to get wrong:
//  - A header batch arrives before the head only when the head has more
//    than 31 headers; the head callback then gets undefined headers and URL
//    and must take what the batches collected.
//  - Header names and values given by users are checked before they are
//    written: a CR or LF in either would let the caller (or whoever
//    supplied the value) write headers or a whole message of their own.
//  - A program can reach a connection's native parser (it is the async
//    resource of the parser's callbacks), so no state of ours lives on it:
//    the connection holds it in a private field and is the receiver of its
//    callbacks.

const { ArrayIsArray, ArrayPrototypePush, ArrayPrototypeSlice, ArrayPrototypeSort, GuardedSet,
        ObjectDefineProperty, ObjectFreeze, ObjectPrototypeHasOwnProperty, ObjectSetPrototypeOf,
        RegExpPrototypeExec, StringPrototypeToLowerCase, Symbol } = intrinsics;
const { Readable } = require('stream');
const { H1Parser, H1ConnectionList, httpVerbs, setCallbacks } = internalBinding('http1_parser');
const { codedError, codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_CHAR } } =
  require('internal/errors');
const { getOptionValue } = require('internal/options');

const { KIND_REQUEST, KIND_RESPONSE, LAX_NONE, LAX_ALL, END_WITH_HEAD, AFTER_READ_ON_ASK,
        ASK_AFTER_READ } = H1Parser;

const METHODS = ArrayPrototypeSort(ArrayPrototypeSlice(httpVerbs));
const kConnectMethod = 5;

const STATUS_CODES = {
  100: 'Continue', 101: 'Switching Protocols', 102: 'Processing', 103: 'Early Hints',
  200: 'OK', 201: 'Created', 202: 'Accepted', 203: 'Non-Authoritative Information',
  204: 'No Content', 205: 'Reset Content', 206: 'Partial Content', 207: 'Multi-Status',
  208: 'Already Reported', 226: 'IM Used',
  300: 'Multiple Choices', 301: 'Moved Permanently', 302: 'Found', 303: 'See Other',
  304: 'Not Modified', 305: 'Use Proxy', 307: 'Temporary Redirect', 308: 'Permanent Redirect',
  400: 'Bad Request', 401: 'Unauthorized', 402: 'Payment Required', 403: 'Forbidden',
  404: 'Not Found', 405: 'Method Not Allowed', 406: 'Not Acceptable',
  407: 'Proxy Authentication Required', 408: 'Request Timeout', 409: 'Conflict', 410: 'Gone',
  411: 'Length Required', 412: 'Precondition Failed', 413: 'Payload Too Large',
  414: 'URI Too Long', 415: 'Unsupported Media Type', 416: 'Range Not Satisfiable',
  417: 'Expectation Failed', 418: "I'm a Teapot", 421: 'Misdirected Request',
  422: 'Unprocessable Entity', 423: 'Locked', 424: 'Failed Dependency', 425: 'Too Early',
  426: 'Upgrade Required', 428: 'Precondition Required', 429: 'Too Many Requests',
  431: 'Request Header Fields Too Large', 451: 'Unavailable For Legal Reasons',
  500: 'Internal Server Error', 501: 'Not Implemented', 502: 'Bad Gateway',
  503: 'Service Unavailable', 504: 'Gateway Timeout', 505: 'HTTP Version Not Supported',
  506: 'Variant Also Negotiates', 507: 'Insufficient Storage', 508: 'Loop Detected',
  509: 'Bandwidth Limit Exceeded', 510: 'Not Extended', 511: 'Network Authentication Required',
};

// ---- Checks of what users write ------------------------------------------------------

const tokenPattern = /^[\^_`a-zA-Z\-0-9!#$%&'*+.|~]+$/;
// Tab, visible ASCII, space and obs-text: never CR, LF, NUL or other controls.
const invalidValuePattern = /[^\t\x20-\x7e\x80-\xff]/;

const isToken = (value) => RegExpPrototypeExec(tokenPattern, value) !== null;

function invalidToken(what, value) {
  return codedError('ERR_INVALID_HTTP_TOKEN',
                    `${what} must be a valid HTTP token ["${value}"]`);
}

function validateHeaderName(name, label = 'Header name') {
  if (typeof name !== 'string' || !isToken(name)) throw invalidToken(label, name);
}

function checkValueText(name, value) {
  if (RegExpPrototypeExec(invalidValuePattern, value) !== null) {
    const error = new ERR_INVALID_CHAR('header content');
    error.message = `Invalid character in header content ["${name}"]`;
    throw error;
  }
}

// A header value is a string, a number or an array of those; every element
// is checked once and the text that will be written is returned.
function validateHeaderValue(name, value) {
  if (value === undefined) {
    throw codedError('ERR_HTTP_INVALID_HEADER_VALUE',
                     `Invalid value "${value}" for header "${name}"`);
  }
  if (ArrayIsArray(value)) {
    const texts = [];
    for (let i = 0; i < value.length; i++) ArrayPrototypePush(texts, headerText(name, value[i]));
    return texts;
  }
  return headerText(name, value);
}

function headerText(name, value) {
  if (typeof value === 'number' || typeof value === 'bigint' || typeof value === 'boolean') {
    return `${value}`;
  }
  if (typeof value !== 'string') {
    throw new ERR_INVALID_ARG_TYPE(`the value of header "${name}"`, ['string', 'number', 'Array'],
                                   value);
  }
  checkValueText(name, value);
  return value;
}

// ---- Received messages ---------------------------------------------------------------------

const kHeaders = Symbol('kHeaders');
const kTrailers = Symbol('kTrailers');
const kEndPending = Symbol('kEndPending');

// Fields that make sense once: later copies are dropped. Added one by one:
// a set made from an array runs the array iterator, which a program may
// have replaced before this module first loads.
const singleFields = new GuardedSet();
const singleFieldNames = [
  'age', 'authorization', 'content-length', 'content-type', 'etag', 'expires', 'from', 'host',
  'if-modified-since', 'if-unmodified-since', 'last-modified', 'location', 'max-forwards',
  'proxy-authorization', 'referer', 'retry-after', 'server', 'user-agent',
];
for (let i = 0; i < singleFieldNames.length; i++) singleFields.add(singleFieldNames[i]);

// The object form of a raw name/value list: names in lower case, repeated
// fields joined with ", " (cookies with "; ", set-cookie as an array). It
// is a plain object, as programs expect (they call headers.hasOwnProperty),
// so a name is looked up among its own properties only ("constructor" is a
// header like any other), and "__proto__" is defined as an own property
// rather than set, which would change the object's prototype.
function headersObject(raw) {
  const headers = {};
  for (let i = 0; i < raw.length; i += 2) {
    const name = StringPrototypeToLowerCase(raw[i]);
    const value = raw[i + 1];
    if (!ObjectPrototypeHasOwnProperty(headers, name)) {
      const first = name === 'set-cookie' ? [value] : value;
      if (name === '__proto__') {
        ObjectDefineProperty(headers, name, { __proto__: null, value: first, writable: true,
                                              enumerable: true, configurable: true });
      } else {
        headers[name] = first;
      }
    } else if (name === 'set-cookie') {
      ArrayPrototypePush(headers[name], value);
    } else if (!singleFields.has(name)) {
      headers[name] = `${headers[name]}${name === 'cookie' ? '; ' : ', '}${value}`;
    }
  }
  return headers;
}

const incomingOptions = ObjectFreeze({ __proto__: null, autoDestroy: false });

// The way from a message to its connection. A program reaches every message
// and its symbol-keyed fields, so no message holds its connection: it holds
// the connection's link, an empty frozen object made once per connection
// that only this module opens: it has no prototype, so no program can reach
// its class to make one. (A private field on every message would do too,
// but the engine defines one through its slow generic path, several hundred
// instructions per request for each message.) A link a program put there
// itself opens to nothing.
const kConnectionLink = Symbol('kConnectionLink');

let openLink;

class ConnectionLink {
  #connection;

  constructor(connection) {
    this.#connection = connection;
    ObjectSetPrototypeOf(this, null);
    ObjectFreeze(this);
  }

  static {
    openLink = (link) => (typeof link === 'object' && link !== null && #connection in link ?
      link.#connection : null);
  }
}

// Ties a message to the connection that receives or answers it.
function bindConnection(message, connection) {
  message[kConnectionLink] = connection.link;
}

// The connection of a message (null for one made by hand).
function connectionOf(message) {
  const link = message[kConnectionLink];
  return link === null ? null : openLink(link);
}

class IncomingMessage extends Readable {
  constructor(socket) {
    super(incomingOptions);
    this.socket = socket;
    this.httpVersionMajor = 1;
    this.httpVersionMinor = 1;
    this.httpVersion = '1.1';
    this.complete = false;
    this.rawHeaders = [];
    this.rawTrailers = [];
    this.aborted = false;
    this.upgrade = false;
    this.url = '';
    this.method = null;
    this.statusCode = null;
    this.statusMessage = null;
  }

  get headers() {
    if (this[kHeaders] === null) this[kHeaders] = headersObject(this.rawHeaders);
    return this[kHeaders];
  }

  set headers(value) {
    this[kHeaders] = value;
  }

  get trailers() {
    if (this[kTrailers] === null) this[kTrailers] = headersObject(this.rawTrailers);
    return this[kTrailers];
  }

  set trailers(value) {
    this[kTrailers] = value;
  }

  get connection() {
    return this.socket;
  }

  setTimeout(msecs, callback) {
    if (callback !== undefined) this.on('timeout', callback);
    if (this.socket !== null) this.socket.setTimeout(msecs);
    return this;
  }

  // A message that ended before anyone read it ends for its reader now.
  _read() {
    const connection = connectionOf(this);
    if (connection !== null) connection.resumeReads(this);
    if (this[kEndPending]) {
      this[kEndPending] = false;
      this.push(null);
    }
  }

  // A message destroyed before its reader had all of it was aborted.
  _destroy(error, callback) {
    if (!this.aborted && (!this.readableEnded || !this.complete)) {
      this.aborted = true;
      this.emit('aborted');
    }
    callback(error);
  }
}

// The defaults of the fields only this module reads live on the prototype:
// most messages never set them, and adding a field to every message costs
// more than the rest of its making.
IncomingMessage.prototype[kHeaders] = null;
IncomingMessage.prototype[kTrailers] = null;
// A message that ended before anyone read it.
IncomingMessage.prototype[kEndPending] = false;
// Told when the reader wants more after the message was full.
IncomingMessage.prototype[kConnectionLink] = null;

// ---- Connections --------------------------------------------------------------------

const laxHttp = getOptionValue('--lenient-http') === true;

// One HTTP/1 connection: its socket, its parser and the message being
// received. The server and the client extend it with what they keep about
// their side and give the parser their callbacks (setParserCallbacks), which
// it calls with the connection as `this`. The connection alone holds the
// native parser.
class H1Connection {
  #parser;

  constructor(kind, socket, maxHeaderSize, lenient, list) {
    this.socket = socket;
    this.link = new ConnectionLink(this);
    this.incoming = null;
    // What header batches collected for a head that comes without them.
    this.pendingHeaders = [];
    this.pendingUrl = '';
    const parser = new H1Parser();
    const lax = lenient || laxHttp ? LAX_ALL : LAX_NONE;
    parser.prepare(kind, socket, this, maxHeaderSize ?? 0,
                   kind === KIND_REQUEST ? lax | END_WITH_HEAD | AFTER_READ_ON_ASK : lax, list);
    this.#parser = parser;
  }

  get parsing() {
    return this.#parser !== null;
  }

  feed(chunk) {
    return this.#parser.feed(chunk);
  }

  // The end of the input: an error when it cut a message short.
  endInput() {
    return this.#parser.endInput();
  }

  // The parser reads `handle` itself from now on.
  attachStream(handle) {
    this.#parser.attachStream(handle);
  }

  detachStream() {
    this.#parser?.detachStream();
  }

  headDone() {
    return this.#parser.headDone();
  }

  // The bytes the parser read itself, copied (inside its after-read
  // callback only).
  copyCurrentChunk() {
    return this.#parser.copyCurrentChunk();
  }

  // The error of a failed parse, with the bytes it stopped at.
  parseError(error) {
    error.bytesParsed = error.consumedBytes;
    error.rawPacket = this.#parser.copyCurrentChunk();
    return error;
  }

  // Parsing is over: the parser leaves its list and its stream and goes.
  freeParser() {
    const parser = this.#parser;
    if (parser === null) return;
    this.#parser = null;
    parser.release();
    parser.detachStream();
    parser.dispose();
    this.incoming = null;
  }

  // The side's own: a reader is full, or wants more again.
  pauseReads() {}
  resumeReads(message) {}
  // A message has been received whole.
  messageDone(message) {}
}

// The callbacks of every parser of `kind`: the side's own head and
// after-read callbacks, and the ones both sides share.
function setParserCallbacks(kind, onHead, onAfterRead) {
  setCallbacks(kind, [undefined, parserOnHeaders, onHead, parserOnBody, parserOnMessageDone,
                      onAfterRead]);
}

function parserOnHeaders(headers, url) {
  const incoming = this.incoming;
  // Headers after the head are trailers.
  if (incoming !== null && incoming.complete === false && this.headDone()) {
    for (let i = 0; i < headers.length; i++) ArrayPrototypePush(incoming.rawTrailers, headers[i]);
    return;
  }
  for (let i = 0; i < headers.length; i++) ArrayPrototypePush(this.pendingHeaders, headers[i]);
  this.pendingUrl += url;
}

// The headers the batches collected, for a head that came without them
// (its URL is then in connection.pendingUrl, read before this is called).
function takeHead(connection) {
  const headers = connection.pendingHeaders;
  connection.pendingHeaders = [];
  connection.pendingUrl = '';
  return headers;
}

function fillIncoming(incoming, connection, major, minor, headers) {
  incoming.httpVersionMajor = major;
  incoming.httpVersionMinor = minor;
  incoming.httpVersion = major === 1 && minor === 1 ? '1.1' : `${major}.${minor}`;
  incoming.rawHeaders = headers;
  bindConnection(incoming, connection);
}

function parserOnBody(buffer, offset, length) {
  const incoming = this.incoming;
  if (incoming === null || incoming.destroyed) return;
  if (!incoming.push(buffer.subarray(offset, offset + length))) this.pauseReads();
}

function parserOnMessageDone() {
  endMessage(this);
}

function endMessage(connection) {
  const incoming = connection.incoming;
  if (incoming === null) return;
  connection.incoming = null;
  incoming.complete = true;
  if (incoming.destroyed) {
    // Nothing to end.
  } else if (incoming.readableLength === 0 && !incoming.readableFlowing &&
             incoming.listenerCount('readable') === 0) {
    // Nobody reads yet: ending now would cost a tick per message for the
    // many handlers that never look at the body; the first read ends it.
    incoming[kEndPending] = true;
  } else {
    incoming.push(null);
  }
  connection.messageDone(incoming);
}

function maxHeaderSize() {
  return getOptionValue('--max-http-header-size');
}

module.exports = {
  ASK_AFTER_READ,
  H1Connection,
  H1ConnectionList,
  IncomingMessage,
  bindConnection,
  connectionOf,
  kConnectionLink,
  KIND_REQUEST,
  KIND_RESPONSE,
  METHODS,
  STATUS_CODES,
  fillIncoming,
  httpVerbs,
  isToken,
  invalidToken,
  kConnectMethod,
  maxHeaderSize,
  checkValueText,
  endMessage,
  setParserCallbacks,
  takeHead,
  validateHeaderName,
  validateHeaderValue,
};
