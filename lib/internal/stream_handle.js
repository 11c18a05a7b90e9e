'use strict';

// The glue between a duplex stream and a native stream handle (a TCP
// socket, a pipe, a terminal): writes of strings and buffers through the
// handle's write methods, gathered writes, shutdowns, and the read callback
// that pushes what the handle read into the stream.
//
// The handle reports each read through the function in its onread slot,
// with the byte count (or a negative libuv code) in the shared stream-state
// array and the bytes' offset in the array buffer given (-1 when what it
// gives is the chunk itself, a Buffer, as for a short read), and calls each request's oncomplete when an asynchronous write or
// shutdown ends. A write the handle could finish at once leaves "not async"
// in the state array and never calls oncomplete, so its callback runs here.
//
// Easy to get wrong: the bytes of a buffer written asynchronously must stay
// alive until the write completes, so the request holds the buffer; and a
// read pushed into a stream whose buffer is full stops the handle reading
// (back-pressure), until the stream's _read starts it again.

const { Array, Symbol } = intrinsics;
const { owner_symbol: kOwner } = internalBinding('symbols');
const { WriteWrap, ShutdownWrap, streamBaseState, kReadBytesOrError, kArrayBufferOffset,
        kBytesWritten, kLastWriteWasAsync } = internalBinding('stream_wrap');
const { UV_EOF, UV_ENOTCONN } = internalBinding('uv');
const { Buffer } = require('buffer');
const { FastBuffer } = require('internal/fast_buffer');
const { errnoException } = require('internal/net');

const kUpdateTimer = Symbol('kUpdateTimer');

function writeString(handle, req, data, encoding) {
  switch (encoding) {
    case 'utf8':
    case 'utf-8':
      return handle.writeUtf8String(req, data);
    case 'latin1':
    case 'binary':
      return handle.writeLatin1String(req, data);
    case 'ascii':
      return handle.writeAsciiString(req, data);
    case 'ucs2':
    case 'ucs-2':
    case 'utf16le':
    case 'utf-16le':
      return handle.writeUcs2String(req, data);
    default: {
      const buffer = Buffer.from(data, encoding);
      req.buffer = buffer;
      return handle.writeBuffer(req, buffer);
    }
  }
}

function onWriteComplete(status) {
  const stream = this.handle[kOwner];
  const callback = this.callback;
  this.buffer = null;
  if (typeof callback !== 'function') return;
  if (status < 0 && !stream?.destroyed) {
    callback(errnoException(status, 'write', this.error));
    return;
  }
  stream?.[kUpdateTimer]?.();
  callback(null);
}

// Most writes finish at once, and then the handle never ties their request
// object to a native request: one such object is kept to use again, for
// any handle, and a new one is made only while a write that went on
// asynchronously holds the last (a stream of a multiplexed session is a
// new handle each time, so a spare per handle would rarely be used again).
let spareReq;

function newWriteReq(handle) {
  let req = spareReq;
  if (req === undefined) {
    req = new WriteWrap();
    req.oncomplete = onWriteComplete;
    req.async = false;
    req.bytes = 0;
    req.buffer = null;
    req.callback = null;
  }
  spareReq = undefined;
  req.handle = handle;
  return req;
}

// After the write method returned `err`: a failure is reported to `cb`, a
// finished write completes now, a queued one when the handle says.
function afterWriteDispatched(req, err, cb) {
  req.bytes = streamBaseState[kBytesWritten];
  req.async = streamBaseState[kLastWriteWasAsync] !== 0;
  if (err !== 0) {
    req.buffer = null;
    cb(errnoException(err, 'write', req.error));
    return;
  }
  if (req.async) {
    req.callback = cb;
    return;
  }
  req.buffer = null;
  req.handle = null;
  spareReq = req;
  cb(null);
}

// Writes one string (in `encoding`) or one buffer (encoding 'buffer'); a
// buffer may carry `sendHandle`, a handle that goes with its bytes over a
// pipe that passes handles.
function writeGeneric(handle, data, encoding, cb, sendHandle) {
  const req = newWriteReq(handle);
  let err;
  if (typeof data === 'string') {
    err = writeString(handle, req, data, encoding);
  } else {
    req.buffer = data;
    err = handle.writeBuffer(req, data, sendHandle);
  }
  afterWriteDispatched(req, err, cb);
  return req;
}

// Writes the {chunk, encoding} entries of a stream's gathered write.
function writevGeneric(handle, entries, cb) {
  const req = newWriteReq(handle);
  let allBuffers = true;
  for (let i = 0; i < entries.length; i++) {
    if (typeof entries[i].chunk === 'string') {
      allBuffers = false;
      break;
    }
  }
  let chunks;
  if (allBuffers) {
    chunks = new Array(entries.length);
    for (let i = 0; i < entries.length; i++) chunks[i] = entries[i].chunk;
  } else {
    chunks = new Array(entries.length * 2);
    for (let i = 0; i < entries.length; i++) {
      const { chunk, encoding } = entries[i];
      chunks[i * 2] = chunk;
      chunks[i * 2 + 1] = typeof chunk === 'string' ? encoding : 'buffer';
    }
  }
  req.buffer = chunks;
  const err = handle.writev(req, chunks, allBuffers);
  afterWriteDispatched(req, err, cb);
  return req;
}

function onShutdownComplete(status) {
  const callback = this.callback;
  this.callback = null;
  if (typeof callback !== 'function') return;
  // A peer that is already gone has nothing left to shut down.
  if (status < 0 && status !== UV_ENOTCONN) callback(errnoException(status, 'shutdown'));
  else callback(null);
}

// Ends the writing side of `handle`; `cb` gets an error or null.
function shutdownHandle(handle, cb) {
  const req = new ShutdownWrap();
  req.handle = handle;
  req.callback = cb;
  req.oncomplete = onShutdownComplete;
  const err = handle.shutdown(req);
  if (err === 1 || err === UV_ENOTCONN) {
    cb(null);
  } else if (err !== 0) {
    cb(errnoException(err, 'shutdown'));
  }
}

function readMore(stream) {
  if (!stream.destroyed) stream.read(0);
}

// The read callback of every stream handle: `this` is the handle, its owner
// the stream.
function onStreamRead(arrayBuffer) {
  const nread = streamBaseState[kReadBytesOrError];
  const handle = this;
  const stream = handle[kOwner];
  if (stream === undefined || stream === null) return;
  stream[kUpdateTimer]?.();
  if (nread > 0) {
    if (stream.destroyed) return;
    const offset = streamBaseState[kArrayBufferOffset];
    const chunk = offset < 0 ? arrayBuffer : new FastBuffer(arrayBuffer, offset, nread);
    // The handle goes on reading by itself: the stream need not schedule a
    // call that would only ask it for more (unless one is already pending).
    const state = stream._readableState;
    const askPending = state.readingMore;
    state.readingMore = true;
    const more = stream.push(chunk);
    if (!askPending) state.readingMore = false;
    if (!more) {
      handle.reading = false;
      if (!stream.destroyed) {
        const err = handle.readStop();
        if (err) stream.destroy(errnoException(err, 'read'));
      }
    } else if (handle.reading) {
      // Nor call _read to find it reading already.
      state.reading = true;
    } else if (!askPending) {
      // A listener stopped the handle: the stream asks for more as usual.
      process.nextTick(readMore, stream);
    }
    return;
  }
  if (nread === 0) return;
  if (nread !== UV_EOF) {
    stream.destroy(errnoException(nread, 'read'));
    return;
  }
  handle.reading = false;
  if (stream.destroyed) return;
  stream.push(null);
  stream.read(0);
}

// Starts the handle reading unless it already does.
function readStart(stream, handle) {
  if (handle.reading) return;
  handle.reading = true;
  const err = handle.readStart();
  if (err) stream.destroy(errnoException(err, 'read'));
}

// Stops the handle reading; false when it was not reading.
function readStop(stream, handle) {
  if (!handle.reading) return false;
  handle.reading = false;
  const err = handle.readStop();
  if (err) stream.destroy(errnoException(err, 'read'));
  return true;
}

module.exports = {
  kUpdateTimer,
  onStreamRead,
  readStart,
  readStop,
  shutdownHandle,
  writeGeneric,
  writevGeneric,
};
