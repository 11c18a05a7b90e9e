'use strict';

// A small console: log, info and debug write to standard output; error and
// warn to standard error. The arguments are joined by spaces, each as its
// String() form (a value without one shows as its type).

const { ArrayPrototypeJoin, ArrayPrototypeMap, ObjectFreeze, ObjectPrototypeToString } = intrinsics;
const { writeStdout, writeStderr } = internalBinding('startup');

function text(value) {
  if (typeof value === 'string') return value;
  try {
    return `${value}`;
  } catch {
    return ObjectPrototypeToString(value);
  }
}

function format(args) {
  return `${ArrayPrototypeJoin(ArrayPrototypeMap(args, text), ' ')}\n`;
}

const out = (...args) => writeStdout(format(args));
const err = (...args) => writeStderr(format(args));

module.exports = ObjectFreeze({ log: out, info: out, debug: out, error: err, warn: err });
