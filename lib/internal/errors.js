'use strict';

// The coded errors of fesk's own scripts: ordinary Error, TypeError and
// RangeError objects with a fixed `code`, for what user code gets wrong.
// Each code is a constructor: `throw new codes.ERR_OUT_OF_RANGE(...)`.
//
// The stack text of a coded error starts "TypeError [ERR_...]: message" and
// leaves out the frames of this file, so that it points at the caller; the
// stack preparer below does this for every error stack the engine makes.
// It reads the error's name and message when the stack is first read. The
// preparer also gives user code Error.prepareStackTrace and
// Error.stackTraceLimit, and Error.captureStackTrace rides on it.
//
// uvException builds the error of a failed system call from a libuv code,
// through the one builder native code uses too (errno, code, syscall, path,
// dest).

const { ArrayIsArray, ArrayPrototypeIncludes, ArrayPrototypeJoin, ArrayPrototypeMap,
        ArrayPrototypePop, ArrayPrototypePush, ArrayPrototypeSlice, Error,
        ErrorPrototypeToString, GuardedWeakMap, GuardedWeakSet, JSONStringify, NumberIsInteger,
        ObjectDefineProperty, RangeError, ReflectApply, RegExpPrototypeTest,
        StringPrototypeIncludes, StringPrototypeSlice, TypeError } = intrinsics;

const codedErrors = new GuardedWeakSet();
// Coded errors made by another module, and the file prefix of the frames
// their stacks leave out (see markCoded).
const otherMakers = new GuardedWeakMap();
const codes = {};
const kThisFile = 'fesk:internal/errors:';

// While captureStackTrace takes the call sites of its holder error, the
// preparer hands them over as they are.
let capturing;

// The stack of `error` from the engine's call sites: what a user-set
// Error.prepareStackTrace makes of them, else the engine's text with the
// code in the first line of coded errors. Coded errors leave out the frames
// of the file that made them. Error.stackTraceLimit (10 at start) is read
// when the stack is made, which is when it is first read: a limit that is
// not a number gives no stack at all.
function prepareStackTrace(global, error, trace) {
  if (error === capturing) return trace;
  let first = 0;
  if (codedErrors.has(error)) {
    const maker = otherMakers.get(error) ?? kThisFile;
    while (first < trace.length && (StringPrototypeIncludes(`${trace[first]}`, kThisFile) ||
                                    StringPrototypeIncludes(`${trace[first]}`, maker))) {
      first++;
    }
  }
  return formatStack(error, first === 0 ? trace : ArrayPrototypeSlice(trace, first));
}

function formatStack(error, trace) {
  const limit = Error.stackTraceLimit;
  if (typeof limit !== 'number') return undefined;
  if (!(limit >= trace.length)) trace = ArrayPrototypeSlice(trace, 0, limit > 0 ? limit : 0);
  const prepare = Error.prepareStackTrace;
  if (typeof prepare === 'function') return ReflectApply(prepare, Error, [error, trace]);
  let header;
  try {
    header = ErrorPrototypeToString(error);
    if (codedErrors.has(error)) header = `${error.name} [${error.code}]: ${error.message}`;
  } catch {
    header = '<error>';
  }
  let text = header;
  for (let i = 0; i < trace.length; i++) text += `\n    at ${trace[i]}`;
  return text;
}

// Error.captureStackTrace(object[, fn]): gives `object` a `stack` of the
// calls that led here, leaving out `fn` and everything above it. The engine
// records frames by function name, not function, so `fn` is found by its
// name; an anonymous `fn`, or one not found, leaves out nothing. The stack
// is made at once, with the limit and preparer of the moment.
function captureStackTrace(object, fn = undefined) {
  if (object === null || (typeof object !== 'object' && typeof object !== 'function')) {
    throw new codes.ERR_INVALID_ARG_TYPE('object', 'object', object);
  }
  const holder = new Error();
  capturing = holder;
  let trace;
  try {
    trace = holder.stack;
  } finally {
    capturing = undefined;
  }
  // A preparer that captures gets the engine's text for its holder: no sites.
  if (!ArrayIsArray(trace)) trace = [];
  let first = 0;
  while (first < trace.length && StringPrototypeIncludes(`${trace[first]}`, kThisFile)) first++;
  const name = typeof fn === 'function' ? fn.name : '';
  if (typeof name === 'string' && name !== '') {
    for (let i = first; i < trace.length; i++) {
      if (trace[i].getFunctionName() === name) {
        first = i + 1;
        break;
      }
    }
  }
  ObjectDefineProperty(object, 'stack', {
    value: formatStack(object, ArrayPrototypeSlice(trace, first)),
    writable: true,
    configurable: true,
  });
}

// The stack text of `error` without the frames of the built-in `id`: for
// an error that a built-in makes on its caller's behalf (a warning, a
// console trace), whose stack should start where the caller is.
function stackWithoutFramesOf(error, id) {
  const { StringPrototypeSplit } = intrinsics;
  const marker = `fesk:${id}:`;
  const lines = StringPrototypeSplit(`${error.stack}`, '\n');
  const kept = [lines[0]];
  for (let i = 1; i < lines.length; i++) {
    if (!StringPrototypeIncludes(lines[i], marker)) ArrayPrototypePush(kept, lines[i]);
  }
  return ArrayPrototypeJoin(kept, '\n');
}

let inspect;
function lazyInspect(value, options) {
  inspect ??= require('internal/util/inspect').inspect;
  return inspect(value, options);
}

// How a received value is described in a message: its type and a short
// form of the value.
function describeReceived(value) {
  if (value === null || value === undefined) return ` Received ${value}`;
  if (typeof value === 'function') return ` Received function ${value.name}`;
  if (typeof value === 'object') {
    if (value.constructor?.name) return ` Received an instance of ${value.constructor.name}`;
    return ` Received ${lazyInspect(value, { depth: -1 })}`;
  }
  let shown = lazyInspect(value, { colors: false });
  if (shown.length > 28) shown = `${StringPrototypeSlice(shown, 0, 25)}...`;
  return ` Received type ${typeof value} (${shown})`;
}

const kTypeNames = ['string', 'number', 'bigint', 'boolean', 'symbol', 'function', 'object',
                    'undefined'];

// "a", "a or b", "a, b, or c" (and the same with `word` "and").
function listOr(items, word = 'or') {
  if (items.length <= 2) return ArrayPrototypeJoin(items, ` ${word} `);
  const rest = ArrayPrototypeSlice(items);
  const last = ArrayPrototypePop(rest);
  return `${ArrayPrototypeJoin(rest, ', ')}, ${word} ${last}`;
}

// "of type string", "an instance of Buffer or Uint8Array", or both.
function describeExpected(expected) {
  const types = [];
  const classes = [];
  const others = [];
  // Indexed loops, not for-of: user code may have replaced the array
  // iterator, and the error must still describe what was wanted.
  const list = ArrayIsArray(expected) ? expected : [expected];
  for (let i = 0; i < list.length; i++) {
    const item = list[i];
    if (ArrayPrototypeIncludes(kTypeNames, item)) ArrayPrototypePush(types, item);
    else if (RegExpPrototypeTest(/^[A-Z]/, item)) ArrayPrototypePush(classes, item);
    else ArrayPrototypePush(others, item);
  }
  const parts = [];
  if (types.length > 0) {
    ArrayPrototypePush(parts, `${types.length > 1 ? 'one of type' : 'of type'} ${listOr(types)}`);
  }
  if (classes.length > 0) ArrayPrototypePush(parts, `an instance of ${listOr(classes)}`);
  for (let i = 0; i < others.length; i++) ArrayPrototypePush(parts, others[i]);
  return listOr(parts);
}

function argumentName(name) {
  return StringPrototypeIncludes(name, '.') ? `"${name}" property` : `"${name}" argument`;
}

function define(code, Base, message) {
  codes[code] = function CodedError(...args) {
    // Applied, not spread: spreading runs the array iterator.
    const error = new Base(typeof message === 'function' ? ReflectApply(message, undefined, args)
      : message);
    error.code = code;
    codedErrors.add(error);
    return error;
  };
}

define('ERR_ASSERTION', Error, (message) => message);
define('ERR_ASYNC_CALLBACK', TypeError, (name) => `${name} must be a function`);
define('ERR_ASYNC_TYPE', TypeError, (type) => `Invalid name for async "type": ${type}`);
define('ERR_BUFFER_OUT_OF_BOUNDS', RangeError, (name) => (name ?
  `"${name}" is outside of buffer bounds` : 'Attempt to access memory outside buffer bounds'));
define('ERR_CHILD_PROCESS_IPC_REQUIRED', Error, (name) =>
  `Forked processes must have an IPC channel, missing value 'ipc' in ${name}`);
define('ERR_CHILD_PROCESS_STDIO_MAXBUFFER', RangeError,
       (name) => `${name} maxBuffer length exceeded`);
define('ERR_CRYPTO_ENGINE_UNKNOWN', Error, (id) => `Engine "${id}" was not found`);
define('ERR_CRYPTO_ECDH_INVALID_FORMAT', TypeError,
       (format) => `Invalid ECDH format: ${String(format)}`);
define('ERR_CRYPTO_ECDH_INVALID_PUBLIC_KEY', Error, 'Public key is not valid for specified curve');
define('ERR_CRYPTO_INCOMPATIBLE_KEY', Error, (name, thing) => `Incompatible ${name}: ${thing}`);
define('ERR_CRYPTO_INCOMPATIBLE_KEY_OPTIONS', Error,
       (encoding, use) => `The selected key encoding ${encoding} ${use}.`);
define('ERR_CRYPTO_INVALID_JWK', TypeError, 'Invalid JWK data');
define('ERR_CRYPTO_INVALID_STATE', Error, (name) => `Invalid state for operation ${name}`);
define('ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE', TypeError,
       (type, expected) => `Invalid key object type ${type}, expected ${expected}.`);
define('ERR_CRYPTO_HASH_FINALIZED', Error, 'Digest already called');
define('ERR_CRYPTO_SIGN_KEY_REQUIRED', Error, 'No key provided to sign');
define('ERR_CRYPTO_HASH_UPDATE_FAILED', Error, 'Hash update failed');
define('ERR_CRYPTO_TIMING_SAFE_EQUAL_LENGTH', RangeError,
       'Input buffers must have the same byte length');
define('ERR_ENCODING_INVALID_ENCODED_DATA', TypeError,
       (encoding) => `The encoded data was not valid for encoding ${encoding}`);
define('ERR_ENCODING_NOT_SUPPORTED', RangeError,
       (encoding) => `The "${encoding}" encoding is not supported`);
define('ERR_EVENT_RECURSION', Error,
       (type) => `The event "${type}" is already being dispatched`);
define('ERR_FALSY_VALUE_REJECTION', Error, 'Promise was rejected with falsy value');
define('ERR_ILLEGAL_CONSTRUCTOR', TypeError, () => 'Illegal constructor');
define('ERR_INCOMPATIBLE_OPTION_PAIR', TypeError,
       (a, b) => `Option "${a}" cannot be used in combination with option "${b}"`);
define('ERR_INVALID_ARG_TYPE', TypeError, (name, expected, actual) =>
  `The ${argumentName(name)} must be ${describeExpected(expected)}.${describeReceived(actual)}`);
define('ERR_INVALID_ARG_VALUE', TypeError, (name, value, reason = 'is invalid') => {
  let shown = lazyInspect(value);
  if (shown.length > 128) shown = `${StringPrototypeSlice(shown, 0, 128)}...`;
  const kind = StringPrototypeIncludes(name, '.') ? 'property' : 'argument';
  return `The ${kind} '${name}' ${reason}. Received ${shown}`;
});
define('ERR_INVALID_ASYNC_ID', RangeError, (type, id) => `Invalid ${type} value: ${id}`);
define('ERR_INVALID_BUFFER_SIZE', RangeError,
       (unit) => `Buffer size must be a multiple of ${unit}`);
define('ERR_INVALID_CHAR', TypeError, (what) => `Invalid character in ${what}`);
define('ERR_INVALID_FILE_URL_HOST', TypeError,
       (platform) => `File URL host must be "localhost" or empty on ${platform}`);
define('ERR_INVALID_FILE_URL_PATH', TypeError, (reason) => `File URL path ${reason}`);
define('ERR_INVALID_MODULE_SPECIFIER', TypeError, (request, reason, base) =>
  `Invalid module "${request}" ${reason}${base ? ` imported from ${base}` : ''}`);
define('ERR_INVALID_PACKAGE_CONFIG', Error,
       (path, reason) => `Invalid package config ${path}: ${reason}`);
define('ERR_INVALID_PACKAGE_TARGET', Error, (packagePath, key, target) =>
  `Invalid "exports" or "imports" target ${JSONStringify(target)} defined for '${key}' ` +
  `in the package config ${packagePath}package.json`);
define('ERR_INVALID_RETURN_VALUE', TypeError, (expected, name, value) =>
  `Expected ${expected} to be returned from the "${name}" function but got ` +
  `${value === null ? 'null' : typeof value}.`);
define('ERR_INVALID_HANDLE_TYPE', TypeError, 'This handle type cannot be sent');
define('ERR_INVALID_THIS', TypeError, (type) => `Value of "this" must be of type ${type}`);
define('ERR_INVALID_STATE', Error, (what) => `Invalid state: ${what}`);
define('ERR_INVALID_URL', TypeError, 'Invalid URL');
define('ERR_INVALID_URL_SCHEME', TypeError, (scheme) => `The URL must be of scheme ${scheme}`);
define('ERR_IPC_CHANNEL_CLOSED', Error, 'Channel closed');
define('ERR_IPC_DISCONNECTED', Error, 'IPC channel is already disconnected');
define('ERR_IPC_ONE_PIPE', Error, 'Child process can have only one IPC pipe');
define('ERR_IPC_SYNC_FORK', Error, 'IPC cannot be used with synchronous forks');
define('ERR_METHOD_NOT_AVAILABLE', Error, (method, reason) =>
  `${method} is not available: ${reason}`);
define('ERR_METHOD_NOT_IMPLEMENTED', Error, (method) => `The ${method} method is not implemented`);
define('ERR_MISSING_ARGS', TypeError, (...names) =>
  `The ${listOr(ArrayPrototypeMap(names, (name) => `"${name}"`), 'and')} ` +
  `argument${names.length > 1 ? 's' : ''} must be specified`);
define('ERR_MISSING_OPTION', TypeError, (option) => `${option} is required`);
define('ERR_MODULE_NOT_FOUND', Error, (what, base) =>
  `Cannot find ${what}${base ? ` imported from ${base}` : ''}`);
define('ERR_MULTIPLE_CALLBACK', Error, 'Callback called multiple times');
define('ERR_NOT_AVAILABLE', Error, (feature) => `${feature} is not available in this build yet`);
define('ERR_OUT_OF_RANGE', RangeError, (name, range, received) => {
  let shown = typeof received === 'bigint' ? `${received}n` : lazyInspect(received);
  if (NumberIsInteger(received) && (received > 2 ** 32 || received < -(2 ** 32))) {
    shown = `${received}`;
  }
  return `The value of "${name}" is out of range. It must be ${range}. Received ${shown}`;
});
define('ERR_PACKAGE_IMPORT_NOT_DEFINED', TypeError, (specifier, packagePath, base) =>
  `Package import specifier "${specifier}" is not defined` +
  `${packagePath ? ` in package ${packagePath}package.json` : ''} imported from ${base}`);
define('ERR_PACKAGE_PATH_NOT_EXPORTED', Error, (packagePath, subpath, base) =>
  (subpath === '.' ? `No "exports" main defined in ${packagePath}package.json` :
    `Package subpath '${subpath}' is not defined by "exports" in ` +
    `${packagePath}package.json`) + (base ? ` imported from ${base}` : ''));
define('ERR_REQUIRE_ESM', Error, (filename, parent) =>
  `${filename} is an ES module (a .mjs file, or import/export syntax), which require() ` +
  `cannot load${parent ? ` (required from ${parent})` : ''}`);
define('ERR_STREAM_ALREADY_FINISHED', Error,
       (method) => `Cannot call ${method} after a stream was finished`);
define('ERR_STREAM_CANNOT_PIPE', Error, 'Cannot pipe, not readable');
define('ERR_STREAM_DESTROYED', Error,
       (method) => `Cannot call ${method} after a stream was destroyed`);
define('ERR_STREAM_NULL_VALUES', TypeError, 'May not write null values to stream');
define('ERR_STREAM_PREMATURE_CLOSE', Error, 'Premature close');
define('ERR_STREAM_PUSH_AFTER_EOF', Error, 'stream.push() after EOF');
define('ERR_STREAM_UNSHIFT_AFTER_END_EVENT', Error,
       'stream.unshift() after end event');
define('ERR_STREAM_WRITE_AFTER_END', Error, 'write after end');
define('ERR_SYSTEM_ERROR', Error, (context) => 'A system error occurred: ' +
  `${context.syscall} returned ${context.code} (${context.message})`);
define('ERR_TRACE_EVENTS_CATEGORY_REQUIRED', TypeError, 'At least one category is required');
define('ERR_UNHANDLED_ERROR', Error, (error) => {
  if (error === undefined) return 'Unhandled error.';
  return `Unhandled error. (${lazyInspect(error)})`;
});
define('ERR_UNHANDLED_REJECTION', Error, (reason) => 'This error originated either by throwing ' +
  'inside of an async function without a catch block, or by rejecting a promise which was ' +
  `not handled with .catch(). The promise rejected with the reason "${lazyInspect(reason)}".`);
define('ERR_UNKNOWN_FILE_EXTENSION', TypeError,
       (extension, path) => `Unknown file extension "${extension}" for ${path}`);
define('ERR_UNSUPPORTED_DIR_IMPORT', Error, (path, base) =>
  `Directory import '${path}' is not supported resolving ES modules imported from ${base}`);
define('ERR_UNSUPPORTED_ESM_URL_SCHEME', Error, (scheme) =>
  `Only file: URLs are supported by the ES module loader; received protocol '${scheme}'`);
define('ERR_VM_DYNAMIC_IMPORT_CALLBACK_MISSING', TypeError,
       'A dynamic import callback was not given to this module');
define('ERR_VM_MODULE_ALREADY_LINKED', Error, 'The module has already been linked');
define('ERR_VM_MODULE_CACHED_DATA_REJECTED', Error,
       'The cached data was rejected: it was made for other source text');
define('ERR_VM_MODULE_CANNOT_CREATE_CACHED_DATA', Error,
       'Cached data cannot be made for a module that has been evaluated');
define('ERR_VM_MODULE_DIFFERENT_CONTEXT', Error, 'Linked modules must use the same context');
define('ERR_VM_MODULE_LINK_FAILURE', Error, (message) => message);
define('ERR_VM_MODULE_NOT_MODULE', Error, 'The value given is not a module of vm');
define('ERR_VM_MODULE_STATUS', Error, (reason) => `Module status ${reason}`);
define('ERR_WASI_ALREADY_STARTED', Error, 'WASI instance has already started');
define('ERR_WORKER_INIT_FAILED', Error, (message) => `Worker initialization failure: ${message}`);
define('ERR_WORKER_INVALID_EXEC_ARGV', Error, (errors, message = 'Invalid execArgv flags') =>
  `${message}: ${ArrayPrototypeJoin(errors, ', ')}`);
define('ERR_WORKER_NOT_RUNNING', Error, 'Worker instance not running');
define('ERR_WORKER_OUT_OF_MEMORY', Error, (message) => message);
define('ERR_WORKER_PATH', TypeError, (filename) =>
  'The worker script or module filename must be an absolute path or a relative path ' +
  `starting with './' or '../'. Received "${filename}"`);
define('ERR_WORKER_UNSERIALIZABLE_ERROR', Error,
  'Serializing an uncaught exception failed');
define('ERR_UNKNOWN_BUILTIN_MODULE', Error, (id) => `No such built-in module: ${id}`);
define('ERR_UNKNOWN_CREDENTIAL', Error,
       (what, name) => `${what} identifier does not exist: ${name}`);
define('ERR_UNKNOWN_SIGNAL', TypeError, (signal) => `Unknown signal: ${signal}`);
define('ERR_UNKNOWN_ENCODING', TypeError, (encoding) => `Unknown encoding: ${encoding}`);

// The error of a failed system call that a binding recorded in `context`
// (code, errno, message, syscall).
function systemError(context) {
  const error = new codes.ERR_SYSTEM_ERROR(context);
  error.info = context;
  error.errno = context.errno;
  error.syscall = context.syscall;
  return error;
}

// "Cannot find module 'x'" with the chain of modules that required it.
function moduleNotFound(request, requireStack = []) {
  let message = `Cannot find module '${request}'`;
  if (requireStack.length > 0) {
    message += `\nRequire stack:\n- ${ArrayPrototypeJoin(requireStack, '\n- ')}`;
  }
  const error = new Error(message);
  error.code = 'MODULE_NOT_FOUND';
  error.requireStack = requireStack;
  return error;
}

let uvBinding;
let uvErrorMap;
const kUnknownUvError = ['UNKNOWN', 'unknown error'];

// [name, description] of a libuv error number, from the one copy of the
// binding's map that every module asks.
function uvErrorNameAndDescription(errno) {
  uvBinding ??= internalBinding('uv');
  uvErrorMap ??= uvBinding.errorMap();
  return uvErrorMap.get(errno) ?? kUnknownUvError;
}

// The error of a failed libuv call, made by the builder native code uses:
// "ENOENT: no such file or directory, open 'a' -> 'b'", with errno, code,
// syscall, path and dest; `path` and `dest` may be undefined.
function uvException(errno, syscall, path, dest) {
  uvBinding ??= internalBinding('uv');
  return uvBinding.makeError(errno, syscall, path, dest);
}

// An error of class `Base` with `code`, for codes that have no entry above.
function codedError(Base, code, message) {
  const error = new Base(message);
  error.code = code;
  codedErrors.add(error);
  return error;
}

// The error of an operation cancelled through an AbortSignal: its `cause`
// is the signal's reason.
function abortError(cause = undefined) {
  const error = cause === undefined ? new Error('The operation was aborted') :
    new Error('The operation was aborted', { cause });
  error.code = 'ABORT_ERR';
  error.name = 'AbortError';
  codedErrors.add(error);
  return error;
}

// The coded errors that native code raises are made here too, so that they
// print and inspect as these do: `kind` is the native table's class, 0
// Error, 1 TypeError, 2 RangeError.
function nativeCodedError(kind, code, message) {
  return codedError(kind === 1 ? TypeError : kind === 2 ? RangeError : Error, code, message);
}

// Whether `value` looks like an error: thrown values that are not errors
// are wrapped before they are reported.
function isErrorLike(value) {
  return typeof value === 'object' && value !== null &&
         (value instanceof Error || typeof value.stack === 'string');
}

// Gives an error made elsewhere (an AssertionError) the coded stack header;
// its stack also leaves out the frames of built-in module `moduleId`.
function markCoded(error, moduleId) {
  codedErrors.add(error);
  if (moduleId !== undefined) otherMakers.set(error, `fesk:${moduleId}:`);
  return error;
}

module.exports = {
  abortError,
  captureStackTrace,
  codes,
  codedError,
  isErrorLike,
  markCoded,
  moduleNotFound,
  nativeCodedError,
  prepareStackTrace,
  stackWithoutFramesOf,
  systemError,
  uvErrorNameAndDescription,
  uvException,
};
