'use strict';

// The child-process module. Synchronous children (spawnSync, execFileSync,
// execSync) run to completion on the synchronous-spawn binding's own loop
// before the call returns; nothing of the program's loop runs meanwhile.
//
// exec and execSync run their command through /bin/sh (or options.shell):
// that is their job, so a caller must never build the command from text it
// does not trust; execFile and spawn run the program directly.
//
// Easy to get wrong: a child ended by a signal has status null and the
// signal's name; the exec forms make that a failure. A child stopped by the
// timeout or the output limit still returns what it wrote until then.

const { ArrayIsArray, ArrayPrototypeJoin, ArrayPrototypeMap, ArrayPrototypePush,
        ArrayPrototypeSlice, Error, NumberIsInteger, ObjectAssign,
        TypedArrayPrototypeGetSymbolToStringTag } = intrinsics;
const { Buffer } = require('buffer');
const { childError, normalizeSpawnOptions, signalNumber, spawnArguments, validateText } =
  require('internal/child_process/options');
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_IPC_SYNC_FORK,
                 ERR_UNKNOWN_ENCODING } } = require('internal/errors');
const { validateInteger, validateNumber } = require('internal/validators');
const { normalizeEncoding } = require('internal/util/encodings');
const spawnSyncBinding = internalBinding('spawn_sync');
const { isDataView } = internalBinding('types');

const kDefaultSyncMaxBuffer = 1024 * 1024;

const isView = (value) =>
  TypedArrayPrototypeGetSymbolToStringTag(value) !== undefined || isDataView(value);

function validateEncoding(encoding) {
  if (encoding === undefined || encoding === null || encoding === 'buffer') return undefined;
  if (normalizeEncoding(encoding) === undefined) {
    throw new ERR_UNKNOWN_ENCODING(encoding);
  }
  return encoding;
}

function validateTimeout(timeout) {
  if (timeout === undefined || timeout === null) return 0;
  validateInteger(timeout, 'options.timeout', 0);
  return timeout;
}

function validateMaxBuffer(maxBuffer, fallback) {
  if (maxBuffer === undefined || maxBuffer === null) return fallback;
  validateNumber(maxBuffer, 'options.maxBuffer', 0);
  return maxBuffer;
}

// ---- Synchronous children ---------------------------------------------------

// The binding's stdio entries: the child reads entry 0 and writes the others.
function syncStdio(stdio, input) {
  if (stdio === undefined || stdio === null) stdio = 'pipe';
  if (typeof stdio === 'string') stdio = [stdio, stdio, stdio];
  else if (!ArrayIsArray(stdio)) throw new ERR_INVALID_ARG_VALUE('options.stdio', stdio);
  const entries = [];
  for (let i = 0; i < stdio.length || i < 3; i++) {
    let value = stdio[i];
    if (value === undefined || value === null) value = i < 3 ? 'pipe' : 'ignore';
    if (value === 'pipe' || value === 'overlapped') {
      ArrayPrototypePush(entries, { type: 'pipe', readable: i === 0, writable: i !== 0,
                                    input: i === 0 ? input : undefined });
    } else if (value === 'inherit') {
      ArrayPrototypePush(entries, { type: 'inherit', fd: i });
    } else if (value === 'ignore') {
      ArrayPrototypePush(entries, { type: 'ignore' });
    } else if (value === 'ipc') {
      throw new ERR_IPC_SYNC_FORK();
    } else {
      const fd = typeof value === 'number' ? value : value?.fd;
      if (!NumberIsInteger(fd) || fd < 0 || fd > 2147483647) {
        throw new ERR_INVALID_ARG_VALUE('options.stdio', value);
      }
      ArrayPrototypePush(entries, { type: 'fd', fd });
    }
  }
  return entries;
}

function syncInput(input) {
  if (input === undefined || input === null) return undefined;
  if (typeof input === 'string') return Buffer.from(input);
  if (isView(input)) return input;
  throw new ERR_INVALID_ARG_TYPE('options.input', ['string', 'Buffer', 'TypedArray', 'DataView'],
                                 input);
}

function spawnSync(file, args, options) {
  ({ file, args, options } = spawnArguments(file, args, options));
  const request = normalizeSpawnOptions(file, args, options);
  const encoding = validateEncoding(options.encoding);
  request.timeout = validateTimeout(options.timeout);
  request.max_buffer = validateMaxBuffer(options.maxBuffer, kDefaultSyncMaxBuffer);
  request.kill_signal = signalNumber(options.killSignal ?? 'SIGTERM', 'options.killSignal');
  request.stdio = syncStdio(options.stdio, syncInput(options.input));

  const result = spawnSyncBinding.spawn(request);
  let output = result.output;
  if (output !== null) {
    output = ArrayPrototypeMap(output, (bytes) => {
      if (bytes === null) return null;
      const buffer = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length);
      return encoding === undefined ? buffer : buffer.toString(encoding);
    });
  }
  const ret = {
    pid: result.pid,
    output,
    stdout: output === null ? null : output[1],
    stderr: output === null ? null : output[2],
    status: result.status,
    signal: result.signal,
  };
  if (result.error !== undefined) {
    ret.error = childError(result.error, `spawnSync ${request.file}`, request.file,
                           ArrayPrototypeSlice(request.args, 1));
  }
  return ret;
}

// The error of a finished exec-style run, or undefined when it succeeded.
function execSyncError(ret, command) {
  let error;
  if (ret.error !== undefined) {
    error = ret.error;
  } else if (ret.status !== 0) {
    let message = `Command failed: ${command}`;
    if (ret.stderr !== null && ret.stderr.length > 0) message += `\n${ret.stderr}`;
    error = new Error(message);
  } else {
    return undefined;
  }
  error.status = ret.status;
  error.signal = ret.signal;
  error.output = ret.output;
  error.pid = ret.pid;
  error.stdout = ret.stdout;
  error.stderr = ret.stderr;
  return error;
}

// Without a stdio option the child's error output is captured for the
// error and also shown on this process's standard error.
function runExecSync(file, args, options, command) {
  const showStderr = options.stdio === undefined || options.stdio === null;
  const ret = spawnSync(file, args, options);
  if (showStderr && ret.stderr !== null && ret.stderr.length > 0) {
    require('fs').writeSync(2, ret.stderr);
  }
  const error = execSyncError(ret, command);
  if (error !== undefined) throw error;
  return ret.stdout;
}

function execFileSync(file, args, options) {
  ({ file, args, options } = spawnArguments(file, args, options));
  return runExecSync(file, args, options, ArrayPrototypeJoin([file, ...args], ' '));
}

function execSync(command, options) {
  validateText(command, 'command');
  if (options === undefined || options === null) options = {};
  else if (typeof options !== 'object') throw new ERR_INVALID_ARG_TYPE('options', 'object', options);
  options = ObjectAssign({}, options);
  if (typeof options.shell !== 'string') options.shell = true;
  return runExecSync(command, [], options, command);
}

module.exports = {
  execFileSync,
  execSync,
  spawnSync,
};
