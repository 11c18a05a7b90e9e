'use strict';

// process.stdout, process.stderr and process.stdin, each made on first use
// by what its descriptor is: a terminal gives a tty stream, a pipe or a
// socket a net.Socket over a pipe or TCP handle, a file a synchronous file
// writer or an asynchronous file reader; anything else (a descriptor that is
// not open) gives a stream that takes and drops writes, or ends at once.
//
// Easy to get wrong:
//  - Output must never be lost when the process ends right after writing,
//    so writes to terminals, pipes and files are synchronous: the handles
//    are made blocking and every write completes within write().
//  - Destroying or ending a standard output stream must not close its
//    descriptor: native code still writes errors and warnings there.
//  - A reader that went away gives the writer EPIPE as an 'error' event on
//    the stream, never a signal that ends the process.
//  - Standard input reads only while someone wants data: a paused stdin
//    stops its handle, so that it does not keep the process alive.

const { ObjectDefineProperty } = intrinsics;
const { handleTypeOf } = internalBinding('util');
// Only a file on a standard descriptor needs these; they load then.
const lazyBuffer = () => require('buffer').Buffer;
let fsBinding;
let handleErrorFromBinding;
function lazyFsBinding() {
  if (fsBinding === undefined) {
    fsBinding = internalBinding('fs');
    ({ handleErrorFromBinding } = require('internal/fs/utils'));
  }
  return fsBinding;
}

// A file writer: each write goes to the file before write() returns. The
// binding is called directly: a program may replace fs.writeSync, even
// with a function that writes to process.stdout.
function fileWriter(fd) {
  const { Writable } = require('stream');
  return new Writable({
    write(chunk, encoding, cb) {
      const binding = lazyFsBinding();
      const data = typeof chunk === 'string' ? lazyBuffer().from(chunk, encoding) : chunk;
      const ctx = {};
      for (let offset = 0; offset < data.length;) {
        offset += binding.writeBytes(fd, data, offset, data.length - offset, -1, undefined, ctx);
        if (ctx.errno !== undefined || ctx.error !== undefined) {
          try {
            handleErrorFromBinding(ctx);
          } catch (error) {
            cb(error);
          }
          return;
        }
      }
      cb();
    },
    decodeStrings: false,
  });
}

// A file reader: reads the file from where the descriptor stands.
function fileReader(fd) {
  const { Readable } = require('stream');
  return new Readable({
    read(size) {
      const buffer = lazyBuffer().allocUnsafe(size > 0 ? size : 65536);
      const binding = lazyFsBinding();
      binding.read(fd, buffer, 0, buffer.length, -1, new binding.FsCallbackReq(false,
        (error, bytesRead) => {
          if (error) this.destroy(error);
          else this.push(bytesRead > 0 ? buffer.subarray(0, bytesRead) : null);
        }));
    },
  });
}

function keepDescriptor(error, cb) {
  cb(error);
}

function createWritableStdioStream(fd) {
  let stream;
  switch (handleTypeOf(fd)) {
    case 'TTY': {
      const tty = require('tty');
      stream = new tty.WriteStream(fd);
      stream._type = 'tty';
      break;
    }
    case 'FILE':
      stream = fileWriter(fd);
      stream._type = 'fs';
      break;
    case 'PIPE':
    case 'TCP': {
      const net = require('net');
      stream = new net.Socket({ fd, readable: false, writable: true });
      stream._handle.setBlocking(true);
      stream._type = 'pipe';
      break;
    }
    default: {
      const { Writable } = require('stream');
      stream = new Writable({ write(chunk, encoding, cb) { cb(); } });
    }
  }
  stream.fd = fd;
  stream._isStdio = true;
  // Ending standard output only finishes the stream: the descriptor is the
  // process's, and a pipe or terminal cannot have its writing side shut down.
  stream._final = (cb) => cb();
  stream._destroy = keepDescriptor;
  stream.destroySoon = stream.destroy;
  return stream;
}

function createStdin() {
  let stream;
  switch (handleTypeOf(0)) {
    case 'TTY': {
      const tty = require('tty');
      stream = new tty.ReadStream(0);
      break;
    }
    case 'FILE':
      stream = fileReader(0);
      break;
    case 'PIPE':
    case 'TCP': {
      const net = require('net');
      stream = new net.Socket({ fd: 0, readable: true, writable: false, manualStart: true });
      break;
    }
    default: {
      const { Readable } = require('stream');
      stream = new Readable({ read() { this.push(null); } });
    }
  }
  stream.fd = 0;
  if (stream._handle?.readStop) {
    stream._handle.reading = false;
    stream._readableState.reading = false;
    stream._handle.readStop();
    stream.on('pause', () => process.nextTick(stopWhenPaused, stream));
  }
  return stream;
}

function stopWhenPaused(stream) {
  const handle = stream._handle;
  if (!handle || !handle.reading || stream.readableFlowing) return;
  stream._readableState.reading = false;
  handle.reading = false;
  handle.readStop();
}

let stdout;
let stderr;
let stdin;
// A worker's makers of its streams, which carry its output to the parent
// and read nothing (useStdioStreams).
let makeOutput;
let makeInput;

function getStdout() {
  stdout ??= makeOutput !== undefined ? makeOutput(1) : createWritableStdioStream(1);
  return stdout;
}

function getStderr() {
  stderr ??= makeOutput !== undefined ? makeOutput(2) : createWritableStdioStream(2);
  return stderr;
}

function getStdin() {
  stdin ??= makeInput !== undefined ? makeInput() : createStdin();
  return stdin;
}

// The stream the console writes to: process.stdout / process.stderr once
// they exist (until then it writes to the descriptor itself); in a worker
// always its own, made now if need be, since its descriptors are the
// process's.
function stdioStreamIfMade(fd) {
  if (makeOutput !== undefined) return fd === 1 ? getStdout() : getStderr();
  return fd === 1 ? stdout : stderr;
}

// A worker's streams, each made on first use: makeOutput(fd) for 1 and 2,
// makeInput() for standard input.
function useStdioStreams(output, input) {
  makeOutput = output;
  makeInput = input;
}

function defineStdio(target) {
  for (const [name, get] of [['stdout', getStdout], ['stderr', getStderr],
                             ['stdin', getStdin]]) {
    ObjectDefineProperty(target, name, { get, configurable: true, enumerable: false });
  }
}

module.exports = { defineStdio, getStderr, getStdin, getStdout, stdioStreamIfMade,
                   useStdioStreams };
