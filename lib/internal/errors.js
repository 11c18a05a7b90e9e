'use strict';

// The coded errors of fesk's own scripts: ordinary Error and TypeError
// objects with a fixed `code`, for what user code gets wrong. uvException
// builds the error of a failed system call from a libuv code, in the shape
// native code gives such errors (errno, code, syscall, path, dest).

function codedError(Base, code, message) {
  const error = new Base(message);
  error.code = code;
  return error;
}

function describe(value) {
  if (value === null || value === undefined) return String(value);
  if (typeof value === 'function') return `function ${value.name}`;
  if (typeof value === 'object') return 'an object';
  if (typeof value === 'string') return `type string (${JSON.stringify(value)})`;
  return `type ${typeof value} (${String(value)})`;
}

let uvErrorMap;

// "ENOENT: no such file or directory, open 'a' -> 'b'"; `path` and `dest`
// may be undefined.
function uvException(errno, syscall, path, dest) {
  if (uvErrorMap === undefined) uvErrorMap = internalBinding('uv').errorMap();
  const [code, description] = uvErrorMap.get(errno) || ['UNKNOWN', 'unknown error'];
  let message = `${code}: ${description}, ${syscall}`;
  if (path !== undefined) message += ` '${path}'`;
  if (dest !== undefined) message += ` -> '${dest}'`;
  const error = new Error(message);
  error.errno = errno;
  error.code = code;
  error.syscall = syscall;
  if (path !== undefined) error.path = path;
  if (dest !== undefined) error.dest = dest;
  return error;
}

module.exports = {
  codedError,
  uvException,
  invalidArgValue(name, value, reason) {
    return codedError(TypeError, 'ERR_INVALID_ARG_VALUE',
                      `The argument '${name}' ${reason}. Received ${describe(value)}`);
  },
  outOfRange(name, range, value) {
    return codedError(RangeError, 'ERR_OUT_OF_RANGE',
                      `The value of "${name}" is out of range. It must be ${range}. ` +
                      `Received ${String(value)}`);
  },
  invalidArgType(name, expected, actual) {
    return codedError(TypeError, 'ERR_INVALID_ARG_TYPE',
                      `The "${name}" argument must be ${expected}. Received ${describe(actual)}`);
  },
  methodNotAvailable(method, reason) {
    return codedError(Error, 'ERR_METHOD_NOT_AVAILABLE', `${method} is not available: ${reason}`);
  },
  moduleNotFound(request) {
    return codedError(Error, 'MODULE_NOT_FOUND', `Cannot find module '${request}'`);
  },
  notAvailableYet(feature) {
    return codedError(Error, 'ERR_NOT_AVAILABLE', `${feature} is not available in this build yet`);
  },
};
