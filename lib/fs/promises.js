'use strict';

// The promise forms of the file-system calls: each passes the binding's
// promise marker as its request and returns the binding's promise (through
// an async function, so that a bad argument rejects with its coded error
// instead of throwing).
//
// open() gives a FileHandle over the binding's open-file handle, which owns
// the descriptor: read, write, stat, truncate, sync, datasync and close go
// through the same promise calls, and a handle dropped without close has its
// descriptor closed when it is collected (with a warning).
// createReadStream and createWriteStream give file streams over the handle,
// and readLines a readline interface over such a stream. watch() is the
// watchers' async iterator of changes.

const { ArrayBufferIsView, FunctionPrototypeCall, Promise, PromiseReject, PromiseResolve,
        ReflectApply, Symbol } = intrinsics;
const { codes: { ERR_ILLEGAL_CONSTRUCTOR, ERR_INVALID_ARG_TYPE, ERR_INVALID_STATE,
                 ERR_INVALID_THIS } } =
  require('internal/errors');
const {
  bigintOption, fileHandles, constants, copyFileMode, getEncoding, getOptions, getStats, mkdirOptions,
  parseFlags, parseMode, readdirOptions, readdirResult, symlinkFlags, toUnixTimestamp,
  validateAccessMode, validateEncodedText, validateFd, validateInteger, validateOwner,
  validatePath, validatePosition, viewRange, isOptionsObject,
} = require('internal/fs/utils');
const { opendirPromise } = require('internal/fs/dir');

const binding = internalBinding('fs');
const { promiseMarker } = binding;


async function access(path, mode) {
  return binding.access(validatePath(path), validateAccessMode(mode), promiseMarker);
}

async function stat(path, options) {
  const bigint = bigintOption(options);
  return getStats(await binding.stat(validatePath(path), bigint, promiseMarker), bigint);
}

async function lstat(path, options) {
  const bigint = bigintOption(options);
  return getStats(await binding.lstat(validatePath(path), bigint, promiseMarker), bigint);
}

async function fstat(fd, options) {
  const bigint = bigintOption(options);
  return getStats(await binding.fstat(validateFd(fd), bigint, promiseMarker), bigint);
}

async function rename(oldPath, newPath) {
  return binding.rename(validatePath(oldPath, 'oldPath'), validatePath(newPath, 'newPath'),
                        promiseMarker);
}

async function link(existingPath, newPath) {
  return binding.link(validatePath(existingPath, 'existingPath'), validatePath(newPath, 'newPath'),
                      promiseMarker);
}

async function symlink(target, path, type) {
  return binding.symlink(validatePath(target, 'target'), validatePath(path, 'path'),
                         symlinkFlags(type), promiseMarker);
}

async function copyFile(src, dest, mode) {
  return binding.copyfile(validatePath(src, 'src'), validatePath(dest, 'dest'),
                          copyFileMode(mode), promiseMarker);
}

async function readlink(path, options) {
  return binding.readlink(validatePath(path), getEncoding(getOptions(options)), promiseMarker);
}

async function realpath(path, options) {
  return binding.realpath(validatePath(path), getEncoding(getOptions(options)), promiseMarker);
}

async function unlink(path) {
  return binding.unlink(validatePath(path), promiseMarker);
}

async function chmod(path, mode) {
  return binding.chmod(validatePath(path), parseMode(mode, 'mode'), promiseMarker);
}

async function chown(path, uid, gid) {
  return binding.chown(validatePath(path), validateOwner(uid, 'uid'), validateOwner(gid, 'gid'),
                       promiseMarker);
}

async function lchown(path, uid, gid) {
  return binding.lchown(validatePath(path), validateOwner(uid, 'uid'), validateOwner(gid, 'gid'),
                        promiseMarker);
}

async function utimes(path, atime, mtime) {
  return binding.utime(validatePath(path), toUnixTimestamp(atime, 'atime'),
                       toUnixTimestamp(mtime, 'mtime'), promiseMarker);
}

async function lutimes(path, atime, mtime) {
  return binding.lutime(validatePath(path), toUnixTimestamp(atime, 'atime'),
                        toUnixTimestamp(mtime, 'mtime'), promiseMarker);
}

async function mkdir(path, options) {
  const { mode, recursive } = mkdirOptions(options);
  return binding.mkdir(validatePath(path), mode, recursive, promiseMarker);
}

async function rmdir(path) {
  return binding.rmdir(validatePath(path), promiseMarker);
}

async function readdir(path, options) {
  const { encoding, withFileTypes } = readdirOptions(options);
  const result = await binding.scandir(validatePath(path), encoding, withFileTypes, promiseMarker);
  return readdirResult(path, result, withFileTypes);
}

async function mkdtemp(prefix, options) {
  validatePath(prefix, 'prefix');
  return binding.mkdtemp(`${prefix}XXXXXX`, getEncoding(getOptions(options)), promiseMarker);
}

// The descriptor lives in a native handle (or, for a descriptor the caller
// gave a whole-file call, a number) in a private field: a handle made by
// user code, or one whose public properties were changed, cannot hand the
// binding anything but the descriptor open() gave. Only open() (and the
// whole-file calls, through fileHandles.fromFd) make handles.
const kCreate = Symbol('kCreate');
const { ScriptTransferable, kDeserialize, kDeserializing, kTransfer, kTransferList } =
  require('internal/worker/transferable');

class FileHandle extends ScriptTransferable {
  // An FsFileHandle of the binding, or a borrowed descriptor (-1 once
  // closed).
  #handle;
  #closePromise;

  constructor(token, handle) {
    super();
    if (token === kDeserializing) return;
    if (token !== kCreate) throw new ERR_ILLEGAL_CONSTRUCTOR();
    this.#handle = handle;
  }

  // Moved in a message: the native handle goes along, and this one is
  // closed (its fd reads -1). A borrowed descriptor cannot move.
  [kTransfer]() {
    if (typeof this.#handle === 'number') {
      const { DOMException } = require('internal/dom_exception');
      throw new DOMException('A FileHandle over a borrowed descriptor cannot be transferred',
                             'DataCloneError');
    }
    return { data: { handle: this.#handle }, deserializeInfo: 'fs/promises:FileHandle' };
  }

  [kTransferList]() {
    return typeof this.#handle === 'number' ? [] : [this.#handle];
  }

  [kDeserialize]({ handle }) {
    this.#handle = handle;
  }

  static {
    fileHandles.isFileHandle = (value) =>
      value !== null && typeof value === 'object' && #handle in value;
    fileHandles.fromFd = (fd) => new FileHandle(kCreate, fd);
  }

  // The descriptor of a real handle (-1 once closing or closed);
  // ERR_INVALID_THIS for anything else.
  static #fdOf(handle) {
    if (!fileHandles.isFileHandle(handle)) throw new ERR_INVALID_THIS('FileHandle');
    const native = handle.#handle;
    return typeof native === 'number' ? native : native.descriptor();
  }

  get fd() { return FileHandle.#fdOf(this); }

  // read(buffer[, offset[, length[, position]]]), read(buffer, options) or
  // read([{ buffer, offset, length, position }]) (16 KiB by default).
  async read(buffer, offset, length, position) {
    const fd = FileHandle.#fdOf(this);
    if (buffer === undefined || (isOptionsObject(buffer) && !ArrayBufferIsView(buffer))) {
      const options = buffer ?? {};
      ({ offset, length, position } = options);
      buffer = options.buffer ?? require('buffer').Buffer.alloc(16384);
    } else if (isOptionsObject(offset)) {
      ({ offset, length, position } = offset);
    }
    ({ offset, length } = viewRange(buffer, offset, length));
    position = validatePosition(position);
    const bytesRead = length === 0 ? 0
      : await binding.read(fd, buffer, offset, length, position, promiseMarker);
    return { bytesRead, buffer };
  }

  // write(view[, offset[, length[, position]]]), write(view, options) or
  // write(text[, position[, encoding]]).
  async write(data, a, b, c) {
    const fd = FileHandle.#fdOf(this);
    let bytesWritten;
    if (typeof data === 'string') {
      bytesWritten = await binding.writeText(fd, data, validatePosition(a),
                                             validateEncodedText(data, b), promiseMarker);
    } else {
      if (isOptionsObject(a)) ({ offset: a, length: b, position: c } = a);
      const { offset, length } = viewRange(data, a, b);
      bytesWritten = await binding.writeBytes(fd, data, offset, length,
                                              validatePosition(c), promiseMarker);
    }
    return { bytesWritten, buffer: data };
  }

  async stat(options) { return fstat(FileHandle.#fdOf(this), options); }

  async truncate(len) {
    return binding.ftruncate(FileHandle.#fdOf(this),
                             validateInteger(len ?? 0, 'len', 0, 9007199254740991), promiseMarker);
  }

  async sync() { return binding.fsync(FileHandle.#fdOf(this), promiseMarker); }
  async datasync() { return binding.fdatasync(FileHandle.#fdOf(this), promiseMarker); }

  // One close per handle: every call answers the first call's promise, also
  // after it settled. After it the descriptor is -1, so later calls fail.
  // A native handle that no longer owns its descriptor (a stream consumer
  // shut it down) is refused with a coded error; one that a native consumer
  // reads stops reading first.
  close() {
    if (!fileHandles.isFileHandle(this)) {
      return ReflectApply(PromiseReject, Promise, [new ERR_INVALID_THIS('FileHandle')]);
    }
    if (this.#closePromise === undefined) {
      const native = this.#handle;
      if (typeof native !== 'number') {
        if (native.descriptor() === -1) {
          return ReflectApply(PromiseReject, Promise,
                              [new ERR_INVALID_STATE('the file handle is already closed')]);
        }
        if (native.isReading()) native.readStop();
        this.#closePromise = native.close(promiseMarker);
      } else {
        this.#handle = -1;
        this.#closePromise = native === -1 ? ReflectApply(PromiseResolve, Promise, [])
          : binding.close(native, promiseMarker);
      }
    }
    return this.#closePromise;
  }
}

async function open(path, flags, mode) {
  const handle = await binding.openAsHandle(validatePath(path), parseFlags(flags),
                                            parseMode(mode, 'mode', 0o666), promiseMarker);
  return new FileHandle(kCreate, handle);
}

// The file opened for writing, cut to `len` bytes and closed whatever
// happened.
async function truncate(path, len) {
  validatePath(path);
  validateInteger(len ?? 0, 'len', 0, 9007199254740991);
  const handle = await open(path, 'r+');
  try {
    await handle.truncate(len);
  } finally {
    await handle.close();
  }
}

const wholeFiles = require('internal/fs/whole_files').promise;

FileHandle.prototype.readFile = function readFile(options) {
  return wholeFiles.readFile(this, options);
};
FileHandle.prototype.writeFile = function writeFile(data, options) {
  return wholeFiles.writeFile(this, data, options);
};
FileHandle.prototype.appendFile = function appendFile(data, options) {
  return wholeFiles.appendFile(this, data, options);
};

// Streams over the handle; with autoClose (the default) the handle closes
// with the stream.
FileHandle.prototype.createReadStream = function createReadStream(options) {
  if (!fileHandles.isFileHandle(this)) throw new ERR_INVALID_THIS('FileHandle');
  const { ReadStream } = require('internal/fs/streams');
  return new ReadStream(undefined, { ...copyOptions(options), fd: this });
};
FileHandle.prototype.createWriteStream = function createWriteStream(options) {
  if (!fileHandles.isFileHandle(this)) throw new ERR_INVALID_THIS('FileHandle');
  const { WriteStream } = require('internal/fs/streams');
  return new WriteStream(undefined, { ...copyOptions(options), fd: this });
};
// A readline interface over a read stream of the handle: its lines, by
// 'line' events or a for-await loop.
FileHandle.prototype.readLines = function readLines(options) {
  const input = FunctionPrototypeCall(FileHandle.prototype.createReadStream, this, options);
  const { Interface } = require('internal/readline/interface');
  return new Interface({ input, crlfDelay: Infinity });
};

function copyOptions(options) {
  if (options === undefined || options === null) return {};
  if (typeof options === 'string') return { encoding: options };
  if (typeof options !== 'object') {
    throw new ERR_INVALID_ARG_TYPE('options', 'of type object or string', options);
  }
  return options;
}

module.exports = {
  ...wholeFiles,
  FileHandle, access, chmod, chown, constants, copyFile, lchown, link, lstat, lutimes, mkdir,
  mkdtemp, open, opendir: opendirPromise, readdir, readlink, realpath, rename, rmdir, stat,
  symlink, truncate, unlink, utimes,
  watch: (filename, options) => require('internal/fs/watchers').watchPromises(filename, options),
};
