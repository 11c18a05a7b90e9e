'use strict';

// The message channel between a fesk process and a fesk child made by
// fork(): a handle-passing pipe that carries JSON messages, one per line.
// The parent gives the child its end as a descriptor named by the
// FESK_CHANNEL_FD environment variable; the child takes the variable out of
// its environment (so that its own children do not inherit it) and opens
// the pipe before the main script runs.
//
// Both sides get send(message, callback), disconnect(), connected and the
// 'message' and 'disconnect' events. In the child the channel keeps the
// process alive only while 'message' or 'disconnect' listeners exist, so a
// child that never listens ends when its work is done.
//
// Easy to get wrong: a line may arrive in pieces or several together, so
// text is buffered up to the next newline; and a line that is not JSON is
// the peer's fault, reported as an 'error' event, never a crash.

const { JSONParse, JSONStringify, NumberParseInt, RegExpPrototypeTest, StringPrototypeIndexOf,
        StringPrototypeSlice } = intrinsics;
const { codes: { ERR_INVALID_ARG_VALUE, ERR_IPC_CHANNEL_CLOSED, ERR_IPC_DISCONNECTED,
                 ERR_MISSING_ARGS }, codedError } = require('internal/errors');

const kChannelVariable = 'FESK_CHANNEL_FD';

let net;
const lazyNet = () => net ??= require('net');

// Gives `target` (a ChildProcess, or process in the child) the channel
// over `pipe`, a handle-passing Pipe handle.
function setUpChannel(target, pipe) {
  const socket = new (lazyNet().Socket)({ handle: pipe });
  socket.setEncoding('utf8');
  let pending = '';
  target.channel = socket;
  target.connected = true;

  socket.on('data', (text) => {
    pending += text;
    let newline;
    while ((newline = StringPrototypeIndexOf(pending, '\n')) >= 0) {
      const line = StringPrototypeSlice(pending, 0, newline);
      pending = StringPrototypeSlice(pending, newline + 1);
      if (line.length === 0) continue;
      let message;
      try {
        message = JSONParse(line);
      } catch {
        target.emit('error', codedError(Error, 'ERR_IPC_BAD_MESSAGE',
                                        'A message on the IPC channel is not JSON'));
        continue;
      }
      target.emit('message', message);
    }
  });
  // The peer went away (or disconnected): the channel is over.
  const finish = () => {
    if (!target.connected) return;
    target.connected = false;
    socket.destroy();
    target.emit('disconnect');
  };
  socket.on('end', finish);
  socket.on('close', finish);
  socket.on('error', () => {});

  target.send = function send(message, callback) {
    if (typeof callback !== 'function') callback = undefined;
    if (message === undefined) throw new ERR_MISSING_ARGS('message');
    const text = JSONStringify(message);
    if (text === undefined) {
      throw new ERR_INVALID_ARG_VALUE('message', message, 'has no JSON form');
    }
    if (!target.connected) {
      const error = new ERR_IPC_CHANNEL_CLOSED();
      if (callback !== undefined) process.nextTick(callback, error);
      else process.nextTick(() => target.emit('error', error));
      return false;
    }
    return socket.write(`${text}\n`, callback);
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
