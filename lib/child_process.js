'use strict';

// The child-process module. spawn starts a child and answers a
// ChildProcess at once (internal/child_process/child); execFile and exec
// collect its output for a callback, within a size limit and a time
// limit; fork starts a fesk child with a message channel. Synchronous
// children (spawnSync, execFileSync, execSync) run to completion on the
// synchronous-spawn binding's own loop before the call returns; nothing of
// the program's loop runs meanwhile.
//
// exec and execSync run their command through /bin/sh (or options.shell):
// that is their job, so a caller must never build the command from text it
// does not trust; execFile and spawn run the program directly.
//
// The asynchronous forms take `signal`, an AbortSignal whose abort kills
// the child with its killSignal.
//
// Easy to get wrong: a child ended by a signal has status null and the
// signal's name; the exec forms make that a failure. A child stopped by the
// timeout or the output limit still returns what it wrote until then.

const { ArrayIsArray, ArrayPrototypeConcat, ArrayPrototypeJoin, ArrayPrototypeMap,
        ArrayPrototypePush, ArrayPrototypeIncludes, ArrayPrototypeSlice, Error, NumberIsInteger,
        ObjectAssign, ObjectDefineProperty, Promise, ReflectApply, StringPrototypeStartsWith, SymbolFor,
        TypedArrayPrototypeGetSymbolToStringTag } =
  intrinsics;
const { Buffer } = require('buffer');
const { childError, normalizeSpawnOptions, signalNumber, spawnArguments, uvErrorName,
        validateText } = require('internal/child_process/options');
const { ChildProcess } = require('internal/child_process/child');
const { abortError, codes: { ERR_CHILD_PROCESS_IPC_REQUIRED, ERR_CHILD_PROCESS_STDIO_MAXBUFFER,
                             ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_IPC_SYNC_FORK,
                             ERR_UNKNOWN_ENCODING } } = require('internal/errors');
const { validateFunction, validateInteger, validateNumber, validateObject } =
  require('internal/validators');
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

// ---- Asynchronous children ----------------------------------------------------

function spawn(file, args, options) {
  ({ file, args, options } = spawnArguments(file, args, options));
  const request = normalizeSpawnOptions(file, args, options);
  request.stdio = options.stdio;
  const killSignal = options.killSignal === undefined ? undefined :
    signalNumber(options.killSignal, 'options.killSignal');
  const timeout = validateTimeout(options.timeout);
  const { signal } = options;
  if (signal !== undefined) {
    require('internal/abort_controller').validateAbortSignal(signal, 'options.signal');
  }
  const child = new ChildProcess();
  child.spawn(request);
  if (signal !== undefined) abortChildOn(signal, child, killSignal);
  if (timeout > 0 && child.pid !== undefined) {
    let timer = setTimeout(() => {
      timer = null;
      child.kill(killSignal);
    }, timeout);
    child.once('exit', () => {
      if (timer !== null) clearTimeout(timer);
    });
  }
  return child;
}

// An abort of `signal` kills the child (unless it is gone already) and
// emits an AbortError on it, whose cause is the reason; the step goes when
// the child exits.
function abortChildOn(signal, child, killSignal) {
  const abort = () => {
    if (child.pid !== undefined && child.exitCode === null && child.signalCode === null) {
      try {
        child.kill(killSignal);
      } catch {
        // Gone in the meantime.
      }
    }
    child.emit('error', abortError(signal.reason));
  };
  require('internal/abort_controller').abortUntil(signal, child, 'exit', abort);
}

// (file, args?, options?, callback?) of execFile.
function execFileArguments(file, args, options, callback) {
  if (typeof args === 'function') {
    callback = args;
    args = undefined;
    options = undefined;
  } else if (typeof options === 'function') {
    callback = options;
    options = undefined;
  }
  if (args !== undefined && args !== null && !ArrayIsArray(args)) {
    if (typeof args !== 'object') throw new ERR_INVALID_ARG_TYPE('args', 'Array', args);
    options = args;
    args = undefined;
  }
  if (options === undefined || options === null) options = {};
  validateObject(options, 'options');
  if (callback !== undefined && callback !== null) validateFunction(callback, 'callback');
  return { file, args: args ?? [], options, callback };
}

// Lists here are walked by index and joined by concat, never spread: a
// program may have replaced the array iterator.
const kOutputNames = ['stdout', 'stderr'];

function execFile(...given) {
  const { file, args, options, callback } = ReflectApply(execFileArguments, undefined, given);
  const encoding = validateEncoding(options.encoding === undefined ? 'utf8' : options.encoding);
  const timeout = validateTimeout(options.timeout);
  const maxBuffer = validateMaxBuffer(options.maxBuffer, kDefaultSyncMaxBuffer);
  const killSignal = options.killSignal ?? 'SIGTERM';
  signalNumber(killSignal, 'options.killSignal');

  const child = spawn(file, args, {
    cwd: options.cwd,
    env: options.env,
    gid: options.gid,
    uid: options.uid,
    shell: options.shell,
    argv0: options.argv0,
    detached: options.detached,
    stdio: ['pipe', 'pipe', 'pipe'],
    killSignal,
    signal: options.signal,
  });
  const output = { stdout: [], stderr: [] };
  const sizes = { stdout: 0, stderr: 0 };
  let error = null;
  let killed = false;
  let timer = null;
  let finished = false;

  // After the kill our ends of the pipes close too: a command's own
  // children (a pipeline's) may hold the other ends open long after the
  // shell is gone, and the callback must not wait for them.
  const kill = () => {
    killed = true;
    try {
      child.kill(killSignal);
    } catch (e) {
      error ??= e;
      finish();
    }
    if (child.stdout !== null) child.stdout.destroy();
    if (child.stderr !== null) child.stderr.destroy();
  };
  const finish = (code, signal) => {
    if (finished) return;
    finished = true;
    if (timer !== null) clearTimeout(timer);
    if (callback === undefined || callback === null) return;
    const text = (name) => {
      const bytes = Buffer.concat(output[name]);
      return encoding === undefined ? bytes : bytes.toString(encoding);
    };
    const stdout = text('stdout');
    const stderr = text('stderr');
    if (error === null && code === 0 && signal === null) {
      callback(null, stdout, stderr);
      return;
    }
    const command = ArrayPrototypeJoin(ArrayPrototypeConcat([file], args), ' ');
    if (error === null) {
      error = new Error(`Command failed: ${command}\n${stderr}`);
      error.code = code < 0 ? uvErrorName(code) : code;
      error.killed = child.killed || killed;
      error.signal = signal;
    }
    error.cmd = command;
    callback(error, stdout, stderr);
  };

  for (let i = 0; i < kOutputNames.length; i++) {
    const name = kOutputNames[i];
    const stream = child[name];
    if (stream === null) continue;
    stream.on('data', (chunk) => {
      if (error !== null) return;
      const room = maxBuffer - sizes[name];
      if (chunk.length > room) {
        // What fits is kept; the rest, and the child, are stopped.
        ArrayPrototypePush(output[name], chunk.subarray(0, room));
        sizes[name] = maxBuffer;
        error = new ERR_CHILD_PROCESS_STDIO_MAXBUFFER(name);
        kill();
        return;
      }
      sizes[name] += chunk.length;
      ArrayPrototypePush(output[name], chunk);
    });
  }
  if (timeout > 0) {
    timer = setTimeout(() => {
      timer = null;
      kill();
    }, timeout);
  }
  child.on('close', finish);
  child.on('error', (e) => {
    error ??= e;
    if (child.stdout !== null) child.stdout.destroy();
    if (child.stderr !== null) child.stderr.destroy();
    finish();
  });
  return child;
}

function exec(command, options, callback) {
  validateText(command, 'command');
  if (typeof options === 'function') {
    callback = options;
    options = undefined;
  }
  if (options === undefined || options === null) options = {};
  validateObject(options, 'options');
  options = ObjectAssign({}, options);
  if (typeof options.shell !== 'string') options.shell = true;
  return execFile(command, [], options, callback);
}

// util.promisify(exec) and util.promisify(execFile) resolve with
// {stdout, stderr}; a failure's error carries both too. The promise's
// child property is the ChildProcess.
function definePromisified(fn) {
  const promisified = (...args) => {
    let child;
    const promise = new Promise((resolve, reject) => {
      ArrayPrototypePush(args, (error, stdout, stderr) => {
        if (error === null) {
          resolve({ stdout, stderr });
        } else {
          error.stdout = stdout;
          error.stderr = stderr;
          reject(error);
        }
      });
      child = ReflectApply(fn, undefined, args);
    });
    promise.child = child;
    return promise;
  };
  ObjectDefineProperty(fn, SymbolFor('fesk.util.promisify.custom'),
                       { value: promisified, configurable: true });
}
definePromisified(execFile);
definePromisified(exec);

// This process's options less the text of -e and -p: a child given them
// would run that text again instead of its module (and a program that
// forks would fork for ever).
function withoutEvalOptions(argv) {
  const kept = [];
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '-e' || arg === '--eval' || arg === '-pe') {
      i++;
    } else if (arg === '-p' || arg === '--print') {
      // The text follows, or comes with an -e of its own.
      if (argv[i + 1] !== '-e' && argv[i + 1] !== '--eval') i++;
    } else if (StringPrototypeStartsWith(arg, '--eval=') ||
               StringPrototypeStartsWith(arg, '--print=')) {
      continue;
    } else {
      kept[kept.length] = arg;
    }
  }
  return kept;
}

// Starts `modulePath` in a new fesk with a message channel.
function fork(modulePath, args, options) {
  validateText(modulePath, 'modulePath');
  if (args !== undefined && args !== null && !ArrayIsArray(args)) {
    if (typeof args !== 'object') throw new ERR_INVALID_ARG_TYPE('args', 'Array', args);
    options = args;
    args = undefined;
  }
  if (options === undefined || options === null) options = {};
  validateObject(options, 'options');
  options = ObjectAssign({}, options);
  const execArgv = options.execArgv ?? withoutEvalOptions(process.execArgv);
  if (!ArrayIsArray(execArgv)) {
    throw new ERR_INVALID_ARG_TYPE('options.execArgv', 'Array', execArgv);
  }
  let stdio = options.stdio;
  if (stdio === undefined || stdio === null) {
    stdio = options.silent ? ['pipe', 'pipe', 'pipe', 'ipc'] :
      ['inherit', 'inherit', 'inherit', 'ipc'];
  } else if (typeof stdio === 'string') {
    stdio = [stdio, stdio, stdio, 'ipc'];
  } else if (!ArrayIsArray(stdio) || !ArrayPrototypeIncludes(stdio, 'ipc')) {
    throw new ERR_CHILD_PROCESS_IPC_REQUIRED('options.stdio');
  }
  options.stdio = stdio;
  options.shell = false;
  const execPath = options.execPath ?? process.execPath;
  return spawn(execPath, ArrayPrototypeConcat(execArgv, [modulePath], args ?? []), options);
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
    // The read that passed the limit is cut back to it, as exec does.
    const limit = request.max_buffer;
    output = ArrayPrototypeMap(output, (bytes) => {
      if (bytes === null) return null;
      const buffer = Buffer.from(bytes.buffer, bytes.byteOffset,
                                 limit > 0 && bytes.length > limit ? limit : bytes.length);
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
  return runExecSync(file, args, options, ArrayPrototypeJoin(ArrayPrototypeConcat([file], args), ' '));
}

function execSync(command, options) {
  validateText(command, 'command');
  if (options === undefined || options === null) options = {};
  else validateObject(options, 'options');
  options = ObjectAssign({}, options);
  if (typeof options.shell !== 'string') options.shell = true;
  return runExecSync(command, [], options, command);
}

module.exports = {
  ChildProcess,
  exec,
  execFile,
  execFileSync,
  execSync,
  fork,
  spawn,
  spawnSync,
};
