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
        StringPrototypeIncludes, StringPrototypeSlice, TypeError, URIError } = intrinsics;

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

// Each code's class comes from the one table of codes that native code
// uses too (src/core/coded_errors.h), asked when the code's first error is
// made. A code the table does not list, one a library names (ECONNRESET, a
// transcoder's status), makes an Error.
const kClasses = [Error, TypeError, RangeError, URIError];
const classOfCode = { __proto__: null };
let codeClass;
function classOf(code) {
  let Base = classOfCode[code];
  if (Base === undefined) {
    codeClass ??= internalBinding('errors').codeClass;
    Base = kClasses[codeClass(code)] ?? Error;
    classOfCode[code] = Base;
  }
  return Base;
}

// codes[code](...args): an error of the code's class whose message is
// `message`, or what `message` makes of the arguments.
function define(code, message) {
  codes[code] = function CodedError(...args) {
    // Applied, not spread: spreading runs the array iterator.
    return codedError(code, typeof message === 'function' ?
      ReflectApply(message, undefined, args) : message);
  };
}

define('ERR_ASSERTION', (message) => message);
define('ERR_ASYNC_CALLBACK', (name) => `${name} must be a function`);
define('ERR_ASYNC_TYPE', (type) => `Invalid name for async "type": ${type}`);
define('ERR_BUFFER_OUT_OF_BOUNDS', (name) => (name ?
  `"${name}" is outside of buffer bounds` : 'Attempt to access memory outside buffer bounds'));
define('ERR_CHILD_PROCESS_IPC_REQUIRED', (name) =>
  `Forked processes must have an IPC channel, missing value 'ipc' in ${name}`);
define('ERR_CHILD_PROCESS_STDIO_MAXBUFFER',
       (name) => `${name} maxBuffer length exceeded`);
define('ERR_CRYPTO_ENGINE_UNKNOWN', (id) => `Engine "${id}" was not found`);
define('ERR_CRYPTO_ECDH_INVALID_FORMAT',
       (format) => `Invalid ECDH format: ${String(format)}`);
define('ERR_CRYPTO_ECDH_INVALID_PUBLIC_KEY', 'Public key is not valid for specified curve');
define('ERR_CRYPTO_INCOMPATIBLE_KEY', (name, thing) => `Incompatible ${name}: ${thing}`);
define('ERR_CRYPTO_INCOMPATIBLE_KEY_OPTIONS',
       (encoding, use) => `The selected key encoding ${encoding} ${use}.`);
define('ERR_CRYPTO_INVALID_JWK', 'Invalid JWK data');
define('ERR_CRYPTO_INVALID_STATE', (name) => `Invalid state for operation ${name}`);
define('ERR_CRYPTO_INVALID_KEY_OBJECT_TYPE',
       (type, expected) => `Invalid key object type ${type}, expected ${expected}.`);
define('ERR_CRYPTO_HASH_FINALIZED', 'Digest already called');
define('ERR_CRYPTO_SIGN_KEY_REQUIRED', 'No key provided to sign');
define('ERR_CRYPTO_HASH_UPDATE_FAILED', 'Hash update failed');
define('ERR_CRYPTO_TIMING_SAFE_EQUAL_LENGTH',
       'Input buffers must have the same byte length');
define('ERR_ENCODING_INVALID_ENCODED_DATA',
       (encoding) => `The encoded data was not valid for encoding ${encoding}`);
define('ERR_ENCODING_NOT_SUPPORTED',
       (encoding) => `The "${encoding}" encoding is not supported`);
define('ERR_EVENT_RECURSION',
       (type) => `The event "${type}" is already being dispatched`);
define('ERR_FALSY_VALUE_REJECTION', 'Promise was rejected with falsy value');
define('ERR_ILLEGAL_CONSTRUCTOR', () => 'Illegal constructor');
define('ERR_INCOMPATIBLE_OPTION_PAIR',
       (a, b) => `Option "${a}" cannot be used in combination with option "${b}"`);
define('ERR_INVALID_ARG_TYPE', (name, expected, actual) =>
  `The ${argumentName(name)} must be ${describeExpected(expected)}.${describeReceived(actual)}`);
define('ERR_INVALID_ARG_VALUE', (name, value, reason = 'is invalid') => {
  let shown = lazyInspect(value);
  if (shown.length > 128) shown = `${StringPrototypeSlice(shown, 0, 128)}...`;
  const kind = StringPrototypeIncludes(name, '.') ? 'property' : 'argument';
  return `The ${kind} '${name}' ${reason}. Received ${shown}`;
});
define('ERR_INVALID_ASYNC_ID', (type, id) => `Invalid ${type} value: ${id}`);
define('ERR_INVALID_BUFFER_SIZE',
       (unit) => `Buffer size must be a multiple of ${unit}`);
define('ERR_INVALID_CHAR', (what) => `Invalid character in ${what}`);
define('ERR_INVALID_FILE_URL_HOST',
       (platform) => `File URL host must be "localhost" or empty on ${platform}`);
define('ERR_INVALID_FILE_URL_PATH', (reason) => `File URL path ${reason}`);
define('ERR_INVALID_MODULE_SPECIFIER', (request, reason, base) =>
  `Invalid module "${request}" ${reason}${base ? ` imported from ${base}` : ''}`);
define('ERR_INVALID_PACKAGE_CONFIG',
       (path, reason) => `Invalid package config ${path}: ${reason}`);
define('ERR_INVALID_PACKAGE_TARGET', (packagePath, key, target) =>
  `Invalid "exports" or "imports" target ${JSONStringify(target)} defined for '${key}' ` +
  `in the package config ${packagePath}package.json`);
define('ERR_INVALID_RETURN_VALUE', (expected, name, value) =>
  `Expected ${expected} to be returned from the "${name}" function but got ` +
  `${value === null ? 'null' : typeof value}.`);
define('ERR_INVALID_HANDLE_TYPE', 'This handle type cannot be sent');
define('ERR_INVALID_THIS', (type) => `Value of "this" must be of type ${type}`);
define('ERR_INVALID_STATE', (what) => `Invalid state: ${what}`);
define('ERR_INVALID_URL', 'Invalid URL');
define('ERR_INVALID_URL_SCHEME', (scheme) => `The URL must be of scheme ${scheme}`);
define('ERR_IPC_CHANNEL_CLOSED', 'Channel closed');
define('ERR_IPC_DISCONNECTED', 'IPC channel is already disconnected');
define('ERR_IPC_ONE_PIPE', 'Child process can have only one IPC pipe');
define('ERR_IPC_SYNC_FORK', 'IPC cannot be used with synchronous forks');
define('ERR_METHOD_NOT_AVAILABLE', (method, reason) =>
  `${method} is not available: ${reason}`);
define('ERR_METHOD_NOT_IMPLEMENTED', (method) => `The ${method} method is not implemented`);
define('ERR_MISSING_ARGS', (...names) =>
  `The ${listOr(ArrayPrototypeMap(names, (name) => `"${name}"`), 'and')} ` +
  `argument${names.length > 1 ? 's' : ''} must be specified`);
define('ERR_MISSING_OPTION', (option) => `${option} is required`);
define('ERR_MODULE_NOT_FOUND', (what, base) =>
  `Cannot find ${what}${base ? ` imported from ${base}` : ''}`);
define('ERR_MULTIPLE_CALLBACK', 'Callback called multiple times');
define('ERR_NOT_AVAILABLE', (feature) => `${feature} is not available in this build yet`);
define('ERR_OUT_OF_RANGE', (name, range, received) => {
  let shown = typeof received === 'bigint' ? `${received}n` : lazyInspect(received);
  if (NumberIsInteger(received) && (received > 2 ** 32 || received < -(2 ** 32))) {
    shown = `${received}`;
  }
  return `The value of "${name}" is out of range. It must be ${range}. Received ${shown}`;
});
define('ERR_PACKAGE_IMPORT_NOT_DEFINED', (specifier, packagePath, base) =>
  `Package import specifier "${specifier}" is not defined` +
  `${packagePath ? ` in package ${packagePath}package.json` : ''} imported from ${base}`);
define('ERR_PACKAGE_PATH_NOT_EXPORTED', (packagePath, subpath, base) =>
  (subpath === '.' ? `No "exports" main defined in ${packagePath}package.json` :
    `Package subpath '${subpath}' is not defined by "exports" in ` +
    `${packagePath}package.json`) + (base ? ` imported from ${base}` : ''));
define('ERR_REQUIRE_ESM', (filename, parent) =>
  `${filename} is an ES module (a .mjs file, or import/export syntax), which require() ` +
  `cannot load${parent ? ` (required from ${parent})` : ''}`);
define('ERR_STREAM_ALREADY_FINISHED',
       (method) => `Cannot call ${method} after a stream was finished`);
define('ERR_STREAM_CANNOT_PIPE', 'Cannot pipe, not readable');
define('ERR_STREAM_DESTROYED',
       (method) => `Cannot call ${method} after a stream was destroyed`);
define('ERR_STREAM_NULL_VALUES', 'May not write null values to stream');
define('ERR_STREAM_PREMATURE_CLOSE', 'Premature close');
define('ERR_STREAM_PUSH_AFTER_EOF', 'stream.push() after EOF');
define('ERR_STREAM_UNSHIFT_AFTER_END_EVENT',
       'stream.unshift() after end event');
define('ERR_STREAM_WRITE_AFTER_END', 'write after end');
define('ERR_SYSTEM_ERROR', (context) => 'A system error occurred: ' +
  `${context.syscall} returned ${context.code} (${context.message})`);
define('ERR_TRACE_EVENTS_CATEGORY_REQUIRED', 'At least one category is required');
define('ERR_HTTP2_ALTSVC_INVALID_ORIGIN', 'HTTP/2 ALTSVC frames require a valid origin');
define('ERR_HTTP2_ALTSVC_LENGTH', 'HTTP/2 ALTSVC frames are limited to 16382 bytes');
define('ERR_HTTP2_CONNECT_AUTHORITY', ':authority header is required for CONNECT requests');
define('ERR_HTTP2_CONNECT_PATH', 'The :path header is forbidden for CONNECT requests');
define('ERR_HTTP2_CONNECT_SCHEME', 'The :scheme header is forbidden for CONNECT requests');
define('ERR_HTTP2_ERROR', (text) => text);
define('ERR_HTTP2_GOAWAY_SESSION', 'New streams cannot be created after receiving a GOAWAY');
define('ERR_HTTP2_HEADERS_AFTER_RESPOND',
       'Cannot specify additional headers after response initiated');
define('ERR_HTTP2_HEADERS_SENT', 'Response has already been initiated.');
define('ERR_HTTP2_HEADER_SINGLE_VALUE',
       (name) => `Header field "${name}" must only have a single value`);
define('ERR_HTTP2_INVALID_CONNECTION_HEADERS',
       (name) => `HTTP/1 Connection specific headers are forbidden: "${name}"`);
define('ERR_HTTP2_INVALID_HEADER_VALUE',
       (value, name) => `Invalid value "${value}" for header "${name}"`);
define('ERR_HTTP2_INVALID_INFO_STATUS', (code) => `Invalid informational status code: ${code}`);
define('ERR_HTTP2_INVALID_ORIGIN', 'HTTP/2 ORIGIN frames require a valid origin');
define('ERR_HTTP2_INVALID_PACKED_SETTINGS_LENGTH',
       'Packed settings length must be a multiple of six');
define('ERR_HTTP2_INVALID_PSEUDOHEADER',
       (name) => `"${name}" is an invalid pseudoheader or is used incorrectly`);
define('ERR_HTTP2_INVALID_SESSION', 'The session has been destroyed');
define('ERR_HTTP2_INVALID_SETTING_VALUE',
       (name, value) => `Invalid value for setting "${name}": ${value}`);
define('ERR_HTTP2_INVALID_STREAM', 'The stream has been destroyed');
define('ERR_HTTP2_MAX_PENDING_SETTINGS_ACK',
       (count) => `Maximum number of pending settings acknowledgements (${count}) reached`);
define('ERR_HTTP2_NESTED_PUSH', 'A push stream cannot initiate another push stream.');
define('ERR_HTTP2_NO_SOCKET_MANIPULATION',
       'HTTP/2 sockets should not be directly manipulated (e.g. read and written)');
define('ERR_HTTP2_ORIGIN_LENGTH', 'HTTP/2 ORIGIN frames are limited to 16382 bytes');
define('ERR_HTTP2_OUT_OF_STREAMS',
       'No stream ID is available because maximum stream ID has been reached');
define('ERR_HTTP2_PAYLOAD_FORBIDDEN',
       (code) => `Responses with ${code} status must not have a payload`);
define('ERR_HTTP2_PING_CANCEL', 'HTTP2 ping cancelled');
define('ERR_HTTP2_PING_LENGTH', 'HTTP2 ping payload must be 8 bytes');
define('ERR_HTTP2_PSEUDOHEADER_NOT_ALLOWED', 'Cannot set HTTP/2 pseudo-headers');
define('ERR_HTTP2_PUSH_DISABLED', 'HTTP/2 client has disabled push streams');
define('ERR_HTTP2_SEND_FILE', 'Directories cannot be sent');
define('ERR_HTTP2_SEND_FILE_NOSEEK', 'Offset or length can only be specified for regular files');
define('ERR_HTTP2_SESSION_ERROR', (code) => `Session closed with error code ${code}`);
define('ERR_HTTP2_SETTINGS_CANCEL', 'HTTP2 session settings canceled');
define('ERR_HTTP2_SOCKET_BOUND', 'The socket is already bound to an Http2Session');
define('ERR_HTTP2_STATUS_101', 'HTTP status code 101 (Switching Protocols) is forbidden in HTTP/2');
define('ERR_HTTP2_STATUS_INVALID', (code) => `Invalid status code: ${code}`);
define('ERR_HTTP2_STREAM_CANCEL', 'The pending stream has been canceled');
define('ERR_HTTP2_STREAM_ERROR', (name) => `Stream closed with error code ${name}`);
define('ERR_HTTP2_STREAM_SELF_DEPENDENCY', 'A stream cannot depend on itself');
define('ERR_HTTP2_TRAILERS_ALREADY_SENT', 'Trailing headers have already been sent');
define('ERR_HTTP2_TRAILERS_NOT_READY',
       'Trailing headers cannot be sent until after the wantTrailers event is emitted');
define('ERR_HTTP2_UNSUPPORTED_PROTOCOL', (protocol) => `protocol "${protocol}" is unsupported.`);
define('ERR_HTTP2_TOO_MANY_INVALID_FRAMES', 'Too many invalid frames');
define('ERR_UNHANDLED_ERROR', (error) => {
  if (error === undefined) return 'Unhandled error.';
  return `Unhandled error. (${lazyInspect(error)})`;
});
define('ERR_UNHANDLED_REJECTION', (reason) => 'This error originated either by throwing ' +
  'inside of an async function without a catch block, or by rejecting a promise which was ' +
  `not handled with .catch(). The promise rejected with the reason "${lazyInspect(reason)}".`);
define('ERR_UNKNOWN_FILE_EXTENSION',
       (extension, path) => `Unknown file extension "${extension}" for ${path}`);
define('ERR_UNSUPPORTED_DIR_IMPORT', (path, base) =>
  `Directory import '${path}' is not supported resolving ES modules imported from ${base}`);
define('ERR_UNSUPPORTED_ESM_URL_SCHEME', (scheme) =>
  `Only file: URLs are supported by the ES module loader; received protocol '${scheme}'`);
define('ERR_VM_DYNAMIC_IMPORT_CALLBACK_MISSING',
       'A dynamic import callback was not given to this module');
define('ERR_VM_MODULE_ALREADY_LINKED', 'The module has already been linked');
define('ERR_VM_MODULE_CACHED_DATA_REJECTED',
       'The cached data was rejected: it was made for other source text');
define('ERR_VM_MODULE_CANNOT_CREATE_CACHED_DATA',
       'Cached data cannot be made for a module that has been evaluated');
define('ERR_VM_MODULE_DIFFERENT_CONTEXT', 'Linked modules must use the same context');
define('ERR_VM_MODULE_LINK_FAILURE', (message) => message);
define('ERR_VM_MODULE_NOT_MODULE', 'The value given is not a module of vm');
define('ERR_VM_MODULE_STATUS', (reason) => `Module status ${reason}`);
define('ERR_WASI_ALREADY_STARTED', 'WASI instance has already started');
define('ERR_WORKER_INIT_FAILED', (message) => `Worker initialization failure: ${message}`);
define('ERR_WORKER_INVALID_EXEC_ARGV', (errors, message = 'Invalid execArgv flags') =>
  `${message}: ${ArrayPrototypeJoin(errors, ', ')}`);
define('ERR_WORKER_NOT_RUNNING', 'Worker instance not running');
define('ERR_WORKER_OUT_OF_MEMORY', (message) => message);
define('ERR_WORKER_PATH', (filename) =>
  'The worker script or module filename must be an absolute path or a relative path ' +
  `starting with './' or '../'. Received "${filename}"`);
define('ERR_WORKER_UNSERIALIZABLE_ERROR', 'Serializing an uncaught exception failed');
define('ERR_UNKNOWN_BUILTIN_MODULE', (id) => `No such built-in module: ${id}`);
define('ERR_UNKNOWN_CREDENTIAL',
       (what, name) => `${what} identifier does not exist: ${name}`);
define('ERR_UNKNOWN_SIGNAL', (signal) => `Unknown signal: ${signal}`);
define('ERR_UNKNOWN_ENCODING', (encoding) => `Unknown encoding: ${encoding}`);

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

// An error with `code` and `message`, for codes whose message is made where
// they are raised.
function codedError(code, message) {
  const error = new (classOf(code))(message);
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
// print and inspect as these do: `kind` is the code's class in the table.
function nativeCodedError(kind, code, message) {
  classOfCode[code] ??= kClasses[kind];
  return codedError(code, message);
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
