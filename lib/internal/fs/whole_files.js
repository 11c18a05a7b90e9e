'use strict';

// The calls that work on a whole file or tree at once, over the descriptor
// calls of the fs module: readFile, writeFile, appendFile, rm and
// existsSync, each in the synchronous, callback and promise forms.
//
// Reading a file to its end is written once, as a generator that yields the
// buffer to read into next and is sent the count read; a synchronous and a
// promise driver run it. A regular file's size is the first guess of how
// much there is, but the file is read until a read answers 0, because the
// size can be wrong (files under /proc say 0) or change while reading.
//
// The promise and callback forms take a `signal` whose abort stops them
// between reads or writes with an AbortError.
//
// A descriptor given instead of a path is used from its current position
// and left open; a path is opened with the call's flag and closed after,
// whatever happened. The callback forms run the promise forms and call back
// from a tick, so that a callback that throws is an uncaught exception, not
// a rejection nobody sees; their arguments are checked before anything
// starts, as the other callback forms do.

const { ArrayPrototypePush, PromisePrototypeThen, ReflectApply,
        StringPrototypeIncludes } = intrinsics;
const errors = require('internal/errors');
const { ERR_INVALID_ARG_TYPE } = errors.codes;
const { isView, viewByteLength } = require('internal/validators');
const { constants: { F_OK }, fileHandles, getEncoding, getOptions, parseMode, validateBoolean,
        validateFd, validateFunction, validatePath } = require('internal/fs/utils');

const { UV_EISDIR } = internalBinding('uv');
const binding = internalBinding('fs');

let fs;
let fsp;
let Buffer;
let kMaxLength;
function lazyModules() {
  if (fs !== undefined) return;
  fs = require('fs');
  fsp = require('fs/promises');
  ({ Buffer, kMaxLength } = require('buffer'));
}

const kChunkSize = 64 * 1024;

// { encoding (undefined for Buffers), flag, mode, signal } of a whole-file
// call.
function wholeFileOptions(options, flag) {
  options = getOptions(options);
  const { signal } = options;
  if (signal !== undefined) {
    require('internal/abort_controller').validateAbortSignal(signal, 'options.signal');
  }
  return {
    encoding: options.encoding === undefined || options.encoding === null ? undefined
      : getEncoding(options),
    flag: options.flag ?? flag,
    mode: parseMode(options.mode, 'mode', 0o666),
    signal,
  };
}

// The promise forms look at their signal before they open the file and
// between reads or writes: an abort ends them with an AbortError (a
// path they opened is closed).
function checkAborted(signal) {
  if (signal?.aborted) throw errors.abortError(signal.reason);
}

function checkSize(size) {
  if (size > kMaxLength) {
    throw errors.codedError('ERR_FS_FILE_TOO_LARGE',
                            `File size (${size}) is greater than ${kMaxLength} bytes`);
  }
}

// Reads after the first go into `probe` when one is given (the synchronous
// driver's one scratch buffer): for a file whose size was right that is the
// read answering 0, so a small file costs one buffer, not two. Bytes read
// into the probe are copied out, as the next call reuses it.
function* readToEnd(stats, probe = undefined) {
  const size = stats.isFile() ? stats.size : 0;
  checkSize(size);
  const chunks = [];
  let total = 0;
  let chunk = Buffer.allocUnsafe(size > 0 ? size : kChunkSize);
  for (;;) {
    const count = yield chunk;
    if (count === 0) break;
    total += count;
    checkSize(total);
    let bytes = count === chunk.length ? chunk : chunk.subarray(0, count);
    if (chunk === probe) bytes = Buffer.from(bytes);
    ArrayPrototypePush(chunks, bytes);
    chunk = probe ?? Buffer.allocUnsafe(kChunkSize);
  }
  return chunks.length === 1 ? chunks[0] : Buffer.concat(chunks, total);
}

let syncProbe;

const decoded = (bytes, encoding) =>
  (encoding === undefined || encoding === 'buffer' ? bytes : bytes.toString(encoding));

function dataBytes(data, encoding) {
  if (typeof data === 'string') return Buffer.from(data, encoding ?? 'utf8');
  if (isView(data)) return data;
  throw new ERR_INVALID_ARG_TYPE('data', ['string', 'Buffer', 'TypedArray', 'DataView'], data);
}

function rmOptions(options) {
  const { recursive = false, force = false } = getOptions(options);
  validateBoolean(recursive, 'options.recursive');
  validateBoolean(force, 'options.force');
  return { recursive, force };
}

const isDirectoryError = (path) => errors.uvException(UV_EISDIR, 'rm', path);

// A path, a descriptor, or (promise forms) a file handle.
function validateTarget(target) {
  if (typeof target === 'number') return validateFd(target);
  if (fileHandles.isFileHandle(target)) return target;
  return validatePath(target);
}

// ---- Synchronous forms -----------------------------------------------------

// Runs use(fd) on `target`'s descriptor, opening and closing a path.
function withFdSync(target, flag, mode, use) {
  if (typeof target === 'number') return use(validateFd(target));
  const fd = fs.openSync(target, flag, mode);
  try {
    return use(fd);
  } finally {
    fs.closeSync(fd);
  }
}

function readFileSync(path, options) {
  lazyModules();
  const { encoding, flag } = wholeFileOptions(options, 'r');
  return withFdSync(path, flag, 0o666, (fd) => {
    syncProbe ??= Buffer.allocUnsafe(kChunkSize);
    const steps = readToEnd(fs.fstatSync(fd), syncProbe);
    let step = steps.next();
    while (!step.done) step = steps.next(fs.readSync(fd, step.value, 0, step.value.length, null));
    return decoded(step.value, encoding);
  });
}

function writeWholeSync(target, data, options, defaultFlag) {
  lazyModules();
  const { encoding, flag, mode } = wholeFileOptions(options, defaultFlag);
  const bytes = dataBytes(data, encoding);
  withFdSync(target, flag, mode, (fd) => {
    const size = viewByteLength(bytes);
    for (let done = 0; done < size;) {
      done += fs.writeSync(fd, bytes, done, size - done, null);
    }
  });
}

const writeFileSync = (file, data, options) => writeWholeSync(file, data, options, 'w');
const appendFileSync = (file, data, options) => writeWholeSync(file, data, options, 'a');

function rmSync(path, options) {
  lazyModules();
  validatePath(path);
  const { recursive, force } = rmOptions(options);
  let stats;
  try {
    stats = fs.lstatSync(path);
  } catch (error) {
    if (force && error.code === 'ENOENT') return;
    throw error;
  }
  if (!stats.isDirectory()) return fs.unlinkSync(path);
  if (!recursive) throw isDirectoryError(path);
  const names = fs.readdirSync(path);
  for (let i = 0; i < names.length; i++) rmSync(`${path}/${names[i]}`, { recursive, force });
  fs.rmdirSync(path);
}

// Whether `path` names something this process can see; never throws. The
// binding leaves a failure on the context object, so the common answer
// "no" makes no error object.
function existsSync(path) {
  if (typeof path !== 'string' || StringPrototypeIncludes(path, '\u0000')) return false;
  const ctx = {};
  binding.access(path, F_OK, undefined, ctx);
  return ctx.errno === undefined && ctx.error === undefined;
}

// ---- Promise forms ---------------------------------------------------------

async function withHandle(target, flag, mode, use) {
  if (fileHandles.isFileHandle(target)) return use(target);
  if (typeof target === 'number') return use(fileHandles.fromFd(validateFd(target)));
  const handle = await fsp.open(target, flag, mode);
  try {
    return await use(handle);
  } finally {
    await handle.close();
  }
}

async function readFile(path, options) {
  lazyModules();
  const { encoding, flag, signal } = wholeFileOptions(options, 'r');
  checkAborted(signal);
  return withHandle(path, flag, 0o666, async (handle) => {
    const steps = readToEnd(await handle.stat());
    let step = steps.next();
    while (!step.done) {
      checkAborted(signal);
      const { bytesRead } = await handle.read(step.value, 0, step.value.length, null);
      step = steps.next(bytesRead);
    }
    return decoded(step.value, encoding);
  });
}

async function writeWhole(target, data, options, defaultFlag) {
  lazyModules();
  const { encoding, flag, mode, signal } = wholeFileOptions(options, defaultFlag);
  const bytes = dataBytes(data, encoding);
  checkAborted(signal);
  await withHandle(target, flag, mode, async (handle) => {
    const size = viewByteLength(bytes);
    for (let done = 0; done < size;) {
      checkAborted(signal);
      done += (await handle.write(bytes, done, size - done, null)).bytesWritten;
    }
  });
}

const writeFile = (file, data, options) => writeWhole(file, data, options, 'w');
const appendFile = (file, data, options) => writeWhole(file, data, options, 'a');

async function rm(path, options) {
  lazyModules();
  validatePath(path);
  const { recursive, force } = rmOptions(options);
  let stats;
  try {
    stats = await fsp.lstat(path);
  } catch (error) {
    if (force && error.code === 'ENOENT') return;
    throw error;
  }
  if (!stats.isDirectory()) return fsp.unlink(path);
  if (!recursive) throw isDirectoryError(path);
  const names = await fsp.readdir(path);
  for (let i = 0; i < names.length; i++) await rm(`${path}/${names[i]}`, { recursive, force });
  return fsp.rmdir(path);
}

// ---- Callback forms ----------------------------------------------------------

// The callback form of `promiseForm`: the callback comes last, after the
// optional arguments; the first argument is checked at once.
function callbackForm(promiseForm) {
  // The arguments are taken apart by index and length alone: user code may
  // have replaced the array methods and the array iterator.
  return function(...args) {
    const count = args.length;
    const callback = count > 1 ? args[count - 1] : undefined;
    validateFunction(callback, 'callback');
    lazyModules();
    validateTarget(args[0]);
    args.length = count - 1;
    PromisePrototypeThen(ReflectApply(promiseForm, undefined, args),
                         (value) => process.nextTick(callback, null, value),
                         (error) => process.nextTick(callback, error));
  };
}

module.exports = {
  sync: { appendFileSync, existsSync, readFileSync, rmSync, writeFileSync },
  callback: {
    appendFile: callbackForm(appendFile),
    readFile: callbackForm(readFile),
    rm: callbackForm(rm),
    writeFile: callbackForm(writeFile),
  },
  promise: { appendFile, readFile, rm, writeFile },
};
