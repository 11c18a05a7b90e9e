'use strict';

// What the synchronous and asynchronous child-process functions share: the
// checks of (file, args, options) and their turning into the options the
// process bindings take, signal names, and the errors of a child.
//
// Nothing here builds a command line unless the caller asked for a shell
// (exec, execSync, or shell: true); file and args otherwise reach the
// system's exec as they are. Texts with a null byte are refused: exec would
// cut them there, silently running something other than what was given.

const { ArrayIsArray, ArrayPrototypeConcat, ArrayPrototypeJoin, ArrayPrototypePush,
        ArrayPrototypeSlice, Error, ObjectKeys, ObjectPrototypeHasOwnProperty, StringPrototypeIncludes } = intrinsics;
const { os: { signals } } = internalBinding('constants');
const { environmentPairs } = internalBinding('process_wrap');
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_UNKNOWN_SIGNAL },
        uvErrorNameAndDescription } = require('internal/errors');
const { validateBoolean, validateInt32, validateObject, validateString } =
  require('internal/validators');

function validateText(value, name) {
  validateString(value, name);
  if (StringPrototypeIncludes(value, '\u0000')) {
    throw new ERR_INVALID_ARG_VALUE(name, value, 'must be a string without null bytes');
  }
}

// The signal number of a name ('SIGTERM') or number; ERR_UNKNOWN_SIGNAL
// for anything this system does not know.
function signalNumber(signal, name = 'signal') {
  if (typeof signal === 'number') {
    const names = ObjectKeys(signals);
    for (let i = 0; i < names.length; i++) if (signals[names[i]] === signal) return signal;
    throw new ERR_UNKNOWN_SIGNAL(signal);
  }
  if (typeof signal === 'string') {
    if (ObjectPrototypeHasOwnProperty(signals, signal)) return signals[signal];
    throw new ERR_UNKNOWN_SIGNAL(signal);
  }
  throw new ERR_INVALID_ARG_TYPE(name, ['string', 'number'], signal);
}

// The (file, args, options) of spawn and spawnSync, with args optional.
function spawnArguments(file, args, options) {
  validateText(file, 'file');
  if (file.length === 0) throw new ERR_INVALID_ARG_VALUE('file', file, 'cannot be empty');
  if (ArrayIsArray(args)) {
    args = ArrayPrototypeSlice(args);
  } else if (args === undefined || args === null) {
    args = [];
  } else if (typeof args === 'object') {
    options = args;
    args = [];
  } else {
    throw new ERR_INVALID_ARG_TYPE('args', 'Array', args);
  }
  if (options === undefined) options = {};
  validateObject(options, 'options');
  return { file, args, options };
}

// The binding options of a checked (file, args, options).
function normalizeSpawnOptions(file, args, options) {
  for (let i = 0; i < args.length; i++) validateText(args[i], `args[${i}]`);
  let { cwd, uid, gid, shell, argv0, env, detached } = options;
  if (cwd !== undefined && cwd !== null) validateText(cwd, 'options.cwd');
  else cwd = undefined;
  if (detached !== undefined && detached !== null) validateBoolean(detached, 'options.detached');
  if (uid !== undefined && uid !== null) validateInt32(uid, 'options.uid', 0);
  else uid = undefined;
  if (gid !== undefined && gid !== null) validateInt32(gid, 'options.gid', 0);
  else gid = undefined;
  if (argv0 !== undefined && argv0 !== null) validateText(argv0, 'options.argv0');
  else argv0 = undefined;
  if (shell !== undefined && shell !== null && shell !== false && shell !== true) {
    validateText(shell, 'options.shell');
  }
  if (shell) {
    const command = ArrayPrototypeJoin(ArrayPrototypeConcat([file], args), ' ');
    file = typeof shell === 'string' ? shell : '/bin/sh';
    args = ['-c', command];
  }
  if (env === undefined || env === null) env = process.env;
  else validateObject(env, 'options.env');
  return {
    file,
    args: ArrayPrototypeConcat([argv0 ?? file], args),
    cwd,
    env_pairs: envPairs(env),
    uid,
    gid,
    detached: !!detached,
  };
}

// The 'NAME=value' texts of an environment object. The process's own
// (process.env, unless a program replaced it) is read natively in one
// call: enumerating it and reading each variable through the object cost
// about two thirds of a spawn's work in the parent.
function envPairs(env) {
  const own = environmentPairs(env);
  if (own !== undefined) {
    for (let i = 0; i < own.length; i++) validateText(own[i], 'options.env');
    return own;
  }
  const pairs = [];
  const keys = ObjectKeys(env);
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    const value = env[key];
    if (value === undefined) continue;
    const pair = `${key}=${value}`;
    validateText(pair, 'options.env');
    ArrayPrototypePush(pairs, pair);
  }
  return pairs;
}

// A checked copy of a request in the shape normalizeSpawnOptions gives:
// ChildProcess#spawn is public, so what reaches the binding is read once
// here and made of primitives and fresh arrays, whoever built the request.
function checkSpawnRequest(request) {
  validateObject(request, 'options');
  const { file, args, cwd, env_pairs: envPairs, uid, gid, detached } = request;
  validateText(file, 'options.file');
  const checkedArgs = textList(args, 'options.args');
  const checkedEnv = envPairs === undefined ? [] : textList(envPairs, 'options.env_pairs');
  if (cwd !== undefined) validateText(cwd, 'options.cwd');
  if (uid !== undefined) validateInt32(uid, 'options.uid', 0);
  if (gid !== undefined) validateInt32(gid, 'options.gid', 0);
  if (detached !== undefined) validateBoolean(detached, 'options.detached');
  return {
    file,
    args: checkedArgs,
    cwd,
    env_pairs: checkedEnv,
    uid: uid === undefined ? undefined : uid + 0,
    gid: gid === undefined ? undefined : gid + 0,
    detached: detached === true,
  };
}

function textList(list, name) {
  if (!ArrayIsArray(list)) throw new ERR_INVALID_ARG_TYPE(name, 'Array', list);
  const copy = ArrayPrototypeSlice(list);
  for (let i = 0; i < copy.length; i++) validateText(copy[i], `${name}[${i}]`);
  return copy;
}

// The error of a child that could not be run or was stopped (`syscall` is
// 'spawn file' or 'spawnSync file'), in the shape of a failed system call.
function childError(errno, syscall, path, spawnargs) {
  const { uvErrorName } = module.exports;
  const code = uvErrorName(errno);
  const error = new Error(`${syscall} ${code}`);
  error.errno = errno;
  error.code = code;
  error.syscall = syscall;
  if (path !== undefined) error.path = path;
  if (spawnargs !== undefined) error.spawnargs = spawnargs;
  return error;
}

function uvErrorName(errno) {
  return uvErrorNameAndDescription(errno)[0];
}

module.exports = {
  checkSpawnRequest,
  childError,
  normalizeSpawnOptions,
  signalNumber,
  signals,
  spawnArguments,
  uvErrorName,
  validateText,
};
