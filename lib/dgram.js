'use strict';

// The datagram module: UDP sockets for IPv4 ('udp4') and IPv6 ('udp6') over
// the native UDP handle. A socket binds (to an address and port, or opens a
// descriptor), may connect to one peer, sends datagrams with an optional
// callback, and says 'message' for each datagram it receives, 'listening'
// once bound, 'connect', 'error' and 'close'.
//
// Easy to get wrong:
//  - A socket binds itself (any address, a free port) on its first send or
//    connect. Sends and a connect made before it is bound, and sends made
//    while it connects, wait in a queue and go in order once it is ready
//    (a send to a host name then waits for its own look-up).
//  - The binding answers a send with size + 1 when the datagram went at
//    once (the callback then gets the size on the next tick), with 0 when it
//    was queued (req.oncomplete follows), or with a negative code, which
//    goes to the send's callback; a send without a callback has nowhere to
//    report it.
//  - A numeric address is used as it is; a host name is looked up with
//    dns.lookup (or the socket's `lookup` option) in the socket's family.
//    Binding defaults to the family's any address, connecting and sending
//    to its loopback address.
//  - Errors of calls made on the socket's own initiative (a bind or connect
//    without a callback, a receive) go to its 'error' event, always on a
//    later tick than the call.

const { ArrayIsArray, FunctionPrototypeCall, Symbol } = intrinsics;
const EventEmitter = require('events');
const { Buffer } = require('buffer');
const { UDP, UDPSendWrap, constants: { UV_UDP_IPV6ONLY, UV_UDP_REUSEADDR } } =
  internalBinding('udp_wrap');
const { owner_symbol: kOwner } = internalBinding('symbols');
const { handleTypeOf } = internalBinding('util');
const { codedError, codes: { ERR_BUFFER_OUT_OF_BOUNDS, ERR_INVALID_ARG_TYPE, ERR_MISSING_ARGS } } =
  require('internal/errors');
const { isView, validateFunction, validateNumber, validateString, validateUint32, viewBuffer,
        viewByteLength, viewByteOffset } = require('internal/validators');
const { errnoException, exceptionWithHostPort, isIP, kBindOnHandle, validateFd, validatePort } =
  require('internal/net');

const kState = Symbol('kState');

const kUnbound = 0;
const kBinding = 1;
const kBound = 2;

const kDisconnected = 0;
const kConnecting = 1;
const kConnected = 2;

const kBytesTypes = ['Buffer', 'TypedArray', 'DataView', 'string'];

let dns;
let abortSignals;

const badType = () => codedError('ERR_SOCKET_BAD_TYPE',
                                 'Bad socket type specified. Valid types are: udp4, udp6');
const alreadyBound = () => codedError('ERR_SOCKET_ALREADY_BOUND', 'Socket is already bound');
const notRunning = () => codedError('ERR_SOCKET_DGRAM_NOT_RUNNING', 'Socket is not running');
const isConnected = () => codedError('ERR_SOCKET_DGRAM_IS_CONNECTED',
                                     'Socket is already connected');
const notConnected = () => codedError('ERR_SOCKET_DGRAM_NOT_CONNECTED',
                                      'Socket is not connected');
const badBufferSize = () => codedError('ERR_SOCKET_BAD_BUFFER_SIZE',
                                       'Buffer size must be a positive integer');

// The error of a failed buffer-size call, from the fields the binding wrote.
function bufferSizeError(context) {
  const error = codedError('ERR_SOCKET_BUFFER_SIZE',
                           `Could not get or set buffer size: ${context.syscall} returned ` +
                           `${context.code} (${context.message})`);
  error.info = context;
  error.errno = context.errno;
  error.syscall = context.syscall;
  return error;
}

// The binding names families 'ipv4' and 'ipv6'; sockets say 'IPv4', 'IPv6'.
function namedFamily(name) {
  if (name.family === 'ipv4') name.family = 'IPv4';
  else if (name.family === 'ipv6') name.family = 'IPv6';
  return name;
}

function healthCheck(socket) {
  if (socket._handle === null) throw notRunning();
}

function onMessage(nread, handle, buffer, sender) {
  const socket = handle[kOwner];
  if (socket === undefined || socket === null) return;
  if (nread < 0) {
    socket.emit('error', errnoException(nread, 'recvmsg'));
    return;
  }
  namedFamily(sender);
  sender.size = buffer.length;
  socket.emit('message', buffer, sender);
}

// A datagram whose sender could not be named.
function onError(nread, handle, error) {
  handle[kOwner]?.emit('error', error);
}

class Socket extends EventEmitter {
  constructor(type, listener) {
    super();
    let options;
    if (typeof type === 'object' && type !== null) {
      options = type;
      type = options.type;
    }
    if (type !== 'udp4' && type !== 'udp6') throw badType();
    const { reuseAddr = false, ipv6Only = false, recvBufferSize, sendBufferSize, lookup,
            signal } = options ?? {};
    if (recvBufferSize !== undefined) validateUint32(recvBufferSize, 'options.recvBufferSize');
    if (sendBufferSize !== undefined) validateUint32(sendBufferSize, 'options.sendBufferSize');
    if (lookup !== undefined) validateFunction(lookup, 'options.lookup');
    if (signal !== undefined) {
      abortSignals ??= require('internal/abort_controller');
      abortSignals.validateAbortSignal(signal, 'options.signal');
    }

    this.type = type;
    this._handle = null;
    this[kState] = {
      bindState: kUnbound,
      connectState: kDisconnected,
      queue: null,
      reuseAddr: !!reuseAddr,
      ipv6Only: !!ipv6Only,
      recvBufferSize,
      sendBufferSize,
      lookup: lookup ?? null,
    };
    this._handle = newHandle(this);
    if (typeof listener === 'function') this.on('message', listener);

    if (signal !== undefined) {
      if (signal.aborted) {
        process.nextTick(() => {
          if (this._handle !== null) this.close();
        });
      } else {
        const step = () => {
          if (this._handle !== null) this.close();
        };
        abortSignals.onAbort(signal, step);
        this.once('close', () => abortSignals.offAbort(signal, step));
      }
    }
  }

  // bind([port][, address][, callback]) or bind(options[, callback]), where
  // options has port, address, exclusive (accepted: there are no worker
  // processes to share with) and fd.
  bind(port, address, callback) {
    healthCheck(this);
    const state = this[kState];
    if (state.bindState !== kUnbound) throw alreadyBound();
    let fd;
    if (port !== null && typeof port === 'object') {
      callback = address;
      ({ fd, address } = port);
      port = port.port;
    } else if (typeof port === 'function') {
      callback = port;
      port = undefined;
      address = undefined;
    } else if (typeof address === 'function') {
      callback = address;
      address = undefined;
    }
    if (fd !== undefined) {
      validateFd(fd, 'options.fd');
      const type = handleTypeOf(fd);
      if (type !== 'UDP') {
        throw codedError('ERR_INVALID_FD_TYPE', `Unsupported fd type: ${type}`);
      }
    } else {
      port = port === undefined || port === null ? 0 : validatePort(port);
      if (address !== undefined && address !== null && typeof address !== 'string') {
        throw new ERR_INVALID_ARG_TYPE('address', 'string', address);
      }
    }
    if (typeof callback !== 'function') callback = undefined;
    if (callback !== undefined) this.once('listening', callback);
    state.bindState = kBinding;

    if (fd !== undefined) {
      const err = this._handle.open(fd);
      if (err) {
        state.bindState = kUnbound;
        if (callback !== undefined) this.removeListener('listening', callback);
        throw errnoException(err, 'open');
      }
      process.nextTick(startListening, this);
      return this;
    }
    const host = address || (this.type === 'udp4' ? '0.0.0.0' : '::');
    lookupAddress(this, host, (error, ip) => {
      const handle = this._handle;
      if (handle === null) return;
      if (!error) {
        let flags = 0;
        if (state.reuseAddr) flags |= UV_UDP_REUSEADDR;
        if (state.ipv6Only) flags |= UV_UDP_IPV6ONLY;
        const err = this.type === 'udp4' ? handle.bind(ip, port, flags)
          : handle.bind6(ip, port, flags);
        if (err) error = exceptionWithHostPort(err, 'bind', ip, port);
      }
      if (error) {
        state.bindState = kUnbound;
        if (callback !== undefined) this.removeListener('listening', callback);
        this.emit('error', error);
        return;
      }
      startListening(this);
    });
    return this;
  }

  connect(port, address, callback) {
    port = validatePort(port, 'Port', false);
    if (typeof address === 'function') {
      callback = address;
      address = '';
    } else if (address === undefined || address === null) {
      address = '';
    }
    validateString(address, 'address');
    if (callback !== undefined) validateFunction(callback, 'callback');
    healthCheck(this);
    const state = this[kState];
    if (state.connectState !== kDisconnected) throw isConnected();
    state.connectState = kConnecting;
    if (callback !== undefined) this.once('connect', callback);
    if (state.bindState === kUnbound) this.bind({ port: 0, exclusive: true });
    whenBound(this, () => startConnect(this, port, address, callback));
    return this;
  }

  disconnect() {
    healthCheck(this);
    const state = this[kState];
    if (state.connectState !== kConnected) throw notConnected();
    const err = this._handle.disconnect();
    if (err) throw errnoException(err, 'connect');
    state.connectState = kDisconnected;
  }

  // send(msg[, offset, length][, port][, address][, callback]): the port
  // and address only on a socket that is not connected; msg a string, a
  // view or an array of them, sent as one datagram.
  send(buffer, offset, length, port, address, callback) {
    const state = this[kState];
    const connected = state.connectState !== kDisconnected;
    if (!connected) {
      if (address || (port && typeof port !== 'function')) {
        buffer = sliceBuffer(buffer, offset, length);
      } else {
        callback = port;
        port = offset;
        address = length;
      }
    } else {
      if (typeof length === 'number') {
        buffer = sliceBuffer(buffer, offset, length);
        if (typeof port === 'function') {
          callback = port;
          port = null;
        }
      } else {
        callback = offset;
      }
      if (port || address) throw isConnected();
    }
    const list = bytesList(buffer);
    if (!connected) {
      port = validatePort(port, 'Port', false);
      if (typeof address === 'function') {
        callback = address;
        address = undefined;
      } else if (address !== undefined && address !== null && typeof address !== 'string') {
        throw new ERR_INVALID_ARG_TYPE('address', ['string', 'falsy'], address);
      }
    } else {
      port = undefined;
      address = undefined;
    }
    if (typeof callback !== 'function') callback = undefined;
    healthCheck(this);
    if (state.bindState === kUnbound) this.bind({ port: 0, exclusive: true });
    if (list.length === 0) list[0] = Buffer.alloc(0);
    startSend(this, list, port, address || '', callback);
  }

  close(callback) {
    healthCheck(this);
    if (typeof callback === 'function') this.on('close', callback);
    const handle = this._handle;
    this._handle = null;
    handle.close();
    // What waited for the socket learns that it is gone.
    flushQueue(this);
    process.nextTick(() => this.emit('close'));
    return this;
  }

  address() {
    healthCheck(this);
    const out = {};
    const err = this._handle.getsockname(out);
    if (err) throw errnoException(err, 'getsockname');
    return namedFamily(out);
  }

  remoteAddress() {
    healthCheck(this);
    if (this[kState].connectState !== kConnected) throw notConnected();
    const out = {};
    const err = this._handle.getpeername(out);
    if (err) throw errnoException(err, 'getpeername');
    return namedFamily(out);
  }

  setBroadcast(flag) {
    healthCheck(this);
    const err = this._handle.setBroadcast(flag ? 1 : 0);
    if (err) throw errnoException(err, 'setBroadcast');
  }

  setTTL(ttl) {
    validateNumber(ttl, 'ttl');
    healthCheck(this);
    const err = this._handle.setTTL(ttl);
    if (err) throw errnoException(err, 'setTTL');
    return ttl;
  }

  setMulticastTTL(ttl) {
    validateNumber(ttl, 'ttl');
    healthCheck(this);
    const err = this._handle.setMulticastTTL(ttl);
    if (err) throw errnoException(err, 'setMulticastTTL');
    return ttl;
  }

  setMulticastLoopback(flag) {
    healthCheck(this);
    const err = this._handle.setMulticastLoopback(flag ? 1 : 0);
    if (err) throw errnoException(err, 'setMulticastLoopback');
    return flag;
  }

  setMulticastInterface(interfaceAddress) {
    healthCheck(this);
    validateString(interfaceAddress, 'interfaceAddress');
    const err = this._handle.setMulticastInterface(interfaceAddress);
    if (err) throw errnoException(err, 'setMulticastInterface');
  }

  addMembership(multicastAddress, interfaceAddress) {
    setMembership(this, 'addMembership', multicastAddress, interfaceAddress);
  }

  dropMembership(multicastAddress, interfaceAddress) {
    setMembership(this, 'dropMembership', multicastAddress, interfaceAddress);
  }

  addSourceSpecificMembership(sourceAddress, groupAddress, interfaceAddress) {
    setSourceMembership(this, 'addSourceSpecificMembership', sourceAddress, groupAddress,
                        interfaceAddress);
  }

  dropSourceSpecificMembership(sourceAddress, groupAddress, interfaceAddress) {
    setSourceMembership(this, 'dropSourceSpecificMembership', sourceAddress, groupAddress,
                        interfaceAddress);
  }

  ref() {
    this._handle?.ref();
    return this;
  }

  unref() {
    this._handle?.unref();
    return this;
  }

  setRecvBufferSize(size) {
    bufferSize(this, size, true);
  }

  setSendBufferSize(size) {
    bufferSize(this, size, false);
  }

  getRecvBufferSize() {
    return bufferSize(this, 0, true);
  }

  getSendBufferSize() {
    return bufferSize(this, 0, false);
  }
}

function newHandle(socket, handle = new UDP()) {
  handle[kOwner] = socket;
  handle.onmessage = onMessage;
  handle.onerror = onError;
  return handle;
}

// A bound UDP handle that came over a message channel becomes this
// socket's, in place of the unbound one it was made with; the socket is
// bound at once. False, and nothing done, for a handle of another kind.
Socket.prototype[kBindOnHandle] = function bindOnHandle(handle) {
  if (!(handle instanceof UDP)) return false;
  this._handle.close();
  this._handle = newHandle(this, handle);
  this[kState].bindState = kBinding;
  startListening(this);
  return true;
};

// Runs `step` once the socket is bound, in order with the others waiting.
function whenBound(socket, step) {
  const state = socket[kState];
  if (state.bindState === kBound && state.queue === null) {
    step();
    return;
  }
  (state.queue ??= []).push(step);
}

function flushQueue(socket) {
  const state = socket[kState];
  const queue = state.queue;
  state.queue = null;
  if (queue === null) return;
  for (let i = 0; i < queue.length; i++) queue[i]();
}

function startListening(socket) {
  const handle = socket._handle;
  if (handle === null) return;
  const state = socket[kState];
  const err = handle.recvStart();
  if (err) {
    state.bindState = kUnbound;
    socket.emit('error', errnoException(err, 'recvStart'));
    return;
  }
  state.bindState = kBound;
  try {
    if (state.recvBufferSize !== undefined) bufferSize(socket, state.recvBufferSize, true);
    if (state.sendBufferSize !== undefined) bufferSize(socket, state.sendBufferSize, false);
  } catch (error) {
    socket.emit('error', error);
    return;
  }
  socket.emit('listening');
  flushQueue(socket);
}

// `callback(error, ip)` for `host` in the socket's family, on a later tick.
function lookupAddress(socket, host, callback) {
  const family = socket.type === 'udp4' ? 4 : 6;
  const { lookup } = socket[kState];
  if (lookup === null) {
    if (isIP(host) !== 0) {
      process.nextTick(callback, null, host);
      return;
    }
    dns ??= require('dns');
    dns.lookup(host, family, callback);
    return;
  }
  FunctionPrototypeCall(lookup, undefined, host, family, callback);
}

// A failed connect goes to `callback` when there is one, else to 'error'.
function startConnect(socket, port, address, callback) {
  const loopback = socket.type === 'udp4' ? '127.0.0.1' : '::1';
  lookupAddress(socket, address || loopback, (error, ip) => {
    const handle = socket._handle;
    if (handle === null) return;
    const state = socket[kState];
    if (!error) {
      const err = socket.type === 'udp4' ? handle.connect(ip, port) : handle.connect6(ip, port);
      if (err) error = exceptionWithHostPort(err, 'connect', address || loopback, port);
    }
    if (error) {
      state.connectState = kDisconnected;
      if (callback !== undefined) socket.removeListener('connect', callback);
      failSend(socket, error, callback);
    } else {
      state.connectState = kConnected;
      process.nextTick(() => socket.emit('connect'));
    }
    flushQueue(socket);
  });
}

// Sends once the socket is bound (and done connecting); `port` is undefined
// for a connected socket.
function startSend(socket, list, port, address, callback) {
  if (socket._handle === null) {
    if (callback !== undefined) process.nextTick(callback, notRunning());
    return;
  }
  const state = socket[kState];
  if (state.bindState !== kBound || state.connectState === kConnecting || state.queue !== null) {
    (state.queue ??= []).push(() => startSend(socket, list, port, address, callback));
    return;
  }
  if (port === undefined) {
    if (state.connectState !== kConnected) {
      failSend(socket, notConnected(), callback);
      return;
    }
    doSend(socket, list, undefined, undefined, undefined, callback);
    return;
  }
  // A numeric address needs no look-up: the datagram goes now.
  const host = address || (socket.type === 'udp4' ? '127.0.0.1' : '::1');
  if (state.lookup === null && isIP(host) !== 0) {
    doSend(socket, list, host, address, port, callback);
    return;
  }
  lookupAddress(socket, host, (error, ip) => {
    if (error) failSend(socket, error, callback);
    else doSend(socket, list, ip, address, port, callback);
  });
}

// `error` to `callback`, or else to 'error', on the next tick.
function failSend(socket, error, callback) {
  if (callback !== undefined) process.nextTick(callback, error);
  else process.nextTick(() => socket.emit('error', error));
}

function doSend(socket, list, ip, address, port, callback) {
  const handle = socket._handle;
  if (handle === null) {
    if (callback !== undefined) process.nextTick(callback, notRunning());
    return;
  }
  const req = new UDPSendWrap();
  req.address = address;
  req.port = port;
  if (callback !== undefined) {
    req.callback = callback;
    req.oncomplete = afterSend;
  }
  const hasCallback = callback !== undefined;
  const v4 = socket.type === 'udp4';
  let result;
  if (port === undefined) {
    result = v4 ? handle.send(req, list, list.length, hasCallback)
      : handle.send6(req, list, list.length, hasCallback);
  } else {
    result = v4 ? handle.send(req, list, list.length, port, ip, hasCallback)
      : handle.send6(req, list, list.length, port, ip, hasCallback);
  }
  if (callback === undefined || result === 0) return;
  if (result < 0) process.nextTick(callback, exceptionWithHostPort(result, 'send', address, port));
  else process.nextTick(callback, null, result - 1);
}

// Called with the request as `this`.
function afterSend(status, size) {
  const callback = this.callback;
  if (status < 0) callback(exceptionWithHostPort(status, 'send', this.address, this.port));
  else callback(null, size);
}

function toBytes(chunk) {
  if (typeof chunk === 'string') return Buffer.from(chunk);
  return isView(chunk) ? chunk : null;
}

// A fresh array of the views to send (strings made into buffers).
function bytesList(buffer) {
  if (!ArrayIsArray(buffer)) {
    const bytes = toBytes(buffer);
    if (bytes === null) throw new ERR_INVALID_ARG_TYPE('buffer', kBytesTypes, buffer);
    return [bytes];
  }
  const count = buffer.length;
  const list = [];
  for (let i = 0; i < count; i++) {
    const bytes = toBytes(buffer[i]);
    if (bytes === null) throw new ERR_INVALID_ARG_TYPE(`buffer[${i}]`, kBytesTypes, buffer[i]);
    list[i] = bytes;
  }
  return list;
}

// `length` bytes of `buffer` from `offset`.
function sliceBuffer(buffer, offset, length) {
  if (typeof buffer === 'string') buffer = Buffer.from(buffer);
  else if (!isView(buffer)) throw new ERR_INVALID_ARG_TYPE('buffer', kBytesTypes, buffer);
  offset >>>= 0;
  length >>>= 0;
  const size = viewByteLength(buffer);
  if (offset > size) throw new ERR_BUFFER_OUT_OF_BOUNDS('offset');
  if (offset + length > size) throw new ERR_BUFFER_OUT_OF_BOUNDS('length');
  return Buffer.from(viewBuffer(buffer), viewByteOffset(buffer) + offset, length);
}

function setMembership(socket, method, multicastAddress, interfaceAddress) {
  healthCheck(socket);
  if (!multicastAddress) throw new ERR_MISSING_ARGS('multicastAddress');
  validateString(multicastAddress, 'multicastAddress');
  if (interfaceAddress !== undefined && interfaceAddress !== null) {
    validateString(interfaceAddress, 'interfaceAddress');
  }
  const err = socket._handle[method](multicastAddress, interfaceAddress);
  if (err) throw errnoException(err, method);
}

function setSourceMembership(socket, method, sourceAddress, groupAddress, interfaceAddress) {
  healthCheck(socket);
  validateString(sourceAddress, 'sourceAddress');
  validateString(groupAddress, 'groupAddress');
  if (interfaceAddress !== undefined && interfaceAddress !== null) {
    validateString(interfaceAddress, 'interfaceAddress');
  }
  const err = socket._handle[method](sourceAddress, groupAddress, interfaceAddress);
  if (err) throw errnoException(err, method);
}

function bufferSize(socket, size, receive) {
  if (size >>> 0 !== size) throw badBufferSize();
  healthCheck(socket);
  const context = {};
  const result = socket._handle.bufferSize(size, receive, context);
  if (result === undefined) throw bufferSizeError(context);
  return result;
}

function createSocket(type, listener) {
  return new Socket(type, listener);
}

module.exports = { createSocket, Socket };
