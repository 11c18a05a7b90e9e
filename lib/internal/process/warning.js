'use strict';

// Process warnings: process.emitWarning(warning[, type[, code]][, ctor]) or
// (warning, { type, code, detail }) makes a Warning error (a string becomes
// an Error named after the type) and emits it as the process's 'warning'
// event on the next tick. A deprecation warning is dropped with
// process.noDeprecation and thrown with process.throwDeprecation.
//
// The printer, the default 'warning' listener, writes
// "(fesk:PID) [CODE] Name: message" to standard error, the stack instead of
// the name and message with --trace-warnings (or --trace-deprecation for
// deprecations), and the first time without them a hint about that option.
// With --no-warnings it prints nothing (the event is still emitted); with
// --warnings-file it appends to that file instead, and falls back to
// standard error when the file cannot be written.

const { ArrayIsArray, Error, ErrorPrototypeToString, String } = intrinsics;
const { writeStderr } = internalBinding('startup');
const { codes: { ERR_INVALID_ARG_TYPE }, stackWithoutFramesOf } = require('internal/errors');
const { getOptionValue } = require('internal/options');
const { validateString } = require('internal/validators');

let hintShown = false;
let printing;  // the options that decide where warnings go, read at the first one

function printingOptions() {
  printing ??= {
    enabled: getOptionValue('--warnings'),
    file: getOptionValue('--warnings-file'),
  };
  return printing;
}

function writeToFile(file, text) {
  const fs = require('fs');
  let fd;
  try {
    fd = fs.openSync(file, 'a');
    fs.writeSync(fd, text);
    return true;
  } catch {
    return false;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

function makeWarning(message, type, code, detail) {
  const warning = new Error(message);
  warning.name = String(type || 'Warning');
  warning.stack = stackWithoutFramesOf(warning, 'internal/process/warning');
  if (code !== undefined) warning.code = code;
  if (detail !== undefined) warning.detail = detail;
  return warning;
}

function emitWarning(warning, type, code) {
  let detail;
  if (type !== null && typeof type === 'object' && !ArrayIsArray(type)) {
    ({ code, detail } = type);
    type = type.type || 'Warning';
    if (typeof detail !== 'string') detail = undefined;
  } else if (typeof type === 'function') {
    type = 'Warning';
    code = undefined;
  }
  if (type !== undefined) validateString(type, 'type');
  if (typeof code === 'function') code = undefined;
  else if (code !== undefined) validateString(code, 'code');

  if (typeof warning === 'string') {
    warning = makeWarning(warning, type, code, detail);
  } else if (!(warning instanceof Error)) {
    throw new ERR_INVALID_ARG_TYPE('warning', ['Error', 'string'], warning);
  }
  if (warning.name === 'DeprecationWarning') {
    if (process.noDeprecation) return;
    if (process.throwDeprecation) throw warning;
  }
  process.nextTick(() => process.emit('warning', warning));
}

function printWarning(warning) {
  if (!(warning instanceof Error)) return;
  const { enabled, file } = printingOptions();
  if (!enabled) return;
  const deprecation = warning.name === 'DeprecationWarning';
  if (deprecation && process.noDeprecation) return;
  const trace = process.traceProcessWarnings || (deprecation && process.traceDeprecation);
  let text = `(fesk:${process.pid}) `;
  if (warning.code) text += `[${warning.code}] `;
  if (trace && warning.stack) {
    text += warning.stack;
  } else {
    text += typeof warning.toString === 'function' ? `${warning.toString()}`
                                                   : ErrorPrototypeToString(warning);
  }
  if (typeof warning.detail === 'string') text += `\n${warning.detail}`;
  if (!trace && !hintShown) {
    hintShown = true;
    text += '\n(Use `fesk --trace-warnings ...` to show where the warning was created)';
  }
  if (!file || !writeToFile(file, `${text}\n`)) writeStderr(`${text}\n`);
}

// The process flags that the warning options stand for; user code may
// change them later.
function applyWarningOptions() {
  if (!getOptionValue('--deprecation')) process.noDeprecation = true;
  if (getOptionValue('--throw-deprecation')) process.throwDeprecation = true;
  if (getOptionValue('--trace-deprecation')) process.traceDeprecation = true;
  if (getOptionValue('--trace-warnings')) process.traceProcessWarnings = true;
}

module.exports = { applyWarningOptions, emitWarning, printWarning };
