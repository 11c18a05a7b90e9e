'use strict';

// The file-system module: the synchronous and callback forms of the
// file-system binding's calls (the promise forms are fs/promises, also
// reachable as fs.promises), and the whole-file calls of
// internal/fs/whole_files (readFile, writeFile, appendFile, rm,
// existsSync), and the file streams of internal/fs/streams (ReadStream,
// WriteStream, createReadStream, createWriteStream) and the watchers of
// internal/fs/watchers (watch, watchFile, unwatchFile), both loaded on
// first use. Every argument is checked here, with a coded error, before the
// binding sees it.
//
// A synchronous call gives the binding an empty context object and throws
// the failure the binding leaves on it; a callback call gives it a request
// object made with its completion, which receives (error) or (null,
// result). Errors are libuv errors with errno, code, syscall, path and
// dest. Stat results arrive as numbers in a shared array and are copied into
// a Stats object at once.
//
// Each call is described once, by a function that checks its arguments and
// returns the binding method with what it takes (plus the path and dest
// that a synchronous error names, and how to turn the binding's result into
// the call's); makeForms builds the two forms from that.

const { ObjectDefineProperty, Promise, PromisePrototypeThen, PromiseResolve,
        ReflectApply } = intrinsics;
const { copyViewList } = require('internal/validators');
const {
  Dirent, Stats, bigintOption, constants, copyFileMode, getEncoding, getOptions, getStats,
  handleErrorFromBinding, mkdirOptions, parseFlags, parseMode, readdirOptions, readdirResult,
  symlinkFlags, toUnixTimestamp, validateAccessMode, validateBoolean, validateEncodedText,
  validateFd, validateFunction, validateInteger, validateOwner, validatePath, validatePosition,
  viewRange, viewSize, isOptionsObject,
} = require('internal/fs/utils');
const { Dir, opendir, opendirSync } = require('internal/fs/dir');

const binding = internalBinding('fs');
const { FsCallbackReq } = binding;

// A described call: the binding method `fn` with its arguments `argv`, the
// path and dest that a synchronous failure names, `result`, which turns the
// binding's result into the call's (when given), and `bigint`, which asks
// for BigInt stat numbers. One shape for all, so the calls stay fast.
class Call {
  constructor(fn, argv, path, dest, result, bigint) {
    this.fn = fn;
    this.argv = argv;
    this.path = path;
    this.dest = dest;
    this.result = result;
    this.bigint = bigint;
    // What a read or write callback is given back when it is not argv[1].
    this.data = undefined;
  }
}

const call = (fn, argv, path, dest, result, bigint = false) =>
  new Call(fn, argv, path, dest, result, bigint);

const { UV_ENOENT, UV_ENOTDIR } = internalBinding('uv');

// Runs a described call synchronously; with `missingIsUndefined`, a path
// that names nothing gives undefined instead of an error.
function runSync(described, missingIsUndefined = false) {
  const ctx = {};
  const { result } = described;
  const value = callBinding(described.fn, described.argv, undefined, ctx);
  if (ctx.errno !== undefined || ctx.error !== undefined) {
    if (missingIsUndefined && (ctx.errno === UV_ENOENT || ctx.errno === UV_ENOTDIR)) {
      return undefined;
    }
    handleErrorFromBinding(ctx, described.path, described.dest);
  }
  return result === undefined ? value : result(value);
}

// Runs a described call with `oncomplete` as its request's completion.
function runWithCallback(described, oncomplete) {
  callBinding(described.fn, described.argv, new FsCallbackReq(described.bigint, oncomplete));
}

// Calls the binding method `fn` with `argv` (at most five values) and then
// the request, or (for a synchronous call) undefined and the context object.
// Plain calls by count cost a fraction of an apply over an array grown by
// push; the binding's methods do not read their receiver.
function callBinding(fn, argv, request, ctx) {
  const sync = ctx !== undefined;
  switch (argv.length) {
    case 1: return sync ? fn(argv[0], request, ctx) : fn(argv[0], request);
    case 2: return sync ? fn(argv[0], argv[1], request, ctx) : fn(argv[0], argv[1], request);
    case 3:
      return sync ? fn(argv[0], argv[1], argv[2], request, ctx)
        : fn(argv[0], argv[1], argv[2], request);
    case 4:
      return sync ? fn(argv[0], argv[1], argv[2], argv[3], request, ctx)
        : fn(argv[0], argv[1], argv[2], argv[3], request);
    default:
      return sync ? fn(argv[0], argv[1], argv[2], argv[3], argv[4], request, ctx)
        : fn(argv[0], argv[1], argv[2], argv[3], argv[4], request);
  }
}

// `describe` called with the arguments of a callback form but the last,
// which is the callback (at most five). Named parameters and `arguments`
// rather than rest arguments: no array is made per call, and nothing runs
// that user code could have replaced (Array.prototype.pop, the array
// iterator).
function describeWithoutLast(describe, count, a, b, c, d, e) {
  switch (count) {
    case 0:
    case 1: return describe();
    case 2: return describe(a);
    case 3: return describe(a, b);
    case 4: return describe(a, b, c);
    case 5: return describe(a, b, c, d);
    default: return describe(a, b, c, d, e);
  }
}

// { callback, sync }: the two forms of the call `describe(...)` describes
// (at most five arguments). The callback form takes its callback last, after the
// optional arguments, and calls it with (error) or (null, result).
function makeForms(describe) {
  const callbackForm = function(a, b, c, d, e, f) {
    const count = arguments.length;
    const callback = count === 0 ? undefined : arguments[count - 1];
    const described = describeWithoutLast(describe, count, a, b, c, d, e);
    validateFunction(callback, 'callback');
    const { result } = described;
    runWithCallback(described, result === undefined ? callback : (error, value) => {
      if (error) return callback(error);
      callback(null, result(value));
    });
  };
  const syncForm = (a, b, c, d, e) => runSync(describe(a, b, c, d, e));
  return { callback: callbackForm, sync: syncForm };
}

// ---- The calls made most ---------------------------------------------------
// open, close, read and the stats are written out by hand rather than made
// by makeForms: each binding call then has a call site of its own, which the
// engine makes a direct native call, and no described call, argument list or
// completion wrapper is made per call. They take their arguments as the made
// forms do (the callback last, whatever comes before it).

// A callback request whose completion is `oncomplete`. The completion goes
// to the constructor, which keeps it where the binding reads it at once,
// rather than onto a property of the request.
function request(oncomplete) {
  return new FsCallbackReq(false, oncomplete);
}

// A callback request whose completion turns the stat record into Stats for
// `callback`.
function statRequest(callback, bigint) {
  return new FsCallbackReq(bigint, (error, record) => {
    if (error) return callback(error);
    callback(null, getStats(record, bigint));
  });
}

// Throws what a synchronous call left on its context, naming `path` and
// `dest`.
function throwIfFailed(ctx, path, dest) {
  if (ctx.errno !== undefined || ctx.error !== undefined) handleErrorFromBinding(ctx, path, dest);
}

function twoPaths(from, to, fromName, toName) {
  validatePath(from, fromName);
  validatePath(to, toName);
}

// The arguments of ownership and time calls, checked.
const withOwners = (target, uid, gid) =>
  [target, validateOwner(uid, 'uid'), validateOwner(gid, 'gid')];
const withTimes = (target, atime, mtime) =>
  [target, toUnixTimestamp(atime, 'atime'), toUnixTimestamp(mtime, 'mtime')];

// ---- Paths and metadata ---------------------------------------------------

const { callback: access, sync: accessSync } = makeForms((path, mode) =>
  call(binding.access, [validatePath(path), validateAccessMode(mode)], path));
// stat(path[, options], callback) and lstat: written out (see "The calls
// made most" above).
function stat(path, options, callback) {
  switch (arguments.length) {
    case 0: case 3: break;
    case 1: callback = path; path = undefined; break;
    case 2: callback = options; options = undefined; break;
    default: callback = arguments[arguments.length - 1];
  }
  validatePath(path);
  const bigint = bigintOption(options);
  binding.stat(path, bigint, statRequest(validateFunction(callback, 'callback'), bigint));
}

function lstat(path, options, callback) {
  switch (arguments.length) {
    case 0: case 3: break;
    case 1: callback = path; path = undefined; break;
    case 2: callback = options; options = undefined; break;
    default: callback = arguments[arguments.length - 1];
  }
  validatePath(path);
  const bigint = bigintOption(options);
  binding.lstat(path, bigint, statRequest(validateFunction(callback, 'callback'), bigint));
}

// statSync and lstatSync with { throwIfNoEntry: false } answer undefined
// for a path that names nothing. The binding refuses a path with a NUL
// byte, so without options (whose errors would otherwise come first) the
// path is checked for one only when the call fails.
function statSyncForm(fn, path, options) {
  if (typeof path !== 'string' || options !== undefined) validatePath(path);
  const bigint = bigintOption(options);
  const throwIfNoEntry = isOptionsObject(options) ? options.throwIfNoEntry : undefined;
  if (throwIfNoEntry !== undefined) validateBoolean(throwIfNoEntry, 'options.throwIfNoEntry');
  const ctx = {};
  const record = fn(path, bigint, undefined, ctx);
  if (ctx.errno !== undefined || ctx.error !== undefined) {
    validatePath(path);
    if (throwIfNoEntry === false && (ctx.errno === UV_ENOENT || ctx.errno === UV_ENOTDIR)) {
      return undefined;
    }
    handleErrorFromBinding(ctx, path, undefined);
  }
  return getStats(record, bigint);
}
const statSync = (path, options) => statSyncForm(binding.stat, path, options);
const lstatSync = (path, options) => statSyncForm(binding.lstat, path, options);

// exists(path, callback) calls back with a boolean, never an error.
function exists(path, callback) {
  validateFunction(callback, 'callback');
  try {
    access(path, (error) => callback(!error));
  } catch {
    PromisePrototypeThen(ReflectApply(PromiseResolve, Promise, []), () => callback(false));
  }
}
function fstat(fd, options, callback) {
  switch (arguments.length) {
    case 0: case 3: break;
    case 1: callback = fd; fd = undefined; break;
    case 2: callback = options; options = undefined; break;
    default: callback = arguments[arguments.length - 1];
  }
  fd = validateFd(fd);
  const bigint = bigintOption(options);
  binding.fstat(fd, bigint, statRequest(validateFunction(callback, 'callback'), bigint));
}

function fstatSync(fd, options) {
  fd = validateFd(fd);
  const bigint = bigintOption(options);
  const ctx = {};
  const record = binding.fstat(fd, bigint, undefined, ctx);
  throwIfFailed(ctx);
  return getStats(record, bigint);
}
const { callback: rename, sync: renameSync } = makeForms((from, to) => {
  twoPaths(from, to, 'oldPath', 'newPath');
  return call(binding.rename, [from, to], from, to);
});
const { callback: link, sync: linkSync } = makeForms((existing, path) => {
  twoPaths(existing, path, 'existingPath', 'newPath');
  return call(binding.link, [existing, path], existing, path);
});
const { callback: symlink, sync: symlinkSync } = makeForms((target, path, type) => {
  twoPaths(target, path, 'target', 'path');
  return call(binding.symlink, [target, path, symlinkFlags(type)], target, path);
});
const { callback: copyFile, sync: copyFileSync } = makeForms((src, dest, mode) => {
  twoPaths(src, dest, 'src', 'dest');
  return call(binding.copyfile, [src, dest, copyFileMode(mode)], src, dest);
});
const { callback: readlink, sync: readlinkSync } = makeForms((path, options) =>
  call(binding.readlink, [validatePath(path), getEncoding(getOptions(options))], path));
const { callback: realpath, sync: realpathSync } = makeForms((path, options) =>
  call(binding.realpath, [validatePath(path), getEncoding(getOptions(options))], path));
const { callback: unlink, sync: unlinkSync } = makeForms((path) =>
  call(binding.unlink, [validatePath(path)], path));
const { callback: chmod, sync: chmodSync } = makeForms((path, mode) =>
  call(binding.chmod, [validatePath(path), parseMode(mode, 'mode')], path));
const { callback: fchmod, sync: fchmodSync } = makeForms((fd, mode) =>
  call(binding.fchmod, [validateFd(fd), parseMode(mode, 'mode')]));
const { callback: chown, sync: chownSync } = makeForms((path, uid, gid) =>
  call(binding.chown, withOwners(validatePath(path), uid, gid), path));
const { callback: lchown, sync: lchownSync } = makeForms((path, uid, gid) =>
  call(binding.lchown, withOwners(validatePath(path), uid, gid), path));
const { callback: fchown, sync: fchownSync } = makeForms((fd, uid, gid) =>
  call(binding.fchown, withOwners(validateFd(fd), uid, gid)));
const { callback: utimes, sync: utimesSync } = makeForms((path, atime, mtime) =>
  call(binding.utime, withTimes(validatePath(path), atime, mtime), path));
const { callback: lutimes, sync: lutimesSync } = makeForms((path, atime, mtime) =>
  call(binding.lutime, withTimes(validatePath(path), atime, mtime), path));
const { callback: futimes, sync: futimesSync } = makeForms((fd, atime, mtime) =>
  call(binding.futime, withTimes(validateFd(fd), atime, mtime)));

// ---- Directories ----------------------------------------------------------

const { callback: mkdir, sync: mkdirSync } = makeForms((path, options) => {
  const { mode, recursive } = mkdirOptions(options);
  return call(binding.mkdir, [validatePath(path), mode, recursive], path);
});
const { callback: rmdir, sync: rmdirSync } = makeForms((path) =>
  call(binding.rmdir, [validatePath(path)], path));
const { callback: readdir, sync: readdirSync } = makeForms((path, options) => {
  const { encoding, withFileTypes } = readdirOptions(options);
  return call(binding.scandir, [validatePath(path), encoding, withFileTypes], path, undefined,
              (value) => readdirResult(path, value, withFileTypes));
});
const { callback: mkdtemp, sync: mkdtempSync } = makeForms((prefix, options) => {
  validatePath(prefix, 'prefix');
  const template = `${prefix}XXXXXX`;
  return call(binding.mkdtemp, [template, getEncoding(getOptions(options))], template);
});

// ---- Descriptors ----------------------------------------------------------

// open(path[, flags[, mode]], callback) and close(fd, callback): written
// out (see "The calls made most" above).
function open(path, flags, mode, callback) {
  switch (arguments.length) {
    case 0: case 4: break;
    case 1: callback = path; path = undefined; break;
    case 2: callback = flags; flags = undefined; break;
    case 3: callback = mode; mode = undefined; break;
    default: callback = arguments[arguments.length - 1];
  }
  validatePath(path);
  flags = parseFlags(flags);
  mode = parseMode(mode, 'mode', 0o666);
  binding.open(path, flags, mode, request(validateFunction(callback, 'callback')));
}

function openSync(path, flags, mode) {
  validatePath(path);
  flags = parseFlags(flags);
  mode = parseMode(mode, 'mode', 0o666);
  const ctx = {};
  const fd = binding.open(path, flags, mode, undefined, ctx);
  throwIfFailed(ctx, path);
  return fd;
}

function close(fd, callback) {
  switch (arguments.length) {
    case 0: case 2: break;
    case 1: callback = fd; fd = undefined; break;
    default: callback = arguments[arguments.length - 1];
  }
  fd = validateFd(fd);
  binding.close(fd, request(validateFunction(callback, 'callback')));
}

function closeSync(fd) {
  fd = validateFd(fd);
  const ctx = {};
  binding.close(fd, undefined, ctx);
  throwIfFailed(ctx);
}
const { callback: fsync, sync: fsyncSync } = makeForms((fd) =>
  call(binding.fsync, [validateFd(fd)]));
const { callback: fdatasync, sync: fdatasyncSync } = makeForms((fd) =>
  call(binding.fdatasync, [validateFd(fd)]));
const validateLength = (len) => validateInteger(len ?? 0, 'len', 0, 9007199254740991);
const { callback: ftruncate, sync: ftruncateSync } = makeForms((fd, len) =>
  call(binding.ftruncate, [validateFd(fd), validateLength(len)]));

// truncate(path[, len], callback): the file opened for writing, cut, and
// closed whatever happened; a descriptor in place of the path is cut as it
// is.
function truncate(path, len, callback) {
  if (typeof len === 'function') {
    callback = len;
    len = 0;
  }
  if (typeof path === 'number') return ftruncate(path, len, callback);
  validatePath(path);
  validateLength(len);
  validateFunction(callback, 'callback');
  open(path, 'r+', (error, fd) => {
    if (error) return callback(error);
    ftruncate(fd, len, (truncateError) => {
      close(fd, (closeError) => callback(truncateError || closeError || null));
    });
  });
}

function truncateSync(path, len) {
  if (typeof path === 'number') return ftruncateSync(path, len);
  validatePath(path);
  validateLength(len);
  const fd = openSync(path, 'r+');
  try {
    ftruncateSync(fd, len);
  } finally {
    closeSync(fd);
  }
}

// read(fd, buffer[, offset[, length[, position]]]), read(fd, buffer,
// options) or read(fd[, { buffer, offset, length, position }]) (a buffer of
// 16 KiB by default), checked: what the binding is given. A read of nothing
// is answered without the binding.
function checkRead(fd, buffer, offset, length, position) {
  fd = validateFd(fd);
  let size = viewSize(buffer);
  if (size < 0 && (buffer === undefined || isOptionsObject(buffer))) {
    const options = buffer ?? {};
    ({ offset, length, position } = options);
    buffer = options.buffer ?? require('buffer').Buffer.alloc(16384);
    size = viewSize(buffer);
  } else if (isOptionsObject(offset)) {
    ({ offset, length, position } = offset);
  }
  const range = viewRange(buffer, offset, length, size);
  return { fd, buffer, offset: range.offset, length: range.length,
           position: validatePosition(position) };
}

// Written out (see "The calls made most" above); the callback gets (error,
// count, buffer).
function read(fd, buffer, offset, length, position, callback) {
  switch (arguments.length) {
    case 0: case 1: case 6: break;
    case 2: callback = buffer; buffer = undefined; break;
    case 3: callback = offset; offset = undefined; break;
    case 4: callback = length; length = undefined; break;
    case 5: callback = position; position = undefined; break;
    default: callback = arguments[arguments.length - 1];
  }
  const checked = checkRead(fd, buffer, offset, length, position);
  validateFunction(callback, 'callback');
  const data = checked.buffer;
  if (checked.length === 0) {
    const resolved = ReflectApply(PromiseResolve, Promise, []);
    PromisePrototypeThen(resolved, () => callback(null, 0, data));
    return;
  }
  binding.read(checked.fd, data, checked.offset, checked.length, checked.position,
               request((error, count) => callback(error, count || 0, data)));
}

function readSync(fd, buffer, offset, length, position) {
  const checked = checkRead(fd, buffer, offset, length, position);
  if (checked.length === 0) return 0;
  const ctx = {};
  const count = binding.read(checked.fd, checked.buffer, checked.offset, checked.length,
                             checked.position, undefined, ctx);
  throwIfFailed(ctx);
  return count;
}

// write(fd, view[, offset[, length[, position]]]), write(fd, view, options)
// or write(fd, text[, position[, encoding]]), checked: what the binding is
// given (`text` set for a text write).
function checkWrite(fd, data, a, b, c) {
  fd = validateFd(fd);
  if (typeof data === 'string') {
    return { fd, data, text: true, offset: 0, length: 0, position: validatePosition(a),
             encoding: validateEncodedText(data, b) };
  }
  if (isOptionsObject(a)) ({ offset: a, length: b, position: c } = a);
  const range = viewRange(data, a, b);
  return { fd, data, text: false, offset: range.offset, length: range.length,
           position: validatePosition(c), encoding: undefined };
}

// Written out (see "The calls made most" above); the callback gets (error,
// count, data).
function write(fd, data, a, b, c, callback) {
  switch (arguments.length) {
    case 0: case 1: case 6: break;
    case 2: callback = data; data = undefined; break;
    case 3: callback = a; a = undefined; break;
    case 4: callback = b; b = undefined; break;
    case 5: callback = c; c = undefined; break;
    default: callback = arguments[arguments.length - 1];
  }
  const checked = checkWrite(fd, data, a, b, c);
  validateFunction(callback, 'callback');
  const req = request((error, count) => callback(error, count || 0, data));
  if (checked.text) {
    binding.writeText(checked.fd, data, checked.position, checked.encoding, req);
  } else {
    binding.writeBytes(checked.fd, data, checked.offset, checked.length, checked.position, req);
  }
}

function writeSync(fd, data, a, b, c) {
  const checked = checkWrite(fd, data, a, b, c);
  const ctx = {};
  const count = checked.text
    ? binding.writeText(checked.fd, data, checked.position, checked.encoding, undefined, ctx)
    : binding.writeBytes(checked.fd, data, checked.offset, checked.length, checked.position,
                         undefined, ctx);
  throwIfFailed(ctx);
  return count;
}

function describeVector(fn, fd, buffers, position) {
  fd = validateFd(fd);
  // The binding gets a fresh array of checked views; the callback gets the
  // caller's own array back.
  const described = call(fn, [fd, copyViewList(buffers, 'buffers'), validatePosition(position)]);
  described.data = buffers;
  return described;
}

// The forms of a read or write, whose callbacks get (error, count, data)
// and which skip the binding when there is nothing to move.
function makeTransferForms(describe, isEmpty) {
  const callbackForm = function(fd, a, b, c, d, e) {
    const count = arguments.length;
    // The descriptor is never the callback, even when it is all there is.
    const callback = count <= 1 ? undefined : arguments[count - 1];
    const described = count <= 1 ? describe(fd)
      : describeWithoutLast(describe, count, fd, a, b, c, d);
    validateFunction(callback, 'callback');
    // What was moved: the call's own buffer, also when an options object
    // named (or left out) it.
    const data = described.data ?? described.argv[1];
    if (isEmpty(described)) {
      const resolved = ReflectApply(PromiseResolve, Promise, []);
      PromisePrototypeThen(resolved, () => callback(null, 0, data));
      return;
    }
    runWithCallback(described, (error, count) => callback(error, count || 0, data));
  };
  const syncForm = function(fd, data, a, b, c) {
    const described = describe(fd, data, a, b, c);
    return isEmpty(described) ? 0 : runSync(described);
  };
  return { callback: callbackForm, sync: syncForm };
}

const emptyVector = (described) => described.argv[1].length === 0;

const { callback: readv, sync: readvSync } = makeTransferForms(
  (fd, buffers, position) => describeVector(binding.readVector, fd, buffers, position),
  emptyVector);
const { callback: writev, sync: writevSync } = makeTransferForms(
  (fd, buffers, position) => describeVector(binding.writeVector, fd, buffers, position),
  emptyVector);

const wholeFiles = require('internal/fs/whole_files');

// The file streams and the stat watchers bring the stream and socket modules
// with them: they load on first use, so a program that never streams a file
// does not pay for them at start-up.
const streams = () => require('internal/fs/streams');
const watchers = () => require('internal/fs/watchers');
const createReadStream = (path, options) => streams().createReadStream(path, options);
const createWriteStream = (path, options) => streams().createWriteStream(path, options);
const watch = (filename, options, listener) => watchers().watch(filename, options, listener);
const watchFile = (...args) => watchers().watchFile(...args);
const unwatchFile = (...args) => watchers().unwatchFile(...args);

module.exports = {
  ...wholeFiles.sync,
  ...wholeFiles.callback,
  createReadStream, createWriteStream, unwatchFile, watch, watchFile,
  access, accessSync, chmod, chmodSync, chown, chownSync, close, closeSync, constants,
  copyFile, copyFileSync, Dir, Dirent, exists, fchmod, fchmodSync, fchown, fchownSync, fdatasync,
  fdatasyncSync, fstat, fstatSync, fsync, fsyncSync, ftruncate, ftruncateSync, futimes,
  futimesSync, lchown, lchownSync, link, linkSync, lstat, lstatSync, lutimes, lutimesSync,
  mkdir, mkdirSync, mkdtemp, mkdtempSync, open, openSync, opendir, opendirSync, read, readSync,
  readdir, readdirSync, readlink, readlinkSync, readv, readvSync, realpath, realpathSync,
  rename, renameSync, rmdir, rmdirSync, stat, Stats, statSync, symlink, symlinkSync, truncate,
  truncateSync, unlink, unlinkSync, utimes, utimesSync, write, writeSync, writev, writevSync,
};

// Lazy exports, each made without iterating an array: this runs whenever
// fs is first required, maybe after user code replaced the array iterator.
function defineLazy(name, load) {
  ObjectDefineProperty(module.exports, name, {
    enumerable: true,
    configurable: true,
    get() { return load()[name]; },
    set(value) {
      ObjectDefineProperty(module.exports, name, {
        value, writable: true, enumerable: true, configurable: true,
      });
    },
  });
}
defineLazy('ReadStream', streams);
defineLazy('WriteStream', streams);
defineLazy('StatWatcher', watchers);
defineLazy('FSWatcher', watchers);

ObjectDefineProperty(module.exports, 'promises', {
  enumerable: true,
  configurable: true,
  get() { return require('fs/promises'); },
});
