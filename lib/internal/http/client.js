'use strict';

// The HTTP client: ClientRequest sends one request over a socket that an
// Agent lends it, and parses the answer with a response parser kept with
// the socket. An Agent keeps connections per host and port; with keepAlive
// a socket whose request and response are both done goes back to the
// agent's free list, unreferenced, for the next request to the same place.
//
// Easy to get wrong:
//  - A socket goes back to the agent only when the response has been read
//    to its end and the request finished; either may come first.
//  - An answer to HEAD has no body whatever its Content-Length says; a 1xx
//    answer is followed by the real one on the same request.
//  - The request line and headers come from the caller: the method must be
//    a token, the path must not hold spaces or control characters, and
//    every header is checked, so no caller can smuggle a line into the
//    head.

const { ArrayIsArray, ArrayPrototypeIndexOf, ArrayPrototypePush, ArrayPrototypeShift,
        ArrayPrototypeSlice, ArrayPrototypeSplice, GuardedWeakMap, ObjectAssign, ObjectKeys,
        RegExpPrototypeExec, StringPrototypeToLowerCase, StringPrototypeToUpperCase, Symbol } = intrinsics;
const EventEmitter = require('events');
const net = require('net');
const { socketOverDuplex } = require('internal/duplex_socket');
const { Buffer } = require('buffer');
const { URL } = require('internal/url');
const { abortError, codedError, codes: { ERR_INVALID_ARG_TYPE } } = require('internal/errors');
const { validateFunction, validateInteger, validateNumber, validateObject, validateString } =
  require('internal/validators');
const {
  H1Connection, IncomingMessage, KIND_RESPONSE, fillIncoming, invalidToken, isToken,
  setParserCallbacks, takeHead,
} = require('internal/http/common');
const { OutgoingMessage, kFlushOutput, kHeaders, kStoreHeader, socketOnDrain } =
  require('internal/http/outgoing');

// The connection of each socket a request has used, kept for the socket's
// next request and found by the socket's listeners.
const socketConnections = new GuardedWeakMap();
const kAgentName = Symbol('kAgentName');
const kDone = Symbol('kDone');

const tlsOptionNames = [
  'ALPNProtocols', 'ca', 'cert', 'checkServerIdentity', 'ciphers', 'crl', 'dhparam', 'ecdhCurve',
  'honorCipherOrder', 'key', 'maxVersion', 'minVersion', 'passphrase', 'pfx',
  'rejectUnauthorized', 'secureContext', 'secureOptions', 'secureProtocol', 'servername',
  'session', 'sessionIdContext', 'sigalgs',
];

const invalidPathPattern = /[\u0000-\u0020\u007f-\uffff]/;

function connResetError(message) {
  return codedError('ECONNRESET', message);
}

// ---- Agent -------------------------------------------------------------------------------------

// A createConnection may give any duplex stream: one that is no socket is
// carried by a socket over it.
function socketOf(stream) {
  return stream instanceof net.Socket ? stream : socketOverDuplex(stream);
}

class Agent extends EventEmitter {
  constructor(options) {
    super();
    if (options === undefined) options = {};
    else validateObject(options, 'options');
    const { keepAlive = false, keepAliveMsecs = 1000, maxSockets = Infinity,
            maxFreeSockets = 256, timeout } = options;
    validateNumber(keepAliveMsecs, 'options.keepAliveMsecs', 0);
    validateNumber(maxSockets, 'options.maxSockets', 1);
    validateNumber(maxFreeSockets, 'options.maxFreeSockets', 0);
    if (timeout !== undefined) validateNumber(timeout, 'options.timeout', 0);
    this.options = { __proto__: null, ...options };
    delete this.options.path;
    this.defaultPort = 80;
    this.protocol = 'http:';
    this.keepAlive = Boolean(keepAlive);
    this.keepAliveMsecs = keepAliveMsecs;
    this.maxSockets = maxSockets;
    this.maxFreeSockets = maxFreeSockets;
    this.timeout = timeout;
    this.sockets = { __proto__: null };
    this.freeSockets = { __proto__: null };
    this.requests = { __proto__: null };
    this.on('free', onFree);
  }

  getName(options = {}) {
    let name = `${options.host || 'localhost'}:`;
    if (options.port) name += options.port;
    name += ':';
    if (options.localAddress) name += options.localAddress;
    if (options.family === 4 || options.family === 6) name += `:${options.family}`;
    if (options.socketPath) name += `:${options.socketPath}`;
    return name;
  }

  addRequest(req, options) {
    const name = this.getName(options);
    const free = this.freeSockets[name];
    if (free !== undefined && free.length > 0) {
      const socket = ArrayPrototypeShift(free);
      if (free.length === 0) delete this.freeSockets[name];
      this.reuseSocket(socket, req);
      track(this.sockets, name, socket);
      req.onSocket(socket);
      return;
    }
    const busy = this.sockets[name]?.length ?? 0;
    if (busy < this.maxSockets) {
      this.createSocket(req, options, name);
    } else {
      req[kAgentName] = name;
      ArrayPrototypePush(this.requests[name] ??= [], req);
    }
  }

  createSocket(req, options, name = this.getName(options)) {
    const socketOptions = { __proto__: null, ...this.options, ...options };
    if (socketOptions.path === undefined) delete socketOptions.path;
    const socket = socketOf(this.createConnection(socketOptions));
    socket[kAgentName] = name;
    track(this.sockets, name, socket);
    socket.once('close', () => this.removeSocket(socket, socketOptions));
    socket.on('free', () => this.emit('free', socket, socketOptions));
    req.onSocket(socket);
    return socket;
  }

  createConnection(options, callback) {
    return net.createConnection(options, callback);
  }

  removeSocket(socket, options) {
    const name = socket[kAgentName];
    untrack(this.sockets, name, socket);
    untrack(this.freeSockets, name, socket);
    const waiting = this.requests[name];
    if (waiting !== undefined && waiting.length > 0 &&
        (this.sockets[name]?.length ?? 0) < this.maxSockets) {
      const req = ArrayPrototypeShift(waiting);
      if (waiting.length === 0) delete this.requests[name];
      this.createSocket(req, options, name);
    }
  }

  keepSocketAlive(socket) {
    socket.setKeepAlive(true, this.keepAliveMsecs);
    socket.unref();
    if (this.timeout !== undefined) socket.setTimeout(this.timeout);
    return true;
  }

  reuseSocket(socket, req) {
    req.reusedSocket = true;
    socket.setTimeout(0);
    socket.ref();
  }

  destroy() {
    destroyAll(this.freeSockets);
    destroyAll(this.sockets);
  }
}

// Destroys every socket of a set; walked by index over copies, since
// destroying a socket takes it out of the set.
function destroyAll(set) {
  const names = ObjectKeys(set);
  for (let n = 0; n < names.length; n++) {
    const sockets = ArrayPrototypeSlice(set[names[n]]);
    for (let i = 0; i < sockets.length; i++) sockets[i].destroy();
  }
}

function track(set, name, socket) {
  ArrayPrototypePush(set[name] ??= [], socket);
}

function untrack(set, name, socket) {
  const list = set[name];
  if (list === undefined) return;
  const index = ArrayPrototypeIndexOf(list, socket);
  if (index !== -1) ArrayPrototypeSplice(list, index, 1);
  if (list.length === 0) delete set[name];
}

function onFree(socket, options) {
  const name = socket[kAgentName];
  if (socket.destroyed) return;
  const waiting = this.requests[name];
  if (waiting !== undefined && waiting.length > 0) {
    const req = ArrayPrototypeShift(waiting);
    if (waiting.length === 0) delete this.requests[name];
    this.reuseSocket(socket, req);
    req.onSocket(socket);
    return;
  }
  const free = this.freeSockets[name]?.length ?? 0;
  if (this.keepAlive && free < this.maxFreeSockets && this.keepSocketAlive(socket)) {
    untrack(this.sockets, name, socket);
    track(this.freeSockets, name, socket);
    socket.once('timeout', () => socket.destroy());
  } else {
    socket.destroy();
  }
}

const globalAgent = new Agent({ keepAlive: true, timeout: 5000 });

// ---- ClientRequest ---------------------------------------------------------------------------

function requestOptions(input, options) {
  if (typeof input === 'string') {
    input = urlOptions(new URL(input));
  } else if (input instanceof URL) {
    input = urlOptions(input);
  } else if (input !== null && typeof input === 'object') {
    return ObjectAssign({ __proto__: null }, input, options ?? {});
  } else if (input !== undefined) {
    throw new ERR_INVALID_ARG_TYPE('url', ['string', 'URL', 'object'], input);
  }
  if (options !== undefined) {
    validateObject(options, 'options');
    return ObjectAssign({ __proto__: null }, input, options);
  }
  return ObjectAssign({ __proto__: null }, input);
}

function urlOptions(url) {
  return {
    protocol: url.protocol,
    hostname: url.hostname[0] === '[' ? url.hostname.slice(1, -1) : url.hostname,
    port: url.port === '' ? undefined : Number(url.port),
    path: `${url.pathname}${url.search}`,
    auth: url.username || url.password
      ? `${decodeURIComponent(url.username)}:${decodeURIComponent(url.password)}` : undefined,
  };
}

class ClientRequest extends OutgoingMessage {
  constructor(input, options, callback) {
    super();
    if (typeof options === 'function') {
      callback = options;
      options = undefined;
    }
    const opts = requestOptions(input, options);
    if (callback !== undefined) validateFunction(callback, 'callback');

    let agent = opts.agent;
    const defaultAgent = opts._defaultAgent ?? globalAgent;
    if (agent === false) {
      agent = new defaultAgent.constructor();
    } else if (agent === undefined || agent === null) {
      if (typeof opts.createConnection !== 'function') agent = defaultAgent;
    } else if (!(agent instanceof Agent) && typeof agent.addRequest !== 'function') {
      throw new ERR_INVALID_ARG_TYPE('options.agent', ['Agent', 'boolean', 'undefined'], agent);
    }
    this.agent = agent ?? null;

    const expected = this.agent?.protocol ?? defaultAgent.protocol;
    const protocol = opts.protocol ?? expected;
    if (protocol !== expected) {
      throw codedError('ERR_INVALID_PROTOCOL',
                       `Protocol "${protocol}" not supported. Expected "${expected}"`);
    }
    const defaultPort = opts.defaultPort ?? this.agent?.defaultPort ?? defaultAgent.defaultPort;
    let port = opts.port ?? defaultPort;
    if (typeof port === 'string') port = Number(port);
    validateInteger(port, 'options.port', 0, 65535);
    const host = opts.hostname ?? opts.host ?? 'localhost';
    validateString(host, 'options.host');
    const path = opts.path ?? '/';
    validateString(path, 'options.path');
    if (RegExpPrototypeExec(invalidPathPattern, path) !== null) {
      throw codedError('ERR_UNESCAPED_CHARACTERS',
                       'Request path contains unescaped characters');
    }
    let method = opts.method ?? 'GET';
    validateString(method, 'options.method');
    if (!isToken(method)) throw invalidToken('Method', method);
    method = StringPrototypeToUpperCase(method);
    if (opts.timeout !== undefined) validateNumber(opts.timeout, 'options.timeout', 0);
    if (opts.maxHeaderSize !== undefined) {
      validateInteger(opts.maxHeaderSize, 'options.maxHeaderSize', 1);
    }
    const { signal } = opts;
    if (signal !== undefined) {
      abortSignals ??= require('internal/abort_controller');
      abortSignals.validateAbortSignal(signal, 'options.signal');
    }

    this.method = method;
    this.path = path;
    this.host = host;
    this.protocol = protocol;
    this.res = null;
    this.aborted = false;
    this.reusedSocket = false;
    this.timeout = opts.timeout;
    this.maxHeaderSize = opts.maxHeaderSize;
    this.insecureHTTPParser = opts.insecureHTTPParser === true;
    this[kDone] = 0;
    this.useChunkedEncodingByDefault = method !== 'GET' && method !== 'HEAD' &&
      method !== 'DELETE' && method !== 'OPTIONS' && method !== 'TRACE' && method !== 'CONNECT';
    this.shouldKeepAlive = this.agent !== null && this.agent.keepAlive === true;
    if (method === 'HEAD') this._hasBody = true;

    const headers = opts.headers;
    if (ArrayIsArray(headers)) {
      for (let i = 0; i + 1 < headers.length; i += 2) this.setHeader(headers[i], headers[i + 1]);
    } else if (headers !== undefined && headers !== null) {
      validateObject(headers, 'options.headers');
      const keys = ObjectKeys(headers);
      for (let i = 0; i < keys.length; i++) this.setHeader(keys[i], headers[keys[i]]);
    }
    if (opts.setHost !== false && !this.hasHeader('host')) {
      const name = host.includes(':') ? `[${host}]` : host;
      this.setHeader('Host', port !== defaultPort ? `${name}:${port}` : name);
    }
    if (opts.auth !== undefined && !this.hasHeader('authorization')) {
      validateString(opts.auth, 'options.auth');
      this.setHeader('Authorization', `Basic ${Buffer.from(opts.auth).toString('base64')}`);
    }
    if (callback !== undefined) this.once('response', callback);
    // The server answers 100 to the head alone, so it goes out now.
    const expect = this.getHeader('expect');
    if (typeof expect === 'string' && StringPrototypeToLowerCase(expect) === '100-continue') {
      this.flushHeaders();
    }

    const connectOptions = { __proto__: null, host, port, localAddress: opts.localAddress,
                             family: opts.family, lookup: opts.lookup,
                             socketPath: opts.socketPath };
    if (opts.socketPath !== undefined) {
      validateString(opts.socketPath, 'options.socketPath');
      connectOptions.path = opts.socketPath;
    }
    // What a TLS connection is made with goes to the agent as given: the
    // TLS module checks it, and an HTTPS agent pools sockets by it.
    for (let i = 0; i < tlsOptionNames.length; i++) {
      const name = tlsOptionNames[i];
      const value = opts[name];
      if (value !== undefined) connectOptions[name] = value;
    }
    if (this.agent !== null) {
      this.agent.addRequest(this, connectOptions);
    } else {
      const socket = opts.createConnection(connectOptions);
      if (socket !== undefined && socket !== null) this.onSocket(socketOf(socket));
    }
    // An abort of the signal destroys the request with an AbortError (its
    // 'error'), until the request closes.
    if (signal !== undefined) {
      abortSignals.abortUntil(signal, this, 'close', () => this.destroy(abortError(signal.reason)));
    }
  }

  _implicitHeader() {
    this[kStoreHeader](`${this.method} ${this.path} HTTP/1.1\r\n`, this[kHeaders]);
  }

  onSocket(socket) {
    process.nextTick(onSocketNT, this, socket);
  }

  abort() {
    if (this.aborted) return;
    this.aborted = true;
    process.nextTick(() => this.emit('abort'));
    this.destroy();
  }

  destroy(error) {
    if (this.destroyed) return this;
    this.destroyed = true;
    if (this.res !== null && !this.res.complete) this.res.destroy(error);
    if (this.socket !== null) {
      this.socket.destroy(error);
    } else {
      this._pendingError = error ?? connResetError('socket hang up');
    }
    return this;
  }

  setNoDelay(flag) {
    if (this.socket !== null) this.socket.setNoDelay(flag);
    else this.once('socket', (socket) => socket.setNoDelay(flag));
  }

  setSocketKeepAlive(enable, delay) {
    if (this.socket !== null) this.socket.setKeepAlive(enable, delay);
    else this.once('socket', (socket) => socket.setKeepAlive(enable, delay));
  }
}

let abortSignals;

// What the client keeps about one connection: the request it answers now,
// the response whose full reader paused the socket, and whether the
// connection was taken over (upgrade, CONNECT).
class ClientConnection extends H1Connection {
  constructor(socket, req) {
    super(KIND_RESPONSE, socket, req.maxHeaderSize, req.insecureHTTPParser, null);
    this.request = null;
    this.pausedFor = null;
    this.upgraded = false;
  }

  // A response body its reader does not take fast enough pauses the socket,
  // so the bytes wait in the kernel rather than in the response, until that
  // response's reader wants more.
  pauseReads() {
    this.pausedFor = this.incoming;
    this.socket.pause();
  }

  resumeReads(res) {
    if (this.pausedFor !== res) return;
    this.pausedFor = null;
    this.socket.resume();
  }

  messageDone(res) {
    const req = res.req;
    if (req === undefined || res.upgrade) return;
    requestDone(req);
  }
}

setParserCallbacks(KIND_RESPONSE, clientOnHead, undefined);

function onSocketNT(req, socket) {
  if (req.destroyed) {
    const error = req._pendingError ?? connResetError('socket hang up');
    if (req.agent !== null) socket.emit('free');
    else socket.destroy();
    req.emit('error', error);
    req.emit('close');
    return;
  }
  req.socket = socket;
  socket._httpMessage = req;
  let connection = socketConnections.get(socket);
  if (connection === undefined) {
    connection = new ClientConnection(socket, req);
    socketConnections.set(socket, connection);
    socket.on('data', socketOnData);
    socket.on('end', socketOnEnd);
    socket.on('error', socketOnError);
    socket.on('close', socketOnClose);
    socket.on('timeout', socketOnTimeout);
    socket.on('drain', socketOnDrain);
  } else if (connection.pausedFor !== null) {
    // The last response filled its reader's buffer with its end: the
    // socket's next response must still be read.
    connection.pausedFor = null;
    socket.resume();
  }
  connection.request = req;
  if (req.timeout !== undefined) socket.setTimeout(req.timeout);
  req.emit('socket', socket);
  req[kFlushOutput](socket);
  req.once('finish', () => requestDone(req));
}

function clientOnHead(major, minor, headers, method, url, status, text, upgrade, keepAlive) {
  const connection = this;
  const req = connection.request;
  if (headers === undefined) headers = takeHead(connection);
  if (req === null) return 0;
  const res = new IncomingMessage(connection.socket);
  fillIncoming(res, connection, major, minor, headers);
  res.statusCode = status;
  res.statusMessage = text;
  res.req = req;
  if (status >= 100 && status < 200 && status !== 101) {
    connection.incoming = null;
    req.emit('information', { statusCode: status, statusMessage: text, httpVersion: res.httpVersion,
                              httpVersionMajor: major, httpVersionMinor: minor,
                              headers: res.headers, rawHeaders: headers });
    if (status === 100) req.emit('continue');
    return 1;
  }
  connection.incoming = res;
  req.res = res;
  if (upgrade || (req.method === 'CONNECT' && status >= 200 && status < 300)) {
    res.upgrade = true;
    connection.upgraded = true;
    return 2;
  }
  req.shouldKeepAlive = req.shouldKeepAlive && keepAlive;
  if (!req.emit('response', res)) res.resume();
  return req.method === 'HEAD' ? 1 : 0;
}

// Counts the request's two halves; the second one done frees the socket.
function requestDone(req) {
  if (++req[kDone] !== 2) return;
  const socket = req.socket;
  if (socket === null || socket.destroyed) return;
  const connection = socketConnections.get(socket);
  if (connection !== undefined) connection.request = null;
  socket._httpMessage = null;
  req.emit('close');
  if (req.shouldKeepAlive && req.agent !== null) {
    socket.emit('free');
  } else {
    socket.destroySoon();
  }
}

function socketOnData(chunk) {
  const socket = this;
  const connection = socketConnections.get(socket);
  const req = connection.request;
  const result = connection.feed(chunk);
  if (typeof result !== 'number') {
    const error = connection.parseError(result);
    socket.destroy();
    if (req !== null) req.emit('error', error);
    return;
  }
  if (connection.upgraded) {
    const res = req.res;
    const head = chunk.subarray(result);
    const event = req.method === 'CONNECT' ? 'connect' : 'upgrade';
    detachConnection(socket, connection);
    if (req.listenerCount(event) > 0) {
      req.emit(event, res, socket, head);
      req.emit('close');
    } else {
      socket.destroy();
    }
  }
}

// The socket is no longer parsed (it was taken over or closed).
function detachConnection(socket, connection) {
  socket.removeListener('data', socketOnData);
  socket.removeListener('end', socketOnEnd);
  socket.removeListener('error', socketOnError);
  socket.removeListener('close', socketOnClose);
  socket.removeListener('timeout', socketOnTimeout);
  socket.removeListener('drain', socketOnDrain);
  socketConnections.delete(socket);
  socket._httpMessage = null;
  connection.freeParser();
}

function socketOnEnd() {
  socketConnections.get(this)?.endInput();
  this.end();
}

function socketOnError(error) {
  const req = socketConnections.get(this)?.request;
  if (req !== null && req !== undefined && !req._errorEmitted) {
    req._errorEmitted = true;
    req.emit('error', error);
  }
}

function socketOnClose() {
  const socket = this;
  const connection = socketConnections.get(socket);
  if (connection === undefined) return;
  const req = connection.request;
  socketConnections.delete(socket);
  if (req !== null) {
    const res = req.res;
    if (res === null) {
      if (!req._errorEmitted) {
        req._errorEmitted = true;
        req.emit('error', connResetError('socket hang up'));
      }
    } else if (!res.complete) {
      const error = connResetError('aborted');
      res.destroy(res.listenerCount('error') > 0 ? error : undefined);
    }
    req.emit('close');
  }
  connection.freeParser();
}

function socketOnTimeout() {
  const req = socketConnections.get(this)?.request;
  if (req !== null && req !== undefined) req.emit('timeout');
}

function request(url, options, callback) {
  return new ClientRequest(url, options, callback);
}

function get(url, options, callback) {
  const req = request(url, options, callback);
  req.end();
  return req;
}

module.exports = { Agent, ClientRequest, get, globalAgent, request };
