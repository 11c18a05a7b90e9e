'use strict';

// The message channel between a fesk process and a fesk child made by
// fork(): a handle-passing pipe that carries JSON messages, one per line.
// The parent gives the child its end as a descriptor named by the
// FESK_CHANNEL_FD environment variable; the child takes the variable out of
// its environment (so that its own children do not inherit it) and opens
// the pipe before the main script runs.
//
// Both sides get send(message[, handle[, options]][, callback]),
// disconnect(), connected and the 'message' and 'disconnect' events. A
// message may take a listening net.Server, a net.Socket or a bound
// dgram.Socket along: the handle goes with the bytes of its line, which
// starts with kHandleMark (no JSON text does) and holds { type, message };
// the receiver pairs such lines with the handles that came, in order, and
// gets a new Server listening on the same address, a Socket on the same
// connection or a datagram socket bound to the same port (type 'udp4' or
// 'udp6'). The sender's socket is closed once sent, unless
// options.keepOpen; its server and datagram socket go on as they were. In
// the child the channel keeps the process alive only while 'message' or
// 'disconnect' listeners exist, so a child that never listens ends when its
// work is done.
//
// Easy to get wrong: a line may arrive in pieces or several together, so
// text is buffered up to the next newline; and a line that is not JSON is
// the peer's fault, reported as an 'error' event, never a crash. The
// handle of a read is taken off the pipe before the read is handed on, and
// handles no line claims are closed when the channel ends.

const { ArrayPrototypePush, ArrayPrototypeShift, FunctionPrototypeApply,
        FunctionPrototypeCall, JSONParse, JSONStringify, NumberParseInt, RegExpPrototypeTest,
        StringPrototypeCharCodeAt, StringPrototypeIndexOf, StringPrototypeSlice } = intrinsics;
const { codes: { ERR_INVALID_ARG_VALUE, ERR_INVALID_HANDLE_TYPE, ERR_IPC_CHANNEL_CLOSED,
                 ERR_IPC_DISCONNECTED, ERR_MISSING_ARGS }, codedError } =
  require('internal/errors');
const { Buffer } = require('buffer');
const { validateObject } = require('internal/validators');
const { kBindOnHandle, kListenOnHandle } = require('internal/net');
const { writeGeneric } = require('internal/stream_handle');

const kChannelVariable = 'FESK_CHANNEL_FD';
const kHandleMark = '\u0001';
const kSendHandle = Symbol('kSendHandle');

let net;
const lazyNet = () => net ??= require('net');

// Gives `target` (a ChildProcess, or process in the child) the channel
// over `pipe`, a handle-passing Pipe handle.
function setUpChannel(target, pipe) {
  const net = lazyNet();
  // A handle that comes is made an object of its binding's class, so the
  // bindings of every kind that may come are loaded (net loads TCP and pipes).
  internalBinding('udp_wrap');
  const socket = new net.Socket({ handle: pipe });
  socket.setEncoding('utf8');
  let pending = '';
  const handles = [];
  target.channel = socket;
  target.connected = true;

  const onread = pipe.onread;
  pipe.onread = function onChannelRead(...args) {
    if (this.pendingHandle) {
      ArrayPrototypePush(handles, this.pendingHandle);
      this.pendingHandle = null;
    }
    return FunctionPrototypeApply(onread, this, args);
  };
  // Each chunk goes its own way, so that a handle stays with its line.
  socket._writev = null;
  socket._write = function _write(data, encoding, cb) {
    const sendHandle = data[kSendHandle];
    if (sendHandle === undefined || this._handle === null) {
      FunctionPrototypeCall(net.Socket.prototype._write, this, data, encoding, cb);
      return;
    }
    writeGeneric(this._handle, data, encoding, cb, sendHandle);
  };

  const badMessage = (text) => target.emit('error', codedError('ERR_IPC_BAD_MESSAGE', text));
  const receive = (line) => {
    const withHandle = StringPrototypeCharCodeAt(line, 0) === 1;
    let message;
    try {
      message = JSONParse(withHandle ? StringPrototypeSlice(line, 1) : line);
    } catch {
      badMessage('A message on the IPC channel is not JSON');
      return;
    }
    if (!withHandle) {
      target.emit('message', message);
      return;
    }
    const handle = ArrayPrototypeShift(handles);
    if (handle === undefined) {
      badMessage('A message on the IPC channel names a handle that did not come');
      return;
    }
    let received;
    try {
      received = adoptHandle(net, message?.type, handle);
    } catch (error) {
      target.emit('error', error);
      return;
    }
    target.emit('message', message.message, received);
  };

  socket.on('data', (text) => {
    pending += text;
    let newline;
    while ((newline = StringPrototypeIndexOf(pending, '\n')) >= 0) {
      const line = StringPrototypeSlice(pending, 0, newline);
      pending = StringPrototypeSlice(pending, newline + 1);
      if (line.length !== 0) receive(line);
    }
  });
  // The peer went away (or disconnected): the channel is over.
  const finish = () => {
    if (!target.connected) return;
    target.connected = false;
    socket.destroy();
    target.emit('disconnect');
  };
  socket.on('close', () => {
    while (handles.length !== 0) ArrayPrototypeShift(handles).close();
  });
  socket.on('end', finish);
  socket.on('close', finish);
  socket.on('error', () => {});

  target.send = function send(message, handle, options, callback) {
    if (typeof handle === 'function') {
      callback = handle;
      handle = undefined;
      options = undefined;
    } else if (typeof options === 'function') {
      callback = options;
      options = undefined;
    } else if (typeof callback !== 'function') {
      callback = undefined;
    }
    if (message === undefined) throw new ERR_MISSING_ARGS('message');
    if (options !== undefined && options !== null) validateObject(options, 'options');
    const text = JSONStringify(message);
    if (text === undefined) {
      throw new ERR_INVALID_ARG_VALUE('message', message, 'has no JSON form');
    }
    const sent = handle === undefined || handle === null ? undefined
      : handleToSend(net, handle);
    if (!target.connected) {
      const error = new ERR_IPC_CHANNEL_CLOSED();
      if (callback !== undefined) process.nextTick(callback, error);
      else process.nextTick(() => target.emit('error', error));
      return false;
    }
    if (sent === undefined) return socket.write(`${text}\n`, callback);
    const chunk = Buffer.from(`${kHandleMark}{"type":"${sent.type}","message":${text}}\n`);
    chunk[kSendHandle] = sent.handle;
    // A socket that goes away reads no more here: its bytes are the receiver's.
    const closing = sent.type === 'socket' && !options?.keepOpen;
    if (closing) {
      handle.pause();
      sent.handle.reading = false;
      sent.handle.readStop();
    }
    return socket.write(chunk, (error) => {
      if (!error && closing) handle.destroy();
      if (callback !== undefined) callback(error);
    });
  };

  target.disconnect = function disconnect() {
    if (!target.connected) {
      target.emit('error', new ERR_IPC_DISCONNECTED());
      return;
    }
    target.connected = false;
    // What was written still goes out before the pipe closes.
    socket.end(() => socket.destroy());
    process.nextTick(() => target.emit('disconnect'));
  };
  return socket;
}

// What send() passes for `handle`: its kind and native handle.
function handleToSend(net, handle) {
  let type;
  if (handle instanceof net.Server) type = 'server';
  else if (handle instanceof net.Socket) type = 'socket';
  else if (handle instanceof lazyDgram().Socket) type = handle.type;
  else throw new ERR_INVALID_HANDLE_TYPE();
  if (handle._handle === null || handle._handle === undefined) {
    throw new ERR_INVALID_ARG_VALUE('handle', handle, 'is not open');
  }
  if (type !== 'server' && type !== 'socket') {
    // Only a bound datagram socket has a descriptor to pass.
    try {
      handle.address();
    } catch {
      throw new ERR_INVALID_ARG_VALUE('handle', handle, 'is not bound');
    }
  }
  return { type, handle: handle._handle };
}

let dgram;
function lazyDgram() {
  dgram ??= require('dgram');
  return dgram;
}

// The object a received native handle becomes: a listening Server or a
// Socket. A type the sender cannot have given closes it.
function adoptHandle(net, type, handle) {
  if (type === 'server') {
    const server = new net.Server();
    server[kListenOnHandle](handle);
    return server;
  }
  if (type === 'socket') return new net.Socket({ handle, readable: true, writable: true });
  if (type === 'udp4' || type === 'udp6') {
    const socket = new (lazyDgram().Socket)(type);
    if (socket[kBindOnHandle](handle)) return socket;
    socket.close();
  }
  handle.close();
  throw codedError('ERR_IPC_BAD_MESSAGE',
                   'A message on the IPC channel carries a handle of no known type');
}

// In a child made by fork(): the channel its parent gave it, if any.
function setUpChannelFromEnvironment() {
  const value = process.env[kChannelVariable];
  if (value === undefined) return;
  delete process.env[kChannelVariable];
  // A value that is not a descriptor of a pipe is ignored: the variable
  // comes from outside.
  if (!RegExpPrototypeTest(/^[0-9]{1,9}$/, value)) return;
  const fd = NumberParseInt(value, 10);
  const { handleTypeOf } = internalBinding('util');
  if (fd < 3 || handleTypeOf(fd) !== 'PIPE') return;
  const { Pipe, constants } = internalBinding('pipe_wrap');
  const pipe = new Pipe(constants.IPC);
  try {
    pipe.open(fd);
  } catch {
    pipe.close();
    return;
  }
  const socket = setUpChannel(process, pipe);
  // Alive only while someone listens; see the file heading.
  socket.unref();
  let listeners = 0;
  const counts = (name) => name === 'message' || name === 'disconnect';
  process.on('newListener', (name) => {
    if (counts(name) && listeners++ === 0) socket.ref();
  });
  process.on('removeListener', (name) => {
    if (counts(name) && --listeners === 0) socket.unref();
  });
}

module.exports = { kChannelVariable, setUpChannel, setUpChannelFromEnvironment };
