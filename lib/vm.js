'use strict';

// vm: compiling and running code in the current context or in a context of
// its own made from a sandbox object (createContext), over the
// script-contexts binding.
//
// A sandbox's context has its own built-ins; the sandbox's properties are its
// global variables, and the globals its code makes (var, function, sloppy
// assignments, globalThis.x = ...) land on the sandbox. What differs from a
// real global: top-level `this` in such a run is not `globalThis` (a run
// whose value is `this` still returns the context's global), and listing
// or deleting properties of globalThis from inside sees only the context's
// own global.
//
// Every argument is checked here before the binding sees it: each option is
// read once, arrays are copied element by element (proxies refused), and a
// compiled script's native object lives in a private field, so no script
// can hand the binding an object of its choosing.

const { ArrayIsArray, ObjectDefineProperty, PromiseReject } = intrinsics;
const {
  CompiledScript, MicrotaskQueue, makeContext, isContext: isContextNative,
  compileFunction: compileFunctionNative, measureMemory: measureMemoryNative, constants,
} = internalBinding('script_contexts');
const { isProxy } = internalBinding('types');
const {
  validateBoolean, validateInt32, validateObject, validateOneOf, validateString, validateUint32,
  validateView,
} = require('internal/validators');
const { codes: { ERR_INVALID_ARG_TYPE } } = require('internal/errors');
const { getOptionValue } = require('internal/options');

const kDefaultFilename = 'vm.<anonymous>';
let contextCount = 0;

const isContext = (object) => {
  validateObject(object, 'object', { allowArray: true });
  return isContextNative(object);
};

function validateContext(object, name) {
  if (((typeof object !== 'object' || object === null) && typeof object !== 'function') ||
      !isContextNative(object)) {
    throw new ERR_INVALID_ARG_TYPE(name, 'vm.Context', object);
  }
}

// Options given as a string name the file.
function scriptOptions(options) {
  if (typeof options === 'string') return { filename: options };
  if (options === undefined) return {};
  validateObject(options, 'options');
  return options;
}

// The compile options, each read once and checked.
function readCompileOptions(options) {
  const { filename = kDefaultFilename, lineOffset = 0, columnOffset = 0, cachedData,
          produceCachedData = false } = options;
  validateString(filename, 'options.filename');
  validateInt32(lineOffset, 'options.lineOffset');
  validateInt32(columnOffset, 'options.columnOffset');
  if (cachedData !== undefined) {
    validateView(cachedData, 'options.cachedData', ['Buffer', 'TypedArray', 'DataView']);
  }
  validateBoolean(produceCachedData, 'options.produceCachedData');
  return { filename, lineOffset: lineOffset + 0, columnOffset: columnOffset + 0, cachedData,
           produceCachedData };
}

// The run options, each read once: [timeout (-1: none), displayErrors,
// breakOnSigint, breakOnFirstLine]. There is no debugger to stop at the
// first line: that option is checked and passed on, and changes nothing.
function readRunOptions(options) {
  if (options === undefined) return [-1, true, false, false];
  validateObject(options, 'options');
  const { timeout, displayErrors = true, breakOnSigint = false, breakOnFirstLine = false } =
    options;
  let limit = -1;
  if (timeout !== undefined) limit = validateUint32(timeout, 'options.timeout', true);
  validateBoolean(displayErrors, 'options.displayErrors');
  validateBoolean(breakOnSigint, 'options.breakOnSigint');
  validateBoolean(breakOnFirstLine, 'options.breakOnFirstLine');
  return [limit, displayErrors, breakOnSigint, breakOnFirstLine];
}

// A compiled script of `code` with the compile options of `options`,
// parsed in this context; compiled for sandbox runs alone when
// `forSandboxes` (it then runs there without being compiled again).
function compileScript(code, options, forSandboxes) {
  const { filename, lineOffset, columnOffset, cachedData, produceCachedData } = options;
  return new CompiledScript(code, filename, lineOffset, columnOffset, cachedData,
                            produceCachedData, undefined, false, forSandboxes);
}

class Script {
  #script;

  constructor(code, options) {
    code = `${code}`;
    const compile = readCompileOptions(scriptOptions(options));
    const { cachedData, produceCachedData } = compile;
    const script = compileScript(code, compile, false);
    this.#script = script;
    if (cachedData !== undefined) {
      this.cachedDataRejected = script.cached_data_rejected === true;
    } else if (produceCachedData) {
      this.cachedDataProduced = script.cached_data_produced === true;
      if (this.cachedDataProduced) this.cachedData = script.cached_data;
    }
  }

  runInThisContext(options) {
    const { 0: timeout, 1: displayErrors, 2: breakOnSigint, 3: breakOnFirstLine } =
      readRunOptions(options);
    return this.#script.runInThisContext(timeout, displayErrors, breakOnSigint, breakOnFirstLine);
  }

  runInContext(contextifiedObject, options) {
    validateContext(contextifiedObject, 'contextifiedObject');
    return runCompiled(this.#script, contextifiedObject, options);
  }

  runInNewContext(contextObject, options) {
    const context = createContext(contextObject, contextOptions(options));
    return this.runInContext(context, options);
  }

  createCachedData() {
    return this.#script.createCachedData();
  }
}

// The context options that runInNewContext takes beside the run options.
function contextOptions(options) {
  if (options === undefined || typeof options === 'string') return undefined;
  validateObject(options, 'options');
  const { contextName: name, contextOrigin: origin, contextCodeGeneration: codeGeneration,
          microtaskMode } = options;
  return { name, origin, codeGeneration, microtaskMode };
}

function createContext(contextObject = {}, options = {}) {
  validateObject(contextObject, 'contextObject', { allowArray: true });
  if (isContextNative(contextObject)) return contextObject;
  validateObject(options, 'options');
  const { name = `VM Context ${contextCount + 1}`, origin, codeGeneration, microtaskMode } =
    options;
  validateString(name, 'options.name');
  if (origin !== undefined) validateString(origin, 'options.origin');
  let strings = true;
  let wasm = true;
  if (codeGeneration !== undefined) {
    validateObject(codeGeneration, 'options.codeGeneration');
    ({ strings = true, wasm = true } = codeGeneration);
    validateBoolean(strings, 'options.codeGeneration.strings');
    validateBoolean(wasm, 'options.codeGeneration.wasm');
  }
  if (microtaskMode !== undefined) {
    validateOneOf(microtaskMode, 'options.microtaskMode', ['afterEvaluate']);
  }
  const queue = microtaskMode === 'afterEvaluate' ? new MicrotaskQueue() : undefined;
  makeContext(contextObject, name, origin, strings, wasm, queue);
  contextCount++;
  return contextObject;
}

function runCompiled(script, contextifiedObject, options) {
  const { 0: timeout, 1: displayErrors, 2: breakOnSigint, 3: breakOnFirstLine } =
    readRunOptions(options);
  return script.runInContext(contextifiedObject, timeout, displayErrors, breakOnSigint,
                             breakOnFirstLine);
}

// The one-call forms compile for the context they run in, so the script is
// compiled once (a Script made first and run in a sandbox is compiled again
// for it on its first run there).
function runInContext(code, contextifiedObject, options) {
  validateContext(contextifiedObject, 'contextifiedObject');
  const script = compileScript(`${code}`, readCompileOptions(scriptOptions(options)), true);
  return runCompiled(script, contextifiedObject, runOptionsOf(options));
}

function runInNewContext(code, contextObject, options) {
  code = `${code}`;
  const compile = readCompileOptions(scriptOptions(options));
  const context = createContext(contextObject, contextOptions(options));
  return runCompiled(compileScript(code, compile, true), context, runOptionsOf(options));
}

function runInThisContext(code, options) {
  return new Script(code, scriptOptions(options)).runInThisContext(runOptionsOf(options));
}

// The run options of a call that also takes compile options (a string names
// the file only).
function runOptionsOf(options) {
  return typeof options === 'object' && options !== null ? options : undefined;
}

// A fresh array of the elements of a real array, each checked once.
function copyList(value, name, check) {
  if (!ArrayIsArray(value) || isProxy(value)) throw new ERR_INVALID_ARG_TYPE(name, 'Array', value);
  const count = value.length;
  const list = [];
  for (let i = 0; i < count; i++) {
    const element = value[i];
    check(element, `${name}[${i}]`);
    list[i] = element;
  }
  return list;
}

function compileFunction(code, params, options = {}) {
  validateString(code, 'code');
  const names = params === undefined ? undefined : copyList(params, 'params', validateString);
  validateObject(options, 'options');
  const compile = readCompileOptions(options);
  const { parsingContext, contextExtensions } = options;
  if (parsingContext !== undefined) validateContext(parsingContext, 'options.parsingContext');
  const extensions = contextExtensions === undefined ? undefined :
    copyList(contextExtensions, 'options.contextExtensions',
             (value, name) => validateObject(value, name));
  const result = compileFunctionNative(code, compile.filename, compile.lineOffset,
                                       compile.columnOffset, compile.cachedData,
                                       compile.produceCachedData, parsingContext, extensions,
                                       names);
  const fn = result.function;
  if (compile.produceCachedData) {
    const produced = result.cached_data_produced === true;
    ObjectDefineProperty(fn, 'cachedDataProduced', { value: produced, writable: true,
                                                     enumerable: true, configurable: true });
    if (produced) {
      ObjectDefineProperty(fn, 'cachedData', { value: result.cached_data, writable: true,
                                               enumerable: true, configurable: true });
    }
  }
  return fn;
}

const kMeasureModes = { summary: constants.measureMemory.mode.SUMMARY,
                        detailed: constants.measureMemory.mode.DETAILED };
const kMeasureExecutions = { default: constants.measureMemory.execution.DEFAULT,
                             eager: constants.measureMemory.execution.EAGER };

// The engine cannot attribute memory to contexts: the figures are the whole
// heap's (see the binding).
function measureMemory(options = {}) {
  validateObject(options, 'options');
  const { mode = 'summary', execution = 'default' } = options;
  validateOneOf(mode, 'options.mode', ['summary', 'detailed']);
  validateOneOf(execution, 'options.execution', ['default', 'eager']);
  const promise = measureMemoryNative(kMeasureModes[mode], kMeasureExecutions[execution]);
  return promise === undefined ? PromiseReject(new Error('memory measurement failed')) : promise;
}

module.exports = {
  Script,
  createContext,
  isContext,
  runInContext,
  runInNewContext,
  runInThisContext,
  compileFunction,
  measureMemory,
};

// The module classes are given only with --vm-modules, as their behaviour
// may still change.
if (getOptionValue('--vm-modules')) {
  const { Module, SourceTextModule, SyntheticModule } = require('internal/vm/module');
  module.exports.Module = Module;
  module.exports.SourceTextModule = SourceTextModule;
  module.exports.SyntheticModule = SyntheticModule;
}
