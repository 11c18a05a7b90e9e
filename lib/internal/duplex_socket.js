'use strict';

// A net.Socket over any duplex stream, for the layers that need a stream
// handle beneath them (TLS, the HTTP server's parser): its handle is a
// script-driven stream (JSStream) whose reads and writes go to the duplex.
//
//   handle side                   duplex side
//   onreadstart / onreadstop      'data' listened to, or paused
//   onwrite(req, buffers)         write() of each buffer; finishWrite after
//                                 the last one's callback
//   onshutdown(req)               end(); finishShutdown once it finished
//   readBuffer / emitEOF          each 'data' chunk, and 'end' (or a 'close'
//                                 that came without one)
//   close(cb)                     destroy()
//
// Easy to get wrong: the duplex may have been read from or written to
// before (its own state stands; the handle only adds to it); a write
// callback must finish its request after onwrite returned, which the
// streams' callbacks always do; an 'error' of the duplex destroys the
// socket that owns the handle (a TLS socket once it took the handle over),
// since a handle has no road for an error but a read status.

const { owner_symbol: kOwner } = internalBinding('symbols');
const { JSStream } = internalBinding('js_stream');
const { UV_EPIPE, UV_ENOTSOCK } = internalBinding('uv');
const { Buffer } = require('buffer');

function duplexHandle(duplex) {
  const handle = new JSStream();
  let listening = false;
  let ended = false;
  let closing = false;

  const onData = (chunk) => {
    if (closing) return;
    handle.readBuffer(typeof chunk === 'string' ? Buffer.from(chunk) : chunk);
  };
  const onEnd = () => {
    if (ended || closing) return;
    ended = true;
    handle.emitEOF();
  };
  duplex.on('end', onEnd);
  duplex.on('close', onEnd);
  duplex.on('error', (error) => {
    const owner = handle[kOwner];
    if (owner !== undefined && !owner.destroyed) owner.destroy(error);
  });

  handle.onreadstart = () => {
    if (!listening) {
      listening = true;
      duplex.on('data', onData);
    } else {
      duplex.resume();
    }
    return 0;
  };
  handle.onreadstop = () => {
    if (listening) duplex.pause();
    return 0;
  };
  handle.onwrite = (req, buffers) => {
    let pending = buffers.length;
    let status = 0;
    const done = (error) => {
      if (error) status = UV_EPIPE;
      if (--pending === 0) handle.finishWrite(req, status);
    };
    if (pending === 0) {
      pending = 1;
      process.nextTick(done);
    }
    for (let i = 0; i < buffers.length; i++) duplex.write(buffers[i], done);
    return 0;
  };
  handle.onshutdown = (req) => {
    duplex.end((error) => handle.finishShutdown(req, error ? UV_EPIPE : 0));
    return 0;
  };
  handle.isclosing = () => closing || duplex.destroyed;

  // What net.Socket asks of a handle besides reads and writes: a duplex has
  // no addresses and no socket options.
  handle.close = (callback) => {
    closing = true;
    duplex.destroy();
    // As a native handle's close: the callback comes on a later turn of the
    // loop, after the socket's 'error'.
    if (typeof callback === 'function') setImmediate(callback);
  };
  handle.ref = () => {};
  handle.unref = () => {};
  handle.getpeername = () => UV_ENOTSOCK;
  handle.getsockname = () => UV_ENOTSOCK;
  handle.setNoDelay = () => 0;
  handle.setKeepAlive = () => 0;
  return handle;
}

// A connected net.Socket whose bytes are those of `duplex`.
function socketOverDuplex(duplex, options) {
  const { Socket } = require('net');
  return new Socket({ handle: duplexHandle(duplex), allowHalfOpen: options?.allowHalfOpen });
}

module.exports = { socketOverDuplex };
