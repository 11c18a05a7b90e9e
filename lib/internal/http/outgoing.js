'use strict';

// OutgoingMessage: the sending half of a request or a response. Headers are
// kept until the first write or end(), then written as one head; the body
// follows with a Content-Length when end() alone gave it, in chunks when
// the length is unknown and the peer speaks HTTP/1.1, or up to the close of
// the connection otherwise.
//
// A message writes to its socket only while it is the socket's current
// message (a pipelined response waits for the one before it); until then
// its output is kept and handed over when it gets the socket.
//
// Easy to get wrong:
//  - Some messages have no body at all (an answer to HEAD, 1xx, 204, 304):
//    no framing header is made up for them and writes are dropped.
//  - 'finish' comes once the last bytes were handed to the socket, which is
//    when the server may start on the next pipelined response.

const { ArrayIsArray, ArrayPrototypeJoin, ArrayPrototypePush, DateNow, MathFloor,
        NumberPrototypeToString, ObjectCreate, ObjectKeys, RegExpPrototypeExec,
        StringPrototypeToLowerCase, Symbol } = intrinsics;
const { Buffer } = require('buffer');
const EventEmitter = require('events');
const { Stream } = require('stream');
const { codedError, codes: { ERR_INVALID_ARG_TYPE, ERR_METHOD_NOT_IMPLEMENTED, ERR_STREAM_DESTROYED,
                             ERR_STREAM_WRITE_AFTER_END } } = require('internal/errors');
const { isUint8Array } = require('internal/validators');
const { validateHeaderName, validateHeaderValue } = require('internal/http/common');

const kHeaders = Symbol('kHeaders');
const kOutput = Symbol('kOutput');
const kBodyLength = Symbol('kBodyLength');
// The steps subclasses share or replace; symbols keep them off the public
// surface.
const kStoreHeader = Symbol('kStoreHeader');
const kSend = Symbol('kSend');
const kWriteRaw = Symbol('kWriteRaw');
const kFlushOutput = Symbol('kFlushOutput');
const kFailWrite = Symbol('kFailWrite');
const kOnFinish = Symbol('kOnFinish');
const kChunkedAllowed = Symbol('kChunkedAllowed');
const kKeepAliveHeaders = Symbol('kKeepAliveHeaders');
const kNoteHeader = Symbol('kNoteHeader');
const kNeedDrain = Symbol('kNeedDrain');
const kSocketDrained = Symbol('kSocketDrained');

const kSeenLength = 1;
const kSeenEncoding = 2;
const kSeenConnection = 4;
const kSeenDate = 8;

const chunkedPattern = /(?:^|,)\s*chunked\s*$/i;
const closePattern = /(?:^|\W)close(?:$|\W)/i;

function headersSentError(action) {
  return codedError('ERR_HTTP_HEADERS_SENT',
                    `Cannot ${action} headers after they are sent to the client`);
}

// The Date line changes once a second; every answer in that second shares
// one string.
let cachedDateLine = '';
let cachedDateSecond = -1;
function dateLine() {
  const second = MathFloor(DateNow() / 1000);
  if (second !== cachedDateSecond) {
    cachedDateSecond = second;
    cachedDateLine = `Date: ${new Date(second * 1000).toUTCString()}\r\n`;
  }
  return cachedDateLine;
}

// The head of a message with a body of known length and no headers of its
// own: its first line, the Date line, the length and the connection lines.
// Servers send the same one over and over within a second, so the last one
// is kept, made flat (one piece, which a socket write copies at once).
const lastPlainHead = { first: '', date: '', length: -1, connection: '', text: '' };
function plainHead(first, date, length, connection) {
  const last = lastPlainHead;
  if (last.first !== first || last.date !== date || last.length !== length ||
      last.connection !== connection) {
    last.first = first;
    last.date = date;
    last.length = length;
    last.connection = connection;
    last.text = ArrayPrototypeJoin([first, date, `Content-Length: ${length}\r\n`, connection, '\r\n'],
                                   '');
  }
  return last.text;
}

// Most messages have no listener for their own 'socket', 'finish' and
// 'close': the call would only gather its arguments to find none. A message
// whose emit was replaced is told of every event as before.
const defaultEmit = EventEmitter.prototype.emit;
function nobodyListens(message, type) {
  return message.emit === defaultEmit && message._events?.[type] === undefined;
}

// A write to a message whose connection is gone (the peer went away, or
// the message was destroyed) fails through its callback only: the message
// has said 'close' already, and an 'error' nobody waits for would end the
// program.
function failDestroyed(callback) {
  if (typeof callback === 'function') process.nextTick(callback, new ERR_STREAM_DESTROYED('write'));
}

function checkChunk(chunk) {
  if (typeof chunk !== 'string' && !isUint8Array(chunk)) {
    throw new ERR_INVALID_ARG_TYPE('chunk', ['string', 'Buffer', 'Uint8Array'], chunk);
  }
}

function chunkLength(chunk, encoding) {
  return typeof chunk === 'string' ? Buffer.byteLength(chunk, encoding) : chunk.byteLength;
}

class OutgoingMessage extends Stream {
  constructor() {
    super();
    this.socket = null;
    this.writable = true;
    this.destroyed = false;
    this.finished = false;
    this.writableFinished = false;
    this.chunkedEncoding = false;
    this.useChunkedEncodingByDefault = true;
    this.sendDate = false;
    this.shouldKeepAlive = true;
    this._hasBody = true;
    this._header = null;
    this._headerSent = false;
    this._trailer = '';
  }

  get headersSent() {
    return this._header !== null;
  }

  get writableEnded() {
    return this.finished;
  }

  get connection() {
    return this.socket;
  }

  get writableNeedDrain() {
    return this[kNeedDrain];
  }

  get writableLength() {
    if (this.socket !== null && this.socket._httpMessage === this) return this.socket.writableLength;
    let length = 0;
    const output = this[kOutput];
    if (output !== null) {
      for (let i = 0; i < output.length; i++) length += chunkLength(output[i][0], output[i][1]);
    }
    return length;
  }

  get writableHighWaterMark() {
    return this.socket !== null ? this.socket.writableHighWaterMark : 16384;
  }

  setHeader(name, value) {
    if (this._header !== null) throw headersSentError('set');
    validateHeaderName(name);
    const text = validateHeaderValue(name, value);
    this[kHeaders] ??= ObjectCreate(null);
    this[kHeaders][StringPrototypeToLowerCase(name)] = [name, text];
    return this;
  }

  getHeader(name) {
    if (typeof name !== 'string') throw new ERR_INVALID_ARG_TYPE('name', 'string', name);
    const entry = this[kHeaders]?.[StringPrototypeToLowerCase(name)];
    return entry === undefined ? undefined : entry[1];
  }

  getHeaders() {
    const result = ObjectCreate(null);
    const headers = this[kHeaders];
    if (headers !== null) {
      const keys = ObjectKeys(headers);
      for (let i = 0; i < keys.length; i++) result[keys[i]] = headers[keys[i]][1];
    }
    return result;
  }

  getHeaderNames() {
    return this[kHeaders] === null ? [] : ObjectKeys(this[kHeaders]);
  }

  getRawHeaderNames() {
    const headers = this[kHeaders];
    if (headers === null) return [];
    const keys = ObjectKeys(headers);
    const names = [];
    for (let i = 0; i < keys.length; i++) ArrayPrototypePush(names, headers[keys[i]][0]);
    return names;
  }

  hasHeader(name) {
    if (typeof name !== 'string') throw new ERR_INVALID_ARG_TYPE('name', 'string', name);
    return this[kHeaders]?.[StringPrototypeToLowerCase(name)] !== undefined;
  }

  removeHeader(name) {
    if (typeof name !== 'string') throw new ERR_INVALID_ARG_TYPE('name', 'string', name);
    if (this._header !== null) throw headersSentError('remove');
    if (this[kHeaders] !== null) delete this[kHeaders][StringPrototypeToLowerCase(name)];
  }

  addTrailers(headers) {
    if (headers === null || typeof headers !== 'object') {
      throw new ERR_INVALID_ARG_TYPE('headers', 'object', headers);
    }
    let trailer = '';
    const keys = ObjectKeys(headers);
    for (let i = 0; i < keys.length; i++) {
      validateHeaderName(keys[i], 'Trailer name');
      trailer += headerLines(keys[i], validateHeaderValue(keys[i], headers[keys[i]]));
    }
    this._trailer += trailer;
  }

  // The head: `firstLine`, the stored headers (or `headers` given as an
  // object or a flat name/value array instead, already checked), and the
  // framing and connection headers the body needs.
  [kStoreHeader](firstLine, headers) {
    if (headers === null && this._hasBody && this[kBodyLength] > 0) {
      this._header = plainHead(firstLine, this.sendDate ? dateLine() : '', this[kBodyLength],
                               this.shouldKeepAlive ? this[kKeepAliveHeaders]() :
                                 'Connection: close\r\n');
      return;
    }
    let head = firstLine;
    // Bits of kSeen*: which framing and connection headers the caller gave.
    let seen = 0;
    if (ArrayIsArray(headers)) {
      for (let i = 0; i < headers.length; i += 2) {
        head += headerLines(headers[i], headers[i + 1]);
        seen |= this[kNoteHeader](headers[i], headers[i + 1]);
      }
    } else if (headers !== null) {
      const keys = ObjectKeys(headers);
      for (let i = 0; i < keys.length; i++) {
        const { 0: name, 1: value } = headers[keys[i]];
        head += headerLines(name, value);
        seen |= this[kNoteHeader](name, value);
      }
    }
    const hasLength = (seen & kSeenLength) !== 0;
    const hasEncoding = (seen & kSeenEncoding) !== 0;
    const hasConnection = (seen & kSeenConnection) !== 0;
    if (this.sendDate && (seen & kSeenDate) === 0) head += dateLine();
    if (!this._hasBody) {
      this.chunkedEncoding = false;
    } else if (!hasLength && !hasEncoding) {
      if (this[kBodyLength] >= 0) {
        if (this[kBodyLength] > 0 || this.useChunkedEncodingByDefault) {
          head += `Content-Length: ${this[kBodyLength]}\r\n`;
        }
      } else if (this[kChunkedAllowed]()) {
        head += 'Transfer-Encoding: chunked\r\n';
        this.chunkedEncoding = true;
      } else {
        // The body runs to the end of the connection.
        this.shouldKeepAlive = false;
      }
    }
    if (!hasConnection) {
      head += this.shouldKeepAlive ? this[kKeepAliveHeaders]() : 'Connection: close\r\n';
    }
    this._header = `${head}\r\n`;
  }

  // What one header given by the caller means for the framing: its kSeen* bit.
  [kNoteHeader](name, value) {
    const lower = StringPrototypeToLowerCase(name);
    if (lower === 'content-length') return kSeenLength;
    if (lower === 'transfer-encoding') {
      if (RegExpPrototypeExec(chunkedPattern, `${value}`) !== null) this.chunkedEncoding = true;
      return kSeenEncoding;
    }
    if (lower === 'connection') {
      if (RegExpPrototypeExec(closePattern, `${value}`) !== null) this.shouldKeepAlive = false;
      return kSeenConnection;
    }
    return lower === 'date' ? kSeenDate : 0;
  }

  [kChunkedAllowed]() {
    return true;
  }

  _implicitHeader() {
    throw new ERR_METHOD_NOT_IMPLEMENTED('_implicitHeader()');
  }

  [kKeepAliveHeaders]() {
    return 'Connection: keep-alive\r\n';
  }

  write(chunk, encoding, callback) {
    if (typeof encoding === 'function') {
      callback = encoding;
      encoding = undefined;
    }
    checkChunk(chunk);
    if (this.destroyed) {
      failDestroyed(callback);
      return false;
    }
    if (this.finished) {
      this[kFailWrite](new ERR_STREAM_WRITE_AFTER_END(), callback);
      return false;
    }
    if (this._header === null) this._implicitHeader();
    if (!this._hasBody) {
      if (typeof callback === 'function') process.nextTick(callback);
      return true;
    }
    const length = chunkLength(chunk, encoding);
    if (length === 0) {
      if (typeof callback === 'function') process.nextTick(callback);
      return true;
    }
    let more;
    if (this.chunkedEncoding) {
      this[kSend](`${NumberPrototypeToString(length, 16)}\r\n`, 'latin1', null);
      this[kSend](chunk, encoding, null);
      more = this[kSend]('\r\n', 'latin1', callback);
    } else {
      more = this[kSend](chunk, encoding, callback);
    }
    if (!more) this[kNeedDrain] = true;
    return more;
  }

  // The socket this message writes to has drained.
  [kSocketDrained]() {
    if (!this[kNeedDrain]) return;
    this[kNeedDrain] = false;
    this.emit('drain');
  }

  [kFailWrite](error, callback) {
    process.nextTick(() => {
      if (typeof callback === 'function') callback(error);
      this.emit('error', error);
    });
  }

  end(chunk, encoding, callback) {
    if (typeof chunk === 'function') {
      callback = chunk;
      chunk = null;
    } else if (typeof encoding === 'function') {
      callback = encoding;
      encoding = undefined;
    }
    if (chunk !== null && chunk !== undefined) checkChunk(chunk);
    if (this.destroyed && !this.finished) {
      this.finished = true;
      this.writable = false;
      failDestroyed(callback);
      return this;
    }
    if (this.finished) {
      if (typeof callback === 'function') {
        if (this.writableFinished) process.nextTick(callback);
        else this.once('finish', callback);
      }
      return this;
    }
    if (this._header === null) {
      this[kBodyLength] = chunk !== null && chunk !== undefined ? chunkLength(chunk, encoding) : 0;
      this._implicitHeader();
    }
    if (typeof callback === 'function') this.once('finish', callback);
    const hasChunk = chunk !== null && chunk !== undefined;
    const finish = () => this[kOnFinish]();
    this.finished = true;
    this.writable = false;
    // The last piece carries the completion, so that one socket write
    // (head and body together, most of the time) ends the message.
    if (this.chunkedEncoding) {
      const length = hasChunk ? chunkLength(chunk, encoding) : 0;
      if (length > 0) {
        this[kSend](`${NumberPrototypeToString(length, 16)}\r\n`, 'latin1', null);
        this[kSend](chunk, encoding, null);
        this[kSend]('\r\n', 'latin1', null);
      }
      this[kSend](`0\r\n${this._trailer}\r\n`, 'latin1', finish);
    } else if (hasChunk && this._hasBody) {
      this[kSend](chunk, encoding, finish);
    } else {
      this[kSend]('', 'latin1', finish);
    }
    return this;
  }

  [kOnFinish]() {
    if (this.writableFinished) return;
    this.writableFinished = true;
    if (!nobodyListens(this, 'finish')) this.emit('finish');
  }

  // Hands data to the socket once the message owns it; the head goes with
  // the first piece.
  [kSend](data, encoding, callback) {
    if (!this._headerSent) {
      this._headerSent = true;
      if (typeof data === 'string' && (encoding === undefined || encoding === 'latin1' ||
                                        encoding === 'utf8' || encoding === 'utf-8')) {
        // One string: the head is ASCII, so the body's encoding covers both.
        data = this._header + data;
      } else {
        this[kWriteRaw](this._header, 'latin1', null);
      }
    }
    return this[kWriteRaw](data, encoding, callback);
  }

  [kWriteRaw](data, encoding, callback) {
    const socket = this.socket;
    if (socket !== null && socket._httpMessage === this && !socket.destroyed) {
      if (data.length === 0) {
        if (typeof callback === 'function') {
          if (socket.writableLength === 0) process.nextTick(callback);
          else socket.write(data, encoding, callback);
        }
        return true;
      }
      return socket.write(data, encoding, callback);
    }
    if (socket !== null && socket.destroyed) {
      if (typeof callback === 'function') {
        process.nextTick(callback, new ERR_STREAM_DESTROYED('write'));
      }
      return false;
    }
    ArrayPrototypePush(this[kOutput] ??= [], [data, encoding, callback]);
    return false;
  }

  // The message now owns `socket`: what it kept goes out.
  [kFlushOutput](socket) {
    const output = this[kOutput];
    // Most messages get their socket before they write anything.
    if (output === null) return;
    this[kOutput] = null;
    let last = true;
    for (let i = 0; i < output.length; i++) {
      const { 0: data, 1: encoding, 2: callback } = output[i];
      last = this[kWriteRaw](data, encoding, callback);
    }
    // A writer told to wait (write() gave false while the output was kept)
    // may go on; else it hears when the socket drains.
    if (last) this[kSocketDrained]();
  }

  flushHeaders() {
    if (this._header === null) this._implicitHeader();
    this[kSend]('', 'latin1', null);
  }

  setTimeout(msecs, callback) {
    if (callback !== undefined) this.on('timeout', callback);
    if (this.socket === null) {
      this.once('socket', (socket) => socket.setTimeout(msecs));
    } else {
      this.socket.setTimeout(msecs);
    }
    return this;
  }

  destroy(error) {
    if (this.destroyed) return this;
    this.destroyed = true;
    if (this.socket !== null) this.socket.destroy(error);
    else if (error) process.nextTick(() => this.emit('error', error));
    return this;
  }
}

// The defaults of the fields only these modules read live on the prototype:
// most messages never set them, and adding a field to every message costs
// more than the rest of its making.
OutgoingMessage.prototype[kHeaders] = null;
// What was written before the message had its socket.
OutgoingMessage.prototype[kOutput] = null;
// The body's length when end() alone gave the body, -1 otherwise.
OutgoingMessage.prototype[kBodyLength] = -1;
// write() gave false: 'drain' is owed when the socket drains.
OutgoingMessage.prototype[kNeedDrain] = false;

// A socket's 'drain' listener: its current message may write again.
function socketOnDrain() {
  const message = this._httpMessage;
  if (message !== null && message !== undefined) message[kSocketDrained]?.();
}

function headerLines(name, value) {
  if (ArrayIsArray(value)) {
    let lines = '';
    for (let i = 0; i < value.length; i++) lines += `${name}: ${value[i]}\r\n`;
    return lines;
  }
  return `${name}: ${value}\r\n`;
}

module.exports = {
  OutgoingMessage, headersSentError, kBodyLength, kChunkedAllowed, kFlushOutput, kHeaders,
  kKeepAliveHeaders, kOnFinish, kOutput, kSocketDrained, kStoreHeader, kWriteRaw,
  nobodyListens, socketOnDrain,
};
