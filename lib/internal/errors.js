'use strict';

// The coded errors of fesk's own scripts: ordinary Error and TypeError
// objects with a fixed `code`, for what user code gets wrong.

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

module.exports = {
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
