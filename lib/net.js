'use strict';

// The sockets module: TCP and local (path) sockets as duplex streams over
// the native TCP and pipe handles, servers that accept them, and the
// address helpers (isIP, SocketAddress, BlockList).
//
// A Socket either wraps a handle it is given (an accepted connection, a
// child's pipe, a standard stream), opens one over a descriptor, or makes
// one when it connects. Its readable side is fed by the handle's reads; its
// writable side writes through the handle, and ending it shuts the handle's
// writing side down. With allowHalfOpen false (the default) the socket ends
// its own side once the peer has ended, and it is destroyed once both sides
// are done; 'close' comes after the handle has closed, with whether an
// error ended the socket.
//
// A socket made with the `signal` option (net.connect's too) is destroyed
// with an AbortError when the signal aborts; a server listening with one
// closes.
//
// Easy to get wrong:
//  - Connect and listen errors, and every error of a call made in the
//    constructor or connect(), are emitted asynchronously: user code attaches
//    its listeners after the call returns.
//  - Writes made while connecting wait for 'connect'; a socket destroyed
//    before it connected fails them instead of leaving them waiting.
//  - connect() looks a host name up with dns.lookup, or with the `lookup`
//    function the caller gave; listen() takes numeric addresses and
//    'localhost' only.
//  - A server emits 'close' only once its handle is closed and every
//    connection it accepted is gone.

const { ArrayIsArray, Boolean, FunctionPrototypeCall, MathTrunc, ObjectDefineProperty,
        ObjectKeys, ReflectApply, RegExpPrototypeExec, Symbol,
        TypedArrayPrototypeGetLength } = intrinsics;
const EventEmitter = require('events');
const stream = require('stream');
const timers = require('timers');
const { TCP, TCPConnectWrap, constants: TCPConstants } = internalBinding('tcp_wrap');
const { Pipe, PipeConnectWrap, constants: PipeConstants } = internalBinding('pipe_wrap');
const { owner_symbol: kOwner } = internalBinding('symbols');
const { handleTypeOf } = internalBinding('util');
const addressBinding = internalBinding('socket_address');
const { ScriptTransferable, kClone, kDeserialize, kDeserializing } =
  require('internal/worker/transferable');
const { abortError, codedError, codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE,
                                         ERR_INVALID_RETURN_VALUE, ERR_MISSING_ARGS,
                                         ERR_NOT_AVAILABLE, ERR_OUT_OF_RANGE } } =
  require('internal/errors');
const { isUint8Array, validateFunction, validateInt32, validateNumber, validateObject,
        validateString, validateUint32 } = require('internal/validators');
const { streamBaseState, kReadBytesOrError } = internalBinding('stream_wrap');
const { errnoException, exceptionWithHostPort, familyNumber, isIP, isIPv4, isIPv6,
        kListenOnHandle, validateFd, validatePort } = require('internal/net');
const { kUpdateTimer, onStreamRead, readStart, shutdownHandle, writeGeneric,
        writevGeneric } = require('internal/stream_handle');

const kTimeout = Symbol('kTimeout');
const kBytesRead = Symbol('kBytesRead');
const kBytesWritten = Symbol('kBytesWritten');
const kSetNoDelay = Symbol('kSetNoDelay');
const kSetKeepAlive = Symbol('kSetKeepAlive');
const kKeepAliveDelay = Symbol('kKeepAliveDelay');
const kUnref = Symbol('kUnref');
const kServerOptions = Symbol('kServerOptions');
const kUserRead = Symbol('kUserRead');

const kDefaultBacklog = 511;

let dns;

function noop() {}

const socketClosed = () => codedError('ERR_SOCKET_CLOSED', 'Socket is closed');
const closedBeforeConnection = () => codedError(
  'ERR_SOCKET_CLOSED_BEFORE_CONNECTION', 'Socket closed before the connection was established');

function hostLookupError(host) {
  const error = new ERR_NOT_AVAILABLE(`Connecting by host name ('${host}')`);
  error.host = host;
  return error;
}

function invalidIp(address) {
  return codedError('ERR_INVALID_IP_ADDRESS', `Invalid IP address: ${address}`);
}

// A new handle of the kind the descriptor is, opened over it.
function handleForDescriptor(fd, isServer) {
  const type = handleTypeOf(fd);
  if (type === 'PIPE') return new Pipe(isServer ? PipeConstants.SERVER : PipeConstants.SOCKET);
  if (type === 'TCP') return new TCP(isServer ? TCPConstants.SERVER : TCPConstants.SOCKET);
  throw codedError('ERR_INVALID_FD_TYPE', `Unsupported fd type: ${type}`);
}

function familyName(family) {
  if (family === 'ipv4' || family === 4) return 'IPv4';
  if (family === 'ipv6' || family === 6) return 'IPv6';
  return family;
}

// ---- Sockets ---------------------------------------------------------------------

// [options, callback] of connect(options[, cb]), connect(port[, host][,
// cb]) and connect(path[, cb]); listen takes the same forms, and listen(cb)
// alone listens on a free port. Callers take
// the two by index: a program may have replaced the array iterator.
function normalizeArgs(args) {
  if (args.length === 0) return [{}, null];
  const first = args[0];
  let options = {};
  if (typeof first === 'object' && first !== null) {
    options = first;
  } else if (typeof first === 'string' && !(+first >= 0 && `${+first}` === first)) {
    options.path = first;
  } else if (typeof first !== 'function') {
    options.port = first;
    if (args.length > 1 && typeof args[1] === 'string') options.host = args[1];
  }
  const last = args[args.length - 1];
  return [options, typeof last === 'function' ? last : null];
}

function emitCloseNT(socket) {
  socket.emit('close', false);
}

class Socket extends stream.Duplex {
  constructor(options) {
    if (typeof options === 'number') options = { fd: options };
    else if (options === undefined) options = {};
    else validateObject(options, 'options');
    const { fd, handle, allowHalfOpen = false, readable, writable, noDelay = false,
            keepAlive = false, keepAliveInitialDelay = 0, pauseOnCreate = false,
            manualStart = false, highWaterMark, readableHighWaterMark,
            writableHighWaterMark, signal, onread } = options;
    if (fd !== undefined) validateFd(fd, 'options.fd');
    if (signal !== undefined) lazyAbortSignals().validateAbortSignal(signal, 'options.signal');
    const userRead = onread === undefined || onread === null ? null : userReadOption(onread);
    validateNumber(keepAliveInitialDelay, 'options.keepAliveInitialDelay', 0);

    super({
      allowHalfOpen: Boolean(allowHalfOpen),
      readable: readable !== false,
      writable: writable !== false,
      emitClose: false,
      autoDestroy: true,
      decodeStrings: false,
      highWaterMark,
      readableHighWaterMark,
      writableHighWaterMark,
    });

    this.connecting = false;
    this._hadError = false;
    this._handle = null;
    this._host = null;
    this._pendingData = null;
    this._pendingEncoding = '';
    this._sockname = null;
    this._peername = null;
    this.server = null;
    this._server = null;
    this[kTimeout] = null;
    this[kBytesRead] = 0;
    this[kBytesWritten] = 0;
    this[kSetNoDelay] = Boolean(noDelay);
    this[kSetKeepAlive] = Boolean(keepAlive);
    this[kKeepAliveDelay] = MathTrunc(keepAliveInitialDelay / 1000);
    this[kUnref] = false;
    this[kUserRead] = userRead;

    if (handle !== undefined && handle !== null) {
      this._handle = handle;
    } else if (fd !== undefined) {
      this._handle = handleForDescriptor(fd, false);
      // A pipe's open throws; a TCP handle's returns the code.
      const err = this._handle.open(fd);
      if (err) throw errnoException(err, 'open');
    }
    if (this._handle !== null) initSocketHandle(this);

    if (this._handle !== null && readable !== false) {
      if (pauseOnCreate) {
        this._handle.reading = false;
        this._handle.readStop();
        this.pause();
      } else if (!manualStart) {
        this.read(0);
      }
    }
    if (signal !== undefined) {
      abortSignals.abortUntil(signal, this, 'close', () => this.destroy(abortError(signal.reason)));
    }
  }
}

let abortSignals;
function lazyAbortSignals() {
  abortSignals ??= require('internal/abort_controller');
  return abortSignals;
}

// The onread option: reads go into the caller's buffer (or the buffer its
// function gives for each read) instead of new ones, and its callback gets
// the byte count and that buffer; the callback answering false pauses the
// socket. No 'data' event is emitted then.
function userReadOption(onread) {
  validateObject(onread, 'options.onread');
  const { buffer, callback } = onread;
  if (typeof buffer !== 'function' && !isUint8Array(buffer)) {
    throw new ERR_INVALID_ARG_TYPE('options.onread.buffer', ['Buffer', 'Uint8Array', 'Function'],
                                   buffer);
  }
  validateFunction(callback, 'options.onread.callback');
  return { buffer, callback, current: null };
}

// The next buffer of the onread option: its own, or its function's answer.
function nextUserBuffer(socket) {
  const user = socket[kUserRead];
  const buffer = typeof user.buffer === 'function' ? user.buffer() : user.buffer;
  if (!isUint8Array(buffer) || TypedArrayPrototypeGetLength(buffer) === 0) {
    throw new ERR_INVALID_RETURN_VALUE('a non-empty Buffer or Uint8Array',
                                       'options.onread.buffer', buffer);
  }
  user.current = buffer;
  return buffer;
}

// The read callback of a handle reading into the onread buffers: what it
// returns is the buffer for the next read (undefined: the same one).
function onUserBufferRead() {
  const nread = streamBaseState[kReadBytesOrError];
  const socket = this[kOwner];
  if (nread <= 0 || socket === undefined || socket === null) {
    FunctionPrototypeCall(onStreamRead, this);
    return undefined;
  }
  if (socket.destroyed) return undefined;
  socket[kUpdateTimer]();
  const user = socket[kUserRead];
  if (FunctionPrototypeCall(user.callback, socket, nread, user.current) === false) {
    this.reading = false;
    this.readStop();
    socket._readableState.reading = false;
    socket.pause();
  }
  if (typeof user.buffer !== 'function') return undefined;
  try {
    return nextUserBuffer(socket);
  } catch (error) {
    socket.destroy(error);
    return undefined;
  }
}

function initSocketHandle(socket) {
  socket._undestroyed = true;
  const handle = socket._handle;
  handle[kOwner] = socket;
  if (socket[kUserRead] !== null) {
    // A buffer function that fails ends the socket as connect errors do,
    // after the call.
    let buffer;
    try {
      buffer = nextUserBuffer(socket);
    } catch (error) {
      handle.onread = noop;
      process.nextTick(() => socket.destroy(error));
      return;
    }
    handle.useUserBuffer(buffer);
    handle.onread = onUserBufferRead;
  } else {
    handle.onread = onStreamRead;
  }
  if (socket[kSetNoDelay] && typeof handle.setNoDelay === 'function') handle.setNoDelay(true);
  if (socket[kSetKeepAlive] && typeof handle.setKeepAlive === 'function') {
    handle.setKeepAlive(true, socket[kKeepAliveDelay]);
  }
}

Socket.prototype[kUpdateTimer] = function updateTimer() {
  const timer = this[kTimeout];
  if (timer !== null) timer.refresh();
};

Socket.prototype._read = function _read(n) {
  if (this.connecting || this._handle === null) {
    this.once('connect', () => this._read(n));
    return;
  }
  readStart(this, this._handle);
};

Socket.prototype._final = function _final(cb) {
  if (this.connecting) {
    this.once('connect', () => this._final(cb));
    return;
  }
  if (this._handle === null) {
    cb();
    return;
  }
  shutdownHandle(this._handle, cb);
};

Socket.prototype._writeGeneric = function _writeGeneric(writev, data, encoding, cb) {
  if (this.connecting) {
    this._pendingData = data;
    this._pendingEncoding = encoding;
    const onClose = () => cb(closedBeforeConnection());
    this.once('connect', () => {
      this.off('close', onClose);
      this._writeGeneric(writev, data, encoding, cb);
    });
    this.once('close', onClose);
    return;
  }
  this._pendingData = null;
  this._pendingEncoding = '';
  if (this._handle === null) {
    cb(socketClosed());
    return;
  }
  this[kUpdateTimer]();
  if (writev) writevGeneric(this._handle, data, cb);
  else writeGeneric(this._handle, data, encoding, cb);
};

Socket.prototype._write = function _write(data, encoding, cb) {
  this._writeGeneric(false, data, encoding, cb);
};

Socket.prototype._writev = function _writev(chunks, cb) {
  this._writeGeneric(true, chunks, '', cb);
};

Socket.prototype._destroy = function _destroy(exception, cb) {
  this.connecting = false;
  this._clearTimeout();
  const handle = this._handle;
  if (handle !== null) {
    this[kBytesRead] = handle.bytesRead;
    this[kBytesWritten] = handle.bytesWritten;
    const hadError = Boolean(exception);
    this._handle = null;
    this._sockname = null;
    handle.onread = noop;
    handle.close(() => this.emit('close', hadError));
    cb(exception);
  } else {
    cb(exception);
    process.nextTick(emitCloseNT, this);
  }
  const server = this._server;
  if (server !== null) {
    this._server = null;
    server._connections--;
    server._emitCloseIfDrained();
  }
};

Socket.prototype.destroySoon = function destroySoon() {
  if (this.writable) this.end();
  if (this.writableFinished) this.destroy();
  else this.once('finish', this.destroy);
};

Socket.prototype.resetAndDestroy = function resetAndDestroy() {
  const handle = this._handle;
  if (handle !== null && typeof handle.reset === 'function' && !this.connecting) {
    this._handle = null;
    handle.onread = noop;
    const err = handle.reset(() => this.emit('close', false));
    if (err) {
      this._handle = handle;
      this.destroy(errnoException(err, 'reset'));
      return this;
    }
    this.destroy();
    return this;
  }
  if (this.connecting) {
    this.once('connect', () => this.resetAndDestroy());
    return this;
  }
  this.destroy(codedError('ERR_SOCKET_CLOSED', 'Socket is closed'));
  return this;
};

Socket.prototype.connect = function connect(...args) {
  const { 0: options, 1: cb } = normalizeArgs(ArrayIsArray(args[0]) ? args[0] : args);
  if (this.connecting) {
    throw codedError('ERR_SOCKET_CONNECTING', 'Socket is already connecting');
  }
  const { path, port, host, localAddress, localPort, family, lookup } = options;
  if (path !== undefined) {
    validateString(path, 'options.path');
  } else {
    if (port === undefined) throw new ERR_MISSING_ARGS('options', 'port', 'path');
    if (host !== undefined && host !== null && typeof host !== 'string') {
      throw new ERR_INVALID_ARG_TYPE('options.host', 'string', host);
    }
    if (localAddress !== undefined && !isIP(localAddress)) throw invalidIp(localAddress);
    if (localPort !== undefined) validateInt32(localPort, 'options.localPort', 0, 65535);
    if (lookup !== undefined) validateFunction(lookup, 'options.lookup');
  }
  const portNumber = path === undefined ? validatePort(port) : undefined;
  // A socket that was closed may connect again, as a fresh one.
  if (this.destroyed) {
    this._handle = null;
    this._peername = null;
    this._sockname = null;
    this._undestroy();
  }
  if (cb !== null) this.once('connect', cb);

  if (this._handle === null) {
    this._handle = path !== undefined ? new Pipe(PipeConstants.SOCKET)
      : new TCP(TCPConstants.SOCKET);
    initSocketHandle(this);
  }
  this.connecting = true;
  if (this[kUnref]) this._handle.unref();

  if (path !== undefined) {
    process.nextTick(internalConnect, this, path);
    return this;
  }
  const hostName = host || 'localhost';
  this._host = hostName;
  const addressType = isIP(hostName);
  if (addressType !== 0) {
    process.nextTick(internalConnect, this, hostName, portNumber, addressType, localAddress,
                     localPort);
  } else {
    const asked = familyNumber(family);
    const wantFamily = asked === 4 || asked === 6 ? asked : 0;
    dns ??= require('dns');
    FunctionPrototypeCall(lookup ?? dns.lookup, undefined, hostName,
                          { family: wantFamily, all: false },
                          (err, address, resultFamily) => {
                            if (!this.connecting) return;
                            if (err) {
                              this.destroy(err);
                              return;
                            }
                            const type = isIP(address);
                            if (type === 0) {
                              this.destroy(invalidIp(address));
                              return;
                            }
                            internalConnect(this, address, portNumber, type, localAddress,
                                            localPort);
                          });
  }
  return this;
};

function internalConnect(socket, address, port, addressType, localAddress, localPort) {
  if (!socket.connecting || socket._handle === null) return;
  const handle = socket._handle;
  let err;
  if (addressType === 4 || addressType === 6) {
    if (localAddress !== undefined || localPort !== undefined) {
      const local = localAddress ?? (addressType === 4 ? '0.0.0.0' : '::');
      err = addressType === 4 ? handle.bind(local, localPort ?? 0)
        : handle.bind6(local, localPort ?? 0, 0);
      if (err) {
        socket.destroy(exceptionWithHostPort(err, 'bind', local, localPort));
        return;
      }
    }
    const req = new TCPConnectWrap();
    req.oncomplete = afterConnect;
    req.address = address;
    req.port = port;
    err = addressType === 4 ? handle.connect(req, address, port)
      : handle.connect6(req, address, port);
  } else {
    const req = new PipeConnectWrap();
    req.oncomplete = afterConnect;
    req.address = address;
    err = handle.connect(req, address);
  }
  if (err) socket.destroy(exceptionWithHostPort(err, 'connect', address, port));
}

function afterConnect(status, handle, req, readable, writable) {
  const socket = handle[kOwner];
  if (socket === undefined || socket === null || socket.destroyed) return;
  socket.connecting = false;
  socket._sockname = null;
  if (status !== 0) {
    socket.destroy(exceptionWithHostPort(status, 'connect', req.address, req.port));
    return;
  }
  if (socket.readable && !readable) {
    socket.push(null);
    socket.read();
  }
  if (socket.writable && !writable) socket.end();
  socket[kUpdateTimer]();
  socket.emit('connect');
  socket.emit('ready');
  if (readable && !socket.isPaused()) socket.read(0);
}

Socket.prototype.setTimeout = function setTimeout(msecs, callback) {
  validateNumber(msecs, 'msecs', 0);
  if (callback !== undefined) validateFunction(callback, 'callback');
  this._clearTimeout();
  if (msecs === 0) {
    if (callback !== undefined) this.removeListener('timeout', callback);
    return this;
  }
  this.timeout = msecs;
  const timer = timers.setTimeout(() => {
    if (!this.destroyed) this.emit('timeout');
  }, msecs);
  timer.unref();
  this[kTimeout] = timer;
  if (callback !== undefined) this.once('timeout', callback);
  return this;
};

Socket.prototype._clearTimeout = function _clearTimeout() {
  if (this[kTimeout] !== null) {
    timers.clearTimeout(this[kTimeout]);
    this[kTimeout] = null;
  }
};

Socket.prototype.setNoDelay = function setNoDelay(enable) {
  const flag = enable === undefined ? true : Boolean(enable);
  this[kSetNoDelay] = flag;
  if (this._handle !== null && typeof this._handle.setNoDelay === 'function') {
    this._handle.setNoDelay(flag);
  }
  return this;
};

Socket.prototype.setKeepAlive = function setKeepAlive(enable, initialDelay = 0) {
  validateNumber(initialDelay, 'initialDelay', 0);
  const flag = Boolean(enable);
  const seconds = MathTrunc(initialDelay / 1000);
  this[kSetKeepAlive] = flag;
  this[kKeepAliveDelay] = seconds;
  if (this._handle !== null && typeof this._handle.setKeepAlive === 'function') {
    this._handle.setKeepAlive(flag, seconds);
  }
  return this;
};

Socket.prototype.address = function address() {
  return this._getsockname();
};

Socket.prototype._getsockname = function _getsockname() {
  if (this._handle === null || typeof this._handle.getsockname !== 'function') return {};
  if (this._sockname === null) {
    const out = {};
    if (this._handle.getsockname(out) !== 0) return {};
    out.family = familyName(out.family);
    this._sockname = out;
  }
  return this._sockname;
};

Socket.prototype._getpeername = function _getpeername() {
  if (this._handle === null || typeof this._handle.getpeername !== 'function' ||
      this.connecting) {
    return this._peername ?? {};
  }
  if (this._peername === null) {
    const out = {};
    if (this._handle.getpeername(out) !== 0) return {};
    out.family = familyName(out.family);
    this._peername = out;
  }
  return this._peername;
};

Socket.prototype.ref = function ref() {
  this[kUnref] = false;
  if (this._handle !== null) this._handle.ref();
  return this;
};

Socket.prototype.unref = function unref() {
  this[kUnref] = true;
  if (this._handle !== null) this._handle.unref();
  return this;
};

const socketGetters = {
  remoteAddress() { return this._getpeername().address; },
  remoteFamily() { return this._getpeername().family; },
  remotePort() { return this._getpeername().port; },
  localAddress() { return this._getsockname().address; },
  localFamily() { return this._getsockname().family; },
  localPort() { return this._getsockname().port; },
  pending() { return this._handle === null || this.connecting; },
  readyState() {
    if (this.connecting) return 'opening';
    if (this.readable && this.writable) return 'open';
    if (this.readable && !this.writable) return 'readOnly';
    if (!this.readable && this.writable) return 'writeOnly';
    return 'closed';
  },
  bytesRead() { return this._handle !== null ? this._handle.bytesRead : this[kBytesRead]; },
  bytesWritten() {
    return this._handle !== null ? this._handle.bytesWritten : this[kBytesWritten];
  },
  bufferSize() { return this._handle !== null ? this.writableLength : undefined; },
  _connecting() { return this.connecting; },
};
// By index, not the array iterator: this module may first load after a
// program replaced it.
const socketGetterNames = ObjectKeys(socketGetters);
for (let i = 0; i < socketGetterNames.length; i++) {
  const name = socketGetterNames[i];
  ObjectDefineProperty(Socket.prototype, name, {
    get: socketGetters[name],
    configurable: true,
    enumerable: false,
  });
}

function connect(...args) {
  const options = normalizeArgs(args)[0];
  const socket = new Socket(options);
  if (options.timeout) socket.setTimeout(options.timeout);
  return ReflectApply(Socket.prototype.connect, socket, args);
}

// ---- Servers ---------------------------------------------------------------------

class Server extends EventEmitter {
  constructor(options, connectionListener) {
    super();
    if (typeof options === 'function') {
      connectionListener = options;
      options = {};
    } else if (options === undefined || options === null) {
      options = {};
    } else {
      validateObject(options, 'options');
    }
    if (connectionListener !== undefined) {
      validateFunction(connectionListener, 'connectionListener');
      this.on('connection', connectionListener);
    }
    const { allowHalfOpen = false, pauseOnConnect = false, noDelay = false, keepAlive = false,
            keepAliveInitialDelay = 0 } = options;
    validateNumber(keepAliveInitialDelay, 'options.keepAliveInitialDelay', 0);
    this._connections = 0;
    this._handle = null;
    this._pipeName = undefined;
    this.maxConnections = undefined;
    this.allowHalfOpen = Boolean(allowHalfOpen);
    this.pauseOnConnect = Boolean(pauseOnConnect);
    this[kServerOptions] = {
      noDelay: Boolean(noDelay),
      keepAlive: Boolean(keepAlive),
      keepAliveInitialDelay,
    };
    this[kUnref] = false;
  }
}

function onConnection(status, clientHandle) {
  const server = this[kOwner];
  if (status < 0) {
    server.emit('error', errnoException(status, 'accept'));
    return;
  }
  if (server.maxConnections !== undefined && server._connections >= server.maxConnections) {
    clientHandle.close();
    server.emit('drop', {});
    return;
  }
  const options = server[kServerOptions];
  const socket = new Socket({
    handle: clientHandle,
    allowHalfOpen: server.allowHalfOpen,
    pauseOnCreate: server.pauseOnConnect,
    noDelay: options.noDelay,
    keepAlive: options.keepAlive,
    keepAliveInitialDelay: options.keepAliveInitialDelay,
  });
  server._connections++;
  socket.server = server;
  socket._server = server;
  server.emit('connection', socket);
}

// A listening handle: a pipe bound to `address` (addressType -1) or a TCP
// handle bound to address and port; the libuv code when that failed.
function createServerHandle(address, port, addressType, flags) {
  let handle;
  let err;
  if (addressType === -1) {
    handle = new Pipe(PipeConstants.SERVER);
    err = handle.bind(address);
  } else {
    handle = new TCP(TCPConstants.SERVER);
    err = addressType === 6 ? handle.bind6(address, port, flags) : handle.bind(address, port);
  }
  if (err) {
    handle.close();
    return err;
  }
  return handle;
}

function emitErrorNT(server, error) {
  server.emit('error', error);
}

function emitListeningNT(server) {
  if (server._handle !== null) server.emit('listening');
}

Server.prototype._listen2 = function _listen2(address, port, addressType, backlog, flags,
                                               options) {
  let handle;
  if (addressType === -1) {
    handle = createServerHandle(address, 0, -1, 0);
  } else if (address === null) {
    // No address: every interface, over IPv6 where the system has it.
    handle = createServerHandle('::', port, 6, flags);
    if (typeof handle === 'number') {
      handle = createServerHandle('0.0.0.0', port, 4, 0);
      address = '0.0.0.0';
    } else {
      address = '::';
    }
  } else {
    handle = createServerHandle(address, port, addressType, flags);
  }
  if (typeof handle === 'number') {
    process.nextTick(emitErrorNT, this,
                     exceptionWithHostPort(handle, 'listen', address, port, true));
    return;
  }
  handle.onconnection = onConnection;
  handle[kOwner] = this;
  const err = handle.listen(backlog);
  if (err) {
    handle.close();
    process.nextTick(emitErrorNT, this,
                     exceptionWithHostPort(err, 'listen', address, port, true));
    return;
  }
  if (addressType === -1) {
    this._pipeName = address;
    // Who may connect to the socket file besides its owner.
    let mode = 0;
    if (options.readableAll) mode |= PipeConstants.UV_READABLE;
    if (options.writableAll) mode |= PipeConstants.UV_WRITABLE;
    if (mode !== 0) {
      const chmodErr = handle.fchmod(mode);
      if (chmodErr) {
        handle.close();
        throw errnoException(chmodErr, 'uv_pipe_chmod');
      }
    }
  }
  this._handle = handle;
  if (this[kUnref]) handle.unref();
  process.nextTick(emitListeningNT, this);
};

// Listens on `handle`, a bound TCP or pipe handle that another process
// sent; the libuv failure is thrown.
Server.prototype[kListenOnHandle] = function listenOnHandle(handle) {
  const err = handle.listen(kDefaultBacklog);
  if (err) {
    handle.close();
    throw errnoException(err, 'listen');
  }
  handle.onconnection = onConnection;
  handle[kOwner] = this;
  this._handle = handle;
  process.nextTick(emitListeningNT, this);
};

Server.prototype.listen = function listen(...args) {
  const { 0: options, 1: cb } = normalizeArgs(args);
  if (this._handle !== null) {
    throw codedError('ERR_SERVER_ALREADY_LISTEN',
                     'Listen method has been called more than once without closing.');
  }
  // Each option is read once.
  const { path, host, port: portOption, backlog: backlogOption, ipv6Only = false, readableAll,
          writableAll, signal } = options;
  if (signal !== undefined) lazyAbortSignals().validateAbortSignal(signal, 'options.signal');
  // Once the arguments are taken, an abort of `signal` closes the server.
  const closeOnAbort = () => {
    if (signal !== undefined) abortSignals.abortUntil(signal, this, 'close', () => this.close());
  };
  // listen(port, host, backlog, cb) and listen(port, backlog, cb): the
  // number after the host or port is the backlog.
  let backlog = backlogOption;
  if (backlog === undefined && typeof args[0] !== 'object') {
    const position = typeof args[1] === 'string' ? 2 : 1;
    if (typeof args[position] === 'number') backlog = args[position];
  }
  if (backlog === undefined) backlog = kDefaultBacklog;
  validateInt32(backlog, 'backlog', 0);
  const pipeMode = { readableAll, writableAll };

  if (path !== undefined) {
    validateString(path, 'options.path');
    if (cb !== null) this.once('listening', cb);
    closeOnAbort();
    this._listen2(path, 0, -1, backlog, 0, pipeMode);
    return this;
  }
  if (portOption === undefined && host === undefined && typeof args[0] === 'object' &&
      args[0] !== null) {
    throw new ERR_INVALID_ARG_VALUE('options', options, 'must have the property "port" or "path"');
  }
  const port = portOption === undefined || portOption === null ? 0
    : validatePort(portOption, 'options.port');
  if (host !== undefined && host !== null && host !== '') validateString(host, 'options.host');
  if (cb !== null) this.once('listening', cb);
  closeOnAbort();
  const flags = ipv6Only ? TCPConstants.UV_TCP_IPV6ONLY : 0;
  if (host === undefined || host === null || host === '') {
    this._listen2(null, port, 6, backlog, flags, pipeMode);
    return this;
  }
  const address = host === 'localhost' ? '127.0.0.1' : host;
  const addressType = isIP(address);
  if (addressType === 0) {
    process.nextTick(emitErrorNT, this, hostLookupError(host));
    return this;
  }
  this._listen2(address, port, addressType, backlog, flags, pipeMode);
  return this;
};

Server.prototype.address = function address() {
  if (this._handle === null) return null;
  if (this._pipeName !== undefined) return this._pipeName;
  const out = {};
  const err = this._handle.getsockname(out);
  if (err) throw errnoException(err, 'address');
  out.family = familyName(out.family);
  return out;
};

Server.prototype.close = function close(cb) {
  if (typeof cb === 'function') {
    if (this._handle === null) {
      this.once('close', () => cb(codedError('ERR_SERVER_NOT_RUNNING',
                                             'Server is not running.')));
    } else {
      this.once('close', cb);
    }
  }
  if (this._handle !== null) {
    this._handle.close();
    this._handle = null;
  }
  this._emitCloseIfDrained();
  return this;
};

Server.prototype._emitCloseIfDrained = function _emitCloseIfDrained() {
  if (this._handle !== null || this._connections > 0) return;
  process.nextTick(() => this.emit('close'));
};

Server.prototype.getConnections = function getConnections(cb) {
  validateFunction(cb, 'callback');
  process.nextTick(cb, null, this._connections);
  return this;
};

Server.prototype.ref = function ref() {
  this[kUnref] = false;
  if (this._handle !== null) this._handle.ref();
  return this;
};

Server.prototype.unref = function unref() {
  this[kUnref] = true;
  if (this._handle !== null) this._handle.unref();
  return this;
};

ObjectDefineProperty(Server.prototype, 'listening', {
  get() { return this._handle !== null; },
  configurable: true,
  enumerable: true,
});

function createServer(options, connectionListener) {
  return new Server(options, connectionListener);
}

// ---- Addresses -----------------------------------------------------------------

const { AF_INET, AF_INET6 } = addressBinding;

function familyOption(value, name) {
  if (value === 'ipv4' || value === 'IPv4' || value === undefined) return 'ipv4';
  if (value === 'ipv6' || value === 'IPv6') return 'ipv6';
  throw new ERR_INVALID_ARG_VALUE(name, value, "must be 'ipv4' or 'ipv6'");
}

let nativeAddressOf;

class SocketAddress extends ScriptTransferable {
  #native;
  #detail;

  static isSocketAddress(value) {
    return typeof value === 'object' && value !== null && #native in value;
  }

  static parse(input) {
    validateString(input, 'input');
    let address = input;
    let port = 0;
    const bracket = RegExpPrototypeExec(/^\[([^\]]+)\](?::(\d+))?$/, input);
    if (bracket !== null) {
      address = bracket[1];
      port = bracket[2] === undefined ? 0 : +bracket[2];
    } else {
      const withPort = RegExpPrototypeExec(/^([^:]+):(\d+)$/, input);
      if (withPort !== null) {
        address = withPort[1];
        port = +withPort[2];
      }
    }
    const family = isIPv6(address) ? 'ipv6' : isIPv4(address) ? 'ipv4' : undefined;
    if (family === undefined || port > 65535) return undefined;
    return new SocketAddress({ address, port, family });
  }

  constructor(options = {}) {
    super();
    if (options === kDeserializing) return;
    validateObject(options, 'options');
    const family = familyOption(options.family, 'options.family');
    const { address = family === 'ipv4' ? '127.0.0.1' : '::', port = 0, flowlabel = 0 } = options;
    validateString(address, 'options.address');
    const portNumber = validatePort(port, 'options.port');
    validateUint32(flowlabel, 'options.flowlabel');
    if (flowlabel > 0xFFFFF) {
      throw new ERR_OUT_OF_RANGE('options.flowlabel', '>= 0 && <= 1048575', flowlabel);
    }
    if (!(family === 'ipv4' ? isIPv4(address) : isIPv6(address))) {
      throw new ERR_INVALID_ARG_VALUE('options.address', address);
    }
    this.#native = new addressBinding.SocketAddress(address, portNumber,
                                                    family === 'ipv4' ? AF_INET : AF_INET6,
                                                    flowlabel);
    this.#detail = this.#native.detail({});
  }

  get address() { return this.#detail.address; }
  get port() { return this.#detail.port; }
  get family() { return this.#detail.family === AF_INET ? 'ipv4' : 'ipv6'; }
  get flowlabel() { return this.#detail.flow_label; }

  static {
    nativeAddressOf = (value) => value.#native;
  }

  [kClone]() {
    return { data: { native: this.#native }, deserializeInfo: 'net:SocketAddress' };
  }

  [kDeserialize]({ native }) {
    this.#native = native;
    this.#detail = native.detail({});
  }

  toJSON() {
    return { address: this.address, port: this.port, family: this.family,
             flowlabel: this.flowlabel };
  }
}

function nativeAddress(value, type, name) {
  if (SocketAddress.isSocketAddress(value)) return nativeAddressOf(value);
  if (typeof value !== 'string') {
    throw new ERR_INVALID_ARG_TYPE(name, ['string', 'SocketAddress'], value);
  }
  const family = familyOption(type, 'type');
  if (!(family === 'ipv4' ? isIPv4(value) : isIPv6(value))) {
    throw new ERR_INVALID_ARG_VALUE(name, value);
  }
  return new addressBinding.SocketAddress(value, 0, family === 'ipv4' ? AF_INET : AF_INET6, 0);
}

class BlockList extends ScriptTransferable {
  #native = new addressBinding.BlockList();

  [kClone]() {
    return { data: { native: this.#native }, deserializeInfo: 'net:BlockList' };
  }

  [kDeserialize]({ native }) {
    this.#native = native;
  }

  static isBlockList(value) {
    return typeof value === 'object' && value !== null && #native in value;
  }

  addAddress(address, family = 'ipv4') {
    this.#native.addAddress(nativeAddress(address, family, 'address'));
  }

  addRange(start, end, family = 'ipv4') {
    const from = nativeAddress(start, family, 'start');
    const to = nativeAddress(end, family, 'end');
    if (!this.#native.addRange(from, to)) {
      throw new ERR_INVALID_ARG_VALUE('start', start, 'must come before end');
    }
  }

  addSubnet(network, prefix, family = 'ipv4') {
    const net = nativeAddress(network, family, 'network');
    const isV4 = SocketAddress.isSocketAddress(network) ? network.family === 'ipv4'
      : familyOption(family, 'type') === 'ipv4';
    validateInt32(prefix, 'prefix', 0, isV4 ? 32 : 128);
    this.#native.addSubnet(net, prefix);
  }

  check(address, family = 'ipv4') {
    let native;
    try {
      native = nativeAddress(address, family, 'address');
    } catch (error) {
      if (error?.code === 'ERR_INVALID_ARG_VALUE') return false;
      throw error;
    }
    return this.#native.check(native);
  }

  get rules() {
    return this.#native.getRules();
  }
}

module.exports = {
  BlockList,
  SocketAddress,
  Server,
  Socket,
  Stream: Socket,
  connect,
  createConnection: connect,
  createServer,
  isIP,
  isIPv4,
  isIPv6,
};
