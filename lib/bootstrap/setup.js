'use strict';

// The first main bootstrap script: makes the process object a global and an
// event emitter, and gives it what the runtime's own road needs: exit() and
// exitCode, the hook native code calls with an uncaught exception, the
// warning hook, cwd() and the accessors of the process-methods binding.
//
// process.exitCode starts undefined; the run ends with it converted to a
// 32-bit integer (undefined gives 0).

const { NumberIsInteger, ObjectDefineProperty, ObjectGetPrototypeOf,
        ObjectSetPrototypeOf } = intrinsics;
const { EventEmitter } = require('internal/event_emitter');
const errors = require('internal/errors');
const processMethods = internalBinding('process_methods');
const { writeStderr } = internalBinding('startup');

ObjectDefineProperty(globalThis, 'process', {
  value: process,
  writable: true,
  enumerable: false,
  configurable: true,
});
ObjectSetPrototypeOf(ObjectGetPrototypeOf(process), EventEmitter.prototype);
EventEmitter.init(process);
processMethods.attachProcessAccessors(process);

process.exitCode = undefined;
process._exiting = false;

function checkExitCode(code) {
  if (code === undefined || NumberIsInteger(code) ||
      (typeof code === 'string' && NumberIsInteger(+code) && code.trim() !== '')) {
    return;
  }
  throw errors.invalidArgType('code', 'an integer or a string of one', code);
}

process.exit = function exit(code) {
  checkExitCode(code);
  if (code !== undefined) process.exitCode = code;
  if (!process._exiting) {
    process._exiting = true;
    process.emit('exit', process.exitCode | 0);
  }
  processMethods.exitNow(process.exitCode | 0);
};

process.cwd = function cwd() {
  return processMethods.currentDirectory();
};

// Called by native code with an exception nothing caught. True when an
// 'uncaughtException' listener took it; false lets native code print it and
// end the run with exit code 1 (after this emits 'exit').
process.fatal_exception = function fatalException(error, fromPromise) {
  if (process.listenerCount('uncaughtException') > 0) {
    process.emit('uncaughtException', error,
                 fromPromise ? 'unhandledRejection' : 'uncaughtException');
    return true;
  }
  if (!process._exiting) {
    process._exiting = true;
    process.exitCode = 1;
    process.emit('exit', 1);
  }
  return false;
};

// Warnings raised by native code, and by scripts through emitWarning.
process.emit_warning = function emitWarning(message, type = 'Warning', code) {
  const prefix = code === undefined ? `${type}` : `[${code}] ${type}`;
  writeStderr(`(fesk:${process.pid}) ${prefix}: ${message}\n`);
};
process.emitWarning = process.emit_warning;
