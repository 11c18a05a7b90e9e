'use strict';

// The first main bootstrap script: makes the process object a global event
// emitter and completes it: exit() and exitCode, nextTick, emitWarning, the
// process methods, and the hooks native code calls (the fatal-exception
// function, the warning function, the tick callback, the promise-rejection
// callback, the timer and immediate runners, the stack-trace preparer).
// setImmediate, clearImmediate and the lazy Buffer global belong here too:
// they are not browser globals.
//
// process.exitCode starts undefined; the run ends with it converted to a
// 32-bit integer (undefined gives 0). Options cannot be read yet (the
// options binding answers once the bootstrap is complete), so what depends
// on them is read later: by internal/main/prepare, or lazily on first use.

const { Error, FunctionPrototypeCall, NumberIsInteger, ObjectDefineProperty, ObjectGetPrototypeOf,
        ObjectSetPrototypeOf, StringPrototypeTrim, Symbol, SymbolToStringTag } = intrinsics;

// The symbols of disposable objects (events.addAbortListener answers one),
// where the engine has none yet; fixed, as the engine's own symbols are.
for (const name of ['dispose', 'asyncDispose']) {
  if (Symbol[name] === undefined) {
    ObjectDefineProperty(Symbol, name, { __proto__: null, value: Symbol(`Symbol.${name}`) });
  }
}
const EventEmitter = require('events');
const errors = require('internal/errors');
const { ERR_INVALID_ARG_TYPE } = errors.codes;
const { onUncaughtException } = require('internal/process/uncaught');
const { emitWarning, printWarning } = require('internal/process/warning');
const { setUpTaskQueues } = require('internal/process/task_queues');
const { installProcessMethods } = require('internal/process/methods');
const { installCredentialReaders } = require('internal/process/credentials');
const timers = require('internal/timers');
const { defineGlobal, defineLazyGlobal } = require('internal/bootstrap/globals');
const processMethods = internalBinding('process_methods');
const { setCodedErrorMaker, setStackTracePreparer } = internalBinding('errors');

defineGlobal('process', process);
ObjectDefineProperty(process, SymbolToStringTag, {
  __proto__: null, value: 'process', writable: false, enumerable: false, configurable: true,
});
ObjectSetPrototypeOf(ObjectGetPrototypeOf(process), EventEmitter.prototype);
EventEmitter.init.call(process);
processMethods.attachProcessAccessors(process);
installProcessMethods();
installCredentialReaders();

setStackTracePreparer(errors.prepareStackTrace);
setCodedErrorMaker(errors.nativeCodedError);
Error.stackTraceLimit = 10;
ObjectDefineProperty(Error, 'captureStackTrace', {
  value: errors.captureStackTrace, writable: true, configurable: true,
});

// ---- Exit -------------------------------------------------------------------

process.exitCode = undefined;
process._exiting = false;

function checkExitCode(code) {
  if (code === undefined || NumberIsInteger(code) ||
      (typeof code === 'string' && NumberIsInteger(+code) && StringPrototypeTrim(code) !== '')) {
    return;
  }
  throw new ERR_INVALID_ARG_TYPE('code', 'an integer or a string of one', code);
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

// Native code's last word on an exception nothing caught: true when an
// 'uncaughtException' listener took it; false lets native code print it
// and end the run with process.exitCode (1).
process.fatal_exception = onUncaughtException;

// ---- Warnings, ticks and promise rejections -------------------------------

// Native warnings arrive through emit_warning; both names are the same
// function so that a script replacing emitWarning does not cut native code
// off.
process.emitWarning = emitWarning;
process.emit_warning = emitWarning;
process.on('warning', printWarning);

setUpTaskQueues();

// ---- Timers and immediates --------------------------------------------------

timers.setUpTimers();
defineGlobal('setImmediate', timers.setImmediate);
defineGlobal('clearImmediate', timers.clearImmediate);

defineLazyGlobal('Buffer', () => require('buffer').Buffer);

// process.report, made on first use (not enumerable, as the standard
// streams are not, so that showing the process loads neither).
ObjectDefineProperty(process, 'report', {
  __proto__: null,
  enumerable: false,
  configurable: true,
  get() {
    const { report } = require('internal/process/report');
    ObjectDefineProperty(process, 'report', {
      __proto__: null, value: report, writable: false, enumerable: false, configurable: true,
    });
    return report;
  },
});

// process.stdout, process.stderr and process.stdin, made on first use.
require('internal/process/stdio').defineStdio(process);

// WebAssembly.compileStreaming and instantiateStreaming feed the engine
// from a response's body as it arrives. The feeding module loads on the
// first call; an engine without the streaming functions (no task platform)
// keeps the object as it is.
if (typeof WebAssembly === 'object') {
  const wasm = WebAssembly;
  const { compileStreaming, instantiateStreaming } = wasm;
  if (typeof compileStreaming === 'function' && typeof instantiateStreaming === 'function') {
    let streaming;
    const withCheckedSource = (source, next) =>
      (streaming ??= require('internal/wasm_streaming')).withCheckedSource(source, next);
    const define = (name, value) => ObjectDefineProperty(wasm, name, {
      __proto__: null, configurable: true, writable: true, enumerable: false, value,
    });
    define('compileStreaming', {
      compileStreaming(source) {
        return withCheckedSource(source, (response) =>
          FunctionPrototypeCall(compileStreaming, wasm, response));
      },
    }.compileStreaming);
    define('instantiateStreaming', {
      instantiateStreaming(source, importObject = undefined) {
        return withCheckedSource(source, (response) =>
          FunctionPrototypeCall(instantiateStreaming, wasm, response, importObject));
      },
    }.instantiateStreaming);
  }
}
