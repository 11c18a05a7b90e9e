'use strict';

// File streams: ReadStream and WriteStream over a path, a descriptor or a
// promise FileHandle, as fs.createReadStream/createWriteStream and
// filehandle.createReadStream/createWriteStream make them.
//
// A stream opens its file in _construct (unless it was given a descriptor or
// a handle), reads or writes one chunk at a time through either the fs
// module's callback calls (or the replacements of the `fs` option) or the
// handle's promise methods, and closes the file when it is destroyed if
// autoClose is on. Options are read once and checked, with coded errors,
// before anything is opened.
//
// Easy to get wrong:
//  - `end` is inclusive, and a read never asks for more than what is left
//    of the range, so a stream with start and end reads exactly that slice;
//  - a stream destroyed while a read or write is under way closes the file
//    only once that operation has finished, never under it;
//  - with autoClose off the descriptor stays open when the stream ends or
//    fails: it belongs to whoever gave it.

const { FunctionPrototypeCall, GuardedWeakSet, MathMax, MathMin, NumberIsSafeInteger,
        NumberMAX_SAFE_INTEGER, ObjectDefineProperty, ObjectSetPrototypeOf, PromisePrototypeThen,
        Symbol } = intrinsics;
const { codes: { ERR_INVALID_ARG_TYPE, ERR_OUT_OF_RANGE, ERR_STREAM_PREMATURE_CLOSE } } =
  require('internal/errors');
const { Buffer } = require('buffer');
const binding = internalBinding('fs');
const { O_APPEND, S_IFCHR, S_IFMT, S_IFREG } = internalBinding('constants').fs;
const Readable = require('internal/streams/readable');
const Writable = require('internal/streams/writable');
const eos = require('internal/streams/end_of_stream');
const {
  fileHandles, parseFlags, parseMode, validateFd, validateInteger, validatePath,
} = require('internal/fs/utils');

const kOps = Symbol('kOps');
const kHandle = Symbol('kHandle');
const kBusy = Symbol('kBusy');
const kIoDone = Symbol('kIoDone');
const kAhead = Symbol('kAhead');
const kNext = Symbol('kNext');
const kWanted = Symbol('kWanted');
const kSize = Symbol('kSize');
const kFileBytes = Symbol('kFileBytes');
const kReadsAhead = Symbol('kReadsAhead');

const kDefaultReadHighWaterMark = 64 * 1024;
const kReadAheadBytes = 256 * 1024;

// The streams this module made, with whether their I/O may go around
// script (no `fs` option replaces the calls).
const readStreams = new GuardedWeakSet();
const writeStreams = new GuardedWeakSet();

// What a stream does its I/O with: the fs module's callback calls, the
// replacements a user gave as the `fs` option (each checked to be a
// function), or a FileHandle's promise methods.
function fileOps(custom, names) {
  const fs = require('fs');
  if (custom === undefined || custom === null) {
    return { open: fs.open, read: fs.read, write: fs.write, writev: fs.writev, close: fs.close };
  }
  if (typeof custom !== 'object') throw new ERR_INVALID_ARG_TYPE('options.fs', 'an object', custom);
  const ops = {};
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    const fn = custom[name] ?? fs[name];
    if (typeof fn !== 'function') {
      throw new ERR_INVALID_ARG_TYPE(`options.fs.${name}`, 'of type function', fn);
    }
    ops[name] = fn;
  }
  return ops;
}

function handleOps(handle) {
  const settle = (promise, key, cb) => PromisePrototypeThen(
    promise, (result) => cb(null, result[key]), (error) => cb(error));
  return {
    read: (fd, buffer, offset, length, position, cb) =>
      settle(handle.read(buffer, offset, length, position), 'bytesRead', cb),
    write: (fd, buffer, offset, length, position, cb) =>
      settle(handle.write(buffer, offset, length, position), 'bytesWritten', cb),
    writev: undefined,
    close: (fd, cb) => PromisePrototypeThen(handle.close(), () => cb(null), cb),
  };
}

// The options shared by both kinds, read once: the descriptor or handle
// (the path then plays no part), flags, mode, start, autoClose.
function commonOptions(stream, path, options, kind) {
  if (typeof options === 'string') options = { encoding: options };
  else if (options === undefined || options === null) options = {};
  else if (typeof options !== 'object') {
    throw new ERR_INVALID_ARG_TYPE('options', 'of type object or string', options);
  }
  const fd = options.fd;
  const flags = options.flags;
  const mode = options.mode;
  const start = options.start;
  const autoClose = options.autoClose;
  const fsOption = options.fs;

  stream[kHandle] = null;
  if (fd === undefined || fd === null) {
    stream.fd = null;
    stream.path = validatePath(path);
  } else if (fileHandles.isFileHandle(fd)) {
    stream[kHandle] = fd;
    stream.fd = fd.fd;
    stream.path = undefined;
  } else {
    stream.fd = validateFd(fd);
    stream.path = undefined;
  }
  stream.flags = parseFlags(flags ?? (kind === 'read' ? 'r' : 'w'));
  stream.mode = parseMode(mode, 'mode', 0o666);
  stream.start = start === undefined ? undefined
    : validateInteger(start, 'start', 0, NumberMAX_SAFE_INTEGER);
  stream.pos = stream.start;
  stream.autoClose = autoClose === undefined ? true : !!autoClose;
  stream[kOps] = stream[kHandle] !== null ? handleOps(stream[kHandle])
    : fileOps(fsOption, kind === 'read' ? ['open', 'read', 'close'] : ['open', 'write', 'close']);
  stream[kBusy] = false;
  return options;
}

// _construct of both kinds: opens the file unless a descriptor was given.
function construct(cb) {
  if (this.fd !== null) {
    cb();
    return;
  }
  this[kOps].open(this.path, this.flags, this.mode, (error, fd) => {
    if (error) {
      cb(error);
      return;
    }
    this.fd = fd;
    cb();
    this.emit('open', fd);
    this.emit('ready');
  });
}

// _destroy of both kinds: waits for the operation under way, then closes
// the file when autoClose asks for it.
function destroy(error, cb) {
  if (this[kBusy]) {
    this.once(kIoDone, (ioError) => closeStream(this, error || ioError, cb));
  } else {
    closeStream(this, error, cb);
  }
}

function closeStream(stream, error, cb) {
  const fd = stream.fd;
  if (fd === null || fd === undefined || !stream.autoClose) {
    cb(error);
    return;
  }
  stream.fd = null;
  stream[kOps].close(fd, (closeError) => cb(error || closeError));
}

// close([cb]): the stream destroyed, cb called once it has closed.
function close(cb) {
  if (typeof cb === 'function') eos(this, cb);
  this.destroy();
}

function defineCommon(prototype) {
  prototype._construct = construct;
  prototype._destroy = destroy;
  ObjectDefineProperty(prototype, 'pending', {
    configurable: true,
    enumerable: true,
    get() { return this.fd === null; },
  });
}

// ---- ReadStream -------------------------------------------------------------

function ReadStream(path, options) {
  if (!(this instanceof ReadStream)) return new ReadStream(path, options);
  options = commonOptions(this, path, options, 'read');
  const end = options.end;
  this.end = end === undefined || end === Infinity ? Infinity
    : validateInteger(end, 'end', 0, NumberMAX_SAFE_INTEGER);
  if (this.start !== undefined && this.start > this.end) {
    throw new ERR_OUT_OF_RANGE('start', `<= "end" (here: ${this.end})`, this.start);
  }
  this.bytesRead = 0;
  this[kFileBytes] = 0;
  this[kAhead] = undefined;
  this[kNext] = undefined;
  this[kWanted] = false;
  this[kSize] = 0;
  this[kReadsAhead] = undefined;  // decided at the first read
  if (options.fs === undefined || options.fs === null) readStreams.add(this);
  FunctionPrototypeCall(Readable, this, {
    highWaterMark: options.highWaterMark ?? kDefaultReadHighWaterMark,
    encoding: options.encoding,
    emitClose: options.emitClose,
    autoDestroy: options.autoDestroy,
    signal: options.signal,
  });
}
ObjectSetPrototypeOf(ReadStream.prototype, Readable.prototype);
ObjectSetPrototypeOf(ReadStream, Readable);
defineCommon(ReadStream.prototype);

// Reading ahead: a stream of ours (no `fs` option, no FileHandle) over a
// regular file starts its next read as soon as one finishes, before script
// has the chunk, so the file is read while script works on the last chunk.
// At most one read is under way at a time; what it brings waits in kAhead
// (a buffer, null at the end, or an error) until _read asks for it, or goes
// straight to the stream when _read is already waiting (kWanted). Not over
// a descriptor given without a start, whose position the giver may go on
// reading from, nor over a pipe or a terminal, where a read ahead would
// wait for input that nobody asked for and hold up the stream's close.
//
// A read ahead asks for several chunks at once (up to kReadAheadBytes): each
// trip through the pool costs two thread hand-offs, more than moving the
// bytes. The chunks are views of one buffer, each at most the stream's
// size. The next read starts when a batch begins to go to the stream, and
// what it brings waits in kNext behind the rest of that batch: script works
// on one batch while the pool reads the next, and never waits for a read
// that could have started earlier. At most two batches wait.
ReadStream.prototype._read = function _read(size) {
  this[kSize] = size;
  this[kReadsAhead] ??= readsAhead(this);
  const ahead = this[kAhead];
  if (ahead !== undefined) {
    this[kAhead] = undefined;
    take(this, ahead);
    return;
  }
  this[kWanted] = true;
  if (!this[kBusy]) startRead(this);
};

function startRead(stream) {
  // What is left of the range: the position when there is one, else the
  // count read so far (reads then go from the descriptor's own position).
  const done = stream.pos !== undefined ? stream.pos - (stream.start ?? 0) : stream[kFileBytes];
  const left = stream.end - (stream.start ?? 0) - done + 1;
  const length = MathMin(left, readLength(stream));
  if (length <= 0) {
    arrived(stream, null);
    return;
  }
  const buffer = Buffer.allocUnsafe(length);
  stream[kBusy] = true;
  stream[kOps].read(stream.fd, buffer, 0, length, stream.pos ?? null, (error, bytesRead) => {
    stream[kBusy] = false;
    if (stream.destroyed) {
      stream.emit(kIoDone, error);
      return;
    }
    if (error) {
      arrived(stream, error);
      return;
    }
    if (bytesRead > 0) {
      if (stream.pos !== undefined) stream.pos += bytesRead;
      stream[kFileBytes] += bytesRead;
      arrived(stream, bytesRead === length ? buffer : buffer.subarray(0, bytesRead));
    } else {
      arrived(stream, null);
    }
  });
}

// The bytes one read asks for: the stream's size, or when reading ahead as
// many whole chunks of it as kReadAheadBytes holds.
function readLength(stream) {
  const size = stream[kSize];
  if (!stream[kReadsAhead] || size <= 0 || size >= kReadAheadBytes) return size;
  return kReadAheadBytes - (kReadAheadBytes % size);
}

// A read's outcome: to the stream when _read waits for it, else kept for
// the next _read, behind the rest of a batch when there is one.
function arrived(stream, outcome) {
  if (!stream[kWanted]) {
    if (stream[kAhead] === undefined) stream[kAhead] = outcome;
    else stream[kNext] = outcome;
    return;
  }
  stream[kWanted] = false;
  take(stream, outcome);
}

// Gives the stream its next chunk of `outcome`, keeping the rest of a
// batch in kAhead; reads on ahead while no second batch waits.
function take(stream, outcome) {
  if (outcome !== null && !isError(outcome)) {
    const size = stream[kSize];
    if (outcome.length > size) {
      stream[kAhead] = outcome.subarray(size);
      outcome = outcome.subarray(0, size);
    } else {
      stream[kAhead] = stream[kNext];
      stream[kNext] = undefined;
    }
    const ahead = stream[kAhead];
    if (stream[kReadsAhead] && !stream[kBusy] && stream[kNext] === undefined &&
        (ahead === undefined || Buffer.isBuffer(ahead))) {
      startRead(stream);
    }
  }
  deliver(stream, outcome);
}

function deliver(stream, outcome) {
  if (outcome === null) {
    stream.push(null);
  } else if (isError(outcome)) {
    stream.destroy(outcome);
  } else {
    stream.bytesRead += outcome.length;
    stream.push(outcome);
  }
}

const isError = (outcome) => !Buffer.isBuffer(outcome);

function readsAhead(stream) {
  if (!readStreams.has(stream) || stream[kHandle] !== null ||
      (stream.path === undefined && stream.pos === undefined)) {
    return false;
  }
  const ctx = {};
  const record = binding.fstat(stream.fd, false, undefined, ctx);
  return ctx.errno === undefined && ctx.error === undefined && (record[1] & S_IFMT) === S_IFREG;
}

ReadStream.prototype.close = close;

// ---- WriteStream ------------------------------------------------------------

function WriteStream(path, options) {
  if (!(this instanceof WriteStream)) return new WriteStream(path, options);
  options = commonOptions(this, path, options, 'write');
  this.bytesWritten = 0;
  if (options.fs === undefined || options.fs === null) writeStreams.add(this);
  FunctionPrototypeCall(Writable, this, {
    highWaterMark: options.highWaterMark,
    decodeStrings: true,
    defaultEncoding: options.encoding,
    emitClose: options.emitClose,
    autoDestroy: options.autoDestroy,
    signal: options.signal,
  });
}
ObjectSetPrototypeOf(WriteStream.prototype, Writable.prototype);
ObjectSetPrototypeOf(WriteStream, Writable);
defineCommon(WriteStream.prototype);

// The completion of a write or a vector write: a stream destroyed meanwhile
// hears of it (its destroy waits for the write in flight).
function afterWrite(stream, cb) {
  return (error, bytesWritten) => {
    stream[kBusy] = false;
    if (stream.destroyed) {
      stream.emit(kIoDone, error);
      cb(error);
      return;
    }
    if (error) {
      cb(error);
      return;
    }
    stream.bytesWritten += bytesWritten;
    cb();
  };
}

WriteStream.prototype._write = function _write(data, encoding, cb) {
  this[kBusy] = true;
  this[kOps].write(this.fd, data, 0, data.length, this.pos ?? null, afterWrite(this, cb));
  if (this.pos !== undefined) this.pos += data.length;
};

WriteStream.prototype._writev = function _writev(entries, cb) {
  const chunks = new Array(entries.length);
  for (let i = 0; i < entries.length; i++) chunks[i] = entries[i].chunk;
  const writev = this[kOps].writev;
  if (typeof writev !== 'function') {
    FunctionPrototypeCall(WriteStream.prototype._write, this, Buffer.concat(chunks), 'buffer', cb);
    return;
  }
  let size = 0;
  for (let i = 0; i < chunks.length; i++) size += chunks[i].length;
  this[kBusy] = true;
  writev(this.fd, chunks, this.pos ?? null, afterWrite(this, cb));
  if (this.pos !== undefined) this.pos += size;
};

// close([cb]) ends the stream (the file closes once everything is written).
WriteStream.prototype.close = function(cb) {
  if (typeof cb === 'function') {
    if (this.closed) {
      process.nextTick(cb);
    } else {
      this.on('close', cb);
    }
  }
  if (!this.autoClose) this.on('finish', this.destroy);
  this.end();
};
WriteStream.prototype.destroySoon = WriteStream.prototype.end;

// What a native reader of the stream's file needs: its descriptor, the
// position to read from (-1: the descriptor's own) and the byte budget (-1:
// none); null when the stream must be read by script (not one of ours, an
// `fs` option, an encoding, bytes read or queued, no descriptor yet, or
// public fields changed into something that is no descriptor or range).
function nativeReadRange(stream) {
  if (!readStreams.has(stream) || stream.destroyed || stream.readableFlowing !== null ||
      stream.readableLength !== 0 || stream[kFileBytes] !== 0 || stream[kBusy] ||
      stream.readableEncoding) {
    return null;
  }
  const { fd, pos, end } = stream;
  if (typeof fd !== 'number' || (fd | 0) !== fd || fd < 0) return null;
  if (pos !== undefined && !(NumberIsSafeInteger(pos) && pos >= 0)) return null;
  if (end !== Infinity && !(NumberIsSafeInteger(end) && end >= 0)) return null;
  const length = end === Infinity ? -1 : MathMax(0, end - (pos ?? 0) + 1);
  return { fd, position: pos ?? -1, length };
}

// ---- Copies from file to file in the kernel ---------------------------------
// pipeline(readStream, writeStream) of two streams of ours over files (see
// internal/streams/native_pipe): once both are open the kernel copies the
// read stream's range into the write stream's file (sendFile, kCopySlice
// bytes a request), and the bytes never reach script. Taken only where the
// copy writes what the streams would have: the read stream in its first
// state over a regular file, at its start or at the beginning of a file it
// opened itself; the write stream in its first state, writing at its
// descriptor's position (no start) into a file it opened without append
// mode (the kernel's copy refuses that mode), a regular file or a device
// other than a terminal. While a request is under way both streams are
// busy, so that a destroy closes their files only after it.

const kCopySlice = 64 * 1024 * 1024;

// The source range of a kernel copy between the two open streams, with its
// position known, or null when they do not take one.
function kernelCopyRange(source, destination) {
  if (!writeStreams.has(destination) || destination[kHandle] !== null || destination.destroyed ||
      destination.writableLength !== 0 || destination.writableEnded || destination[kBusy] ||
      destination.pos !== undefined || destination.path === undefined ||
      (destination.flags & O_APPEND) !== 0 || typeof destination.fd !== 'number') {
    return null;
  }
  const range = nativeReadRange(source);
  if (range === null || !readsAhead(source)) return null;
  if (range.position === -1) {
    // A file the stream opened itself and has not read from: its start.
    if (source.path === undefined || !source.autoClose) return null;
    range.position = 0;
  }
  const ctx = {};
  const record = binding.fstat(destination.fd, false, undefined, ctx);
  if (ctx.errno !== undefined || ctx.error !== undefined) return null;
  const type = record[1] & S_IFMT;
  if (type !== S_IFREG && (type !== S_IFCHR || isTerminal(destination.fd))) return null;
  return range;
}

function isTerminal(fd) {
  return internalBinding('tty_wrap').isTTY(fd);
}

// Copies `range` (from kernelCopyRange) from `source` into `destination`;
// `done(error)` once the range or the file has ended, with the read stream
// ended and the bytes counted on both. A stream destroyed meanwhile stops
// the copy after the request under way (with its error, or as a premature
// close).
function copyInKernel(source, destination, range, done) {
  let { position, length: left } = range;
  const next = () => {
    const length = left >= 0 && left < kCopySlice ? left : kCopySlice;
    if (length === 0) {
      endAfterNativeRead(source, position - range.position);
      done(null);
      return;
    }
    source[kBusy] = true;
    destination[kBusy] = true;
    binding.sendFile(destination.fd, range.fd, position, length,
                     new binding.FsCallbackReq(false, (error, copied) => {
                       source[kBusy] = false;
                       destination[kBusy] = false;
                       const stopped = source.destroyed || destination.destroyed;
                       if (source.destroyed) source.emit(kIoDone, error);
                       if (destination.destroyed) destination.emit(kIoDone, error);
                       if (error || stopped) {
                         done(error ?? source.errored ?? destination.errored ??
                              new ERR_STREAM_PREMATURE_CLOSE());
                         return;
                       }
                       destination.bytesWritten += copied;
                       position += copied;
                       if (left >= 0) left -= copied;
                       if (copied === 0) left = 0;
                       next();
                     }));
  };
  next();
}

// Records what a native reader read in the stream's place and ends it.
function endAfterNativeRead(stream, bytesRead) {
  stream.bytesRead += bytesRead;
  stream[kFileBytes] += bytesRead;
  if (stream.pos !== undefined) stream.pos += bytesRead;
  stream.push(null);
  stream.resume();
}

function createReadStream(path, options) {
  return new ReadStream(path, options);
}

function createWriteStream(path, options) {
  return new WriteStream(path, options);
}

module.exports = {
  ReadStream, WriteStream, copyInKernel, createReadStream, createWriteStream, endAfterNativeRead,
  kernelCopyRange, nativeReadRange,
};
