'use strict';

// pipeline(source, destination, callback) when both ends are native
// streams: a file read stream (over a path, a descriptor or a FileHandle)
// or a socket, into a socket. A stream bridge then moves the bytes in
// native code, without them entering script; a file read stream into a
// file write stream is copied by the kernel (internal/fs/streams); everything
// else goes the script way.
//
// A file is read through an open-file handle made over the read stream's
// own descriptor, with the stream's position and range; the handle gives
// the descriptor back when the bridge is done, and the read stream ends (and
// closes it, if autoClose) as if it had read the bytes itself. The bridge
// shuts the socket's writing side down after the last write; end() on the
// socket then finds it shut and finishes its stream.
//
// Easy to get wrong: the bridge is only taken for streams in their first
// state (nothing read, queued or written, no encoding, not ending), as it
// bypasses whatever script would have done with those; the native sides are
// checked to be real stream handles (a brand check, not the public
// `_handle` property's word); a failure reaches the callback once, with
// both ends destroyed; and on a failure a read may still be under way, so
// the handle closes the descriptor itself (after that read) rather than
// letting the read stream close it under the read.

const { errnoException } = require('internal/net');
const { codes: { ERR_STREAM_PREMATURE_CLOSE } } = require('internal/errors');
const eos = require('internal/streams/end_of_stream');

let binding;
let fsBinding;
let fileStreams;

const noop = () => {};

function loaded() {
  binding ??= internalBinding('stream_bridge');
  fileStreams ??= require('internal/fs/streams');
  return binding;
}

function socketHandle(stream, asSink) {
  if (stream === null || typeof stream !== 'object' || stream.destroyed) return null;
  const handle = stream._handle;
  return handle !== null && handle !== undefined && loaded().isBridgeable(handle, asSink) ?
    handle : null;
}

// The native side of a readable, as { ready(start, fail), handle(),
// release(error) }, or null.
function nativeSource(stream) {
  const { Socket } = require('net');
  if (stream instanceof Socket) {
    // A socket still connecting has nothing to read from yet: the script
    // way waits for it.
    const handle = socketHandle(stream, false);
    if (handle === null || stream.connecting || stream.readableLength !== 0 ||
        stream.readableEnded || stream.readableFlowing !== null) {
      return null;
    }
    // Nothing is read into script while the sink connects: those bytes
    // would never reach the bridge.
    handle.reading = false;
    handle.readStop();
    return {
      ready: (start) => start(),
      handle: () => (stream.readableLength === 0 && !stream.destroyed ? handle : null),
      release: noop,
    };
  }
  loaded();
  if (!(stream instanceof fileStreams.ReadStream) || stream.destroyed ||
      stream.readableFlowing !== null) {
    return null;
  }
  let file = null;
  return {
    // A stream still opening its file is bridged once it is open.
    ready: (start, fail) => whenOpen(stream, start, fail),
    handle() {
      const range = fileStreams.nativeReadRange(stream);
      if (range === null) return null;
      fsBinding ??= internalBinding('fs');
      file = new fsBinding.FsFileHandle(range.fd, range.position, range.length);
      file.onread = noop;
      return file;
    },
    release(error) {
      const bytesRead = file.bytesRead;
      if (error && stream.autoClose) {
        stream.fd = null;
        file.close(fsBinding.promiseMarker).then(noop, noop);
      } else {
        file.releaseDescriptor();
      }
      if (!error) fileStreams.endAfterNativeRead(stream, bytesRead);
    },
  };
}

function nativeSink(stream) {
  const { Socket } = require('net');
  if (!(stream instanceof Socket) || stream.writableLength !== 0 || stream.writableEnded) {
    return null;
  }
  const handle = socketHandle(stream, true);
  // A TLS connection (a handle that may only be a sink) once its handshake
  // is done and its peer passed the checks: until then the bytes wait in
  // script, where a refused peer never sees them.
  if (handle !== null && socketHandle(stream, false) === null &&
      stream._secureEstablished !== true) {
    return null;
  }
  return handle;
}

// Runs `then` once `stream` (a file stream) is open; `fail` on its error.
function whenOpen(stream, then, fail) {
  if (stream.fd !== null) return then();
  stream.once('error', fail);
  stream.once('open', () => {
    stream.off('error', fail);
    then();
  });
}

// What both native ways share: fail(error) destroys both streams and calls
// back once; scriptWay() hands the streams to the script way instead;
// finish() ends the destination and calls back once it has finished.
function joined(source, destination, callback, scriptWay) {
  let done = false;
  const join = {
    isDone: () => done,
    fail(error) {
      if (done) return;
      done = true;
      source.destroy(error);
      destination.destroy(error);
      callback(error);
    },
    scriptWay() {
      done = true;
      source.off('error', join.fail);
      destination.off('error', join.fail);
      scriptWay();
    },
    finish() {
      destination.end();
      eos(destination, { readable: false }, (error) => {
        if (done) return;
        done = true;
        callback(error ?? undefined);
      });
    },
  };
  source.on('error', join.fail);
  destination.on('error', join.fail);
  return join;
}

// A file read stream into a file write stream: a copy in the kernel (see
// internal/fs/streams) once both are open, or the script way when they turn
// out not to take one. Answers false at once for any other pair.
function tryKernelCopy(source, destination, callback, scriptWay) {
  loaded();
  if (!(source instanceof fileStreams.ReadStream) || source.destroyed ||
      source.readableFlowing !== null || !(destination instanceof fileStreams.WriteStream) ||
      destination.destroyed) {
    return false;
  }
  const join = joined(source, destination, callback, scriptWay);
  // A stream closed before both are open (destroyed without an error) ends
  // the pipeline too.
  const closed = () => join.fail(new ERR_STREAM_PREMATURE_CLOSE());
  source.once('close', closed);
  destination.once('close', closed);
  const start = () => {
    if (join.isDone()) return;
    source.off('close', closed);
    destination.off('close', closed);
    const range = source.destroyed ? null : fileStreams.kernelCopyRange(source, destination);
    if (range === null) {
      join.scriptWay();
      return;
    }
    fileStreams.copyInKernel(source, destination, range, (error) => {
      if (error) join.fail(error);
      else join.finish();
    });
  };
  whenOpen(source, () => whenOpen(destination, start, join.fail), join.fail);
  return true;
}

// Starts the bridge or the kernel copy and answers true, or answers false
// for the script way. `scriptWay` runs the script way instead when the
// streams turn out not to fit once they are ready.
function tryNativePipe(source, destination, callback, scriptWay) {
  if (tryKernelCopy(source, destination, callback, scriptWay)) return true;
  if (nativeSink(destination) === null) return false;
  const from = nativeSource(source);
  if (from === null) return false;
  const join = joined(source, destination, callback, scriptWay);
  const start = () => {
    if (join.isDone()) return;
    const sink = nativeSink(destination);
    const handle = sink === null || destination.destroyed ? null : from.handle();
    if (handle === null) {
      join.scriptWay();
      return;
    }
    const bridge = new binding.StreamBridge(handle, sink);
    bridge.onunpipe = (status) => {
      if (status < 0) {
        const error = errnoException(status, 'pipe');
        from.release(error);
        join.fail(error);
        return;
      }
      from.release(null);
      join.finish();
    };
    bridge.start();
  };
  const begin = () => from.ready(start, join.fail);
  if (destination.connecting) destination.once('connect', begin);
  else begin();
  return true;
}

module.exports = { tryNativePipe };
