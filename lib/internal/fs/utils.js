'use strict';

// What the file-system modules share: argument checks (every value user code
// passes is checked here before it reaches the binding, which trusts its
// callers), the conversion of open flags, modes and times, the Stats and
// Dirent classes, and the road from a synchronous call's context object to
// a thrown error.
//
// Paths are strings without NUL characters. Encodings are the names the
// buffer layer knows, and 'buffer' for names returned as Buffers.

const { ArrayIsArray, ArrayPrototypePush, Date, MathMin,
        NumberIsFinite, NumberIsSafeInteger, ObjectCreate, ObjectKeys,
        StringPrototypeIncludes, StringPrototypeToLowerCase } = intrinsics;
const errors = require('internal/errors');
const { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_OUT_OF_RANGE } = errors.codes;
const { normalizeEncoding } = require('internal/util/encodings');
const {
  validateInt32, validateInteger, validateView: checkView, viewByteLength, viewSize,
} = require('internal/validators');
const constants = internalBinding('constants').fs;

const { S_IFMT, S_IFREG, S_IFDIR, S_IFCHR, S_IFBLK, S_IFIFO, S_IFLNK, S_IFSOCK,
        O_RDONLY, O_WRONLY, O_RDWR, O_CREAT, O_EXCL, O_TRUNC, O_APPEND, O_SYNC,
        F_OK, R_OK, W_OK, X_OK, UV_FS_COPYFILE_EXCL, UV_FS_COPYFILE_FICLONE,
        UV_FS_COPYFILE_FICLONE_FORCE, UV_FS_SYMLINK_DIR, UV_FS_SYMLINK_JUNCTION,
        UV_DIRENT_FILE, UV_DIRENT_DIR, UV_DIRENT_LINK, UV_DIRENT_FIFO, UV_DIRENT_SOCKET,
        UV_DIRENT_CHAR, UV_DIRENT_BLOCK } = constants;


// Throws the failure a synchronous binding call left on its context.
function handleErrorFromBinding(ctx, path, dest) {
  if (ctx.errno !== undefined) throw errors.uvException(ctx.errno, ctx.syscall, path, dest);
  if (ctx.error !== undefined) throw ctx.error;
}

function validatePath(path, name = 'path') {
  if (typeof path !== 'string') throw new ERR_INVALID_ARG_TYPE(name, 'of type string', path);
  if (StringPrototypeIncludes(path, '\u0000')) {
    throw new ERR_INVALID_ARG_VALUE(name, path, 'must be a string without null bytes');
  }
  return path;
}

function validateFunction(value, name) {
  if (typeof value !== 'function') throw new ERR_INVALID_ARG_TYPE(name, 'of type function', value);
  return value;
}

const validateFd = (fd) => validateInteger(fd, 'fd', 0, 2147483647);

// User and group ids: -1 leaves the id as it is.
const validateOwner = (id, name) => validateInteger(id, name, -1, 4294967295);

function validateBoolean(value, name) {
  if (typeof value !== 'boolean') throw new ERR_INVALID_ARG_TYPE(name, 'of type boolean', value);
  return value;
}

const kViewNames = ['Buffer', 'TypedArray', 'DataView'];
const validateView = (value, name) => checkView(value, name, kViewNames);

// A file mode: a number, or a string of octal digits; `fallback` when
// undefined (and required when there is no fallback).
function parseMode(mode, name, fallback) {
  if (mode === undefined || mode === null) {
    if (fallback === undefined) throw new ERR_INVALID_ARG_TYPE(name, ['number', 'string'], mode);
    return fallback;
  }
  if (typeof mode === 'string') {
    if (!/^[0-7]+$/.test(mode)) {
      throw new ERR_INVALID_ARG_VALUE(name, mode,
                                   'must be a 32-bit unsigned integer or an octal string');
    }
    mode = parseInt(mode, 8);
  }
  return validateInteger(mode, name, 0, 4294967295) | 0;
}

const kFlags = ObjectCreate(null);
kFlags.r = O_RDONLY;
kFlags.rs = kFlags.sr = O_RDONLY | O_SYNC;
kFlags['r+'] = O_RDWR;
kFlags['rs+'] = kFlags['sr+'] = O_RDWR | O_SYNC;
kFlags.w = O_TRUNC | O_CREAT | O_WRONLY;
kFlags.wx = kFlags.xw = O_TRUNC | O_CREAT | O_WRONLY | O_EXCL;
kFlags['w+'] = O_TRUNC | O_CREAT | O_RDWR;
kFlags['wx+'] = kFlags['xw+'] = O_TRUNC | O_CREAT | O_RDWR | O_EXCL;
kFlags.a = O_APPEND | O_CREAT | O_WRONLY;
kFlags.ax = kFlags.xa = O_APPEND | O_CREAT | O_WRONLY | O_EXCL;
kFlags.as = kFlags.sa = O_APPEND | O_CREAT | O_WRONLY | O_SYNC;
kFlags['a+'] = O_APPEND | O_CREAT | O_RDWR;
kFlags['ax+'] = kFlags['xa+'] = O_APPEND | O_CREAT | O_RDWR | O_EXCL;
kFlags['as+'] = kFlags['sa+'] = O_APPEND | O_CREAT | O_RDWR | O_SYNC;

// Open flags: a number, or one of the usual letter combinations.
function parseFlags(flags) {
  if (flags === undefined || flags === null) return O_RDONLY;
  if (typeof flags === 'number') return validateInt32(flags, 'flags');
  const value = typeof flags === 'string' ? kFlags[flags] : undefined;
  if (value === undefined) throw new ERR_INVALID_ARG_VALUE('flags', flags, 'is invalid');
  return value;
}

// A time in seconds since the epoch (before 1970 too), from a finite number,
// a numeric string or a Date.
function toUnixTimestamp(time, name) {
  const seconds = typeof time === 'string' && time.trim() !== '' ? +time
    : typeof time === 'number' ? time
    : time instanceof Date ? time.getTime() / 1000 : undefined;
  if (seconds === undefined) {
    throw new ERR_INVALID_ARG_TYPE(name, 'a number, a numeric string or a Date', time);
  }
  if (!NumberIsFinite(seconds)) throw new ERR_OUT_OF_RANGE(name, 'a finite time', time);
  return seconds;
}

// A position: null or undefined (the current position), a safe integer or
// a bigint.
function validatePosition(position, name = 'position') {
  if (position === null || position === undefined) return -1;
  if (typeof position === 'bigint') {
    if (position < -(2n ** 63n) || position > 2n ** 63n - 1n) {
      throw new ERR_OUT_OF_RANGE(name, '>= -2 ** 63 && <= 2 ** 63 - 1', position);
    }
    return position;
  }
  if (typeof position !== 'number') {
    throw new ERR_INVALID_ARG_TYPE(name, 'of type number or bigint', position);
  }
  if (!NumberIsSafeInteger(position)) throw new ERR_OUT_OF_RANGE(name, 'a safe integer', position);
  return position;
}

// The encoding of an options argument: a string or { encoding }.
function getEncoding(options, fallback = 'utf8') {
  const encoding = typeof options === 'string' ? options
    : options !== null && typeof options === 'object' && options.encoding !== undefined &&
      options.encoding !== null ? options.encoding : fallback;
  if (encoding === 'buffer') {
    // Native code makes Buffers only once the buffer module has given it
    // their prototype.
    require('buffer');
    return encoding;
  }
  if (typeof encoding !== 'string' || normalizeEncoding(encoding) === undefined) {
    throw new ERR_INVALID_ARG_VALUE('encoding', encoding, 'is not a known encoding');
  }
  return encoding;
}

function getOptions(options) {
  if (options === undefined || options === null || typeof options === 'function') return {};
  if (typeof options === 'string') return { encoding: options };
  if (typeof options !== 'object') {
    throw new ERR_INVALID_ARG_TYPE('options', 'of type object or string', options);
  }
  return options;
}

// ---- Arguments of particular calls ----------------------------------------

const kMaxLength = 2147483647;

function validateAccessMode(mode) {
  return mode === undefined ? F_OK : validateInteger(mode, 'mode', 0, F_OK | R_OK | W_OK | X_OK);
}

function bigintOption(options) {
  // Most calls give no options: no object is made for them.
  if (options === undefined || options === null || typeof options === 'function') return false;
  options = getOptions(options);
  return options.bigint === undefined ? false : validateBoolean(options.bigint, 'options.bigint');
}

// mkdir's options: a mode, or { recursive, mode }.
function mkdirOptions(options) {
  let mode = 0o777;
  let recursive = false;
  if (typeof options === 'number' || typeof options === 'string') {
    mode = parseMode(options, 'mode', mode);
  } else if (options !== undefined && options !== null) {
    if (typeof options !== 'object') {
      throw new ERR_INVALID_ARG_TYPE('options', 'of type object', options);
    }
    if (options.recursive !== undefined) {
      recursive = validateBoolean(options.recursive, 'options.recursive');
    }
    mode = parseMode(options.mode, 'options.mode', mode);
  }
  return { mode, recursive };
}

function symlinkFlags(type) {
  if (type === undefined || type === null || type === 'file') return 0;
  if (type === 'dir') return UV_FS_SYMLINK_DIR;
  if (type === 'junction') return UV_FS_SYMLINK_JUNCTION;
  throw new ERR_INVALID_ARG_VALUE('type', type, "must be 'file', 'dir' or 'junction'");
}

function copyFileMode(mode) {
  const all = UV_FS_COPYFILE_EXCL | UV_FS_COPYFILE_FICLONE | UV_FS_COPYFILE_FICLONE_FORCE;
  return mode === undefined ? 0 : validateInteger(mode, 'mode', 0, all);
}

// { offset, length } of a read or write of `buffer`: the whole view (at most
// 2^31-1 bytes) by default, and never past its end. `size` is what viewSize
// answered for `buffer`, when the caller asked already.
function viewRange(buffer, offset, length, size = viewSize(buffer)) {
  if (size <= 0) {
    validateView(buffer, 'buffer');
    size = viewByteLength(buffer);
  }
  offset = offset === undefined || offset === null ? 0 : validateInteger(offset, 'offset', 0, size);
  const rest = MathMin(size - offset, kMaxLength);
  length = length === undefined || length === null ? rest
    : validateInteger(length, 'length', 0, rest);
  return { offset, length };
}

// The encoding of a string write; hex text must have an even length.
function validateEncodedText(text, encoding) {
  encoding = getEncoding(encoding);
  if (StringPrototypeToLowerCase(encoding) === 'hex' && text.length % 2 !== 0) {
    throw new ERR_INVALID_ARG_VALUE('data', text, 'must have an even length in hex');
  }
  return encoding;
}

// readdir's options: { encoding, withFileTypes }.
function readdirOptions(options) {
  options = getOptions(options);
  const withFileTypes = options.withFileTypes === undefined ? false
    : validateBoolean(options.withFileTypes, 'options.withFileTypes');
  return { encoding: getEncoding(options), withFileTypes };
}

// What scandir gave, as readdir answers it.
function readdirResult(path, result, withFileTypes) {
  if (!withFileTypes) return result;
  const names = result[0];
  const types = result[1];
  const entries = [];
  for (let i = 0; i < names.length; i++) {
    ArrayPrototypePush(entries, new Dirent(names[i], types[i], path));
  }
  return entries;
}

const isOptionsObject = (value) =>
  value !== null && typeof value === 'object' && !ArrayIsArray(value);

// ---- Stats --------------------------------------------------------------

function typeTests(prototype, getType, types) {
  const tests = {
    isFile: types.file, isDirectory: types.dir, isSymbolicLink: types.link, isFIFO: types.fifo,
    isSocket: types.socket, isCharacterDevice: types.char, isBlockDevice: types.block,
  };
  const names = ObjectKeys(tests);
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    const wanted = tests[name];
    prototype[name] = function() { return getType(this) === wanted; };
  }
}

const kModeTypes = { file: S_IFREG, dir: S_IFDIR, link: S_IFLNK, fifo: S_IFIFO,
                     socket: S_IFSOCK, char: S_IFCHR, block: S_IFBLK };

// A public class (fs.Stats): user code may make one from the numbers, in
// the order the fields are listed.
class Stats {
  constructor(dev, mode, nlink, uid, gid, rdev, blksize, ino, size, blocks, atimeMs, mtimeMs,
              ctimeMs, birthtimeMs) {
    this.dev = dev; this.mode = mode; this.nlink = nlink; this.uid = uid; this.gid = gid;
    this.rdev = rdev; this.blksize = blksize; this.ino = ino; this.size = size;
    this.blocks = blocks;
    this.atimeMs = atimeMs; this.mtimeMs = mtimeMs; this.ctimeMs = ctimeMs;
    this.birthtimeMs = birthtimeMs;
    this.atime = new Date(atimeMs); this.mtime = new Date(mtimeMs);
    this.ctime = new Date(ctimeMs); this.birthtime = new Date(birthtimeMs);
  }
}

// The Stats of one stat record of the binding, from `offset` on.
function statsOfRecord(r, offset) {
  return new Stats(r[offset], r[offset + 1], r[offset + 2], r[offset + 3], r[offset + 4],
                   r[offset + 5], r[offset + 6], r[offset + 7], r[offset + 8], r[offset + 9],
                   r[offset + 10] * 1e3 + r[offset + 11] / 1e6,
                   r[offset + 12] * 1e3 + r[offset + 13] / 1e6,
                   r[offset + 14] * 1e3 + r[offset + 15] / 1e6,
                   r[offset + 16] * 1e3 + r[offset + 17] / 1e6);
}
typeTests(Stats.prototype, (stats) => stats.mode & S_IFMT, kModeTypes);

class BigIntStats {
  constructor(r, offset) {
    this.dev = r[offset]; this.mode = r[offset + 1]; this.nlink = r[offset + 2];
    this.uid = r[offset + 3]; this.gid = r[offset + 4]; this.rdev = r[offset + 5];
    this.blksize = r[offset + 6]; this.ino = r[offset + 7]; this.size = r[offset + 8];
    this.blocks = r[offset + 9];
    const ns = (i) => r[offset + i] * 1000000000n + r[offset + i + 1];
    this.atimeNs = ns(10); this.mtimeNs = ns(12); this.ctimeNs = ns(14); this.birthtimeNs = ns(16);
    this.atimeMs = this.atimeNs / 1000000n; this.mtimeMs = this.mtimeNs / 1000000n;
    this.ctimeMs = this.ctimeNs / 1000000n; this.birthtimeMs = this.birthtimeNs / 1000000n;
    this.atime = new Date(Number(this.atimeMs)); this.mtime = new Date(Number(this.mtimeMs));
    this.ctime = new Date(Number(this.ctimeMs));
    this.birthtime = new Date(Number(this.birthtimeMs));
  }
}
typeTests(BigIntStats.prototype, (stats) => stats.mode & BigInt(S_IFMT), {
  file: BigInt(S_IFREG), dir: BigInt(S_IFDIR), link: BigInt(S_IFLNK), fifo: BigInt(S_IFIFO),
  socket: BigInt(S_IFSOCK), char: BigInt(S_IFCHR), block: BigInt(S_IFBLK),
});

// The Stats of the record at `offset` (0: the first, 18: the second).
function getStats(record, bigint, offset = 0) {
  return bigint ? new BigIntStats(record, offset) : statsOfRecord(record, offset);
}

// ---- Dirent -------------------------------------------------------------

const kType = Symbol('type');

class Dirent {
  constructor(name, type, path) {
    this.name = name;
    this.path = path;
    this[kType] = type;
  }
}
typeTests(Dirent.prototype, (dirent) => dirent[kType], {
  file: UV_DIRENT_FILE, dir: UV_DIRENT_DIR, link: UV_DIRENT_LINK, fifo: UV_DIRENT_FIFO,
  socket: UV_DIRENT_SOCKET, char: UV_DIRENT_CHAR, block: UV_DIRENT_BLOCK,
});

// The brand check and maker of fs/promises' FileHandle, filled in by that
// class, so that the whole-file calls can tell a real handle without
// `instanceof`, which user code can answer.
const fileHandles = { isFileHandle: (value) => false, fromFd: undefined };

module.exports = {
  fileHandles,
  BigIntStats, Dirent, Stats, bigintOption, constants, copyFileMode, getEncoding, getOptions,
  getStats, handleErrorFromBinding, mkdirOptions, parseFlags, parseMode, readdirOptions,
  readdirResult, symlinkFlags, toUnixTimestamp, validateAccessMode, validateBoolean,
  validateEncodedText, validateFd, validateFunction, validateInteger, validateOwner,
  validatePath, validatePosition, validateView, viewRange, viewSize, isOptionsObject,
};
