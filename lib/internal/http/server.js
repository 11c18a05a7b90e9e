'use strict';

// The HTTP server: a net.Server whose connections are parsed by a request
// parser that reads straight from the socket's handle, and the
// ServerResponse that answers each request.
//
// Every connection's parser is in the server's connection list; a timer
// takes out those whose head (headersTimeout) or whole request
// (requestTimeout) has taken too long and answers them 408. Idle
// keep-alive connections end after keepAliveTimeout.
//
// Easy to get wrong:
//  - Pipelined requests are parsed before they are answered: responses
//    queue on the socket and each takes the socket when the one before it
//    has finished.
//  - A request that asks for an upgrade (or CONNECT) ends the parser's work
//    on the connection: the bytes after its head belong to whoever takes
//    the socket in the 'upgrade' or 'connect' handler.
//  - The parser reads the socket's handle itself, so the socket's idle
//    timeout is refreshed here after each read. Any other duplex stream
//    handed to 'connection' is carried by a script-driven stream handle.
//  - A malformed request is answered 400 (431 for a head over the limit)
//    and the connection closed: the parser cannot find the next message.
//    Answers leave in request order, so the requests parsed before it are
//    answered first; the rejection waits until their answers are out.

const { ArrayIsArray, ArrayPrototypePop, ArrayPrototypePush, ArrayPrototypeShift, Boolean,
        FunctionPrototypeCall, GuardedWeakMap, MathFloor, ObjectCreate, ObjectKeys,
        RegExpPrototypeExec, StringPrototypeToLowerCase, Symbol } = intrinsics;
const net = require('net');
const timers = require('timers');
const { loopTime } = internalBinding('timers');
const { kUpdateTimer, readStart, readStop } = require('internal/stream_handle');
const { socketOverDuplex } = require('internal/duplex_socket');
const { codedError, codes: { ERR_OUT_OF_RANGE } } = require('internal/errors');
const { validateBoolean, validateFunction, validateInteger, validateNumber, validateObject } =
  require('internal/validators');
const {
  ASK_AFTER_READ, H1Connection, H1ConnectionList, IncomingMessage, KIND_REQUEST, STATUS_CODES, bindConnection,
  checkValueText, connectionOf, endMessage, fillIncoming, httpVerbs, kConnectMethod,
  kConnectionLink, setParserCallbacks, takeHead, validateHeaderName, validateHeaderValue,
} = require('internal/http/common');
const { OutgoingMessage, headersSentError, kChunkedAllowed, kFlushOutput, kHeaders,
        kKeepAliveHeaders, kOnFinish, kStoreHeader, kWriteRaw, nobodyListens,
        socketOnDrain } = require('internal/http/outgoing');

const kWriteHead = Symbol('kWriteHead');

const kConnections = Symbol('kConnections');
const kCheckTimer = Symbol('kCheckTimer');
const kOptions = Symbol('kOptions');
// The connection of each socket the server parses, for the socket's
// listeners.
const socketConnections = new GuardedWeakMap();

const kRejectBadRequest = 'HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n';
const kRejectTooLarge = 'HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\n';
const kRejectTimeout = 'HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n\r\n';

const expectContinuePattern = /^100-continue$/i;

// The first line of an answer with the usual text, by status code.
const statusLines = ObjectCreate(null);

// The keep-alive lines of the last timeout asked for: servers rarely
// change theirs.
let keepAliveTextFor = -1;
let keepAliveText = '';

// ---- ServerResponse ------------------------------------------------------------------------

class ServerResponse extends OutgoingMessage {
  constructor(req, options) {
    super();
    this.req = req;
    this.statusCode = 200;
    this.statusMessage = undefined;
    this.sendDate = true;
    this._sent100 = false;
    this._expectContinue = false;
    this._keepAliveTimeout = 0;
    if (req.method === 'HEAD') this._hasBody = false;
    if (req.httpVersionMajor < 1 || (req.httpVersionMajor === 1 && req.httpVersionMinor === 0)) {
      this.useChunkedEncodingByDefault = false;
    }
  }

  [kChunkedAllowed]() {
    return this.useChunkedEncodingByDefault;
  }

  [kKeepAliveHeaders]() {
    const timeout = this._keepAliveTimeout;
    if (timeout < 1000) return 'Connection: keep-alive\r\n';
    if (timeout !== keepAliveTextFor) {
      keepAliveTextFor = timeout;
      keepAliveText = `Connection: keep-alive\r\nKeep-Alive: timeout=${MathFloor(timeout / 1000)}\r\n`;
    }
    return keepAliveText;
  }

  writeHead(statusCode, reason, headers) {
    if (this._header !== null) throw headersSentError('write');
    if (typeof reason !== 'string') {
      headers = reason;
      reason = undefined;
    }
    // A numeric string or a number with a fraction gives its integer part;
    // anything else (undefined, text) gives 0, which the range refuses.
    const code = statusCode | 0;
    if (code < 100 || code > 999) {
      throw codedError('ERR_HTTP_INVALID_STATUS_CODE',
                       `Invalid status code: ${statusCode}`);
    }
    this.statusCode = code;
    if (reason !== undefined) this.statusMessage = reason;
    let raw = null;
    if (ArrayIsArray(headers)) {
      if (headers.length % 2 !== 0) {
        throw codedError('ERR_INVALID_ARG_VALUE',
                         "The argument 'headers' must hold name and value pairs");
      }
      raw = [];
      for (let i = 0; i < headers.length; i += 2) {
        validateHeaderName(headers[i]);
        ArrayPrototypePush(raw, headers[i], validateHeaderValue(headers[i], headers[i + 1]));
      }
    } else if (headers !== undefined && headers !== null) {
      validateObject(headers, 'headers');
      const keys = ObjectKeys(headers);
      for (let i = 0; i < keys.length; i++) this.setHeader(keys[i], headers[keys[i]]);
    }
    this[kWriteHead](raw);
    return this;
  }

  [kWriteHead](raw) {
    const code = this.statusCode;
    let message = this.statusMessage;
    let statusLine;
    if (message === undefined) {
      // Our own texts need no check, and their lines are made once.
      message = STATUS_CODES[code] ?? 'unknown';
      statusLine = statusLines[code] ??= `HTTP/1.1 ${code} ${message}\r\n`;
    } else {
      message = `${message}`;
      checkValueText('statusMessage', message);
      statusLine = `HTTP/1.1 ${code} ${message}\r\n`;
    }
    this.statusMessage = message;
    if (code === 204 || code === 304 || (code >= 100 && code < 200)) this._hasBody = false;
    if (this._expectContinue && !this._sent100) this.shouldKeepAlive = false;
    let headers = this[kHeaders];
    if (raw !== null) {
      const merged = [];
      if (headers !== null) {
        const keys = ObjectKeys(headers);
        for (let i = 0; i < keys.length; i++) {
          const header = headers[keys[i]];
          ArrayPrototypePush(merged, header[0], header[1]);
        }
      }
      for (let i = 0; i < raw.length; i++) ArrayPrototypePush(merged, raw[i]);
      headers = merged;
    }
    this[kStoreHeader](statusLine, headers);
  }

  // The head a first write() or end() makes goes through writeHead, so
  // that code which wraps writeHead sees it too.
  _implicitHeader() {
    this.writeHead(this.statusCode);
  }

  writeContinue(callback) {
    this[kWriteRaw]('HTTP/1.1 100 Continue\r\n\r\n', 'latin1', callback ?? null);
    this._sent100 = true;
  }

  writeProcessing(callback) {
    this[kWriteRaw]('HTTP/1.1 102 Processing\r\n\r\n', 'latin1', callback ?? null);
  }

  assignSocket(socket) {
    this.socket = socket;
    socket._httpMessage = this;
    if (!nobodyListens(this, 'socket')) this.emit('socket', socket);
    this[kFlushOutput](socket);
  }

  [kOnFinish]() {
    super[kOnFinish]();
    const connection = connectionOf(this);
    if (connection !== null) resOnFinish(connection, this);
  }

  detachSocket(socket) {
    if (socket._httpMessage === this) socket._httpMessage = null;
  }
}

// Told when the response has finished (null for one made by hand).
ServerResponse.prototype[kConnectionLink] = null;

// ---- Server ----------------------------------------------------------------------------------

function timeoutOption(value, name, fallback) {
  if (value === undefined) return fallback;
  validateInteger(value, name, 0);
  return value;
}

// The HTTP options of a server (http or https), checked; the sockets
// options they imply are made by the caller.
function serverOptions(options) {
  const { IncomingMessage: Incoming = IncomingMessage, ServerResponse: Response = ServerResponse,
          maxHeaderSize, insecureHTTPParser, requestTimeout, headersTimeout,
          keepAliveTimeout, connectionsCheckingInterval, noDelay = true } = options;
  validateFunction(Incoming, 'options.IncomingMessage');
  validateFunction(Response, 'options.ServerResponse');
  if (maxHeaderSize !== undefined) validateInteger(maxHeaderSize, 'options.maxHeaderSize', 1);
  if (insecureHTTPParser !== undefined) {
    validateBoolean(insecureHTTPParser, 'options.insecureHTTPParser');
  }
  const checkEvery = timeoutOption(connectionsCheckingInterval,
                                   'options.connectionsCheckingInterval', 30000);
  const request = timeoutOption(requestTimeout, 'options.requestTimeout', 300000);
  const head = timeoutOption(headersTimeout, 'options.headersTimeout', 60000);
  const keepAlive = timeoutOption(keepAliveTimeout, 'options.keepAliveTimeout', 5000);
  if (request > 0 && head > request) {
    throw new ERR_OUT_OF_RANGE('options.headersTimeout', '<= options.requestTimeout', head);
  }
  return { Incoming, Response, maxHeaderSize, lenient: insecureHTTPParser === true, checkEvery,
           request, head, keepAlive, noDelay: Boolean(noDelay) };
}

// Makes `server` (already a sockets or TLS server) serve HTTP on the
// connections that `event` gives it; with no event, on those its owner hands
// to serveConnection.
function setupServer(server, parsed, requestListener, event) {
  if (requestListener !== undefined) {
    validateFunction(requestListener, 'requestListener');
    server.on('request', requestListener);
  }
  server[kOptions] = parsed;
  server.timeout = 0;
  server.requestTimeout = parsed.request;
  server.headersTimeout = parsed.head;
  server.keepAliveTimeout = parsed.keepAlive;
  server.maxHeadersCount = null;
  server[kConnections] = new H1ConnectionList();
  server[kCheckTimer] = null;
  if (event !== undefined) server.on(event, connectionListener);
  server.on('listening', startChecking);
  server.on('close', stopChecking);
}

// The methods http and https servers share, on top of their own base class.
function setServerTimeout(server, msecs, callback) {
  validateNumber(msecs, 'msecs', 0);
  server.timeout = msecs;
  if (callback !== undefined) {
    validateFunction(callback, 'callback');
    server.on('timeout', callback);
  }
  return server;
}

function closeAllConnections(server) {
  const connections = server[kConnections].listAll();
  for (let i = 0; i < connections.length; i++) connections[i].socket.destroy();
}

function closeIdleConnections(server) {
  const connections = server[kConnections].listIdle();
  for (let i = 0; i < connections.length; i++) {
    if (connections[i].responses.length === 0) connections[i].socket.destroy();
  }
}

function normalizeServerArgs(options, requestListener) {
  if (typeof options === 'function') return [{}, options];
  if (options === undefined || options === null) return [{}, requestListener];
  validateObject(options, 'options');
  return [options, requestListener];
}

class Server extends net.Server {
  constructor(options, requestListener) {
    ({ 0: options, 1: requestListener } = normalizeServerArgs(options, requestListener));
    const parsed = serverOptions(options);
    super({ allowHalfOpen: true, noDelay: parsed.noDelay });
    setupServer(this, parsed, requestListener, 'connection');
  }

  setTimeout(msecs, callback) {
    return setServerTimeout(this, msecs, callback);
  }

  close(callback) {
    closeIdleConnections(this);
    return super.close(callback);
  }

  closeAllConnections() {
    closeAllConnections(this);
  }

  closeIdleConnections() {
    closeIdleConnections(this);
  }
}

function startChecking() {
  FunctionPrototypeCall(stopChecking, this);
  const every = this[kOptions].checkEvery;
  if (every === 0 || (this.headersTimeout === 0 && this.requestTimeout === 0)) return;
  this[kCheckTimer] = timers.setInterval(checkConnections, every, this);
  this[kCheckTimer].unref();
}

function stopChecking() {
  if (this[kCheckTimer] !== null) {
    timers.clearInterval(this[kCheckTimer]);
    this[kCheckTimer] = null;
  }
}

function checkConnections(server) {
  const expired = server[kConnections].takeExpired(server.headersTimeout, server.requestTimeout);
  for (let i = 0; i < expired.length; i++) {
    if (expired[i].socket.destroyed) continue;
    const error = codedError('ERR_HTTP_REQUEST_TIMEOUT', 'Request timeout');
    rejectRequest(expired[i], error, kRejectTimeout);
  }
}

// ---- Connections ----------------------------------------------------------------------------

// What the server keeps about one connection: the responses in request
// order (the first one owns the socket), a rejection that waits for the
// answers before it, a request that takes the connection over, and the
// idle timer.
class ServerConnection extends H1Connection {
  constructor(server, socket) {
    const options = server[kOptions];
    super(KIND_REQUEST, socket, options.maxHeaderSize, options.lenient, server[kConnections]);
    this.server = server;
    this.responses = [];
    this.pendingReject = null;
    this.upgradeRequest = null;
    // The head of a refused upgrade ended a read: the bytes after it are
    // parsed again.
    this.rest = null;
    this.readsPaused = false;
    this.idleTimer = null;
    this.idle = false;
    this.idleSince = 0;
  }

  // A request body its reader does not take fast enough stops the reads
  // from the connection (the parser gets no more bytes) until the reader
  // wants more.
  pauseReads() {
    const socket = this.socket;
    if (socket._handle !== null && readStop(socket, socket._handle)) this.readsPaused = true;
  }

  resumeReads() {
    if (!this.readsPaused) return;
    this.readsPaused = false;
    const socket = this.socket;
    if (socket._handle !== null) readStart(socket, socket._handle);
  }
}

setParserCallbacks(KIND_REQUEST, serverOnHead, serverOnAfterRead);

function connectionListener(socket) {
  const server = this;
  // A duplex a program hands in with emit('connection') gets a handle the
  // parser can read.
  if (!(socket instanceof net.Socket)) socket = socketOverDuplex(socket, server);
  socket.server = server;
  socket._httpMessage = null;
  if (server.timeout > 0) socket.setTimeout(server.timeout);
  socket.on('timeout', socketOnTimeout);
  socket.on('error', socketOnError);
  socket.on('end', socketOnEnd);
  socket.on('close', socketOnClose);
  socket.on('drain', socketOnDrain);

  const connection = new ServerConnection(server, socket);
  socketConnections.set(socket, connection);
  // A TLS socket may have read the first request with the end of its
  // handshake, before it was handed over: those bytes are parsed first.
  const early = socket.readableLength > 0 ? socket.read() : null;
  // The parser reads from the handle from now on; the socket flows so that
  // its end is seen.
  connection.attachStream(socket._handle);
  socket.resume();
  if (early !== null) afterParse(connection, connection.feed(early), early);
}

// Serves HTTP/1 on `socket` for a server set up without an event.
function serveConnection(server, socket) {
  FunctionPrototypeCall(connectionListener, server, socket);
}

// One timer per connection. An answer only notes when the connection went
// idle; the timer, when it fires, closes a connection idle for the whole
// time or waits for the rest of it. Moving the timer at every answer would
// cost more than the rest of the answer's bookkeeping, and so would asking
// the loop for the time: the note is the loop's time as of this turn, the
// clock the timers run on.
function armIdleTimer(connection, msecs) {
  connection.idle = true;
  connection.idleSince = loopTime[0];
  if (connection.idleTimer === null) startIdleTimer(connection, msecs);
}

function startIdleTimer(connection, msecs) {
  const timer = timers.setTimeout(onIdleTimeout, msecs, connection);
  timer.unref();
  connection.idleTimer = timer;
}

function onIdleTimeout(connection) {
  connection.idleTimer = null;
  // A busy connection gets a new timer with its next answer.
  if (!connection.idle || connection.responses.length !== 0) return;
  const msecs = connection.server.keepAliveTimeout;
  const left = connection.idleSince + msecs - loopTime[0];
  if (msecs > 0 && left > 0) startIdleTimer(connection, left);
  else connection.socket.destroy();
}

function clearIdleTimer(connection) {
  if (connection.idleTimer === null) return;
  timers.clearTimeout(connection.idleTimer);
  connection.idleTimer = null;
}

// The head of a request; `ended` is true when the head is the whole request,
// whose end the parser then leaves to this callback (one call, not two).
// A read that brought a head calls serverOnAfterRead only when asked here,
// so what it does for every read is done here too: the bytes count against
// the socket's idle timeout. It is asked for when the bytes after the head
// are not the parser's (an upgrade, or a refused one).
function serverOnHead(major, minor, headers, method, url, status, text, upgrade, keepAlive, ended) {
  const result = onRequestHead(this, major, minor, headers, method, url, upgrade, keepAlive);
  if (ended === true) endMessage(this);
  this.socket[kUpdateTimer]();
  return this.rest !== null || this.upgradeRequest !== null ? result | ASK_AFTER_READ : result;
}

function onRequestHead(connection, major, minor, headers, method, url, upgrade, keepAlive) {
  const server = connection.server;
  const socket = connection.socket;
  connection.idle = false;
  if (headers === undefined) {
    url = connection.pendingUrl;
    headers = takeHead(connection);
  }
  const options = server[kOptions];
  const req = new options.Incoming(socket);
  fillIncoming(req, connection, major, minor, headers);
  req.method = httpVerbs[method];
  req.url = url;
  connection.incoming = req;

  if (upgrade || method === kConnectMethod) {
    const event = method === kConnectMethod ? 'connect' : 'upgrade';
    if (server.listenerCount(event) > 0 || method === kConnectMethod) {
      req.upgrade = true;
      connection.upgradeRequest = req;
      return 0;
    }
    // Nobody takes the connection: an ordinary request. The parser stopped
    // after this head, so the bytes behind it are fed again after the read.
    connection.rest = true;
  }

  const res = new options.Response(req);
  res.shouldKeepAlive = keepAlive;
  res._keepAliveTimeout = server.keepAliveTimeout;
  const responses = connection.responses;
  responses[responses.length] = res;
  bindConnection(res, connection);
  if (responses.length === 1) res.assignSocket(socket);

  const expect = major === 1 && minor === 1 ? rawHeader(headers, 'expect') : undefined;
  if (expect !== undefined) {
    if (RegExpPrototypeExec(expectContinuePattern, expect) !== null) {
      res._expectContinue = true;
      if (server.listenerCount('checkContinue') > 0) {
        server.emit('checkContinue', req, res);
      } else {
        res.writeContinue();
        server.emit('request', req, res);
      }
    } else if (server.listenerCount('checkExpectation') > 0) {
      server.emit('checkExpectation', req, res);
    } else {
      res.writeHead(417);
      res.end();
    }
    return 0;
  }
  server.emit('request', req, res);
  return 0;
}

// The first value of the header `lower` in a raw list, without making the
// headers object that most requests never need.
function rawHeader(raw, lower) {
  for (let i = 0; i < raw.length; i += 2) {
    const name = raw[i];
    if (name.length === lower.length && StringPrototypeToLowerCase(name) === lower) {
      return raw[i + 1];
    }
  }
  return undefined;
}

function serverOnAfterRead(result) {
  afterParse(this, result, null);
}

// What follows a parse of `chunk` (null: the bytes the parser read from the
// handle itself, which it can copy only inside its after-read callback).
function afterParse(connection, result, chunk) {
  if (!connection.parsing || result === undefined) return;
  const socket = connection.socket;
  // The socket's own read path never runs while the parser reads the
  // handle, so the bytes count against the idle timeout here.
  socket[kUpdateTimer]();
  if (typeof result !== 'number') {
    const error = connection.parseError(result);
    if (chunk !== null) error.rawPacket = chunk;
    const reply = error.code === 'ERR_HTTP1_HEADER_OVERFLOW' ? kRejectTooLarge : kRejectBadRequest;
    rejectRequest(connection, error, reply);
    return;
  }
  if (connection.rest !== null) {
    const rest = (chunk ?? connection.copyCurrentChunk()).subarray(result);
    connection.rest = null;
    if (rest.length > 0) process.nextTick(feedRest, connection, rest);
    return;
  }
  const req = connection.upgradeRequest;
  if (req === null) return;
  // The request takes the connection over: the server lets go of it.
  const server = connection.server;
  const head = (chunk ?? connection.copyCurrentChunk()).subarray(result);
  const event = req.method === 'CONNECT' ? 'connect' : 'upgrade';
  socketConnections.delete(socket);
  socket.removeListener('timeout', socketOnTimeout);
  socket.removeListener('error', socketOnError);
  socket.removeListener('end', socketOnEnd);
  socket.removeListener('close', socketOnClose);
  socket.removeListener('drain', socketOnDrain);
  socket.setTimeout(0);
  clearIdleTimer(connection);
  connection.detachStream();
  process.nextTick(freeParser, connection);
  if (server.listenerCount(event) > 0) {
    server.emit(event, req, socket, head);
  } else {
    socket.destroy();
  }
}

function freeParser(connection) {
  connection.freeParser();
}

function feedRest(connection, rest) {
  if (!connection.parsing) return;
  afterParse(connection, connection.feed(rest), rest);
}

// The bytes after a malformed (or timed-out) message are never parsed, but
// the requests before it are answered before the rejection goes out. When
// the rejected part is the body of a request still waiting for its turn,
// that request is aborted and never answered.
function rejectRequest(connection, error, reply) {
  if (connection.pendingReject !== null) return;
  const responses = connection.responses;
  const req = connection.incoming;
  const broken = req !== null && !req.complete;
  const last = responses[responses.length - 1];
  if (broken && responses.length > 1 && last.req === req) {
    ArrayPrototypePop(responses);
    connection.incoming = null;
    req.destroy();
    last.destroyed = true;
    last.emit('close');
  }
  if (responses.length === 0 || (broken && responses[0].req === req)) {
    rejectConnection(connection, error, reply);
    return;
  }
  connection.pendingReject = { error, reply };
  connection.pauseReads();
}

function rejectConnection(connection, error, reply) {
  const { server, socket } = connection;
  if (server.listenerCount('clientError') > 0) {
    server.emit('clientError', error, socket);
    return;
  }
  const responses = connection.responses;
  const started = responses.length > 0 && responses[0]._headerSent;
  if (socket.writable && !started) {
    socket._httpMessage = null;
    socket.end(reply, 'latin1');
    socket.once('finish', () => socket.destroy());
  } else {
    socket.destroy();
  }
}

function resOnFinish(connection, res) {
  const socket = connection.socket;
  const req = res.req;
  const responses = connection.responses;
  if (responses[0] === res) ArrayPrototypeShift(responses);
  res.detachSocket(socket);
  // What the handler did not read is drained so the next request is seen.
  if (!req.complete || req.readableLength > 0) req.resume();
  if (!nobodyListens(res, 'close')) res.emit('close');
  if (!res.shouldKeepAlive) {
    // The connection ends with this answer: requests pipelined behind it
    // are not answered (their responses close with the socket), and no
    // more are read.
    if (connection.parsing) connection.pauseReads();
    endConnection(socket);
    return;
  }
  const next = responses[0];
  if (next !== undefined) {
    next.assignSocket(socket);
  } else if (connection.pendingReject !== null) {
    const { error, reply } = connection.pendingReject;
    rejectConnection(connection, error, reply);
  } else if (connection.server.keepAliveTimeout > 0 && connection.parsing) {
    armIdleTimer(connection, connection.server.keepAliveTimeout);
  }
}

function endConnection(socket) {
  if (socket.destroyed) return;
  if (socket.writable) socket.end();
  if (socket.writableFinished) socket.destroy();
  else socket.once('finish', () => socket.destroy());
}

function socketOnTimeout() {
  const socket = this;
  const res = socket._httpMessage;
  let handled = false;
  if (res !== null && res !== undefined) {
    if (res.req.emit('timeout', socket)) handled = true;
    if (res.emit('timeout', socket)) handled = true;
  }
  if (socket.server.emit('timeout', socket)) handled = true;
  if (!handled) socket.destroy();
}

function socketOnError(error) {
  const socket = this;
  if (socket.server.listenerCount('clientError') > 0) {
    socket.server.emit('clientError', error, socket);
  } else {
    socket.destroy();
  }
}

// The peer has ended its side. Between requests that simply ends the
// connection; in the middle of one (its body cut short, which the parser's
// end reports, or its answer not yet given) the peer has gone away: the
// connection is destroyed at once, and its close aborts what is left.
function socketOnEnd() {
  const socket = this;
  const connection = socketConnections.get(socket);
  if (connection === undefined) return;
  const cut = connection.endInput() !== undefined;
  if (!cut && connection.responses.length === 0) {
    if (socket.writable) socket.end();
  } else {
    socket.destroy();
  }
}

function socketOnClose() {
  const socket = this;
  const connection = socketConnections.get(socket);
  if (connection === undefined) return;
  socketConnections.delete(socket);
  clearIdleTimer(connection);
  const req = connection.incoming;
  if (req !== null && !req.complete) req.destroy();
  connection.freeParser();
  // The requests not answered yet are aborted (those their handler had not
  // read to the end say so), and their responses closed after them.
  const responses = connection.responses;
  while (responses.length > 0) {
    const res = ArrayPrototypeShift(responses);
    if (!res.req.destroyed) res.req.destroy();
    if (!res.writableFinished) {
      res.destroyed = true;
      process.nextTick(emitClose, res);
    }
  }
}

function emitClose(res) {
  res.emit('close');
}

function createServer(options, requestListener) {
  return new Server(options, requestListener);
}

module.exports = {
  Server, ServerResponse, closeAllConnections, closeIdleConnections, createServer,
  normalizeServerArgs, serveConnection, serverOptions, setServerTimeout, setupServer,
};
