'use strict';

// The file-system module: the synchronous and callback forms of the
// file-system binding's calls (the promise forms are fs/promises, also
// reachable as fs.promises). Every argument is checked here, with a coded
// error, before the binding sees it.
//
// A synchronous call gives the binding an empty context object and throws
// the failure the binding leaves on it; a callback call gives it a request
// object whose `oncomplete` receives (error) or (null, result). Errors are
// libuv errors with errno, code, syscall, path and dest. Stat results arrive
// as numbers in a shared array and are copied into a Stats object at once.
//
// Each call is described once, by a function that checks its arguments and
// returns what the binding method takes (plus the path and dest that a
// synchronous error names, and how to turn the binding's result into the
// call's); makeForms builds the two forms from that.

const { ArrayIsArray, ArrayPrototypePush, ObjectDefineProperty, Promise, PromisePrototypeThen,
        PromiseResolve, ReflectApply } = intrinsics;
const errors = require('internal/errors');
const {
  Dirent, bigintOption, constants, copyFileMode, getEncoding, getOptions, getStats,
  handleErrorFromBinding, mkdirOptions, parseFlags, parseMode, readdirOptions, readdirResult,
  symlinkFlags, toUnixTimestamp, validateAccessMode, validateEncodedText, validateFd,
  validateFunction, validateInteger, validateOwner, validatePath, validatePosition, validateView,
  viewRange,
} = require('internal/fs/utils');
const { Dir, opendir, opendirSync } = require('internal/fs/dir');

const binding = internalBinding('fs');
const { FsCallbackReq } = binding;

// A described call: the binding method `method` (a name) with `argv`;
// `path` and `dest` for synchronous errors; `result(value)` turns the
// binding's result into the call's; `bigint` asks for BigInt stat numbers.
function call(method, argv, extra = {}) {
  return { method, argv, ...extra };
}

const identity = (value) => value;

// Runs a described call synchronously.
function runSync({ method, argv, path, dest, result = identity }) {
  const ctx = {};
  ArrayPrototypePush(argv, undefined, ctx);
  const value = ReflectApply(binding[method], binding, argv);
  handleErrorFromBinding(ctx, path, dest);
  return result(value);
}

// Runs a described call with `oncomplete` as its request's completion.
function runWithCallback({ method, argv, bigint = false }, oncomplete) {
  const req = new FsCallbackReq(bigint);
  req.oncomplete = oncomplete;
  ArrayPrototypePush(argv, req);
  ReflectApply(binding[method], binding, argv);
}

// [callbackForm, syncForm] of the call `describe(...args)` describes. The
// callback form takes its callback last, after the optional arguments, and
// calls it with (error) or (null, result).
function makeForms(describe) {
  const callbackForm = function(...args) {
    const callback = args.pop();
    const described = ReflectApply(describe, undefined, args);
    validateFunction(callback, 'callback');
    const { result = identity } = described;
    runWithCallback(described, result === identity ? callback : (error, value) => {
      if (error) return callback(error);
      callback(null, result(value));
    });
  };
  const syncForm = (...args) => runSync(ReflectApply(describe, undefined, args));
  return [callbackForm, syncForm];
}

function pathCall(method, path, ...rest) {
  validatePath(path);
  return call(method, [path, ...rest], { path });
}

function fdCall(method, fd, ...rest) {
  return call(method, [validateFd(fd), ...rest]);
}

function twoPathCall(method, from, to, fromName, toName, ...rest) {
  validatePath(from, fromName);
  validatePath(to, toName);
  return call(method, [from, to, ...rest], { path: from, dest: to });
}

function statCall(method, target, options) {
  const bigint = bigintOption(options);
  return call(method, [target, bigint], {
    path: typeof target === 'string' ? target : undefined,
    result: (record) => getStats(record, bigint),
    bigint,
  });
}

const owners = (uid, gid) => [validateOwner(uid, 'uid'), validateOwner(gid, 'gid')];
const times = (atime, mtime) => [toUnixTimestamp(atime, 'atime'), toUnixTimestamp(mtime, 'mtime')];

// ---- Paths and metadata ---------------------------------------------------

const [access, accessSync] = makeForms((path, mode) =>
  pathCall('access', path, validateAccessMode(mode)));
const [stat, statSync] = makeForms((path, options) =>
  statCall('stat', validatePath(path), options));
const [lstat, lstatSync] = makeForms((path, options) =>
  statCall('lstat', validatePath(path), options));
const [fstat, fstatSync] = makeForms((fd, options) => statCall('fstat', validateFd(fd), options));
const [rename, renameSync] = makeForms((from, to) =>
  twoPathCall('rename', from, to, 'oldPath', 'newPath'));
const [link, linkSync] = makeForms((existing, path) =>
  twoPathCall('link', existing, path, 'existingPath', 'newPath'));
const [symlink, symlinkSync] = makeForms((target, path, type) =>
  twoPathCall('symlink', target, path, 'target', 'path', symlinkFlags(type)));
const [copyFile, copyFileSync] = makeForms((src, dest, mode) =>
  twoPathCall('copyfile', src, dest, 'src', 'dest', copyFileMode(mode)));
const [readlink, readlinkSync] = makeForms((path, options) =>
  pathCall('readlink', path, getEncoding(getOptions(options))));
const [realpath, realpathSync] = makeForms((path, options) =>
  pathCall('realpath', path, getEncoding(getOptions(options))));
const [unlink, unlinkSync] = makeForms((path) => pathCall('unlink', path));
const [chmod, chmodSync] = makeForms((path, mode) =>
  pathCall('chmod', path, parseMode(mode, 'mode')));
const [fchmod, fchmodSync] = makeForms((fd, mode) => fdCall('fchmod', fd, parseMode(mode, 'mode')));
const [chown, chownSync] = makeForms((path, uid, gid) => pathCall('chown', path, ...owners(uid, gid)));
const [lchown, lchownSync] = makeForms((path, uid, gid) =>
  pathCall('lchown', path, ...owners(uid, gid)));
const [fchown, fchownSync] = makeForms((fd, uid, gid) => fdCall('fchown', fd, ...owners(uid, gid)));
const [utimes, utimesSync] = makeForms((path, atime, mtime) =>
  pathCall('utime', path, ...times(atime, mtime)));
const [lutimes, lutimesSync] = makeForms((path, atime, mtime) =>
  pathCall('lutime', path, ...times(atime, mtime)));
const [futimes, futimesSync] = makeForms((fd, atime, mtime) =>
  fdCall('futime', fd, ...times(atime, mtime)));

// ---- Directories ----------------------------------------------------------

const [mkdir, mkdirSync] = makeForms((path, options) => {
  const { mode, recursive } = mkdirOptions(options);
  return pathCall('mkdir', path, mode, recursive);
});
const [rmdir, rmdirSync] = makeForms((path) => pathCall('rmdir', path));
const [readdir, readdirSync] = makeForms((path, options) => {
  const [encoding, withFileTypes] = readdirOptions(options);
  return call('scandir', [validatePath(path), encoding, withFileTypes], {
    path,
    result: (value) => readdirResult(path, value, withFileTypes),
  });
});
const [mkdtemp, mkdtempSync] = makeForms((prefix, options) => {
  validatePath(prefix, 'prefix');
  const template = `${prefix}XXXXXX`;
  return call('mkdtemp', [template, getEncoding(getOptions(options))], { path: template });
});

// ---- Descriptors ----------------------------------------------------------

const [open, openSync] = makeForms((path, flags, mode) =>
  pathCall('open', path, parseFlags(flags), parseMode(mode, 'mode', 0o666)));
const [close, closeSync] = makeForms((fd) => fdCall('close', fd));
const [fsync, fsyncSync] = makeForms((fd) => fdCall('fsync', fd));
const [fdatasync, fdatasyncSync] = makeForms((fd) => fdCall('fdatasync', fd));
const [ftruncate, ftruncateSync] = makeForms((fd, len = 0) =>
  fdCall('ftruncate', fd, validateInteger(len, 'len', 0, 9007199254740991)));

const isOptionsObject = (value) => value !== null && typeof value === 'object' && !ArrayIsArray(value);

// read(fd, buffer[, offset[, length[, position]]]) or read(fd, buffer,
// options). A read of nothing is answered without the binding.
function describeRead(fd, buffer, offset, length, position) {
  validateFd(fd);
  if (isOptionsObject(offset)) ({ offset, length, position } = offset);
  [offset, length] = viewRange(buffer, offset, length);
  return call('read', [fd, buffer, offset, length, validatePosition(position)]);
}

// write(fd, view[, offset[, length[, position]]]), write(fd, view, options)
// or write(fd, text[, position[, encoding]]).
function describeWrite(fd, data, a, b, c) {
  validateFd(fd);
  if (typeof data === 'string') {
    return call('writeText', [fd, data, validatePosition(a), validateEncodedText(data, b)]);
  }
  if (isOptionsObject(a)) ({ offset: a, length: b, position: c } = a);
  const [offset, length] = viewRange(data, a, b);
  return call('writeBytes', [fd, data, offset, length, validatePosition(c)]);
}

function describeVector(method, fd, buffers, position) {
  validateFd(fd);
  if (!ArrayIsArray(buffers)) throw errors.invalidArgType('buffers', 'an array of views', buffers);
  for (let i = 0; i < buffers.length; i++) validateView(buffers[i], `buffers[${i}]`);
  return call(method, [fd, buffers, validatePosition(position)]);
}

// The forms of a read or write, whose callbacks get (error, count, data)
// and which skip the binding when there is nothing to move.
function makeTransferForms(describe, isEmpty) {
  const callbackForm = function(fd, data, ...rest) {
    const callback = rest.pop();
    const described = ReflectApply(describe, undefined, [fd, data, ...rest]);
    validateFunction(callback, 'callback');
    if (isEmpty(described)) {
      PromisePrototypeThen(ReflectApply(PromiseResolve, Promise, []), () => callback(null, 0, data));
      return;
    }
    runWithCallback(described, (error, count) => callback(error, count || 0, data));
  };
  const syncForm = function(...args) {
    const described = ReflectApply(describe, undefined, args);
    return isEmpty(described) ? 0 : runSync(described);
  };
  return [callbackForm, syncForm];
}

const emptyRead = (described) => described.argv[3] === 0;
const emptyVector = (described) => described.argv[1].length === 0;
const never = () => false;

const [read, readSync] = makeTransferForms(describeRead, emptyRead);
const [write, writeSync] = makeTransferForms(describeWrite, never);
const [readv, readvSync] = makeTransferForms(
  (fd, buffers, position) => describeVector('readVector', fd, buffers, position), emptyVector);
const [writev, writevSync] = makeTransferForms(
  (fd, buffers, position) => describeVector('writeVector', fd, buffers, position), emptyVector);

module.exports = {
  access, accessSync, chmod, chmodSync, chown, chownSync, close, closeSync, constants,
  copyFile, copyFileSync, Dir, Dirent, fchmod, fchmodSync, fchown, fchownSync, fdatasync,
  fdatasyncSync, fstat, fstatSync, fsync, fsyncSync, ftruncate, ftruncateSync, futimes,
  futimesSync, lchown, lchownSync, link, linkSync, lstat, lstatSync, lutimes, lutimesSync,
  mkdir, mkdirSync, mkdtemp, mkdtempSync, open, openSync, opendir, opendirSync, read, readSync,
  readdir, readdirSync, readlink, readlinkSync, readv, readvSync, realpath, realpathSync,
  rename, renameSync, rmdir, rmdirSync, stat, statSync, symlink, symlinkSync, unlink,
  unlinkSync, utimes, utimesSync, write, writeSync, writev, writevSync,
};

ObjectDefineProperty(module.exports, 'promises', {
  enumerable: true,
  configurable: true,
  get() { return require('fs/promises'); },
});
