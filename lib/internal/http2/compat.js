'use strict';

// The request and response objects that let a handler written for the
// http module's 'request' event serve HTTP/2: an Http2ServerRequest reads
// the stream's body and head, an Http2ServerResponse collects headers and
// turns writeHead/write/end into respond() and the stream's writes.
//
// Easy to get wrong: the response head goes out with the first write or
// end, so headers may change until then; after it they are refused with
// ERR_HTTP2_HEADERS_SENT, and a header name is checked when it is set, not
// when the head leaves.

const { ArrayIsArray, ObjectCreate, ObjectKeys, StringPrototypeToLowerCase } = intrinsics;
const { Readable, Stream } = require('stream');
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_STREAM_WRITE_AFTER_END } } =
  require('internal/errors');
const { validateFunction, validateString } = require('internal/validators');
const { validateHeaderName } = require('internal/http/common');
const { checkHeaderValue: validateHeaderValue, errors, sensitiveHeaders } =
  require('internal/http2/util');

class Http2ServerRequest extends Readable {
  #stream;

  constructor(stream, headers, rawHeaders) {
    super({ autoDestroy: false });
    this.#stream = stream;
    this.headers = headers;
    this.rawHeaders = rawHeaders;
    this.trailers = {};
    this.rawTrailers = [];
    this.complete = false;
    this.aborted = false;
    stream.on('data', (chunk) => {
      if (!this.push(chunk)) stream.pause();
    });
    stream.on('end', () => {
      this.complete = true;
      this.push(null);
    });
    stream.on('trailers', (trailers, flags, raw) => {
      this.trailers = trailers;
      this.rawTrailers = raw;
    });
    stream.on('aborted', () => {
      this.aborted = true;
      this.emit('aborted');
    });
    stream.on('error', (error) => this.emit('error', error));
    stream.on('close', () => {
      if (!this.complete) {
        this.aborted = true;
        this.emit('aborted');
      }
      this.emit('close');
    });
    stream.on('timeout', () => this.emit('timeout'));
  }

  _read() {
    this.#stream.resume();
  }

  get stream() { return this.#stream; }
  get socket() { return this.#stream.session?.socket; }
  get connection() { return this.socket; }
  get httpVersion() { return '2.0'; }
  get httpVersionMajor() { return 2; }
  get httpVersionMinor() { return 0; }
  get method() { return this.headers[':method']; }
  get authority() { return this.headers[':authority']; }
  get scheme() { return this.headers[':scheme']; }
  get url() { return this.headers[':path']; }
  set url(value) { this.headers[':path'] = value; }

  setTimeout(msecs, callback) {
    this.#stream.setTimeout(msecs, callback);
    return this;
  }
}

class Http2ServerResponse extends Stream {
  #stream;
  #headers;
  #trailers;
  #ended;

  constructor(stream) {
    super();
    this.#stream = stream;
    this.#headers = ObjectCreate(null);
    this.#trailers = ObjectCreate(null);
    this.#ended = false;
    this.statusCode = 200;
    this.sendDate = true;
    this.writable = true;
    stream.on('drain', () => this.emit('drain'));
    stream.on('error', (error) => this.emit('error', error));
    stream.on('close', () => {
      this.writable = false;
      this.emit('close');
    });
    stream.on('finish', () => this.emit('finish'));
    stream.on('wantTrailers', () => stream.sendTrailers(this.#trailers));
  }

  get stream() { return this.#stream; }
  get socket() { return this.#stream.session?.socket; }
  get connection() { return this.socket; }
  get headersSent() { return this.#stream.headersSent; }
  get finished() { return this.#ended; }
  get writableEnded() { return this.#ended; }
  get writableFinished() { return this.#stream.writableFinished; }
  get statusMessage() { return ''; }
  set statusMessage(value) {}

  setHeader(name, value) {
    validateString(name, 'name');
    if (this.headersSent) throw errors.ERR_HTTP2_HEADERS_SENT();
    name = StringPrototypeToLowerCase(name);
    if (name[0] === ':') throw errors.ERR_HTTP2_PSEUDOHEADER_NOT_ALLOWED();
    validateHeaderName(name);
    this.#headers[name] = validateHeaderValue(name, value);
    return this;
  }

  appendHeader(name, value) {
    validateString(name, 'name');
    const key = StringPrototypeToLowerCase(name);
    const existing = this.#headers[key];
    if (existing === undefined) return this.setHeader(name, value);
    const added = validateHeaderValue(key, value);
    this.#headers[key] = [].concat(existing, added);
    return this;
  }

  getHeader(name) {
    validateString(name, 'name');
    return this.#headers[StringPrototypeToLowerCase(name)];
  }

  hasHeader(name) {
    validateString(name, 'name');
    return this.#headers[StringPrototypeToLowerCase(name)] !== undefined;
  }

  removeHeader(name) {
    validateString(name, 'name');
    if (this.headersSent) throw errors.ERR_HTTP2_HEADERS_SENT();
    delete this.#headers[StringPrototypeToLowerCase(name)];
  }

  getHeaders() { return { __proto__: null, ...this.#headers }; }
  getHeaderNames() { return ObjectKeys(this.#headers); }

  addTrailers(headers) {
    for (const name of ObjectKeys(headers)) {
      validateHeaderName(name);
      this.#trailers[StringPrototypeToLowerCase(name)] = validateHeaderValue(name, headers[name]);
    }
  }

  writeHead(statusCode, statusMessage, headers) {
    if (typeof statusMessage !== 'string') headers = statusMessage;
    if (this.headersSent) throw errors.ERR_HTTP2_HEADERS_SENT();
    if (typeof statusCode !== 'number' || statusCode < 100 || statusCode > 999) {
      throw errors.ERR_HTTP2_STATUS_INVALID(statusCode);
    }
    this.statusCode = statusCode;
    if (ArrayIsArray(headers)) {
      for (let i = 0; i + 1 < headers.length; i += 2) this.appendHeader(headers[i], headers[i + 1]);
    } else if (headers !== undefined && headers !== null) {
      for (const name of ObjectKeys(headers)) this.setHeader(name, headers[name]);
    }
    this._sendHead();
    return this;
  }

  _sendHead() {
    const stream = this.#stream;
    if (stream.headersSent || stream.destroyed || stream.closed) return;
    const headers = { ...this.#headers, ':status': this.statusCode };
    if (this.sendDate && headers.date === undefined) headers.date = new Date().toUTCString();
    const sensitive = this.#headers[sensitiveHeaders];
    if (sensitive !== undefined) headers[sensitiveHeaders] = sensitive;
    stream.respond(headers, { waitForTrailers: true });
  }

  write(chunk, encoding, callback) {
    if (typeof encoding === 'function') {
      callback = encoding;
      encoding = 'utf8';
    }
    if (this.#ended) {
      const error = new ERR_STREAM_WRITE_AFTER_END();
      if (typeof callback === 'function') process.nextTick(callback, error);
      else process.nextTick(() => this.emit('error', error));
      return false;
    }
    if (typeof chunk !== 'string' && !(chunk instanceof Uint8Array)) {
      throw new ERR_INVALID_ARG_TYPE('chunk', ['string', 'Buffer', 'Uint8Array'], chunk);
    }
    const stream = this.#stream;
    if (stream.destroyed || stream.closed) return false;
    this._sendHead();
    // An answer without a body (HEAD, 204, 304) drops what is written.
    if (stream.writableEnded) {
      if (typeof callback === 'function') process.nextTick(callback);
      return true;
    }
    return stream.write(chunk, encoding, callback);
  }

  end(chunk, encoding, callback) {
    if (typeof chunk === 'function') {
      callback = chunk;
      chunk = undefined;
    } else if (typeof encoding === 'function') {
      callback = encoding;
      encoding = 'utf8';
    }
    const stream = this.#stream;
    if (this.#ended || stream.destroyed || stream.closed) {
      if (typeof callback === 'function') process.nextTick(callback);
      return this;
    }
    if (chunk !== undefined && chunk !== null) this.write(chunk, encoding);
    this.#ended = true;
    this.writable = false;
    this._sendHead();
    if (typeof callback === 'function') stream.once('finish', callback);
    if (!stream.writableEnded) stream.end();
    return this;
  }

  setTimeout(msecs, callback) {
    this.#stream.setTimeout(msecs, callback);
    return this;
  }

  writeContinue() {
    const stream = this.#stream;
    if (stream.headersSent || stream.destroyed || stream.closed) return false;
    stream.additionalHeaders({ ':status': 100 });
    return true;
  }

  writeEarlyHints(hints, callback) {
    if (hints === null || typeof hints !== 'object') {
      throw new ERR_INVALID_ARG_VALUE('hints', hints);
    }
    const stream = this.#stream;
    if (stream.headersSent || stream.destroyed || stream.closed) return false;
    stream.additionalHeaders({ ...hints, ':status': 103 });
    if (callback !== undefined) {
      validateFunction(callback, 'callback');
      process.nextTick(callback);
    }
    return true;
  }

  createPushResponse(headers, callback) {
    validateFunction(callback, 'callback');
    this.#stream.pushStream(headers, {}, (error, pushed) => {
      if (error) callback(error);
      else callback(null, new Http2ServerResponse(pushed));
    });
  }
}

// Serves one stream through the server's 'request' listeners.
function onServerStream(server, stream, headers, flags, rawHeaders) {
  const request = new Http2ServerRequest(stream, headers, rawHeaders);
  const response = new Http2ServerResponse(stream);
  response.req = request;
  if (headers[':method'] === 'CONNECT' && server.listenerCount('connect') > 0) {
    server.emit('connect', request, response);
    return;
  }
  const expect = headers.expect;
  if (expect !== undefined) {
    if (expect === '100-continue') {
      if (server.listenerCount('checkContinue') > 0) {
        server.emit('checkContinue', request, response);
        return;
      }
      response.writeContinue();
    } else if (server.listenerCount('checkExpectation') > 0) {
      server.emit('checkExpectation', request, response);
      return;
    } else {
      response.statusCode = 417;
      response.end();
      return;
    }
  }
  server.emit('request', request, response);
}

module.exports = { Http2ServerRequest, Http2ServerResponse, onServerStream };
